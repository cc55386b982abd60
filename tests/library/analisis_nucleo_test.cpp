// The analysis core on synthetic PCM: no decoder, no files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "core/codificacion.hpp"
#include "library/analisis.hpp"
#include "library/etiquetas.hpp"

namespace orquil::prueba {
namespace {

std::vector<int16_t> sinusoide(int canales, int frecuencia, double segundos, double hz, double amplitud) {
  size_t frames = size_t(segundos * frecuencia);
  std::vector<int16_t> v(frames * size_t(canales));
  for (size_t f = 0; f < frames; ++f) {
    auto s = int16_t(std::lround(amplitud * 32767.0 * std::sin(2 * M_PI * hz * double(f) / frecuencia)));
    for (int c = 0; c < canales; ++c) v[f * size_t(canales) + size_t(c)] = s;
  }
  return v;
}

ResultadoAnalisis analizar(const std::vector<int16_t>& m, int canales, int frecuencia, bool loudness = true) {
  AnalizadorAudio a(canales, frecuencia, loudness);
  a.tomar(m.data(), m.size());
  return a.terminar();
}

std::string forma_constante(uint8_t b) { return codificar_base64(std::string(kBytesForma, char(b))); }

// Levels built by runs of (value, blocks), at 0.05 s blocks.
std::vector<double> tramos(std::initializer_list<std::pair<double, int>> t) {
  std::vector<double> v;
  for (auto [nivel, n] : t) v.insert(v.end(), size_t(n), nivel);
  return v;
}
constexpr double D = 0.05;

}  // namespace

TEST(AnalisisNucleo, SilencioDigital) {
  auto r = analizar(std::vector<int16_t>(44100 * 2 * 3, 0), 2, 44100);
  EXPECT_DOUBLE_EQ(r.duracion, 3.0);
  EXPECT_EQ(r.cue_in, 0.0);
  EXPECT_EQ(r.cue_out, 3.0);
  EXPECT_FALSE(r.mix_out);
  EXPECT_TRUE(r.vacios.empty());
  EXPECT_EQ(r.pico, 0.0);
  EXPECT_EQ(r.pico_muestra, 0.0);
  EXPECT_EQ(r.recortes, 0);
  EXPECT_EQ(r.forma, forma_constante(0));
  EXPECT_EQ(r.forma.size(), 536u);
  ASSERT_TRUE(r.loudness);
  EXPECT_TRUE(std::isinf(*r.loudness) && *r.loudness < 0);
}

// The engine plays a mono file on both channels at full level: its loudness is that of the same
// signal on two channels, at each sampling rate.
TEST(AnalisisNucleo, UnMonoMideComoElMismoSonidoEnDosCanales) {
  for (int frecuencia : {22050, 44100, 48000}) {
    SCOPED_TRACE(frecuencia);
    const auto mono = analizar(sinusoide(1, frecuencia, 5.0, 1000.0, 0.1), 1, frecuencia);
    const auto estereo = analizar(sinusoide(2, frecuencia, 5.0, 1000.0, 0.1), 2, frecuencia);
    ASSERT_TRUE(mono.loudness && estereo.loudness);
    EXPECT_NEAR(*mono.loudness, *estereo.loudness, 0.01);
    EXPECT_NEAR(*mono.loudness, -20.0, 0.1);
    EXPECT_TRUE(mono.loudness_medida);
    EXPECT_FALSE(analizar(sinusoide(1, frecuencia, 1.0, 1000.0, 0.1), 1, frecuencia, false).loudness_medida);
  }
}

TEST(AnalisisNucleo, MonoMasCortoQueUnBloqueEsUnSoloBloque) {
  auto r = analizar(std::vector<int16_t>(1000, 16384), 1, 44100);
  EXPECT_DOUBLE_EQ(r.duracion, 1000.0 / 44100);
  EXPECT_EQ(r.cue_in, 0.0);
  EXPECT_DOUBLE_EQ(r.cue_out, r.duracion);  // 0.15 s cut to the end of the file
  EXPECT_EQ(r.pico, 0.5);
  EXPECT_EQ(r.forma, forma_constante(255));
  ASSERT_TRUE(r.loudness);  // shorter than one gating block
  EXPECT_TRUE(std::isinf(*r.loudness));
}

TEST(AnalisisNucleo, EstereoConUnaSolaMuestraNoTieneFramesNiLoudness) {
  auto r = analizar({20000}, 2, 44100);
  EXPECT_EQ(r.duracion, 0.0);
  EXPECT_EQ(r.cue_in, 0.0);
  EXPECT_EQ(r.cue_out, 0.0);
  EXPECT_EQ(r.pico, 0.0);
  EXPECT_EQ(r.recortes, 0);
  EXPECT_EQ(r.forma, forma_constante(0));
  EXPECT_FALSE(r.loudness);
}

TEST(AnalisisNucleo, RecortesDesde32700YMenos32768Cuenta) {
  struct Caso {
    int16_t muestra;
    int64_t recortes;
  };
  for (auto c : {Caso{32699, 0}, Caso{32700, 1}, Caso{32767, 1}, Caso{-32699, 0}, Caso{-32700, 1},
                 Caso{-32768, 1}}) {
    auto r = analizar({0, c.muestra, 0, 0}, 2, 8000, false);
    EXPECT_EQ(r.recortes, c.recortes) << c.muestra;
    EXPECT_DOUBLE_EQ(r.pico, std::fabs(double(c.muestra)) / 65536.0) << c.muestra;
    EXPECT_DOUBLE_EQ(r.pico_muestra, std::fabs(double(c.muestra)) / 32768.0) << c.muestra;
  }
}

// The sample peak is the largest sample of any channel, wherever it falls: in any channel, in the
// body a stereo stream is summed four frames at a time or in its tail, either sign, -32768 too.
// The mean of the channels (the other peak) is lower whenever the channels differ.
TEST(AnalisisNucleo, PicoDeMuestraEsLaMayorMuestraDeCualquierCanal) {
  std::mt19937 gen(133);
  std::uniform_int_distribution<int> ruido(-3000, 3000);
  for (int canales : {1, 2, 3, 6}) {
    for (size_t frames : {size_t(3), size_t(1001), size_t(48000)}) {
      for (int16_t v : {int16_t(32767), int16_t(-32768), int16_t(30441), int16_t(-20000)}) {
        const size_t C = size_t(canales);
        std::vector<int16_t> m(frames * C);
        for (auto& x : m) x = int16_t(ruido(gen));
        const size_t donde = (frames * 7 / 11) * C + C - 1;  // the last channel of a frame inside
        m[donde] = v;
        auto r = analizar(m, canales, 48000, false);
        SCOPED_TRACE(::testing::Message() << canales << " canales, " << frames << " frames, " << v);
        EXPECT_EQ(r.pico_muestra, std::fabs(double(v)) / 32768.0);
        if (canales > 1) {
          EXPECT_LT(r.pico, r.pico_muestra);
        }
        // Split anywhere, the same peak.
        AnalizadorAudio a(canales, 48000, false);
        for (size_t i = 0; i < m.size(); i += 5) a.tomar(m.data() + i, std::min<size_t>(5, m.size() - i));
        EXPECT_EQ(a.terminar().pico_muestra, r.pico_muestra);
      }
    }
  }
}

TEST(AnalisisNucleo, SenoDeMenos20DbfsMideCercaDeMenos20Lufs) {
  auto m = sinusoide(2, 48000, 5.0, 1000.0, 0.1);
  auto r = analizar(m, 2, 48000);
  ASSERT_TRUE(r.loudness);
  EXPECT_NEAR(*r.loudness, -20.0, 0.1);
  EXPECT_NEAR(r.pico, 0.1, 1e-3);
  EXPECT_EQ(r.recortes, 0);
  EXPECT_EQ(r.cue_in, 0.0);
  EXPECT_EQ(r.cue_out, 5.0);  // sound to the very end: not 0.1 s beyond it
  EXPECT_TRUE(r.vacios.empty());
}

TEST(AnalisisNucleo, ElResultadoNoDependeDeComoLleganLosBloques) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> ruido(-3000, 3000);
  auto m = sinusoide(2, 44100, 4.0, 440.0, 0.5);
  for (auto& s : m) s = int16_t(std::clamp(int(s) + ruido(gen), -32768, 32767));
  m.push_back(5);  // an incomplete last frame is ignored by every measure
  auto entero = analizar(m, 2, 44100);
  for (size_t trozo : {1u, 7u, 1001u, 4096u}) {
    AnalizadorAudio a(2, 44100, true);
    for (size_t i = 0; i < m.size(); i += trozo) a.tomar(m.data() + i, std::min(trozo, m.size() - i));
    auto r = a.terminar();
    EXPECT_EQ(r.forma, entero.forma) << trozo;
    EXPECT_EQ(r.pico, entero.pico) << trozo;
    EXPECT_EQ(r.cue_in, entero.cue_in);
    EXPECT_EQ(r.cue_out, entero.cue_out);
    EXPECT_EQ(r.duracion, entero.duracion);
    EXPECT_FALSE(r.loudness);  // odd sample count
  }
  m.pop_back();
  AnalizadorAudio a(2, 44100, true);
  for (size_t i = 0; i < m.size(); i += 333) a.tomar(m.data() + i, std::min<size_t>(333, m.size() - i));
  EXPECT_EQ(a.terminar().loudness, analizar(m, 2, 44100).loudness);
}

// The meter works beside the decoder on buffers of 65,536 samples, handed over in batches, or on
// the analysing thread when other analyses take every processor. Either way the loudness is that
// of the whole stream fed to the meter in one call, wherever the stream ends against those
// buffers: empty, short of one, on an edge, a frame past it, past a batch, many batches. An
// analysis dropped after any of these feeds ends without measuring.
TEST(AnalisisNucleo, ElLoudnessEsElDeTodaLaSenalDondeQuieraQueTermine) {
  for (int canales : {1, 2}) {
    const size_t C = size_t(canales), T = 65536 / C;  // frames of one buffer
    for (bool procesadores_ocupados : {false, true}) {
      std::vector<std::unique_ptr<AnalizadorAudio>> otros;
      if (procesadores_ocupados)
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
          otros.push_back(std::make_unique<AnalizadorAudio>(2, 44100, false));
      for (size_t frames :
           {size_t(0), size_t(1000), T - 1, T, T + 1, 2 * T, 3 * T - 1, 3 * T, 3 * T + 1, 4 * T, 7 * T + 5}) {
        std::vector<int16_t> m(frames * C);
        uint32_t x = uint32_t(frames) + 17;
        for (size_t i = 0; i < m.size(); ++i) {
          x = x * 1664525u + 1013904223u;
          m[i] = int16_t(std::lround(9000.0 * std::sin(double(i / C) * 0.05)) + int(x >> 21) - 1024);
        }
        MedidaLoudness entera(canales, 44100);
        entera.tomar(m.data(), frames);
        auto por_bloques = [&](AnalizadorAudio& a) {
          for (size_t i = 0; i < m.size(); i += 1152 * C) a.tomar(m.data() + i, std::min(1152 * C, m.size() - i));
        };
        AnalizadorAudio a(canales, 44100, true);
        por_bloques(a);
        EXPECT_EQ(a.terminar().loudness, entera.resultado())
            << canales << " canales, " << frames << " frames, ocupados " << procesadores_ocupados;
        AnalizadorAudio abandonado(canales, 44100, true);
        por_bloques(abandonado);
      }
    }
  }
}

TEST(AnalisisNucleo, InicioYFinDelSonidoConMargenes) {
  // 1 s of silence, 2 s of sound, 1 s of silence at 8 kHz (blocks of 400 frames).
  std::vector<int16_t> m(8000, 0);
  auto s = sinusoide(1, 8000, 2.0, 200.0, 0.5);
  m.insert(m.end(), s.begin(), s.end());
  m.insert(m.end(), 8000, 0);
  auto r = analizar(m, 1, 8000, false);
  EXPECT_NEAR(r.cue_in, 1.0 - 0.05, 1e-9);
  EXPECT_NEAR(r.cue_out, 3.0 + 0.1, 1e-9);
}

TEST(AnalisisNucleo, FundidoQueTerminaJustoAntesDelFinNoDaPuntoDeMezcla) {
  // The last block at 35 % of the body ends 0.75 s before cue_out; an earlier dip that would have
  // made a long enough fade is not looked at.
  auto niveles = tramos({{0.5, 100}, {0.1, 40}, {0.5, 60}, {0.1, 20}, {0.0, 40}});
  auto p = calcular_puntos(niveles, D, niveles.size() * D);
  EXPECT_NEAR(p.cue_out, 220 * D + 0.1, 1e-9);
  EXPECT_FALSE(p.mix_out);
}

TEST(AnalisisNucleo, FundidoLargoNoEmpiezaAntesDeDoceSegundosDelFin) {
  auto niveles = tramos({{0.5, 300}, {0.1, 300}});
  auto p = calcular_puntos(niveles, D, niveles.size() * D);
  EXPECT_DOUBLE_EQ(p.cue_out, 30.0);
  ASSERT_TRUE(p.mix_out);
  EXPECT_NEAR(*p.mix_out, 18.0, 1e-9);
  EXPECT_TRUE(p.vacios.empty());
}

TEST(AnalisisNucleo, UnVacioNecesitaDosSegundosYMedio) {
  // A silent raw run of m blocks gives m - 14 smoothed blocks under 18 % of the body.
  struct Caso {
    int silencio;
    size_t vacios;
  };
  for (auto c : {Caso{63, 0}, Caso{65, 1}}) {
    auto niveles = tramos({{0.5, 200}, {0.0, c.silencio}, {0.5, 400}});
    auto p = calcular_puntos(niveles, D, niveles.size() * D);
    ASSERT_EQ(p.vacios.size(), c.vacios) << c.silencio;
    if (c.vacios) {
      EXPECT_NEAR(p.vacios[0].first, 207 * D, 1e-9);
      EXPECT_NEAR(p.vacios[0].second - p.vacios[0].first, 51 * D, 1e-9);
    }
  }
}

TEST(AnalisisNucleo, TreceVaciosSeQuedanEnDoce) {
  std::vector<double> niveles;
  for (int i = 0; i < 13; ++i) {
    auto t = tramos({{0.5, 100}, {0.0, 80}});
    niveles.insert(niveles.end(), t.begin(), t.end());
  }
  auto t = tramos({{0.5, 400}});
  niveles.insert(niveles.end(), t.begin(), t.end());
  auto p = calcular_puntos(niveles, D, niveles.size() * D);
  ASSERT_EQ(p.vacios.size(), 12u);
  EXPECT_NEAR(p.vacios[0].first, 107 * D, 1e-9);
  EXPECT_NEAR(p.vacios[11].first, (11 * 180 + 107) * D, 1e-9);
}

TEST(AnalisisNucleo, VacioQueCruzaElLimiteTerminaEnElLimite) {
  // A quiet stretch closed by a short loud ending: no mix point, so the limit is cue_out - 3.
  auto niveles = tramos({{0.5, 400}, {0.05, 200}, {0.5, 10}});
  auto p = calcular_puntos(niveles, D, niveles.size() * D);
  EXPECT_FALSE(p.mix_out);
  EXPECT_DOUBLE_EQ(p.cue_out, 30.5);
  ASSERT_EQ(p.vacios.size(), 1u);
  EXPECT_NEAR(p.vacios[0].second, 27.5, 1e-9);  // the start of the first block at the limit
}

TEST(AnalisisNucleo, FormaDeOndaConPocosBloquesRepiteCadaBloque) {
  auto p = calcular_puntos({0.25, 1.0}, D, 0.1);
  ASSERT_EQ(p.forma_bytes.size(), 400u);
  EXPECT_EQ(uint8_t(p.forma_bytes[0]), 128);  // round(255 * sqrt(0.25))
  EXPECT_EQ(uint8_t(p.forma_bytes[199]), 128);
  EXPECT_EQ(uint8_t(p.forma_bytes[200]), 255);
  EXPECT_EQ(uint8_t(p.forma_bytes[399]), 255);
}

}  // namespace orquil::prueba
