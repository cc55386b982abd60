// The on-air commands of the real program while the station's own background work runs for real
// at once: sixteen voices spoken by the built-in synthesiser, a day's planning at 50,000 songs, an
// import of 300 new files (tags, length and loudness of each) and the song list sent to four
// clients at once, again and again. Each on-air command (the fill
// choice with every song as a candidate and with 200, the volume, the microphone on
// and off, a cartridge, a crossfade) is timed over its own kept-alive connection, first with
// nothing running and then with all of that working, in the same run. Goal: its 99th percentile
// with the work running within 100 ms, or within its own with nothing running where the machine is
// loaded from outside. ORQUIL_BINARIO_ANTES names another build (the program before a change),
// measured the same way in the same run and printed beside it.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "../tests/biblioteca_y_reporte.hpp"
#include "apoyo_bench.hpp"
#include "core/base.hpp"
#include "core/bd.hpp"
#include "core/json.hpp"
#include "metas_bench.hpp"

using namespace orquil;
namespace fs = std::filesystem;

namespace {

constexpr int kCanciones = 50'000;
constexpr int kArchivos = 300;
constexpr int kVoces = 16;
constexpr int kVueltas = 40;

struct Orden {
  std::string nombre, args;
};

struct Figuras {
  std::vector<double> sola, con_fondo;
};

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1))];
}

// One build of the program on its own copy of the station: each order alone, then with the
// background work running; answers the figures of each order.
std::vector<Figuras> medir(const char* binario, const fs::path& plantilla, const std::vector<std::string>& archivos,
                           const std::vector<Orden>& ordenes) {
  const fs::path datos = carpeta_temporal();
  fs::copy(plantilla, datos, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::vector<Figuras> figuras(ordenes.size());
  {
    ServidorBench servidor(datos, binario);
    std::vector<httplib::Client> clientes;
    for (size_t i = 0; i < ordenes.size(); ++i) clientes.push_back(servidor.cliente());
    auto pedir = [&](size_t i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = servidor.pedir(clientes[i], ordenes[i].nombre, ordenes[i].args);
      if (!r) std::fprintf(stderr, "sin respuesta de %s\n", ordenes[i].nombre.c_str());
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (size_t i = 0; i < ordenes.size(); ++i) pedir(i);  // the first loads what it keeps
    for (int k = 0; k < kVueltas; ++k)
      for (size_t i = 0; i < ordenes.size(); ++i) figuras[i].sola.push_back(pedir(i));

    // The background work, each kind kept going until the measure ends.
    std::atomic<bool> fin{false};
    std::atomic<int> voces{0}, planes{0};
    std::vector<std::thread> fondo;
    for (int v = 0; v < kVoces; ++v)
      fondo.emplace_back([&, v] {
        auto c = servidor.cliente();
        const std::string texto =
            "Estás escuchando la radio de la ciudad, con la mejor música de todos los tiempos, las noticias de "
            "la mañana y el pronóstico del tiempo para hoy y mañana. Número " +
            std::to_string(v);
        const std::string args = json{{"texto", texto},
                                      {"voz", "es-MX-DaliaNeural"},
                                      {"velocidad", 0},
                                      {"titulo", "banco " + std::to_string(v)}}
                                     .dump();
        while (!fin.load())
          if (auto r = servidor.pedir(c, "generar_voz", args); r && r->body.find("\"ok\":true") != std::string::npos)
            ++voces;
      });
    fondo.emplace_back([&] {
      auto c = servidor.cliente();
      bool primera = true;
      while (!fin.load()) {
        auto r = servidor.pedir(c, "simular_programacion", R"({"horas":24,"offsetMin":0})");
        const bool ok = r && r->body.find("\"ok\":true") != std::string::npos;
        if (ok) ++planes;
        if (!ok && primera) std::printf("  la planificación falló: %.200s\n", r ? r->body.c_str() : "sin respuesta");
        primera = false;
      }
    });
    std::atomic<int> listas{0};
    for (int k = 0; k < 4; ++k)
      fondo.emplace_back([&] {
        auto c = servidor.cliente();
        while (!fin.load())
          if (servidor.pedir_y_descartar(c, "obtener_biblioteca").first == 200) ++listas;
      });
    std::atomic<bool> importada{false};
    fondo.emplace_back([&] {
      auto c = servidor.cliente();
      (void)servidor.pedir(c, "importar_rutas", json{{"rutas", archivos}}.dump());
      importada = true;
    });
    // Everything has started: a voice answered, the planning read its library, the import began.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (voces.load() < kVoces && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char carga[64] = "";
    for (int k = 0; k < kVueltas; ++k) {
      for (size_t i = 0; i < ordenes.size(); ++i) figuras[i].con_fondo.push_back(pedir(i));
      if (k == kVueltas / 2) std::ifstream("/proc/loadavg").getline(carga, sizeof carga);
    }
    std::printf("  (%s) durante la medida: %d voces, %d planificaciones, %d listas, importación %s; carga %s\n",
                binario, voces.load(), planes.load(), listas.load(), importada ? "ya terminada" : "en curso", carga);
    fin = true;
    for (auto& t : fondo) t.join();
  }
  fs::remove_all(datos);
  return figuras;
}

void BM_AlAireConElFondoTrabajando(benchmark::State& st) {
  const fs::path carpeta = carpeta_temporal();
  const fs::path plantilla = carpeta / "datos";
  prueba::llenar_biblioteca_y_reporte(plantilla, kCanciones, 20000);
  {
    // What a day's planning needs: the songs in ten categories, an hour's clock over them, the week.
    auto bd = abrir_base(plantilla).valor();
    Transaccion tx(bd);
    std::vector<int64_t> categorias;
    for (int k = 0; k < 10; ++k) {
      bd.ejecutar("INSERT INTO categorias (nombre, clase) VALUES (?1, 'musica')", "Banco " + std::to_string(k));
      categorias.push_back(bd.ultimo_id());
    }
    bd.ejecutar("UPDATE canciones SET categoria_id = ?1 + id % 10", categorias[0]);
    bd.ejecutar("INSERT INTO clocks (nombre, objetivo_min, relleno_categoria_id) VALUES ('Hora', 60, ?1)",
                categorias[0]);
    const int64_t reloj = bd.ultimo_id();
    for (int e = 0; e < 16; ++e)
      bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id) VALUES (?1, ?2, 'categoria', ?3)",
                  reloj, e, categorias[size_t(e) % categorias.size()]);
    for (int d = 0; d < 7; ++d)
      for (int h = 0; h < 24; ++h)
        bd.ejecutar("INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (?1, ?2, ?3)", d, h, reloj);
    tx.confirmar();
  }
  std::vector<std::string> archivos;
  fs::create_directories(carpeta / "nuevos");
  for (int i = 0; i < kArchivos; ++i) {
    archivos.push_back((carpeta / "nuevos" / ("tema " + std::to_string(i) + ".wav")).string());
    wav_de_tono(archivos.back(), 30.0, 200.0 + i);
  }
  std::string todas = "[";
  for (int i = 1; i <= kCanciones; ++i) todas += (i > 1 ? "," : "") + std::to_string(i);
  todas += "]";
  std::string doscientos = "[";
  for (int i = 1; i <= 200; ++i) doscientos += (i > 1 ? "," : "") + std::to_string(i * 97);
  doscientos += "]";
  const std::vector<Orden> ordenes = {
      {"elegir_por_reglas", R"({"candidatos":)" + todas + R"(,"excluir":[],"offsetMin":0})"},
      {"elegir_por_reglas", R"({"candidatos":)" + doscientos + R"(,"excluir":[],"offsetMin":0})"},
      {"volumen_audio", R"({"nivel":0.8})"},
      {"encender_microfono", "{}"},
      {"apagar_microfono", "{}"},
      {"disparar_cartucho", R"({"ruta":"/no/existe.mp3","ganancia":1.0,"nivelMusica":0.5})"},
      {"cruzar_a_cancion", R"({"ruta":"/no/existe.mp3","duracion":3.0,"ganancia":1.0})"},
  };
  const char* antes = std::getenv("ORQUIL_BINARIO_ANTES");
  for (auto _ : st) {
    std::vector<Figuras> previas;
    if (antes && *antes) previas = medir(antes, plantilla, archivos, ordenes);
    const auto ahora = medir(ORQUIL_BINARIO, plantilla, archivos, ordenes);
    for (size_t i = 0; i < ordenes.size(); ++i) {
      const std::string que = ordenes[i].nombre + (i == 0   ? " (toda la biblioteca)"
                                                   : i == 1 ? " (200 candidatas)"
                                                            : "");
      auto linea = [&](const char* quien, const Figuras& f) {
        std::printf("%-34s %-6s sola: p50 %6.1f p99 %6.1f ms | con el fondo: p50 %6.1f p99 %6.1f máx %6.1f ms\n",
                    que.c_str(), quien, percentil(f.sola, 0.5), percentil(f.sola, 0.99), percentil(f.con_fondo, 0.5),
                    percentil(f.con_fondo, 0.99), percentil(f.con_fondo, 1.0));
      };
      if (!previas.empty()) linea("antes", previas[i]);
      linea("ahora", ahora[i]);
      const double p99 = percentil(ahora[i].con_fondo, 0.99);
      st.counters[ordenes[i].nombre + std::to_string(i) + "_p99_ms"] = p99;
      metas::como_maximo(que + " con voces, planificación, importación y listas a la vez, p99", p99,
                         std::max(100.0, percentil(ahora[i].sola, 0.99)), "ms");
    }
  }
  fs::remove_all(carpeta);
}
BENCHMARK(BM_AlAireConElFondoTrabajando)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace

ORQUIL_BENCH_MAIN()
