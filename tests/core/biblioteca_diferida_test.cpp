// Libraries opened on first use: what the operator reads when one is missing, and that the table
// calls the real functions.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "core/biblioteca_diferida.hpp"

namespace orquil::prueba {
namespace {

#define FUNCIONES_ZLIB(F) F(zlibVersion) F(crc32)
ORQUIL_TABLA_DIFERIDA(FuncionesZlib, FUNCIONES_ZLIB)

TEST(BibliotecaDiferida, LaTablaLlamaALasFuncionesDeLaBiblioteca) {
  auto t = cargar_tabla<FuncionesZlib>("de compresión", {"libz.so.1"});
  ASSERT_TRUE(t) << t.error();
  EXPECT_STREQ((*t)->zlibVersion(), zlibVersion());
  const char* s = "ORQUIL";
  const auto* b = reinterpret_cast<const Bytef*>(s);
  EXPECT_EQ((*t)->crc32(0, b, uInt(std::strlen(s))), crc32(0, b, uInt(std::strlen(s))));
  // Once loaded, later calls answer the same table.
  EXPECT_EQ(*cargar_tabla<FuncionesZlib>("de compresión", {"libz.so.1"}), *t);
}

TEST(BibliotecaDiferida, UnaBibliotecaOFuncionQueFaltaEsUnErrorQueLaNombra) {
  struct Caso {
    std::initializer_list<const char*> sonames;
    const char* nombre;
    std::string inicio;
  };
  const Caso casos[] = {
      {{"libno-existe-orquil.so.7"}, "zlibVersion",
       "No se pudo cargar la biblioteca de prueba libno-existe-orquil.so.7: "},
      {{"libz.so.1"}, "no_existe_en_zlib",
       "No se pudo cargar la biblioteca de prueba libz.so.1: falta la función no_existe_en_zlib"},
      {{"libz.so.1", "libno-existe-orquil.so.7"}, "zlibVersion",
       "No se pudo cargar la biblioteca de prueba libno-existe-orquil.so.7: "},
  };
  for (const auto& c : casos) {
    const char* nombres[] = {"zlibVersion", c.nombre};
    auto r = abrir_bibliotecas("de prueba", c.sonames, nombres, 2);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error().substr(0, c.inicio.size()), c.inicio) << r.error();
  }
}

}  // namespace
}  // namespace orquil::prueba
