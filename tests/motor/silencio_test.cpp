// The silence meter of the song being played and the watchdog's two events.
#include <gtest/gtest.h>

#include "audio/fuente_vigilada.hpp"
#include "audio/hilos_motor.hpp"

namespace orquil {
namespace {

// Yields the same chunk of samples a number of times.
class DecodificadorFalso : public Decodificador {
 public:
  DecodificadorFalso(std::vector<int16_t> trozo, int veces, int canales, int hz)
      : trozo_(std::move(trozo)), veces_(veces) {
    info_.canales = canales;
    info_.frecuencia = hz;
  }
  const InfoAudio& info() const override { return info_; }
  // Appends to `d` without clearing it and returns a count of samples, not frames. Once the
  // repeats are used up, each call returns 0, which ends the read loop below.
  Resultado<size_t> leer_s16(std::vector<int16_t>& d) override {
    if (veces_-- <= 0) return size_t(0);
    d.insert(d.end(), trozo_.begin(), trozo_.end());
    return trozo_.size();
  }
  Resultado<size_t> leer_estereo_f32(std::vector<float>&, int) override { return fallo("no"); }
  Resultado<void> buscar(double) override { return {}; }

 private:
  InfoAudio info_;
  std::vector<int16_t> trozo_;
  int veces_;
};

// The decoder here has no packets because these tests hand their samples straight to `contar`.
FuenteVigilada vigilada(std::shared_ptr<MedidorSilencio> m) {
  return FuenteVigilada(std::make_unique<DecodificadorFalso>(std::vector<int16_t>{}, 0, 2, 44100), std::move(m));
}

TEST(MedidorSilencio, CuentaComoSilencioSoloLoQueEstaPorDebajoDe200) {
  // The limit is strict on both signs: 199 and -199 are quiet, 200 and -200 are not. -32768 is
  // listed because its absolute value does not fit in an int16_t.
  struct Caso {
    int16_t muestra;
    bool silencio;
  } casos[] = {{0, true},      {199, true},    {-199, true},  {200, false},
               {-200, false},  {32767, false}, {-32768, false}};
  for (auto c : casos) {
    auto m = std::make_shared<MedidorSilencio>();
    auto v = vigilada(m);
    // 1024 samples are exactly one publication, so the meter holds a fresh value when it is read.
    std::vector<int16_t> s(1024, c.muestra);
    v.contar(s.data(), s.size());
    EXPECT_EQ(m->muestras_silencio.load(), c.silencio ? 1024u : 0u) << c.muestra;
  }
}

TEST(MedidorSilencio, PublicaCada1024MuestrasYUnaMuestraFuerteReinicia) {
  auto m = std::make_shared<MedidorSilencio>();
  // A marker value: still finding 77 after 1023 samples shows that the meter has not been written
  // yet.
  m->muestras_silencio = 77;
  auto v = vigilada(m);
  std::vector<int16_t> ceros(1023, 0);
  v.contar(ceros.data(), ceros.size());
  EXPECT_EQ(m->muestras_silencio.load(), 77u);  // not yet published
  int16_t uno = 0;
  v.contar(&uno, 1);
  EXPECT_EQ(m->muestras_silencio.load(), 1024u);
  int16_t fuerte = 5000;
  // The loud sample is the first of the next 1024 and sets the run to 0, so the 1023 zeros after
  // it complete the block and publish 1023, not 2047.
  v.contar(&fuerte, 1);  // on either channel it ends the quiet stretch
  v.contar(ceros.data(), ceros.size());
  EXPECT_EQ(m->muestras_silencio.load(), 1023u);
}

TEST(MedidorSilencio, DiezSegundosDeSilencioEstereoA44100DanLaAlarmaConDiez) {
  auto m = std::make_shared<MedidorSilencio>();
  // The meter counts samples of both channels, so a second is 88200 and ten seconds are 882000.
  m->muestras_por_segundo = 2 * 44100;
  // 10 s in decoder packets of 1152 stereo frames (and a little more to reach a publication)
  FuenteVigilada v(std::make_unique<DecodificadorFalso>(std::vector<int16_t>(2304, 3), 384, 2, 44100), m);
  std::vector<int16_t> d;
  while (*v.leer_s16(d) > 0) d.clear();
  // 384 packets of 2304 samples make 884736, or 864 whole blocks of 1024. That is about 10.03 s,
  // reported as 10.
  EXPECT_GE(m->muestras_silencio.load(), 882000u);
  EmisorGrabador ev;
  revisar_silencio(*m, ev);
  ASSERT_EQ(ev.eventos().size(), 1u);
  EXPECT_EQ(ev.eventos()[0].nombre, "orquil://silencio-detectado");
  EXPECT_EQ(ev.eventos()[0].carga, json(10));
}

// The rows are one sequence on the same meter and recorder, so what a row expects depends on the
// alarm left by those before it. 127 / 10 gives 12.7 s, reported as 12.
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
      // The recorder accumulates events, so exactly one more must be there before `back()` can be
      // taken as this step's own.
      ASSERT_EQ(e.size(), antes + 1) << p.silencio;
      EXPECT_EQ(e.back().nombre, p.evento);
      EXPECT_EQ(e.back().carga, p.carga);
    }
    antes = e.size();
  }
}

}  // namespace
}  // namespace orquil
