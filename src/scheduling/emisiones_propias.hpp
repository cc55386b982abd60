#pragma once
// Which play of the history is a planned row's own airing. A row may start before its time (the
// automation enters early) or well after it (the day runs late); either way its play is that row's
// and no other's, so a check of the plan counts it once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheduling/candidatos.hpp"

namespace orquil {

// How long before its time the automation may start a row: a play this early is still that row's.
inline constexpr int64_t kAdelantoEntradaMs = 120000;
// How late after its start a play may still be an airing's own: a day hours late still counts,
// while a later play of the same song (a fill, a copy in the evening) is never an airing passed
// over in the morning.
inline constexpr int64_t kRetrasoMaximoMs = 3 * 3600000;

struct SalidaPrevista {
  int64_t cancion_id = 0;
  int64_t inicio_ms = 0;
};

// For each planned airing (same index), the instant of its own play in `escuchas`, or none. The
// plays before `fin_dia_ms` and the airings of one song are matched in time order, never crossing,
// a play no earlier than its airing's start minus kAdelantoEntradaMs (an earlier play is another
// play): of such matchings the one that matches the most plays, and of those the one whose plays
// lie nearest their airings' starts in total. However late the day runs, each play is one
// airing's at most and each airing has one play at most; an airing that never aired does not take
// the play of a later copy of its song.
std::vector<std::optional<int64_t>> emparejar_salidas(const std::vector<SalidaPrevista>& salidas,
                                                      const ListaEscuchas& escuchas, int64_t fin_dia_ms);

// Origins of plays laid over or beside the order (the cartridge wall, sweepers, voice-overs, the
// spoken time, the test player): whatever they play, they are never a row's airing.
bool origen_fuera_del_orden(std::string_view origen);

// A row of today's running order as the airing rule reads it.
struct FilaDelOrden {
  int64_t id = 0;
  int64_t inicio_ms = 0;    // its planned start on the timeline
  int64_t duracion_ms = 0;  // its planned length, 0 when unknown
  std::string tipo;         // "cancion", "lista", "manual"
  std::optional<int64_t> cancion_id;
  std::string titulo;
  std::vector<int64_t> lista_cancion_ids;
  std::optional<std::string> lista_carpeta;
};

// A play of the history as the airing rule reads it.
struct EscuchaDeFila {
  int64_t ts_ms = 0;
  std::optional<int64_t> cancion_id;
  std::string tipo;
  std::string titulo;
  std::string origen;
  std::optional<int64_t> fila_id;  // the row it aired, when the start named one
  bool relleno = false;            // a fill of the automatic engine: no row's
};

// For each row (same index), the instant of its airing, or none. A play that names its row is
// that row's airing and no other's, wherever an edit moved the row (the same day, within 12 hours
// of its time); a play naming a row the order no longer holds airs none of today's rows. The plays
// that name no row are matched in time order as `emparejar_salidas` does: song and block rows by
// their content, then list rows by the plays of their songs (a fixed list's, or the songs under
// its folder: `ruta_de` gives a song's file) that no row took. Plays of the origins
// `origen_fuera_del_orden` names are nobody's.
std::vector<std::optional<int64_t>> emisiones_de_filas(
    const std::vector<FilaDelOrden>& filas, const std::vector<EscuchaDeFila>& escuchas,
    const std::function<std::optional<std::string>(int64_t)>& ruta_de = {});

// Which rows still wait to air (same index): a row no play names waits when it comes after the
// last row that aired (of any kind: a song, a list, a block, a timed file), in the order's time
// order (start, then id), and was passed over when it comes before it. While no row aired, the
// clock alone tells: a row waits until its planned start and length are over at `ahora_ms`.
std::vector<bool> filas_que_esperan(const std::vector<FilaDelOrden>& filas,
                                    const std::vector<std::optional<int64_t>>& emitidas, int64_t ahora_ms);

}  // namespace orquil
