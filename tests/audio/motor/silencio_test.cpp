// The silence meter of the song being played and the watchdog's two events.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "audio/fuente_vigilada.hpp"
#include "audio/hilos_motor.hpp"

namespace orquil {
namespace {

float en_16_bits(int v) { return float(v) / 32768.0f; }

TEST(MedidorSilencio, CuentaComoSilencioSoloLoQueEstaPorDebajoDe200) {
  struct Caso {
    int muestra;
    bool silencio;
  } casos[] = {{0, true},      {199, true},    {-199, true},  {200, false},
               {-200, false},  {32767, false}, {-32768, false}};
  for (auto c : casos) {
    auto m = std::make_shared<MedidorSilencio>();
    FuenteVigilada v(m);
    std::vector<float> s(1024, en_16_bits(c.muestra));
    v.contar(s.data(), s.size());
    EXPECT_EQ(m->muestras_silencio.load(), c.silencio ? 1024u : 0u) << c.muestra;
  }
  auto m = std::make_shared<MedidorSilencio>();
  FuenteVigilada v(m);
  std::vector<float> s(1024, NAN);  // a broken sample is no silence
  v.contar(s.data(), s.size());
  EXPECT_EQ(m->muestras_silencio.load(), 0u);
}

TEST(MedidorSilencio, PublicaCada1024MuestrasYUnaMuestraFuerteReinicia) {
  auto m = std::make_shared<MedidorSilencio>();
  m->muestras_silencio = 77;
  FuenteVigilada v(m);
  std::vector<float> ceros(1023, 0.0f);
  v.contar(ceros.data(), ceros.size());
  EXPECT_EQ(m->muestras_silencio.load(), 77u);  // not yet published
  float uno = 0;
  v.contar(&uno, 1);
  EXPECT_EQ(m->muestras_silencio.load(), 1024u);
  float fuerte = en_16_bits(5000);
  v.contar(&fuerte, 1);  // on either channel it ends the quiet stretch
  v.contar(ceros.data(), ceros.size());
  EXPECT_EQ(m->muestras_silencio.load(), 1023u);
}

// Whatever sizes the output asks for, each publication tells the quiet samples that end the
// audio heard so far, as counting them one by one does: stretches of silence, short and long,
// broken by loud samples and NaNs, read in pieces of 1 to 3000 samples.
TEST(MedidorSilencio, LaCuentaNoDependeDeComoSeTroceaElAudio) {
  std::mt19937 azar(7);
  std::vector<float> audio;
  while (audio.size() < 200000) {
    size_t largo = std::uniform_int_distribution<size_t>(0, 5000)(azar);
    float valor = std::array<float, 4>{0.0f, en_16_bits(150), en_16_bits(-3000), NAN}[azar() % 4];
    audio.insert(audio.end(), largo, valor);
    audio.push_back(en_16_bits(int(azar() % 400) - 200));
  }
  // One by one, the plain rule: a quiet sample adds one, any other starts again from zero.
  std::vector<uint64_t> esperado;
  uint64_t corrida = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    float s = audio[i] * 32768.0f;
    corrida = (s > -200.0f && s < 200.0f) ? corrida + 1 : 0;
    if ((i + 1) % 1024 == 0) esperado.push_back(corrida);
  }
  for (int vuelta = 0; vuelta < 20; ++vuelta) {
    auto m = std::make_shared<MedidorSilencio>();
    FuenteVigilada v(m);
    size_t hecho = 0;
    while (hecho < audio.size()) {
      size_t n = std::min(audio.size() - hecho, std::uniform_int_distribution<size_t>(1, 3000)(azar));
      v.contar(audio.data() + hecho, n);
      hecho += n;
      // What a reader sees after the piece: the last publication within it, or the one before.
      if (hecho >= 1024) {
        ASSERT_EQ(m->muestras_silencio.load(), esperado[hecho / 1024 - 1]) << "vuelta " << vuelta;
      }
    }
  }
}

TEST(MedidorSilencio, DiezSegundosDeSilencioEstereoA48000DanLaAlarmaConDiez) {
  auto m = std::make_shared<MedidorSilencio>();
  m->muestras_por_segundo = 2 * 48000;
  FuenteVigilada v(m);
  // 10 s in output blocks of 480 stereo frames, and one more to reach a publication.
  std::vector<float> bloque(960, en_16_bits(3));
  for (int i = 0; i < 1001; ++i) v.contar(bloque.data(), bloque.size());
  EXPECT_GE(m->muestras_silencio.load(), 960000u);
  EmisorGrabador ev;
  revisar_silencio(*m, ev);
  ASSERT_EQ(ev.eventos().size(), 1u);
  EXPECT_EQ(ev.eventos()[0].nombre, "orquil://silencio-detectado");
  EXPECT_EQ(ev.eventos()[0].carga, json(10));
}

// The watchdog's next look comes when the alarm could first be due (a quiet stretch grows no faster
// than the clock), every 2 s at most while songs play, and twice a second while the alarm is up.
TEST(VigilanciaSilencio, MiraDeNuevoCuandoLaAlarmaPodriaTocar) {
  constexpr uint64_t S = 96000;
  struct Caso {
    uint64_t silencio, por_segundo;
    int64_t espera_ms;
  } casos[] = {
      {0, 0, 10000},             // nothing played: no alarm can be due within 10 s
      {S / 2, S, 2000},          // music with a short pause
      {S * 85 / 10, S, 1500},    // 8.5 s quiet: due in 1.5 s
      {S * 9999 / 1000, S, 50},  // a hair under 10 s: a short look, never a busy loop
      {S * 10, S, 500},          // the alarm sounds: twice a second until the sound is back
      {S * 3, S, 500},           // still up between 1 and 10 s
      {100, S, 2000},            // all clear
  };
  MedidorSilencio m;
  EmisorGrabador ev;
  for (const auto& c : casos) {
    m.muestras_silencio = c.silencio;
    m.muestras_por_segundo = c.por_segundo;
    EXPECT_EQ(revisar_silencio(m, ev).count(), c.espera_ms) << c.silencio;
  }
  EXPECT_EQ(ev.eventos().size(), 2u);
}

TEST(VigilanciaSilencio, AvisaUnaVezPorTramoYDaElFinSoloPorDebajoDeUnSegundo) {
  constexpr uint64_t S = 88200;
  struct Paso {
    uint64_t silencio, por_segundo;
    const char* evento;  // nullptr: nothing
    json carga;
  } pasos[] = {
      {0, 0, nullptr, {}},                                  // start: nothing played
      {S * 9, S, nullptr, {}},                              // 9 s: not yet
      {S * 10, S, "orquil://silencio-detectado", json(10)},
      {S * 60, S, nullptr, {}},                             // goes on: no repetition
      {S * 5, S, nullptr, {}},                              // between 1 and 10 s: keeps the alarm
      {100, S, "orquil://silencio-resuelto", json(nullptr)},
      {100, S, nullptr, {}},
      {S * 127 / 10, S, "orquil://silencio-detectado", json(12)},
      {0, 0, "orquil://silencio-resuelto", json(nullptr)},  // detener_audio zeroes the meter
  };
  MedidorSilencio m;
  EmisorGrabador ev;
  size_t antes = 0;
  for (const auto& p : pasos) {
    m.muestras_silencio = p.silencio;
    m.muestras_por_segundo = p.por_segundo;
    revisar_silencio(m, ev);
    auto e = ev.eventos();
    if (!p.evento) {
      EXPECT_EQ(e.size(), antes) << p.silencio;
    } else {
      ASSERT_EQ(e.size(), antes + 1) << p.silencio;
      EXPECT_EQ(e.back().nombre, p.evento);
      EXPECT_EQ(e.back().carga, p.carga);
    }
    antes = e.size();
  }
}

}  // namespace
}  // namespace orquil
