// The source login of each server kind, byte for byte, and how the replies are read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fuente_falsa.hpp"
#include "cuenta_prueba.hpp"
#include "streaming/conexion_streaming.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

ConfigStreaming cuenta(std::string tipo, int puerto) { return cuenta_de_prueba(std::move(tipo), puerto); }

TiemposConexion cortos() {
  TiemposConexion t;
  t.sondeo = 500ms;
  t.conectar = 1000ms;
  t.recibir = 300ms;
  return t;
}

TEST(LoginFuente, IcecastMandaElPedidoSourceExacto) {
  FuenteFalsa f("\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n");
  auto c = cuenta("icecast", f.puerto);
  auto s = conectar_servidor_streaming(c, cortos());
  ASSERT_TRUE(s.ok()) << s.error();
  // base64("source:p@ss word")
  EXPECT_EQ(f.recibido(),
            "SOURCE /live HTTP/1.0\r\nAuthorization: Basic c291cmNlOnBAc3Mgd29yZA==\r\nUser-Agent: ORQUIL/1.0\r\n"
            "Content-Type: audio/mpeg\r\nice-name: Radio Uno\r\nice-genre: \r\nice-url: http://radio.uno\r\n"
            "ice-public: 1\r\nice-audio-info: bitrate=100\r\n\r\n");
  ASSERT_TRUE(s->enviar_todo("mp3").ok());
  EXPECT_TRUE(esperar([&] { return f.recibido().ends_with("\r\n\r\nmp3"); }));
}

TEST(LoginFuente, ShoutcastMandaLaClaveYLuegoLasCabeceras) {
  struct Caso {
    const char* tipo;
    uint32_t sid;
    const char* linea;
  } casos[] = {{"shoutcast2", 0, "p@ss word:#1\r\n"}, {"shoutcast2", 3, "p@ss word:#3\r\n"},
               {"shoutcast1", 3, "p@ss word\r\n"},    {"shoutcast", 0, "p@ss word\r\n"}};
  for (auto caso : casos) {
    FuenteFalsa f("\r\n", "OK2\r\nicy-caps:11\r\n\r\n");
    auto c = cuenta(caso.tipo, f.puerto - 1);  // the source port is one above the listener port
    c.sid = caso.sid;
    c.publico = false;
    auto s = conectar_servidor_streaming(c, cortos());
    ASSERT_TRUE(s.ok()) << caso.tipo << ": " << s.error();
    std::string esperado = std::string(caso.linea) +
                           "content-type:audio/mpeg\r\nicy-name:Radio Uno\r\nicy-genre:\r\nicy-url:http://radio.uno\r\n"
                           "icy-pub:0\r\nicy-br:100\r\n\r\n";
    EXPECT_TRUE(esperar([&] { return f.recibido() == esperado; })) << caso.tipo << "\n" << f.recibido();
  }
}

TEST(LoginFuente, RespuestasDelServidor) {
  struct Caso {
    bool shoutcast;
    std::string respuesta;
    std::string error;  // "" = accepted
  } casos[] = {
      {true, "OK", ""},
      {true, "OK2\r\n", ""},
      {true, "O", "El servidor rechazó la conexión (¿contraseña incorrecta?): O"},
      {true, "  invalid password \r\n", "El servidor rechazó la conexión (¿contraseña incorrecta?): invalid password"},
      {true, "", "El servidor rechazó la conexión (¿contraseña incorrecta?): "},
      {false, "HTTP/1.0 200 OK\r\n\r\n", ""},
      {false, "ICY 200 OK\r\n", ""},
      {false, "HTTP/1.0 401 Authentication Required\r\n", "El servidor rechazó la conexión: usuario o contraseña incorrectos"},
      {false, "HTTP/1.0 403 Forbidden\r\n",
       "El servidor rechazó la conexión: el punto de montaje ya está en uso o no está permitido"},
      {false, "HTTP/1.0 500 Internal Server Error\r\n", "El servidor rechazó la conexión: HTTP/1.0 500 Internal Server Error\r"},
      {false, "HTTP/1.0 500 Oops\n 200", "El servidor rechazó la conexión: HTTP/1.0 500 Oops"},
      {false, "HTTP/1.0 200", ""},
  };
  for (auto& c : casos) {
    auto r = c.shoutcast ? juzgar_respuesta_shoutcast(c.respuesta) : juzgar_respuesta_icecast(c.respuesta);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.respuesta;
  }
}

TEST(LoginFuente, FallosDeConexionConSusTextos) {
  {
    FuenteFalsa f("\r\n\r\n", "");  // accepts and keeps quiet
    auto r = conectar_servidor_streaming(cuenta("icecast", f.puerto), cortos());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "El servidor no respondió: Se agotó el tiempo de espera");
  }
  {
    FuenteFalsa f("\r\n", "\x04");  // closes without a word
    auto r = conectar_servidor_streaming(cuenta("shoutcast1", f.puerto - 1), cortos());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "El servidor rechazó la conexión (¿contraseña incorrecta?): \x04");
  }
  int puerto = 0;
  int fd = escuchar_en_loopback(1, puerto);
  ::close(fd);  // nobody listens there now
  auto c = cuenta("shoutcast2", puerto - 1);
  auto r = conectar_servidor_streaming(c, cortos());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), fmt::format("No se pudo conectar con  127.0.0.1 :{} (Conexión rechazada)", puerto));
}

// A server that goes away while the stream is sent: the operator reads why in Spanish.
TEST(LoginFuente, UnServidorQueSeVaSeCuentaEnEspanol) {
  int puerto = 0;
  int escucha = escuchar_en_loopback(1, puerto);
  auto s = conectar_tcp(buscar_direccion("127.0.0.1", static_cast<uint16_t>(puerto)).direccion, 2000ms);
  ASSERT_TRUE(s.ok()) << s.error();
  int aceptado = ::accept(escucha, nullptr, nullptr);
  ASSERT_GE(aceptado, 0);
  ::close(aceptado);
  ::close(escucha);
  const std::string bloque(64 * 1024, 'x');
  std::string error;
  for (int i = 0; i < 1000 && error.empty(); ++i)
    if (auto r = s->enviar_todo(bloque); !r) error = r.error();
  EXPECT_TRUE(error == "La conexión se cerró del otro lado" || error == "El otro lado cortó la conexión") << error;
}

TEST(LoginFuente, CodificadorYSondeo) {
  EXPECT_FALSE(preparar_codificador_mp3(0, 128).ok());
  EXPECT_EQ(preparar_codificador_mp3(0, 128).error(), "No se pudo preparar el codificador MP3");
  auto cod = preparar_codificador_mp3(44100, 100);
  ASSERT_TRUE(cod.ok());
  EXPECT_EQ(cod->bitrate(), 96);

  FuenteFalsa f("\r\n\r\n", "");
  double ms = medir_latencia_servidor(" 127.0.0.1 ", static_cast<uint16_t>(f.puerto), cortos());
  EXPECT_GE(ms, 0);
  int puerto = 0;
  int fd = escuchar_en_loopback(1, puerto);
  ::close(fd);
  // Nothing on this machine's 443 or 80 is assumed, but a closed stream port with those closed too gives -1.
  if (!conectar_tcp(buscar_direccion("127.0.0.1", 443).direccion, 200ms).ok() &&
      !conectar_tcp(buscar_direccion("127.0.0.1", 80).direccion, 200ms).ok()) {
    EXPECT_EQ(medir_latencia_servidor("127.0.0.1", static_cast<uint16_t>(puerto), cortos()), -1);
  }
}

}  // namespace
}  // namespace orquil::prueba
