#pragma once
// What the rotation engine keeps between commands: the library's candidates and the song plays
// back to the oldest instant a rule may look at, so a choice or a generated day does not read the
// whole library and history again. Before each use it reads the change counters every writer of
// the file moves (this process, `orquil --comando` beside a server, sqlite3 by hand): songs and
// categories, plays added, plays edited or removed. Plays added and songs changed (the songs the
// library's change log names) are read on their own; a category change, or plays edited or
// removed, load that part again. What it lends is what cargar_candidatos and
// cargar_escuchas_recientes would give at that instant, value for value. A command that looks at
// some songs only (a choice among one category) has the library read one category at a time, as
// its songs are first asked for.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/memorias_base.hpp"
#include "core/resultado.hpp"
#include "scheduling/candidatos.hpp"

namespace orquil {

class Bd;
class Contexto;
class Sentencia;
struct ReglasRotacion;

class MemoriaRotacion : public std::enable_shared_from_this<MemoriaRotacion> {
 public:
  // What one command borrows: a table no one changes while the loan holds it. Loans are many at
  // once and the memory is held only while one is made, so the on-air choice never waits for a
  // long planning command: a table still lent is copied before the memory changes it.
  struct Prestamo {
    // Every library song, or for a loan of some songs, at least every song of their categories
    // (songs without one form a category of their own): what a fresh load holds of those, value for
    // value. It may hold other categories' songs too, each whole and as fresh.
    const TablaCandidatos* tabla = nullptr;
    // Every copy of it holds the loan: the memory copies the table before changing it while any
    // is left, wherever it went (the generation's lookups keep one).
    std::shared_ptr<const TablaCandidatos> dueno_tabla;
    ListaEscuchas escuchas;  // the recent plays, the command's own copy to add to
    VersionesDatos versiones;  // what the table was read at
    // Moves each time the table is read again, copied or has songs taken out or put in: what
    // points into it stays valid while this holds.
    uint64_t carga_tabla = 0;
    // Moves each time any value of the table changes (a new load, or the week's fields).
    uint64_t version_tabla = 0;
    std::shared_ptr<MemoriaRotacion> memoria;
  };

  // The candidates with their weekly plays at `ahora`, and the recent plays at `ahora` under
  // `reglas` (their window). Reads in one snapshot: the caller's read transaction when `bd` has one
  // open (it must hold no writes), or one of its own. When this loan reads the whole library,
  // `adjunta` reads its columns in the same pass (and is marked `leida`), at the loan's versions.
  Resultado<std::shared_ptr<Prestamo>> prestar(Bd& bd, int64_t ahora, const ReglasRotacion& reglas,
                                               LecturaAdjunta* adjunta = nullptr);
  // The same for a command that looks only at the songs of `ids`: the table may hold only their
  // categories, so a first choice among one category reads that category and not the library.
  Resultado<std::shared_ptr<Prestamo>> prestar(Bd& bd, int64_t ahora, const ReglasRotacion& reglas,
                                               const std::vector<int64_t>& ids);

 private:
  struct Escuchada {
    int64_t id = 0;  // the history row's
    int64_t ts = 0;
    std::optional<int64_t> cancion_id;
    bool cancion_legible = true;  // cancion_id is an integer or null
    bool instante_entero = true;  // timestamp is an integer (else only counted for the week)
    double instante_real = 0;     // a real timestamp, as SQLite compares it
    bool instante_texto = false;  // a text or blob timestamp: after every number
    std::optional<std::string> clave_artista;  // the history's artist key; none when not a text
  };

  // The plays from one instant on, as read in one snapshot.
  struct Historial {
    std::vector<Escuchada> escuchadas;  // integer instants, by (instant, id)
    std::vector<Escuchada> raras;       // other instants
    int64_t ultimo_id = 0;
    int64_t desde = 0;
  };
  // What a loan reads without the memory's lock, in its own snapshot, before it takes the lock to
  // put it in: the whole library and the plays.
  // And the copy of a table still lent that the memory is about to change (a lent table never
  // changes, so it is copied as well with the lock let go).
  struct LeidoAntes {
    std::optional<TablaCandidatos> tabla;
    std::optional<Historial> historial;
    std::shared_ptr<TablaCandidatos> copia;
    const TablaCandidatos* copia_de = nullptr;
    std::shared_ptr<const TablaCandidatos> prestada;  // the loan of what was copied, held to the end
  };
  // Whether a loan at versions `v` would read the whole library or the plays again, or change a
  // table still lent.
  struct PorLeer {
    bool tabla = false;
    bool historial = false;
    bool copia = false;
  };

  Resultado<std::shared_ptr<Prestamo>> prestar_de(Bd& bd, int64_t ahora, const ReglasRotacion& reglas,
                                                  const std::vector<int64_t>* ids, LecturaAdjunta* adjunta);
  PorLeer por_leer(const VersionesDatos& v, bool algunas, int64_t desde) const;
  static Escuchada leer_escuchada(const Sentencia& s);
  static Historial leer_historial(Bd& bd, int64_t desde);
  void cargar_historial(Bd& bd, int64_t desde, LeidoAntes& antes);
  bool sumar_altas(Bd& bd, int64_t nuevas);
  static void agregar(std::vector<Escuchada>& escuchadas, std::vector<Escuchada>& raras, Escuchada e);
  TablaCandidatos& tabla_propia();
  Resultado<void> cargar_tabla(Bd& bd, LecturaAdjunta* adjunta, LeidoAntes& antes);
  Resultado<void> cargar_tabla(Bd& bd) {
    LeidoAntes nada;
    return cargar_tabla(bd, nullptr, nada);
  }
  void vaciar_tabla();
  bool tiene_categoria(const std::optional<int64_t>& categoria) const;
  Resultado<void> cubrir(Bd& bd, const std::vector<int64_t>& ids);
  Resultado<void> leer_claves_sueltas(Bd& bd, int64_t desde_recientes);
  Resultado<void> tomar_cambios(Bd& bd, int64_t desde_version, LecturaAdjunta* adjunta, LeidoAntes& antes);
  bool desde_incluye(const Escuchada& e, int64_t desde) const;

  Cerrojo m_{OrdenCerrojo::Memoria};
  std::optional<VersionesDatos> versiones_;  // another file's (or none): everything is read again
  std::shared_ptr<TablaCandidatos> tabla_;
  ContadorPrestamos prestamos_{m_};  // of `tabla_`
  // While a loan is made: a copy of the table, made with the lock let go while it was lent.
  std::shared_ptr<TablaCandidatos> copia_hecha_;
  const TablaCandidatos* copia_de_ = nullptr;
  uint64_t carga_tabla_ = 0;
  uint64_t version_tabla_ = 0;
  bool todas_ = false;  // the table holds the whole library; else only the categories read
  std::set<std::optional<int64_t>> categorias_leidas_;
  // Songs played within the recent window whose category the table lacks: their keys, which the
  // recent plays take from the library; and ids known to have no readable row there.
  std::unordered_map<int64_t, std::pair<TextoCompartido, TextoCompartido>> claves_sueltas_;
  std::unordered_set<int64_t> sin_fila_;
  std::unique_ptr<GruposCandidatos> grupos_;
  std::unordered_map<int64_t, int64_t> semana_puesta_;
  bool historial_cargado_ = false;
  int64_t desde_ = 0;      // plays from this instant on are held
  int64_t ultimo_id_ = 0;  // the largest history id read
  std::vector<Escuchada> escuchadas_;  // integer instants, by (instant, id)
  std::vector<Escuchada> raras_;       // other instants: they only count for the week
};

// The memory of the context's database.
std::shared_ptr<MemoriaRotacion> memoria_rotacion(Contexto& ctx);

}  // namespace orquil
