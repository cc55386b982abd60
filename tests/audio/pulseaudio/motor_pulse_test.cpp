// The engine and the card commands against the real sound server.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/capa_audio.hpp"
#include "audio/estado_motor.hpp"
#include "audio_fixturas.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

// What an output's monitor plays, as RMS of what arrived since the last reset.
class EscuchaTarjeta {
 public:
  EscuchaTarjeta(CapaAudio& capa, const std::string& tarjeta) {
    for (auto& d : capa.salidas())
      if (d.nombre == tarjeta) {
        auto f = capa.abrir_loopback(
            d,
            [this](const float* s, size_t frames, int ch, int) {
              std::lock_guard lk(m_);
              for (size_t i = 0; i < frames * ch; ++i) suma_ += double(s[i]) * s[i];
              n_ += frames * ch;
            },
            nullptr);
        if (f) flujo_ = std::move(f).valor();
      }
  }
  bool abierta() const { return flujo_ != nullptr; }
  double rms() {
    std::lock_guard lk(m_);
    return n_ ? std::sqrt(suma_ / n_) : 0;
  }
  void reiniciar() {
    std::lock_guard lk(m_);
    suma_ = 0;
    n_ = 0;
  }

 private:
  std::mutex m_;
  double suma_ = 0;
  size_t n_ = 0;
  std::unique_ptr<FlujoAudio> flujo_;
};

TEST(MotorPulse, ListaDeTarjetasPorComando) {
  ContextoPrueba p;
  EXPECT_EQ(
      p.ok("listar_tarjetas_audio").dump(),
      R"({"entradas":["Micrófono de prueba"],"salidas":["Tarjeta A","Tarjeta B"],)"
      R"("entrada_predeterminada":"Micrófono de prueba","salida_predeterminada":"Tarjeta A",)"
      R"("dispositivos_entrada":[{"id":"micro","nombre":"Micrófono de prueba"}],)"
      R"("dispositivos_salida":[{"id":"tarjeta_a","nombre":"Tarjeta A"},{"id":"tarjeta_b","nombre":"Tarjeta B"}],)"
      R"("id_entrada_predeterminada":"micro","id_salida_predeterminada":"tarjeta_a","sin_servidor":false})");
}

TEST(MotorPulse, FrecuenciaDelMotorSegunLaSalidaPredeterminada) {
  {
    ContextoPrueba p;  // default card at 44100 Hz
    EXPECT_EQ(estado_motor(p.ctx->estados())->frecuencia, 44100u);
  }
  ASSERT_EQ(servidor_pulse->pactl("set-default-sink tarjeta_b"), 0);
  {
    ContextoPrueba p;
    EXPECT_EQ(estado_motor(p.ctx->estados())->frecuencia, 48000u);
  }
  ASSERT_EQ(servidor_pulse->pactl("set-default-sink tarjeta_a"), 0);
}

TEST(MotorPulse, SuenaEnLaTarjetaElegidaYSinEllaEnLaPredeterminada) {
  ContextoPrueba p(true);
  auto capa = capa_audio_del_sistema();
  EscuchaTarjeta en_a(*capa, "Tarjeta A"), en_b(*capa, "Tarjeta B");
  ASSERT_TRUE(en_a.abierta() && en_b.abierta());
  escribir_wav(p.carpeta / "tono.wav", tono(20, 440, 0.5, 2, 44100), 2, 44100);
  const std::string ruta = (p.carpeta / "tono.wav").string();

  p.ok("elegir_salida_audio", {{"nombre", "Tarjeta B"}});
  p.ok("reproducir_audio", {{"ruta", ruta}, {"ganancia", 1.0}});
  EXPECT_TRUE(esperar([&] { return en_b.rms() > 0.2; }, 8000)) << en_b.rms();
  EXPECT_LT(en_a.rms(), 0.001);

  testing::internal::CaptureStderr();
  p.ok("elegir_salida_audio", {{"nombre", "No existe"}});
  p.ok("reproducir_audio", {{"ruta", ruta}, {"ganancia", 1.0}});
  EXPECT_TRUE(esperar([&] { return en_a.rms() > 0.2; }, 8000)) << en_a.rms();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ORQUIL] La tarjeta de salida 'No existe' no está conectada; se usa la predeterminada\n"),
            std::string::npos)
      << err;
  en_b.reiniciar();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(en_b.rms(), 0.001);  // the old card's stream was closed
  p.ok("detener_audio");
}

// A recording of the left channel as it grows, read as 50 ms windows of what sounds in each. Its
// positions are the recording's own samples: the monitor delivers nothing while the sink is idle,
// so its timeline is not the wall clock.
class GrabacionTonos {
 public:
  enum Ventana { Silencio, Grave, Mezcla, Agudo, Otra };
  static constexpr size_t kFrames = 2205;  // 50 ms at 44.1 kHz

  explicit GrabacionTonos(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}

  // Reads the whole windows recorded since the last call.
  const std::vector<Ventana>& leer() {
    std::ifstream g(ruta_, std::ios::binary);
    g.seekg(0, std::ios::end);
    auto tamano = static_cast<size_t>(std::max<std::streamoff>(g.tellg(), 0));
    const size_t bytes_ventana = kFrames * 8;  // stereo float
    size_t nuevas = (tamano - leidos_) / bytes_ventana;
    if (nuevas == 0) return v_;
    std::string bytes(nuevas * bytes_ventana, '\0');
    g.seekg(static_cast<std::streamoff>(leidos_));
    g.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    leidos_ += bytes.size();
    std::vector<float> izq(kFrames);
    for (size_t w = 0; w < nuevas; ++w) {
      for (size_t i = 0; i < kFrames; ++i) std::memcpy(&izq[i], bytes.data() + w * bytes_ventana + 8 * i, 4);
      double a = amplitud(izq.data(), kFrames, 440, 44100), b = amplitud(izq.data(), kFrames, 880, 44100);
      if (a < 0.01 && b < 0.01) v_.push_back(Silencio);
      else if (a > 0.4 && b < 0.02) v_.push_back(Grave);
      else if (b > 0.4 && a < 0.02) v_.push_back(Agudo);
      else if (a > 0.02 && b > 0.02) v_.push_back(Mezcla);
      else v_.push_back(Otra);
    }
    return v_;
  }
  long cuantas(Ventana w, long desde = 0) const {
    return std::count(v_.begin() + std::min(desde, total()), v_.end(), w);
  }
  long primera(Ventana w) const { return std::find(v_.begin(), v_.end(), w) - v_.begin(); }
  long ultima(Ventana w) const { return v_.rend() - std::find(v_.rbegin(), v_.rend(), w) - 1; }
  long total() const { return long(v_.size()); }
  // The recording in runs, for a failure's message: "S×3 G×61 M×19 A×31".
  std::string resumen() const {
    std::string r;
    for (size_t i = 0; i < v_.size();) {
      size_t j = i;
      while (j < v_.size() && v_[j] == v_[i]) ++j;
      r += std::string(1, "SGMAO"[v_[i]]) + "×" + std::to_string(j - i) + " ";
      i = j;
    }
    return r;
  }

 private:
  std::filesystem::path ruta_;
  size_t leidos_ = 0;
  std::vector<Ventana> v_;
};

// While it lives, the calling thread runs at the real-time priority that the test's PulseAudio takes
// for its own sink threads, when the machine allows it; a process started meanwhile keeps it. A
// program under test started so is heard as it plays, not as a busy machine lets it: on a loaded
// machine a normal-priority output thread misses its 100 ms and the sink plays silence.
class PrioridadDeAudio {
 public:
  PrioridadDeAudio() {
    sched_param p{};
    p.sched_priority = 5;
    puesta_ = sched_setscheduler(0, SCHED_RR, &p) == 0;
  }
  ~PrioridadDeAudio() {
    sched_param p{};
    if (puesta_) sched_setscheduler(0, SCHED_OTHER, &p);
  }

 private:
  bool puesta_ = false;
};

TEST(MotorPulse, UnTonoSuenaYSeFundeEnElSiguienteGrabadoDelMonitor) {
  using G = GrabacionTonos;
  auto servidor = [] {
    PrioridadDeAudio rt;
    return std::make_unique<ServidorPrueba>(
        std::vector<std::pair<std::string, std::string>>{{"ORQUIL_AUDIO", ""},
                                                         {"PULSE_SERVER", "unix:" + servidor_pulse->socket()}});
  }();
  ServidorPrueba& s = *servidor;
  escribir_wav(s.carpeta / "la.wav", tono(8, 440, 0.5, 2, 44100), 2, 44100);
  escribir_mp3(s.carpeta / "la_agudo.mp3", tono(8, 880, 0.5, 2, 44100), 2, 44100);
  G grabacion(s.carpeta / "monitor.raw");

  // An independent recorder on the default card's monitor.
  const Lanzamiento parecord({"parecord", "--device=tarjeta_a.monitor", "--raw", "--format=float32le", "--rate=44100",
                              "--channels=2", "--latency-msec=50", (s.carpeta / "monitor.raw").string()},
                             {{"PULSE_SERVER", "unix:" + servidor_pulse->socket()}});
  pid_t rec = fork();
  if (rec == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    parecord.ejecutar();
  }
  // Stopped on every way out of the test (SIGINT: it writes what it holds and closes the file).
  struct Grabadora {
    pid_t pid;
    void parar() {
      if (pid <= 0) return;
      kill(pid, SIGINT);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    ~Grabadora() { parar(); }
  } grabadora{rec};
  ASSERT_TRUE(esperar([] { return !servidor_pulse->pactl_salida("list short source-outputs").empty(); }, 15000))
      << "parecord no se conectó";
  auto ok = [&](const char* c, json a) {
    auto r = s.comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
  };
  ok("reproducir_audio", {{"ruta", (s.carpeta / "la.wav").string()}, {"ganancia", 1.0}});
  // Two seconds of the first tone on air (of the eight it lasts) before the crossfade is asked for.
  ASSERT_TRUE(esperar([&] { return grabacion.leer(), grabacion.cuantas(G::Grave) >= 40; }, 30000))
      << "del primer tono se grabaron " << grabacion.cuantas(G::Grave) << " ventanas";
  const long solo_el_primero = grabacion.total() - grabacion.primera(G::Grave);
  ok("cruzar_a_cancion", {{"ruta", (s.carpeta / "la_agudo.mp3").string()}, {"duracion", 1.0}, {"ganancia", 1.0}});
  // The second tone alone for a second and a half after the fade.
  EXPECT_TRUE(esperar([&] { return grabacion.leer(), grabacion.cuantas(G::Agudo) >= 30; }, 30000))
      << "del segundo tono se grabaron " << grabacion.cuantas(G::Agudo) << " ventanas";
  grabadora.parar();
  ok("detener_audio", json::object());
  grabacion.leer();

  // The 1 s crossfade: about 20 windows where both tones are heard, between the two.
  EXPECT_GE(grabacion.cuantas(G::Mezcla), 12) << grabacion.resumen();
  EXPECT_LE(grabacion.cuantas(G::Mezcla), 24) << grabacion.resumen();
  EXPECT_LT(grabacion.ultima(G::Grave), grabacion.primera(G::Mezcla)) << grabacion.resumen();
  EXPECT_LT(grabacion.ultima(G::Mezcla), grabacion.primera(G::Agudo)) << grabacion.resumen();
  // The first tone went on alone at least until the fade was asked for.
  EXPECT_GE(grabacion.primera(G::Mezcla) - grabacion.primera(G::Grave), solo_el_primero) << grabacion.resumen();
  // No gap on air from the first tone's start to the end of the recording.
  EXPECT_EQ(grabacion.cuantas(G::Silencio, grabacion.primera(G::Grave)), 0) << grabacion.resumen();
}

}  // namespace
}  // namespace orquil::prueba
