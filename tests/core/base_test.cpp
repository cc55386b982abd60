#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "apoyo.hpp"
#include "hijo.hpp"
#include "core/base.hpp"

namespace orquil::prueba {
namespace {

std::vector<std::string> columnas(Bd& bd, const std::string& tabla) {
  std::vector<std::string> v;
  auto s = bd.consultar("SELECT name FROM pragma_table_info(?1) ORDER BY cid", tabla);
  while (s.paso()) v.push_back(s.texto(0));
  return v;
}

int64_t contar(Bd& bd, const std::string& sql) {
  auto s = bd.preparar(sql);
  s.paso();
  return s.entero(0);
}

// A file as an older version left it: songs with their first six columns only, no categories yet.
void crear_base_antigua(const std::filesystem::path& carpeta) {
  std::filesystem::create_directories(carpeta);
  auto bd = Bd::abrir((carpeta / "orquil.db").string());
  bd->lote(
      "CREATE TABLE canciones (id INTEGER PRIMARY KEY AUTOINCREMENT, ruta TEXT NOT NULL UNIQUE, titulo TEXT "
      "NOT NULL, artista TEXT NOT NULL, duracion REAL NOT NULL, loudness_lufs REAL NOT NULL DEFAULT -99.0);"
      "INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES ('/m/a.mp3', 'A', 'X', 180);"
      "CREATE TABLE pauta (id INTEGER PRIMARY KEY AUTOINCREMENT, hora TEXT NOT NULL, titulo TEXT NOT NULL, "
      "artista TEXT NOT NULL, categoria TEXT NOT NULL, ruta TEXT, cancion_id INTEGER, duracion REAL);"
      "INSERT INTO pauta (hora, titulo, artista, categoria, cancion_id) VALUES ('10:00', 'A', 'X', 'Música', 1);"
      "INSERT INTO pauta (hora, titulo, artista, categoria) VALUES ('10:05', 'Nota', '', 'Música');"
      "CREATE TABLE logs_finales (fecha TEXT PRIMARY KEY, generado_ms INTEGER NOT NULL, editado INTEGER NOT "
      "NULL DEFAULT 0, items TEXT NOT NULL, resumen TEXT NOT NULL);");
}

// clang-format off
const std::vector<std::string> kColumnasCanciones = {
    "id", "ruta", "titulo", "artista", "duracion", "loudness_lufs", "caratula_data_uri", "origen",
    "caratula_propia", "album", "genero", "anio", "categoria_id", "editado", "etiquetas_leidas", "prioridad",
    "uso", "cue_in", "cue_out", "mix_out", "intro_fin", "vacios", "pico", "recortes", "forma", "analizado",
    "puntos_editados", "pisador_id", "pisador_seg", "pisador_nivel", "pico_muestra", "loudness_al_aire"};
// clang-format on

}  // namespace

TEST(Base, ArchivoNuevoTieneTodoElEsquemaYLasCategoriasSembradas) {
  CarpetaTemporal c;
  auto carpeta = c / "sub" / "datos";
  auto bd = abrir_base(carpeta);
  ASSERT_TRUE(bd.ok()) << bd.error();
  EXPECT_EQ(contar(*bd, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence'"), 29);
  // five of the schema, one for the song list, one for campaign plays, one for the songs changed,
  // one for a clock's elements
  EXPECT_EQ(contar(*bd, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_autoindex%'"), 9);
  EXPECT_EQ(columnas(*bd, "canciones"), kColumnasCanciones);
  EXPECT_EQ(columnas(*bd, "categorias"),
            (std::vector<std::string>{"id", "nombre", "clase", "color", "orden", "separacion_min", "mezcla_seg"}));
  auto ce = columnas(*bd, "clock_elementos");
  EXPECT_EQ(ce.back(), "corte_id");
  EXPECT_EQ(columnas(*bd, "logs_finales").back(), "aprobado_ms");
  EXPECT_EQ(columnas(*bd, "historial_reproduccion").back(), "relleno");
  EXPECT_EQ(columnas(*bd, "listas_reproduccion_items").back(), "auto");
  auto s = bd->preparar("SELECT id, nombre, clase, color, orden FROM categorias ORDER BY id");
  std::vector<std::string> nombres;
  while (s.paso()) {
    EXPECT_EQ(s.entero(0), s.entero(4) + 1);
    nombres.push_back(s.texto(1));
  }
  EXPECT_EQ(nombres.size(), 15u);
  EXPECT_EQ(nombres.front(), "Música");
  EXPECT_EQ(nombres.back(), "Programas");
  EXPECT_EQ(leer_config(*bd, "categorias_sembradas"), std::optional<std::string>("1"));
}

TEST(Base, AbrirDosVecesNoCambiaNada) {
  CarpetaTemporal c;
  auto foto = [&] {
    auto bd = Bd::abrir((c / "orquil.db").string());
    auto s = bd->preparar(
        "SELECT (SELECT group_concat(sql, ';') FROM sqlite_master), (SELECT group_concat(nombre || clase || "
        "color || orden) FROM categorias), (SELECT group_concat(clave || valor) FROM configuracion)");
    s.paso();
    return s.texto(0) + "|" + s.texto(1) + "|" + s.texto(2);
  };
  { ASSERT_TRUE(abrir_base(c.ruta()).ok()); }
  auto antes = foto();
  { ASSERT_TRUE(abrir_base(c.ruta()).ok()); }
  EXPECT_EQ(foto(), antes);
}

TEST(Base, ArchivoAntiguoGanaLasColumnasConSusValoresPorDefecto) {
  CarpetaTemporal c;
  crear_base_antigua(c.ruta());
  auto bd = abrir_base(c.ruta());
  ASSERT_TRUE(bd.ok()) << bd.error();
  EXPECT_EQ(columnas(*bd, "canciones"), kColumnasCanciones);
  auto s = bd->preparar("SELECT prioridad, uso, analizado, editado, album IS NULL, cue_in IS NULL FROM canciones");
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.entero(0), 1);
  EXPECT_EQ(s.texto(1), "normal");
  EXPECT_EQ(s.entero(2), 0);
  EXPECT_EQ(s.entero(3), 0);
  EXPECT_EQ(s.entero(4), 1);
  EXPECT_EQ(s.entero(5), 1);
  // A manual row with a song becomes a song row; one without stays manual.
  auto t = bd->preparar("SELECT tipo, modo_transicion FROM pauta ORDER BY id");
  ASSERT_TRUE(t.paso());
  EXPECT_EQ(t.texto(0), "cancion");
  EXPECT_EQ(t.texto(1), "esperar_fin");
  ASSERT_TRUE(t.paso());
  EXPECT_EQ(t.texto(0), "manual");
  EXPECT_EQ(columnas(*bd, "logs_finales").back(), "aprobado_ms");
}

// The schema as a file holds it: every object in the order it was made, with its SQL as stored,
// and the mark the steps leave in user_version.
json esquema_de(Bd& bd) {
  json objetos = json::array();
  auto s = bd.preparar("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  while (s.paso()) objetos.push_back({s.texto(0), s.texto(1), s.texto(2), s.nulo(3) ? "" : s.texto(3)});
  return {{"user_version", contar(bd, "PRAGMA user_version")}, {"objetos", objetos}};
}

// The schema steps are written by the folders that own their tables and gathered when a file is
// opened. A new file and an older version's file must come out exactly as the reviewed file says
// (written from the steps as one list): any step lost, moved or changed shows as a difference,
// and a changed user_version would make every station's file run the steps again.
TEST(Base, ElEsquemaDeUnArchivoNuevoYDeUnoAntiguoEsElDeSiempre) {
  CarpetaTemporal nueva, antigua;
  crear_base_antigua(antigua.ruta());
  auto bn = abrir_base(nueva.ruta());
  ASSERT_TRUE(bn.ok()) << bn.error();
  auto ba = abrir_base(antigua.ruta());
  ASSERT_TRUE(ba.ok()) << ba.error();
  const json real = {{"nuevo", esquema_de(*bn)}, {"antiguo", esquema_de(*ba)}};

  const auto ruta = std::filesystem::path(ORQUIL_PRUEBAS) / "esquema.json";
  std::ifstream archivo(ruta);
  const json esperado = archivo ? json::parse(archivo) : json();
  if (real != esperado) {
    const auto nuevo = std::filesystem::path(::testing::TempDir()) / "esquema.json";
    std::ofstream(nuevo) << real.dump(1) << '\n';
    ADD_FAILURE() << "the schema differs from " << ruta << "; it was written to " << nuevo;
  }
}

TEST(Base, SiembraRespetaLoQueHayYLaMarca) {
  {
    // Flag absent, "música" already there in lower case: kept as it is, the other 14 added.
    CarpetaTemporal c;
    std::filesystem::create_directories(c.ruta());
    {
      auto bd = Bd::abrir((c / "orquil.db").string());
      bd->lote(
          "CREATE TABLE categorias (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL UNIQUE COLLATE "
          "NOCASE, clase TEXT NOT NULL DEFAULT 'musica', color TEXT NOT NULL DEFAULT '#3d8bff', orden INTEGER "
          "NOT NULL DEFAULT 0);"
          "INSERT INTO categorias (nombre, clase, color, orden) VALUES ('música', 'jingle', '#000000', 9);");
    }
    auto bd = abrir_base(c.ruta());
    ASSERT_TRUE(bd.ok()) << bd.error();
    EXPECT_EQ(contar(*bd, "SELECT count(*) FROM categorias"), 15);
    auto s = bd->preparar("SELECT nombre, clase, color, orden FROM categorias WHERE id = 1");
    ASSERT_TRUE(s.paso());
    EXPECT_EQ(s.texto(0), "música");
    EXPECT_EQ(s.texto(1), "jingle");
    EXPECT_EQ(s.entero(3), 9);
  }
  {
    // Flag present and every category deleted: nothing comes back.
    CarpetaTemporal c;
    {
      auto bd = abrir_base(c.ruta());
      bd->lote("DELETE FROM categorias");
    }
    auto bd = abrir_base(c.ruta());
    EXPECT_EQ(contar(*bd, "SELECT count(*) FROM categorias"), 0);
    // Removing the flag brings them back on the next open.
    bd->lote("DELETE FROM configuracion WHERE clave = 'categorias_sembradas'");
    auto bd2 = abrir_base(c.ruta());
    EXPECT_EQ(contar(*bd2, "SELECT count(*) FROM categorias"), 15);
  }
}

TEST(Base, UnArchivoQueNoEsBaseDeDatosDaElTextoDeSqlite) {
  ContextoPrueba p;
  std::filesystem::create_directories(p.carpeta / "datos");
  std::ofstream(p.carpeta / "datos" / "orquil.db") << std::string(4096, 'x');
  EXPECT_EQ(p.error("obtener_config_app", {{"clave", "botonera"}}), "file is not a database");
}

TEST(Base, UsaWalYNoPisaOtrasConexiones) {
  CarpetaTemporal c;
  auto a = abrir_base(c.ruta());
  auto s = a->preparar("PRAGMA journal_mode");
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.texto(0), "wal");
  // A reader keeps its snapshot while another connection opens and writes.
  Transaccion lectura(*a);
  EXPECT_EQ(contar(*a, "SELECT count(*) FROM categorias"), 15);
  auto b = abrir_base(c.ruta());
  ASSERT_TRUE(b.ok()) << b.error();
  guardar_config(*b, "botonera", "x");
  EXPECT_EQ(leer_config(*b, "botonera"), std::optional<std::string>("x"));
}


// A station's scripts start several one-command processes at once; on a brand-new folder they race
// to create the schema, and each must still answer.
TEST(Base, ProcesosQueArrancanJuntosEnUnaCarpetaNuevaRespondenTodos) {
  for (int ronda = 0; ronda < 20; ++ronda) {
    CarpetaTemporal c;
    std::vector<std::unique_ptr<ProcesoComando>> procesos;
    for (int i = 0; i < 8; ++i) {
      // Readers and writers alike.
      json args = {{"clave", "emisora_nombre"}};
      if (i % 2) args["valor"] = "Radio " + std::to_string(i);
      procesos.push_back(std::make_unique<ProcesoComando>(c / "datos", i % 2 ? "guardar_config_app" : "obtener_config_app",
                                                          args.dump()));
    }
    for (auto& p : procesos) {
      auto r = p->terminar(60000);
      EXPECT_FALSE(r.vencido) << "ronda " << ronda;
      ASSERT_EQ(r.codigo, 0) << "ronda " << ronda << ": " << r.error;
    }
  }
}

unsigned modo(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// The database holds the users' PIN hashes and the play history: no other local user may read it.
TEST(Base, LaCarpetaDeDatosYLaBaseSonSoloDelPropietario) {
  ::umask(022);  // the usual one, which left both readable by everyone
  CarpetaTemporal c;
  const auto nueva = c / "nueva" / "datos";
  auto bd = abrir_base(nueva);
  ASSERT_TRUE(bd.ok()) << bd.error();
  guardar_config(*bd, "botonera", "x");  // the write-ahead files exist while a connection is open
  EXPECT_EQ(modo(nueva), 0700u);
  for (const char* archivo : {"orquil.db", "orquil.db-wal", "orquil.db-shm"}) EXPECT_EQ(modo(nueva / archivo), 0600u) << archivo;
  EXPECT_EQ(modo(c / "nueva"), 0755u);  // a parent is not the program's to close

  // What an older version left open to everyone is closed at the next start.
  const auto vieja = c / "vieja";
  crear_base_antigua(vieja);
  auto abierta = Bd::abrir((vieja / "orquil.db").string());  // keeps its write-ahead files in place
  abierta->lote("PRAGMA journal_mode=WAL; INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES ('/m/b.mp3', 'B', 'X', 1)");
  for (const char* archivo : {"", "orquil.db", "orquil.db-wal", "orquil.db-shm"}) ASSERT_EQ(modo(vieja / archivo), archivo[0] ? 0644u : 0755u);
  auto r = correr_comando(vieja, "obtener_config_app", {{"clave", "botonera"}});
  ASSERT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(modo(vieja), 0700u);
  for (const char* archivo : {"orquil.db", "orquil.db-wal", "orquil.db-shm"}) EXPECT_EQ(modo(vieja / archivo), 0600u) << archivo;
}

// The room for kept statements is bounded, and what fills it first does not hold it: a statement
// asked for again and again after many others have come and gone is kept prepared.
TEST(Base, LaSentenciaGuardadaQueSeUsaSigueGuardadaTrasLlenarseElSitio) {
  CarpetaTemporal c;
  auto bd = abrir_base(c.ruta());
  guardar_config(*bd, "a", "1");
  auto abiertas = [&] {
    std::vector<std::string> r;
    for (sqlite3_stmt* st = sqlite3_next_stmt(bd->crudo(), nullptr); st; st = sqlite3_next_stmt(bd->crudo(), st))
      r.push_back(sqlite3_sql(st));
    return r;
  };
  const std::string usada = "SELECT valor FROM configuracion WHERE clave = ?1 ORDER BY clave";
  for (int i = 0; i < 300; ++i) {
    auto otra = bd->consultar_guardada("SELECT " + std::to_string(i));
    ASSERT_TRUE(otra.paso());
    EXPECT_EQ(otra.entero(0), i);
    if (i < 100) continue;
    auto s = bd->consultar_guardada(usada, "a");
    ASSERT_TRUE(s.paso());
    EXPECT_EQ(s.texto(0), "1");
  }
  const auto quedan = abiertas();
  EXPECT_LT(quedan.size(), 200u);
  EXPECT_NE(std::find(quedan.begin(), quedan.end(), usada), quedan.end());
}

}  // namespace orquil::prueba

namespace orquil::prueba {

TEST(Base, UnaConexionConTransaccionAbiertaNoSeReutiliza) {
  CarpetaTemporal c;
  {
    auto bd = abrir_base(c.ruta());
    bd->lote("BEGIN IMMEDIATE; INSERT INTO configuracion VALUES ('huerfana', 'x')");
  }
  auto bd = abrir_base(c.ruta());
  ASSERT_TRUE(bd.ok());
  EXPECT_TRUE(sqlite3_get_autocommit(bd->crudo()));
  EXPECT_EQ(leer_config(*bd, "huerfana"), std::nullopt);
  guardar_config(*bd, "botonera", "y");  // not blocked by a stale write lock
  // A file replaced at the same path is never served by a connection to the old one.
  bd = abrir_base(c.ruta());
  std::filesystem::remove(c / "orquil.db");
  std::filesystem::remove(c / "orquil.db-wal");
  std::filesystem::remove(c / "orquil.db-shm");
  auto nueva = abrir_base(c.ruta());
  ASSERT_TRUE(nueva.ok());
  EXPECT_EQ(leer_config(*nueva, "botonera"), std::nullopt);
}

}  // namespace orquil::prueba

namespace orquil::prueba {
namespace {

void quitar_base(const CarpetaTemporal& c) {
  for (const char* sufijo : {"", "-wal", "-shm"}) std::filesystem::remove(c / (std::string("orquil.db") + sufijo));
}

}  // namespace

// Commands reuse their connections and skip the schema work on a file they already checked. A file
// put in place of the open one between two commands (a backup restored, an older version's file, a
// deleted one made anew) is another file: the next command sees it, with its schema completed and
// its seeds, and never the rows of the one it replaced.
TEST(Base, UnArchivoPuestoEnLugarDelAbiertoSeVeCompletoEnElComandoSiguiente) {
  struct Caso {
    const char* nombre;
    // Puts the new file in place (the old one's connections are still in the pool); answers the
    // station name the new file holds.
    std::function<std::optional<std::string>(const CarpetaTemporal&, const std::filesystem::path& respaldo)> poner;
  };
  const Caso casos[] = {
      {"copia de seguridad restaurada",
       [](const CarpetaTemporal& c, const std::filesystem::path& respaldo) -> std::optional<std::string> {
         quitar_base(c);
         std::filesystem::copy_file(respaldo, c / "orquil.db");
         return "Uno";
       }},
      {"archivo de una versión anterior",
       [](const CarpetaTemporal& c, const std::filesystem::path&) -> std::optional<std::string> {
         CarpetaTemporal otra;
         crear_base_antigua(otra.ruta());
         quitar_base(c);
         std::filesystem::rename(otra / "orquil.db", c / "orquil.db");
         return std::nullopt;
       }},
      {"archivo borrado",
       [](const CarpetaTemporal& c, const std::filesystem::path&) -> std::optional<std::string> {
         quitar_base(c);
         return std::nullopt;
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    CarpetaTemporal c, copias;
    const auto respaldo = copias / "orquil.db";
    {
      auto bd = abrir_base(c.ruta());
      ASSERT_TRUE(bd.ok()) << bd.error();
      guardar_config(*bd, "emisora_nombre", "Uno");
      bd->lote("VACUUM INTO '" + respaldo.string() + "'");
      guardar_config(*bd, "emisora_nombre", "Dos");
    }
    sqlite3* reutilizada = nullptr;
    {
      auto bd = abrir_base(c.ruta());
      reutilizada = bd->crudo();
      EXPECT_EQ(leer_config(*bd, "emisora_nombre"), std::optional<std::string>("Dos"));
    }
    {
      // The next command on the same file takes the same connection back.
      auto bd = abrir_base(c.ruta());
      EXPECT_EQ(bd->crudo(), reutilizada);
    }
    const auto esperado = caso.poner(c, respaldo);
    auto bd = abrir_base(c.ruta());
    ASSERT_TRUE(bd.ok()) << bd.error();
    EXPECT_EQ(leer_config(*bd, "emisora_nombre"), esperado);
    EXPECT_EQ(columnas(*bd, "canciones"), kColumnasCanciones);
    EXPECT_EQ(columnas(*bd, "logs_finales").back(), "aprobado_ms");
    EXPECT_EQ(contar(*bd, "SELECT count(*) FROM categorias"), 15);
    EXPECT_EQ(contar(*bd, "SELECT count(*) FROM pauta WHERE tipo = 'manual' AND cancion_id IS NOT NULL"), 0);
    auto modo = bd->preparar("PRAGMA journal_mode");
    ASSERT_TRUE(modo.paso());
    EXPECT_EQ(modo.texto(0), "wal");
  }
}

// What another connection (another process, sqlite3 by hand) or the reused connection itself
// writes between two commands is seen by the next open's adjustments, as on a fresh connection;
// also once the reused connection has been handed out again and again with nothing written, when
// its open no longer reads the file in a transaction.
TEST(Base, LoEscritoEntreDosComandosLoVeLaConexionReutilizada) {
  const std::string borrar = "DELETE FROM categorias; DELETE FROM configuracion WHERE clave = 'categorias_sembradas'";
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> escritores = {
      {"otra conexión",
       [&](const std::filesystem::path& base) {
         auto otra = Bd::abrir(base.string());
         otra->lote(borrar);
       }},
      {"otro proceso",
       [&](const std::filesystem::path& base) {
         Lanzamiento sqlite({"sqlite3", base.string(), borrar});
         pid_t pid = fork();
         ASSERT_GE(pid, 0);
         if (pid == 0) sqlite.ejecutar();
         int estado = 0;
         ASSERT_EQ(waitpid(pid, &estado, 0), pid);
         ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "sqlite3 falló";
       }},
      {"la misma conexión",
       [&](const std::filesystem::path& base) {
         auto bd = abrir_base(base.parent_path());
         bd->lote(borrar);
       }},
  };
  for (const auto& [quien, escribir] : escritores) {
    SCOPED_TRACE(quien);
    CarpetaTemporal c;
    for (int i = 0; i < 4; ++i) {
      auto bd = abrir_base(c.ruta());
      ASSERT_TRUE(bd.ok()) << bd.error();
      EXPECT_EQ(contar(*bd, "SELECT count(*) FROM categorias"), 15);
    }
    escribir(c / "orquil.db");
    auto bd = abrir_base(c.ruta());
    EXPECT_EQ(contar(*bd, "SELECT count(*) FROM categorias"), 15);
  }
}

// The look at the WAL index's header that spares a reused connection its transaction never makes
// the index: a connection that has not read its file in WAL mode (just opened on a closed file, or
// on a file kept with a rollback journal, in a write or not) gets no header and leaves no "-shm"
// behind, as if it had not looked; once it has read the file in WAL mode, it gets the header.
TEST(Base, MirarLaCabeceraDelIndiceNoLoCreaDondeNoEstaba) {
  for (const std::string modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    CarpetaTemporal c;
    const std::string ruta = (c / "otra.db").string();
    {
      auto bd = Bd::abrir(ruta);
      bd->lote("PRAGMA journal_mode=" + modo + "; CREATE TABLE t (x)");
    }
    ASSERT_FALSE(std::filesystem::exists(ruta + "-shm"));
    auto bd = Bd::abrir(ruta);
    EXPECT_EQ(bd->cabecera_wal(), std::nullopt);
    bd->lote("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
    EXPECT_EQ(bd->cabecera_wal(), std::nullopt);
    bd->lote("COMMIT");
    EXPECT_EQ(std::filesystem::exists(ruta + "-shm"), modo == "WAL") << "el índice lo hizo la mirada";
    EXPECT_EQ(bd->cabecera_wal().has_value(), modo == "WAL");
  }
}

// The last connection to a replaced file, closed when the next command finds the new one, must
// not take the new file's write-ahead log with it: what another process committed there stays.
TEST(Base, CerrarLasConexionesDeUnArchivoReemplazadoNoBorraLoDelNuevo) {
  CarpetaTemporal c, otra;
  {
    auto bd = abrir_base(c.ruta());
    guardar_config(*bd, "emisora_nombre", "Vieja");
  }
  {
    auto bd = abrir_base(otra.ruta());
    guardar_config(*bd, "emisora_nombre", "Nueva");
    bd->lote("VACUUM INTO '" + (otra / "copia.db").string() + "'");
  }
  quitar_base(c);
  std::filesystem::rename(otra / "copia.db", c / "orquil.db");
  // Another process writes to the new file and keeps it open: its row waits in the log.
  auto escritor = Bd::abrir((c / "orquil.db").string());
  escritor->lote("PRAGMA journal_mode=WAL");
  guardar_config(*escritor, "botonera", "del otro proceso");
  ASSERT_TRUE(std::filesystem::exists(c / "orquil.db-wal"));
  auto bd = abrir_base(c.ruta());
  ASSERT_TRUE(bd.ok()) << bd.error();
  EXPECT_EQ(leer_config(*bd, "emisora_nombre"), std::optional<std::string>("Nueva"));
  EXPECT_EQ(leer_config(*bd, "botonera"), std::optional<std::string>("del otro proceso"));
}

}  // namespace orquil::prueba

namespace orquil::prueba {

// A kept statement is lent to one user at a time: the same text asked for again while it is out is
// a statement of its own, and one still out when its connection goes keeps that connection out of
// the pool and is finished when it comes back.
TEST(Base, UnaSentenciaGuardadaSePrestaAUnoALaVez) {
  CarpetaTemporal c;
  {
    auto bd = abrir_base(c.ruta());
    guardar_config(*bd, "a", "1");
    guardar_config(*bd, "b", "2");
  }
  const char* sql = "SELECT valor FROM configuracion WHERE clave = ?1";
  sqlite3* prestada_al_cerrar = nullptr;
  std::optional<Sentencia> fuera;
  {
    auto bd = abrir_base(c.ruta());
    auto a = bd->consultar_guardada(sql, "a");
    auto b = bd->consultar_guardada(sql, "b");
    ASSERT_TRUE(a.paso());
    ASSERT_TRUE(b.paso());
    EXPECT_EQ(a.texto(0), "1");
    EXPECT_EQ(b.texto(0), "2");
    fuera.emplace(bd->consultar_guardada(sql, "a"));
    prestada_al_cerrar = bd->crudo();
  }
  {
    auto bd = abrir_base(c.ruta());
    EXPECT_NE(bd->crudo(), prestada_al_cerrar);
    EXPECT_EQ(leer_config(*bd, "b"), std::optional<std::string>("2"));
  }
  fuera.reset();
}

}  // namespace orquil::prueba

namespace orquil::prueba {

// Connections waiting in the pool after several commands read at once: the one handed out next
// keeps its page cache (a command at a time reads warm), the ones under it gave theirs back, so a
// burst of parallel reads leaves no caches behind.
TEST(Base, LasConexionesQueEsperanBajoOtraNoGuardanSuCache) {
  CarpetaTemporal c;
  {
    auto bd = abrir_base(c.ruta());
    bd->lote(
        "CREATE TABLE carga (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 4000) INSERT INTO carga SELECT printf('%.1000c', 'x') FROM n");
  }
  auto cache = [](Bd& bd) {
    int usada = 0, pico = 0;
    sqlite3_db_status(bd.crudo(), SQLITE_DBSTATUS_CACHE_USED, &usada, &pico, 0);
    return usada;
  };
  auto leer = [](Bd& bd) {
    auto s = bd.consultar("SELECT SUM(LENGTH(x)) FROM carga");
    s.paso();
    return s.entero(0);
  };
  // Four at once, each reading the whole table, handed back in turn.
  auto cuatro = [&] {
    std::vector<Bd> abiertas;
    for (int i = 0; i < 4; ++i) abiertas.push_back(std::move(abrir_base(c.ruta())).valor());
    return abiertas;
  };
  {
    auto abiertas = cuatro();
    for (auto& bd : abiertas) {
      EXPECT_EQ(leer(bd), 4000000);
      EXPECT_GT(cache(bd), 1 << 20);
    }
  }
  {
    // Handed out again, the last handed back first.
    auto abiertas = cuatro();
    EXPECT_GT(cache(abiertas[0]), 1 << 20) << "la conexión que se entrega primero perdió su caché";
    for (size_t i = 1; i < abiertas.size(); ++i) EXPECT_LT(cache(abiertas[i]), 64 << 10) << "conexión " << i;
    for (auto& bd : abiertas) EXPECT_EQ(leer(bd), 4000000);
  }
  // A command at a time keeps reading warm.
  for (int k = 0; k < 3; ++k) {
    auto bd = abrir_base(c.ruta());
    EXPECT_GT(cache(*bd), 1 << 20);
    EXPECT_EQ(leer(*bd), 4000000);
  }
}

}  // namespace orquil::prueba
