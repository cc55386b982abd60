#pragma once
// Repairs a stored final log so the operator need not rework it by hand: hours far off their
// clock's length are brought closer one swap, removal or added filler at a time (each change timed
// again with the fixed-time events holding their seconds, and made only if it gains), then every song
// that breaks a rotation rule is replaced by the closest-length song of its category that keeps
// the rules on both sides. Every change is told in one sentence.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/comandos.hpp"
#include "generacion/contexto_generacion.hpp"
#include "log/log_final.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

// Whether the candidate could start at `t` without breaking a rule, neither against what sounded
// before nor against the same song, artist or album planned too soon after.
bool cumple_reglas_alrededor(const ReglasRotacion& reglas, int64_t inicio_dia_ms, const Candidato& c, int64_t t,
                             const ListaEscuchas& escuchas);

// The indexes, ascending, of the hour's items that are not events.
std::vector<size_t> indices_de_la_hora(const std::vector<ItemLog>& items, int64_t hora);

std::map<std::string, int64_t> mapa_categoria_por_nombre(const ContextoGeneracion& ctx);
std::map<std::string, int64_t> mapa_relleno_por_clock(const ContextoGeneracion& ctx);

// The instant an item starts: the day start plus its `hora` in seconds.
int64_t instante_de_item(int64_t inicio_dia_ms, const ItemLog& item);

// Both phases on the items, in memory; `resumen` is the hour summaries as they stood before any
// change. Answers the change sentences in the order the changes were made.
std::vector<std::string> autocorregir_items(const ContextoGeneracion& ctx, std::vector<ItemLog>& items,
                                            const std::vector<ResumenHora>& resumen, int64_t inicio_dia_ms,
                                            const ListaEscuchas& recientes, uint64_t& azar);

// Reason texts of the items the correction puts in.
inline constexpr const char* kMotivoAjusteTiempo =
    "Puesta por la autocorrección para ajustar el tiempo de la hora (cumple las reglas).";
inline constexpr const char* kMotivoReemplazoRegla =
    "Puesta por la autocorrección porque la anterior rompía una regla (esta las cumple).";
inline constexpr const char* kPrefijoMotivoAgregada = "Agregada por la autocorrección para llenar la hora. ";

void registrar_comandos_autocorreccion(TablaComandos& t);

}  // namespace orquil
