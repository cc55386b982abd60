// The system's error texts the operator reads: all of them in Spanish.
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

// Goes from exact sentences for chosen codes to a sweep that only forbids the English text, then
// to name-lookup errors, which have their own numbers and their own function, and last to an error
// code from outside the system's category.
TEST(ErroresSistema, TodosEnEspanolYNuncaElTextoInglesDelSistema) {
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
      {EPIPE, "La conexión se cerró del otro lado"},
      {EAGAIN, "El recurso no está disponible por ahora"},
      {EISDIR, "Es una carpeta"},
      {EPERM, "Operación no permitida"},
      {EMFILE, "El programa tiene demasiados archivos abiertos"},
      {EXFULL, "Error del sistema EXFULL (número 54)"},  // no sentence of its own: its symbol
      {4000, "Error del sistema número 4000"},
      {-1, "Error del sistema número -1"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto_error_sistema(c.codigo), c.texto) << c.codigo;
    // The same number wrapped in a std::error_code must give the same sentence, unknown numbers
    // such as 4000 and -1 included.
    EXPECT_EQ(texto_error_sistema(std::error_code(c.codigo, std::generic_category())), c.texto) << c.codigo;
  }
  // Whatever the code, the system's English sentence never reaches the operator.
  for (int codigo = 1; codigo < 134; ++codigo) {
    // Copied into a string at once, because strerror may reuse its buffer on a later call. The
    // range also takes in numbers that have no error of their own; they too must give some text.
    std::string ingles = std::strerror(codigo);
    auto texto = texto_error_sistema(codigo);
    EXPECT_EQ(texto.find(ingles), std::string::npos) << codigo << ": " << texto;
    EXPECT_FALSE(texto.empty()) << codigo;
  }
  const std::pair<int, std::string> nombres[] = {
      {EAI_NONAME, "No se encontró ningún servidor con ese nombre"},
      {EAI_AGAIN, "No se pudo consultar el nombre del servidor por ahora; intenta de nuevo"},
      {EAI_FAIL, "Falló la consulta del nombre del servidor"},
      {-9999, "No se pudo consultar el nombre del servidor (error -9999)"},
  };
  for (const auto& [codigo, texto] : nombres) EXPECT_EQ(texto_error_nombre(codigo), texto) << codigo;
  for (int codigo : {EAI_AGAIN, EAI_BADFLAGS, EAI_FAIL, EAI_FAMILY, EAI_MEMORY, EAI_NONAME, EAI_SERVICE, EAI_SOCKTYPE})
    EXPECT_EQ(texto_error_nombre(codigo).find(::gai_strerror(codigo)), std::string::npos) << codigo;
  // EAI_SYSTEM means the real cause is in errno, so errno is set right before the call: another
  // library call in between could change it.
  errno = ECONNREFUSED;
  EXPECT_EQ(texto_error_nombre(EAI_SYSTEM), "Conexión rechazada");
  // Another category keeps its own message.
  const auto otro = std::make_error_code(std::future_errc::broken_promise);
  // The number in this code is not an errno value; looking it up as one would give an unrelated
  // sentence.
  EXPECT_EQ(texto_error_sistema(otro), otro.message());
}

// Where the texts are made: a link to a closed port, and a file that is not there.
TEST(ErroresSistema, LleganAsiDesdeLaRedYDesdeLosArchivos) {
  int puerto = 0;
  // The listener is closed as soon as its port is known, which leaves a port number where nobody
  // answers, so the connection is refused at once instead of running into a timeout.
  close(escuchar_en_loopback(1, puerto));
  auto cliente = ClienteHttp::crear();
  ASSERT_TRUE(cliente.ok());
  PeticionHttp p;
  p.url = "http://127.0.0.1:" + std::to_string(puerto) + "/vivo.mp3";
  auto r = cliente->enviar(p);
  ASSERT_FALSE(r.ok());
  // The text has two parts: what was being attempted, then the sentence for the system's code. The
  // file case below has the same shape.
  EXPECT_EQ(r.error(), "No se pudo conectar: Conexión rechazada");

  CarpetaTemporal dir;
  auto archivo = Decodificador::abrir_archivo((dir / "no está.mp3").string());
  ASSERT_FALSE(archivo.ok());
  EXPECT_EQ(archivo.error(), "No se pudo abrir el archivo: No existe ese archivo o carpeta");
}

}  // namespace
}  // namespace orquil::prueba
