/*
 * Writes and reads the streaming history in the table streaming_eventos, which both sides first
 * try to create. The writer opens its own connection and swallows standard exceptions, while the
 * reader works on the caller's and lets query errors through. Dates are stored as decimal text and
 * parsed back on reading.
 */
#include "streaming/historial_streaming.hpp"

#include <algorithm>
#include <charconv>

#include "core/base.hpp"
#include "core/rutinas.hpp"

namespace orquil {

json a_json(const EventoStreaming& e) {
  return json{{"fecha", e.fecha}, {"tipo", e.tipo}, {"mensaje", e.mensaje}, {"duracion_seg", e.duracion_seg}};
}

void asegurar_tabla_eventos_streaming(Bd& bd) {
  // The index keeps "an account's newest rows" a short walk however long the history grows.
  bd.lote(
      "CREATE TABLE IF NOT EXISTS streaming_eventos ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, cuenta TEXT NOT NULL, fecha TEXT NOT NULL, tipo TEXT NOT NULL, "
      "mensaje TEXT NOT NULL, duracion_seg INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS streaming_eventos_cuenta ON streaming_eventos (cuenta, id);");
}

void anotar_evento_streaming(const std::filesystem::path& carpeta_datos, std::string_view cuenta,
                             std::string_view tipo, std::string_view mensaje, int64_t duracion_seg) {
  try {
    auto bd = abrir_base(carpeta_datos);
    if (!bd) return;
    // A failed creation is not final: the table may exist already, and if not, the insert throws
    // into the outer catch.
    try {
      asegurar_tabla_eventos_streaming(*bd);
    } catch (const ErrorBd&) {
    }
    // Stored in whole seconds: 1999 ms becomes "1", and a clock at or below zero becomes "0".
    int64_t ms = ahora_ms();
    bd->ejecutar(
        "INSERT INTO streaming_eventos (cuenta, fecha, tipo, mensaje, duracion_seg) VALUES (?1, ?2, ?3, ?4, ?5)",
        cuenta, std::to_string(ms > 0 ? ms / 1000 : 0), tipo, mensaje, duracion_seg);
  } catch (const std::exception&) {
  }
}

int64_t leer_fecha_evento(std::string_view t) {
  if (t.empty()) return 0;
  std::string_view cifras = t;
  if (cifras.front() == '+' || cifras.front() == '-') cifras.remove_prefix(1);
  if (cifras.empty() || !std::all_of(cifras.begin(), cifras.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // std::from_chars accepts a minus but no plus, so only the plus is removed: "+15" reads as 15,
  // "-15" as -15.
  if (t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || fin != t.data() + t.size()) return 0;
  return v;
}

std::vector<EventoStreaming> leer_eventos_streaming(Bd& bd, const std::string& cuenta, uint32_t limite) {
  try {
    asegurar_tabla_eventos_streaming(bd);
  } catch (const ErrorBd&) {
  }
  // Ordering by id keeps insertion order even for rows with the same second or after a clock
  // change.
  auto s = bd.consultar(
      "SELECT fecha, tipo, mensaje, duracion_seg FROM streaming_eventos WHERE cuenta = ?1 ORDER BY id DESC LIMIT ?2",
      cuenta, static_cast<int64_t>(std::min<uint32_t>(limite, 2000)));
  std::vector<EventoStreaming> v;
  while (s.paso()) v.push_back({leer_fecha_evento(s.texto(0)), s.texto(1), s.texto(2), s.entero(3)});
  return v;
}

}  // namespace orquil
