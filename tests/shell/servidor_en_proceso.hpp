#pragma once
// The page's server in this process, on a context of the test's own: its lanes can be held by the
// test's own commands, and what it does is seen from inside, while requests go through the real
// HTTP path.
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/eventos.hpp"
#include "core/json.hpp"
#include "shell/servidor.hpp"

namespace orquil::prueba {

class ServidorEnProceso {
 public:
  explicit ServidorEnProceso(Contexto& ctx) : s_(ctx, std::make_shared<HubEventos>(), kPermiso) {
    auto p = s_.abrir(0);
    EXPECT_TRUE(p.ok());
    puerto_ = p.ok() ? *p : 0;
    hilo_ = std::thread([this] { s_.correr(); });
  }
  ~ServidorEnProceso() {
    s_.detener();
    hilo_.join();
  }
  // A command over its own connection, answered in the background: the reply's body, or nothing.
  std::future<std::optional<json>> pedir(const std::string& nombre, const json& args) const {
    return std::async(std::launch::async, [puerto = puerto_, nombre, cuerpo = args.dump()]() -> std::optional<json> {
      httplib::Client c("127.0.0.1", puerto);
      c.set_read_timeout(60, 0);
      auto r = c.Post(("/api/cmd/" + nombre).c_str(), {{"X-Orquil-Token", kPermiso}}, cuerpo, "application/json");
      if (!r || r->status != 200) return std::nullopt;
      return json::parse(r->body, nullptr, false);
    });
  }

 private:
  static constexpr const char* kPermiso = "permiso-de-prueba";
  ServidorPagina s_;
  int puerto_ = 0;
  std::thread hilo_;
};

}  // namespace orquil::prueba
