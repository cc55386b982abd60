#include "shell/controlador.hpp"

#include <chrono>

#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

ControlPagina::ControlPagina()
    : reloj_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

bool ControlPagina::vigente() const { return titular_ && reloj_() < vence_; }

ControlPagina::Estado ControlPagina::estado_sin_lock(bool cambio) const {
  Estado e;
  e.cambio = cambio;
  if (vigente()) {
    e.pagina = titular_;
    e.etiqueta = etiqueta_;
    e.vence_en_ms = vence_ - reloj_();
  }
  return e;
}

ControlPagina::Estado ControlPagina::renovar(const std::string& pagina, const std::string& etiqueta) {
  std::lock_guard lk(m_);
  if (vigente() && *titular_ != pagina) return estado_sin_lock(false);
  bool cambio = !titular_ || *titular_ != pagina || !vigente();
  titular_ = pagina;
  etiqueta_ = etiqueta;
  vence_ = reloj_() + kDuracionMs;
  return estado_sin_lock(cambio);
}

ControlPagina::Estado ControlPagina::tomar(const std::string& pagina, const std::string& etiqueta) {
  std::lock_guard lk(m_);
  bool cambio = !vigente() || *titular_ != pagina;
  titular_ = pagina;
  etiqueta_ = etiqueta;
  vence_ = reloj_() + kDuracionMs;
  return estado_sin_lock(cambio);
}

ControlPagina::Estado ControlPagina::soltar(const std::string& pagina) {
  std::lock_guard lk(m_);
  if (!titular_ || *titular_ != pagina) return estado_sin_lock(false);
  bool cambio = vigente();
  titular_.reset();
  etiqueta_.clear();
  vence_ = 0;
  return estado_sin_lock(cambio);
}

bool ControlPagina::es_titular(const std::string& pagina) {
  std::lock_guard lk(m_);
  return vigente() && *titular_ == pagina;
}

ControlPagina::Estado ControlPagina::estado() {
  std::lock_guard lk(m_);
  return estado_sin_lock(false);
}

json a_json(const ControlPagina::Estado& e) {
  return json{{"paginaId", e.pagina ? json(*e.pagina) : json(nullptr)},
              {"etiqueta", e.pagina ? json(e.etiqueta) : json(nullptr)},
              {"venceEnMs", e.vence_en_ms}};
}

namespace {

constexpr size_t kLargoMaximo = 100;

Resultado<std::string> id_pagina(const std::string& id) {
  if (id.empty()) return fallo("Falta el identificador de la página");
  if (id.size() > kLargoMaximo) return fallo("El identificador de la página es demasiado largo");
  return id;
}

ControlPagina& control(Contexto& ctx) { return *ctx.estados().perezoso<ControlPagina>(); }

Resultado<json> responder(Contexto& ctx, const ControlPagina::Estado& e) {
  json j = a_json(e);
  if (e.cambio) ctx.emisor().emitir("orquil://controlador", j);
  return j;
}

template <class Operacion>
Manejador con_pagina(Operacion op) {
  return [op](const Args& a, Contexto& ctx) -> Resultado<json> {
    auto id = id_pagina(a.texto("paginaId"));
    if (!id) return fallo(id.error());
    std::string etiqueta = a.tiene("etiqueta") ? primeros_caracteres(a.texto("etiqueta"), kLargoMaximo) : std::string();
    return responder(ctx, op(control(ctx), *id, etiqueta));
  };
}

}  // namespace

void registrar_comandos_control(TablaComandos& t) {
  t.registrar(
      "renovar_control", TipoComando::Asincrono, {arg::texto("paginaId"), arg::opcional(arg::texto("etiqueta"))},
      con_pagina([](ControlPagina& c, const std::string& id, const std::string& et) { return c.renovar(id, et); }));
  t.registrar(
      "tomar_control", TipoComando::Asincrono, {arg::texto("paginaId"), arg::opcional(arg::texto("etiqueta"))},
      con_pagina([](ControlPagina& c, const std::string& id, const std::string& et) { return c.tomar(id, et); }));
  t.registrar("soltar_control", TipoComando::Asincrono, {arg::texto("paginaId")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto id = id_pagina(a.texto("paginaId"));
                if (!id) return fallo(id.error());
                return responder(ctx, control(ctx).soltar(*id));
              });
  t.registrar("estado_control", TipoComando::Asincrono, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> { return a_json(control(ctx).estado()); });
}

}  // namespace orquil
