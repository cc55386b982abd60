// AI features and voice: the running-order prompt over a large library, a voice over a long music
// bed (time and peak memory must not grow with the bed: a 1-hour bed at most 1.5 times a 5-second
// one), and the spoken time on the on-air path (goal: under 100 ms, well inside the 2 s the page
// leaves it before the hour).
#include "metas_bench.hpp"
#include <fmt/format.h>
#include <lame/lame.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>

#include "ai/mezcla_voz.hpp"
#include "ai/pauta_ia.hpp"
#include "apoyo_bench.hpp"
#include "core/base.hpp"
#include "library/calculo_mp3_editado.hpp"
#include "library/cancion.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace {

using namespace orquil;

constexpr int kCanciones = 50'000;

void llenar_biblioteca(const std::filesystem::path& datos) {
  auto bd = abrir_base(datos).valor();
  Transaccion t(bd);
  auto s = bd.preparar(
      "INSERT INTO canciones (ruta, titulo, artista, duracion, genero, anio, uso, prioridad) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8)");
  const char* usos[] = {"normal", "normal", "obligatoria", "bloqueada", "respaldo"};
  for (int i = 0; i < kCanciones; ++i) {
    s.reiniciar();
    s.bind_todos(fmt::format("/musica/artista {}/cancion {}.mp3", i % 900, i), fmt::format("Canción número {}", i),
                 fmt::format("Artista {}", i % 900), 150.0 + (i % 200) + 0.5, i % 3 ? "Salsa" : "",
                 i % 4 ? std::optional<int64_t>(1970 + i % 50) : std::nullopt, usos[i % 5], int64_t(i % 3));
    s.ejecutar();
  }
  t.confirmar();
}

// The prompt alone, from the songs in memory.
void BM_PromptPautaIA(benchmark::State& estado) {
  const auto carpeta = carpeta_temporal();
  llenar_biblioteca(carpeta / "datos");
  auto bd = abrir_base(carpeta / "datos").valor();
  const auto canciones = listar_canciones(bd).valor();
  const ReglasRotacion reglas;
  for (auto _ : estado) {
    auto p = armar_prompt_pauta("Sobre la emisora: Radio de prueba.\n\n", "arma la pauta de mañana", canciones, reglas);
    benchmark::DoNotOptimize(p.data());
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_PromptPautaIA)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What the command does before the request: the library read from its file, then the prompt.
void BM_BibliotecaYPromptPautaIA(benchmark::State& estado) {
  const auto carpeta = carpeta_temporal();
  llenar_biblioteca(carpeta / "datos");
  const ReglasRotacion reglas;
  for (auto _ : estado) {
    auto bd = abrir_base(carpeta / "datos").valor();
    const auto canciones = listar_canciones(bd).valor();
    auto p = armar_prompt_pauta("", "arma la pauta de mañana", canciones, leer_reglas_rotacion(bd));
    benchmark::DoNotOptimize(p.data());
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_BibliotecaYPromptPautaIA)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A bed as 16-bit stereo WAV at 44.1 kHz, written in pieces (a 1-hour bed is about 635 MB whole).
void escribir_cama(const std::filesystem::path& ruta, double segundos) {
  const uint32_t frames = uint32_t(segundos * 44100);
  const uint32_t datos = frames * 4;
  std::ofstream f(ruta, std::ios::binary);
  auto u32 = [&](uint32_t x) { f.write(reinterpret_cast<const char*>(&x), 4); };
  auto u16 = [&](uint16_t x) { f.write(reinterpret_cast<const char*>(&x), 2); };
  f.write("RIFF", 4);
  u32(36 + datos);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(datos);
  std::vector<int16_t> trozo(2 * 44100);
  for (uint32_t hecho = 0; hecho < frames;) {
    const uint32_t n = std::min<uint32_t>(44100, frames - hecho);
    for (uint32_t i = 0; i < n; ++i)
      trozo[2 * i] = trozo[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 220.0 * double(hecho + i) / 44100));
    f.write(reinterpret_cast<const char*>(trozo.data()), std::streamsize(n) * 4);
    hecho += n;
  }
}

std::string voz_de_diez_segundos() {
  std::vector<int16_t> voz(24000 * 10);
  for (size_t i = 0; i < voz.size(); ++i) voz[i] = int16_t(12000 * std::sin(2 * M_PI * 300.0 * double(i) / 24000));
  return codificar_mp3(voz, 24000, 96, 1).valor();
}

// Each run in a child process, so its peak memory is its own (ru_maxrss of the child).
void BM_VozSobreFondo(benchmark::State& estado) {
  const double segundos_cama = double(estado.range(0));
  const auto carpeta = carpeta_temporal();
  const auto cama = carpeta / "cama.wav";
  escribir_cama(cama, segundos_cama);
  const std::string voz = voz_de_diez_segundos();
  double pico_mb = 0;
  metas::Vueltas v;
  for (auto _ : estado) {
    v.empezar();
    pid_t hijo = fork();
    if (hijo == 0) {
      auto r = mezclar_voz_con_fondo(voz, cama.string(), 0.18f);
      _exit(r.ok() ? 0 : 1);
    }
    int st = 0;
    struct rusage uso {};
    wait4(hijo, &st, 0, &uso);
    v.parar();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) estado.SkipWithError("la mezcla falló");
    pico_mb = std::max(pico_mb, double(uso.ru_maxrss) / 1024.0);
  }
  estado.counters["pico_MB"] = pico_mb;
  std::filesystem::remove_all(carpeta);
  if (estado.range(0) == 5) {
    metas::guardar_referencia("voz_ms", v.mediana());
    metas::guardar_referencia("voz_mb", pico_mb);
  } else if (auto ms = metas::referencia_de("voz_ms"), mb = metas::referencia_de("voz_mb"); ms && mb) {
    metas::como_maximo("voz sobre un fondo de 1 h / sobre uno de 5 s: tiempo", v.mediana() / *ms, 1.5, "×");
    metas::como_maximo("voz sobre un fondo de 1 h / sobre uno de 5 s: pico de memoria", pico_mb / *mb, 1.5, "×");
  }
}
BENCHMARK(BM_VozSobreFondo)->Arg(5)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(3);

// The spoken time as the page asks for it on air: three pieces joined into one file, through the
// program in server mode.
void BM_ComponerHora(benchmark::State& estado) {
  const auto carpeta = carpeta_temporal();
  const auto piezas = carpeta / "voz";
  std::filesystem::create_directories(piezas);
  std::vector<int16_t> tono(44100 * 8 / 10);
  for (size_t i = 0; i < tono.size(); ++i) tono[i] = int16_t(9000 * std::sin(2 * M_PI * 440.0 * double(i) / 44100));
  std::vector<int16_t> estereo;
  for (int16_t m : tono) estereo.insert(estereo.end(), {m, m});
  const std::string mp3 = codificar_mp3(estereo, 44100, 128).valor();
  auto escribir = [&](const std::string& nombre) { std::ofstream(piezas / nombre, std::ios::binary) << mp3; };
  for (int h = 0; h < 24; ++h) escribir(fmt::format("HRS{:02}.mp3", h));
  for (int m = 1; m < 60; ++m) {
    escribir(fmt::format("MIN{:02}.mp3", m));
    escribir(fmt::format("SEG{:02}.mp3", m));
  }
  {
    auto bd = abrir_base(carpeta / "datos").valor();
    guardar_config(bd, "hora_config",
                   fmt::format(R"({{"voces":[{{"id":"a","nombre":"A","carpeta":"{}"}}],"decir":"segundos"}})",
                               piezas.string()));
  }
  ServidorBench servidor(carpeta / "datos");
  auto c = servidor.cliente();
  metas::Vueltas v;
  for (auto _ : estado)
    v.medir([&] {
      auto r = servidor.pedir(c, "componer_hora", R"({"hora":10,"minuto":25,"segundo":40,"vozId":null})");
      if (!r || r->status != 200) estado.SkipWithError("componer_hora falló");
    });
  metas::como_maximo("componer_hora por el servidor", v.mediana(), 100, "ms");
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_ComponerHora)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()
