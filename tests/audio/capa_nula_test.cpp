#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>
#include <thread>

#include "apoyo.hpp"
#include "audio/capa_nula.hpp"

namespace orquil::prueba {
namespace {

using Reloj = std::chrono::steady_clock;

CapaNula::Ajustes dos_tarjetas(bool manual) {
  CapaNula::Ajustes a;
  a.manual = manual;
  a.salidas = {{"Altavoces", "altavoces", 44100, 2, true}, {"USB", "usb", 48000, 2, false}};
  a.entradas = {{"Micro", "micro", 16000, 1, true}};
  return a;
}

// Sample k of the stream: k / 1000.
RellenarSalida contador(std::shared_ptr<uint64_t> n) {
  return [n](float* b, size_t frames) {
    for (size_t i = 0; i < 2 * frames; ++i) b[i] = float((*n)++) / 1000;
  };
}

TEST(CapaNula, BombeoManualEntregaLoQueProduceLaUltimaSalidaAbierta) {
  auto capa = CapaNula::crear(dos_tarjetas(true));
  auto n1 = std::make_shared<uint64_t>(0), n2 = std::make_shared<uint64_t>(0);
  auto s1 = capa->abrir_salida(capa->salidas()[0], 44100, 2, contador(n1), nullptr);
  auto s2 = capa->abrir_salida(capa->salidas()[1], 48000, 2, contador(n2), nullptr);
  ASSERT_TRUE(s1.ok() && s2.ok());
  auto b = capa->bombear(480);
  ASSERT_EQ(b.size(), 960u);
  EXPECT_EQ(b[0], 0.0f);
  EXPECT_EQ(b[959], 959 / 1000.0f);
  EXPECT_EQ(*n1, 960u);  // every open output is pulled
  EXPECT_EQ(capa->aperturas(), (std::vector<std::string>{"Altavoces", "USB"}));

  // A card that stops asking for sound: nothing is pulled any more.
  capa->detener_salidas(true);
  EXPECT_EQ(capa->bombear(480), std::vector<float>(960, 0.0f));
  EXPECT_EQ(*n2, 960u);
  capa->detener_salidas(false);
  EXPECT_EQ(capa->bombear(1)[0], 960 / 1000.0f);

  s2->reset();
  EXPECT_EQ(capa->flujos_abiertos(), 1u);
  EXPECT_EQ(capa->bombear(1)[0], 962 / 1000.0f);  // now the first one, which went on being pulled
  s1->reset();
  EXPECT_EQ(capa->bombear(2), std::vector<float>(4, 0.0f));
}

TEST(CapaNula, FallosInyectadosYDispositivosQueFaltan) {
  auto capa = CapaNula::crear(dos_tarjetas(true));
  auto usb = capa->salidas()[1];
  capa->fallar_apertura({"USB"}, "tarjeta ocupada");
  auto r = capa->abrir_salida(usb, 48000, 2, [](float*, size_t) {}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "tarjeta ocupada");
  EXPECT_EQ(capa->intentos(), 1);
  EXPECT_TRUE(capa->aperturas().empty());
  capa->fallar_apertura({});

  // Unplugged: no longer listed, and an open by the old record fails.
  capa->fijar_dispositivos({{"Altavoces", "altavoces", 44100, 2, true}}, {});
  EXPECT_EQ(capa->salidas().size(), 1u);
  EXPECT_FALSE(capa->entrada_predeterminada());
  r = capa->abrir_salida(usb, 48000, 2, [](float*, size_t) {}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "el dispositivo no existe");

  capa->fallar_enumeracion(true);
  EXPECT_TRUE(capa->salidas().empty());
  EXPECT_TRUE(capa->entradas().empty());
  EXPECT_EQ(capa->intentos(), 2);
}

TEST(CapaNula, CapturaYLoopbackRecibenLaSenalConElFormatoDelDispositivo) {
  auto capa = CapaNula::crear(dos_tarjetas(true));
  capa->fijar_senal_captura([](uint64_t frame, int canal) { return float(frame) + canal * 0.5f; });
  std::vector<float> micro, monitor;
  int ch_micro = 0, hz_micro = 0, ch_mon = 0, hz_mon = 0;
  auto c = capa->abrir_captura(
      *capa->entrada_predeterminada(),
      [&](const float* s, size_t n, int ch, int hz) {
        micro.insert(micro.end(), s, s + n * ch);
        ch_micro = ch;
        hz_micro = hz;
      },
      nullptr);
  auto l = capa->abrir_loopback(
      capa->salidas()[1],
      [&](const float* s, size_t n, int ch, int hz) {
        monitor.insert(monitor.end(), s, s + n * ch);
        ch_mon = ch;
        hz_mon = hz;
      },
      nullptr);
  ASSERT_TRUE(c.ok() && l.ok());
  capa->bombear(3);
  capa->bombear(2);
  EXPECT_EQ(micro, (std::vector<float>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ch_micro, 1);
  EXPECT_EQ(hz_micro, 16000);
  EXPECT_EQ(monitor, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f}));
  EXPECT_EQ(ch_mon, 2);
  EXPECT_EQ(hz_mon, 48000);
}

TEST(CapaNula, ElRelojTiraDeLaSalidaAlRitmoRealYParaAlCerrarla) {
  auto capa = CapaNula::crear(dos_tarjetas(false));
  std::atomic<uint64_t> frames{0};
  auto inicio = Reloj::now();
  auto s = capa->abrir_salida(capa->salidas()[0], 44100, 2, [&](float*, size_t n) { frames += n; }, nullptr);
  ASSERT_TRUE(s.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double antes = std::chrono::duration<double>(Reloj::now() - inicio).count();
  s->reset();
  // Timed after the close too: the clock keeps pulling while a busy machine holds this thread.
  double despues = std::chrono::duration<double>(Reloj::now() - inicio).count();
  uint64_t al_cerrar = frames.load();
  // Paced, not free-running: about 44100 frames a second (wide bounds: a busy machine is late).
  EXPECT_GT(al_cerrar, 44100 * antes * 0.5);
  EXPECT_LT(al_cerrar, 44100 * despues * 1.1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(frames.load(), al_cerrar);
}

// Sounding, the clock pulls 40 ms at a time (25 wake-ups a second, a sound server's period); an
// idle program should not wake that often for nothing: after a second of digital silence the clock
// pulls in 200-ms strides, and the first sound brings back the 40-ms ones.
TEST(CapaNula, UnaSalidaCalladaSeAtiendeATramosLargosYElSonidoVuelveAlRitmoCorto) {
  auto capa = CapaNula::crear(dos_tarjetas(false));
  std::mutex m;
  std::vector<size_t> llamadas;
  std::atomic<bool> sonar{false};
  auto s = capa->abrir_salida(
      capa->salidas()[0], 44100, 2,
      [&](float* b, size_t n) {
        if (sonar) std::fill(b, b + n * 2, 0.25f);
        std::lock_guard lk(m);
        llamadas.push_back(n);
      },
      nullptr);
  ASSERT_TRUE(s.ok());
  auto ultima = [&] {
    std::lock_guard lk(m);
    return llamadas.empty() ? size_t(0) : llamadas.back();
  };
  EXPECT_TRUE(esperar([&] { return ultima() == 17640; }, 20000)) << ultima();
  sonar = true;
  EXPECT_TRUE(esperar([&] { return ultima() == 1764; }, 20000)) << ultima();
  s->reset();
  std::lock_guard lk(m);
  // Before the long strides, a second of 40-ms ones.
  ASSERT_GE(llamadas.size(), 25u);
  for (size_t i = 0; i < 25; ++i) EXPECT_EQ(llamadas[i], 1764u) << i;
}

TEST(CapaAudioDelSistema, SinServidorSeUsaLaNulaEnseguidaYLoDice) {
  usar_capa_audio(nullptr);
  setenv("PULSE_SERVER", "unix:/nonexistent/orquil-sin-servidor", 1);
  unsetenv("ORQUIL_AUDIO");
  testing::internal::CaptureStderr();
  auto inicio = Reloj::now();
  auto capa = capa_audio_del_sistema();
  auto espera = Reloj::now() - inicio;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(capa->nombre_backend(), "nulo");
  EXPECT_LT(espera, std::chrono::milliseconds(1000));
  EXPECT_EQ(err.rfind("[ORQUIL] No hay servidor de sonido (", 0), 0u) << err;
  EXPECT_EQ(capa_audio_del_sistema(), capa);  // one per process

  usar_capa_audio(nullptr);
  setenv("ORQUIL_AUDIO", "nulo", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(capa_audio_del_sistema()->nombre_backend(), "nulo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ORQUIL] ORQUIL_AUDIO=nulo: se usa la salida de audio nula; no suena ninguna tarjeta\n");
  ASSERT_TRUE(capa_audio_del_sistema()->salida_predeterminada());
  EXPECT_EQ(capa_audio_del_sistema()->salida_predeterminada()->frecuencia, 48000);
  usar_capa_audio(nullptr);
  unsetenv("ORQUIL_AUDIO");
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace orquil::prueba
