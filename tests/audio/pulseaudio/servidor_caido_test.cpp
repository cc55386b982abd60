// A sound server that goes and comes back again and again while the devices are being read: no
// read goes on with a connection that is no longer the one it asked, so nothing reaches the sound
// server's client library without one (it aborts the process when asked without). First the
// device layer alone, read from several threads while another looks for the server as the engine
// does; then the real program with the microphone on and the page asking for the cards.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "apoyo.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

const char* const kTarjetas =
    "load-module module-null-sink sink_name=consola rate=44100 sink_properties=device.description=Consola\n"
    "load-module module-null-sink sink_name=estudio rate=48000 sink_properties=device.description=Estudio\n"
    "load-module module-sine sink=estudio frequency=1000\n"
    "load-module module-remap-source master=estudio.monitor source_name=micro\n"
    "set-default-sink consola\n"
    "set-default-source micro\n";

constexpr int kReinicios = 12;

// Threads that run until the scope ends, however it ends (a failed assertion, the program gone).
class Hilos {
 public:
  ~Hilos() {
    fin = true;
    for (auto& h : hilos_)
      if (h.joinable()) h.join();
  }
  template <class F>
  void lanzar(F f) {
    hilos_.emplace_back([this, f] {
      while (!fin) f();
    });
  }
  std::atomic<bool> fin{false};

 private:
  std::vector<std::thread> hilos_;
};

// PULSE_SERVER for the connections made while it lives (every new connection reads it).
class ServidorDelProceso {
 public:
  explicit ServidorDelProceso(const std::string& servidor) {
    if (const char* v = std::getenv("PULSE_SERVER")) antes_ = v;
    setenv("PULSE_SERVER", servidor.c_str(), 1);
  }
  ~ServidorDelProceso() {
    if (antes_) setenv("PULSE_SERVER", antes_->c_str(), 1);
    else unsetenv("PULSE_SERVER");
  }

 private:
  std::optional<std::string> antes_;
};

TEST(ServidorQueSeVa, LeerLasTarjetasMientrasElServidorSeVaYVuelve) {
  PulsePropio pulse(kTarjetas);
  pulse.arrancar();
  ServidorDelProceso entorno(pulse.servidor());
  auto capa = iniciar_pulseaudio(true);
  ASSERT_TRUE(capa);
  ASSERT_TRUE((*capa)->conectada()) << (*capa)->error_conexion();

  std::atomic<uint64_t> leidas{0}, capturas{0};
  Hilos hilos;
  for (int i = 0; i < 3; ++i)
    hilos.lanzar([&] {
      if ((*capa)->leer_entradas()) ++leidas;
      if ((*capa)->leer_salidas()) ++leidas;
    });
  // A capture opened and closed over and over: its opening waits on the server too.
  hilos.lanzar([&] {
    auto l = (*capa)->leer_entradas();
    if (!l || !l->predeterminado) return;
    if ((*capa)->abrir_captura(*l->predeterminado, [](const float*, size_t, int, int) {}, [](const std::string&) {}))
      ++capturas;
  });
  // The engine's look for the server, without its half-second pause.
  hilos.lanzar([&] {
    if (!(*capa)->conectada()) (*capa)->reintentar();
    std::this_thread::yield();
  });

  for (int vez = 0; vez < kReinicios; ++vez) {
    const uint64_t antes = leidas;
    ASSERT_TRUE(esperar([&] { return leidas > antes + 5; }, 20000)) << "nothing read before restart " << vez;
    pulse.matar();
    EXPECT_TRUE(esperar([&] { return !(*capa)->conectada(); }, 10000));
    pulse.arrancar();
    EXPECT_TRUE(esperar([&] { return (*capa)->conectada(); }, 20000)) << (*capa)->error_conexion();
  }
  const uint64_t antes = leidas;
  EXPECT_TRUE(esperar([&] { return leidas > antes + 5; }, 20000)) << "the devices are not read after the restarts";
  EXPECT_GT(capturas.load(), 0u);
}

// The program with the microphone on, its server killed and started again while the page asks for
// the cards: it lives through every restart and has the microphone live again after the last.
TEST(ServidorQueSeVa, ElProgramaConElMicrofonoEncendidoSobreviveALosReinicios) {
  PulsePropio pulse(kTarjetas);
  pulse.arrancar();
  ServidorPrueba s(
      std::vector<std::pair<std::string, std::string>>{{"ORQUIL_AUDIO", ""}, {"PULSE_SERVER", pulse.servidor()}});
  auto ok = [&](const char* c, json a = json::object()) {
    auto r = s.comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
    return r["valor"];
  };
  ASSERT_TRUE(esperar([&] { return ok("listar_tarjetas_audio").value("sin_servidor", true) == false; }, 20000));
  ok("encender_microfono", {{"entrada", "micro"}});
  const json vivo{{"encendido", true}, {"vivo", true}, {"motivo", nullptr}};
  EXPECT_EQ(ok("estado_microfono"), vivo);

  // As the page does while the server comes and goes, twice over.
  std::atomic<uint64_t> respuestas{0};
  Hilos paginas;
  for (int i = 0; i < 2; ++i)
    paginas.lanzar([&] {
      try {
        if (s.comando("listar_tarjetas_audio")["ok"] == true) ++respuestas;
      } catch (const std::exception&) {
        paginas.fin = true;  // the program is gone: the fixture says how it ended
      }
    });
  for (int vez = 0; vez < kReinicios; ++vez) {
    SCOPED_TRACE(vez);
    pulse.matar();
    EXPECT_TRUE(esperar([&] { return ok("listar_tarjetas_audio").value("sin_servidor", false); }, 20000));
    pulse.arrancar();
    ASSERT_TRUE(esperar([&] { return ok("estado_microfono") == vivo; }, 20000)) << ok("estado_microfono").dump();
  }
  EXPECT_GT(respuestas.load(), 0u);
  EXPECT_EQ(ok("estado_microfono"), vivo);
  ok("apagar_microfono");
}

}  // namespace
}  // namespace orquil::prueba
