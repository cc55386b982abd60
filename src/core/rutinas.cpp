/*
 * Turns clock readings, dates, times, numbers and UTF-8 text between the forms the rest of the
 * program needs, and writes files so that a reader finds the old content or the new one. The
 * functions keep no state between calls. Dates and times first try the fixed-width form directly
 * and fall back to splitting on the separator and parsing piece by piece. Text repair rests on one
 * strict sequence checker, while counting, validating and trimming step through ICU's macros,
 * whose indexes are 32-bit. Saving a text puts a byte order mark in front and passes it to the
 * atomic writer, which creates a temporary file, flushes it and renames it.
 */
#include "core/rutinas.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/aleatorio.hpp"
#include "core/errores_sistema.hpp"
#include "core/fechas.hpp"

namespace orquil {

size_t largo_utf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // The second byte normally spans 80..BF; four lead bytes narrow that range, which is how
  // overlong forms, surrogates and code points above U+10FFFF are refused. For example E0 80 80
  // fails because E0 needs at least A0 next. Leads C0 and C1 could only begin overlong forms, so
  // they match no branch and give 0.
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text gives 0 instead of
  // reading past it.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < min2 || b(i + 1) > max2) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

namespace {


}  // namespace


int64_t ahora_ms() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : ms;
}

namespace {

// Optional '+' then one or more ASCII digits; signed 64-bit range.
std::optional<int64_t> leer_natural_con_mas(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tested before multiplying, so v * 10 + d can't overflow. With v = 922337203685477580, a next
    // digit of 7 still fits and gives the maximum, while 8 lowers the bound to 922337203685477579
    // and is refused.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Optional '+' or '-' then one or more ASCII digits; signed 64-bit range.
std::optional<int64_t> leer_entero_con_signo(std::string_view s) {
  bool negativo = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negativo = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // The negative side reaches one further than the positive, so the magnitude is gathered unsigned
  // against its own limit.
  const uint64_t limite = negativo ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                   : uint64_t(std::numeric_limits<int64_t>::max());
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (v > (limite - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (negativo) return v == limite ? std::numeric_limits<int64_t>::min() : -int64_t(v);
  return int64_t(v);
}

// Empty pieces are kept and there is at least one: "5::7" gives "5", "" and "7", and an empty text
// gives one empty piece. The views point into `s`, which must outlive them.
std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t ini = 0;
  while (true) {
    size_t p = s.find(sep, ini);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(ini));
      return out;
    }
    out.push_back(s.substr(ini, p - ini));
    ini = p + 1;
  }
}

}  // namespace

std::optional<int64_t> fecha_a_dias(std::string_view texto) {
  int64_t anio = 0, mes = 0, dia = 0;
  // The form the program writes, YYYY-MM-DD, read directly: a break builder reads every campaign's
  // dates at every break of a day.
  auto digito = [&](size_t i) { return texto[i] >= '0' && texto[i] <= '9'; };
  // The length is tested first, so the fixed positions read after it exist.
  if (texto.size() == 10 && texto[4] == '-' && texto[7] == '-' && digito(0) && digito(1) && digito(2) && digito(3) &&
      digito(5) && digito(6) && digito(8) && digito(9)) {
    auto cifra = [&](size_t i) { return int64_t(texto[i] - '0'); };
    anio = cifra(0) * 1000 + cifra(1) * 100 + cifra(2) * 10 + cifra(3);
    mes = cifra(5) * 10 + cifra(6);
    dia = cifra(8) * 10 + cifra(9);
  } else {
    // Looser forms such as "2024-1-5" or "+2024-01-05" come here. Pieces after the third are
    // ignored, and a leading '-' leaves an empty first piece, which is refused.
    auto piezas = partir(texto, '-');
    if (piezas.size() < 3) return std::nullopt;
    auto a = leer_natural_con_mas(piezas[0]);
    auto m = leer_natural_con_mas(piezas[1]);
    auto d = leer_natural_con_mas(piezas[2]);
    if (!a || !m || !d) return std::nullopt;
    anio = *a;
    mes = *m;
    dia = *d;
  }
  // Both paths meet here, so the range holds for either, and the casts to unsigned below can't
  // lose anything.
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || anio < 1900 || anio > 2999) return std::nullopt;
  return calcular_dias_civiles(anio, static_cast<unsigned>(mes), static_cast<unsigned>(dia));
}

std::string dias_a_fecha(int64_t dias) {
  const FechaCivil f = fecha_civil(dias);
  return fmt::format("{:04}-{:02}-{:02}", f.anio, f.mes, f.dia);
}

int64_t texto_a_segundos(std::string_view texto) {
  // The form every log item carries, HH:MM:SS, read directly.
  auto digito = [&](size_t i) { return texto[i] >= '0' && texto[i] <= '9'; };
  // No field is checked against 59 or 23, which agrees with the general path: "99:99:99" gives
  // 356400 + 5940 + 99 = 362439.
  if (texto.size() == 8 && texto[2] == ':' && texto[5] == ':' && digito(0) && digito(1) && digito(3) && digito(4) &&
      digito(6) && digito(7)) {
    auto dos = [&](size_t i) { return int64_t(texto[i] - '0') * 10 + (texto[i + 1] - '0'); };
    return dos(0) * 3600 + dos(3) * 60 + dos(6);
  }
  int64_t partes[3] = {0, 0, 0};
  int n = 0;
  // A skipped piece takes no place, so the numbers after it move up: "x:5:10" is read as 5 hours
  // and 10 minutes, 18600. Numbers after the third are dropped.
  for (auto pieza : partir(texto, ':')) {
    auto v = leer_entero_con_signo(pieza);
    if (!v) continue;
    if (n < 3) partes[n] = *v;
    ++n;
  }
  // Sums wrap in two's complement rather than overflow into undefined behaviour.
  uint64_t s = uint64_t(partes[0]) * 3600u + uint64_t(partes[1]) * 60u + uint64_t(partes[2]);
  return int64_t(s);
}

int64_t a_entero_saturado(double v) {
  if (std::isnan(v)) return 0;
  // The constant is 2^63, since a double can't hold the int64_t maximum exactly. Casting a value
  // outside the range is undefined, so both ends are settled before the cast.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string texto_min_seg(double segundos) {
  if (std::isnan(segundos) || segundos < 0) segundos = 0;
  // Rounding comes before the split into minutes, so 59.5 becomes 60 and prints "1:00", not
  // "0:60".
  int64_t s = a_entero_saturado(std::round(segundos));
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string primeros_caracteres(std::string_view texto, size_t n) {
  size_t i = 0, contados = 0;
  while (i < texto.size() && contados < n) {
    unsigned char c = static_cast<unsigned char>(texto[i]);
    // The length comes from the lead byte alone, without checking what follows; a stray
    // continuation byte counts as one character. The clamp below keeps a truncated last sequence
    // inside the text.
    size_t largo = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i = std::min(texto.size(), i + largo);
    ++contados;
  }
  return std::string(texto.substr(0, i));
}

std::optional<std::string> nulo_en_ruta(std::string_view ruta) {
  if (ruta.find('\0') == std::string_view::npos) return std::nullopt;
  // Shown with the NUL written as "\0", so the operator sees where it was.
  std::string visible;
  for (char c : primeros_caracteres(ruta, 200)) {
    if (c == '\0') visible += "\\0";
    else visible += c;
  }
  return fmt::format("La ruta «{}» contiene un carácter nulo (\\0) y no se puede usar", visible);
}

std::string citar(std::string_view recibido) {
  std::string c = primeros_caracteres(recibido, 200);
  // The quote is a prefix of what came in, so fewer bytes means something was cut.
  if (c.size() < recibido.size()) c += "…";
  return c;
}

std::string bytes_a_hex(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned so a byte of 80 or above doesn't turn into a negative index.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

size_t contar_caracteres(std::string_view texto) {
  size_t n = 0;
  int32_t i = 0, largo = static_cast<int32_t>(texto.size());
  while (i < largo) {
    UChar32 c;
    U8_NEXT(texto.data(), i, largo, c);
    ++n;
  }
  return n;
}

bool es_utf8_valido(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    // Most text is ASCII: eight bytes at a time while none has its high bit set.
    uint64_t ocho;
    while (n - i >= 8 && (std::memcpy(&ocho, p + i, 8), (ocho & 0x8080808080808080ull) == 0)) i += 8;
    if (i >= n) break;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_con_reemplazo(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = largo_utf8(bytes, i);
    if (n > 0) {
      r.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    r.append("\xEF\xBF\xBD");
    // One replacement per maximal invalid prefix: skip the lead byte and the continuation bytes
    // that were still acceptable after it.
    size_t j = i + 1;
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t esperado = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    while (j < bytes.size() && j < i + esperado && (static_cast<unsigned char>(bytes[j]) & 0xC0) == 0x80) {
      // Only the second byte has a narrower range. E2 82 41 gives one U+FFFD and then "A", but in
      // E0 80 the 80 could not follow E0, so it stays behind and gets a U+FFFD of its own.
      if (j == i + 1) {
        unsigned char d = static_cast<unsigned char>(bytes[j]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
          break;
      }
      ++j;
    }
    i = j;
  }
  return r;
}

void minusculas_ascii_en(std::string_view texto, std::string& destino) {
  destino.assign(texto);
  for (auto& c : destino)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

std::string minusculas_ascii(std::string_view texto) {
  std::string r;
  minusculas_ascii_en(texto, r);
  return r;
}

std::string recortar_espacios(std::string_view texto) {
  int32_t ini = 0, fin = static_cast<int32_t>(texto.size());
  while (ini < fin) {
    int32_t j = ini;
    UChar32 c;
    U8_NEXT(texto.data(), j, fin, c);
    // A malformed byte decodes as negative and ends the trimming, so broken input is kept rather
    // than eaten as space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    ini = j;
  }
  while (fin > ini) {
    int32_t j = fin;
    UChar32 c;
    // Steps back one whole character, never before `ini`, so a text of only spaces, already used
    // up by the first loop, ends empty.
    U8_PREV(texto.data(), ini, j, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fin = j;
  }
  return std::string(texto.substr(ini, fin - ini));
}

std::string minusculas_unicode(std::string_view s) {
  // Fast path for ASCII and Latin-1, the whole of most Spanish tags: there the full lower case of
  // U+00C0..U+00DE (but U+00D7) is the code point 0x20 above, and every other character is its own.
  // Libraries are keyed by this for every song, and ICU costs a conversion each time.
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    auto d = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((c == 0xC2 || c == 0xC3) && d >= 0x80 && d <= 0xBF) {
      // For example É, C3 89, becomes é, C3 A9. The excluded 97 is the multiplication sign, which
      // has no lower case.
      if (c == 0xC3 && d <= 0x9E && d != 0x97) d += 0x20;
      r += static_cast<char>(c);
      r += static_cast<char>(d);
      ++i;
      continue;
    }
    // Any other character sends the whole text to ICU, and what was built so far is discarded:
    // some mappings depend on neighbours, as the final sigma does, so converting only the rest
    // could differ.
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on any system; a Turkish one would lower "I" to a
    // dotless i.
    u.toLower(icu::Locale::getRoot());
    r.clear();
    u.toUTF8String(r);
    return r;
  }
  return r;
}

Resultado<void> escribir_archivo_atomico(const std::string& ruta, std::string_view contenido, unsigned modo) {
  namespace fs = std::filesystem;
  fs::path destino(ruta);
  fs::path carpeta = destino.parent_path();
  if (carpeta.empty()) carpeta = ".";
  auto sufijo = bytes_a_hex(bytes_aleatorios_o_vacio(6));
  // Kept in the target's folder because rename can't cross file systems.
  fs::path temporal = carpeta / fmt::format(".{}.{}.tmp", destino.filename().string(), sufijo);
  // O_EXCL makes an existing file or link with that name an error instead of something to
  // overwrite.
  int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(modo));
  if (fd < 0) return fallo(texto_error_sistema(errno));
  const char* p = contenido.data();
  size_t resta = contenido.size();
  while (resta > 0) {
    // write may take fewer bytes than asked, so the loop advances by what it took; an interrupted
    // call is simply repeated.
    ssize_t w = ::write(fd, p, resta);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may change errno before the message is built.
      int e = errno;
      ::close(fd);
      ::unlink(temporal.c_str());
      return fallo(texto_error_sistema(e));
    }
    p += w;
    resta -= size_t(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(temporal.c_str());
    return fallo(texto_error_sistema(e));
  }
  // Only after the flush, so the target's name never points to content that hasn't been sent to
  // disk. Until this succeeds the old file stays as it was.
  if (::rename(temporal.c_str(), destino.c_str()) != 0) {
    int e = errno;
    ::unlink(temporal.c_str());
    return fallo(texto_error_sistema(e));
  }
  return {};
}

Resultado<void> guardar_texto_en_archivo(const std::string& ruta, std::string_view texto) {
  std::string contenido = "\xEF\xBB\xBF";
  contenido.append(texto);
  auto r = escribir_archivo_atomico(ruta, contenido);
  if (!r) return fallo(fmt::format("No se pudo guardar el archivo: {}", r.error()));
  return {};
}

}  // namespace orquil
