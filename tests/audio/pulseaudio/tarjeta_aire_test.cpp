// The air follows its card, whatever moves the machine under it: the real program (`orquil
// --servidor`, driven by its commands) on a private PulseAudio whose null cards are unplugged,
// plugged back, plugged late, whose default is switched and which is killed and started again,
// while the station plays a song, crosses to the next, has the microphone on or pre-listens. Each
// case is judged on what the cards' monitors record: the chosen card carries the programme within
// 2 s of being there, without a click or a hole from then on; the microphone's tone is back on air;
// the pre-listen's tone never shares a card with the programme.
#include <chrono>
#include <cstdio>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

using Reloj = std::chrono::steady_clock;

// The tones the recordings listen for, in this order.
constexpr double kCancion = 440, kSiguiente = 660, kMicrofono = 1000, kPreescucha = 3000;
enum Tono : size_t { Cancion, Siguiente, Microfono, Preescucha };

// What the machine does.
enum class Suceso {
  Desenchufada,          // the chosen card unplugged, then plugged back
  EncendidaTarde,        // the chosen card switched on after the program started
  ServidorReiniciado,    // the sound server killed and started again
  PredeterminadaCambia,  // no card chosen, the system's default switched to the headphones
  MismaTarjeta,          // the card the air is on chosen again (a page reloaded)
  AireEnAudifonos,       // the headphones chosen as the air card
};
// What the station does meanwhile.
enum class Actividad { Cancion, Cruce, Microfono, Preescucha };

const char* nombre(Suceso e) {
  switch (e) {
    case Suceso::Desenchufada:
      return "tarjeta desenchufada y enchufada";
    case Suceso::EncendidaTarde:
      return "tarjeta encendida tarde";
    case Suceso::ServidorReiniciado:
      return "servidor de sonido reiniciado";
    case Suceso::PredeterminadaCambia:
      return "predeterminada cambiada";
    case Suceso::MismaTarjeta:
      return "la misma tarjeta elegida otra vez";
    case Suceso::AireEnAudifonos:
      return "los audífonos elegidos como tarjeta del aire";
  }
  return "";
}
const char* nombre(Actividad a) {
  switch (a) {
    case Actividad::Cancion:
      return "una canción";
    case Actividad::Cruce:
      return "un cruce";
    case Actividad::Microfono:
      return "el micrófono";
    case Actividad::Preescucha:
      return "una pre-escucha";
  }
  return "";
}

const std::string kConsola = "module-null-sink sink_name=consola rate=44100 sink_properties=device.description=Consola";
const std::string kPlaca = "module-null-sink sink_name=placa rate=44100 sink_properties=device.description=Placa";
const std::string kAudifonos =
    "module-null-sink sink_name=audifonos rate=44100 sink_properties=device.description=Audifonos";
// The studio microphone: an input that always says its tone (a sine played into a card of its own,
// whose monitor is remapped into an ordinary input; the sine source module hands its samples over
// a second at a time, which no microphone does).
const std::string kMicro =
    "load-module module-null-sink sink_name=estudio rate=48000 sink_properties=device.description=Estudio\n"
    "load-module module-sine sink=estudio frequency=1000\n"
    "load-module module-remap-source master=estudio.monitor source_name=micro\n";

struct Grabado {
  double segundos = -1;    // from the card being there to the programme's stream on it; -1: never
  bool suena = false;      // the programme recorded on it
  bool reabierta = false;  // the air's stream replaced on the card it was on
  size_t chasquidos = 0, huecos = 0;
  double microfono = 0;  // level of the microphone's tone on the air card at the end
  double nivel_microfono = 0;
  size_t preescucha_con_programa = 0;  // windows of the air card with both
};

class Estacion {
 public:
  Estacion(Suceso e, Actividad a) : e_(e), a_(a), pulse_(guion(e)) {
    pulse_.arrancar();
    s_ = std::make_unique<ServidorPrueba>(
        std::vector<std::pair<std::string, std::string>>{{"ORQUIL_AUDIO", ""}, {"PULSE_SERVER", pulse_.servidor()}});
    escribir_wav(s_->carpeta / "cancion.wav", tono(90, kCancion, 0.3, 2, 44100), 2, 44100);
    escribir_wav(s_->carpeta / "siguiente.wav", tono(90, kSiguiente, 0.3, 2, 44100), 2, 44100);
    escribir_wav(s_->carpeta / "agudo.wav", tono(90, kPreescucha, 0.3, 2, 44100), 2, 44100);
  }

  // The air card after the event: the chosen console, or the headphones.
  std::string aire_final() const {
    return e_ == Suceso::PredeterminadaCambia || e_ == Suceso::AireEnAudifonos ? "audifonos" : "consola";
  }

  Grabado correr() {
    Grabado r;
    EXPECT_TRUE(esperar([&] { return cmd("listar_tarjetas_audio").value("sin_servidor", true) == false; }, 20000));
    if (e_ == Suceso::Desenchufada) consola_ = pulse_.cargar(kConsola);
    if (e_ != Suceso::PredeterminadaCambia) ok("elegir_salida_audio", {{"nombre", "consola"}});
    ok("reproducir_audio", {{"ruta", ruta("cancion.wav")}, {"ganancia", 1.0}});
    if (a_ == Actividad::Microfono) ok("encender_microfono", {{"entrada", "micro"}});
    if (a_ == Actividad::Preescucha) {
      ok("elegir_tarjeta_preescucha", {{"nombre", "audifonos"}});
      ok("preescuchar", {{"ruta", ruta("agudo.wav")}, {"desde", 0}});
    }
    // Before the event the programme is where it should be: the console when it is there, the
    // default card otherwise.
    const std::string antes = e_ == Suceso::EncendidaTarde || e_ == Suceso::PredeterminadaCambia ? "placa" : "consola";
    EXPECT_TRUE(programa_en(*grabar(antes, "antes"), 0, 15000)) << "before the event the programme is not on " << antes;
    // The air card's recorder runs across the event where the card stays (the same card chosen
    // again, the headphones that pre-listen): its clicks at the event are counted.
    std::unique_ptr<Grabadora> g;
    if (e_ == Suceso::MismaTarjeta || a_ == Actividad::Preescucha) g = grabar(aire_final(), "aire");
    if (g) esperar([&] { return g->leer().size() >= 10; }, 10000);
    // The streams on the air card before: the air itself when it stays, the pre-listen's.
    const auto previos = e_ == Suceso::ServidorReiniciado ? std::set<std::string>{} : pulse_.flujos_en(aire_final());

    const auto t0 = provocar();
    if (a_ == Actividad::Cruce || e_ == Suceso::AireEnAudifonos)
      ok("cruzar_a_cancion", {{"ruta", ruta("siguiente.wav")}, {"duracion", 1.0}, {"ganancia", 1.0}});
    // When the programme's stream is on the air card, by the server's word: a stream of ours there
    // that was not before. The same card chosen again must leave the one that was.
    auto nuevo = [&] {
      for (const auto& i : pulse_.flujos_en(aire_final()))
        if (!previos.count(i)) return true;
      return false;
    };
    if (e_ == Suceso::MismaTarjeta) {
      r.segundos = 0;
      r.reabierta = esperar(nuevo, 2500) || pulse_.flujos_en(aire_final()) != previos;
    } else if (esperar(nuevo, 10000)) {
      r.segundos = std::chrono::duration<double>(Reloj::now() - t0).count();
    }
    if (!g) g = grabar(aire_final(), "aire");

    // And it sounds there: the programme's tone recorded on the card.
    const size_t desde = e_ == Suceso::MismaTarjeta ? 0 : g->total();
    size_t llega = g->total();
    r.suena = esperar([&] { return g->leer(), (llega = primera_del_programa(*g, desde)) < g->total(); }, 10000);
    // Two seconds more of it, the cross included.
    esperar([&] { return g->leer().size() >= llega + 40; }, 15000);
    if (a_ == Actividad::Microfono) {
      esperar([&] { return g->leer(), g->primera(Microfono, 0.1, llega) < g->total(); }, 10000);
      const size_t luego = g->total() + 10;
      esperar([&] { return g->leer().size() >= luego; }, 5000);
      r.microfono = g->leer().back().nivel[Microfono];
      r.nivel_microfono = cmd("nivel_microfono").is_number() ? cmd("nivel_microfono").get<double>() : 0;
    }
    g->parar();
    g->leer();
    // From the programme's arrival (its very first window is its onset) to the end: no click, no
    // hole. With the card kept across the event, from the recording's start.
    const size_t juzgar = e_ == Suceso::MismaTarjeta ? 0 : llega + 2;
    // (Not with the microphone: its capture hands over blocks at its own pace, and its tone jumps
    // where one comes late, whatever the output does; that the output was not reopened is judged by
    // the server's streams above.)
    if (a_ != Actividad::Microfono) {
      r.chasquidos = g->cuantas(juzgar, [](auto& v) { return v.chasquido; });
      r.huecos = g->cuantas(juzgar, [](auto& v) { return v.hueco; });
    }
    // Both at once, each at most of its level (a window where one ends and the other begins holds
    // each for part of it only: the card's monitor records nothing while nothing plays).
    if (a_ == Actividad::Preescucha)
      r.preescucha_con_programa = g->cuantas(
          0, [](auto& v) { return v.nivel[Preescucha] > 0.2 && (v.nivel[Cancion] > 0.2 || v.nivel[Siguiente] > 0.2); });
    return r;
  }

  // While the sound server is away, and after: the program says what its microphone is doing.
  json microfono() { return cmd("estado_microfono"); }

 private:
  static std::string guion(Suceso e) {
    std::string g = "load-module " + kPlaca + "\nload-module " + kAudifonos + "\n" + kMicro;
    if (e == Suceso::ServidorReiniciado || e == Suceso::MismaTarjeta || e == Suceso::AireEnAudifonos)
      g += "load-module " + kConsola + "\n";
    return g + "set-default-sink placa\n";
  }

  Reloj::time_point provocar() {
    switch (e_) {
      case Suceso::Desenchufada: {
        pulse_.descargar(consola_);
        // The air is back on the default card meanwhile.
        EXPECT_TRUE(programa_en(*grabar("placa", "mientras"), 0, 15000))
            << "with its card unplugged the air went nowhere";
        consola_ = pulse_.cargar(kConsola);
        return Reloj::now();
      }
      case Suceso::EncendidaTarde:
        consola_ = pulse_.cargar(kConsola);
        return Reloj::now();
      case Suceso::ServidorReiniciado: {
        pulse_.matar();
        if (a_ == Actividad::Microfono) {
          // On as the operator left it, not live, and why.
          EXPECT_TRUE(esperar(
              [&] {
                auto m = cmd("estado_microfono");
                return m.is_object() && m.value("encendido", false) && !m.value("vivo", true) &&
                       m.value("motivo", json()).is_string();
              },
              10000))
              << cmd("estado_microfono").dump();
        }
        pulse_.arrancar();
        esperar([&] { return pulse_.pactl_salida("list short sinks").find("consola") != std::string::npos; }, 10000);
        return Reloj::now();
      }
      case Suceso::PredeterminadaCambia:
        pulse_.pactl("set-default-sink audifonos");
        return Reloj::now();
      case Suceso::MismaTarjeta:
        ok("elegir_salida_audio", {{"nombre", "consola"}});
        return Reloj::now();
      case Suceso::AireEnAudifonos:
        ok("elegir_salida_audio", {{"nombre", "audifonos"}});
        return Reloj::now();
    }
    return Reloj::now();
  }

  std::unique_ptr<Grabadora> grabar(const std::string& tarjeta, const std::string& como) {
    return std::make_unique<Grabadora>(pulse_.servidor(), tarjeta + ".monitor", pulse_.carpeta() / (como + ".raw"),
                                       std::vector<double>{kCancion, kSiguiente, kMicrofono, kPreescucha});
  }
  static size_t primera_del_programa(const Grabadora& g, size_t desde) {
    return std::min(g.primera(Cancion, 0.1, desde), g.primera(Siguiente, 0.1, desde));
  }
  bool programa_en(Grabadora& g, size_t desde, int ms) {
    return esperar([&] { return g.leer(), primera_del_programa(g, desde) < g.total(); }, ms);
  }
  std::string ruta(const char* archivo) const { return (s_->carpeta / archivo).string(); }
  json cmd(const char* c, json a = json::object()) {
    auto r = s_->comando(c, a);
    return r.value("valor", json());
  }
  void ok(const char* c, json a = json::object()) {
    auto r = s_->comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
  }

  Suceso e_;
  Actividad a_;
  PulsePropio pulse_;
  std::unique_ptr<ServidorPrueba> s_;
  std::string consola_;
};

struct Caso {
  Suceso e;
  Actividad a;
};

void juzgar(const Caso& c) {
  SCOPED_TRACE(std::string(nombre(c.e)) + " con " + nombre(c.a));
  Estacion est(c.e, c.a);
  Grabado r = est.correr();
  // The figures of each case, for the record of what the air did.
  std::printf("[ figura ] %s con %s: %s s hasta el programa en %s%s, %zu chasquidos, %zu huecos", nombre(c.e),
              nombre(c.a), r.segundos < 0 ? "nunca en 10" : std::to_string(r.segundos).substr(0, 4).c_str(),
              est.aire_final().c_str(), r.reabierta ? " (salida reabierta)" : "", r.chasquidos, r.huecos);
  if (c.a == Actividad::Microfono) std::printf(", micrófono al aire %.3f (nivel %.3g)", r.microfono, r.nivel_microfono);
  if (c.a == Actividad::Preescucha) std::printf(", %zu ventanas con pre-escucha y programa", r.preescucha_con_programa);
  std::printf("\n");
  EXPECT_GE(r.segundos, 0) << "the programme never reached " << est.aire_final();
  EXPECT_LE(r.segundos, 2.0);
  EXPECT_TRUE(r.suena) << "the programme is not heard on " << est.aire_final();
  EXPECT_FALSE(r.reabierta) << "the output was reopened on the card it was on";
  EXPECT_EQ(r.chasquidos, 0u);
  EXPECT_EQ(r.huecos, 0u);
  if (c.a == Actividad::Microfono) {
    EXPECT_GT(r.microfono, 0.1) << "the microphone is not back on air";
    EXPECT_GT(r.nivel_microfono, 0.1);
    auto m = est.microfono();
    EXPECT_EQ(m, (json{{"encendido", true}, {"vivo", true}, {"motivo", nullptr}})) << m.dump();
  }
  if (c.a == Actividad::Preescucha) {
    EXPECT_EQ(r.preescucha_con_programa, 0u) << "the pre-listen sounded on air";
  }
}

TEST(TarjetaDelAire, LaTarjetaElegidaQueVuelveOLlegaTardeLlevaElAireEnDosSegundos) {
  for (Suceso e : {Suceso::Desenchufada, Suceso::EncendidaTarde})
    for (Actividad a : {Actividad::Cancion, Actividad::Cruce, Actividad::Microfono}) juzgar({e, a});
}

TEST(TarjetaDelAire, TrasReiniciarseElServidorVuelvenElAireYElMicrofono) {
  for (Actividad a : {Actividad::Cancion, Actividad::Cruce, Actividad::Microfono})
    juzgar({Suceso::ServidorReiniciado, a});
}

TEST(TarjetaDelAire, ElegirLaTarjetaEnQueEstaElAireNoCambiaNada) {
  for (Actividad a : {Actividad::Cancion, Actividad::Cruce, Actividad::Microfono}) juzgar({Suceso::MismaTarjeta, a});
}

TEST(TarjetaDelAire, LaPreescuchaSeDetieneAntesDeQueElProgramaLlegueASuTarjeta) {
  for (Suceso e : {Suceso::PredeterminadaCambia, Suceso::AireEnAudifonos}) juzgar({e, Actividad::Preescucha});
}

}  // namespace
}  // namespace orquil::prueba
