// Play-out commands. They only queue a message for the engine thread: problems with files and
// cards come later as events and standard-error lines. Levels are clamped where they are applied.
#include "audio/comandos_motor.hpp"

#include <atomic>
#include <algorithm>
#include <cmath>

#include "audio/comando_motor.hpp"
#include "audio/estado_motor.hpp"
#include "audio/pletinas.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {
namespace {

// Cartridge ids: 1, 2, 3, ... for the life of the process; an id taken for a message that could not
// be sent is not reused.
struct ContadorCartuchos {
  std::atomic<uint64_t> siguiente{1};
};

Resultado<json> enviar(Contexto& ctx, ComandoMotor c, json respuesta = json(nullptr)) {
  auto r = ctx.estados().obtener<CanalMotor>().tx.enviar(std::move(c));
  if (!r) return fallo(r.error());
  return respuesta;
}

// 0 means the start of the file; anything not above 0 (NaN too) is the start.
float inicio_normalizado(std::optional<float> inicio) {
  float v = inicio.value_or(0.0f);
  return v > 0.0f ? v : 0.0f;
}

using Sin = std::vector<ArgSpec>;

constexpr int64_t kMsPorDia = 86'400'000;

// What a play command may say of its play besides the file: the row it airs, the fields of its
// record (the program writes the record when the track starts sounding) and, for a deck, the mix
// point the page will move on at.
std::vector<ArgSpec> con_emision(std::vector<ArgSpec> args, bool con_salida) {
  args.push_back(arg::opcional(arg::entero("fila_id")));
  args.push_back(arg::opcional(arg::registro<DatosEmision>("registro", leer_datos_emision)));
  if (con_salida) args.push_back(arg::opcional(arg::numero64("salida")));
  args.push_back(arg::opcional(arg::entero("reloj_ms")));
  args.push_back(arg::opcional(arg::entero("desfase_min")));
  return args;
}

Emision emision_de(const Args& a, bool con_salida) {
  Emision e;
  e.fila_id = a.opt<int64_t>("fila_id");
  e.datos = a.opt<DatosEmision>("registro");
  if (con_salida) {
    if (auto s = a.opt<double>("salida"); s && std::isfinite(*s) && *s >= 0) e.salida = *s;
  }
  // The page's clock and the program's read the same instant on one machine; a page on a clock of
  // its own (a test's) keeps its records on its own timeline; bounded, so no sum runs over.
  if (auto r = a.opt<int64_t>("reloj_ms")) e.adelanto_reloj_ms = std::clamp<int64_t>(restar_saturado(*r, ahora_ms()), -kMsPorDia * 3650, kMsPorDia * 3650);
  if (auto d = a.opt<int64_t>("desfase_min"); d && *d >= -900 && *d <= 900) e.desfase_min = *d;
  return e;
}

// A deck of the copy that is no longer in the mix (it ended, or was cut) plays nothing.
bool sigue_sonando(EstadoMotor& e, const Pletina& p) {
  auto f = p.fuente.lock();
  if (!f) return false;
  CerrojoTomado lk(e.mezcla);
  for (const auto& pista : e.pistas)
    if (pista.fuente == f) return true;
  return false;
}

}  // namespace

void registrar_comandos_motor(TablaComandos& t) {
  // The engine only takes these through its channel: they answer at once, on the device lane.
  t.registrar("reproducir_audio", TipoComando::Dispositivo,
              con_emision({arg::ruta("ruta"), arg::numero("ganancia"), arg::opcional(arg::numero("inicio"))}, true),
              [](const Args& a, Contexto& ctx) {
                return enviar(ctx, cmd::Reproducir{a.texto("ruta"), a.numero("ganancia"),
                                                   inicio_normalizado(a.opt<float>("inicio")), emision_de(a, true)});
              });
  t.registrar("cruzar_a_cancion", TipoComando::Dispositivo,
              con_emision({arg::ruta("ruta"), arg::numero("duracion"), arg::numero("ganancia"),
                           arg::opcional(arg::numero("inicio"))},
                          true),
              [](const Args& a, Contexto& ctx) {
                return enviar(ctx, cmd::Cruzar{a.texto("ruta"), a.numero("duracion"), a.numero("ganancia"),
                                               inicio_normalizado(a.opt<float>("inicio")), emision_de(a, true)});
              });
  // What plays on the decks, as the engine started it: the deck on air and the one fading out
  // under it, each with its file, row, record, start (Unix ms), mix point, position and pause; a
  // deck whose track has ended is null.
  t.registrar("obtener_pletinas", TipoComando::Dispositivo, Sin{}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto copia = ctx.estados().perezoso<EstadoPletinas>()->copia();
    auto e = estado_motor(ctx.estados());
    const int64_t ahora = ahora_ms();
    auto uno = [&](const std::optional<Pletina>& p) {
      return p && sigue_sonando(*e, *p) ? a_json(*p, ahora) : json(nullptr);
    };
    return json{{"actual", uno(copia.actual)}, {"saliendo", uno(copia.saliendo)}};
  });
  t.registrar("pausar_audio", TipoComando::Dispositivo, Sin{},
              [](const Args&, Contexto& ctx) { return enviar(ctx, cmd::Pausar{}); });
  t.registrar("reanudar_audio", TipoComando::Dispositivo, Sin{},
              [](const Args&, Contexto& ctx) { return enviar(ctx, cmd::Reanudar{}); });
  t.registrar("detener_audio", TipoComando::Dispositivo, Sin{},
              [](const Args&, Contexto& ctx) { return enviar(ctx, cmd::Detener{}); });
  t.registrar("volumen_audio", TipoComando::Dispositivo, {arg::numero("nivel")},
              [](const Args& a, Contexto& ctx) { return enviar(ctx, cmd::Volumen{a.numero("nivel")}); });
  t.registrar("saltar_audio", TipoComando::Dispositivo, {arg::numero("segundos")},
              [](const Args& a, Contexto& ctx) { return enviar(ctx, cmd::Saltar{a.numero("segundos")}); });
  t.registrar("bajar_musica_audio", TipoComando::Dispositivo, {arg::numero("nivel")},
              [](const Args& a, Contexto& ctx) { return enviar(ctx, cmd::BajarMusica{a.numero("nivel")}); });
  t.registrar("volumen_transmision", TipoComando::Dispositivo, {arg::numero("nivel")},
              [](const Args& a, Contexto& ctx) { return enviar(ctx, cmd::VolumenTransmision{a.numero("nivel")}); });
  t.registrar("disparar_cartucho", TipoComando::Dispositivo,
              con_emision({arg::ruta("ruta"), arg::numero("ganancia"), arg::numero("nivelMusica")}, false),
              [](const Args& a, Contexto& ctx) {
                uint64_t id = ctx.estados().perezoso<ContadorCartuchos>()->siguiente.fetch_add(1);
                return enviar(ctx,
                              cmd::DispararCartucho{a.texto("ruta"), id, a.numero("ganancia"), a.numero("nivelMusica"),
                                                    emision_de(a, false)},
                              json(id));
              });
  t.registrar("detener_cartucho", TipoComando::Dispositivo, {arg::opcional(arg::natural("id"))},
              [](const Args& a, Contexto& ctx) { return enviar(ctx, cmd::DetenerCartucho{a.opt<uint64_t>("id")}); });
  t.registrar("cartuchos_sonando", TipoComando::Dispositivo, Sin{}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto e = estado_motor(ctx.estados());
    json ids = json::array();
    std::vector<uint64_t> copia;
    {
      CerrojoTomado lk(e->mezcla);
      copia.reserve(e->cartuchos.size());
      for (const auto& c : e->cartuchos)
        if (!(c.pista.paso < 0.0f)) copia.push_back(c.id);
    }
    for (uint64_t id : copia) ids.push_back(id);
    return ids;
  });
}

}  // namespace orquil
