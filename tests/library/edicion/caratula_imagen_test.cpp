// Cover pictures: decoding by content, the 800-pixel bound, and the exact JPEG that is stored.
#include <gtest/gtest.h>

#include <fstream>

#include "apoyo.hpp"
#include "core/codificacion.hpp"
#include "imagenes_prueba.hpp"
#include "library/imagen_caratula.hpp"

namespace orquil {
namespace {

using prueba::CarpetaTemporal;
using prueba::Rgba;

// Four pure quadrants: colours every format holds closely (GIF's 3-3-2 palette gives 252 for 255).
Rgba cuadrantes(int x, int y, int w, int h) {
  bool der = x >= w / 2, abajo = y >= h / 2;
  if (!der && !abajo) return {255, 0, 0, 255};
  if (der && !abajo) return {0, 255, 0, 255};
  if (!der && abajo) return {0, 0, 255, 255};
  return {255, 255, 255, 255};
}

void escribir(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

struct CasoFormato {
  FormatoImagen formato;
  const char* nombre;
  int tolerancia;
};

class FormatosImagen : public ::testing::TestWithParam<CasoFormato> {};

TEST_P(FormatosImagen, SeDecodificaPorSuContenidoConSusColores) {
  const auto caso = GetParam();
  const int w = 40, h = 30;
  std::string bytes = prueba::codificar_imagen(caso.formato, w, h, [&](int x, int y) { return cuadrantes(x, y, w, h); });
  ASSERT_EQ(reconocer_formato_imagen(bytes), caso.formato);
  auto img = decodificar_imagen(bytes);
  ASSERT_TRUE(img.ok()) << caso.nombre << ": " << img.error();
  ASSERT_EQ(img->ancho, w);
  ASSERT_EQ(img->alto, h);
  // Sample the middle of each quadrant, away from the edges a lossy coder smears.
  for (auto [x, y] : {std::pair{10, 7}, {30, 7}, {10, 22}, {30, 22}}) {
    Rgba esperado = cuadrantes(x, y, w, h);
    const uint8_t* px = &img->pixeles[(size_t(y) * w + size_t(x)) * 3];
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(px[c], esperado[size_t(c)], caso.tolerancia) << caso.nombre << " (" << x << "," << y << ") canal " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Cinco, FormatosImagen,
                         ::testing::Values(CasoFormato{FormatoImagen::Jpeg, "jpeg", 6},
                                           CasoFormato{FormatoImagen::Png, "png", 0},
                                           CasoFormato{FormatoImagen::Gif, "gif", 4},
                                           CasoFormato{FormatoImagen::WebP, "webp", 0},
                                           CasoFormato{FormatoImagen::Bmp, "bmp", 0}),
                         [](const auto& i) { return std::string(i.param.nombre); });

TEST(CaratulaImagen, MedidaHastaOchocientos) {
  struct {
    int w, h, ew, eh;
  } casos[] = {{800, 800, 800, 800}, {801, 801, 800, 800}, {2000, 1000, 800, 400},
               {1000, 3, 800, 2},    {10000, 1, 800, 1},   {3, 1000, 2, 800},
               {640, 480, 640, 480}};
  for (auto c : casos) {
    auto [w, h] = medida_caratula(c.w, c.h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST(CaratulaImagen, LanczosConservaLoUniformeYElBorde) {
  ImagenRgb plano{1600, 4, std::vector<uint8_t>(1600 * 4 * 3, 77)};
  auto r = redimensionar_lanczos3(plano, 800, 2);
  ASSERT_EQ(r.pixeles.size(), 800u * 2 * 3);
  for (uint8_t v : r.pixeles) ASSERT_EQ(v, 77);

  // A hard black/white edge stays in the middle; far from it the levels are untouched.
  ImagenRgb borde{1600, 1, std::vector<uint8_t>(1600 * 3)};
  for (int x = 800; x < 1600; ++x) for (int c = 0; c < 3; ++c) borde.pixeles[size_t(x) * 3 + size_t(c)] = 255;
  auto b = redimensionar_lanczos3(borde, 800, 1);
  EXPECT_EQ(b.pixeles[100 * 3], 0);
  EXPECT_EQ(b.pixeles[700 * 3], 255);
  EXPECT_LT(b.pixeles[395 * 3], 10);
  EXPECT_GT(b.pixeles[404 * 3], 245);
  // The same size is the same picture, pixel for pixel.
  EXPECT_EQ(redimensionar_lanczos3(borde, 1600, 1).pixeles, borde.pixeles);
}

// Reads the markers of a JPEG up to the start of scan.
struct Marcadores {
  std::string app0;
  std::vector<std::string> dqt;
  std::string sof;
  bool sof0 = false;
};
Marcadores leer_marcadores(const std::string& j) {
  Marcadores m;
  size_t i = 2;
  while (i + 4 <= j.size() && uint8_t(j[i]) == 0xFF) {
    uint8_t tipo = uint8_t(j[i + 1]);
    size_t largo = (size_t(uint8_t(j[i + 2])) << 8) | uint8_t(j[i + 3]);
    std::string cuerpo = j.substr(i + 4, largo - 2);
    if (tipo == 0xE0) m.app0 = cuerpo;
    if (tipo == 0xDB) m.dqt.push_back(cuerpo);
    if (tipo == 0xC0 || tipo == 0xC1 || tipo == 0xC2) {
      m.sof = cuerpo;
      m.sof0 = tipo == 0xC0;
    }
    if (tipo == 0xDA) break;
    i += 2 + largo;
  }
  return m;
}

TEST(CaratulaImagen, JpegBaselineCalidad88SinSubmuestreo) {
  ImagenRgb img{16, 16, std::vector<uint8_t>(16 * 16 * 3, 128)};
  auto j = codificar_jpeg(img);
  ASSERT_TRUE(j.ok()) << j.error();
  ASSERT_EQ(j->substr(0, 2), "\xFF\xD8");
  auto m = leer_marcadores(*j);
  // JFIF 1.2, aspect-ratio density 1:1, no thumbnail.
  ASSERT_EQ(m.app0.size(), 14u);
  EXPECT_EQ(m.app0.substr(0, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(uint8_t(m.app0[5]), 1);
  EXPECT_EQ(uint8_t(m.app0[6]), 2);
  EXPECT_EQ(uint8_t(m.app0[7]), 0);
  EXPECT_EQ(m.app0.substr(8, 6), std::string("\0\x01\0\x01\0\0", 6));
  // Baseline, three components, every one sampled 1x1.
  ASSERT_TRUE(m.sof0);
  ASSERT_EQ(uint8_t(m.sof[5]), 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(uint8_t(m.sof[6 + 3 * c + 1]), 0x11) << "componente " << c;
  // Annex K tables scaled by 24: the first luminance entry 16 becomes (16*24+50)/100 = 4, the
  // first chrominance entry 17 becomes 4, the largest chrominance entry 99 becomes 24.
  std::string todas;
  for (auto& d : m.dqt) todas += d;
  ASSERT_EQ(todas.size(), 2u * 65);
  EXPECT_EQ(uint8_t(todas[1]), 4);
  EXPECT_EQ(uint8_t(todas[66]), 4);
  EXPECT_EQ(uint8_t(todas[65 + 64]), 24);
  // And it reads back as the same grey.
  auto de_nuevo = decodificar_imagen(*j);
  ASSERT_TRUE(de_nuevo.ok());
  EXPECT_NEAR(de_nuevo->pixeles[0], 128, 1);
}

TEST(CaratulaImagen, PrepararDesdeArchivo) {
  CarpetaTemporal tmp;
  // A big WebP is brought down to 800 x 400.
  auto grande = prueba::codificar_imagen(FormatoImagen::Png, 2000, 1000, [](int x, int y) { return cuadrantes(x, y, 2000, 1000); });
  escribir(tmp / "grande.webp", grande);
  auto j = preparar_caratula((tmp / "grande.webp").string());
  ASSERT_TRUE(j.ok()) << j.error();
  auto img = decodificar_imagen(*j);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->ancho, 800);
  EXPECT_EQ(img->alto, 400);

  // A PNG with see-through areas keeps the colour the file holds there: nothing is blended.
  auto transparente = prueba::codificar_imagen(FormatoImagen::Png, 8, 8, [](int x, int) {
    return x < 4 ? Rgba{200, 10, 30, 0} : Rgba{0, 0, 0, 255};
  });
  auto t = decodificar_imagen(transparente);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->pixeles[0], 200);
  EXPECT_EQ(t->pixeles[1], 10);
  EXPECT_EQ(t->pixeles[2], 30);

  // A JPEG named .png is a JPEG.
  escribir(tmp / "foto.png", prueba::codificar_imagen(FormatoImagen::Jpeg, 20, 20, [](int, int) { return Rgba{9, 9, 9, 255}; }));
  EXPECT_TRUE(preparar_caratula((tmp / "foto.png").string()).ok());

  auto no_abre = preparar_caratula((tmp / "no-existe.jpg").string());
  ASSERT_FALSE(no_abre.ok());
  EXPECT_EQ(no_abre.error(), "No se pudo abrir la imagen: No existe ese archivo o carpeta");
}

TEST(CaratulaImagen, ImagenesIlegiblesOEnormes) {
  CarpetaTemporal tmp;
  auto png = prueba::codificar_imagen(FormatoImagen::Png, 64, 64, [](int x, int y) { return Rgba{uint8_t(x * 4), uint8_t(y * 4), 7, 255}; });
  auto jpg = prueba::codificar_imagen(FormatoImagen::Jpeg, 64, 64, [](int x, int y) { return Rgba{uint8_t(x * 4), uint8_t(y * 4), 7, 255}; });

  // A PNG header announcing 12000 x 12000 at 16 bits per RGBA sample (1.1 GB), with a CRC-valid
  // header chunk: refused before anything that size is allocated.
  auto chunk = [](const std::string& tipo, const std::string& datos) {
    std::string c;
    uint32_t n = uint32_t(datos.size());
    c += char(n >> 24); c += char(n >> 16); c += char(n >> 8); c += char(n);
    std::string td = tipo + datos;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : td) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    c += td;
    c += char(crc >> 24); c += char(crc >> 16); c += char(crc >> 8); c += char(crc);
    return c;
  };
  std::string ihdr = std::string("\0\0\x2E\xE0\0\0\x2E\xE0\x10\x06\0\0\0", 13);
  std::string enorme = std::string("\x89PNG\r\n\x1A\n") + chunk("IHDR", ihdr) +
                       chunk("IDAT", std::string("\x78\x9C\x63\x60\0\0\0\x02\0\x01", 10)) + chunk("IEND", "");

  struct {
    const char* nombre;
    std::string bytes;
  } casos[] = {
      {"texto.jpg", "esto no es una foto, es un texto cualquiera\n"},
      {"vacio.png", ""},
      {"png-truncado.png", png.substr(0, png.size() / 2)},
      {"png-roto.png", png.substr(0, 40) + std::string(400, '\x5A')},
      {"jpeg-cortado.jpg", jpg.substr(0, 20)},
      {"gif-solo-cabecera.gif", "GIF89a\x10\0\x10\0"},
      {"enorme.png", enorme},
  };
  for (auto& c : casos) {
    escribir(tmp / c.nombre, c.bytes);
    auto r = preparar_caratula((tmp / c.nombre).string());
    ASSERT_FALSE(r.ok()) << c.nombre;
    EXPECT_EQ(r.error(), kImagenIlegible) << c.nombre;
  }
}

TEST(CaratulaImagen, Base64Estandar) {
  EXPECT_EQ(decodificar_base64_estandar("+/8="), std::string("\xFB\xFF", 2));
  EXPECT_FALSE(decodificar_base64_estandar("+/8").has_value());
  EXPECT_FALSE(decodificar_base64_estandar("-_8=").has_value());
  EXPECT_EQ(decodificar_base64_estandar(""), std::string());
}

}  // namespace
}  // namespace orquil
