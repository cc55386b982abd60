#pragma once
// An account's history read from the program in server mode, over one kept-alive connection: a new
// connection per poll would tie up a server thread each until its idle time-out.
#include <string>
#include <vector>

#include "apoyo.hpp"

namespace orquil::prueba {

class HistorialPrueba {
 public:
  HistorialPrueba(const ServidorPrueba& s, std::string cuenta) : s_(s), c_(s.cliente()), cuenta_(std::move(cuenta)) {}

  // Oldest first.
  std::vector<json> filas() {
    auto r = c_->Post("/api/cmd/obtener_eventos_streaming", {{"X-Orquil-Token", s_.token}},
                      json{{"cuenta", cuenta_}, {"limite", 2000}}.dump(), "application/json");
    if (!r) return {};
    auto j = json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j["valor"].is_array()) return {};
    std::vector<json> v(j["valor"].rbegin(), j["valor"].rend());
    return v;
  }
  size_t contar(const std::string& tipo) {
    size_t n = 0;
    for (auto& f : filas()) n += f["tipo"] == tipo;
    return n;
  }

 private:
  const ServidorPrueba& s_;
  std::unique_ptr<httplib::Client> c_;
  std::string cuenta_;
};

}  // namespace orquil::prueba
