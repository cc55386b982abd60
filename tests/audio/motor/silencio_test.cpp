// The silence meter of the song being played and the watchdog's two events.
#include <gtest/gtest.h>

#include <cmath>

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
