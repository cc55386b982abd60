#include "core/base.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <tuple>
#include <system_error>
#include <vector>

#include "core/aleatorio.hpp"
#include "core/archivos_privados.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "core/errores_sistema.hpp"
#include "core/esquema.hpp"

namespace orquil {
namespace {

// The steps every folder handed over, parts of one step joined into the batch the step has always
// been (see core/esquema.hpp).
struct Paso {
  FallaPaso falla;
  std::string sql;
};

const std::vector<Paso>& pasos() {
  static const std::vector<Paso> lista = [] {
    std::vector<Paso> v;
    int numero = 0, parte = -1;
    for (const PasoEsquema& p : pasos_aportados()) {
      if (p.numero == numero && p.parte == parte + 1 && p.falla == v.back().falla) {
        v.back().sql += p.sql;
      } else if (p.numero > numero && p.parte == 0) {
        v.push_back({p.falla, p.sql});
      } else {
        // Two folders gave the same number, or a step's parts disagree: no file may be opened with
        // an order nobody wrote.
        throw ErrorBd(fmt::format("Los pasos del esquema están mal numerados (paso {}, parte {}).", p.numero, p.parte));
      }
      numero = p.numero;
      parte = p.parte;
    }
    return v;
  }();
  return lista;
}

void correr(Bd& bd, const Paso& p) {
  if (p.falla == FallaPaso::Fatal) {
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
// process already completed (same file, same schema cookie) skips it.
std::mutex g_m;
std::set<std::tuple<std::string, IdentidadArchivo, int64_t>> g_completos;

int64_t version_esquema(Bd& bd) {
  auto s = bd.guardada("PRAGMA schema_version");
  return s.paso() ? s.entero(0) : -1;
}

// What a file's user_version holds once this program's steps have all run on it: a hash of the
// steps themselves, so adding or changing a step makes every file run the list again.
int32_t huella_de_los_pasos() {
  static const int32_t huella = [] {
    uint32_t h = 2166136261u;  // FNV-1a
    auto mezclar = [&](const Paso& p) {
      h = (h ^ static_cast<uint32_t>(p.falla)) * 16777619u;
      for (char c : p.sql) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    };
    for (const auto& p : pasos()) mezclar(p);
    int32_t v = static_cast<int32_t>(h & 0x7fffffffu);
    return v == 0 ? 1 : v;  // 0 is every new file's
  }();
  return huella;
}

int64_t huella_guardada(Bd& bd) {
  auto s = bd.guardada("PRAGMA user_version");
  return s.paso() ? s.entero(0) : 0;
}

void asegurar_esquema(Bd& bd, const std::string& ruta, const IdentidadArchivo& archivo) {
  int64_t v = version_esquema(bd);
  {
    std::lock_guard lk(g_m);
    if (g_completos.count({ruta, archivo, v})) return;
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
      for (const auto& p : pasos()) correr(bd, p);
      bd.lote("PRAGMA user_version = " + std::to_string(huella_de_los_pasos()));
    }
    t.confirmar();
  }
  int64_t v2 = version_esquema(bd);
  std::lock_guard lk(g_m);
  g_completos.insert({ruta, archivo, v2});
}

// Everything of the opening sequence but the journal mode: the schema, the rows of an older
// version brought up to date, the seeds.
void completar_base(Bd& bd, const std::string& ruta, const IdentidadArchivo& archivo) {
  asegurar_esquema(bd, ruta, archivo);
  for (const AjusteBase& a : ajustes_aportados()) a.ajustar(bd);
}

// What the last check through this connection depends on, read in one snapshot: the file's data
// version, which any write moves (this connection's own, schema changes included, and every other
// connection's, other processes' too), and the schema cookie.
struct Vistazo {
  uint32_t datos = 0;
  int64_t esquema = 0;
};
Vistazo vistazo(Bd& bd) {
  Vistazo v;
  auto s = bd.guardada("PRAGMA schema_version");
  if (s.paso()) {
    v.esquema = s.entero(0);
    // Read inside the statement's transaction, which brought it up to date.
    sqlite3_file_control(bd.crudo(), "main", SQLITE_FCNTL_DATA_VERSION, &v.datos);
  }
  return v;
}

// The journal mode, the schema and the adjustments for a connection from abrir_base. A connection
// handed back by the pool already did all of it for its file (the pool never hands out one to a
// file since replaced): it only looks whether anything was written to the file since, by itself
// or anyone, and otherwise skips the lot. Anything written (a seed flag deleted, a file brought up
// to date by another version, a running order with old rows) makes the next open check again.
void completar_conexion(Bd& bd, const std::string& ruta) {
  MarcaApertura& m = bd.marca();
  if (!m.wal) {
    // WAL lets readers go on while one command writes; it is a property of the file, so this is a
    // no-op on every file but one an older version made. By a statement not kept: with a kept one
    // (to read its answer) a fresh server's first yearly report came a tenth slower.
    bd.lote("PRAGMA journal_mode=WAL");
    m.wal = true;
  }
  // Nothing committed to the file since the last check, by anyone: not even the look needs a
  // transaction. The header is read before the look, so a commit in between makes the next open
  // look again; a connection with no WAL open (a file that did not take it) has none and looks.
  const auto cabecera = m.revisada ? bd.cabecera_wal() : std::nullopt;
  if (cabecera && cabecera == m.cabecera) return;
  const Vistazo antes = vistazo(bd);
  if (m.revisada && antes.datos == m.version_datos && antes.esquema == m.version_esquema) {
    m.cabecera = cabecera;
    return;
  }
  m.revisada = false;
  m.cabecera.reset();
  completar_base(bd, ruta, bd.identidad());
  // A check that wrote (the steps, the seeds) or met another connection's write leaves the mark
  // unset, so the next open checks again; a check that finds nothing to do writes nothing.
  const Vistazo despues = vistazo(bd);
  m.revisada = despues.datos == antes.datos && despues.esquema == antes.esquema;
  m.version_datos = despues.datos;
  m.version_esquema = despues.esquema;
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
      completar_base(*bd, temporal, IdentidadArchivo::de(temporal));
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

Resultado<void> preparar_carpeta(const std::filesystem::path& carpeta, const std::filesystem::path& base, bool existe) {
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

std::optional<std::string> leer_config(Bd& bd, const std::string& clave) {
  auto s = bd.consultar_guardada("SELECT valor FROM configuracion WHERE clave = ?1", clave);
  if (!s.paso()) return std::nullopt;
  return s.texto(0);
}

void guardar_config(Bd& bd, const std::string& clave, const std::string& valor) {
  bd.consultar_guardada(
        "INSERT INTO configuracion (clave, valor) VALUES (?1, ?2) "
        "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor",
        clave, valor)
      .ejecutar();
}

Resultado<Bd> abrir_base(const std::filesystem::path& carpeta) {
  const auto base = carpeta / "orquil.db";
  const std::string ruta = base.string();
  auto archivo = IdentidadArchivo::de(ruta);
  if (auto r = preparar_carpeta(carpeta, base, archivo.existe()); !r) return fallo(r.error());
  if (!archivo.existe()) archivo = IdentidadArchivo::de(ruta);
  auto bd = Bd::abrir_reutilizable(ruta, archivo);
  if (!bd) return bd;
  try {
    completar_conexion(*bd, ruta);
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  return bd;
}

void cerrar_base(const std::filesystem::path& carpeta_datos, std::chrono::milliseconds espera) {
  cerrar_conexiones((carpeta_datos / "orquil.db").string(), espera);
}

Resultado<Bd> abrir_base(const Contexto& ctx) {
  auto bd = abrir_base(ctx.carpeta_datos());
  if (bd) bd->usar_memorias(ctx.memorias_compartidas());
  return bd;
}

}  // namespace orquil
