#pragma once
// The rotation engine: which rules a song would break at an instant, which of several songs should
// sound and why, in the operator's words. Pure computation on the caller's data; the only thing it
// changes is the caller's random state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduling/candidatos.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

struct ReglaIncumplida {
  std::string texto;
  double peso = 0;  // 100 blocked, 3 song (or category) separation, 2 daily max, 1 artist, 0.5 album
};

struct RevisionCandidato {
  std::vector<ReglaIncumplida> incumplidas;  // in check order
  double minutos_cancion = 1000000.0;        // since its last play at or before t
  std::optional<double> minutos_artista;     // none: no play, or unknown artist
  int64_t veces_hoy = 0;                     // from the day start up to t
};

struct EleccionReglas {
  int64_t cancion_id = 0;
  std::vector<std::string> avisos;  // the broken rules when none complied
  std::string motivo;
};

// The caller's random state: xorshift (13, 7, 17); never 0. Seed it with ahora_ms() | 1.
uint64_t avanzar_azar(uint64_t& azar);

RevisionCandidato revisar_candidato(const Candidato& c, int64_t t, const ListaEscuchas& escuchas,
                                    const ReglasRotacion& reglas, int64_t inicio_dia_ms);

// Chooses among `ids` (in order; unknown and blocked ids passed over) the song to sound at `t`:
// complying songs first, backup songs next, rule breakers last (only when the rules allow), then
// by score. None when nothing can be chosen. `duracion_objetivo` (seconds) prefers songs of that
// length. The caller appends the chosen play itself when it simulates further.
std::optional<EleccionReglas> elegir_candidato(const std::vector<int64_t>& ids, const TablaCandidatos& tabla,
                                               int64_t t, const ListaEscuchas& escuchas,
                                               const ReglasRotacion& reglas, int64_t inicio_dia_ms,
                                               uint64_t& azar, std::optional<double> duracion_objetivo);

// The same choice over songs already looked up (a null entry is passed over like an unknown id),
// for callers that choose again and again from one set, as ordering does.
std::optional<EleccionReglas> elegir_candidato(const std::vector<const Candidato*>& candidatos, int64_t t,
                                               const ListaEscuchas& escuchas, const ReglasRotacion& reglas,
                                               int64_t inicio_dia_ms, uint64_t& azar,
                                               std::optional<double> duracion_objetivo);

// A song as a choice first looks at it: what its score can reach, in a few bytes, so a list of
// thousands is read from one short array and only the songs that may win touch their full record.
// Built from the record at one instant: a record's weekly fields change with the week.
struct CandidatoCompacto {
  enum Uso : uint8_t { kNormal, kRespaldo, kObligatoria, kBloqueada };
  const Candidato* c = nullptr;  // null: an id the table lacks
  double duracion = 1.0;
  double proporcion = 0;
  Uso uso = kNormal;
  bool prioridad_alta = false;
  bool prioridad_baja = false;
  bool nivel_bajo = false;
  // The score unplayed for a day with the mandatory bonus and no draw nor wanted length: with the
  // draw's share added, what no score of this song can pass (the length only takes away).
  double tope = 0;
};
CandidatoCompacto compactar(const Candidato& c);
std::vector<CandidatoCompacto> compactar(const std::vector<const Candidato*>& candidatos);

// Compact entries with what a choice reads of each first, apart and dense: the bound of every
// entry that takes a draw (known and not blocked), in list order, a few bytes each. A choice among
// tens of thousands of songs then streams one short array and draws, and fetches a whole entry
// only for a song whose bound and draw come near the leader. Kept by callers that choose from the
// same list again and again; nothing in it depends on the plays.
struct ListaCompacta {
  ListaCompacta() = default;
  explicit ListaCompacta(std::vector<CandidatoCompacto> entradas);
  std::vector<CandidatoCompacto> entradas;
  // The bound (no score of the song passes it plus its draw) in the draw's steps, rounded up; the
  // lowest for a backup song, which never passes a complying leader.
  std::vector<int32_t> topes;
  std::vector<uint32_t> posiciones;  // each bound's entry in `entradas`
  // A long list is read in four stretches at once, each on its own run of the random sequence:
  // `tramo` draws each (the last takes the rest), and `salto` the sequence's step taken `tramo`
  // times, as the images of each bit, which gives every stretch its first state. Zero: one run.
  size_t tramo = 0;
  std::array<uint64_t, 64> salto{};
};

// The same choice over compact entries, for callers that keep them.
std::optional<EleccionReglas> elegir_candidato(const std::vector<CandidatoCompacto>& candidatos, int64_t t,
                                               const ListaEscuchas& escuchas, const ReglasRotacion& reglas,
                                               int64_t inicio_dia_ms, uint64_t& azar,
                                               std::optional<double> duracion_objetivo);
std::optional<EleccionReglas> elegir_candidato(const ListaCompacta& candidatos, int64_t t,
                                               const ListaEscuchas& escuchas, const ReglasRotacion& reglas,
                                               int64_t inicio_dia_ms, uint64_t& azar,
                                               std::optional<double> duracion_objetivo);

// "2 h 5 min", "2 h", "59 min": minutes rounded half away from zero; negative and NaN give 0.
std::string texto_minutos(double minutos);
// Minutes as rule texts print them: whole, ties to even, never below 0.
int64_t minutos_de_regla(double minutos);

// The instant the local day holding `t` began, for an offset in minutes east of UTC (floor
// division, so it holds before 1970 and for any offset; sums saturate).
int64_t inicio_dia_local(int64_t t, int64_t offset_min);

}  // namespace orquil
