#include "generacion/contexto_generacion.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/comandos.hpp"
#include "core/registro_json.hpp"
#include "scheduling/categorias.hpp"

namespace orquil {

namespace {

// Everything after the candidates, in the same order as a fresh load.
Resultado<ContextoGeneracion> completar_contexto(Bd& bd, const Escenario& escenario, TablaCandidatos candidatos) {
  ContextoGeneracion ctx;
  ctx.candidatos = std::move(candidatos);
  auto canciones = cargar_canciones_log(bd);
  if (!canciones) return fallo(canciones.error());
  ctx.canciones = std::move(*canciones);
  auto clocks = leer_clocks(bd);
  if (!clocks) return fallo(clocks.error());
  // Read by name: of two clocks with one id, the later read wins.
  for (auto& c : *clocks)
    if (c.id) ctx.clocks.insert_or_assign(*c.id, std::move(c));
  auto categorias = leer_categorias(bd);
  if (!categorias) return fallo(categorias.error());
  for (const auto& c : *categorias) ctx.nombres_categoria[c.id] = c.nombre;
  // The rules and the lists cannot fail, so loading them here keeps the first failing load's text.
  if (auto r = aplicar_escenario(bd, ctx, escenario); !r) return fallo(r.error());
  return ctx;
}

}  // namespace

Resultado<ContextoGeneracion> preparar_generacion(Bd& bd, const Escenario& escenario, int64_t ahora) {
  auto candidatos = cargar_candidatos(bd, ahora);
  if (!candidatos) return fallo(candidatos.error());
  return completar_contexto(bd, escenario, std::move(*candidatos));
}

Resultado<DiaPreparado> preparar_generacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora) {
  // The stored rules decide how far back the plays reach; the context keeps those same rules.
  Escenario escenario;
  escenario.reglas = leer_reglas_rotacion(bd);
  TablaCandidatos candidatos;
  ListaEscuchas escuchas;
  {
    auto prestamo = memoria.prestar(bd, ahora, *escenario.reglas);
    if (!prestamo) return fallo(prestamo.error());
    candidatos = *(*prestamo)->tabla;
    escuchas = std::move((*prestamo)->escuchas);
  }
  auto ctx = completar_contexto(bd, escenario, std::move(candidatos));
  if (!ctx) return fallo(ctx.error());
  return DiaPreparado{std::move(*ctx), std::move(escuchas)};
}

Resultado<void> aplicar_escenario(Bd& bd, ContextoGeneracion& ctx, const Escenario& escenario) {
  ctx.reglas = escenario.reglas ? *escenario.reglas : leer_reglas_rotacion(bd);
  ctx.canciones_por_categoria.clear();
  for (const auto& [id, c] : ctx.canciones) {
    if (!c.categoria_id || c.uso == "bloqueada") continue;
    if (std::find(escenario.excluir_categorias.begin(), escenario.excluir_categorias.end(), *c.categoria_id) !=
        escenario.excluir_categorias.end())
      continue;
    ctx.canciones_por_categoria[*c.categoria_id].push_back(id);  // the pool walks by ascending id
  }
  auto comercial = cargar_contexto_comercial(bd);
  if (!comercial) return fallo(comercial.error());
  ctx.comercial = std::move(*comercial);
  return {};
}

Resultado<Escenario> leer_escenario(const json& j) {
  if (j.is_array() && j.size() > 2) return fallo(fmt::format("invalid length {}, expected at most 2 values", j.size()));
  try {
    CamposRegistro campos(j, "Escenario", {"reglas", "excluir_categorias"});
    Escenario e;
    if (auto reglas = campos.opt<json>("reglas")) {
      auto r = leer_reglas_de_json(*reglas);
      if (!r) return fallo(r.error());
      e.reglas = *r;
    }
    e.excluir_categorias = campos.o<std::vector<int64_t>>("excluir_categorias", {});
    return e;
  } catch (const std::exception& ex) {
    return fallo(ex.what());
  }
}

}  // namespace orquil
