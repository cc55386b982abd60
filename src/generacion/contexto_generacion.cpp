#include "generacion/contexto_generacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/base.hpp"
#include "core/comandos.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/memorias_base.hpp"
#include "core/registro_json.hpp"
#include "scheduling/categorias.hpp"

namespace orquil {

namespace {

// Clocks and category names, read in the same order by both loads.
Resultado<void> leer_clocks_y_nombres(Bd& bd, ContextoGeneracion& ctx) {
  auto clocks = leer_clocks(bd);
  if (!clocks) return fallo(clocks.error());
  // Read by name: of two clocks with one id, the later read wins.
  for (auto& c : *clocks)
    if (c.id) ctx.clocks.insert_or_assign(*c.id, std::move(c));
  // Only the names: the category list's song counts would cost a pass over the whole library.
  return capturar_bd([&] {
    auto s = bd.consultar_guardada("SELECT id, nombre FROM categorias");
    while (s.paso()) {
      LectorFila f(s);
      const int64_t id = f.entero(0);
      std::string nombre = f.texto(1);
      if (f.ok()) ctx.nombres_categoria[id] = std::move(nombre);
    }
  });
}

}  // namespace

Resultado<ContextoGeneracion> preparar_generacion(Bd& bd, const Escenario& escenario, int64_t ahora) {
  // One snapshot for everything read: an edit committed meanwhile is wholly in it or wholly out.
  std::optional<LecturaDeUnInstante> lectura;
  if (auto r = capturar_bd([&] { lectura.emplace(bd); }); !r) return fallo(r.error());
  auto candidatos = cargar_candidatos(bd, ahora);
  if (!candidatos) return fallo(candidatos.error());
  ContextoGeneracion ctx;
  ctx.candidatos = std::move(*candidatos);
  auto canciones = cargar_canciones_log(bd);
  if (!canciones) return fallo(canciones.error());
  ctx.canciones = std::move(*canciones);
  if (auto r = leer_clocks_y_nombres(bd, ctx); !r) return fallo(r.error());
  // The rules and the lists cannot fail, so loading them here keeps the first failing load's text.
  if (auto r = aplicar_escenario(bd, ctx, escenario); !r) return fallo(r.error());
  if (auto r = capturar_bd([&] { lectura->terminar(); }); !r) return fallo(r.error());
  return ctx;
}

Resultado<DiaPreparado> preparar_generacion(Contexto& c, Bd& bd, const Escenario& escenario, int64_t ahora) {
  // One snapshot for everything read, the memories' counters and rows included: an edit committed
  // meanwhile is wholly in the day or wholly out of it.
  std::optional<LecturaDeUnInstante> lectura;
  if (auto r = capturar_bd([&] { lectura.emplace(bd); }); !r) return fallo(r.error());
  // The rules decide how far back the plays reach; the context keeps those same rules.
  const ReglasRotacion reglas = escenario.reglas ? *escenario.reglas : leer_reglas_rotacion(bd);
  auto memoria = memoria_generacion(c);
  // A first load needs the library twice over, as the rotation's candidates and as the log's
  // songs: hundreds of milliseconds each at 200,000 songs. When the rotation memory reads the whole
  // library for this loan, the songs are read in that same pass; what they were read at is
  // checked before use.
  std::optional<CancionesAdjuntas> adjuntas;
  if (memoria->leera_todo()) adjuntas.emplace();
  auto prestamo = memoria_rotacion(c)->prestar(bd, ahora, reglas, adjuntas ? &*adjuntas : nullptr);
  if (!prestamo) return fallo(prestamo.error());
  std::optional<CancionesLeidas> leidas;
  if (adjuntas && adjuntas->leida) leidas = CancionesLeidas{(*prestamo)->versiones, std::move(adjuntas->canciones)};
  adjuntas.reset();
  auto biblioteca = memoria->para(bd, **prestamo, std::move(leidas));
  if (!biblioteca) return fallo(biblioteca.error());
  DiaPreparado r;
  r.escuchas = std::move((*prestamo)->escuchas);
  // The table is lent with the loan as its owner: the memory stays this context's until it goes.
  const TablaCandidatos* tabla = (*prestamo)->tabla;
  r.ctx.candidatos = Compartido<TablaCandidatos>::prestado(std::shared_ptr<const TablaCandidatos>(*prestamo, tabla));
  r.ctx.canciones = Compartido<CancionesLog>::prestado(biblioteca->canciones);
  r.ctx.ofertas = biblioteca->ofertas;
  if (auto l = leer_clocks_y_nombres(bd, r.ctx); !l) return fallo(l.error());
  Escenario con_reglas = escenario;
  con_reglas.reglas = reglas;
  if (auto a = aplicar_escenario(bd, r.ctx, con_reglas); !a) return fallo(a.error());
  if (auto t = capturar_bd([&] { lectura->terminar(); }); !t) return fallo(t.error());
  return r;
}

Resultado<void> aplicar_escenario(Bd& bd, ContextoGeneracion& ctx, const Escenario& escenario,
                                  const ContextoComercial* comercial) {
  ctx.reglas = escenario.reglas ? *escenario.reglas : leer_reglas_rotacion(bd);
  // Lists the memories grouped from these same songs serve when nothing is excluded.
  if (escenario.excluir_categorias.empty() && ctx.ofertas && ctx.ofertas->canciones == ctx.canciones.puntero()) {
    ctx.canciones_por_categoria = Compartido<CancionesPorCategoria>::prestado(ctx.ofertas->listas);
  } else {
    ctx.canciones_por_categoria = agrupar_por_categoria(*ctx.canciones, escenario.excluir_categorias);
    ctx.ofertas.reset();
  }
  // `&ctx.comercial`: the state already put on the context is kept.
  if (comercial) {
    if (comercial != &ctx.comercial) ctx.comercial = *comercial;
    return {};
  }
  auto leido = cargar_contexto_comercial(bd);
  if (!leido) return fallo(leido.error());
  ctx.comercial = std::move(*leido);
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
