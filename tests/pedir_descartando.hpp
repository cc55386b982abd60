#pragma once
// A command whose answer is read and thrown away as it arrives, for the tests and benchmarks that
// look at what the server holds while it sends a long answer, not at the answer itself.
#include <httplib.h>

#include <string>
#include <utility>

namespace orquil {

// Answers the status (0 without an answer) and the body's size.
inline std::pair<int, size_t> pedir_descartando(httplib::Client& c, const httplib::Headers& cabeceras,
                                                const std::string& nombre, const std::string& args) {
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/cmd/" + nombre;
  req.headers = cabeceras;
  req.set_header("Content-Type", "application/json");
  req.body = args;
  size_t bytes = 0;
  req.content_receiver = [&bytes](const char*, size_t n, uint64_t, uint64_t) {
    bytes += n;
    return true;
  };
  auto r = c.send(req);
  return {r ? r->status : 0, bytes};
}

}  // namespace orquil
