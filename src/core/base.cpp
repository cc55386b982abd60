#include "core/base.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <system_error>

#include "core/aleatorio.hpp"
#include "core/archivos_privados.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "core/errores_sistema.hpp"

namespace orquil {
namespace {

enum class Falla { Fatal, Ignorada };
struct Paso {
  Falla falla;
  const char* sql;
};

// The opening sequence. Creates are conditional; additions fail quietly on files that already
// have the column. Order matters: on a new file step 22's `categorias` addition fails because the
// table does not exist yet, and step 24 adds it.
const Paso kPasosAntesDeComerciales[] = {
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS canciones (id INTEGER PRIMARY KEY AUTOINCREMENT, ruta TEXT NOT NULL "
     "UNIQUE, titulo TEXT NOT NULL, artista TEXT NOT NULL, duracion REAL NOT NULL, loudness_lufs REAL "
     "NOT NULL DEFAULT -99.0)"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN loudness_lufs REAL NOT NULL DEFAULT -99.0"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN caratula_data_uri TEXT"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN origen TEXT"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN caratula_propia INTEGER NOT NULL DEFAULT 0"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS pauta (id INTEGER PRIMARY KEY AUTOINCREMENT, hora TEXT NOT NULL, "
     "titulo TEXT NOT NULL, artista TEXT NOT NULL, categoria TEXT NOT NULL, tipo TEXT NOT NULL DEFAULT "
     "'manual', ruta TEXT, cancion_id INTEGER, duracion REAL, lista_carpeta TEXT, modo_transicion TEXT "
     "NOT NULL DEFAULT 'esperar_fin')"},
    {Falla::Ignorada, "ALTER TABLE pauta ADD COLUMN tipo TEXT NOT NULL DEFAULT 'manual'"},
    {Falla::Ignorada, "ALTER TABLE pauta ADD COLUMN lista_carpeta TEXT"},
    {Falla::Ignorada, "ALTER TABLE pauta ADD COLUMN modo_transicion TEXT NOT NULL DEFAULT 'esperar_fin'"},
    // Step 10 (manual rows with a song become "cancion") runs separately, see abrir_base.
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS pauta_lista_items (id INTEGER PRIMARY KEY AUTOINCREMENT, pauta_id "
     "INTEGER NOT NULL, cancion_id INTEGER NOT NULL, orden INTEGER NOT NULL)"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS plantilla_pauta (id INTEGER PRIMARY KEY AUTOINCREMENT, hora TEXT NOT "
     "NULL, titulo TEXT NOT NULL, artista TEXT NOT NULL, categoria TEXT NOT NULL, tipo TEXT NOT NULL "
     "DEFAULT 'manual', ruta TEXT, cancion_id INTEGER, duracion REAL, lista_carpeta TEXT, "
     "modo_transicion TEXT NOT NULL DEFAULT 'esperar_fin')"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS plantilla_lista_items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "plantilla_id INTEGER NOT NULL, cancion_id INTEGER NOT NULL, orden INTEGER NOT NULL)"},
    {Falla::Fatal, "CREATE TABLE IF NOT EXISTS configuracion (clave TEXT PRIMARY KEY, valor TEXT NOT NULL)"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS historial_reproduccion (id INTEGER PRIMARY KEY AUTOINCREMENT, fecha "
     "TEXT NOT NULL, hora TEXT NOT NULL, timestamp INTEGER NOT NULL, titulo TEXT NOT NULL, artista TEXT "
     "NOT NULL, categoria TEXT NOT NULL, tipo TEXT NOT NULL, origen TEXT NOT NULL, cancion_id INTEGER, "
     "duracion REAL)"},
    {Falla::Ignorada, "CREATE INDEX IF NOT EXISTS idx_historial_fecha ON historial_reproduccion(fecha)"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS listas_reproduccion (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT "
     "NOT NULL);"
     "CREATE TABLE IF NOT EXISTS listas_reproduccion_items (lista_id INTEGER NOT NULL, orden INTEGER "
     "NOT NULL, cancion_id INTEGER NOT NULL, categoria TEXT NOT NULL DEFAULT 'Música')"},
    {Falla::Ignorada, "ALTER TABLE listas_reproduccion_items ADD COLUMN auto INTEGER NOT NULL DEFAULT 0"},
    {Falla::Ignorada, "ALTER TABLE listas_reproduccion ADD COLUMN formato TEXT"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS usuarios (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "rol TEXT NOT NULL DEFAULT 'locutor', pin_hash TEXT NOT NULL, sal TEXT NOT NULL, "
     "funciones_apagadas TEXT NOT NULL DEFAULT '[]', puede_config INTEGER NOT NULL DEFAULT 0, "
     "panel_arreglo TEXT NOT NULL DEFAULT '', activo INTEGER NOT NULL DEFAULT 1, creado_ms INTEGER NOT "
     "NULL DEFAULT 0, ultimo_ms INTEGER);"
     "CREATE TABLE IF NOT EXISTS ia_uso (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT NULL, "
     "proveedor TEXT NOT NULL DEFAULT '', modelo TEXT NOT NULL DEFAULT '', tokens_entrada INTEGER NOT "
     "NULL DEFAULT 0, tokens_salida INTEGER NOT NULL DEFAULT 0, costo REAL NOT NULL DEFAULT 0, origen "
     "TEXT NOT NULL DEFAULT '');"
     "CREATE INDEX IF NOT EXISTS ia_uso_ts ON ia_uso(ts_ms);"
     "CREATE TABLE IF NOT EXISTS voz_uso (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT NULL, "
     "proveedor TEXT NOT NULL DEFAULT '', voz TEXT NOT NULL DEFAULT '', caracteres INTEGER NOT NULL "
     "DEFAULT 0, costo REAL NOT NULL DEFAULT 0);"
     "CREATE INDEX IF NOT EXISTS voz_uso_ts ON voz_uso(ts_ms);"
     "CREATE TABLE IF NOT EXISTS ia_registro (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT "
     "NULL, usuario TEXT NOT NULL DEFAULT '', herramienta TEXT NOT NULL, detalle TEXT NOT NULL DEFAULT "
     "'', deshacer TEXT NOT NULL DEFAULT '', deshecho INTEGER NOT NULL DEFAULT 0);"
     "CREATE TABLE IF NOT EXISTS registro_usuarios (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER "
     "NOT NULL, usuario_id INTEGER, usuario TEXT NOT NULL DEFAULT '', accion TEXT NOT NULL, detalle TEXT "
     "NOT NULL DEFAULT '')"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS listas_programadas (id INTEGER PRIMARY KEY AUTOINCREMENT, lista_id "
     "INTEGER NOT NULL, fecha TEXT NOT NULL, hora TEXT NOT NULL, salida TEXT, modo TEXT NOT NULL DEFAULT "
     "'reemplazar', en_punto INTEGER NOT NULL DEFAULT 0, salida_en_punto INTEGER NOT NULL DEFAULT 0, "
     "estado TEXT NOT NULL DEFAULT 'pendiente', nota TEXT NOT NULL DEFAULT '', creado_ms INTEGER NOT "
     "NULL DEFAULT 0, aplicada_ms INTEGER)"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN album TEXT"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN genero TEXT"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN anio INTEGER"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN categoria_id INTEGER"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN editado INTEGER NOT NULL DEFAULT 0"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN etiquetas_leidas INTEGER NOT NULL DEFAULT 0"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN prioridad INTEGER NOT NULL DEFAULT 1"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN uso TEXT NOT NULL DEFAULT 'normal'"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN cue_in REAL"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN cue_out REAL"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN mix_out REAL"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN intro_fin REAL"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN vacios TEXT"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN pico REAL"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN recortes INTEGER"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN forma TEXT"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN analizado INTEGER NOT NULL DEFAULT 0"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN puntos_editados INTEGER NOT NULL DEFAULT 0"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN pisador_id INTEGER"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN pisador_seg REAL"},
    {Falla::Ignorada, "ALTER TABLE canciones ADD COLUMN pisador_nivel REAL"},
    {Falla::Ignorada, "ALTER TABLE categorias ADD COLUMN separacion_min INTEGER"},
    {Falla::Ignorada, "ALTER TABLE historial_reproduccion ADD COLUMN usuario TEXT"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS categorias (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL "
     "UNIQUE COLLATE NOCASE, clase TEXT NOT NULL DEFAULT 'musica', color TEXT NOT NULL DEFAULT "
     "'#3d8bff', orden INTEGER NOT NULL DEFAULT 0);"
     "CREATE INDEX IF NOT EXISTS idx_canciones_categoria ON canciones(categoria_id);"
     "CREATE INDEX IF NOT EXISTS idx_historial_ts ON historial_reproduccion(timestamp)"},
    {Falla::Ignorada, "ALTER TABLE categorias ADD COLUMN separacion_min INTEGER"},
    {Falla::Ignorada, "ALTER TABLE categorias ADD COLUMN mezcla_seg REAL"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS clocks (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "color TEXT NOT NULL DEFAULT '#3d8bff', objetivo_min INTEGER NOT NULL DEFAULT 60, "
     "relleno_categoria_id INTEGER);"
     "CREATE TABLE IF NOT EXISTS clock_elementos (id INTEGER PRIMARY KEY AUTOINCREMENT, clock_id "
     "INTEGER NOT NULL, orden INTEGER NOT NULL, tipo TEXT NOT NULL, categoria_id INTEGER, cancion_id "
     "INTEGER, titulo TEXT NOT NULL DEFAULT '', duracion_seg INTEGER NOT NULL DEFAULT 0);"
     "CREATE TABLE IF NOT EXISTS rejilla_semana (dia INTEGER NOT NULL, hora INTEGER NOT NULL, clock_id "
     "INTEGER NOT NULL, PRIMARY KEY (dia, hora));"
     "CREATE TABLE IF NOT EXISTS rejilla_fechas (fecha TEXT NOT NULL, hora INTEGER NOT NULL, clock_id "
     "INTEGER NOT NULL, PRIMARY KEY (fecha, hora));"
     "CREATE TABLE IF NOT EXISTS logs_finales (fecha TEXT PRIMARY KEY, generado_ms INTEGER NOT NULL, "
     "editado INTEGER NOT NULL DEFAULT 0, items TEXT NOT NULL, resumen TEXT NOT NULL)"},
};

const Paso kPasosComerciales[] = {
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS clientes (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "empresa TEXT NOT NULL DEFAULT '', contacto TEXT NOT NULL DEFAULT '', telefono TEXT NOT NULL "
     "DEFAULT '', correo TEXT NOT NULL DEFAULT '', notas TEXT NOT NULL DEFAULT '', activo INTEGER NOT "
     "NULL DEFAULT 1);"
     "CREATE TABLE IF NOT EXISTS campanas (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente_id INTEGER NOT "
     "NULL, nombre TEXT NOT NULL, fecha_inicio TEXT NOT NULL, fecha_fin TEXT NOT NULL, dias TEXT NOT "
     "NULL DEFAULT '[]', hora_desde INTEGER NOT NULL DEFAULT 0, hora_hasta INTEGER NOT NULL DEFAULT 24, "
     "por_dia INTEGER NOT NULL DEFAULT 0, total INTEGER NOT NULL DEFAULT 0, posicion TEXT NOT NULL "
     "DEFAULT 'cualquiera', prioridad INTEGER NOT NULL DEFAULT 1, activa INTEGER NOT NULL DEFAULT 1, "
     "notas TEXT NOT NULL DEFAULT '');"
     "CREATE TABLE IF NOT EXISTS campana_audios (campana_id INTEGER NOT NULL, cancion_id INTEGER NOT "
     "NULL, orden INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (campana_id, cancion_id));"
     "CREATE TABLE IF NOT EXISTS plantillas_corte (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT "
     "NULL, duracion_max_seg INTEGER NOT NULL DEFAULT 0, max_comerciales INTEGER NOT NULL DEFAULT 0, "
     "apertura_id INTEGER, cierre_id INTEGER, color TEXT NOT NULL DEFAULT '#e5a50a')"},
    {Falla::Ignorada, "ALTER TABLE clock_elementos ADD COLUMN corte_id INTEGER"},
    // Campaign progress groups the history of the campaigns' songs by song and date, and the
    // commercial report reads their plays in a date range: the index holds all the report needs, so
    // neither reads the table's rows. It takes the place of the one by song and date alone.
    {Falla::Fatal,
     "CREATE INDEX IF NOT EXISTS idx_historial_campanas ON historial_reproduccion(cancion_id, fecha, timestamp, "
     "hora, duracion, titulo);"
     "DROP INDEX IF EXISTS idx_historial_cancion_fecha"},
};

// One more for `que` in cambios_datos; the row is made by its first change, so opening a complete
// file never writes.
#define ORQUIL_CONTAR(que)                                                                   \
  "INSERT INTO cambios_datos (que, version) VALUES ('" que "', 1) ON CONFLICT (que) DO UPDATE " \
  "SET version = version + 1;"
// Notes song `fila`.id as changed at the library version just counted.
#define ORQUIL_ANOTAR(fila)                                                                         \
  "INSERT INTO canciones_cambiadas (cancion_id, version) SELECT " fila ".id, version FROM cambios_datos " \
  "WHERE que = 'biblioteca' ON CONFLICT (cancion_id) DO UPDATE SET version = excluded.version;"

const Paso kPasosDespuesDeComerciales[] = {
    // The song list reads every row; a row's embedded cover lives in overflow pages that SQLite
    // would walk to reach the columns stored after it. This index holds every column the list
    // needs, in list order, so the list never touches the covers.
    {Falla::Ignorada,
     "CREATE INDEX IF NOT EXISTS idx_canciones_lista ON canciones(titulo COLLATE NOCASE, ruta, artista, "
     "duracion, loudness_lufs, origen, album, genero, anio, categoria_id, editado, prioridad, uso, cue_in, "
     "cue_out, mix_out, intro_fin, vacios, pico, recortes, analizado, puntos_editados, pisador_id, "
     "pisador_seg, pisador_nivel)"},
    {Falla::Ignorada, "ALTER TABLE logs_finales ADD COLUMN aprobado INTEGER NOT NULL DEFAULT 0"},
    {Falla::Ignorada, "ALTER TABLE logs_finales ADD COLUMN aprobado_ms INTEGER"},
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS programas (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "color TEXT NOT NULL DEFAULT '#3d8bff', dias TEXT NOT NULL DEFAULT '[]', desde_hora INTEGER NOT "
     "NULL, hasta_hora INTEGER NOT NULL, clock_id INTEGER, activo INTEGER NOT NULL DEFAULT 1);"
     "CREATE TABLE IF NOT EXISTS eventos (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "hora_seg INTEGER NOT NULL, dias TEXT NOT NULL DEFAULT '[]', fecha TEXT, tipo TEXT NOT NULL "
     "DEFAULT 'cancion', cancion_id INTEGER, duracion_seg INTEGER NOT NULL DEFAULT 0, modo TEXT NOT "
     "NULL DEFAULT 'esperar', activo INTEGER NOT NULL DEFAULT 1)"},
    // What the rotation engine keeps between commands is checked against these counters, which
    // every writer moves (this process, `orquil --comando` beside a server, sqlite3 by hand):
    // "biblioteca" for the songs and categories as the engine and the generation read them,
    // "categorias" for the categories alone, "historial_altas" for each play added and
    // "historial_cambios" for plays edited or removed. Each song changed is also noted in
    // canciones_cambiadas with the library version of its last change, so a memory takes in the
    // few songs an edit touched instead of reading the whole library again.
    {Falla::Fatal,
     "CREATE TABLE IF NOT EXISTS cambios_datos (que TEXT PRIMARY KEY, version INTEGER NOT NULL);"
     "CREATE TABLE IF NOT EXISTS canciones_cambiadas (cancion_id INTEGER PRIMARY KEY, version INTEGER NOT NULL);"
     "CREATE INDEX IF NOT EXISTS idx_canciones_cambiadas_version ON canciones_cambiadas(version);"
     "DROP TRIGGER IF EXISTS cambios_canciones_alta;"
     "DROP TRIGGER IF EXISTS cambios_canciones_baja;"
     "DROP TRIGGER IF EXISTS cambios_canciones_edicion;"
     "DROP TRIGGER IF EXISTS cambios_categorias_alta;"
     "DROP TRIGGER IF EXISTS cambios_categorias_baja;"
     "DROP TRIGGER IF EXISTS cambios_categorias_edicion;"
     "CREATE TRIGGER cambios_canciones_alta AFTER INSERT ON canciones BEGIN " ORQUIL_CONTAR("biblioteca")
     ORQUIL_ANOTAR("NEW") " END;"
     "CREATE TRIGGER cambios_canciones_baja AFTER DELETE ON canciones BEGIN " ORQUIL_CONTAR("biblioteca")
     ORQUIL_ANOTAR("OLD") " END;"
     "CREATE TRIGGER cambios_canciones_edicion AFTER UPDATE OF id, ruta, titulo, artista, album, duracion, "
     "cue_in, cue_out, mix_out, prioridad, uso, categoria_id ON canciones BEGIN " ORQUIL_CONTAR("biblioteca")
     ORQUIL_ANOTAR("OLD") ORQUIL_ANOTAR("NEW") " END;"
     "CREATE TRIGGER cambios_categorias_alta AFTER INSERT ON categorias BEGIN " ORQUIL_CONTAR("biblioteca")
     ORQUIL_CONTAR("categorias") " END;"
     "CREATE TRIGGER cambios_categorias_baja AFTER DELETE ON categorias BEGIN " ORQUIL_CONTAR("biblioteca")
     ORQUIL_CONTAR("categorias") " END;"
     "CREATE TRIGGER cambios_categorias_edicion AFTER UPDATE ON categorias BEGIN " ORQUIL_CONTAR("biblioteca")
     ORQUIL_CONTAR("categorias") " END;"
     "CREATE TRIGGER IF NOT EXISTS cambios_historial_alta AFTER INSERT ON historial_reproduccion BEGIN "
     ORQUIL_CONTAR("historial_altas") " END;"
     "CREATE TRIGGER IF NOT EXISTS cambios_historial_baja AFTER DELETE ON historial_reproduccion BEGIN "
     ORQUIL_CONTAR("historial_cambios") " END;"
     "CREATE TRIGGER IF NOT EXISTS cambios_historial_edicion AFTER UPDATE ON historial_reproduccion BEGIN "
     ORQUIL_CONTAR("historial_cambios") " END"},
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

void correr(Bd& bd, const Paso& p) {
  if (p.falla == Falla::Fatal) {
    bd.lote(p.sql);
    return;
  }
  try {
    bd.lote(p.sql);
  } catch (const ErrorBd&) {
    // Expected on files that already have the column, or before the table exists.
  }
}

// The full list is idempotent but costs a few hundred microseconds; a file whose schema this
// process already completed (same path, same schema cookie) skips it.
std::mutex g_m;
std::set<std::pair<std::string, int64_t>> g_completos;

// The schema cookie together with the file's inode, so a file replaced at the same path is
// never mistaken for the one already completed.
int64_t version_esquema(Bd& bd, const std::string& ruta) {
  auto s = bd.preparar("PRAGMA schema_version");
  int64_t v = s.paso() ? s.entero(0) : -1;
  struct stat st {};
  int64_t ino = ::stat(ruta.c_str(), &st) == 0 ? int64_t(st.st_ino) : -1;
  return (ino << 20) ^ v;
}

// What a file's user_version holds once this program's steps have all run on it: a hash of the
// steps themselves, so adding or changing a step makes every file run the list again.
int32_t huella_de_los_pasos() {
  static const int32_t huella = [] {
    uint32_t h = 2166136261u;  // FNV-1a
    auto mezclar = [&](const Paso& p) {
      h = (h ^ static_cast<uint32_t>(p.falla)) * 16777619u;
      for (const char* c = p.sql; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
    };
    for (const auto& p : kPasosAntesDeComerciales) mezclar(p);
    for (const auto& p : kPasosComerciales) mezclar(p);
    for (const auto& p : kPasosDespuesDeComerciales) mezclar(p);
    int32_t v = static_cast<int32_t>(h & 0x7fffffffu);
    return v == 0 ? 1 : v;  // 0 is every new file's
  }();
  return huella;
}

int64_t huella_guardada(Bd& bd) {
  auto s = bd.preparar("PRAGMA user_version");
  return s.paso() ? s.entero(0) : 0;
}

void asegurar_esquema(Bd& bd, const std::string& ruta) {
  int64_t v = version_esquema(bd, ruta);
  {
    std::lock_guard lk(g_m);
    if (g_completos.count({ruta, v})) return;
  }
  // A file these steps already completed says so in its user_version: opening it reads and never
  // waits for the write lock.
  if (huella_guardada(bd) != huella_de_los_pasos()) {
    // One transaction for the whole list: a new file costs one sync instead of seventy. It takes
    // the write lock first, waiting under the busy timeout: processes started together on a new
    // folder each run the list in turn (a later one finds it done). A deferred transaction would
    // read first, and its first write would then fail at once with "database is locked" whenever
    // another process had written meanwhile. A fatal failure rolls back and the next open starts
    // over.
    Transaccion t(bd, Bloqueo::Inmediato);
    if (huella_guardada(bd) != huella_de_los_pasos()) {
      for (const auto& p : kPasosAntesDeComerciales) correr(bd, p);
      asegurar_tablas_comerciales(bd);
      for (const auto& p : kPasosDespuesDeComerciales) correr(bd, p);
      bd.lote("PRAGMA user_version = " + std::to_string(huella_de_los_pasos()));
    }
    t.confirmar();
  }
  int64_t v2 = version_esquema(bd, ruta);
  std::lock_guard lk(g_m);
  g_completos.insert({ruta, v2});
}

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

// Everything of the opening sequence but the journal mode: the schema, the rows of an older
// version brought up to date, the seeds.
void completar_base(Bd& bd, const std::string& ruta) {
  asegurar_esquema(bd, ruta);
  // Checked read-only first, so an ordinary open never waits for the write lock.
  auto s = bd.preparar("SELECT EXISTS(SELECT 1 FROM pauta WHERE tipo = 'manual' AND cancion_id IS NOT NULL)");
  if (s.paso() && s.entero(0) == 1) {
    try {
      bd.lote("UPDATE pauta SET tipo = 'cancion' WHERE tipo = 'manual' AND cancion_id IS NOT NULL");
    } catch (const ErrorBd&) {
    }
  }
  sembrar_categorias(bd);
}

// A new database is made whole under a name of its own and linked into place only if no other
// process got there first. Processes started together on a brand-new folder then never queue on
// each other's schema work (on a loaded machine that queue could outlast the busy timeout and
// answer "database is locked"), and none ever opens a half-made file. It is built with a rollback
// journal and switched to WAL last, so when it is closed the file alone holds all of it. Answers
// false where the file system cannot link; the caller then creates the file in place.
Resultado<bool> crear_base_nueva(const std::filesystem::path& carpeta, const std::filesystem::path& base) {
  const std::string temporal =
      (carpeta / fmt::format(".orquil.db.{}.nueva", bytes_a_hex(bytes_aleatorios_o_vacio(6)))).string();
  if (auto r = asegurar_archivo_privado(temporal); !r) return fallo(r.error());
  struct Borrar {
    const std::string& ruta;
    ~Borrar() {
      for (const char* sufijo : {"", "-wal", "-shm", "-journal"}) ::unlink((ruta + sufijo).c_str());
    }
  } borrar{temporal};
  {
    auto bd = Bd::abrir(temporal);
    if (!bd) return fallo(bd.error());
    try {
      completar_base(*bd, temporal);
      bd->lote("PRAGMA journal_mode=WAL");
    } catch (const ErrorBd& e) {
      return fallo(e.what());
    }
  }
  return ::link(temporal.c_str(), base.c_str()) == 0 || errno == EEXIST;
}

// The folder 0700 and the database with its journal files 0600 (SQLite gives the journal files the
// database's own mode); a folder or file an older version left readable by others is tightened.
// Done once per folder and process, and again whenever the database file is missing.
std::mutex g_privadas_m;
std::set<std::string> g_privadas;

Resultado<void> preparar_carpeta(const std::filesystem::path& carpeta, const std::filesystem::path& base) {
  struct stat st {};
  const bool existe = ::stat(base.c_str(), &st) == 0;
  {
    std::lock_guard lk(g_privadas_m);
    if (existe && g_privadas.count(carpeta.string())) return {};
  }
  if (auto r = asegurar_carpeta_privada(carpeta); !r) return r;
  if (!existe) {
    auto enlazada = crear_base_nueva(carpeta, base);
    if (!enlazada) return fallo(enlazada.error());
    if (!*enlazada)
      if (auto r = asegurar_archivo_privado(base); !r) return r;
  }
  for (const char* sufijo : {"", "-wal", "-shm", "-journal"}) restringir_a_propietario(base.string() + sufijo);
  std::lock_guard lk(g_privadas_m);
  g_privadas.insert(carpeta.string());
  return {};
}

}  // namespace

void asegurar_tablas_comerciales(Bd& bd) {
  for (const auto& p : kPasosComerciales) correr(bd, p);
}

std::optional<std::string> leer_config(Bd& bd, const std::string& clave) {
  auto s = bd.consultar("SELECT valor FROM configuracion WHERE clave = ?1", clave);
  if (!s.paso()) return std::nullopt;
  return s.texto(0);
}

void guardar_config(Bd& bd, const std::string& clave, const std::string& valor) {
  bd.ejecutar(
      "INSERT INTO configuracion (clave, valor) VALUES (?1, ?2) "
      "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor",
      clave, valor);
}

Resultado<Bd> abrir_base(const std::filesystem::path& carpeta) {
  const auto base = carpeta / "orquil.db";
  if (auto r = preparar_carpeta(carpeta, base); !r) return fallo(r.error());
  const std::string ruta = base.string();
  auto bd = Bd::abrir_reutilizable(ruta);
  if (!bd) return bd;
  try {
    // WAL lets readers go on while one command writes; it is a property of the file, so this is
    // a no-op on every file but one an older version made.
    bd->lote("PRAGMA journal_mode=WAL");
    completar_base(*bd, ruta);
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  return bd;
}

Resultado<Bd> abrir_base(const Contexto& ctx) {
  auto bd = abrir_base(ctx.carpeta_datos());
  if (bd) bd->usar_memorias(ctx.memorias_compartidas());
  return bd;
}

}  // namespace orquil
