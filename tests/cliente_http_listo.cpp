// Linked into every test program. The HTTP client library builds its reader of answer lines (a
// regular expression) once, on the first answer it reads, behind a guard it checks inline in its own
// code, which the thread sanitizer does not see: two tests' threads reading their first answers at
// once look to it as a race on that expression. One answer is read here, at start, before any test
// starts a thread.
#include "apoyo.hpp"

namespace {

bool leer_una_respuesta() {
  try {
    orquil::prueba::ServidorHttpPrueba servidor([](httplib::Server& s) {
      s.Get("/", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    });
    httplib::Client cliente("127.0.0.1", servidor.puerto);
    cliente.set_connection_timeout(5, 0);
    cliente.set_read_timeout(5, 0);
    return bool(cliente.Get("/"));
  } catch (const std::exception&) {
    return false;
  }
}

const bool kClienteListo = leer_una_respuesta();

}  // namespace
