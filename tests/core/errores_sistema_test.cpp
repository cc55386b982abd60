// The system's error texts the operator reads: the common ones in Spanish, any other as the system
// says it.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "core/errores_sistema.hpp"
#include "core/http_cliente.hpp"

namespace orquil::prueba {
namespace {

TEST(ErroresSistema, LosComunesEnEspanolLosDemasComoLosDiceElSistema) {
  struct Caso {
    int codigo;
    std::string texto;
  };
  const Caso casos[] = {
      {ECONNREFUSED, "Conexión rechazada"},
      {ECONNRESET, "El otro lado cortó la conexión"},
      {ETIMEDOUT, "Se agotó el tiempo de espera"},
      {EHOSTUNREACH, "No se puede llegar a ese servidor"},
      {ENOENT, "No existe ese archivo o carpeta"},
      {EACCES, "Permiso denegado"},
      {ENOSPC, "No queda espacio en el disco"},
      {EISDIR, std::strerror(EISDIR)},
      {EPERM, std::strerror(EPERM)},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto_error_sistema(c.codigo), c.texto) << c.codigo;
    EXPECT_EQ(texto_error_sistema(std::error_code(c.codigo, std::generic_category())), c.texto) << c.codigo;
  }
  EXPECT_EQ(texto_error_nombre(EAI_NONAME), "No se encontró ningún servidor con ese nombre");
  EXPECT_EQ(texto_error_nombre(EAI_AGAIN), ::gai_strerror(EAI_AGAIN));
  errno = ECONNREFUSED;
  EXPECT_EQ(texto_error_nombre(EAI_SYSTEM), "Conexión rechazada");
  // Another category keeps its own message.
  const auto otro = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(texto_error_sistema(otro), otro.message());
}

// Where the texts are made: a link to a closed port, and a file that is not there.
TEST(ErroresSistema, LleganAsiDesdeLaRedYDesdeLosArchivos) {
  int puerto = 0;
  close(escuchar_en_loopback(1, puerto));
  auto cliente = ClienteHttp::crear();
  ASSERT_TRUE(cliente.ok());
  PeticionHttp p;
  p.url = "http://127.0.0.1:" + std::to_string(puerto) + "/vivo.mp3";
  auto r = cliente->enviar(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No se pudo conectar: Conexión rechazada");

  CarpetaTemporal dir;
  auto archivo = Decodificador::abrir_archivo((dir / "no está.mp3").string());
  ASSERT_FALSE(archivo.ok());
  EXPECT_EQ(archivo.error(), "No se pudo abrir el archivo: No existe ese archivo o carpeta");
}

}  // namespace
}  // namespace orquil::prueba
