// Start-up cost of the modes that never open the window: the wall time of one command
// (`--comando obtener_config_app`, median of 50 runs) against the sqlite3 program reading the same
// row of the same file (goal: at most 5 times as long), and the resident memory and threads of an
// idle server (goal: at most 30 MB; the median of 5 servers, started alternately with the other
// program's when one is given), with what of it is the process's own and what files mapped in.
//   bench_arranque                 this build's program
//   bench_arranque /ruta/a/orquil  that program too, run alternately with this build's, and the ratios
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

struct Reposo {
  double kb = -1, propios_kb = -1, archivos_kb = -1, hilos = -1;
};

// A server started without a display, read a second after it printed its address: resident
// kilobytes (all, its own pages, pages of mapped files: the program and its libraries) and threads.
Reposo servidor_en_reposo(const std::string& binario) {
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
  Reposo r;
  if (fgets(linea, sizeof linea, f)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
    auto valor = [](const std::string& l, const char* clave) { return std::stod(l.substr(std::strlen(clave))); };
    for (std::string l; std::getline(estado, l);) {
      if (l.rfind("VmRSS:", 0) == 0) r.kb = valor(l, "VmRSS:");
      if (l.rfind("RssAnon:", 0) == 0) r.propios_kb = valor(l, "RssAnon:");
      if (l.rfind("RssFile:", 0) == 0) r.archivos_kb = valor(l, "RssFile:");
      if (l.rfind("Threads:", 0) == 0) r.hilos = valor(l, "Threads:");
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fclose(f);
  std::filesystem::remove_all(datos);
  return r;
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
  std::vector<double> sqlite3;
  for (auto& b : binarios) {
    datos.push_back(carpeta_temporal());
    un_comando(b, datos.back());  // creates the database: not part of what is measured
  }
  const std::string base = (datos.back() / "orquil.db").string();
  for (int i = 0; i < 50; ++i) {  // alternately, so all see the same machine load
    for (size_t k = 0; k < binarios.size(); ++k) tiempos[k].push_back(un_comando(binarios[k], datos[k]));
    sqlite3.push_back(metas::ms_programa(
        {"sqlite3", "-readonly", base, "SELECT valor FROM configuracion WHERE clave = 'emisora_nombre'"}));
  }
  std::vector<std::vector<Reposo>> reposo(binarios.size());
  for (int i = 0; i < 5; ++i)
    for (size_t k = 0; k < binarios.size(); ++k) reposo[k].push_back(servidor_en_reposo(binarios[k]));
  auto mediana_de = [&](size_t k, double Reposo::*campo) {
    std::vector<double> v;
    for (const auto& r : reposo[k]) v.push_back(r.*campo);
    return mediana(v);
  };
  for (size_t k = 0; k < binarios.size(); ++k) {
    std::printf("%-50s un comando: %7.1f ms (mediana de 50)\n", binarios[k].c_str(), mediana(tiempos[k]));
    std::printf("%-50s servidor en reposo: %6.0f kB (propios %6.0f, de archivos %6.0f), %2.0f hilos (mediana de 5)\n",
                "", mediana_de(k, &Reposo::kb), mediana_de(k, &Reposo::propios_kb), mediana_de(k, &Reposo::archivos_kb),
                mediana_de(k, &Reposo::hilos));
    std::filesystem::remove_all(datos[k]);
  }
  if (binarios.size() == 2)
    std::printf("relación (este / el otro): un comando %.2f, memoria %.2f\n", mediana(tiempos[1]) / mediana(tiempos[0]),
                mediana_de(1, &Reposo::kb) / mediana_de(0, &Reposo::kb));
  std::printf("sqlite3 leyendo la misma fila: %.1f ms (mediana de 50)\n", mediana(sqlite3));
  metas::como_maximo("--comando obtener_config_app / sqlite3 leyendo la misma fila", mediana(tiempos.back()) / mediana(sqlite3),
                     5.0, "×");
  metas::como_maximo("servidor en reposo", mediana_de(binarios.size() - 1, &Reposo::kb) / 1024, 30.0, "MB");
  return metas::informar(argv[0]) ? 0 : 1;
}
