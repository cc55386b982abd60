#include "core/bd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "core/reglas_hilos.hpp"

namespace orquil {

namespace {

// Writers of this process that are waiting for the write lock right now, so that background
// batches can let them in (Bloqueo::Cediendo). A thread counts from its statement's first busy
// answer until that statement returns; connections are used by one thread at a time.
constexpr auto kEsperaMaxima = std::chrono::milliseconds(5000);
// How long a background batch holds back for waiting writers before it takes its turn anyway.
constexpr auto kCesionMaxima = std::chrono::milliseconds(2000);
Cerrojo g_espera_m{OrdenCerrojo::EsperaEscrituraBd};
std::condition_variable_any g_espera_cv;
int g_esperando ORQUIL_GUARDADO_POR(g_espera_m) = 0;
thread_local bool t_esperando = false;
thread_local std::chrono::steady_clock::time_point t_desde;

// The busy timeout, with the wait cut short whenever a writer of this process lets go.
int al_encontrar_ocupado(void*, int veces) {
  static constexpr int kPausasMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto ahora = std::chrono::steady_clock::now();
  CerrojoTomado lk(g_espera_m);
  if (veces == 0 || !t_esperando) {
    if (!t_esperando) ++g_esperando;
    t_esperando = true;
    t_desde = ahora;
  }
  auto queda = kEsperaMaxima - (ahora - t_desde);
  if (queda <= std::chrono::steady_clock::duration::zero()) return 0;
  auto pausa = std::chrono::milliseconds(kPausasMs[std::min<size_t>(size_t(veces), std::size(kPausasMs) - 1)]);
  g_espera_cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(pausa, queda));
  return 1;
}

// After every call into SQLite that may have waited: this thread no longer waits.
inline void dejar_de_esperar() {
  if (!t_esperando) [[likely]]
    return;
  {
    CerrojoTomado lk(g_espera_m);
    t_esperando = false;
    --g_esperando;
  }
  g_espera_cv.notify_all();
}

void avisar_lock_libre() { g_espera_cv.notify_all(); }

void ceder_a_los_que_esperan() {
  CerrojoTomado lk(g_espera_m);
  const auto hasta = std::chrono::steady_clock::now() + kCesionMaxima;
  while (g_esperando != 0)
    if (g_espera_cv.wait_until(lk, hasta) == std::cv_status::timeout) break;
}

}  // namespace

Sentencia::Sentencia(sqlite3* bd, std::string_view sql) : bd_(bd) {
  int rc = sqlite3_prepare_v2(bd_, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  dejar_de_esperar();
  if (rc != SQLITE_OK) lanzar(rc);
}

// The statements a connection keeps prepared. Each is lent to one Sentencia at a time; one whose
// connection was closed meanwhile is finalized when it comes back.
struct SentenciasGuardadas {
  struct Entrada {
    std::string sql;
    sqlite3_stmt* st;
    bool prestada;
    uint64_t usada;  // when it was last lent, to give up the longest unused when full
  };
  std::vector<Entrada> entradas;
  uint64_t usos = 0;
  bool cerrada = false;

  void devolver(sqlite3_stmt* st) {
    for (auto& e : entradas)
      if (e.st == st) {
        if (cerrada) {
          sqlite3_finalize(st);
          e.st = nullptr;
        } else {
          sqlite3_reset(st);
          sqlite3_clear_bindings(st);
        }
        e.prestada = false;
        return;
      }
  }
  // Every statement open on `h` is one of these, none lent.
  bool solo_guardadas(sqlite3* h) const {
    for (sqlite3_stmt* st = sqlite3_next_stmt(h, nullptr); st; st = sqlite3_next_stmt(h, st)) {
      bool nuestra = false;
      for (const auto& e : entradas) nuestra = nuestra || (e.st == st && !e.prestada);
      if (!nuestra) return false;
    }
    return true;
  }
  // Before the connection closes: those lent are finalized as they come back.
  void cerrar() {
    cerrada = true;
    for (auto& e : entradas)
      if (!e.prestada && e.st) {
        sqlite3_finalize(e.st);
        e.st = nullptr;
      }
  }
};

namespace {
// Room for what a day's generation and the page's usual reads run, each at a time: a command
// that reads a few dozen fixed statements parses none of them again on its next run.
constexpr size_t kMaxGuardadas = 64;

// Connections open in this process, idle or in use: an orderly stop waits for them to close.
Cerrojo g_abiertas_m{OrdenCerrojo::AbiertasBd};
std::condition_variable_any g_abiertas_cv;
int g_abiertas ORQUIL_GUARDADO_POR(g_abiertas_m) = 0;
// The files an orderly stop has closed: nothing commits to them any more, whoever still holds a
// connection (a background job the stop did not wait for), so the journal folded into the file at
// the stop stays empty until the process ends. Read from inside a commit, whatever the committing
// thread holds: the lock is taken around nothing else there.
std::vector<IdentidadArchivo> g_cerradas ORQUIL_GUARDADO_POR(g_abiertas_m);
std::atomic<bool> g_hay_cerradas{false};

// SQLite turns the commit into a rollback when this answers non-zero.
int rechazar_tras_el_cierre(void* conexion) {
  if (!g_hay_cerradas.load(std::memory_order_acquire)) [[likely]]
    return 0;
  const char* nombre = sqlite3_db_filename(static_cast<sqlite3*>(conexion), "main");
  if (!nombre || !*nombre) return 0;
  const auto archivo = IdentidadArchivo::de(nombre);
  if (!archivo.existe()) return 0;
  CerrojoTomado lk(g_abiertas_m);
  return std::find(g_cerradas.begin(), g_cerradas.end(), archivo) != g_cerradas.end() ? 1 : 0;
}

void contar_abierta() {
  CerrojoTomado lk(g_abiertas_m);
  ++g_abiertas;
}

void cerrar_conexion(sqlite3* h, SentenciasGuardadas* g) {
  if (g) g->cerrar();
  sqlite3_close_v2(h);
  {
    CerrojoTomado lk(g_abiertas_m);
    --g_abiertas;
  }
  g_abiertas_cv.notify_all();
}
}  // namespace

Sentencia::~Sentencia() {
  if (!st_) return;
  if (guardadas_)
    guardadas_->devolver(st_);
  else
    sqlite3_finalize(st_);
}

Sentencia Bd::guardada(std::string_view sql) {
  if (!guardadas_) guardadas_ = std::make_shared<SentenciasGuardadas>();
  SentenciasGuardadas& g = *guardadas_;
  for (auto& e : g.entradas)
    if (e.sql == sql) {
      if (e.prestada) return Sentencia(bd_, sql);
      e.prestada = true;
      e.usada = ++g.usos;
      return Sentencia(bd_, e.st, guardadas_);
    }
  // Full: the statement unused longest makes room, unless every one is lent.
  SentenciasGuardadas::Entrada* sitio = nullptr;
  if (g.entradas.size() >= kMaxGuardadas) {
    for (auto& e : g.entradas)
      if (!e.prestada && (!sitio || e.usada < sitio->usada)) sitio = &e;
    if (!sitio) return Sentencia(bd_, sql);
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(bd_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  dejar_de_esperar();
  if (rc != SQLITE_OK) throw ErrorBd(sqlite3_errmsg(bd_), rc);
  if (sitio) {
    sqlite3_finalize(sitio->st);
    *sitio = {std::string(sql), st, true, ++g.usos};
  } else {
    g.entradas.push_back({std::string(sql), st, true, ++g.usos});
  }
  return Sentencia(bd_, st, guardadas_);
}

void Sentencia::lanzar(int rc) const { throw ErrorBd(sqlite3_errmsg(bd_), rc); }

Sentencia& Sentencia::bind(int i, std::nullptr_t) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK) lanzar(rc);
  return *this;
}
Sentencia& Sentencia::bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK) lanzar(rc);
  return *this;
}
Sentencia& Sentencia::bind(int i, double v) {
  int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK) lanzar(rc);
  return *this;
}
Sentencia& Sentencia::bind(int i, std::string_view v) {
  int rc = sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) lanzar(rc);
  return *this;
}

bool Sentencia::paso() {
  int rc = sqlite3_step(st_);
  dejar_de_esperar();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  lanzar(rc);
}

void Sentencia::ejecutar() {
  while (paso()) {
  }
}

void Sentencia::reiniciar() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

bool Sentencia::nulo(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
int Sentencia::tipo(int c) const { return sqlite3_column_type(st_, c); }
std::string Sentencia::nombre_columna(int c) const {
  const char* n = sqlite3_column_name(st_, c);
  return n ? n : "";
}
int64_t Sentencia::entero(int c) const { return sqlite3_column_int64(st_, c); }
double Sentencia::real(int c) const { return sqlite3_column_double(st_, c); }
std::string_view Sentencia::vista_texto(int c) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string_view();
}
std::string Sentencia::texto(int c) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string();
}
std::optional<int64_t> Sentencia::opt_entero(int c) const {
  if (nulo(c)) return std::nullopt;
  return entero(c);
}
std::optional<double> Sentencia::opt_real(int c) const {
  if (nulo(c)) return std::nullopt;
  return real(c);
}
std::optional<std::string> Sentencia::opt_texto(int c) const {
  if (nulo(c)) return std::nullopt;
  return texto(c);
}

namespace {
// Debian's SQLite zeroes every freed page by default, which doubles the writes of a replaced long
// row (a day's log). Only secrets need that, and their writes ask for it (BorradoSeguro).
constexpr const char* kBorradoRapido = "PRAGMA secure_delete=FAST";
}  // namespace

BorradoSeguro::BorradoSeguro(Bd& bd) : bd_(bd) { bd_.lote("PRAGMA secure_delete=ON"); }
BorradoSeguro::~BorradoSeguro() { sqlite3_exec(bd_.crudo(), kBorradoRapido, nullptr, nullptr, nullptr); }

namespace {
// SQLite counts every allocation it makes for its memory statistics under one mutex for the whole
// process: every connection's reads meet there, the on-air choice's and those of threads running
// below the air, and one of those kept off the processor while it holds it makes all the others
// wait. Nothing here reads those statistics. Set once, before SQLite starts.
void preparar_sqlite() {
  static const bool listo = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)listo;
}
}  // namespace

Resultado<Bd> Bd::abrir(const std::string& ruta) {
  preparar_sqlite();
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(ruta.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string texto = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close(h);
    return fallo(texto);
  }
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_handler(h, al_encontrar_ocupado, nullptr);
  sqlite3_commit_hook(h, rechazar_tras_el_cierre, h);
  sqlite3_exec(h, kBorradoRapido, nullptr, nullptr, nullptr);
  contar_abierta();
  return Bd(h);
}

std::optional<CabeceraWal> Bd::cabecera_wal() const {
  // Mapping the index of a connection that has none makes it: the "-shm" file, and the lock that
  // keeps it. Outside a transaction the only journal file a connection keeps open is its WAL, opened
  // with the read that mapped the index; none before its first read, none with a rollback journal
  // (no connection here keeps the file locked for itself, which would keep that one open too).
  sqlite3_file* diario = nullptr;
  if (!sqlite3_get_autocommit(bd_) ||
      sqlite3_file_control(bd_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &diario) != SQLITE_OK || !diario ||
      !diario->pMethods)
    return std::nullopt;
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(bd_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods ||
      f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
    return std::nullopt;
  // Region 0 of the index (32 KB pages): the header is kept twice at its start, and a commit writes
  // the second copy, then the first. Read the other way round, two equal copies are a whole header.
  volatile void* region = nullptr;
  if (f->pMethods->xShmMap(f, 0, 32768, 0, &region) != SQLITE_OK || !region) return std::nullopt;
  // Each word loaded with acquire, so no load of the second copy comes before one of the first.
  const volatile uint32_t* p = static_cast<const volatile uint32_t*>(region);
  CabeceraWal primera, segunda;
  for (size_t i = 0; i < primera.size(); ++i) primera[i] = __atomic_load_n(&p[i], __ATOMIC_ACQUIRE);
  for (size_t i = 0; i < segunda.size(); ++i) segunda[i] = __atomic_load_n(&p[segunda.size() + i], __ATOMIC_ACQUIRE);
  if (primera != segunda) return std::nullopt;
  return primera;
}

IdentidadArchivo IdentidadArchivo::de(const std::string& ruta) {
  struct statx sx {};
  if (::statx(AT_FDCWD, ruta.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return {};
  IdentidadArchivo id;
  id.dispositivo = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.inodo = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    id.nacido_s = sx.stx_btime.tv_sec;
    id.nacido_ns = sx.stx_btime.tv_nsec;
  }
  return id;
}

namespace {

// Idle connections by path, each with what the opener learned of it, all to the one file the path
// named when they were handed back.
struct ConexionOciosa {
  sqlite3* bd;
  MarcaApertura marca;
  std::shared_ptr<SentenciasGuardadas> guardadas;
  bool sin_cache = false;  // its page cache was looked at (and given back if large) while it waited under another
};
struct Ociosas {
  IdentidadArchivo identidad;
  std::vector<ConexionOciosa> conexiones;
  void vaciar() {
    for (auto& l : conexiones) cerrar_conexion(l.bd, l.guardadas.get());
    conexiones.clear();
  }
};
Cerrojo g_ociosas_m{OrdenCerrojo::PoolConexionesBd};
std::map<std::string, Ociosas> g_ociosas ORQUIL_GUARDADO_POR(g_ociosas_m);
// The process stops: connections handed back are closed.
bool g_ociosas_cerradas ORQUIL_GUARDADO_POR(g_ociosas_m) = false;
constexpr size_t kMaxOciosas = 8;
// The page cache an idle connection under another gives back, in bytes: what a long read leaves,
// not the few pages of a small command.
constexpr int kCacheQueSeDevuelve = 512 << 10;

}  // namespace

Resultado<Bd> Bd::abrir_reutilizable(const std::string& ruta, const IdentidadArchivo& identidad) {
  if (identidad.existe()) {
    CerrojoTomado lk(g_ociosas_m);
    Ociosas& r = g_ociosas[ruta];
    if (r.identidad != identidad) {
      r.vaciar();
      r.identidad = identidad;
    } else if (!r.conexiones.empty()) {
      ConexionOciosa& l = r.conexiones.back();
      Bd bd(l.bd);
      bd.marca_ = l.marca;
      bd.guardadas_ = std::move(l.guardadas);
      r.conexiones.pop_back();
      bd.ruta_reuso_ = ruta;
      bd.identidad_ = identidad;
      return bd;
    }
  }
  auto bd = abrir(ruta);
  if (bd && identidad.existe()) {
    bd->ruta_reuso_ = ruta;
    bd->identidad_ = identidad;
  }
  return bd;
}

void Bd::cerrar() {
  if (!bd_) return;
  sqlite3* h = std::exchange(bd_, nullptr);
  memorias_.reset();
  // Back to the pool only while the path still names the file it was opened on, as far as the
  // last open saw: the next open looks again before it hands the connection out.
  const bool sin_sentencias = guardadas_ ? guardadas_->solo_guardadas(h) : sqlite3_next_stmt(h, nullptr) == nullptr;
  if (!ruta_reuso_.empty() && sqlite3_get_autocommit(h) && sin_sentencias) {
    bool guardada = false;
    {
      CerrojoTomado lk(g_ociosas_m);
      Ociosas& r = g_ociosas[ruta_reuso_];
      if (!g_ociosas_cerradas && r.identidad == identidad_ && r.conexiones.size() < kMaxOciosas) {
        // Only the connection handed out next keeps its page cache. The ones under it are there
        // for the moments several commands read at once: the one this covers gives its pages
        // back when it holds many (a burst of parallel reads, four song lists at once, leaves no
        // caches behind), once while it waits, so a command at a time never pays for it and the
        // small reads that meet now and then do not either.
        if (!r.conexiones.empty() && !r.conexiones.back().sin_cache) {
          ConexionOciosa& debajo = r.conexiones.back();
          int usada = 0, pico = 0;
          sqlite3_db_status(debajo.bd, SQLITE_DBSTATUS_CACHE_USED, &usada, &pico, 0);
          // Its pages go back to the pools they came from, for the next reads to reuse; nothing
          // trims every pool for them (core/memoria.hpp).
          if (usada >= kCacheQueSeDevuelve) sqlite3_db_release_memory(debajo.bd);
          debajo.sin_cache = true;
        }
        r.conexiones.push_back({h, marca_, std::move(guardadas_)});
        guardada = true;
      }
    }
    if (guardada) return;
  }
  cerrar_conexion(h, guardadas_.get());
  guardadas_.reset();
}

// After the wait nothing commits to that file any more in this process (a commit is rolled back
// instead), so a job still at work cannot put data back into the journal before the process ends.
void cerrar_conexiones(const std::string& ruta, std::chrono::milliseconds espera) {
  {
    CerrojoTomado lk(g_ociosas_m);
    g_ociosas_cerradas = true;
    for (auto& [_, r] : g_ociosas) r.vaciar();
  }
  bool cerradas;
  {
    CerrojoTomado lk(g_abiertas_m);
    const auto hasta = std::chrono::steady_clock::now() + espera;
    while (g_abiertas != 0 && g_abiertas_cv.wait_until(lk, hasta) != std::cv_status::timeout) {
    }
    cerradas = g_abiertas == 0;
    // From here on a connection still at work, or one opened later, commits nothing to the file: a
    // commit already under way finishes first, and the folding below waits for it.
    if (auto archivo = IdentidadArchivo::de(ruta); archivo.existe()) {
      g_cerradas.push_back(archivo);
      g_hay_cerradas.store(true, std::memory_order_release);
    }
  }
  if (cerradas) return;
  // A connection still at work (a long job, a stalled thread) keeps the journal: it is folded into
  // the file and emptied, waiting a little for a write in progress. Never creates the file.
  preparar_sqlite();
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(ruta.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 1000);
    sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close(h);
}

Bd& Bd::operator=(Bd&& o) noexcept {
  if (this != &o) {
    cerrar();
    bd_ = std::exchange(o.bd_, nullptr);
    ruta_reuso_ = std::move(o.ruta_reuso_);
    identidad_ = o.identidad_;
    marca_ = o.marca_;
    guardadas_ = std::move(o.guardadas_);
    memorias_ = std::move(o.memorias_);
  }
  return *this;
}

Bd::~Bd() { cerrar(); }

void Bd::lote(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(bd_, sql.c_str(), nullptr, nullptr, &msg);
  dejar_de_esperar();
  if (rc != SQLITE_OK) {
    std::string texto = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throw ErrorBd(texto, rc);
  }
}

Transaccion::Transaccion(Bd& bd, Bloqueo bloqueo) : bd_(bd) {
  if (bloqueo == Bloqueo::Cediendo) ceder_a_los_que_esperan();
  bd_.lote(bloqueo == Bloqueo::Diferido ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE");
}

Transaccion::~Transaccion() {
  if (hecha_) return;
  sqlite3_exec(bd_.crudo(), "ROLLBACK", nullptr, nullptr, nullptr);
  avisar_lock_libre();
}

void Transaccion::confirmar() {
  bd_.lote("COMMIT");
  hecha_ = true;
  avisar_lock_libre();
}

}  // namespace orquil
