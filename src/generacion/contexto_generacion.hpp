#pragma once
// Everything a generation, correction or simulation needs, loaded once in a fixed order and dropped
// when the command answers: rules, candidates, the song pool, clocks, each category's offer and
// the commercial state the break builder carries from one break to the next.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/compartido.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"
#include "generacion/memoria_generacion.hpp"
#include "log/cancion_log.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/clocks.hpp"
#include "scheduling/memoria_rotacion.hpp"
#include "scheduling/reglas_rotacion.hpp"
#include "traffic/contexto_comercial.hpp"
#include "traffic/cortes.hpp"

namespace orquil {

// What a scenario changes: the rules, and categories whose songs no slot may offer.
struct Escenario {
  std::optional<ReglasRotacion> reglas;
  std::vector<int64_t> excluir_categorias;
};

// Fills one commercial break (the break builder by default; tests put their own).
using ConstructorCorte = std::function<ResultadoCorte(ContextoComercial&, const CancionesLog&, int64_t plantilla_id,
                                                      const std::string& fecha, int64_t inicio_seg, int64_t hora,
                                                      const std::string& clock)>;

class Contexto;

// The library parts are shared: a context prepared on the memories borrows them without a copy.
struct ContextoGeneracion {
  ReglasRotacion reglas;
  Compartido<TablaCandidatos> candidatos;
  Compartido<CancionesLog> canciones;
  std::map<int64_t, Clock> clocks;
  Compartido<CancionesPorCategoria> canciones_por_categoria;  // ascending ids
  // The lists of `canciones_por_categoria` already looked up in `candidatos`, when the memories
  // lent both; a list without one is looked up by the day that offers it.
  std::shared_ptr<const OfertasPrestadas> ofertas;
  std::map<int64_t, std::string> nombres_categoria;
  ContextoComercial comercial;
  ConstructorCorte llenar_corte_fn = llenar_corte;
};

Resultado<ContextoGeneracion> preparar_generacion(Bd& bd, const Escenario& escenario, int64_t ahora);

// A context with the recent plays at `ahora` under its rules, the same values the fresh load above
// and cargar_escuchas_recientes give at that instant: the candidates and plays come from the
// rotation memory, the songs and category lists from the generation memory, the rest is read.
// The context holds the rotation memory until it is dropped: drop it before borrowing again.
struct DiaPreparado {
  ContextoGeneracion ctx;
  ListaEscuchas escuchas;
};
Resultado<DiaPreparado> preparar_generacion(Contexto& c, Bd& bd, const Escenario& escenario, int64_t ahora);

// Puts a scenario on a loaded context: its rules (the stored ones when it has none), the category
// lists without its excluded categories, and a fresh commercial context. A comparison loads the
// library once and runs each scenario on it this way.
// A comparison hands the commercial state it read before its first run as `comercial`, so both
// runs start from one reading of it.
Resultado<void> aplicar_escenario(Bd& bd, ContextoGeneracion& ctx, const Escenario& escenario,
                                  const ContextoComercial* comercial = nullptr);

// A scenario as the page sends it: {reglas, excluir_categorias} or an array of at most two values
// in that order; missing values take their defaults. The error is the reader's reason.
Resultado<Escenario> leer_escenario(const json& j);

}  // namespace orquil
