// Measuring real files, and files that are not what they claim to be.
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <thread>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "audio/decodificador.hpp"
#include "core/codificacion.hpp"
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
    // A damaged file has a length it states or an error that says why: never a made-up 0.
    if (auto d = leer_duracion_audio(ruta)) EXPECT_GT(*d, 0.0);
    else EXPECT_FALSE(d.error().empty());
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

namespace orquil::prueba {
namespace {

// The plain measurement of a file: everything decoded into one buffer first, then each measure
// computed on its own straight from its definition, the meter fed the whole stream in one call.
ResultadoAnalisis medir_a_mano(const std::string& ruta) {
  auto d = Decodificador::abrir_archivo(ruta);
  EXPECT_TRUE(d);
  const size_t C = size_t((*d)->info().canales);
  const int R = (*d)->info().frecuencia;
  std::vector<int16_t> s;
  while (true) {
    auto n = (*d)->leer_s16(s);
    if (!n || *n == 0) break;
  }
  const size_t frames = s.size() / C;
  ResultadoAnalisis r;
  r.duracion = double(frames) / R;
  const size_t B = size_t(R / 20);
  std::vector<double> niveles;
  double suma = 0;
  for (size_t f = 0; f < frames; ++f) {
    int64_t total = 0;
    for (size_t c = 0; c < C; ++c) {
      int16_t x = s[f * C + c];
      total += x;
      r.recortes += x >= 32700 || x <= -32700;
      r.pico_muestra = std::max(r.pico_muestra, std::fabs(double(x)) / 32768.0);
    }
    double media = double(total) * (1.0 / 32768.0 / double(C));
    r.pico = std::max(r.pico, std::fabs(media));
    suma += media * media;
    if ((f + 1) % B == 0) {
      niveles.push_back(std::sqrt(suma / double(B)));
      suma = 0;
    }
  }
  if (frames % B) niveles.push_back(std::sqrt(suma / double(frames % B)));
  auto p = calcular_puntos(niveles, double(B) / R, r.duracion);
  r.cue_in = p.cue_in;
  r.cue_out = p.cue_out;
  r.mix_out = p.mix_out;
  r.vacios = p.vacios;
  r.forma = codificar_base64(p.forma_bytes);
  ebur128_state* st = ebur128_init(unsigned(C), static_cast<unsigned long>(R), EBUR128_MODE_I);
  // A mono file airs on both channels: one channel heard on two.
  if (C == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
  ebur128_add_frames_short(st, s.data(), frames);
  double l = 0;
  if (ebur128_loudness_global(st, &l) == EBUR128_SUCCESS) r.loudness = l;
  ebur128_destroy(&st);
  return r;
}

void comparar(const ResultadoAnalisis& r, const ResultadoAnalisis& e) {
  EXPECT_EQ(r.duracion, e.duracion);
  EXPECT_EQ(r.pico, e.pico);
  EXPECT_EQ(r.recortes, e.recortes);
  EXPECT_EQ(r.pico_muestra, e.pico_muestra);
  EXPECT_EQ(r.cue_in, e.cue_in);
  EXPECT_EQ(r.cue_out, e.cue_out);
  EXPECT_EQ(r.mix_out, e.mix_out);
  EXPECT_EQ(r.vacios, e.vacios);
  EXPECT_EQ(r.forma, e.forma);
  ASSERT_TRUE(r.loudness);
  ASSERT_TRUE(e.loudness);
  EXPECT_EQ(*r.loudness, *e.loudness);
}

}  // namespace

// Songs with every feature the measures look at (noise, a quiet gap, a fade, clipped peaks) in the
// formats and layouts a station meets, measured by the analysis and by the plain computation: the
// same figures, to the last bit. Several at once too, as an import measures them.
TEST(AnalisisArchivo, CoincideConLaMedidaHechaAMano) {
  CarpetaTemporal dir;
  auto cancion = [](int canales, int frecuencia, double amplitud) {
    const size_t C = size_t(canales);
    std::vector<int16_t> m = tono(4.0, 330, 1.0, canales, frecuencia);
    auto hueco = silencio(5.0, canales, frecuencia);
    m.insert(m.end(), hueco.begin(), hueco.end());
    auto cola = tono(6.0, 523, 1.0, canales, frecuencia);
    const size_t F = cola.size() / C;
    for (size_t f = 0; f < F; ++f)
      for (size_t c = 0; c < C; ++c) cola[f * C + c] = int16_t(cola[f * C + c] * double(F - f) / double(F));
    m.insert(m.end(), cola.begin(), cola.end());
    uint32_t x = 99;
    for (size_t i = 0; i < m.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      m[i] = int16_t(std::clamp(int(std::lround(m[i] * amplitud)) + int(x >> 23) - 256 + int(i % C) * 40, -32768, 32767));
    }
    return m;
  };
  struct Caso {
    const char* nombre;
    int canales, frecuencia;
    double amplitud;
  } casos[] = {{"estereo.mp3", 2, 44100, 0.5},  {"recortado.wav", 2, 44100, 1.2}, {"mono.wav", 1, 48000, 0.3},
               {"mono.mp3", 1, 22050, 0.8},      {"cinco_uno.wav", 6, 48000, 0.6}, {"grave.wav", 2, 8000, 1.0}};
  std::vector<std::string> rutas;
  std::vector<ResultadoAnalisis> esperados;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto m = cancion(c.canales, c.frecuencia, c.amplitud);
    auto ruta = (dir / c.nombre).string();
    if (std::string(c.nombre).ends_with(".mp3"))
      escribir_mp3(ruta, m, c.canales, c.frecuencia);
    else
      escribir_wav(ruta, m, c.canales, c.frecuencia);
    esperados.push_back(medir_a_mano(ruta));
    rutas.push_back(ruta);
    auto r = analizar_archivo(ruta, true);
    ASSERT_TRUE(r);
    comparar(*r, esperados.back());
  }
  // Sanity of the fixture: the features are there to be measured.
  EXPECT_GT(esperados[1].recortes, 0);
  EXPECT_FALSE(esperados[0].vacios.empty());
  EXPECT_TRUE(esperados[0].mix_out);

  std::vector<std::optional<ResultadoAnalisis>> juntos(rutas.size() * 4);
  {
    std::vector<std::jthread> hilos;
    for (size_t i = 0; i < juntos.size(); ++i)
      hilos.emplace_back([&, i] { juntos[i] = analizar_archivo(rutas[i % rutas.size()], true); });
  }
  for (size_t i = 0; i < juntos.size(); ++i) {
    SCOPED_TRACE(rutas[i % rutas.size()]);
    ASSERT_TRUE(juntos[i]);
    comparar(*juntos[i], esperados[i % rutas.size()]);
  }
}

}  // namespace orquil::prueba
