// The microphone chosen by its own input, on over music, on a private PulseAudio that also has the
// computer's own microphone as its default input: the chosen input unplugged (its module unloaded)
// takes the microphone off air and the program says so, and the computer's microphone never
// reaches the air; plugged back, the microphone is heard again by itself. Judged by what the air
// card's monitor records, each source with a pitch of its own, and by what the program says.
#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

constexpr double kMusica = 440, kEstudio = 1000, kPropio = 7000;
enum Tono : size_t { Musica, Estudio, Propio };

// The air card, and the computer's own microphone (the system's default input, a 7 kHz tone: a
// sine played into a card of its own whose monitor is remapped into an ordinary input).
const char* const kGuion =
    "load-module module-null-sink sink_name=consola rate=44100 sink_properties=device.description=Consola\n"
    "load-module module-null-sink sink_name=interno rate=48000 sink_properties=device.description=Interno\n"
    "load-module module-sine sink=interno frequency=7000\n"
    "load-module module-remap-source master=interno.monitor source_name=propio "
    "source_properties=device.description=Propio\n"
    "load-module module-null-sink sink_name=estudio rate=48000 sink_properties=device.description=Estudio\n"
    "load-module module-sine sink=estudio frequency=1000\n"
    "set-default-sink consola\n"
    "set-default-source propio\n";
// The studio microphone, the input the operator chose: plugged and unplugged by the test.
const std::string kMicroEstudio =
    "module-remap-source master=estudio.monitor source_name=micro source_properties=device.description=Micro";

TEST(EntradaElegida, SuEntradaDesenchufadaApagaElMicrofonoYNuncaSuenaOtra) {
  PulsePropio pulse(kGuion);
  pulse.arrancar();
  std::string micro = pulse.cargar(kMicroEstudio);
  ASSERT_FALSE(micro.empty());
  ServidorPrueba s(
      std::vector<std::pair<std::string, std::string>>{{"ORQUIL_AUDIO", ""}, {"PULSE_SERVER", pulse.servidor()}});
  escribir_wav(s.carpeta / "musica.wav", tono(120, kMusica, 0.3, 2, 44100), 2, 44100);
  auto ok = [&](const char* c, json a = json::object()) {
    auto r = s.comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
    return r["valor"];
  };
  ASSERT_TRUE(esperar([&] { return ok("listar_tarjetas_audio").value("sin_servidor", true) == false; }, 20000));
  ok("elegir_salida_audio", {{"nombre", "consola"}});
  ok("reproducir_audio", {{"ruta", (s.carpeta / "musica.wav").string()}, {"ganancia", 1.0}});
  ok("encender_microfono", {{"entrada", "micro"}});
  const json vivo{{"encendido", true}, {"vivo", true}, {"motivo", nullptr}};
  const json fuera{{"encendido", true}, {"vivo", false}, {"motivo", "No se encontró la entrada \"Micro\""}};
  EXPECT_EQ(ok("estado_microfono"), vivo);

  Grabadora aire(pulse.servidor(), "consola.monitor", pulse.carpeta() / "aire.raw", {kMusica, kEstudio, kPropio});
  auto se_oye = [&](Tono t, size_t desde) {
    return esperar([&] { return aire.leer(), aire.primera(t, 0.05, desde) < aire.total(); }, 15000);
  };
  ASSERT_TRUE(se_oye(Estudio, 0)) << "the chosen microphone is not on air";

  pulse.descargar(micro);
  EXPECT_TRUE(esperar([&] { return ok("estado_microfono") == fuera; }, 10000)) << ok("estado_microfono").dump();
  // Three seconds of air from the moment it says so: the studio's tone gone, the music on.
  aire.leer();
  const size_t apagado = aire.total();
  esperar([&] { return aire.leer().size() >= apagado + 60; }, 15000);
  // (Its last block may still be playing out through the queue ahead of the card.)
  EXPECT_EQ(aire.cuantas(apagado + 6, [](auto& v) { return v.nivel[Estudio] > 0.05; }), 0u)
      << "the microphone stayed on air with its input unplugged";
  EXPECT_GT(aire.cuantas(apagado, [](auto& v) { return v.nivel[Musica] > 0.05; }), 40u) << "the music stopped";
  EXPECT_EQ(ok("estado_microfono"), fuera);
  EXPECT_EQ(ok("nivel_microfono"), 0);

  micro = pulse.cargar(kMicroEstudio);
  ASSERT_FALSE(micro.empty());
  EXPECT_TRUE(esperar([&] { return ok("estado_microfono") == vivo; }, 10000)) << ok("estado_microfono").dump();
  EXPECT_TRUE(se_oye(Estudio, apagado + 60)) << "the microphone is not back on air with its input";
  aire.parar();
  aire.leer();
  // Never, from the switch-on to the end: the computer's own microphone on air.
  EXPECT_EQ(aire.cuantas(0, [](auto& v) { return v.nivel[Propio] > 0.01; }), 0u)
      << "another input went on air in place of the chosen one";
  ok("apagar_microfono");
}

}  // namespace
}  // namespace orquil::prueba
