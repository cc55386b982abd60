#include "ai/mezcla_voz.hpp"

#include <fstream>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "library/calculo_mp3_editado.hpp"
#include "library/mp3_editado.hpp"

namespace orquil::prueba {
namespace {

// The speech as Azure sends it: MP3, 24 kHz mono.
std::string voz_mp3(double segundos) {
  auto mp3 = codificar_mp3(tono(segundos, 300, 0.5, 1, 24000), 24000, 96, 1);
  if (!mp3) throw std::runtime_error(mp3.error());
  return *mp3;
}

size_t frames_decodificados(const std::string& mp3) {
  auto pcm = decodificar_pcm_estereo_a_tasa(lector_de_memoria(mp3), "prueba", kTasaMezclaVoz);
  if (!pcm) throw std::runtime_error(pcm.error());
  return pcm->size() / 2;
}

TEST(MezclaVoz, GananciaDelFondo) {
  const int64_t v = 441000;  // 10 s of voice
  struct Caso {
    int64_t frame;
    float nivel, esperada;
  } casos[] = {
      {0, 0.18f, 0.0f},
      {19845, 0.18f, 0.396f},  // 0.45 s: the swell's peak, 2.2 x f
      {66150, 0.18f, 0.18f},   // the voice starts at the bed's level
      {66150 + v - 1, 0.18f, 0.18f},
      {66150 + v + 44100, 0.18f, 0.09f},  // half-way through the tail
      {66150 + v + 88199, 0.18f, 0.18f / 88200},
      {19845, 0.6f, 0.9f},     // 1.32 is capped
      {19845, 0.02f, 0.044f},
  };
  for (const auto& c : casos)
    EXPECT_NEAR(ganancia_fondo(c.frame, v, c.nivel), c.esperada, 1e-5) << c.frame << " a " << c.nivel;
}

// A bed shorter than the mix starts again from its first frame; the voice rides at full level.
TEST(MezclaVoz, FondoEnBucleYVozEncima) {
  const size_t b = 30000;
  const auto fondo = rampa(b, 2);
  const std::vector<int16_t> voz(2 * 1000, 1000);
  const float f = 0.5f;
  const auto m = mezclar_pcm_voz_fondo(voz, fondo, f);
  ASSERT_EQ(m.size(), size_t(2 * frames_mezcla_voz(1000)));
  for (int64_t i : {int64_t(1), int64_t(29999), int64_t(30000), int64_t(30001), int64_t(60005), int64_t(70000)}) {
    const float bed = float(fondo[size_t(2 * (i % b))]) * ganancia_fondo(i, 1000, f);
    EXPECT_EQ(m[size_t(2 * i)], int16_t(bed)) << i;
    EXPECT_EQ(m[size_t(2 * i + 1)], int16_t(bed)) << i;
  }
  const int64_t con_voz = 66150 + 500;
  EXPECT_EQ(m[size_t(2 * con_voz)],
            int16_t(float(fondo[size_t(2 * (con_voz % b))]) * ganancia_fondo(con_voz, 1000, f) + 1000.0f));
  // Without any bed only the voice remains.
  const auto solo = mezclar_pcm_voz_fondo(voz, {}, f);
  EXPECT_EQ(solo[0], 0);
  EXPECT_EQ(solo[size_t(2 * 66150)], 1000);
  EXPECT_EQ(solo[size_t(2 * (66150 + 1000))], 0);
}

TEST(MezclaVoz, SaturaEnVezDeDarLaVuelta) {
  const std::vector<int16_t> fuerte_voz = {32767, -32768};
  const std::vector<int16_t> fuerte_fondo = {32767, -32768};
  const auto m = mezclar_pcm_voz_fondo(fuerte_voz, fuerte_fondo, 0.6f);
  EXPECT_EQ(m[size_t(2 * 66150)], 32767);
  EXPECT_EQ(m[size_t(2 * 66150 + 1)], -32768);
  // The fraction is dropped toward zero, on both sides.
  const auto t = mezclar_pcm_voz_fondo({}, std::vector<int16_t>{101, -101}, 0.18f);
  EXPECT_EQ(t[size_t(2 * 66150)], 18);
  EXPECT_EQ(t[size_t(2 * 66150 + 1)], -18);
}

// Only the frames the mix needs are decoded, and they are exactly the whole decode's first frames.
TEST(MezclaVoz, FondoDecodificadoSoloHastaLoNecesario) {
  CarpetaTemporal d;
  for (int tasa : {44100, 48000, 22050}) {
    SCOPED_TRACE(tasa);
    const auto ruta = d / ("fondo" + std::to_string(tasa) + ".wav");
    escribir_wav(ruta, tono(3.0, 440, 0.4, 2, tasa), 2, tasa);
    auto todo = decodificar_pcm_estereo_a_tasa(ruta.string(), 44100);
    ASSERT_TRUE(todo.ok()) << todo.error();
    for (size_t n : {size_t(1), size_t(12345), size_t(44100 * 2)}) {
      auto parte = decodificar_pcm_estereo_a_tasa(ruta.string(), 44100, n);
      ASSERT_TRUE(parte.ok()) << parte.error();
      ASSERT_EQ(parte->size(), 2 * n);
      EXPECT_TRUE(std::equal(parte->begin(), parte->end(), todo->begin())) << n;
    }
    auto mas = decodificar_pcm_estereo_a_tasa(ruta.string(), 44100, size_t(44100 * 10));
    ASSERT_TRUE(mas.ok());
    EXPECT_EQ(*mas, *todo);
  }
}

TEST(MezclaVoz, VozSobreFondoDeExtremoAExtremo) {
  CarpetaTemporal d;
  const std::string voz = voz_mp3(2.0);
  EXPECT_EQ(*mezclar_voz_con_fondo(voz, std::nullopt, 0.18f), voz);

  const auto fondo = d / "cama.mp3";
  escribir_mp3(fondo, tono(1.0, 220, 0.5, 2, 44100), 2, 44100);
  auto mezcla = mezclar_voz_con_fondo(voz, fondo.string(), 0.18f);
  ASSERT_TRUE(mezcla.ok()) << mezcla.error();
  // LAME's Info tag carries the encoder delay, so the decode is the mix's own length.
  EXPECT_EQ(frames_decodificados(*mezcla), frames_decodificados(voz) + 154350);
  auto dec = Decodificador::abrir(lector_de_memoria(*mezcla));
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ((*dec)->info().frecuencia, 44100);
  EXPECT_EQ((*dec)->info().canales, 2);

  const auto malo = d / "no es audio.mp3";
  std::ofstream(malo) << "esto es texto, no música";
  auto r = mezclar_voz_con_fondo(voz, malo.string(), 0.18f);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("No se pudo leer " + malo.string() + ": ")) << r.error();

  auto sin_voz = mezclar_voz_con_fondo("no es un mp3", fondo.string(), 0.18f);
  ASSERT_FALSE(sin_voz.ok());
  EXPECT_TRUE(sin_voz.error().starts_with("No se pudo leer la voz generada: ")) << sin_voz.error();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.ruta()), {}), 2);  // nothing written beside
}

}  // namespace
}  // namespace orquil::prueba
