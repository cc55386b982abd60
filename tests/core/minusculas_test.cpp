// Unicode lower case: the fast path for ASCII and Latin-1 gives exactly what ICU gives.
#include <gtest/gtest.h>

#include <string>

#include "core/rutinas.hpp"

namespace orquil {
namespace {

std::string utf8(char32_t c) {
  std::string r;
  if (c < 0x80) {
    r += static_cast<char>(c);
  } else if (c < 0x800) {
    r += static_cast<char>(0xC0 | (c >> 6));
    r += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    r += static_cast<char>(0xE0 | (c >> 12));
    r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (c & 0x3F));
  }
  return r;
}

TEST(Minusculas, LatinUnoIgualQueIcu) {
  // "Ā" (U+0100) sends the whole text through ICU; its own lower case is "ā".
  for (char32_t c = 1; c <= 0xFF; ++c) {
    std::string rapido = minusculas_unicode(utf8(c));
    std::string icu = minusculas_unicode(utf8(c) + "Ā");
    EXPECT_EQ(rapido + "ā", icu) << "U+" << std::hex << static_cast<uint32_t>(c);
  }
  struct Caso {
    std::string texto, minusculas;
  };
  for (const Caso& c : std::vector<Caso>{{"ÑANDÚ Ü×ß", "ñandú ü×ß"},
                                         {"ΣΟΦΊΑ", "σοφία"},  // final sigma, through ICU
                                         {"İstanbul", "i̇stanbul"},
                                         {"ÀÉ\xC3", "àé\uFFFD"},  // a cut sequence becomes the replacement character, as in ICU
                                         {"", ""}})
    EXPECT_EQ(minusculas_unicode(c.texto), c.minusculas) << c.texto;
}

}  // namespace
}  // namespace orquil
