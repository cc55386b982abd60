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
#include "core/json.hpp"
#include "core/resultado.hpp"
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

struct ContextoGeneracion {
  ReglasRotacion reglas;
  TablaCandidatos candidatos;
  CancionesLog canciones;
  std::map<int64_t, Clock> clocks;
  std::map<int64_t, std::vector<int64_t>> canciones_por_categoria;  // ascending ids
  std::map<int64_t, std::string> nombres_categoria;
  ContextoComercial comercial;
  ConstructorCorte llenar_corte_fn = llenar_corte;
};

Resultado<ContextoGeneracion> preparar_generacion(Bd& bd, const Escenario& escenario, int64_t ahora);

// A day's context with the recent plays at `ahora`, the candidates and plays taken from the
// rotation memory (the same values a fresh load gives at that instant, without reading the whole
// library and history again); the rest is read as above. The memory is held only while its
// candidates are copied.
struct DiaPreparado {
  ContextoGeneracion ctx;
  ListaEscuchas escuchas;
};
Resultado<DiaPreparado> preparar_generacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora);

// Puts a scenario on a loaded context: its rules (the stored ones when it has none), the category
// lists without its excluded categories, and a fresh commercial context. A comparison loads the
// library once and runs each scenario on it this way.
Resultado<void> aplicar_escenario(Bd& bd, ContextoGeneracion& ctx, const Escenario& escenario);

// A scenario as the page sends it: {reglas, excluir_categorias} or an array of at most two values
// in that order; missing values take their defaults. The error is the reader's reason.
Resultado<Escenario> leer_escenario(const json& j);

}  // namespace orquil
