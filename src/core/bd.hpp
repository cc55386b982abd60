#pragma once
// Thin RAII layer over SQLite: prepared statements with bound parameters only, batches,
// transactions. Failures throw ErrorBd carrying SQLite's own message, which is exactly the text a
// command answers (the dispatcher passes an escaping ErrorBd on unchanged); use capturar_bd()
// where a routine must return the error as a value instead.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/resultado.hpp"

namespace orquil {

class MemoriasBase;
struct SentenciasGuardadas;

class ErrorBd : public std::runtime_error {
 public:
  explicit ErrorBd(const std::string& texto, int codigo = SQLITE_ERROR)
      : std::runtime_error(texto), codigo_(codigo) {}
  int codigo() const { return codigo_; }

 private:
  int codigo_;
};

// The text of the data-access layer when a single-row query finds nothing.
inline constexpr const char* kSinFilas = "Query returned no rows";

class Sentencia {
 public:
  Sentencia(sqlite3* bd, std::string_view sql);
  Sentencia(Sentencia&& o) noexcept
      : bd_(o.bd_), st_(std::exchange(o.st_, nullptr)), guardadas_(std::move(o.guardadas_)) {}
  Sentencia& operator=(Sentencia&&) = delete;
  Sentencia(const Sentencia&) = delete;
  ~Sentencia();

  // Parameters are numbered from 1, as in SQL ("?1").
  Sentencia& bind(int i, std::nullptr_t);
  Sentencia& bind(int i, int64_t v);
  Sentencia& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Sentencia& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Sentencia& bind(int i, double v);
  Sentencia& bind(int i, float v) { return bind(i, static_cast<double>(v)); }
  Sentencia& bind(int i, std::string_view v);
  Sentencia& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Sentencia& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  template <class T>
  Sentencia& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, nullptr);
  }
  template <class... A>
  Sentencia& bind_todos(A&&... a) {
    int i = 0;
    (bind(++i, std::forward<A>(a)), ...);
    return *this;
  }

  // Advances one row: true when a row is available, false when done.
  bool paso();
  // Runs to completion (for statements without rows).
  void ejecutar();
  void reiniciar();

  bool nulo(int col) const;
  // SQLite's storage class of the column in the current row (SQLITE_INTEGER, ..., SQLITE_NULL).
  int tipo(int col) const;
  std::string nombre_columna(int col) const;
  int64_t entero(int col) const;
  double real(int col) const;
  std::string texto(int col) const;
  // The column's text without a copy; valid until the next step or reset.
  std::string_view vista_texto(int col) const;
  std::optional<int64_t> opt_entero(int col) const;
  std::optional<double> opt_real(int col) const;
  std::optional<std::string> opt_texto(int col) const;

 private:
  friend class Bd;
  // One of the connection's kept statements, lent until this object goes.
  Sentencia(sqlite3* bd, sqlite3_stmt* st, std::shared_ptr<SentenciasGuardadas> g)
      : bd_(bd), st_(st), guardadas_(std::move(g)) {}
  [[noreturn]] void lanzar(int rc) const;
  sqlite3* bd_;
  sqlite3_stmt* st_ = nullptr;
  std::shared_ptr<SentenciasGuardadas> guardadas_;  // set: st_ is lent, and goes back there
};

// Who a database file is. A file replaced, restored or deleted and made again at the same path is
// another one, even where the file system gives it the number of the one it replaced (its birth
// time then differs, where the file system keeps one).
struct IdentidadArchivo {
  uint64_t dispositivo = 0;
  uint64_t inodo = 0;  // 0: no file at that path
  int64_t nacido_s = 0;
  uint32_t nacido_ns = 0;

  static IdentidadArchivo de(const std::string& ruta);
  bool existe() const { return inodo != 0; }
  bool operator==(const IdentidadArchivo&) const = default;
  auto operator<=>(const IdentidadArchivo&) const = default;
};

// The header of a file's WAL index as shared by every connection of every process: each commit to
// the file, whoever makes it, writes it anew with its change counter moved on.
using CabeceraWal = std::array<uint32_t, 12>;

// What the opener (abrir_base) learned of a connection's file the last time it checked it; it
// stays with the connection while the connection waits in the pool for the next command.
struct MarcaApertura {
  bool wal = false;       // the journal mode was set through this connection
  bool revisada = false;  // schema and rows were found complete, with the values below
  uint32_t version_datos = 0;   // the file's data version then (SQLITE_FCNTL_DATA_VERSION)
  int64_t version_esquema = 0;  // PRAGMA schema_version then
  std::optional<CabeceraWal> cabecera;  // the WAL index's header, read before that check
};

class Bd {
 public:
  // Opens (creating when missing) with extended result codes and the 5000 ms busy timeout.
  static Resultado<Bd> abrir(const std::string& ruta);
  // Same, but reuses an idle connection to the same file (`identidad`, as the caller just found
  // it at `ruta`) when there is one, and hands the connection back on destruction (when no
  // transaction or statement is left open). A fresh connection parses the whole schema again,
  // which would dominate every small command. Idle connections to another file once at that path
  // are closed, never handed out.
  static Resultado<Bd> abrir_reutilizable(const std::string& ruta, const IdentidadArchivo& identidad);

  Bd(Bd&& o) noexcept
      : bd_(std::exchange(o.bd_, nullptr)),
        ruta_reuso_(std::move(o.ruta_reuso_)),
        identidad_(o.identidad_),
        marca_(o.marca_),
        guardadas_(std::move(o.guardadas_)),
        memorias_(std::move(o.memorias_)) {}
  Bd& operator=(Bd&& o) noexcept;
  Bd(const Bd&) = delete;
  ~Bd();

  Sentencia preparar(std::string_view sql) { return Sentencia(bd_, sql); }
  // The same, from the statements this connection keeps prepared (and takes along to the pool):
  // for the few statements nearly every command runs, whose parsing would otherwise cost more
  // than running them. `sql` is a constant text; a statement already lent is prepared afresh.
  Sentencia guardada(std::string_view sql);
  template <class... A>
  Sentencia consultar_guardada(std::string_view sql, A&&... a) {
    Sentencia s = guardada(sql);
    s.bind_todos(std::forward<A>(a)...);
    return s;
  }

  template <class... A>
  Sentencia consultar(std::string_view sql, A&&... a) {
    Sentencia s(bd_, sql);
    s.bind_todos(std::forward<A>(a)...);
    return s;
  }
  // One statement with parameters, run to completion; answers the number of rows changed.
  template <class... A>
  int ejecutar(std::string_view sql, A&&... a) {
    consultar(sql, std::forward<A>(a)...).ejecutar();
    return cambios();
  }
  // Several statements in one text; stops at the first failing one, whose error is thrown.
  void lote(const std::string& sql);

  int64_t ultimo_id() const { return sqlite3_last_insert_rowid(bd_); }
  int cambios() const { return sqlite3_changes(bd_); }
  sqlite3* crudo() const { return bd_; }
  // The header of the file's WAL index as it stands, read without a transaction or a lock (a
  // transaction costs four system calls): nothing was committed to the file since an earlier read
  // that answered the same. None while a commit is writing it, inside a transaction, or where this
  // connection has no WAL index of its own yet (it is never made here: only for a connection that
  // already read the file in WAL mode).
  std::optional<CabeceraWal> cabecera_wal() const;

  // The memories of this connection's file when it was opened for a context (abrir_base); none
  // on a connection opened by itself, whose readers then compute everything afresh.
  MemoriasBase* memorias() const { return memorias_.get(); }
  void usar_memorias(std::shared_ptr<MemoriasBase> m) { memorias_ = std::move(m); }

  // The file this connection was opened on, as abrir_reutilizable was told; and what the opener
  // last learned of it through this connection (kept in the pool with it).
  const IdentidadArchivo& identidad() const { return identidad_; }
  MarcaApertura& marca() { return marca_; }

 private:
  explicit Bd(sqlite3* bd) : bd_(bd) {}
  void cerrar();
  sqlite3* bd_;
  std::string ruta_reuso_;  // non-empty: hand back to the idle pool of this file
  IdentidadArchivo identidad_;
  MarcaApertura marca_;
  std::shared_ptr<SentenciasGuardadas> guardadas_;
  std::shared_ptr<MemoriasBase> memorias_;
};

// The database's part of an orderly stop. From now on no connection goes back to the idle pool:
// the idle ones are closed at once and those still in use as they are handed back, for up to
// `espera`. SQLite folds the journal into the file and removes it when the file's last connection
// closes; if one is still in use past the wait, the journal is folded in and emptied all the same.
// Either way the file `ruta` alone then holds everything committed, and no journal is left to be
// replayed over a copy put in its place.
void cerrar_conexiones(const std::string& ruta, std::chrono::milliseconds espera);

// When a transaction takes the write lock. A deferred one takes it at its first write, and when
// another connection has written since the transaction's first read, that upgrade fails at once
// ("database is locked") without waiting out the busy timeout. An immediate one waits for the
// lock at BEGIN, under the busy timeout, so work that reads and then writes never meets that.
// A yielding one is an immediate one for background jobs that write in many short batches: before
// taking the lock it lets in this process's writers that are already waiting for it. SQLite's busy
// wait only polls, and would hardly ever find the lock free in the instant between two batches, so
// an operator's save could wait out the whole job and fail with "database is locked".
enum class Bloqueo { Diferido, Inmediato, Cediendo };

// BEGIN on construction; ROLLBACK on destruction unless confirmar() ran.
class Transaccion {
 public:
  explicit Transaccion(Bd& bd, Bloqueo bloqueo = Bloqueo::Diferido);
  ~Transaccion();
  void confirmar();
  Transaccion(const Transaccion&) = delete;

 private:
  Bd& bd_;
  bool hecha_ = false;
};

// While it lives, freed pages are overwritten with zeros (a replaced or deleted secret must not
// linger in the file); connections otherwise only clear what costs no extra writes.
class BorradoSeguro {
 public:
  explicit BorradoSeguro(Bd& bd);
  ~BorradoSeguro();
  BorradoSeguro(const BorradoSeguro&) = delete;

 private:
  Bd& bd_;
};

// Runs f; an ErrorBd it throws becomes the error value with the database's own text.
template <class F>
auto capturar_bd(F&& f) -> Resultado<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

}  // namespace orquil
