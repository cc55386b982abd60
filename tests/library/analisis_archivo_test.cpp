// Measuring real files, and files that are not what they claim to be.
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "library/analisis.hpp"
#include "library/etiquetas.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void escribir(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace

TEST(AnalisisArchivo, WavDeMenos20DbfsYMp3) {
  CarpetaTemporal dir;
  escribir_wav(dir / "a.wav", tono(3.0, 1000, 0.1, 2, 48000), 2, 48000);
  auto r = analizar_archivo((dir / "a.wav").string(), true);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->duracion, 3.0);
  ASSERT_TRUE(r->loudness);
  EXPECT_NEAR(*r->loudness, -20.0, 0.1);
  EXPECT_FALSE(analizar_archivo((dir / "a.wav").string(), false)->loudness);

  escribir_mp3(dir / "b.mp3", tono(2.0, 440, 0.5, 2, 44100), 2, 44100);
  auto m = analizar_archivo((dir / "b.mp3").string(), true);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->duracion, 2.0, 0.03);
  EXPECT_NEAR(m->pico, 0.5, 0.02);
  EXPECT_EQ(m->forma.size(), 536u);
}

TEST(AnalisisArchivo, EntradasMalasNoRompenNada) {
  CarpetaTemporal dir;
  escribir_mp3(dir / "bueno.mp3", tono(2.0, 440, 0.5, 2, 44100), 2, 44100);
  const std::string mp3 = leer(dir / "bueno.mp3");

  escribir(dir / "vacio.mp3", "");
  escribir(dir / "cortado.mp3", mp3.substr(0, mp3.size() / 2));
  escribir(dir / "renombrado.flac", mp3);
  std::string azar(100000, '\0');
  for (size_t i = 0; i < azar.size(); ++i) azar[i] = char((i * 2654435761u) >> 13);
  escribir(dir / "azar.ogg", azar);
  // A WAV header that declares no channels.
  escribir_wav(dir / "cero.wav", tono(0.5, 440, 0.5, 1, 8000), 1, 8000);
  std::string cero = leer(dir / "cero.wav");
  cero[22] = 0;
  escribir(dir / "cero.wav", cero);
  // An ID3v2 header that claims a 256 MB tag in front of a small file.
  escribir(dir / "etiqueta_gigante.mp3", std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + mp3);

  struct Caso {
    const char* nombre;
    bool medible;
  } casos[] = {{"no-existe.mp3", false}, {"vacio.mp3", false}, {"cortado.mp3", true}, {"renombrado.flac", true},
               {"azar.ogg", false},      {"cero.wav", false},  {"etiqueta_gigante.mp3", false}};
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto ruta = (dir / c.nombre).string();
    auto r = analizar_archivo(ruta, true);
    if (c.medible) {
      ASSERT_TRUE(r);
      EXPECT_GT(r->duracion, 0.5);
    } else if (r) {
      EXPECT_GE(r->duracion, 0.0);  // whatever a damaged stream still gave is measured as the file
    }
    auto t = leer_etiquetas(ruta);
    EXPECT_EQ(t.artista, "Desconocido");
    (void)leer_album_genero_anio(ruta);
    EXPECT_GE(leer_duracion_audio(ruta), 0.0);
  }
  EXPECT_FALSE(analizar_archivo((dir / "no-existe.mp3").string(), true));
  EXPECT_FALSE(analizar_archivo((dir / "vacio.mp3").string(), true));
  EXPECT_FALSE(analizar_archivo((dir / "cero.wav").string(), true));
}

TEST(AnalisisArchivo, PortadaDeOchoMegasSeLeeEntera) {
  CarpetaTemporal dir;
  auto ruta = (dir / "grande.mp3").string();
  escribir_mp3(ruta, tono(1.0, 440, 0.5, 2, 44100), 2, 44100);
  std::string img = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(8u << 20, 'x');
  {
    TagLib::MPEG::File f(ruta.c_str());
    auto* p = new TagLib::ID3v2::AttachedPictureFrame;
    p->setPicture(TagLib::ByteVector(img.data(), unsigned(img.size())));
    f.ID3v2Tag(true)->addFrame(p);
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
  }
  auto t = leer_etiquetas(ruta);
  ASSERT_TRUE(t.caratula);
  EXPECT_EQ(*t.caratula, data_uri_imagen(img));
  auto r = analizar_archivo(ruta, true);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->duracion, 1.0, 0.03);
}

}  // namespace orquil::prueba
