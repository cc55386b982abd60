#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

std::vector<std::string> nombres(const std::vector<DispositivoAudio>& v) {
  std::vector<std::string> n;
  for (auto& d : v) n.push_back(d.nombre);
  return n;
}

std::shared_ptr<CapaAudio> capa() {
  auto c = conectar_pulseaudio();
  if (!c) ADD_FAILURE() << c.error();
  return c ? *c : nullptr;
}

std::optional<DispositivoAudio> buscar(const std::vector<DispositivoAudio>& v, const std::string& nombre) {
  for (auto& d : v)
    if (d.nombre == nombre) return d;
  return std::nullopt;
}

// Everything a capture delivers, with its format.
struct Grabacion {
  std::mutex m;
  std::vector<float> muestras;
  int canales = 0, frecuencia = 0;
  RecibirCaptura receptor() {
    return [this](const float* s, size_t frames, int ch, int hz) {
      std::lock_guard lk(m);
      muestras.insert(muestras.end(), s, s + frames * ch);
      canales = ch;
      frecuencia = hz;
    };
  }
  // Channels and rate of what came last (the capture may still be delivering).
  std::pair<int, int> formato() {
    std::lock_guard lk(m);
    return {canales, frecuencia};
  }
  double rms() {
    std::lock_guard lk(m);
    double s = 0;
    for (float x : muestras) s += double(x) * x;
    return muestras.empty() ? 0 : std::sqrt(s / muestras.size());
  }
};

TEST(PulseAudio, SalidasSonSumiderosPorDescripcionYEntradasLasFuentesQueNoSonMonitores) {
  auto c = capa();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nombre_backend(), "pulseaudio");
  auto salidas = c->salidas();
  EXPECT_EQ(nombres(salidas), (std::vector<std::string>{"Tarjeta A", "Tarjeta B"}));
  ASSERT_EQ(salidas.size(), 2u);
  EXPECT_EQ(salidas[0].frecuencia, 44100);
  EXPECT_EQ(salidas[1].frecuencia, 48000);
  EXPECT_EQ(nombres(c->entradas()), (std::vector<std::string>{"Micrófono de prueba"}));
  ASSERT_TRUE(c->entrada_predeterminada());
  EXPECT_EQ(c->entrada_predeterminada()->nombre, "Micrófono de prueba");

  // The default output and its rate follow the server's choice at each question.
  ASSERT_TRUE(c->salida_predeterminada());
  EXPECT_EQ(c->salida_predeterminada()->nombre, "Tarjeta A");
  EXPECT_EQ(c->salida_predeterminada()->frecuencia, 44100);
  ASSERT_EQ(servidor_pulse->pactl("set-default-sink tarjeta_b"), 0);
  ASSERT_TRUE(c->salida_predeterminada());
  EXPECT_EQ(c->salida_predeterminada()->nombre, "Tarjeta B");
  EXPECT_EQ(c->salida_predeterminada()->frecuencia, 48000);
  ASSERT_EQ(servidor_pulse->pactl("set-default-sink tarjeta_a"), 0);

  // A monitor as the default source is no microphone.
  ASSERT_EQ(servidor_pulse->pactl("set-default-source tarjeta_a.monitor"), 0);
  EXPECT_FALSE(c->entrada_predeterminada());
  ASSERT_EQ(servidor_pulse->pactl("set-default-source micro"), 0);
}

TEST(PulseAudio, LaSalidaSuenaSoloEnSuTarjetaYSeOyeEnSuMonitor) {
  auto c = capa();
  ASSERT_TRUE(c);
  auto salidas = c->salidas();
  auto a = buscar(salidas, "Tarjeta A"), b = buscar(salidas, "Tarjeta B");
  ASSERT_TRUE(a && b);

  Grabacion en_a, en_b;
  auto ma = c->abrir_loopback(*a, en_a.receptor(), nullptr);
  auto mb = c->abrir_loopback(*b, en_b.receptor(), nullptr);
  ASSERT_TRUE(ma.ok()) << ma.error();
  ASSERT_TRUE(mb.ok()) << mb.error();

  std::atomic<uint64_t> pedidos{0};
  auto fase = std::make_shared<double>(0);
  auto s = c->abrir_salida(
      *b, 48000, 2,
      [&pedidos, fase](float* bloque, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
          float v = 0.5f * float(std::sin(*fase));
          *fase += 2 * M_PI * 1000 / 48000;
          bloque[2 * i] = bloque[2 * i + 1] = v;
        }
        pedidos += frames;
      },
      nullptr);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ((*s)->frecuencia(), 48000);
  EXPECT_EQ((*s)->canales(), 2);
  // An idle null sink wakes up late (it sleeps up to its largest latency), so wait for the sound
  // to come through rather than for a fixed time.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < limite && (en_b.rms() < 0.3 || pedidos < 48000))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s->reset();
  uint64_t al_cerrar = pedidos.load();
  EXPECT_GE(al_cerrar, 48000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pedidos.load(), al_cerrar);  // no callback after the stream is gone

  EXPECT_EQ(en_b.formato(), std::pair(2, 48000));
  EXPECT_GT(en_b.rms(), 0.2);  // a 0.5 sine has an RMS of 0.354
  EXPECT_LT(en_a.rms(), 0.001);
}

// A number the server prints as "<antes><n> usec" after the first `tras`, in milliseconds.
std::optional<double> milisegundos(const std::string& texto, const std::string& antes, const std::string& tras = "") {
  size_t p = texto.find(tras);
  if (p == std::string::npos) return std::nullopt;
  p = texto.find(antes, p);
  if (p == std::string::npos) return std::nullopt;
  return std::strtod(texto.c_str() + p + antes.size(), nullptr) / 1000.0;
}

// The server's own figures for the on-air output. What it holds queued from the mix is the margin
// for a late refill: the card renders from that queue, and renders silence when it is empty. What
// it holds in all (the queue and the card's share) is how late a level or a start is heard.
TEST(PulseAudio, LaSalidaGuardaEnLaColaDelServidorCasiTodoLoQueTardaEnOirse) {
  auto c = capa();
  ASSERT_TRUE(c);
  auto b = buscar(c->salidas(), "Tarjeta B");
  ASSERT_TRUE(b);
  for (bool fija : {false, true}) {
    SCOPED_TRACE(fija ? "salida fija" : "salida");
    auto tono = [](float* bloque, size_t frames) { std::fill(bloque, bloque + 2 * frames, 0.25f); };
    auto s = fija ? c->abrir_salida_fija(*b, 48000, 2, tono, nullptr) : c->abrir_salida(*b, 48000, 2, tono, nullptr);
    ASSERT_TRUE(s.ok()) << s.error();
    double cola_mayor = 0;
    int lecturas = 0;
    std::string ultima;
    // The queue is full right after each refill; a reading may fall between two.
    esperar(
        [&] {
          ultima = servidor_pulse->pactl_salida("list sink-inputs") + servidor_pulse->pactl_salida("list sinks");
          auto cola = milisegundos(ultima, "Buffer Latency: ");
          auto tarjeta = milisegundos(ultima, "configured ", "Name: tarjeta_b");
          if (!cola || !tarjeta) return false;
          ++lecturas;
          cola_mayor = std::max(cola_mayor, *cola);
          // 0.17 s with the mixer's own block (10 ms) on top: the rest of a quarter second is the
          // command's own way to the mix.
          EXPECT_LE(*cola + *tarjeta, 190.0) << ultima;
          return cola_mayor >= 130.0 && lecturas >= 5;
        },
        8000);
    EXPECT_GE(cola_mayor, 130.0) << ultima;
    s->reset();
  }
}

TEST(PulseAudio, CapturaDeUnaEntradaYErroresDeApertura) {
  auto c = capa();
  ASSERT_TRUE(c);
  auto micro = c->entrada_predeterminada();
  ASSERT_TRUE(micro);
  Grabacion g;
  auto f = c->abrir_captura(*micro, g.receptor(), nullptr);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_TRUE(esperar([&] {
    std::lock_guard lk(g.m);
    return g.muestras.size() > 4800u;
  }, 8000));
  f->reset();
  {
    std::lock_guard lk(g.m);
    EXPECT_EQ(g.canales, 1);
    EXPECT_EQ(g.frecuencia, 48000);
    EXPECT_GT(g.muestras.size(), 4800u);
  }

  DispositivoAudio fantasma{"Tarjeta fantasma", "no_existe", 48000, 2, false};
  auto s = c->abrir_salida(fantasma, 48000, 2, [](float*, size_t) {}, nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_FALSE(c->abrir_captura(fantasma, [](const float*, size_t, int, int) {}, nullptr).ok());
  EXPECT_FALSE(c->abrir_loopback(fantasma, [](const float*, size_t, int, int) {}, nullptr).ok());
}

TEST(PulseAudio, UnaTarjetaQueDesapareceDejaLaSalidaSonandoEnLaPredeterminada) {
  auto c = capa();
  ASSERT_TRUE(c);
  std::string modulo = servidor_pulse->pactl_salida(
      "load-module module-null-sink sink_name=tarjeta_usb sink_properties=device.description=USB");
  ASSERT_FALSE(modulo.empty());
  auto usb = buscar(c->salidas(), "USB");
  ASSERT_TRUE(usb);
  std::mutex m;
  std::string error;
  std::atomic<uint64_t> pedidos{0};
  // At the default card's own rate: a 48000 Hz stream moved onto an idle 44100 Hz null sink
  // would switch that sink to 48000 for the tests after this one.
  auto s = c->abrir_salida(
      *usb, 44100, 2,
      [&](float* bloque, size_t frames) {
        std::fill(bloque, bloque + 2 * frames, 0.0f);
        pedidos += frames;
      },
      [&](const std::string& e) {
        std::lock_guard lk(m);
        error = e;
      });
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(servidor_pulse->pactl("unload-module " + modulo), 0);  // the card is unplugged
  // The server moves a stream whose card went away to the default card: the air goes on.
  uint64_t antes = pedidos.load();
  EXPECT_TRUE(esperar([&] { return pedidos.load() > antes + 88200; }, 15000)) << pedidos.load() - antes;
  {
    std::lock_guard lk(m);
    EXPECT_EQ(error, "");
  }
  s->reset();
  EXPECT_FALSE(buscar(c->salidas(), "USB"));
}

}  // namespace
}  // namespace orquil::prueba
