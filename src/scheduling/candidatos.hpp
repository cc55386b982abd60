#pragma once
// What the rotation engine works on, loaded once per command: one Candidato per library song and
// the recent song plays, indexed so that a check never scans the whole list.
#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/columnas.hpp"
#include "core/resultado.hpp"
#include "core/tabla_por_id.hpp"

namespace orquil {

class Bd;
class Sentencia;
struct ReglasRotacion;

// The comparison key of an artist or album: trimmed of Unicode white space, Unicode lower case.
std::string clave_texto(std::string_view texto);
// "desconocido" and the empty key name no artist: no artist rule applies to them.
bool artista_conocido(std::string_view clave);

// A text many songs share (an artist's or an album's key, a use), kept once for the whole
// process: a candidate holds a pointer, not a string of its own, so a library of 200,000 songs
// neither allocates nor keeps its keys once per song. A station has few such texts; one edited
// away stays, which is all this costs.
class TextoCompartido {
 public:
  TextoCompartido() : t_(&vacio()) {}
  TextoCompartido(std::string_view s);  // NOLINT: a text becomes its shared copy
  TextoCompartido(const char* s) : TextoCompartido(std::string_view(s)) {}
  TextoCompartido(const std::string& s) : TextoCompartido(std::string_view(s)) {}
  TextoCompartido(std::string&& s);  // taken in when the text is new

  operator std::string_view() const { return *t_; }
  operator const std::string&() const { return *t_; }
  const std::string& texto() const { return *t_; }
  bool empty() const { return t_->empty(); }
  size_t size() const { return t_->size(); }

  // One text, one copy: equal texts are the same pointer.
  friend bool operator==(const TextoCompartido& a, const TextoCompartido& b) { return a.t_ == b.t_; }
  friend bool operator==(const TextoCompartido& a, std::string_view b) { return *a.t_ == b; }
  friend bool operator==(const TextoCompartido& a, const char* b) { return *a.t_ == b; }
  friend bool operator==(const TextoCompartido& a, const std::string& b) { return *a.t_ == b; }

 private:
  static const std::string& vacio();
  const std::string* t_;
};

// "normal", the use of a song that names none.
const TextoCompartido& uso_normal();

struct Candidato {
  int64_t id = 0;
  std::string titulo;
  TextoCompartido clave_artista;
  TextoCompartido clave_album;            // empty: no album
  double duracion = 1.0;                  // playing length in seconds, at least 1
  TextoCompartido uso = uso_normal();     // "normal", "respaldo", "obligatoria", "bloqueada"
  std::optional<int64_t> separacion_min;  // the category's own separation
  std::optional<int64_t> categoria_id;
  double proporcion = 0;     // veces_semana over the average of its category group
  // The small fields share the last eight bytes: a library holds one candidate per song, and a
  // fresh start pays for every byte of them in pages the kernel must clear.
  int32_t veces_semana = 0;  // plays in the 7 days before the load, saturated
  int8_t prioridad = 1;      // 0 low, 1 normal, 2 high; any other stored value as -1 or 3
  int8_t nivel = 0;          // exposure: 0 low, 1 medium, 2 high
  bool es_musica = true;     // class "musica", or no (existing) category
};

// Every library song by id, blocked ones included. Ordered, so iterating goes by ascending id.
using TablaCandidatos = TablaPorId<Candidato>;

struct Escucha {
  std::optional<int64_t> cancion_id;
  std::string clave_artista;
  std::string clave_album;  // empty when unknown
  int64_t ts_ms = 0;
};

// A play list with its index: per song, artist key and album key, the play instants in ascending
// order. Plays may be appended in any order and at any instant; the engine ignores those later
// than the instant it checks.
class ListaEscuchas {
 public:
  ListaEscuchas() = default;
  explicit ListaEscuchas(std::vector<Escucha> escuchas);

  void agregar(Escucha e);
  // Room for `n` plays more, so a list built at once grows its indexes a single time.
  void reservar(size_t n);
  // Takes out one play equal to `e` (song, keys and instant), the latest added first; answers
  // whether there was one. Lets a caller look at a list without one of its own plays cheaply: the
  // last play added takes the place of the one taken out.
  bool quitar(const Escucha& e);
  // Every play in the order it was added (the loader's are oldest first), but for what quitar moved.
  const std::vector<Escucha>& todas() const { return escuchas_; }
  size_t size() const { return escuchas_.size(); }

  // Sorted instants, or null when none.
  const std::vector<int64_t>* de_cancion(int64_t id) const;
  const std::vector<int64_t>* de_artista(std::string_view clave) const;
  const std::vector<int64_t>* de_album(std::string_view clave) const;

 private:
  struct HashTexto {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using PorClave = std::unordered_map<std::string, std::vector<int64_t>, HashTexto, std::equal_to<>>;
  std::vector<Escucha> escuchas_;
  std::unordered_map<int64_t, std::vector<int64_t>> por_cancion_;
  PorClave por_artista_;
  PorClave por_album_;
};

// Song plays per song id from `desde` on (no upper bound); unreadable rows skipped. Throws ErrorBd.
std::unordered_map<int64_t, int64_t> contar_escuchas_desde(Bd& bd, int64_t desde);

// The candidate table with each song's weekly plays (the 7 days before `ahora`) and its exposure
// against the unblocked songs of its category. Rows of the wrong types are left out.
Resultado<TablaCandidatos> cargar_candidatos(Bd& bd, int64_t ahora);

// The columns of a candidate, read from the songs `c` joined to their categories `cat`. The
// library's change log must note a song whenever one of its columns named here changes.
inline constexpr auto kCamposCandidato = std::to_array<Columna>({
    {"id", "c.id"},
    {"titulo", "c.titulo"},
    {"artista", "c.artista"},
    {"album", "COALESCE(c.album, '')"},
    {"duracion", "MAX(1.0, COALESCE(c.mix_out, c.cue_out, c.duracion) - COALESCE(c.cue_in, 0))"},
    {"prioridad", "COALESCE(c.prioridad, 1)"},
    {"uso", "COALESCE(c.uso, 'normal')"},
    {"separacion_min", "cat.separacion_min"},
    {"categoria_id", "c.categoria_id"},
    {"clase", "COALESCE(cat.clase, 'musica')"},
});
inline constexpr const char* kColumnasCandidato = texto_columnas<kCamposCandidato>;

// Room to reserve for a load of the whole library: its largest id, which a library that keeps its
// songs has about as many songs as, found without a count's pass over an index. Capped, so a
// stray large id reserves no more than a large library would.
size_t canciones_previstas(Bd& bd);

// Other columns of the same songs read in the statement that reads the whole library's candidates,
// so a command that needs the library twice over (the rotation's view of it and another) scans it
// once. `columnas` come after the candidate's, from the songs `c` joined to their categories `cat`;
// `fila` sees every row stepped through, its own columns from `primera` on, with the candidate
// read from that row (null when the row is not one).
class LecturaAdjunta {
 public:
  virtual ~LecturaAdjunta() = default;
  virtual const char* columnas() const = 0;
  virtual void reservar(size_t previstas) = 0;
  virtual void fila(const Sentencia& s, int primera, const Candidato* candidato) = 0;
  // Whether a whole reading went through `fila` (a load that did not read the library leaves it).
  bool leida = false;
};

// The two halves of that load. The library's songs, every weekly field at 0; `adjunta`, when
// given, reads its columns of every row too:
Resultado<TablaCandidatos> leer_candidatos(Bd& bd, LecturaAdjunta* adjunta = nullptr);
// The songs of one category group, as leer_candidatos reads them: those of the category
// `categoria_id`, or without one, those with no category.
Resultado<TablaCandidatos> leer_candidatos_de_categoria(Bd& bd, std::optional<int64_t> categoria_id);
// The songs of `ids` the library holds, as leer_candidatos reads them (rows of the wrong types
// left out), in the order of `ids`.
Resultado<std::vector<Candidato>> leer_candidatos_por_id(Bd& bd, const std::vector<int64_t>& ids);
// The songs the library's change log names after `desde_version`: every id named, and the rows
// of those still in the library, as leer_candidatos reads them. Throws nothing; ErrorBd becomes
// the failure.
struct CandidatosCambiados {
  std::vector<int64_t> ids;
  std::vector<Candidato> leidos;
};
Resultado<CandidatosCambiados> leer_candidatos_cambiados(Bd& bd, int64_t desde_version);
// The number of unblocked songs of each category group (songs without a category form one).
class GruposCandidatos {
 public:
  explicit GruposCandidatos(const TablaCandidatos& tabla);
  void sumar(const Candidato& c, int64_t n);    // `c` joins (1) or leaves (-1) its group
  int64_t canciones(const Candidato& c) const;  // in the group of `c`

 private:
  std::unordered_map<int64_t, int64_t> por_categoria_;
  int64_t sin_categoria_ = 0;
};
// The weekly plays per song id (ids not in the table are ignored) with each played song's
// proportion and level; songs not in `semana` must be at 0, as leer_candidatos leaves them.
void poner_semana(TablaCandidatos& tabla, const GruposCandidatos& grupos,
                  const std::unordered_map<int64_t, int64_t>& semana);
// Sets the songs of `semana` back to 0.
void quitar_semana(TablaCandidatos& tabla, const std::unordered_map<int64_t, int64_t>& semana);

// How far back the weekly plays reach.
inline constexpr int64_t kVentanaSemanaMs = 7 * 86400000LL;

// How far back the recent plays reach: 24 h, or the longest separation in force when longer (the
// three general ones and every category's own), so every separation can be checked.
Resultado<int64_t> ventana_escuchas_ms(Bd& bd, const ReglasRotacion& reglas);

// The song plays from `ahora` minus the window on (later ones too), oldest first. A known song's
// keys come from its candidate; otherwise the history's artist and no album.
Resultado<ListaEscuchas> cargar_escuchas_recientes(Bd& bd, const TablaCandidatos& tabla, int64_t ahora,
                                                   const ReglasRotacion& reglas);

// The songs of `ids` in their order, null for ids the table lacks. Ascending ids, as category
// lists are, are found by stepping along the table rather than searching it from the root.
std::vector<const Candidato*> buscar_candidatos(const std::vector<int64_t>& ids, const TablaCandidatos& tabla);

// An Escucha of a song of the table at `ts_ms`, for callers that simulate a sequence.
Escucha escucha_de(const Candidato& c, int64_t ts_ms);

}  // namespace orquil

template <>
struct fmt::formatter<orquil::TextoCompartido> : fmt::formatter<std::string_view> {
  auto format(const orquil::TextoCompartido& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(t), ctx);
  }
};
