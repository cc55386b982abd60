#pragma once
// A real PulseAudio in user mode for the tests of this folder, on a private socket in a temporary
// folder, with two null sinks (their own descriptions and rates) and one null source. It is started
// once per test program, before any test runs, and stopped at the end; the kernel kills it if the
// test program dies first.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "apoyo.hpp"
#include "audio/capa_pulse.hpp"

namespace orquil::prueba {

// PulseAudio in user mode with `guion` as its whole configuration, its home and runtime in
// `carpeta`, its log in carpeta/pulse.log (opened with `modo_log`); the kernel kills it if the test
// program dies first. Answers its pid.
inline pid_t lanzar_pulseaudio(const std::string& carpeta, const std::string& guion, const char* modo_log) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("HOME", carpeta.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", carpeta.c_str(), 1);
    setenv("XDG_CONFIG_HOME", carpeta.c_str(), 1);
    freopen((carpeta + "/pulse.log").c_str(), modo_log, stderr);
    execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--system=false", "-n", "--exit-idle-time=-1",
           "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-F", guion.c_str(), (char*)nullptr);
    _exit(127);
  }
  return pid;
}

class ServidorPulse : public ::testing::Environment {
 public:
  std::string socket() const { return (carpeta_.ruta() / "native").string(); }

  void SetUp() override {
    auto guion = carpeta_ / "orquil.pa";
    std::ofstream(guion) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket() << "\n"
                         << "load-module module-null-sink sink_name=tarjeta_a rate=44100 "
                            "sink_properties=device.description=\"Tarjeta\\ A\"\n"
                         << "load-module module-null-sink sink_name=tarjeta_b rate=48000 "
                            "sink_properties=device.description=\"Tarjeta\\ B\"\n"
                         << "load-module module-null-source source_name=micro rate=48000 channels=1 "
                            "description=Micrófono\\ de\\ prueba\n"
                         << "set-default-sink tarjeta_a\n"
                         << "set-default-source micro\n";
    pid_ = lanzar_pulseaudio(carpeta_.ruta().string(), guion.string(), "w");
    setenv("PULSE_SERVER", ("unix:" + socket()).c_str(), 1);
    unsetenv("ORQUIL_AUDIO");
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < limite) {
      // The process's device layer is this server, whatever ORQUIL_AUDIO says later.
      if (auto capa = conectar_pulseaudio()) return usar_capa_audio(*capa);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "PulseAudio no arrancó";
  }

  void TearDown() override {
    usar_capa_audio(nullptr);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // Runs a PulseAudio command-line tool against this server; answers its exit status.
  int pactl(const std::string& args) const {
    return std::system(("PULSE_SERVER=unix:" + socket() + " pactl " + args + " >/dev/null 2>&1").c_str());
  }
  // The same, answering what it printed.
  std::string pactl_salida(const std::string& args) const {
    std::string salida;
    if (FILE* f = popen(("PULSE_SERVER=unix:" + socket() + " pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char b[512];
      while (size_t n = fread(b, 1, sizeof b, f)) salida.append(b, n);
      pclose(f);
    }
    return salida;
  }

 private:
  CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
};

// The one server of this test program.
inline ServidorPulse* servidor_pulse = static_cast<ServidorPulse*>(
    ::testing::AddGlobalTestEnvironment(new ServidorPulse));

}  // namespace orquil::prueba
