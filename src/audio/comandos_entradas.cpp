// The commands of the live inputs.
#include "audio/capa_audio.hpp"
#include "audio/entradas.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_microfono.hpp"
#include "core/contexto.hpp"

namespace orquil {

void registrar_comandos_relevo(TablaComandos& t);
void registrar_comandos_medidor(TablaComandos& t);

void registrar_comandos_entradas(TablaComandos& t) {
  // It waits for its card to open (up to 5 s): on the microphone's own lane, so neither a relay being
  // tested or started nor a card list can keep the microphone off the air.
  t.registrar("encender_microfono", TipoComando::Microfono, {arg::opcional(arg::texto("entrada"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                return encender_microfono(ctx.estados().obtener<EstadoMicrofono>(), estado_motor(ctx.estados()),
                                          capa_audio_del_sistema(), a.opt<std::string>("entrada"),
                                          ctx.emisor_compartido());
              });
  // What the microphone is doing: the page shows this, never what it last asked for.
  t.registrar("estado_microfono", TipoComando::Dispositivo, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    return estado_microfono(ctx.estados().obtener<EstadoMicrofono>());
  });
  t.registrar("apagar_microfono", TipoComando::Dispositivo, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    apagar_microfono(ctx.estados().obtener<EstadoMicrofono>());
    return json(nullptr);
  });
  t.registrar("ajustar_microfono", TipoComando::Dispositivo,
              {arg::numero("ganancia"), arg::numero("graves"), arg::numero("medios"), arg::numero("brillo")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                aplicar_ajustes_microfono(*ctx.estados().obtener<EstadoMicrofono>().ajustes, a.numero("ganancia"),
                                          a.numero("graves"),
                                          a.numero("medios"), a.numero("brillo"));
                return json(nullptr);
              });
  t.registrar("nivel_microfono", TipoComando::Dispositivo, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    return numero_nivel(ctx.estados().obtener<EstadoMicrofono>().ajustes->nivel.load());
  });
  registrar_comandos_relevo(t);
  registrar_comandos_medidor(t);
}

}  // namespace orquil
