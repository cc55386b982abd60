// The engine and the card commands against the real sound server.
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
class Escucha {
 public:
  // Opens a loopback on the output whose name matches. With no match, or when opening fails, the
  // stream stays null and nothing is thrown, so a test must check abierta() before it trusts a
  // level.
  Escucha(CapaAudio& capa, const std::string& tarjeta) {
    for (auto& d : capa.salidas())
      if (d.nombre == tarjeta) {
        auto f = capa.abrir_loopback(
            d,
            [this](const float* s, size_t frames, int ch, int) {
              // The samples are added by the stream's callback while the test reads the level, so
              // both sides take the lock.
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
    // Before samples arrive the level reads 0, the same as real silence.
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
  // Declared last so that it is destroyed first: its callback uses the mutex and the sums above.
  std::unique_ptr<FlujoAudio> flujo_;
};

TEST(MotorPulse, ListaDeTarjetasPorComando) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("listar_tarjetas_audio").dump(),
            R"({"entradas":["Micrófono de prueba"],"salidas":["Tarjeta A","Tarjeta B"],)"
            R"("entrada_predeterminada":"Micrófono de prueba","salida_predeterminada":"Tarjeta A"})");
}

TEST(MotorPulse, FrecuenciaDelMotorSegunLaSalidaPredeterminada) {
  {
    ContextoPrueba p;  // default card at 44100 Hz
    EXPECT_EQ(estado_motor(p.ctx->estados())->frecuencia, 44100u);
  }
  ASSERT_EQ(servidor_pulse->pactl("set-default-sink tarjeta_b"), 0);
  {
    // A new context is needed, because this test expects the engine to take its rate from the card
    // that is the default when it starts.
    ContextoPrueba p;
    EXPECT_EQ(estado_motor(p.ctx->estados())->frecuencia, 48000u);
  }
  // The sound server is shared by the tests, and others expect Tarjeta A as the default.
  ASSERT_EQ(servidor_pulse->pactl("set-default-sink tarjeta_a"), 0);
}

TEST(MotorPulse, SuenaEnLaTarjetaElegidaYSinEllaEnLaPredeterminada) {
  ContextoPrueba p(true);
  auto capa = capa_audio_del_sistema();
  Escucha en_a(*capa, "Tarjeta A"), en_b(*capa, "Tarjeta B");
  ASSERT_TRUE(en_a.abierta() && en_b.abierta());
  escribir_wav(p.carpeta / "tono.wav", tono(20, 440, 0.5, 2, 44100), 2, 44100);
  const std::string ruta = (p.carpeta / "tono.wav").string();

  p.ok("elegir_salida_audio", {{"nombre", "Tarjeta B"}});
  p.ok("reproducir_audio", {{"ruta", ruta}, {"ganancia", 1.0}});
  // A sine of amplitude 0.5 has an RMS of about 0.35. The level covers everything since the last
  // reset, so with silence at the start the tone must fill about a third of the samples to pass
  // 0.2.
  EXPECT_TRUE(esperar([&] { return en_b.rms() > 0.2; }, 8000)) << en_b.rms();
  EXPECT_LT(en_a.rms(), 0.001);

  // Capture starts before the card is chosen, so the warning is caught whichever of the two
  // commands writes it.
  testing::internal::CaptureStderr();
  p.ok("elegir_salida_audio", {{"nombre", "No existe"}});
  p.ok("reproducir_audio", {{"ruta", ruta}, {"ganancia", 1.0}});
  EXPECT_TRUE(esperar([&] { return en_a.rms() > 0.2; }, 8000)) << en_a.rms();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ORQUIL] La tarjeta de salida 'No existe' no está conectada; se usa la predeterminada\n"),
            std::string::npos)
      << err;
  // Without this reset the tone already summed would keep the level high after the card went
  // quiet.
  en_b.reiniciar();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(en_b.rms(), 0.001);  // the old card's stream was closed
  p.ok("detener_audio");
}

// Amplitude of `hz` in a window of a mono signal (Goertzel).
double amplitud(const float* x, size_t n, double hz, int frecuencia) {
  double w = 2 * M_PI * hz / frecuencia, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
  // The filter's magnitude for a sine of amplitude A is A·n/2, so 2/n gives A back: 0.5 over 2205
  // samples yields 551.25, then 0.5.
  return 2 * std::sqrt(re * re + im * im) / n;
}

TEST(MotorPulse, UnTonoSuenaYSeFundeEnElSiguienteGrabadoDelMonitor) {
  ServidorPrueba s({{"ORQUIL_AUDIO", ""}, {"PULSE_SERVER", "unix:" + servidor_pulse->socket()}});
  escribir_wav(s.carpeta / "la.wav", tono(8, 440, 0.5, 2, 44100), 2, 44100);
  escribir_mp3(s.carpeta / "la_agudo.mp3", tono(8, 880, 0.5, 2, 44100), 2, 44100);
  auto grabacion = s.carpeta / "monitor.raw";

  // An independent recorder on the default card's monitor.
  pid_t rec = fork();
  if (rec == 0) {
    // If the test dies early, the recorder is killed with it instead of running on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("PULSE_SERVER", ("unix:" + servidor_pulse->socket()).c_str(), 1);
    execlp("parecord", "parecord", "--device=tarjeta_a.monitor", "--raw", "--format=float32le", "--rate=44100",
           "--channels=2", "--latency-msec=20", grabacion.c_str(), (char*)nullptr);
    // Reached only when execlp fails; _exit ends the child without running the exit handlers
    // copied from the test program.
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto ok = [&](const char* c, json a) {
    auto r = s.comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
  };
  ok("reproducir_audio", {{"ruta", (s.carpeta / "la.wav").string()}, {"ganancia", 1.0}});
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ok("cruzar_a_cancion", {{"ruta", (s.carpeta / "la_agudo.mp3").string()}, {"duracion", 1.0}, {"ganancia", 1.0}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(rec, SIGINT);
  // The file is read only after the recorder has ended, so that its last samples are written.
  waitpid(rec, nullptr, 0);
  // Playback stops after the recorder has ended; otherwise the recording could finish in silence
  // and fail the last check.
  ok("detener_audio", json::object());

  std::ifstream g(grabacion, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(g), {});
  // A frame is 8 bytes, two 4-byte floats. The division drops a partial frame at the end, and only
  // the left channel is kept.
  std::vector<float> izq(bytes.size() / 8);
  for (size_t i = 0; i < izq.size(); ++i) std::memcpy(&izq[i], bytes.data() + 8 * i, 4);
  ASSERT_GT(izq.size(), 44100u * 3) << "la grabación es demasiado corta";

  // 50 ms windows: what sounds in each.
  enum Ventana { Silencio, Grave, Mezcla, Agudo, Otra };
  std::vector<Ventana> v;
  // In 2205 samples 440 Hz makes 22 whole cycles and 880 Hz makes 44, so a steady tone does not
  // leak into the other's measure.
  const size_t n = 2205;
  for (size_t i = 0; i + n <= izq.size(); i += n) {
    double a = amplitud(&izq[i], n, 440, 44100), b = amplitud(&izq[i], n, 880, 44100);
    if (a < 0.01 && b < 0.01) v.push_back(Silencio);
    else if (a > 0.4 && b < 0.02) v.push_back(Grave);
    else if (b > 0.4 && a < 0.02) v.push_back(Agudo);
    else if (a > 0.02 && b > 0.02) v.push_back(Mezcla);
    else v.push_back(Otra);
  }
  // A kind that never occurs gives v.size() here and -1 in ultimo, hence the two assertions before
  // the positions are compared.
  auto primero = [&](Ventana w) { return std::find(v.begin(), v.end(), w) - v.begin(); };
  auto ultimo = [&](Ventana w) { return v.rend() - std::find(v.rbegin(), v.rend(), w) - 1; };
  ASSERT_LT(primero(Grave), (long)v.size());
  ASSERT_LT(primero(Agudo), (long)v.size());
  long mezcla = std::count(v.begin(), v.end(), Mezcla);
  // The 1 s crossfade: about 20 windows where both tones are heard, between the two.
  EXPECT_GE(mezcla, 12);
  EXPECT_LE(mezcla, 24);
  EXPECT_LT(ultimo(Grave), primero(Mezcla));
  EXPECT_LT(ultimo(Mezcla), primero(Agudo));
  EXPECT_GE(primero(Mezcla) - primero(Grave), 40);  // about 3 s of the first tone alone
  // No gap on air from the first tone's start to the end of the recording.
  EXPECT_EQ(std::count(v.begin() + primero(Grave), v.end(), Silencio), 0);
}

}  // namespace
}  // namespace orquil::prueba
