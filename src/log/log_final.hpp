#pragma once
// The final log of a date: its planned items, its hour summaries, and their one stored row.
// Shared by the generator, the validation, the automatic correction, the simulation and the
// commercial break builder, so this header includes nothing of those.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/respuesta.hpp"
#include "core/resultado.hpp"

namespace orquil {

// One planned item. Members in the order in which they are written.
struct ItemLog {
  std::string hora;  // HH:MM:SS in the log's day; recomputed by the validation
  int64_t bloque_hora = 0;
  std::string titulo;
  std::string artista;
  std::string categoria;
  std::optional<std::string> categoria_musical;
  std::string tipo;  // "cancion" or "manual"
  std::optional<std::string> ruta;
  std::optional<int64_t> cancion_id;
  double duracion = 0;
  std::string clock;
  std::vector<std::string> avisos;
  std::string motivo;
  bool evento = false;
  std::optional<int64_t> hora_fija;
  std::string modo;  // "corte", "esperar" or empty
  std::optional<std::string> corte;
  std::optional<int64_t> campana_id;
  std::optional<std::string> campana;
  std::optional<std::string> cliente;
};

// The summary of one hour of the day.
struct ResumenHora {
  int64_t hora = 0;
  std::optional<std::string> clock;
  std::optional<std::string> color;
  int64_t objetivo_seg = 0;
  int64_t real_seg = 0;
  std::vector<std::string> avisos;
  std::optional<std::string> programa;
  std::optional<std::string> programa_color;
  int64_t desfase_seg = 0;
};

struct LogFinal {
  std::string fecha;
  int64_t generado_ms = 0;
  bool editado = false;
  std::vector<ItemLog> items;
  std::vector<ResumenHora> resumen;
  bool aprobado = false;
  std::optional<int64_t> aprobado_ms;
};

// What `leer_log_final` found: the log, and whether each stored list decoded. A list that did
// not decode reads as empty; writing such a log back would destroy the stored one, so whoever
// rewrites a row must look at these flags first.
struct LogFinalLeido {
  LogFinal log;
  bool items_legibles = true;
  bool resumen_legible = true;
  std::string resumen_crudo;  // the stored text, kept to write back untouched when unreadable
};

// The answer when a stored list cannot be read and the command would have to rewrite it.
inline constexpr const char* kLogFinalDanado =
    "El Final Log guardado de ese día está dañado y no se puede leer; genéralo de nuevo.";

// JSON writers: compact, every member in declared order, duracion as the shortest round-trip
// number with ".0" on whole values, non-finite as null.
json item_log_a_json(const ItemLog& i);
json resumen_hora_a_json(const ResumenHora& r);
json items_log_a_json(const std::vector<ItemLog>& items);
json resumenes_hora_a_json(const std::vector<ResumenHora>& resumen);
json log_final_a_json(const LogFinal& log);
std::string serializar_items_log(const std::vector<ItemLog>& items);
std::string serializar_resumenes_hora(const std::vector<ResumenHora>& resumen);
std::string serializar_log_final(const LogFinal& log);
// Writes the member `items` into an object being built (the log, a simulated hour).
void serializar_campo_items(json& objeto, const std::vector<ItemLog>& items);
// The same text written straight from the records, without a value tree: a day's log is long.
void escribir_item_log(EscritorJson& w, const ItemLog& i);
void escribir_resumen_hora(EscritorJson& w, const ResumenHora& r);
TextoJson log_final_a_texto(const LogFinal& log);

// Strict readers: members in any order, unknown ones dropped, integers only as JSON integers,
// null only where the record allows it. One bad element fails the whole list. The error is the
// reader's reason, naming the record.
Resultado<ItemLog> leer_item_log(const json& j);
Resultado<ResumenHora> leer_resumen_hora(const json& j);
Resultado<std::vector<ItemLog>> leer_items_log(const json& j);
// From stored text (a repeated member anywhere refuses the whole text).
Resultado<std::vector<ItemLog>> leer_items_log_texto(std::string_view texto);
Resultado<std::vector<ResumenHora>> leer_resumenes_hora_texto(std::string_view texto);

// The stored log of a date (the key compared as text, exactly as sent), or none.
Resultado<std::optional<LogFinalLeido>> leer_log_final(Bd& bd, const std::string& fecha);
// Stores the whole row of the log's date in one statement.
Resultado<void> escribir_log_final(Bd& bd, const LogFinal& log);
// Same, but the hour summaries are stored as the given raw text (an unreadable stored summary
// kept as it was).
Resultado<void> escribir_log_final_con_resumen(Bd& bd, const LogFinal& log, const std::string& resumen_texto);
// Stores the row (the hour summaries as `resumen_crudo` when given) and answers the log as the
// page gets it; the items are written as text once for both, and kept with that text so reading
// the row back soon after (a correction after an edit) needs no second parse.
Resultado<TextoJson> guardar_y_responder_log_final(Bd& bd, LogFinal log, const std::string* resumen_crudo = nullptr);

}  // namespace orquil
