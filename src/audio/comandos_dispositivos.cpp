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

// A name made only of blanks means "the system's default"; any other is kept exactly as sent.
std::optional<std::string> nombre_elegido(std::optional<std::string> n) {
  if (!n || recortar_espacios(*n).empty()) return std::nullopt;
  return n;
}

Resultado<json> enviar(Contexto& ctx, ComandoPreescucha c) {
  auto r = ctx.estados().perezoso<Preescucha>()->enviar(std::move(c));
  if (!r) return fallo(r.error());
  return json(nullptr);
}

}  // namespace

void registrar_comandos_audio_dispositivos(TablaComandos& t) {
  // It waits on the sound server (a few seconds at most when it hangs), so it runs with the device
  // commands that wait, never on the thread of the quick controls.
  t.registrar("listar_tarjetas_audio", TipoComando::DispositivoEspera, {}, [](const Args&, Contexto&) -> Resultado<json> {
    auto capa = capa_audio_del_sistema();
    json r = json::object();
    r["entradas"] = nombres(capa->entradas());
    r["salidas"] = nombres(capa->salidas());
    r["entrada_predeterminada"] = nombre_o_null(capa->entrada_predeterminada());
    r["salida_predeterminada"] = nombre_o_null(capa->salida_predeterminada());
    return r;
  });

  // The engine matches the name against the cards at its next opening of the output.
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
                // A card named but unplugged or renamed: refused here so the page can say so; the
                // player refuses it too if it goes away before the message arrives.
                auto p = ctx.estados().perezoso<Preescucha>();
                if (auto r = tarjeta_preescucha_presente(*capa_audio_del_sistema(), p->ajustes->leer_tarjeta()); !r)
                  return fallo(r.error());
                float desde = a.numero("desde");
                return enviar(ctx, preescucha::Reproducir{ruta, desde > 0 ? desde : 0.0f});
              });

  t.registrar("detener_preescucha", TipoComando::Dispositivo, {},
              [](const Args&, Contexto& ctx) { return enviar(ctx, preescucha::Detener{}); });

  t.registrar("elegir_tarjeta_preescucha", TipoComando::Dispositivo, {arg::opcional(arg::texto("nombre"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto p = ctx.estados().perezoso<Preescucha>();
                std::lock_guard lk(p->ajustes->m);
                p->ajustes->tarjeta = nombre_elegido(a.opt<std::string>("nombre"));
                return json(nullptr);
              });

  t.registrar("volumen_preescucha", TipoComando::Dispositivo, {arg::numero("volumen")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                float v = a.numero("volumen");
                v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.5f) : 0.0f;
                ctx.estados().perezoso<Preescucha>()->ajustes->nivel.store(v);
                return enviar(ctx, preescucha::Volumen{v});
              });
}

}  // namespace orquil
