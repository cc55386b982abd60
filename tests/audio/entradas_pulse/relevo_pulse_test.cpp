// Card-input and computer-sound relays against a real PulseAudio in user mode: a null sink fed
// with a tone, a remapped source that makes it a line input, and the monitor of an output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../pulseaudio/servidor_pulse.hpp"
#include "apoyo.hpp"
#include "audio/capa_audio.hpp"
#include "audio/estado_motor.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

// A tone played on an output of the server for as long as the object lives.
class Tono {
 public:
  Tono(const std::string& salida, float amplitud) {
    auto capa = capa_audio_del_sistema();
    for (auto& d : capa->salidas())
      if (d.nombre == salida) {
        auto f = capa->abrir_salida(
            d, 48000, 2,
            [this, amplitud](float* b, size_t frames) {
              for (size_t i = 0; i < frames; ++i, ++n_)
                b[2 * i] = b[2 * i + 1] = amplitud * float(std::sin(2 * M_PI * 440.0 * double(n_) / 48000.0));
            },
            nullptr);
        if (f) flujo_ = std::move(*f);
      }
  }
  bool ok() const { return flujo_ != nullptr; }

 private:
  uint64_t n_ = 0;
  std::unique_ptr<FlujoAudio> flujo_;
};

// A line input: a null sink whose monitor is remapped into an ordinary source.
struct Linea {
  Linea() {
    servidor_pulse->pactl("load-module module-null-sink sink_name=generador rate=48000 "
                          "sink_properties=device.description=Generador");
    servidor_pulse->pactl("load-module module-remap-source master=generador.monitor source_name=linea "
                          "source_properties=device.description=Linea_de_prueba");
    esperar(existe, 15000);
  }
  static bool existe() {
    for (auto& d : capa_audio_del_sistema()->entradas())
      if (d.nombre == "Linea_de_prueba") return true;
    return false;
  }
};

TEST(RelevoPulse, EntradaDeTarjetaRemapeadaConUnTono) {
  Linea linea;
  ASSERT_TRUE(Linea::existe());
  Tono tono("Generador", 0.5f);
  ASSERT_TRUE(tono.ok());
  ContextoPrueba p;
  auto prueba = p.ok("probar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Linea_de_prueba"}});
  EXPECT_EQ(prueba["descripcion"].get<std::string>().rfind("Entrada de la tarjeta: Linea_de_prueba · ", 0), 0u)
      << prueba;
  EXPECT_EQ(prueba["mensaje"], "✅ Llega bien: nivel 50%") << prueba;

  auto r = p.ok("iniciar_retransmision",
                {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Linea_de_prueba"}, {"volumen", 1}});
  EXPECT_EQ(r["mensaje"], "");
  // Unplugged while on air: the relay tells the page once.
  servidor_pulse->pactl("unload-module module-remap-source");
  EXPECT_TRUE(esperar([&] {
    for (auto& ev : p.eventos->eventos())
      if (ev.nombre == "orquil://retransmision" && ev.carga["mensaje"] == "se desconectó la entrada") return true;
    return false;
  }, 15000));
  EXPECT_EQ(p.ok("estado_retransmision")["activo"], false);
}

TEST(RelevoPulse, SonidoDeLaComputadoraPorElMonitorDeUnaSalida) {
  Tono tono("Tarjeta B", 0.25f);
  ASSERT_TRUE(tono.ok());
  ContextoPrueba p;
  auto b = p.ok("probar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Tarjeta B"}});
  EXPECT_EQ(b["descripcion"], "Sonido de la computadora: Tarjeta B · 48000 Hz");
  EXPECT_EQ(b["mensaje"], "✅ Llega bien: nivel 25%") << b;
  // The engine plays on the default card (Tarjeta A): relaying B needs no mute, relaying A does.
  auto otra = p.ok("iniciar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Tarjeta B"}, {"volumen", 1}});
  EXPECT_EQ(otra["mensaje"], "");
  auto misma = p.ok("iniciar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", nullptr}, {"volumen", 1}});
  EXPECT_EQ(misma["descripcion"], "Sonido de la computadora: Tarjeta A · 44100 Hz");
  EXPECT_EQ(misma["mensaje"],
            "ORQUIL se calla en las bocinas mientras tanto (para que no haya eco); por el streaming sale todo.");
  p.ok("detener_retransmision", {{"fundido", 0}});
}

}  // namespace
}  // namespace orquil::prueba
