// The whole program's memory under the station's mixed work, for a long while: at 20,000 songs it
// plays MP3s crossfading into each other every 10 s, streams them at 128 kbit/s to a listener on
// loopback, sends the song list to four clients at once every 20 s and imports 100 new files a
// minute; its resident size is read every 10 s. Goals: the resident size levels off within the
// first third of the run (what it reaches after that third stays within 5 % of the most it reached
// in it), and once the work stops the idle server comes back within 1.5 × what it held idle
// before the work (after one song list, one choice and one play, so what it keeps between commands
// is counted on both sides). Playing alone is measured first: one long song streamed to a listener,
// nothing else; its anonymous memory must not grow, minute after minute (at most 0.1 kB/s over the
// last half of its run, from the lowest reading of one minute to that of another). Crossfades are
// the mixed work's: each holds two sources for a few seconds, and the pools those leave settle
// over a few hundred of them, a level the mixed run's goal checks.
//   ORQUIL_BENCH_MEMORIA_MIN  minutes of the mixed work (9 unless set; the station's soak is 30)
//   ORQUIL_BINARIO_ANTES      another build, measured the same way right after this one
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/audio_fixturas.hpp"
#include "../tests/biblioteca_y_reporte.hpp"
#include "apoyo_bench.hpp"
#include "core/json.hpp"
#include "metas_bench.hpp"

using namespace orquil;
namespace fs = std::filesystem;

namespace {

using Reloj = std::chrono::steady_clock;

void dormir_hasta(Reloj::time_point t, const std::atomic<bool>& fin) {
  while (!fin.load() && Reloj::now() < t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

long campo(pid_t pid, const std::string& nombre) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind(nombre + ":", 0) == 0) return std::atol(l.c_str() + nombre.size() + 1);
  return -1;
}

double mib(long kib) { return double(kib) / 1024.0; }

struct Carpeta {
  fs::path dir = carpeta_temporal();
  fs::path plantilla = dir / "datos";
  std::vector<std::string> mp3;
  std::string larga = (dir / "larga.mp3").string();  // longer than the play-alone run
  Carpeta() {
    prueba::llenar_biblioteca_y_reporte(plantilla, 20000, 2000);
    for (double hz : {440.0, 660.0}) {
      mp3.push_back((dir / ("tono" + std::to_string(int(hz)) + ".mp3")).string());
      prueba::escribir_mp3(mp3.back(), prueba::tono(16, hz, 0.5, 2, 44100), 2, 44100);
    }
    prueba::escribir_mp3(larga, prueba::tono(300, 330, 0.5, 2, 44100), 2, 44100);
  }
  ~Carpeta() { fs::remove_all(dir); }
  // A fresh copy of the station for one server.
  fs::path copia(const std::string& nombre) const {
    const fs::path d = dir / nombre;
    fs::copy(plantilla, d, fs::copy_options::recursive);
    return d;
  }
};

bool orden(const ServidorBench& s, httplib::Client& c, const std::string& nombre, const json& args) {
  auto r = s.pedir(c, nombre, args.dump());
  return r && r->status == 200 && r->body.find("\"ok\":true") != std::string::npos;
}

// Streams the air to `oyente` as the station does, reconnecting if it drops.
void transmitir(const ServidorBench& s, const SumideroFuente& oyente) {
  auto c = s.cliente();
  json cuenta = {{"tipo", "icecast"}, {"servidor", "127.0.0.1"}, {"puerto", oyente.puerto}, {"montaje", "/m"},
                 {"usuario", ""}, {"clave", "x"}, {"sid", 0}, {"bitrate", 128}, {"nombre", "M"},
                 {"genero", ""}, {"url", ""}, {"publico", false}};
  orden(s, c, "iniciar_streaming", {{"id", "m"}, {"config", cuenta}, {"reconectar", true}});
}

// Plays one song after another, each crossfading into the next after 10 s, until `fin`.
void tocar(const ServidorBench& s, const std::vector<std::string>& mp3, const std::atomic<bool>& fin) {
  auto c = s.cliente();
  orden(s, c, "reproducir_audio", {{"ruta", mp3[0]}, {"ganancia", 1}});
  auto siguiente = Reloj::now();
  for (int i = 1; !fin.load(); ++i) {
    siguiente += std::chrono::seconds(10);
    dormir_hasta(siguiente, fin);
    if (!fin.load()) orden(s, c, "cruzar_a_cancion", {{"ruta", mp3[size_t(i) % 2]}, {"duracion", 3}, {"ganancia", 1}});
  }
  orden(s, c, "detener_audio", json::object());
}

// Anonymous resident memory while the program plays one long song and streams it, read every 2 s
// for `segundos`: the growth per second over the last half, between the lowest reading of the
// minute at the half and that of the last minute (the lowest, so a moment's buffer is not counted).
double crecimiento_tocando(const char* binario, const Carpeta& carpeta, const std::string& nombre, int segundos) {
  SumideroFuente oyente;
  ServidorBench s(carpeta.copia(nombre), binario);
  auto c = s.cliente();
  transmitir(s, oyente);
  orden(s, c, "reproducir_audio", {{"ruta", carpeta.larga}, {"ganancia", 1}});
  std::vector<std::pair<double, long>> lecturas;
  const auto t0 = Reloj::now();
  for (int k = 0; k * 2 <= segundos; ++k) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(2 * k));
    lecturas.emplace_back(std::chrono::duration<double>(Reloj::now() - t0).count(), campo(s.pid(), "RssAnon"));
  }
  orden(s, c, "detener_audio", json::object());
  orden(s, c, "detener_streaming", {{"id", "m"}});
  // The lowest reading in the minute that ends at `hasta` seconds.
  auto minimo_del_minuto = [&](double hasta) {
    long m = -1;
    for (const auto& [t, kb] : lecturas)
      if (t > hasta - 60 && t <= hasta && (m < 0 || kb < m)) m = kb;
    return m;
  };
  const double mitad = segundos / 2.0, fin_s = lecturas.back().first;
  std::printf("  (%s) tocando: RssAnon, lo más bajo de cada minuto:", binario ? binario : "esta");
  for (double t = 60; t <= fin_s + 0.5; t += 60) std::printf(" %.0fs %.2f MB", t, mib(minimo_del_minuto(t)));
  std::printf("\n");
  return double(minimo_del_minuto(fin_s) - minimo_del_minuto(mitad)) / (fin_s - mitad);
}

struct Mixta {
  std::vector<double> rss;  // MB, every 10 s
  double reposo_antes = 0, reposo_despues = 0;
  double anonima_antes = 0, anonima_despues = 0;  // of them, anonymous
  int listas = 0, importadas = 0;
};

Mixta trabajo_mixto(const char* binario, const Carpeta& carpeta, const std::string& nombre, int minutos) {
  Mixta m;
  const fs::path datos = carpeta.copia(nombre);
  const fs::path nuevos = datos / "nuevos";
  fs::create_directories(nuevos);
  SumideroFuente oyente;
  ServidorBench s(datos, binario);
  auto c = s.cliente();
  // What an idle server keeps between commands, before the work: one song list, one choice, one
  // play, then a rest.
  (void)s.pedir_y_descartar(c, "obtener_biblioteca");
  orden(s, c, "elegir_por_reglas", {{"candidatos", {1, 2, 3, 4, 5}}, {"excluir", json::array()}, {"offsetMin", 0}});
  orden(s, c, "reproducir_audio", {{"ruta", carpeta.mp3[0]}, {"ganancia", 1}});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  orden(s, c, "detener_audio", json::object());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  m.reposo_antes = mib(campo(s.pid(), "VmRSS"));
  m.anonima_antes = mib(campo(s.pid(), "RssAnon"));

  std::atomic<bool> fin{false};
  std::atomic<int> listas{0}, importadas{0};
  std::vector<std::thread> hilos;
  hilos.emplace_back([&] { tocar(s, carpeta.mp3, fin); });
  hilos.emplace_back([&] { transmitir(s, oyente); });
  // The song list to four clients at once, every 20 s.
  hilos.emplace_back([&] {
    std::vector<httplib::Client> clientes;
    for (int i = 0; i < 4; ++i) clientes.push_back(s.cliente());
    auto siguiente = Reloj::now();
    while (!fin.load()) {
      std::vector<std::thread> a_la_vez;
      for (auto& cl : clientes)
        a_la_vez.emplace_back([&] {
          if (s.pedir_y_descartar(cl, "obtener_biblioteca").first == 200) ++listas;
        });
      for (auto& t : a_la_vez) t.join();
      siguiente += std::chrono::seconds(20);
      dormir_hasta(siguiente, fin);
    }
  });
  // 100 new files a minute: ten every 6 s, each a short WAV written just before.
  hilos.emplace_back([&] {
    auto c3 = s.cliente();
    auto siguiente = Reloj::now();
    for (int tanda = 0; !fin.load(); ++tanda) {
      std::vector<std::string> rutas;
      for (int i = 0; i < 10; ++i) {
        rutas.push_back((nuevos / ("tema " + std::to_string(tanda) + "-" + std::to_string(i) + ".wav")).string());
        wav_de_tono(rutas.back(), 5.0, 200.0 + i * 10 + tanda % 50);
      }
      if (orden(s, c3, "importar_rutas", {{"rutas", rutas}})) importadas += int(rutas.size());
      siguiente += std::chrono::seconds(6);
      dormir_hasta(siguiente, fin);
    }
  });
  const auto t0 = Reloj::now();
  for (int k = 0; k <= minutos * 6; ++k) {
    dormir_hasta(t0 + std::chrono::seconds(10 * k), fin);
    m.rss.push_back(mib(campo(s.pid(), "VmRSS")));
  }
  fin = true;
  for (auto& t : hilos) t.join();
  {
    auto c4 = s.cliente();
    orden(s, c4, "detener_streaming", {{"id", "m"}});
  }
  // Idle again: what it holds once the work's last answers and threads are done.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  m.reposo_despues = mib(campo(s.pid(), "VmRSS"));
  m.anonima_despues = mib(campo(s.pid(), "RssAnon"));
  m.listas = listas.load();
  m.importadas = importadas.load();
  return m;
}

int minutos_de_trabajo() {
  const char* s = std::getenv("ORQUIL_BENCH_MEMORIA_MIN");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 9;
}

void imprimir(const char* quien, const Mixta& m) {
  std::printf("  (%s) trabajo mixto: %d listas, %d archivos importados; MB cada minuto:", quien, m.listas,
              m.importadas);
  for (size_t i = 0; i < m.rss.size(); i += 6) std::printf(" %.1f", m.rss[i]);
  std::printf("; en reposo antes %.1f MB (anónima %.1f), después %.1f MB (anónima %.1f)\n", m.reposo_antes,
              m.anonima_antes, m.reposo_despues, m.anonima_despues);
}

// The most reached in the first third, and the most after it.
std::pair<double, double> tercios(const std::vector<double>& rss) {
  const size_t tercio = rss.size() / 3;
  return {*std::max_element(rss.begin(), rss.begin() + long(tercio) + 1),
          *std::max_element(rss.begin() + long(tercio) + 1, rss.end())};
}

void BM_MemoriaBajoElTrabajoDeLaEmisora(benchmark::State& st) {
  Carpeta carpeta;
  const int minutos = minutos_de_trabajo();
  const char* antes = std::getenv("ORQUIL_BINARIO_ANTES");
  if (antes && !*antes) antes = nullptr;
  for (auto _ : st) {
    const double crece = crecimiento_tocando(nullptr, carpeta, "tocando", 240);
    std::printf("tocando sola: la memoria anónima crece %.3f kB/s en la segunda mitad\n", crece);
    if (antes)
      std::printf("tocando sola (antes): %.3f kB/s\n", crecimiento_tocando(antes, carpeta, "tocando-antes", 240));
    metas::como_maximo("memoria anónima del programa tocando, crecimiento en la segunda mitad de 4 min", crece, 0.1,
                       "kB/s");

    const Mixta m = trabajo_mixto(nullptr, carpeta, "mixto", minutos);
    imprimir("esta", m);
    if (antes) imprimir(antes, trabajo_mixto(antes, carpeta, "mixto-antes", minutos));
    const auto [primero, resto] = tercios(m.rss);
    st.counters["rss_primer_tercio_mb"] = primero;
    st.counters["rss_resto_mb"] = resto;
    st.counters["reposo_antes_mb"] = m.reposo_antes;
    st.counters["reposo_despues_mb"] = m.reposo_despues;
    metas::como_maximo("memoria bajo el trabajo mixto de " + std::to_string(minutos) +
                           " min: lo más alto tras el primer tercio / lo más alto en él",
                       resto / primero, 1.05, "×");
    metas::como_maximo("memoria en reposo tras el trabajo mixto / en reposo antes", m.reposo_despues / m.reposo_antes,
                       1.5, "×");
  }
}
BENCHMARK(BM_MemoriaBajoElTrabajoDeLaEmisora)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

ORQUIL_BENCH_MAIN()
