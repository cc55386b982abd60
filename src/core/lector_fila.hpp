#pragma once
// Reading a row with strict column types: integers only from INTEGER, floats from INTEGER or
// REAL, texts only from TEXT, NULL only where the field is optional. The first mismatch is kept as
// the data-access layer's text ("Invalid column type Text at index: 0, name: generado_ms"); a
// reader then skips the row or answers that text, as its record says.
#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bd.hpp"

namespace orquil {

inline const char* nombre_tipo_columna(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

class LectorFila {
 public:
  explicit LectorFila(const Sentencia& s) : s_(s) {}

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

  int64_t entero(int c) { return acepta(c, false, SQLITE_INTEGER, -1) ? s_.entero(c) : 0; }
  double real(int c) { return acepta(c, false, SQLITE_FLOAT, SQLITE_INTEGER) ? s_.real(c) : 0; }
  std::string texto(int c) { return acepta(c, false, SQLITE_TEXT, -1) ? s_.texto(c) : std::string(); }
  // The optional readers ask the column's type once: a whole library's read calls them millions
  // of times.
  std::optional<int64_t> opt_entero(int c) {
    if (acepta(c, true, SQLITE_INTEGER, -1) != SQLITE_INTEGER) return std::nullopt;
    return s_.entero(c);
  }
  std::optional<double> opt_real(int c) {
    if (const int t = acepta(c, true, SQLITE_FLOAT, SQLITE_INTEGER); t == kNoAcepta || t == SQLITE_NULL)
      return std::nullopt;
    return s_.real(c);
  }
  std::optional<std::string> opt_texto(int c) {
    if (acepta(c, true, SQLITE_TEXT, -1) != SQLITE_TEXT) return std::nullopt;
    return s_.texto(c);
  }

  // Into a record's own strings, whose storage a long list reuses row after row.
  void texto(int c, std::string& d) {
    if (acepta(c, false, SQLITE_TEXT, -1)) {
      d.assign(s_.vista_texto(c));
    } else {
      d.clear();
    }
  }
  void opt_texto(int c, std::optional<std::string>& d) {
    if (acepta(c, true, SQLITE_TEXT, -1) != SQLITE_TEXT) {
      d.reset();
      return;
    }
    if (!d) d.emplace();
    d->assign(s_.vista_texto(c));
  }
  // Valid until the next step.
  std::optional<std::string_view> opt_vista(int c) {
    if (acepta(c, true, SQLITE_TEXT, -1) != SQLITE_TEXT) return std::nullopt;
    return s_.vista_texto(c);
  }

 private:
  // The column's type when accepted, else kNoAcepta (0: no SQLite type).
  static constexpr int kNoAcepta = 0;
  int acepta(int c, bool opcional, int tipo, int otro) {
    if (error_) return kNoAcepta;
    int t = s_.tipo(c);
    if (t == tipo || t == otro || (opcional && t == SQLITE_NULL)) return t;
    error_ = fmt::format("Invalid column type {} at index: {}, name: {}", nombre_tipo_columna(t), c,
                         s_.nombre_columna(c));
    return kNoAcepta;
  }
  const Sentencia& s_;
  std::optional<std::string> error_;
};

}  // namespace orquil
