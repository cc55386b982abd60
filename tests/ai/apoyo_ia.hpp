#pragma once
// A fake AI provider and credit service on 127.0.0.1, speaking the providers' wire formats, and
// the environment that points the program at it.
#include <mutex>
#include <vector>

#include "apoyo.hpp"
#include "core/base.hpp"

namespace orquil::prueba {

struct PeticionVista {
  std::string metodo, ruta, cuerpo;
  httplib::Headers cabeceras;
  std::string cabecera(const std::string& nombre) const {
    auto it = cabeceras.find(nombre);
    return it == cabeceras.end() ? std::string("<ninguna>") : it->second;
  }
  bool tiene(const std::string& nombre) const { return cabeceras.count(nombre) > 0; }
};

// Every request is recorded; the answer is whatever `responder` says (200 with an empty object
// until a test sets it).
class ServicioFalso {
 public:
  using Contestador = std::function<void(const httplib::Request&, httplib::Response&)>;

 private:
  // Before the server: its thread may answer a request as soon as it starts, and it is stopped
  // before these go.
  mutable std::mutex m_;
  std::vector<PeticionVista> vistas_;
  Contestador responder_;

 public:
  ServicioFalso()
      : servidor([this](httplib::Server& s) {
          auto manejar = [this](const httplib::Request& q, httplib::Response& r) {
            Contestador f;
            {
              std::lock_guard l(m_);
              vistas_.push_back({q.method, q.path + (q.params.empty() ? "" : "?" + consulta(q)), q.body, q.headers});
              f = responder_;
            }
            if (f)
              f(q, r);
            else
              r.set_content("{}", "application/json");
          };
          s.Get(".*", manejar);
          s.Post(".*", manejar);
        }) {}

  void responder(Contestador f) {
    std::lock_guard l(m_);
    responder_ = std::move(f);
  }
  // One fixed answer.
  void responder(int estado, std::string cuerpo, std::string tipo = "application/json") {
    responder([=](const httplib::Request&, httplib::Response& r) {
      r.status = estado;
      r.set_content(cuerpo, tipo.c_str());
    });
  }
  std::vector<PeticionVista> vistas() const {
    std::lock_guard l(m_);
    return vistas_;
  }
  std::string url(const std::string& ruta) const { return servidor.url(ruta); }

  ServidorHttpPrueba servidor;

 private:
  static std::string consulta(const httplib::Request& q) {
    std::string s;
    for (const auto& [k, v] : q.params) s += (s.empty() ? "" : "&") + k + "=" + v;
    return s;
  }
};

// Sets an environment variable for the life of the object, restoring the previous value.
class VariableEntorno {
 public:
  VariableEntorno(const char* nombre, const std::string& valor) : nombre_(nombre) {
    if (const char* v = std::getenv(nombre)) antes_ = v;
    setenv(nombre, valor.c_str(), 1);
  }
  ~VariableEntorno() {
    if (antes_)
      setenv(nombre_, antes_->c_str(), 1);
    else
      unsetenv(nombre_);
  }
  VariableEntorno(const VariableEntorno&) = delete;

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

inline std::string respuesta_anthropic(const std::string& texto, int64_t entrada = 10, int64_t salida = 5) {
  return json{{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"content", json::array({{{"type", "text"}, {"text", texto}}})},
              {"usage", {{"input_tokens", entrada}, {"output_tokens", salida}}}}
      .dump();
}

inline std::string respuesta_openai(const std::string& texto, int64_t entrada = 10, int64_t salida = 5) {
  return json{{"id", "chatcmpl-1"},
              {"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", texto}}}}})},
              {"usage", {{"prompt_tokens", entrada}, {"completion_tokens", salida}}}}
      .dump();
}

// A context whose AI provider is Anthropic style, with a key, pointed at a fake model; the
// features' tests script its answers through `falso`.
struct ConModeloFalso : ::testing::Test {
  ContextoPrueba c;
  ServicioFalso falso;
  VariableEntorno anthropic{"ORQUIL_IA_URL_ANTHROPIC", falso.url("/v1")};

  void SetUp() override {
    auto b = abrir_base(*c.ctx).valor();
    guardar_config(b, "ia_proveedor", json{{"proveedor", "anthropic"}, {"modelo", ""}, {"url", ""}}.dump());
    guardar_config(b, "ia_modelo", "claude-sonnet-5");
    c.ok("guardar_api_key_ia", {{"proveedor", "anthropic"}, {"valor", "sk-ant-1"}});
  }
};

}  // namespace orquil::prueba
