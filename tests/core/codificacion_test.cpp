/*
 * Checks Base64 in the standard and the URL-safe alphabet with fixed vectors, round trips over
 * growing inputs and texts each reader must refuse; the standard reader answers a bare optional,
 * while the URL-safe one answers a result whose error text is compared whole.
 */
#include "core/codificacion.hpp"
#include "apoyo.hpp"

namespace orquil::prueba {

TEST(Codificacion, VectoresConocidosEnAmbosAlfabetos) {
  struct Caso {
    std::string bytes;
    const char* estandar;
    const char* url;
  };
  // The sixth row, bits 111110 111111 111110 111111, uses only the two symbols on which the
  // alphabets differ. The strings with an explicit length matter for the zero bytes, which would
  // otherwise end the string at once.
  const Caso casos[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(codificar_base64(c.bytes), c.estandar);
    EXPECT_EQ(codificar_base64url(c.bytes), c.url);
    EXPECT_EQ(decodificar_base64_estandar(c.estandar), c.bytes) << c.estandar;
    auto url = decodificar_base64url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(*url, c.bytes) << c.url;
  }
}

TEST(Codificacion, IdaYVueltaDeTodasLasLongitudesYBytes) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string texto = codificar_base64(bytes);
    EXPECT_EQ(texto.size() % 4, 0u);
    EXPECT_EQ(decodificar_base64_estandar(texto), bytes) << i;
    auto url = decodificar_base64url(codificar_base64url(bytes));
    ASSERT_TRUE(url.ok()) << i;
    EXPECT_EQ(*url, bytes);
    // The URL-safe reader also takes the canonical padding.
    std::string con_relleno = codificar_base64url(bytes);
    // Two characters over a multiple of four get two signs and three get one; the outer remainder
    // turns 4 into 0 when none is due.
    con_relleno.append((4 - con_relleno.size() % 4) % 4, '=');
    auto relleno = decodificar_base64url(con_relleno);
    ASSERT_TRUE(relleno.ok()) << con_relleno;
    EXPECT_EQ(*relleno, bytes);
    // 37 is odd, so 256 consecutive steps give every byte value once.
    bytes.push_back(static_cast<char>(i * 37 + 11));
  }
}

TEST(Codificacion, ElLectorEstandarRechazaLoQueNoEsCanonico) {
  // "Zh==" differs from the valid "Zg==" only in a bit that belongs to no byte.
  for (const char* texto : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9", "Zm8==", "Zm 9v", " Zm9v", "Zm9v\n", "Zm-_",
                            "Zm9v=", "=Zm9", "Z=9v", "Zm9v\xc3\xb1"}) {
    EXPECT_FALSE(decodificar_base64_estandar(texto).has_value()) << "'" << texto << "'";
  }
}

TEST(Codificacion, ElLectorUrlDiceQueFalla) {
  struct Caso {
    const char* texto;
    const char* error;
  };
  const Caso casos[] = {
      {"Q", "Base64 inválido: longitud imposible"},
      {"QQ===", "Base64 inválido: relleno de más"},
      {"QU+", "Base64 inválido: carácter no admitido"},
      {"QR", "Base64 inválido: bits sobrantes"},
  };
  for (const auto& c : casos) {
    auto r = decodificar_base64url(c.texto);
    ASSERT_FALSE(r.ok()) << c.texto;
    EXPECT_EQ(r.error(), c.error) << c.texto;
  }
}

}  // namespace orquil::prueba
