#pragma once
// The station's one set of rotation rules, stored as a JSON document under `reglas_rotacion`; the
// per-category song separation lives in categorias.separacion_min and is saved with it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

class Bd;

struct ReglasRotacion {
  int64_t separacion_cancion_min = 180;
  int64_t separacion_artista_min = 30;
  int64_t separacion_album_min = 60;
  int64_t max_cancion_por_dia = 4;
  int64_t max_artista_por_hora = 2;
  int64_t obligatorias_por_dia = 2;
  bool relajar_si_falta = true;
  bool operator==(const ReglasRotacion&) const = default;
};

// An object (missing keys take their defaults, unknown keys ignored) or an array of at most seven
// values in field order. The six numbers must be JSON integers in the signed 64-bit range (180.0
// is not one). The error is the reader's reason.
Resultado<ReglasRotacion> leer_reglas_de_json(const json& j);
// The stored rules as stored (never clamped); the defaults when the setting is absent, unreadable
// or not a valid document. Never fails.
ReglasRotacion leer_reglas_rotacion(Bd& bd);
json reglas_a_json(const ReglasRotacion& r);
// The compact text stored in the settings table.
std::string serializar_reglas_rotacion(const ReglasRotacion& r);
// Each number brought into its range on save.
ReglasRotacion limitar_reglas(ReglasRotacion r);

// Stores the clamped rules and the categories' separations (minutes 0..10080, or none) in one
// transaction; answers the clamped rules. An id naming no category changes nothing.
Resultado<ReglasRotacion> guardar_reglas_en_base(Bd& bd, const ReglasRotacion& reglas,
                                                 const std::vector<std::pair<int64_t, std::optional<int64_t>>>& seps);

void registrar_comandos_reglas(TablaComandos& t);

}  // namespace orquil
