#pragma once
// Every benchmark states its goals and judges them on the figures of the run that measured them.
// A goal against a reference (the same rows read by sqlite3 from the same file, the plain routine
// a faster one replaced) is a ratio of two times taken in this run, so a busy machine slows both.
// Each goal is recorded once per repetition and judged on the median; at the end of the program
// every goal is printed with its figure and whether it was met, and the program fails when one
// was missed. ORQUIL_METAS names a file the lines are also appended to (make bench prints them
// all together at the end).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace metas {

struct Meta {
  std::string programa;
  std::string que;     // what is measured, in the words printed
  std::string unidad;  // "ms", "×", "%", ...
  double limite = 0;
  bool como_maximo = true;  // false: the figure must reach the limit
  std::vector<double> valores;
  std::string sin_medir;  // why a goal against a reference could not be measured in this run

  double mediana() const {
    std::vector<double> v = valores;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  // A goal with no figure is not met: a reference that could not run must not pass for one that was beaten.
  bool cumplida() const {
    if (valores.empty()) return false;
    return como_maximo ? mediana() <= limite : mediana() >= limite;
  }
};

inline std::vector<Meta>& todas() {
  static std::vector<Meta> v;
  return v;
}

inline void registrar(const std::string& que, double valor, double limite, const std::string& unidad, bool como_maximo) {
  for (auto& m : todas())
    if (m.que == que) {
      m.valores.push_back(valor);
      return;
    }
  todas().push_back(Meta{"", que, unidad, limite, como_maximo, {valor}, ""});
}

// A figure that must stay at or under `limite`.
inline void como_maximo(const std::string& que, double valor, double limite, const std::string& unidad) {
  registrar(que, valor, limite, unidad, true);
}
// A figure that must reach `limite`.
inline void como_minimo(const std::string& que, double valor, double limite, const std::string& unidad) {
  registrar(que, valor, limite, unidad, false);
}

// A goal that could not be measured in this run, and why.
inline void no_medida(const std::string& que, double limite, const std::string& unidad, const std::string& porque) {
  todas().push_back(Meta{"", que, unidad, limite, true, {}, porque});
}

inline std::string linea(const Meta& m) {
  char b[512];
  if (m.valores.empty()) {
    std::snprintf(b, sizeof b, "✗ NO MEDIDA   %-14s %s: %s (meta ≤ %.3g %s)", m.programa.c_str(), m.que.c_str(),
                  m.sin_medir.c_str(), m.limite, m.unidad.c_str());
    return b;
  }
  std::snprintf(b, sizeof b, "%s %-14s %s: %.3g %s (meta %s %.3g %s)", m.cumplida() ? "✓ cumplida  " : "✗ NO CUMPLIDA",
                m.programa.c_str(), m.que.c_str(), m.mediana(), m.unidad.c_str(), m.como_maximo ? "≤" : "≥", m.limite,
                m.unidad.c_str());
  std::string texto = b;
  // The spread of the repetitions, so a median that sits at the line shows as such.
  if (m.valores.size() > 1) {
    auto [menor, mayor] = std::minmax_element(m.valores.begin(), m.valores.end());
    std::snprintf(b, sizeof b, " [%.3g–%.3g en %zu vueltas]", *menor, *mayor, m.valores.size());
    texto += b;
  }
  return texto;
}

// Prints every goal recorded so far; answers whether all were met.
inline bool informar(const char* argv0) {
  std::string programa = std::filesystem::path(argv0).filename().string();
  if (programa.rfind("bench_", 0) == 0) programa = programa.substr(6);
  bool todas_cumplidas = true;
  std::printf("\nObjetivos de %s:\n", programa.c_str());
  if (todas().empty()) std::printf("  (ninguno medido en esta ejecución)\n");
  const char* archivo = std::getenv("ORQUIL_METAS");
  std::ofstream salida;
  if (archivo && *archivo) salida.open(archivo, std::ios::app);
  for (auto& m : todas()) {
    m.programa = programa;
    std::printf("  %s\n", linea(m).c_str());
    if (salida) salida << linea(m) << "\n";
    todas_cumplidas = todas_cumplidas && m.cumplida();
  }
  std::fflush(stdout);
  return todas_cumplidas;
}

inline int correr(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return informar(argv[0]) ? 0 : 1;
}

// Figures one benchmark measures for another one's goal (a reference time), by name.
inline std::map<std::string, double>& referencias() {
  static std::map<std::string, double> v;
  return v;
}
inline void guardar_referencia(const std::string& nombre, double valor) { referencias()[nombre] = valor; }
// The reference's figure, or none when it was not measured in this run (a filter left it out).
inline std::optional<double> referencia_de(const std::string& nombre) {
  auto it = referencias().find(nombre);
  if (it == referencias().end()) return std::nullopt;
  return it->second;
}

// Milliseconds of the timed part of each iteration, kept apart from what PauseTiming leaves out:
// wall time, or the CPU time of the whole process (every thread) for goals on what work costs.
enum class Reloj { Pared, CpuProceso };

inline double ms_reloj(Reloj r) {
  if (r == Reloj::Pared)
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class Vueltas {
 public:
  explicit Vueltas(Reloj reloj = Reloj::Pared) : reloj_(reloj) {}
  void empezar() { t0_ = ms_reloj(reloj_); }
  void parar() { ms_.push_back(ms_reloj(reloj_) - t0_); }
  // A part measured elsewhere (another process's CPU, say).
  void anotar(double ms) { ms_.push_back(ms); }
  // Runs `f` once as one timed part.
  template <class F>
  void medir(F&& f) {
    empezar();
    f();
    parar();
  }
  double mediana() const;
  double percentil(double p) const {
    std::vector<double> v = ms_;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  }
  const std::vector<double>& todas() const { return ms_; }

 private:
  Reloj reloj_;
  double t0_ = 0;
  std::vector<double> ms_;
};

inline double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double Vueltas::mediana() const { return metas::mediana(ms_); }

// A command measured on stations of several sizes ("1k" ... "200k"): its median against the
// reference read of the same station, an absolute goal where that size has one, and at the largest
// size its growth from the smallest, printed so that linear or worse shows.
// Its median is kept as `clave` + "_" + the size ("generar_50k") for other goals.
inline void por_escala(benchmark::State& st, const std::string& clave, const std::string& que, int canciones,
                       const Vueltas& v, const Vueltas& ref, double razon_maxima, std::optional<double> ms_maximo) {
  const std::string escala = std::to_string(canciones / 1000) + "k";
  const double referencia = ref.mediana();
  st.counters["lectura_ms"] = referencia;
  st.counters["razon_lectura"] = v.mediana() / referencia;
  guardar_referencia(clave + "_" + escala, v.mediana());
  // Each round against its own reference read, judged on their median and printed with their range.
  for (size_t i = 0; i < v.todas().size() && i < ref.todas().size(); ++i)
    como_maximo(que + ", " + escala + " canciones / la lectura de referencia", v.todas()[i] / ref.todas()[i],
                razon_maxima, "×");
  if (ms_maximo)
    for (double ms : v.todas()) como_maximo(que + ", " + escala + " canciones", ms, *ms_maximo, "ms");
  if (canciones == 200000)
    if (auto mil = referencia_de(clave + "_1k"))
      std::printf("%s de 1k a 200k canciones: %.1f ms → %.1f ms (×%.1f por ×200 canciones)\n", que.c_str(), *mil,
                  v.mediana(), v.mediana() / *mil);
}

// Starts a program with nothing on its input, its error output thrown away and its output into a
// pipe whose reading end is left in `salida`; answers its pid.
inline pid_t lanzar(const std::vector<std::string>& argumentos, int& salida) {
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    int nulo = open("/dev/null", O_RDWR);
    dup2(nulo, 0);
    dup2(tubo[1], 1);
    dup2(nulo, 2);
    close(tubo[0]);
    std::vector<char*> a;
    for (const auto& x : argumentos) a.push_back(const_cast<char*>(x.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  close(tubo[1]);
  salida = tubo[0];
  return pid;
}

// Where a reference program's output goes. `Archivo`: a file that is thrown away, so it pays no
// pipe of 64-KB reads. `Descartada`: a pipe read and thrown away as it arrives, as the benchmarks
// read the program's own long answers from its socket; the same sink for both sides.
enum class Salida { Archivo, Descartada };

// One run of a program: its wall milliseconds and the CPU milliseconds it used (user and system,
// every thread).
struct Corrida {
  double ms = 0;
  double cpu_ms = 0;
};

// Runs a program to its end. Aborts when it fails.
inline Corrida correr_programa(const std::vector<std::string>& argumentos, Salida salida = Salida::Archivo) {
  auto inicio = std::chrono::steady_clock::now();
  int tubo[2] = {-1, -1};
  if (salida == Salida::Descartada && pipe(tubo) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    int nulo = open("/dev/null", O_RDWR);
    int destino = tubo[1];
    if (destino < 0) destino = open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR, 0600);
    dup2(nulo, 0);
    dup2(destino >= 0 ? destino : nulo, 1);
    dup2(nulo, 2);
    if (tubo[0] >= 0) close(tubo[0]);
    std::vector<char*> a;
    for (const auto& x : argumentos) a.push_back(const_cast<char*>(x.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  if (tubo[1] >= 0) {
    close(tubo[1]);
    static char b[1 << 16];
    while (read(tubo[0], b, sizeof b) > 0) {
    }
    close(tubo[0]);
  }
  int st = 0;
  rusage uso{};
  wait4(pid, &st, 0, &uso);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s falló (¿falta el paquete sqlite3? scripts/instalar.sh lo instala)\n", argumentos[0].c_str());
    std::exit(1);
  }
  Corrida r;
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  r.cpu_ms = double(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1e3 +
             double(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e3;
  return r;
}

// Wall milliseconds of one run of a program, its output written into a file that is thrown away.
inline double ms_programa(const std::vector<std::string>& argumentos) { return correr_programa(argumentos).ms; }

// The reference read: the sqlite3 program running `sql` on the database file of `datos` (a data
// folder), `modo` its output mode ("-json", "-list"); the median wall time of `veces` runs.
inline Corrida sqlite3_una_vez(const std::filesystem::path& datos, const std::string& sql,
                               const std::string& modo = "-json", Salida salida = Salida::Archivo) {
  return correr_programa({"sqlite3", modo, "-readonly", (datos / "orquil.db").string(), sql}, salida);
}
inline double ms_sqlite3_una_vez(const std::filesystem::path& datos, const std::string& sql,
                                 const std::string& modo = "-json", Salida salida = Salida::Archivo) {
  return sqlite3_una_vez(datos, sql, modo, salida).ms;
}
inline double ms_sqlite3(const std::filesystem::path& datos, const std::string& sql, const std::string& modo = "-json",
                         int veces = 5) {
  std::vector<double> v;
  for (int i = 0; i < veces; ++i) v.push_back(ms_sqlite3_una_vez(datos, sql, modo));
  return mediana(v);
}

// A program and its reference timed in turn, A B A B …, so that whatever else the machine does
// meets both alike; each keeps its own runs and the goals compare their medians.
struct Intercaladas {
  explicit Intercaladas(Reloj reloj = Reloj::Pared) : programa(reloj), referencia(reloj) {}
  Vueltas programa;
  Vueltas referencia;
  template <class P, class R>
  void medir(P&& p, R&& r) {
    referencia.medir(r);
    programa.medir(p);
  }
  double razon() const { return programa.mediana() / referencia.mediana(); }
  // Each round's program over its own reference.
  std::vector<double> razones() const {
    std::vector<double> r;
    for (size_t i = 0; i < programa.todas().size() && i < referencia.todas().size(); ++i)
      r.push_back(programa.todas()[i] / referencia.todas()[i]);
    return r;
  }
};

// A goal on interleaved rounds: each round's ratio is recorded, so the goal is judged on their
// median and printed with their range.
inline void como_maximo(const std::string& que, const Intercaladas& v, double limite) {
  for (double r : v.razones()) registrar(que, r, limite, "×", true);
}

}  // namespace metas

#define ORQUIL_BENCH_MAIN() \
  int main(int argc, char** argv) { return metas::correr(argc, argv); }
