// The pre-listen player against the real sound server: a pre-listen card that is named but not
// there (never plugged, plugged back under another name, unplugged while it plays) is never
// replaced by the card on air. Judged by what the on-air card's monitor plays.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/capa_audio.hpp"
#include "audio/preescucha.hpp"
#include "audio_fixturas.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

constexpr double kAgudo = 3000;  // the pre-listen file's tone
constexpr double kPrograma = 440;

// What an output's monitor plays, as 50 ms windows of its left channel: for each, the level of the
// pre-listen tone and of the programme. Positions are the recording's own samples.
class Monitor {
 public:
  Monitor(CapaAudio& capa, const std::string& tarjeta) {
    for (auto& d : capa.salidas())
      if (d.nombre == tarjeta) {
        auto f = capa.abrir_loopback(
            d, [this](const float* s, size_t frames, int ch, int hz) { recibir(s, frames, ch, hz); }, nullptr);
        if (f) flujo_ = std::move(f).valor();
      }
  }
  bool abierto() const { return flujo_ != nullptr; }
  size_t ventanas() {
    std::lock_guard lk(m_);
    return agudo_.size();
  }
  // Windows from `desde` on where the pre-listen tone is heard.
  size_t con_agudo(size_t desde) {
    std::lock_guard lk(m_);
    return size_t(std::count_if(agudo_.begin() + long(std::min(desde, agudo_.size())), agudo_.end(),
                                [](double a) { return a > 0.02; }));
  }
  size_t con_programa(size_t desde) {
    std::lock_guard lk(m_);
    return size_t(std::count_if(programa_.begin() + long(std::min(desde, programa_.size())), programa_.end(),
                                [](double a) { return a > 0.1; }));
  }

 private:
  void recibir(const float* s, size_t frames, int ch, int hz) {
    std::lock_guard lk(m_);
    const size_t ventana = size_t(hz) / 20;
    for (size_t i = 0; i < frames; ++i) {
      izq_.push_back(s[i * size_t(ch)]);
      if (izq_.size() == ventana) {
        agudo_.push_back(amplitud(izq_.data(), izq_.size(), kAgudo, hz));
        programa_.push_back(amplitud(izq_.data(), izq_.size(), kPrograma, hz));
        izq_.clear();
      }
    }
  }

  std::mutex m_;
  std::vector<float> izq_;
  std::vector<double> agudo_, programa_;
  std::unique_ptr<FlujoAudio> flujo_;  // last: its callbacks stop before the rest goes
};

// Card B plugged back on the way out, as the other tests of this server expect it.
struct TarjetaB {
  static std::string modulo() {
    std::string lista = servidor_pulse->pactl_salida("list short modules");
    auto p = lista.find("sink_name=tarjeta_b");
    if (p == std::string::npos) return {};
    auto inicio = lista.rfind('\n', p);
    inicio = inicio == std::string::npos ? 0 : inicio + 1;
    return lista.substr(inicio, lista.find('\t', inicio) - inicio);
  }
  static void desenchufar() {
    if (auto m = modulo(); !m.empty()) servidor_pulse->pactl("unload-module " + m);
  }
  static void enchufar(const std::string& descripcion) {
    desenchufar();
    servidor_pulse->pactl(
        "load-module module-null-sink sink_name=tarjeta_b rate=48000 \"sink_properties='device.description=\\\"" +
        descripcion + "\\\"'\"");
  }
  ~TarjetaB() { enchufar("Tarjeta B"); }
};

TEST(PreescuchaPulse, UnaTarjetaDePreescuchaQueNoEstaNuncaSuenaEnLaDelAire) {
  ContextoPrueba p(true);
  auto capa = capa_audio_del_sistema();
  TarjetaB al_salir;
  escribir_wav(p.carpeta / "programa.wav", tono(120, kPrograma, 0.3, 2, 44100), 2, 44100);
  escribir_wav(p.carpeta / "agudo.wav", tono(30, kAgudo, 0.5, 2, 48000), 2, 48000);
  const std::string agudo = (p.carpeta / "agudo.wav").string();

  // The programme on the default card, which is the one on air.
  Monitor aire(*capa, "Tarjeta A");
  ASSERT_TRUE(aire.abierto());
  p.ok("reproducir_audio", {{"ruta", (p.carpeta / "programa.wav").string()}, {"ganancia", 1.0}});
  ASSERT_TRUE(esperar([&] { return aire.con_programa(0) >= 10; }, 15000)) << "the programme is not heard on air";

  // After each step, a second and a half of the air as recorded must hold none of the pre-listen.
  // (The programme keeps the card running, so its monitor records; a busy machine may leave gaps
  // in it, which do not matter here.)
  auto nada_en_el_aire = [&](const std::string& caso, auto&& paso) {
    const size_t desde = aire.ventanas();
    paso();
    EXPECT_TRUE(esperar([&] { return aire.ventanas() >= desde + 30; }, 15000)) << caso << ": the air stopped recording";
    EXPECT_EQ(aire.con_agudo(desde), 0u) << caso << ": the pre-listen sounded on air";
    p.ok("detener_preescucha");
  };
  auto rechazo = [](const std::string& tarjeta) { return texto_tarjeta_preescucha_ausente(tarjeta); };

  // A card that was never plugged: the command refuses it, naming it.
  p.ok("elegir_tarjeta_preescucha", {{"nombre", "Audífonos USB"}});
  nada_en_el_aire("never plugged", [&] {
    EXPECT_EQ(
        p.error("preescuchar", {{"ruta", agudo}, {"desde", 0}}),
        "No se encontró la tarjeta de pre-escucha \"Audífonos USB\". Conéctala o elige otra en 🎙 Micrófono y "
        "audio; la pre-escucha no sale por la tarjeta del aire.");
  });
  // The same card gone between the command and the player: the player refuses it too.
  nada_en_el_aire("gone before the player opened it", [&] {
    EXPECT_TRUE(p.ctx->estados().perezoso<Preescucha>()->enviar(preescucha::Reproducir{agudo, 0}).ok());
  });

  // Card B chosen, then plugged back under another name (another USB port).
  p.ok("elegir_tarjeta_preescucha", {{"nombre", "Tarjeta B"}});
  TarjetaB::enchufar("Tarjeta B USB");
  nada_en_el_aire("renamed", [&] {
    EXPECT_EQ(p.error("preescuchar", {{"ruta", agudo}, {"desde", 0}}), rechazo("Tarjeta B"));
  });

  // Card B present: the pre-listen plays there; unplugged while it plays, it stops rather than move.
  TarjetaB::enchufar("Tarjeta B");
  {
    Monitor audifonos(*capa, "Tarjeta B");
    ASSERT_TRUE(audifonos.abierto());
    p.ok("preescuchar", {{"ruta", agudo}, {"desde", 0}});
    ASSERT_TRUE(esperar([&] { return audifonos.con_agudo(0) >= 10; }, 15000))
        << "the pre-listen is not heard on its card";
    EXPECT_EQ(aire.con_agudo(0), 0u);
  }
  nada_en_el_aire("unplugged while it plays", [&] { TarjetaB::desenchufar(); });
  p.ok("detener_audio");
}

// With no pre-listen card set the pre-listen plays on the default card, held there: when that card
// goes away the server's new default is the card on air, and the pre-listen must stop rather than
// move to it. Cards come and go as null sinks loaded and unloaded.
TEST(PreescuchaPulse, SinTarjetaElegidaLaPredeterminadaQueSeVaNoPasaAlAire) {
  ContextoPrueba p(true);
  auto capa = capa_audio_del_sistema();
  TarjetaB al_salir;
  TarjetaB::desenchufar();  // the air's card and the passing one alone: the server has nowhere else to go
  escribir_wav(p.carpeta / "programa.wav", tono(120, kPrograma, 0.3, 2, 44100), 2, 44100);
  escribir_wav(p.carpeta / "agudo.wav", tono(30, kAgudo, 0.5, 2, 48000), 2, 48000);
  const std::string agudo = (p.carpeta / "agudo.wav").string();

  p.ok("elegir_salida_audio", {{"nombre", "tarjeta_a"}});
  p.ok("elegir_tarjeta_preescucha", {{"nombre", nullptr}});
  Monitor aire(*capa, "Tarjeta A");
  ASSERT_TRUE(aire.abierto());
  p.ok("reproducir_audio", {{"ruta", (p.carpeta / "programa.wav").string()}, {"ganancia", 1.0}});
  ASSERT_TRUE(esperar([&] { return aire.con_programa(0) >= 10; }, 15000)) << "the programme is not heard on air";

  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    std::string modulo = servidor_pulse->pactl_salida(
        "load-module module-null-sink sink_name=pasajera rate=48000 sink_properties=device.description=Pasajera");
    while (!modulo.empty() && (modulo.back() == '\n' || modulo.back() == ' ')) modulo.pop_back();
    ASSERT_FALSE(modulo.empty());
    ASSERT_EQ(servidor_pulse->pactl("set-default-sink pasajera"), 0);
    {
      Monitor pasajera(*capa, "Pasajera");
      ASSERT_TRUE(pasajera.abierto());
      p.ok("preescuchar", {{"ruta", agudo}, {"desde", 0}});
      ASSERT_TRUE(esperar([&] { return pasajera.con_agudo(0) >= 10; }, 15000))
          << "the pre-listen is not heard on the default card";
    }
    const size_t desde = aire.ventanas();
    ASSERT_EQ(servidor_pulse->pactl("unload-module " + modulo), 0);
    EXPECT_TRUE(esperar([&] { return aire.ventanas() >= desde + 40; }, 15000)) << "the air stopped recording";
    EXPECT_EQ(aire.con_agudo(desde), 0u) << "the pre-listen moved to the card on air";
    // The default is the air's card now: the pre-listen is refused, and nothing of it is heard.
    EXPECT_EQ(
        p.error("preescuchar", {{"ruta", agudo}, {"desde", 0}}),
        "No hay tarjeta de pre-escucha: la predeterminada es la del aire. Elige una tarjeta de pre-escucha en 🎙 "
        "Micrófono y audio; la pre-escucha no sale por la tarjeta del aire.");
  }
  EXPECT_EQ(aire.con_agudo(0), 0u);
  p.ok("detener_preescucha");
  p.ok("detener_audio");
}

}  // namespace
}  // namespace orquil::prueba
