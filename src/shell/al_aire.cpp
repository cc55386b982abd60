/*
 * Takes the on-air snapshot from the page in control, keeps the last one in shared state and sends
 * it on as an event. The argument reader bounds its shape and size; the handler checks the lease
 * before it stores or emits anything.
 */
#include "shell/al_aire.hpp"

#include "core/contexto.hpp"
#include "shell/controlador.hpp"

namespace orquil {

namespace {

// A snapshot is a few rows and names; anything far larger is not one, and every page would
// receive it every second.
constexpr size_t kLargoMaximo = 64 * 1024;

Resultado<json> leer_estado(const json& j) {
  if (!j.is_object()) return fallo(texto_tipo_invalido(j, "a map"));
  // Measured in bytes of the serialized text: 65536 still passes, 65537 is refused.
  if (j.dump().size() > kLargoMaximo) return fallo("El estado al aire es demasiado grande");
  return j;
}

}  // namespace

void registrar_comandos_al_aire(TablaComandos& t) {
  t.registrar("publicar_al_aire", TipoComando::Asincrono,
              {arg::texto("paginaId"), arg::registro<json>("estado", leer_estado)},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                if (!ctx.estados().perezoso<ControlPagina>()->es_titular(a.texto("paginaId")))
                  return fallo("Esta pantalla no maneja la emisora: toma el control para ponerla al aire");
                const json& estado = a.get<json>("estado");
                // Stored before it is emitted, so a page that asks on receiving the event does not
                // get the snapshot before it.
                ctx.estados().perezoso<AlAire>()->fijar(estado);
                ctx.emisor().emitir("orquil://al-aire", estado);
                return json(nullptr);
              });
  t.registrar("obtener_al_aire", TipoComando::Asincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    return ctx.estados().perezoso<AlAire>()->leer();
  });
}

}  // namespace orquil
