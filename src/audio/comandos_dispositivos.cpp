// Sound cards and the pre-listen player.
#include <algorithm>
#include <cmath>

#include "audio/capa_audio.hpp"
#include "audio/comandos_dispositivos.hpp"
#include "audio/decodificador.hpp"
#include "audio/listas_reproduccion.hpp"
#include "audio/preescucha.hpp"
#include "audio/salida_elegida.hpp"
#include "core/contexto.hpp"

namespace orquil {

namespace {

json nombres(const std::vector<DispositivoAudio>& v) {
  json a = json::array();
  for (const auto& d : v) a.push_back(d.nombre);
  return a;
}

json nombre_o_null(const std::optional<DispositivoAudio>& d) { return d ? json(d->nombre) : json(nullptr); }

// What the page stores (the unique name) beside what it shows (the friendly one).
json dispositivos(const std::vector<DispositivoAudio>& v) {
  json a = json::array();
  for (const auto& d : v) a.push_back(json{{"id", d.id}, {"nombre", d.nombre}});
  return a;
}

json id_o_null(const std::optional<DispositivoAudio>& d) { return d ? json(d->id) : json(nullptr); }

// A name made only of blanks means "the system's default"; any other is kept exactly as sent.
std::optional<std::string> nombre_elegido(std::optional<std::string> n) {
  if (!n || recortar_espacios(*n).empty()) return std::nullopt;
  return n;
}

// The player, told which card is on air (it never plays there).
std::shared_ptr<Preescucha> preescucha_de(Contexto& ctx) {
  auto p = ctx.estados().perezoso<Preescucha>();
  {
    CerrojoTomado lk(p->ajustes->m);
    if (!p->ajustes->aire) p->ajustes->aire = ctx.estados().perezoso<SalidaElegida>();
  }
  return p;
}

Resultado<json> enviar(Contexto& ctx, ComandoPreescucha c) {
  auto r = preescucha_de(ctx)->enviar(std::move(c));
  if (!r) return fallo(r.error());
  return json(nullptr);
}

}  // namespace

void registrar_comandos_audio_dispositivos(TablaComandos& t) {
  // It waits on the sound server (a few seconds at most when it hangs), so it runs with the device
  // commands that wait, never on the thread of the quick controls.
  t.registrar("listar_tarjetas_audio", TipoComando::DispositivoEspera, {}, [](const Args&, Contexto&) -> Resultado<json> {
    auto capa = capa_audio_del_sistema();
    // A server that came since the engine last looked is listed at once.
    capa->seguir_servidor();
    auto entradas = capa->entradas();
    auto salidas = capa->salidas();
    auto entrada = capa->entrada_predeterminada();
    auto salida = capa->salida_predeterminada();
    json r = json::object();
    r["entradas"] = nombres(entradas);
    r["salidas"] = nombres(salidas);
    r["entrada_predeterminada"] = nombre_o_null(entrada);
    r["salida_predeterminada"] = nombre_o_null(salida);
    r["dispositivos_entrada"] = dispositivos(entradas);
    r["dispositivos_salida"] = dispositivos(salidas);
    r["id_entrada_predeterminada"] = id_o_null(entrada);
    r["id_salida_predeterminada"] = id_o_null(salida);
    r["sin_servidor"] = capa->sin_servidor();
    return r;
  });

  // Where the air is now, as the engine last left it: read without asking the sound server.
  t.registrar("estado_salida_audio", TipoComando::Dispositivo, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    return escribir_estado_aire(ctx.estados().perezoso<SalidaElegida>()->aire());
  });

  // The engine looks at once and moves the air when the card it names is another than the one
  // the air is on; the same card chosen again changes nothing.
  t.registrar("elegir_salida_audio", TipoComando::Dispositivo, {arg::opcional(arg::texto("nombre"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                ctx.estados().perezoso<SalidaElegida>()->elegir(nombre_elegido(a.opt<std::string>("nombre")));
                return json(nullptr);
              });

  // It opens the file before answering: with the device commands that wait, so a slow disk never
  // holds the quick controls.
  t.registrar("preescuchar", TipoComando::DispositivoEspera, {arg::ruta("ruta"), arg::numero("desde")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                const std::string& ruta = a.texto("ruta");
                // Missing, unreadable, a folder: the page shows this at once.
                if (!abrir_lector_archivo(ruta)) return fallo("No se pudo abrir el archivo: ya no está en su carpeta");
                // A card named but unplugged, renamed or not to be told apart, or the card on air:
                // refused here so the page can say so; the player refuses it too if that changes
                // before the message arrives.
                auto p = preescucha_de(ctx);
                if (auto r = salida_preescucha(*capa_audio_del_sistema(), p->ajustes->leer_tarjeta(),
                                               p->ajustes->leer_aire().get());
                    !r)
                  return fallo(r.error());
                float desde = a.numero("desde");
                return enviar(ctx, preescucha::Reproducir{ruta, desde > 0 ? desde : 0.0f});
              });

  t.registrar("detener_preescucha", TipoComando::Dispositivo, {},
              [](const Args&, Contexto& ctx) { return enviar(ctx, preescucha::Detener{}); });

  t.registrar("elegir_tarjeta_preescucha", TipoComando::Dispositivo, {arg::opcional(arg::texto("nombre"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto p = preescucha_de(ctx);
                CerrojoTomado lk(p->ajustes->m);
                p->ajustes->tarjeta = nombre_elegido(a.opt<std::string>("nombre"));
                return json(nullptr);
              });

  t.registrar("volumen_preescucha", TipoComando::Dispositivo, {arg::numero("volumen")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                float v = a.numero("volumen");
                v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.5f) : 0.0f;
                preescucha_de(ctx)->ajustes->nivel.store(v);
                return enviar(ctx, preescucha::Volumen{v});
              });
}

}  // namespace orquil
