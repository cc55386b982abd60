/*
 * Registers a single synchronous command that hands a path and a text to guardar_texto_en_archivo,
 * answering JSON null on success and that function's error otherwise.
 */
#include "core/contexto.hpp"
#include "core/registro_core.hpp"
#include "core/rutinas.hpp"

namespace orquil {

void registrar_comandos_rutinas(TablaComandos& t) {
  t.registrar("guardar_texto_en_archivo", TipoComando::Sincrono, {arg::ruta("ruta"), arg::texto("texto")},
              [](const Args& a, Contexto&) -> Resultado<json> {
                auto r = guardar_texto_en_archivo(a.texto("ruta"), a.texto("texto"));
                if (!r) return fallo(r.error());
                return json(nullptr);
              });
}

}  // namespace orquil
