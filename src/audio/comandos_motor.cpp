// Play-out commands. They only queue a message for the engine thread: problems with files and
// cards come later as events and standard-error lines. Levels are clamped where they are applied.
#include "audio/comandos_motor.hpp"

#include <atomic>

#include "audio/comando_motor.hpp"
#include "audio/estado_motor.hpp"
#include "core/contexto.hpp"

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

}  // namespace

void registrar_comandos_motor(TablaComandos& t) {
  // The engine only takes these through its channel: they answer at once, on the device lane.
  t.registrar("reproducir_audio", TipoComando::Dispositivo,
              {arg::ruta("ruta"), arg::numero("ganancia"), arg::opcional(arg::numero("inicio"))},
              [](const Args& a, Contexto& ctx) {
                return enviar(ctx, cmd::Reproducir{a.texto("ruta"), a.numero("ganancia"),
                                                   inicio_normalizado(a.opt<float>("inicio"))});
              });
  t.registrar("cruzar_a_cancion", TipoComando::Dispositivo,
              {arg::ruta("ruta"), arg::numero("duracion"), arg::numero("ganancia"),
               arg::opcional(arg::numero("inicio"))},
              [](const Args& a, Contexto& ctx) {
                return enviar(ctx, cmd::Cruzar{a.texto("ruta"), a.numero("duracion"), a.numero("ganancia"),
                                               inicio_normalizado(a.opt<float>("inicio"))});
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
              {arg::ruta("ruta"), arg::numero("ganancia"), arg::numero("nivelMusica")},
              [](const Args& a, Contexto& ctx) {
                uint64_t id = ctx.estados().perezoso<ContadorCartuchos>()->siguiente.fetch_add(1);
                return enviar(ctx, cmd::DispararCartucho{a.texto("ruta"), id, a.numero("ganancia"), a.numero("nivelMusica")},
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
