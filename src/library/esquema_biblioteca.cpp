// The songs and their categories, the categories' first seeds, and the triggers that count their
// changes.
#include "core/base.hpp"
#include "core/bd.hpp"
#include "core/esquema.hpp"

namespace orquil {
namespace {

const PasoEsquema kPasos[] = {
    {1, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS canciones (id INTEGER PRIMARY KEY AUTOINCREMENT, ruta TEXT NOT NULL "
     "UNIQUE, titulo TEXT NOT NULL, artista TEXT NOT NULL, duracion REAL NOT NULL, loudness_lufs REAL "
     "NOT NULL DEFAULT -99.0)"},
    {2, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN loudness_lufs REAL NOT NULL DEFAULT -99.0"},
    {3, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN caratula_data_uri TEXT"},
    {4, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN origen TEXT"},
    {5, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN caratula_propia INTEGER NOT NULL DEFAULT 0"},
    {21, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN album TEXT"},
    {22, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN genero TEXT"},
    {23, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN anio INTEGER"},
    {24, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN categoria_id INTEGER"},
    {25, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN editado INTEGER NOT NULL DEFAULT 0"},
    {26, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN etiquetas_leidas INTEGER NOT NULL DEFAULT 0"},
    {27, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN prioridad INTEGER NOT NULL DEFAULT 1"},
    {28, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN uso TEXT NOT NULL DEFAULT 'normal'"},
    {29, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN cue_in REAL"},
    {30, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN cue_out REAL"},
    {31, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN mix_out REAL"},
    {32, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN intro_fin REAL"},
    {33, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN vacios TEXT"},
    {34, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN pico REAL"},
    {35, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN recortes INTEGER"},
    {36, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN forma TEXT"},
    {37, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN analizado INTEGER NOT NULL DEFAULT 0"},
    {38, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN puntos_editados INTEGER NOT NULL DEFAULT 0"},
    {39, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN pisador_id INTEGER"},
    {40, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN pisador_seg REAL"},
    {41, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN pisador_nivel REAL"},
    // On a new file this addition fails because the table does not exist yet: step 44 makes it
    // whole, and step 45 repeats the addition for files made between the two.
    {42, 0, FallaPaso::Ignorada, "ALTER TABLE categorias ADD COLUMN separacion_min INTEGER"},
    {44, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS categorias (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL "
     "UNIQUE COLLATE NOCASE, clase TEXT NOT NULL DEFAULT 'musica', color TEXT NOT NULL DEFAULT "
     "'#3d8bff', orden INTEGER NOT NULL DEFAULT 0);"
     "CREATE INDEX IF NOT EXISTS idx_canciones_categoria ON canciones(categoria_id);"},
    {45, 0, FallaPaso::Ignorada, "ALTER TABLE categorias ADD COLUMN separacion_min INTEGER"},
    {46, 0, FallaPaso::Ignorada, "ALTER TABLE categorias ADD COLUMN mezcla_seg REAL"},
    // The song list reads every row; a row's embedded cover lives in overflow pages that SQLite
    // would walk to reach the columns stored after it. This index holds every column the list
    // needs, in list order, so the list never touches the covers.
    {51, 0, FallaPaso::Ignorada,
     "CREATE INDEX IF NOT EXISTS idx_canciones_lista ON canciones(titulo COLLATE NOCASE, ruta, artista, "
     "duracion, loudness_lufs, origen, album, genero, anio, categoria_id, editado, prioridad, uso, cue_in, "
     "cue_out, mix_out, intro_fin, vacios, pico, recortes, analizado, puntos_editados, pisador_id, "
     "pisador_seg, pisador_nivel)"},
    // The counters of core's change tables: every change of a song or a category moves the
    // library's, and a song's also notes the song. An edit moves them only when it touches a column
    // that the rotation engine or the generation reads.
    {55, 1, FallaPaso::Fatal,
     "DROP TRIGGER IF EXISTS cambios_canciones_alta;"
     "DROP TRIGGER IF EXISTS cambios_canciones_baja;"
     "DROP TRIGGER IF EXISTS cambios_canciones_edicion;"
     "DROP TRIGGER IF EXISTS cambios_categorias_alta;"
     "DROP TRIGGER IF EXISTS cambios_categorias_baja;"
     "DROP TRIGGER IF EXISTS cambios_categorias_edicion;"
     "CREATE TRIGGER cambios_canciones_alta AFTER INSERT ON canciones BEGIN " ORQUIL_CONTAR("biblioteca") ORQUIL_ANOTAR(
         "NEW") " END;"
                "CREATE TRIGGER cambios_canciones_baja AFTER DELETE ON canciones BEGIN " ORQUIL_CONTAR("biblioteca")
                    ORQUIL_ANOTAR(
                        "OLD") " END;"
                               "CREATE TRIGGER cambios_canciones_edicion AFTER UPDATE OF id, ruta, titulo, artista, "
                               "album, duracion, "
                               "cue_in, cue_out, mix_out, prioridad, uso, categoria_id ON canciones "
                               "BEGIN " ORQUIL_CONTAR("biblioteca") ORQUIL_ANOTAR("OLD") ORQUIL_ANOTAR(
                                   "NEW") " END;"
                                          "CREATE TRIGGER cambios_categorias_alta AFTER INSERT ON categorias "
                                          "BEGIN " ORQUIL_CONTAR("biblioteca") ORQUIL_CONTAR(
                                              "categorias") " END;"
                                                            "CREATE TRIGGER cambios_categorias_baja AFTER DELETE ON "
                                                            "categorias BEGIN " ORQUIL_CONTAR("biblioteca")
                                                                ORQUIL_CONTAR(
                                                                    "categorias") " END;"
                                                                                  "CREATE TRIGGER "
                                                                                  "cambios_categorias_edicion AFTER "
                                                                                  "UPDATE ON categorias "
                                                                                  "BEGIN " ORQUIL_CONTAR("biblioteca")
                                                                                      ORQUIL_CONTAR(
                                                                                          "categorias") " END;"},
    // A REPLACE (INSERT OR REPLACE over a song's path, UPDATE OR REPLACE onto another song's path)
    // deletes the song in its way without its delete trigger, which SQLite fires there only with
    // recursive triggers on: the song about to be replaced is counted and noted first. A conflict
    // on the id needs nothing: the song that takes its place is noted under that same id.
    {57, 0, FallaPaso::Fatal,
     "DROP TRIGGER IF EXISTS cambios_canciones_reemplazo_alta;"
     "DROP TRIGGER IF EXISTS cambios_canciones_reemplazo_edicion;"
     "CREATE TRIGGER cambios_canciones_reemplazo_alta BEFORE INSERT ON canciones "
     "WHEN EXISTS (SELECT 1 FROM canciones WHERE ruta = NEW.ruta) BEGIN " ORQUIL_CONTAR(
         "biblioteca") "INSERT INTO canciones_cambiadas (cancion_id, version) SELECT c.id, d.version FROM canciones c, "
                       "cambios_datos d "
                       "WHERE c.ruta = NEW.ruta AND d.que = 'biblioteca' "
                       "ON CONFLICT (cancion_id) DO UPDATE SET version = excluded.version; END;"
                       "CREATE TRIGGER cambios_canciones_reemplazo_edicion BEFORE UPDATE OF ruta ON canciones "
                       "WHEN EXISTS (SELECT 1 FROM canciones WHERE ruta = NEW.ruta AND id IS NOT OLD.id) "
                       "BEGIN " ORQUIL_CONTAR(
                           "biblioteca") "INSERT INTO canciones_cambiadas (cancion_id, version) SELECT c.id, d.version "
                                         "FROM canciones c, cambios_datos d "
                                         "WHERE c.ruta = NEW.ruta AND c.id IS NOT OLD.id AND d.que = 'biblioteca' "
                                         "ON CONFLICT (cancion_id) DO UPDATE SET version = excluded.version; END;"},
    // The largest sample of any channel, kept by the analysis: the song's gain is held under it.
    // NULL on a song measured before it was kept (its gain is then never above 1).
    {58, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN pico_muestra REAL"},
    // 1 once the loudness was measured as the song airs: a mono file as one channel heard on both.
    // A song measured before, as one channel heard once, is measured again in the background.
    {61, 0, FallaPaso::Ignorada, "ALTER TABLE canciones ADD COLUMN loudness_al_aire INTEGER NOT NULL DEFAULT 0"},
    // A song whose largest sample differs from the peak of its channels' mean has more than one
    // channel: its loudness was measured as it airs all along, and needs no second measure. The
    // mono ones (and the rare file whose channels peak together) are left to the background.
    {62, 0, FallaPaso::Ignorada,
     "UPDATE canciones SET loudness_al_aire = 1 WHERE loudness_al_aire = 0 AND pico IS NOT NULL AND "
     "pico_muestra IS NOT NULL AND abs(pico - pico_muestra) > 1e-9"},
};

struct CategoriaSemilla {
  const char* nombre;
  const char* clase;
  const char* color;
};
const CategoriaSemilla kCategorias[] = {
    {"Música", "musica", "#3d8bff"},    {"Hits", "musica", "#ff5c8a"},
    {"Clásicos", "musica", "#b58cff"},  {"Cristiana", "musica", "#7c5cff"},
    {"Bachata", "musica", "#ff8a3d"},   {"Merengue", "musica", "#ffb648"},
    {"Salsa", "musica", "#ff4d4d"},     {"Reguetón", "musica", "#33d17a"},
    {"Pop", "musica", "#3dc8ff"},       {"Jingles", "jingle", "#2ec27e"},
    {"Sweepers", "sweeper", "#26a269"}, {"Pisadores", "pisador", "#1c9a8a"},
    {"Promos", "promo", "#ff8a3d"},     {"Comerciales", "comercial", "#e5a50a"},
    {"Programas", "programa", "#e8ecf7"},
};

// The default categories, once per file: a station that deletes them does not get them back.
void sembrar_categorias(Bd& bd) {
  if (leer_config(bd, "categorias_sembradas")) return;
  // Another process may be seeding at the same moment: wait for the lock, then look again.
  Transaccion t(bd, Bloqueo::Inmediato);
  if (leer_config(bd, "categorias_sembradas")) return;
  int orden = 0;
  for (const auto& c : kCategorias) {
    try {
      bd.ejecutar("INSERT OR IGNORE INTO categorias (nombre, clase, color, orden) VALUES (?1, ?2, ?3, ?4)",
                  c.nombre, c.clase, c.color, orden);
    } catch (const ErrorBd&) {
      // A single failed seed row does not stop the open.
    }
    ++orden;
  }
  guardar_config(bd, "categorias_sembradas", "1");
  t.confirmar();
}

// The list's covering index (step 51) with the sample peak, which the list reads for the gain, so
// the list still never touches the covers. Made once per file: the steps run again whenever the
// program's list of steps changes, and a step that dropped the index would rebuild it each time.
constexpr const char* kIndiceLista =
    "CREATE INDEX idx_canciones_lista ON canciones(titulo COLLATE NOCASE, ruta, artista, duracion, "
    "loudness_lufs, origen, album, genero, anio, categoria_id, editado, prioridad, uso, cue_in, cue_out, mix_out, "
    "intro_fin, vacios, pico, recortes, analizado, puntos_editados, pisador_id, pisador_seg, pisador_nivel, "
    "pico_muestra)";

// Read-only first, so an ordinary open never waits for the write lock.
void indice_lista_con_pico(Bd& bd) {
  auto actual = [&] {
    auto s = bd.guardada("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'idx_canciones_lista'");
    return s.paso() && !s.nulo(0) ? s.texto(0) : std::string();
  };
  if (actual() == kIndiceLista) return;
  Transaccion t(bd, Bloqueo::Inmediato);
  if (actual() == kIndiceLista) return;
  bd.lote(std::string("DROP INDEX IF EXISTS idx_canciones_lista;") + kIndiceLista);
  t.confirmar();
}

const AjusteBase kAjustes[] = {{2, sembrar_categorias}, {3, indice_lista_con_pico}};

}  // namespace
}  // namespace orquil

ORQUIL_APORTAR_ESQUEMA(biblioteca, orquil::kPasos, orquil::kAjustes);
