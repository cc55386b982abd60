// The real program started before its sound server, as at a station's boot: it plays on the null
// output and says so, then moves to the chosen card as soon as the server comes, and again after
// the server is killed and started anew. Judged by what the card's monitor records and by what
// `listar_tarjetas_audio` lists, on a private PulseAudio of its own (not the suite's shared one).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

// Two cards that share a friendly name (two identical USB interfaces).
const char* const kDosUsb =
    "load-module module-null-sink sink_name=usb_1 rate=44100 sink_properties=device.description=\"USB\\ Audio\"\n"
    "load-module module-null-sink sink_name=usb_2 rate=44100 sink_properties=device.description=\"USB\\ Audio\"\n"
    "set-default-sink usb_1\n";

// Whether the programme (a 440 Hz tone) is heard on this card: a quarter second of it recorded.
bool suena(Grabadora& g, int ms = 20000) {
  return esperar([&] { return g.leer(), g.cuantas(0, [](auto& v) { return v.nivel[0] > 0.2; }) >= 5; }, ms);
}

std::vector<std::string> ids_salida(const json& tarjetas) {
  std::vector<std::string> v;
  for (const auto& d : tarjetas.value("dispositivos_salida", json::array())) v.push_back(d.value("id", ""));
  return v;
}

TEST(ServidorTardio, ElProgramaPasaALaTarjetaElegidaCuandoLlegaElServidorYCuandoVuelve) {
  PulsePropio pulse(kDosUsb);
  // Nothing listens on the socket yet: the program starts on the null output.
  ServidorPrueba s(
      std::vector<std::pair<std::string, std::string>>{{"ORQUIL_AUDIO", ""}, {"PULSE_SERVER", pulse.servidor()}});
  escribir_wav(s.carpeta / "tono.wav", tono(120, 440, 0.5, 2, 44100), 2, 44100);
  auto ok = [&](const char* c, json a = json::object()) {
    auto r = s.comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
    return r["valor"];
  };

  auto antes = ok("listar_tarjetas_audio");
  EXPECT_EQ(antes["salidas"], json::array({"Salida nula"}));
  EXPECT_EQ(antes["sin_servidor"], true);
  // The second of two identical cards is the air, chosen by its unique name.
  ok("elegir_salida_audio", {{"nombre", "usb_2"}});
  ok("reproducir_audio", {{"ruta", (s.carpeta / "tono.wav").string()}, {"ganancia", 1.0}});

  for (const char* vez : {"llega tarde", "vuelve tras caerse"}) {
    SCOPED_TRACE(vez);
    pulse.arrancar();
    // The cards are listed once the server is there, each by its unique name.
    EXPECT_TRUE(esperar(
        [&] {
          auto t = ok("listar_tarjetas_audio");
          return t["sin_servidor"] == false && ids_salida(t) == std::vector<std::string>{"usb_1", "usb_2"};
        },
        20000))
        << ok("listar_tarjetas_audio").dump();
    Grabadora aire(pulse.servidor(), "usb_2.monitor", pulse.carpeta() / "aire.raw", {440});
    Grabadora otra(pulse.servidor(), "usb_1.monitor", pulse.carpeta() / "otra.raw", {440});
    EXPECT_TRUE(suena(aire)) << "the programme did not reach the chosen card";
    otra.leer();
    EXPECT_EQ(otra.cuantas(0, [](auto& v) { return v.nivel[0] > 0.01; }), 0u)
        << "the programme played on the other card of the same name";
    pulse.matar();
    EXPECT_TRUE(esperar([&] { return ok("listar_tarjetas_audio")["sin_servidor"] == true; }, 20000));
  }
  ok("detener_audio");
}

}  // namespace
}  // namespace orquil::prueba
