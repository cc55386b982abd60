// Start-up cost of the modes that never open the window: the wall time of one command
// (`--comando obtener_config_app`, median of 50 runs) against `sqlite3` reading the same row from the
// same file in the same run (goal: at most 5 times), and the resident memory of an idle server.
//   bench_arranque                 this build's program
//   bench_arranque /ruta/a/orquil  that program too, run alternately with this build's, and the ratios
#include "apoyo_bench.hpp"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

// Milliseconds from fork to exit of one command run on `datos`, output thrown away.
double un_comando(const std::string& binario, const std::filesystem::path& datos) {
  auto inicio = Reloj::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* nulo = std::fopen("/dev/null", "w");
    dup2(fileno(nulo), 1);
    dup2(fileno(nulo), 2);
    setenv("ORQUIL_DATOS", datos.c_str(), 1);
    setenv("ORQUIL_AUDIO", "nulo", 1);
    execl(binario.c_str(), binario.c_str(), "--comando", "obtener_config_app", R"({"clave":"emisora_nombre"})",
          (char*)nullptr);
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s --comando falló\n", binario.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Reloj::now() - inicio).count();
}

// Milliseconds from fork to exit of `sqlite3` reading the row that command reads.
double sqlite3_lee(const std::filesystem::path& datos) {
  auto inicio = Reloj::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* nulo = std::fopen("/dev/null", "w");
    dup2(fileno(nulo), 1);
    dup2(fileno(nulo), 2);
    execlp("sqlite3", "sqlite3", (datos / "orquil.db").c_str(),
           "SELECT valor FROM configuracion WHERE clave = 'emisora_nombre'", (char*)nullptr);
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "sqlite3 falló\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Reloj::now() - inicio).count();
}

// Resident kilobytes of a server started without a display, read a second after it printed its address.
long rss_servidor(const std::string& binario) {
  auto datos = carpeta_temporal();
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(tubo[1], 1);
    close(tubo[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("ORQUIL_DATOS", datos.c_str(), 1);
    setenv("ORQUIL_AUDIO", "nulo", 1);
    execl(binario.c_str(), binario.c_str(), "--servidor", (char*)nullptr);
    _exit(127);
  }
  close(tubo[1]);
  FILE* f = fdopen(tubo[0], "r");
  char linea[512];
  long kb = -1;
  if (fgets(linea, sizeof linea, f)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(estado, l);)
      if (l.rfind("VmRSS:", 0) == 0) kb = std::stol(l.substr(6));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fclose(f);
  std::filesystem::remove_all(datos);
  return kb;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binarios{ORQUIL_BINARIO};
  if (argc > 1) binarios.insert(binarios.begin(), argv[1]);
  std::vector<std::filesystem::path> datos;
  std::vector<std::vector<double>> tiempos(binarios.size());
  for (auto& b : binarios) {
    datos.push_back(carpeta_temporal());
    un_comando(b, datos.back());  // creates the database: not part of what is measured
  }
  std::vector<double> referencia;
  for (int i = 0; i < 50; ++i) {  // alternately, so all see the same machine load
    for (size_t k = 0; k < binarios.size(); ++k) tiempos[k].push_back(un_comando(binarios[k], datos[k]));
    referencia.push_back(sqlite3_lee(datos.back()));
  }
  std::vector<long> rss;
  for (auto& b : binarios) rss.push_back(rss_servidor(b));
  for (size_t k = 0; k < binarios.size(); ++k) {
    std::printf("%-50s un comando: %7.1f ms (mediana de 50)   servidor en reposo: %6ld kB\n", binarios[k].c_str(),
                mediana(tiempos[k]), rss[k]);
    std::filesystem::remove_all(datos[k]);
  }
  const double rel = mediana(tiempos.back()) / mediana(referencia);
  std::printf("sqlite3 leyendo la misma fila: %.1f ms (mediana de 50)\n", mediana(referencia));
  std::printf("meta un comando ≤ 5× sqlite3: %.2f× — %s\n", rel, rel <= 5.0 ? "cumplida" : "NO cumplida");
  if (binarios.size() == 2)
    std::printf("relación (este / el otro): un comando %.2f, memoria %.2f\n", mediana(tiempos[1]) / mediana(tiempos[0]),
                double(rss[1]) / double(rss[0]));
}
