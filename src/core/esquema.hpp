#pragma once
// The database's schema is written by the folders that own its tables: each folder's
// esquema_<nombre>.cpp holds the steps of its own tables and hands them over here while the
// program starts, and the opener (core/base.cpp) runs every folder's steps as one list.
//
// The steps keep one global order, the order in which stations' files have met them: a step's
// number is its place in that order, and a new step takes the next free number in whichever folder
// owns its table. A step that several folders' tables share (tables made together in one batch by
// older versions) is written in parts, one per folder; the parts are joined and run as one batch,
// exactly as before the folders split it.
//
// A file esquema_<nombre>.cpp defines `orquil_esquema_<nombre>` with ORQUIL_APORTAR_ESQUEMA: the
// build names that symbol to the linker, which otherwise leaves out of a program a file nothing
// calls, and with it that folder's steps.
#include <span>

namespace orquil {

class Bd;

enum class FallaPaso {
  Fatal,     // a failure stops the open (and rolls back every step)
  Ignorada,  // expected on files that already have the column, or before the table exists
};

struct PasoEsquema {
  int numero;  // place in the global order
  int parte;   // 0 for a whole step; 0, 1, … for the parts of a shared one
  FallaPaso falla;
  const char* sql;
};

// Work on the rows that runs after the steps on every open (an older version's rows brought up to
// date, the first seeds), in the order of its number. It must cost nothing on a file that needs
// nothing: an ordinary open never waits for the write lock.
struct AjusteBase {
  int numero;
  void (*ajustar)(Bd&);
};

// Adds a folder's steps and adjustments; answers true so that a namespace-scope constant can hold
// the call.
bool aportar_esquema(std::span<const PasoEsquema> pasos, std::span<const AjusteBase> ajustes = {});

// Everything the folders handed over, ordered by number and part.
std::span<const PasoEsquema> pasos_aportados();
std::span<const AjusteBase> ajustes_aportados();

}  // namespace orquil

// For the file esquema_<nombre>.cpp, at global scope.
#define ORQUIL_APORTAR_ESQUEMA(nombre, ...) \
  extern "C" const bool orquil_esquema_##nombre = ::orquil::aportar_esquema(__VA_ARGS__)

// The change counters (see esquema_core.cpp): one more for `que` in cambios_datos; the row is made
// by its first change, so opening a complete file never writes.
#define ORQUIL_CONTAR(que)                                                                   \
  "INSERT INTO cambios_datos (que, version) VALUES ('" que "', 1) ON CONFLICT (que) DO UPDATE " \
  "SET version = version + 1;"
// Notes song `fila`.id as changed at the library version just counted.
#define ORQUIL_ANOTAR(fila)                                                                         \
  "INSERT INTO canciones_cambiadas (cancion_id, version) SELECT " fila ".id, version FROM cambios_datos " \
  "WHERE que = 'biblioteca' ON CONFLICT (cancion_id) DO UPDATE SET version = excluded.version;"
