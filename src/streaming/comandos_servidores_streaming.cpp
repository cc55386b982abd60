// Commands that talk to the streaming servers' web pages and to the account panel. Each waits on
// the network, so each runs on the blocking pool.
#include <memory>

#include "core/contexto.hpp"
#include "streaming/comandos_streaming.hpp"
#include "streaming/oyentes_streaming.hpp"
#include "streaming/panel_streaming.hpp"
#include "streaming/titulo_streaming.hpp"

namespace orquil {

namespace {

// Returns a copy of the T registered in the context's states, or a default-constructed T when
// there is none, so a handler can pass its options on without a branch of its own.
template <class T>
T opciones(Contexto& ctx) {
  auto o = ctx.estados().buscar<T>();  // only tests register these
  return o ? *o : T{};
}


}  // namespace

// Each handler only unpacks its arguments and hands them to the function that does the work. The
// first two spell out Resultado<json> because they return either an error or a value; the kadu
// ones return the callee's result as it comes, errors included.
void registrar_comandos_servidores_streaming(TablaComandos& t) {
  t.registrar("actualizar_titulo_streaming", TipoComando::AsincronoBloqueante,
              {arg_config_streaming("config"), arg::texto("titulo")}, [](const Args& a, Contexto&) -> Resultado<json> {
                auto r = actualizar_titulo_streaming(a.get<ConfigStreaming>("config"), a.texto("titulo"));
                if (!r) return fallo(r.error());
                // Success carries no data, so the answer is JSON null.
                return json(nullptr);
              });
  // metodo may be left out: it travels on as an optional, so what its absence means is settled in
  // obtener, not here.
  t.registrar("obtener_oyentes", TipoComando::AsincronoBloqueante,
              {arg_config_streaming("config"), arg::opcional(arg::texto("metodo"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                // The VuelosOyentes object comes from the context's states instead of being built
                // here, so it can outlast a single call.
                auto vuelos = ctx.estados().perezoso<VuelosOyentes>();
                auto r = vuelos->obtener(a.get<ConfigStreaming>("config"), a.opt<std::string>("metodo"),
                                         opciones<OpcionesOyentes>(ctx));
                if (!r) return fallo(r.error());
                return a_json(*r);
              });
  t.registrar("kadu_iniciar_sesion", TipoComando::AsincronoBloqueante,
              {arg::texto("panel"), arg::texto("email"), arg::texto("clave")}, [](const Args& a, Contexto& ctx) {
                return kadu_iniciar_sesion(a.texto("panel"), a.texto("email"), a.texto("clave"),
                                           opciones<OpcionesPanel>(ctx));
              });
  // The token arrives as an argument on each call; these handlers keep no session between
  // commands.
  t.registrar("kadu_listar_streamings", TipoComando::AsincronoBloqueante, {arg::texto("panel"), arg::texto("token")},
              [](const Args& a, Contexto& ctx) {
                return kadu_listar_streamings(a.texto("panel"), a.texto("token"), opciones<OpcionesPanel>(ctx));
              });
  t.registrar("kadu_conectar_streaming", TipoComando::AsincronoBloqueante,
              {arg::texto("panel"), arg::texto("token"), arg::texto("servicioId")}, [](const Args& a, Contexto& ctx) {
                return kadu_conectar_streaming(a.texto("panel"), a.texto("token"), a.texto("servicioId"),
                                               opciones<OpcionesPanel>(ctx));
              });
  t.registrar("kadu_cerrar_sesion", TipoComando::AsincronoBloqueante, {arg::texto("panel"), arg::texto("token")},
              [](const Args& a, Contexto& ctx) {
                return kadu_cerrar_sesion(a.texto("panel"), a.texto("token"), opciones<OpcionesPanel>(ctx));
              });
}

}  // namespace orquil
