/*
 * Keeps, in memory and behind one mutex, which page holds the lease on the station, and offers it
 * as commands. A command checks its arguments, calls ControlPagina and answers with the returned
 * snapshot as JSON; when the snapshot says the holder changed, the same JSON is also emitted as an
 * event. Nothing runs on a timer: a lease ends because its expiry is compared with the clock
 * whenever someone asks. The mode and the daily load date sit beside the lease but outlive it.
 */
#include "shell/controlador.hpp"

#include <chrono>

#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

ControlPagina::ControlPagina()
    : reloj_([] {
        // The steady clock does not follow changes of the system's time, so these neither cut nor
        // stretch a lease.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

// Call with m_ held. The expiry itself is already outside: a lease renewed at 1000 lives through
// 15999 and has lapsed at 16000. A lapsed holder's id stays in titular_, so code that needs a live
// holder must ask here and not look at titular_ alone.
bool ControlPagina::vigente() const { return titular_ && reloj_() < vence_; }

// The caller already holds m_, which is not recursive, so this must not lock it again. A lapsed
// holder is left out and looks the same as none.
ControlPagina::Estado ControlPagina::estado_sin_lock(bool cambio) const {
  Estado e;
  e.cambio = cambio;
  e.modo = modo_;
  e.carga_diaria = carga_diaria_;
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
  // Worked out before the fields are overwritten. The same page counts as a change when its lease
  // had lapsed: after renewals at 0 and 5000 the lease ends at 20000, so one at 19000 gives false
  // and one at 25000 gives true.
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
  // A lapsed lease was already being reported as nobody's, so clearing it is no change to
  // announce.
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

bool ControlPagina::fijar_modo(const std::string& pagina, const std::string& modo) {
  std::lock_guard lk(m_);
  if (!vigente() || *titular_ != pagina) return false;
  modo_ = modo;
  return true;
}

bool ControlPagina::anotar_carga_diaria(const std::string& pagina, const std::string& fecha) {
  std::lock_guard lk(m_);
  if (!vigente() || *titular_ != pagina) return false;
  carga_diaria_ = fecha;
  return true;
}

ControlPagina::Estado ControlPagina::estado() {
  std::lock_guard lk(m_);
  return estado_sin_lock(false);
}

json a_json(const ControlPagina::Estado& e) {
  // With no live holder the label is null, while a holder that sent no label has an empty string.
  return json{{"paginaId", e.pagina ? json(*e.pagina) : json(nullptr)},
              {"etiqueta", e.pagina ? json(e.etiqueta) : json(nullptr)},
              {"venceEnMs", e.vence_en_ms},
              {"modo", e.modo},
              {"cargaDiaria", e.carga_diaria ? json(*e.carga_diaria) : json(nullptr)}};
}

namespace {

constexpr size_t kLargoMaximo = 100;
constexpr const char* kSinControl =
    "Esta pantalla ya no maneja la emisora: otra pantalla tomó el control. Toca \"Tomar el control\" para manejarla desde aquí.";

Resultado<std::string> id_pagina(const std::string& id) {
  if (id.empty()) return fallo("Falta el identificador de la página");
  if (id.size() > kLargoMaximo) return fallo("El identificador de la página es demasiado largo");
  return id;
}

ControlPagina& control(Contexto& ctx) { return *ctx.estados().perezoso<ControlPagina>(); }

// The method that produced `e` has released its mutex by now, and `e` is a copy, so the event goes
// out without the lock.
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
    // An overlong label is cut, but an overlong id is refused: two cut ids could become equal and
    // share one lease.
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
  t.registrar("fijar_modo_emisora", TipoComando::Asincrono, {arg::texto("paginaId"), arg::texto("modo")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto id = id_pagina(a.texto("paginaId"));
                if (!id) return fallo(id.error());
                const std::string& modo = a.texto("modo");
                // fijar_modo stores whatever text it gets, so the two accepted values are enforced
                // here.
                if (modo != "manual" && modo != "automatico")
                  return fallo("El modo de la emisora es \"manual\" o \"automatico\"");
                if (!control(ctx).fijar_modo(*id, modo))
                  return fallo(kSinControl);
                // Goes out on every accepted call, even when the mode was already this one.
                ctx.emisor().emitir("orquil://modo-emisora", json{{"modo", modo}});
                return a_json(control(ctx).estado());
              });
  t.registrar("anotar_carga_diaria", TipoComando::Asincrono, {arg::texto("paginaId"), arg::texto("fecha")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto id = id_pagina(a.texto("paginaId"));
                if (!id) return fallo(id.error());
                if (!fecha_a_dias(a.texto("fecha"))) return fallo("La fecha de la carga diaria no es válida");
                if (!control(ctx).anotar_carga_diaria(*id, a.texto("fecha"))) return fallo(kSinControl);
                return a_json(control(ctx).estado());
              });
}

}  // namespace orquil
