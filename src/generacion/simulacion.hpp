#pragma once
// What the coming hours would sound like with the current programming, or under other rules: the
// day generator run in memory over a window from the current local hour, summarised for the
// operator. Nothing is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"
#include "generacion/contexto_generacion.hpp"
#include "log/log_final.hpp"

namespace orquil {

struct HoraSimulada {
  std::string fecha;
  int64_t hora = 0;
  std::optional<std::string> clock;
  std::optional<std::string> color;
  std::optional<std::string> programa;
  int64_t objetivo_seg = 0;
  int64_t real_seg = 0;
  int64_t desfase_seg = 0;
  std::vector<std::string> avisos;
  std::vector<ItemLog> items;
};

using Conteos = std::vector<std::pair<std::string, uint64_t>>;

struct ResumenSimulacion {
  uint64_t horas = 0;
  uint64_t canciones = 0;
  uint64_t jingles = 0;
  uint64_t comerciales = 0;
  uint64_t otros = 0;
  uint64_t eventos = 0;
  double duracion_seg = 0;
  uint64_t canciones_distintas = 0;
  uint64_t artistas_distintos = 0;
  uint64_t con_conflicto = 0;
  Conteos reglas_incumplidas;
  std::vector<std::string> repeticiones;
  std::vector<std::string> espacios_vacios;
  std::vector<std::string> tiempo;
  int64_t sobra_seg = 0;
  int64_t falta_seg = 0;
  Conteos por_categoria;
};

struct ResultadoSimulacion {
  std::vector<HoraSimulada> horas;
  ResumenSimulacion resumen;
};

// The window of `horas` (clamped to 1..48) from the local hour holding `ahora`, generated with
// `ctx` as it stands (its rules, lists and commercial state), the plays recent at `ahora` and the
// seed `ahora | 1`.
Resultado<ResultadoSimulacion> simular_con_contexto(Bd& bd, ContextoGeneracion& ctx, int64_t horas, int64_t offset_min,
                                                    int64_t ahora);
// The same on a context of its own for the scenario.
Resultado<ResultadoSimulacion> simular_horas(Bd& bd, int64_t horas, int64_t offset_min, const Escenario& escenario,
                                             int64_t ahora);

// The totals of the window's hours; `primera_fecha` is the window's first date, `reglas` the rules
// the hours were generated with.
ResumenSimulacion resumir_simulacion(const std::vector<HoraSimulada>& horas, const std::string& primera_fecha,
                                     const ReglasRotacion& reglas);

// Appends `etiqueta` to the first group with `texto`, or opens a new group at the end.
void agrupar_por_texto(std::vector<std::pair<std::string, std::vector<std::string>>>& grupos,
                       const std::string& texto, const std::string& etiqueta);

json simulacion_a_json(const ResultadoSimulacion& r);

void registrar_comandos_simulacion(TablaComandos& t);

}  // namespace orquil
