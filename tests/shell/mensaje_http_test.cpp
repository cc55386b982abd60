// Reading a request's head: what is taken, what is refused and with which status.
#include "apoyo.hpp"
#include "shell/mensaje_http.hpp"

namespace orquil::prueba {
namespace {

using Estado = LecturaCabecera::Estado;

// Each row is read into a fresh PeticionRecibida, so nothing carries over from the row before.
// Status code and reason are compared only for refused rows; the others leave codigo at 0, which
// is not looked at.
TEST(MensajeHttp, CabecerasQueSeLeenYQueSeRechazan) {
  struct Caso {
    const char* nombre;
    std::string datos;
    Estado estado;
    int codigo = 0;  // Rechazada
  };
  // A head ends at its blank line: the first row has a single line end after Host, so it is still
  // incomplete, not an error. 16777217 is 16 * 1024 * 1024 + 1, a body one byte over 16 MiB. The
  // endless header holds kMaximoCabeceraHttp letters besides its first line, so it is past that
  // limit whatever the constant's value.
  const std::vector<Caso> casos = {
      {"a medias", "POST /api/cmd/x HTTP/1.1\r\nHost: a\r\n", Estado::Incompleta},
      {"completa", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", Estado::Lista},
      {"solo saltos de línea", "GET / HTTP/1.1\nHost: a\n\n", Estado::Lista},
      {"largos distintos", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", Estado::Rechazada, 400},
      {"largo que no es un número", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Estado::Rechazada, 400},
      {"en trozos", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Estado::Rechazada, 411},
      {"cuerpo enorme", "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", Estado::Rechazada, 413},
      {"cabecera sin fin", "GET / HTTP/1.1\r\nX: " + std::string(kMaximoCabeceraHttp, 'a'), Estado::Rechazada, 431},
      {"otra versión", "GET / HTTP/2.0\r\n\r\n", Estado::Rechazada, 505},
      {"línea plegada", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", Estado::Rechazada, 400},
      {"destino sin barra", "GET x HTTP/1.1\r\n\r\n", Estado::Rechazada, 400},
      {"espacios de más", "GET  / HTTP/1.1\r\n\r\n", Estado::Rechazada, 400},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    PeticionRecibida p;
    auto r = leer_cabecera_http(c.datos, p);
    EXPECT_EQ(r.estado, c.estado);
    if (c.estado == Estado::Rechazada) {
      EXPECT_EQ(r.codigo, c.codigo);
      EXPECT_FALSE(r.motivo.empty());
    }
  }
}

TEST(MensajeHttp, LoQueSeLeeDeUnaCabeceraCompleta) {
  const std::string cabecera =
      "POST /api/cmd/shell%3Aversion?t=ab%2Bc+d&x HTTP/1.1\r\nhOsT:  127.0.0.1:8 \r\nContent-Length: 5\r\n"
      "Expect: 100-continue\r\nConnection: close\r\n\r\n";
  PeticionRecibida p;
  // The 15 bytes after the blank line show that largo stops at the head's end and that
  // largo_cuerpo comes from Content-Length, 5, not from what has arrived.
  auto r = leer_cabecera_http(cabecera + "cuerpoSiguiente", p);
  ASSERT_EQ(r.estado, Estado::Lista);
  EXPECT_EQ(r.largo, cabecera.size());
  EXPECT_EQ(r.largo_cuerpo, 5u);
  EXPECT_TRUE(r.continuar);
  EXPECT_EQ(p.metodo, "POST");
  EXPECT_EQ(p.ruta, "/api/cmd/shell:version");
  // An escaped plus stays a plus and a bare one becomes a space, so ab%2Bc+d reads as "ab+c d"; x
  // has no equals sign yet counts as present and empty, unlike y.
  EXPECT_EQ(p.parametro("t"), "ab+c d");
  EXPECT_EQ(p.parametro("x"), "");
  EXPECT_EQ(p.parametro("y"), std::nullopt);
  EXPECT_EQ(p.cabecera("Host"), "127.0.0.1:8");
  EXPECT_FALSE(p.mantener);

  // HTTP/1.0 closes unless it asks to keep the connection.
  for (auto [texto, mantener] : {std::pair{"GET / HTTP/1.0\r\n\r\n", false},
                                 std::pair{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
                                 std::pair{"GET / HTTP/1.1\r\n\r\n", true}}) {
    PeticionRecibida q;
    ASSERT_EQ(leer_cabecera_http(texto, q).estado, Estado::Lista);
    EXPECT_EQ(q.mantener, mantener) << texto;
  }
}

}  // namespace
}  // namespace orquil::prueba
