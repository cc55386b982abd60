#pragma once
// Time, date and text routines shared by every subsystem. All are pure (ahora_ms reads the clock).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

// Wall-clock instant in Unix milliseconds; 0 when the clock stands before 1970.
int64_t ahora_ms();

// "YYYY-MM-DD" (year 1900..2999, month 1..12, day 1..31; the day is not checked against the
// month, so it runs on into the next one) to days since 1970-01-01.
std::optional<int64_t> fecha_a_dias(std::string_view texto);
std::string dias_a_fecha(int64_t dias);

// "H:M[:S]" to seconds; pieces that are not integers are skipped; no number gives 0.
int64_t texto_a_segundos(std::string_view texto);
// Seconds to "m:ss" (rounded half away from zero; negative and NaN count as 0).
std::string texto_min_seg(double segundos);

// The first n Unicode characters of a UTF-8 text; a character is never split.
std::string primeros_caracteres(std::string_view texto, size_t n);
// What a message quotes of something it received, however long that was: its first 200
// characters, and "…" when there was more.
std::string citar(std::string_view recibido);
std::string bytes_a_hex(std::string_view bytes);
// Number of Unicode characters of a UTF-8 text (a malformed byte counts as one).
size_t contar_caracteres(std::string_view texto);
// Whether the bytes are well-formed UTF-8.
bool es_utf8_valido(std::string_view s);
// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
size_t largo_utf8(std::string_view s, size_t i);
// UTF-8 with every invalid sequence replaced by U+FFFD (text from outside, before it enters JSON).
std::string utf8_con_reemplazo(std::string_view bytes);
// The text without Unicode White_Space characters at both ends (what the page would call trim).
std::string recortar_espacios(std::string_view texto);
// The full Unicode lower-case form (one character may become several; a final capital sigma
// becomes the final small sigma). ASCII-only texts take a fast path with the same result.
std::string minusculas_unicode(std::string_view s);
// The text with A-Z lowered and every other byte kept (header values, link endings, keywords).
std::string minusculas_ascii(std::string_view texto);
// The same into `destino`, whose storage is used again (a key per row of a long reading).
void minusculas_ascii_en(std::string_view texto, std::string& destino);

// Floor division and modulo for day arithmetic (correct before 1970 and for negative offsets).
inline int64_t div_piso(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int64_t mod_piso(int64_t a, int64_t b) { return a - div_piso(a, b) * b; }

// Saturating float-to-integer conversion; NaN gives 0.
int64_t a_entero_saturado(double v);
// 64-bit sums, differences and products that stop at the ends of the range instead of wrapping:
// times built from numbers the page sends must never turn into nonsense on overflow.
inline int64_t sumar_saturado(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
inline int64_t restar_saturado(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}
inline int64_t multiplicar_saturado(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}
// Non-finite values become 0.
inline float finito_o_cero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Writes the UTF-8 byte order mark and the text to `ruta`, through a temporary file in the same
// folder renamed into place, so a failure never leaves a half-written file behind.
Resultado<void> guardar_texto_en_archivo(const std::string& ruta, std::string_view texto);

// Writes bytes to `ruta` the same safe way (temporary file, flush, rename over the target). The file
// gets `modo` (less the process's umask); 0600 for the program's own files in the data folder.
Resultado<void> escribir_archivo_atomico(const std::string& ruta, std::string_view contenido,
                                         unsigned modo = 0644);

// The refusal of a path that holds a NUL character, or nothing when it holds none. The system reads
// a name only up to its first NUL, so such a path would act on another file.
std::optional<std::string> nulo_en_ruta(std::string_view ruta);

}  // namespace orquil
