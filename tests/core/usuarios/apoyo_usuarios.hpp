#pragma once
// Support for the users suite: a desk with a first administrator on duty, a small HTTP server on
// 127.0.0.1, the update service it can play (signing with a key pair made here), and the program
// run once in one-command mode.
#include <fcntl.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/sesion.hpp"
#include "binario_prueba.hpp"

namespace orquil::prueba {

// A fresh desk whose first user, "Ana" (PIN 1234), is the administrator on duty.
class Mesa : public ContextoPrueba {
 public:
  Mesa() {
    json r = ok("crear_usuario", {{"nombre", "Ana"}, {"rol", "admin"}, {"pin", "1234"}});
    admin = r["usuarios"][0]["id"].get<int64_t>();
    codigo = r["codigo_recuperacion"].get<std::string>();
  }
  // Creates a user as the administrator on duty and answers its id.
  int64_t crear(const std::string& nombre, const std::string& rol = "locutor", const std::string& pin = "1111") {
    json r = ok("crear_usuario", {{"nombre", nombre}, {"rol", rol}, {"pin", pin}, {"actorId", admin}});
    for (const auto& u : r["usuarios"])
      if (u["nombre"] == nombre) return u["id"].get<int64_t>();
    ADD_FAILURE() << "no se creó " << nombre;
    return -1;
  }
  json usuario(int64_t id) {
    for (const auto& u : ok("obtener_usuarios"))
      if (u["id"] == id) return u;
    return nullptr;
  }
  Bd base() { return std::move(abrir_base(*ctx).valor()); }
  // The throttle, driven by a clock the test sets.
  std::shared_ptr<IntentosFallidos> reloj_manual() {
    return ctx->estados().registrar(std::make_shared<IntentosFallidos>([this] { return reloj_ms.load(); }));
  }
  json registro(int limite = 200) { return ok("obtener_registro_usuarios", {{"limite", limite}}); }

  int64_t admin = 0;
  std::string codigo;
  std::atomic<int64_t> reloj_ms{1'000'000};
};

inline std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct ParClaves {
  ParClaves() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(publica, secreta);
  }
  std::string publica_texto() const { return base64url(std::string_view(reinterpret_cast<const char*>(publica), 32)); }
  std::string firmar(std::string_view mensaje) const {
    unsigned char firma[crypto_sign_BYTES];
    crypto_sign_detached(firma, nullptr, reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(),
                         secreta);
    return std::string(reinterpret_cast<const char*>(firma), sizeof firma);
  }
  unsigned char publica[crypto_sign_PUBLICKEYBYTES];
  unsigned char secreta[crypto_sign_SECRETKEYBYTES];
};

// The maker's update service as the program sees it: GET {base}version.php?producto=orquil
// answers {"datos": base64url(payload), "firma": base64url(Ed25519(datos))}. Each base path
// plays one answer, good or bad.
class ServicioActualizaciones {
 public:
  ServicioActualizaciones()
      : servidor([this](httplib::Server& s) {
          s.Get(R"(/([a-z0-9-]+)/version\.php)", [this](const httplib::Request& q, httplib::Response& r) {
            if (q.get_param_value("producto") != "orquil") {
              r.status = 404;
              return;
            }
            responder(q.matches[1], r);
          });
        }) {}

  // The environment that points the program at this service.
  std::vector<std::pair<std::string, std::string>> entorno(const std::string& caso) const {
    return {{"ORQUIL_ACTUALIZACION_URL", servidor.url("/" + caso + "/")},
            {"ORQUIL_ACTUALIZACION_CLAVE", claves.publica_texto()}};
  }
  void apuntar(const std::string& caso) const {
    for (auto& [k, v] : entorno(caso)) setenv(k.c_str(), v.c_str(), 1);
  }

  static json carga(const std::string& version, const std::string& url, const std::string& notas) {
    return json{{"version", version}, {"url", url}, {"notas", notas}};
  }
  std::string cuerpo_firmado(const json& payload) const {
    std::string datos = base64url(payload.dump());
    return json{{"datos", datos}, {"firma", base64url(claves.firmar(datos))}}.dump();
  }

  ParClaves claves, otra;

 private:
  void responder(const std::string& caso, httplib::Response& r) {
    const std::string enlace = "https://descargas.ejemplo/orquil-0.11.0.deb";
    auto json_ok = [&](const std::string& cuerpo) { r.set_content(cuerpo, "application/json"); };
    if (caso == "nueva") return json_ok(cuerpo_firmado(carga("0.11.0", enlace, "Arreglos")));
    if (caso == "notas-largas") return json_ok(cuerpo_firmado(carga("1.0", enlace, std::string(2500, 'n'))));
    if (caso == "sin-tls") return json_ok(cuerpo_firmado(carga("0.11.0", "http://descargas.ejemplo/x.deb", "n")));
    if (caso == "igual") return json_ok(cuerpo_firmado(carga("0.10.0", enlace, "n")));
    if (caso == "redirige") return r.set_redirect(servidor.url("/nueva/version.php?producto=orquil"));
    if (caso == "forjada") {
      std::string datos = base64url(carga("9.0.0", enlace, "x").dump());
      return json_ok(json{{"datos", datos}, {"firma", base64url(otra.firmar(datos))}}.dump());
    }
    if (caso == "firma-de-la-carga") {  // signed over the decoded payload, not the text sent
      std::string payload = carga("9.0.0", enlace, "x").dump();
      return json_ok(json{{"datos", base64url(payload)}, {"firma", base64url(claves.firmar(payload))}}.dump());
    }
    if (caso == "sin-firma") return json_ok(json{{"datos", base64url(carga("9.0.0", enlace, "x").dump())}}.dump());
    if (caso == "no-json") return json_ok("<html>mantenimiento</html>");
    if (caso == "enorme") {
      json o = json::parse(cuerpo_firmado(carga("9.0.0", enlace, "x")));
      o["relleno"] = std::string(3u << 20, 'x');
      return json_ok(o.dump());
    }
    if (caso == "error-500") {
      r.status = 500;
      return json_ok(cuerpo_firmado(carga("9.0.0", enlace, "x")));
    }
    if (caso == "no-modificado") {
      r.status = 304;
      return;
    }
    r.status = 404;
  }

 public:
  ServidorHttpPrueba servidor;
};

}  // namespace orquil::prueba
