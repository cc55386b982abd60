#pragma once
// What a station's administrator does to orquil.db with SQLite's own tools while the program runs:
// a copy taken, an older copy restored over the open file, a copy put in its place, rows written
// by hand around the program's change log. The differential tests of the memories kept between
// commands run these as steps among the program's own edits.
#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/bd.hpp"

namespace orquil::prueba {

inline Bd abrir_a_mano(const std::filesystem::path& ruta) {
  auto bd = Bd::abrir(ruta.string());
  if (!bd) throw std::runtime_error(bd.error());
  return std::move(bd).valor();
}

// A whole copy of the file as `bd` reads it now, at `destino`.
inline void copiar_base(Bd& bd, const std::filesystem::path& destino) {
  std::filesystem::remove(destino);
  bd.consultar("VACUUM INTO ?1", destino.string()).ejecutar();
}

// `copia` written over the file at `base` through SQLite's backup API, as sqlite3's ".restore"
// does: the same file, its pages replaced, its change counters back at the copy's.
inline void restaurar_copia(const std::filesystem::path& base, const std::filesystem::path& copia) {
  Bd destino = abrir_a_mano(base);
  Bd origen = abrir_a_mano(copia);
  sqlite3_backup* b = sqlite3_backup_init(destino.crudo(), "main", origen.crudo(), "main");
  if (!b) throw std::runtime_error(sqlite3_errmsg(destino.crudo()));
  const int paso = sqlite3_backup_step(b, -1);
  const int fin = sqlite3_backup_finish(b);
  if (paso != SQLITE_DONE || fin != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(destino.crudo()));
}

// `copia` renamed into the place of the file at `base`, as an administrator puts a file in place:
// the open file's journal written into it first and taken away with it, so the new file starts
// without the old one's. Connections still open keep reading the old file.
inline void poner_en_su_lugar(const std::filesystem::path& copia, const std::filesystem::path& base) {
  {
    Bd bd = abrir_a_mano(base);
    bd.lote("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  for (const char* sufijo : {"-wal", "-shm"}) std::filesystem::remove(base.string() + sufijo);
  std::filesystem::rename(copia, base);
}

// The value of one change counter of `bd` ("biblioteca", "historial_altas"…), 0 before its first.
inline int64_t contador(Bd& bd, const std::string& que) {
  auto s = bd.consultar("SELECT version FROM cambios_datos WHERE que = ?1", que);
  return s.paso() ? s.entero(0) : 0;
}

// Runs `hacer` from another thread, on a connection of its own, and waits for it to commit.
inline void desde_otro_hilo(const std::filesystem::path& base, const std::function<void(Bd&)>& hacer) {
  std::exception_ptr error;
  std::thread hilo([&] {
    try {
      Bd bd = abrir_a_mano(base);
      hacer(bd);
    } catch (...) {
      error = std::current_exception();
    }
  });
  hilo.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace orquil::prueba
