/*
 * Turns bytes into Base64 text and back through libsodium, in the standard padded alphabet and the
 * URL-safe one. Both encoders share one helper and differ only in the variant passed. The standard
 * decoder answers nothing on bad input, while the URL-safe one trims its text, takes padding as
 * optional and gives a reason for each refusal.
 */
#include "core/codificacion.hpp"

#include <sodium.h>

#include "core/rutinas.hpp"

namespace orquil {

namespace {

std::string codificar(std::string_view bytes, int variante) {
  // The length libsodium gives counts a terminating NUL, so it is never zero and the resize below
  // cannot underflow, even for empty input.
  std::string r(sodium_base64_encoded_len(bytes.size(), variante), '\0');
  sodium_bin2base64(r.data(), r.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variante);
  r.resize(r.size() - 1);  // without the terminating NUL
  return r;
}

}  // namespace

std::string codificar_base64(std::string_view bytes) { return codificar(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string codificar_base64url(std::string_view bytes) {
  return codificar(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> decodificar_base64_estandar(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  std::string out(texto.size() / 4 * 3, '\0');
  size_t largo = 0;
  const char* fin = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still return 0, so `fin`
  // must be compared too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), texto.data(), texto.size(), nullptr,
                        &largo, &fin, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      fin != texto.data() + texto.size())
    return std::nullopt;
  out.resize(largo);
  return out;
}

Resultado<std::string> decodificar_base64url(std::string_view texto) {
  const std::string recortado = recortar_espacios(texto);
  std::string_view s = recortado;
  size_t relleno = 0;
  while (relleno < s.size() && s[s.size() - 1 - relleno] == '=') ++relleno;
  std::string_view datos = s.substr(0, s.size() - relleno);
  // The padding is checked here because the decoder below is the unpadded one: padding is optional.
  const size_t resto = datos.size() % 4;
  // One leftover character carries 6 bits, too few for a byte.
  if (resto == 1) return fallo("Base64 inválido: longitud imposible");
  if (relleno > (resto == 0 ? 0 : 4 - resto)) return fallo("Base64 inválido: relleno de más");
  // Room for the longest tail: 7 characters give 7 / 4 * 3 + 2 = 5 bytes.
  std::string out(datos.size() / 4 * 3 + 2, '\0');
  size_t largo = 0;
  const char* fin = nullptr;
  const int r = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), datos.data(), datos.size(),
                                  nullptr, &largo, &fin, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Tested before `r`, since stopping midway can also leave bits over and would name the wrong
  // reason.
  if (fin != datos.data() + datos.size()) return fallo("Base64 inválido: carácter no admitido");
  // libsodium refuses a last character whose unused bits are not zero, so each text decodes one way only.
  if (r != 0) return fallo("Base64 inválido: bits sobrantes");
  out.resize(largo);
  return out;
}

}  // namespace orquil
