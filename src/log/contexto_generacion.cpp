/*
 * Gathers over one open connection everything a log generation works from: rotation rules,
 * candidates, songs, clocks, category pools and names, and commercial data. Loads run in sequence,
 * and the first one that returns an error ends the call with it, so the caller gets a filled
 * context or none. The category pools are derived from the songs already loaded, so that load has
 * to come first.
 */
#include "log/contexto_generacion.hpp"

#include <algorithm>

#include "scheduling/categorias.hpp"

namespace orquil {

Resultado<ContextoGeneracion> preparar_generacion(Bd& bd, const Escenario& escenario, int64_t ahora) {
  ContextoGeneracion ctx;
  // A scenario's own rules replace the stored ones whole; the two are not merged.
  ctx.reglas = escenario.reglas ? *escenario.reglas : leer_reglas_rotacion(bd);
  auto candidatos = cargar_candidatos(bd, ahora);
  if (!candidatos) return fallo(candidatos.error());
  ctx.candidatos = std::move(*candidatos);
  auto canciones = cargar_canciones_log(bd);
  if (!canciones) return fallo(canciones.error());
  ctx.canciones = std::move(*canciones);
  auto clocks = leer_clocks(bd);
  if (!clocks) return fallo(clocks.error());
  // Read by name: of two clocks with one id, the later read wins.
  for (auto& c : *clocks)
    if (c.id) ctx.clocks.insert_or_assign(*c.id, std::move(c));
  for (const auto& [id, c] : ctx.canciones) {
    // Songs skipped here or by the exclusion below miss only the pools; they stay in
    // ctx.canciones.
    if (!c.categoria_id || c.uso == "bloqueada") continue;
    if (std::find(escenario.excluir_categorias.begin(), escenario.excluir_categorias.end(), *c.categoria_id) !=
        escenario.excluir_categorias.end())
      continue;
    ctx.canciones_por_categoria[*c.categoria_id].push_back(id);  // the pool walks by ascending id
  }
  auto categorias = leer_categorias(bd);
  if (!categorias) return fallo(categorias.error());
  for (const auto& c : *categorias) ctx.nombres_categoria[c.id] = c.nombre;
  auto comercial = cargar_contexto_comercial(bd);
  if (!comercial) return fallo(comercial.error());
  ctx.comercial = std::move(*comercial);
  return ctx;
}

}  // namespace orquil
