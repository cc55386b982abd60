// The whole program in server mode on the null device (paced by its real-time clock):
// - CPU time while it plays MP3s crossfading into each other, per minute of audio (goal: under 2 %
//   of one core), next to the same program idle (goal: at most 0.3 % of one core), with the
//   wake-ups a second of each; ORQUIL_BINARIO_ANTES names another build measured in turn with it;
// - the same play-out against Liquidsoap playing the same files in the same order with the same
//   crossfade to its dummy output, timed in turn (goal: at most half its CPU);
// - peak memory while it plays a 3-hour WAV, next to a 1-minute one (the file is never held whole).
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/audio_fixturas.hpp"
#include "core/json.hpp"

using namespace orquil;
namespace fs = std::filesystem;

namespace {


// `orquil --servidor` on the null device, with its own data folder.
class Programa : public ServidorBench {
 public:
  using ServidorBench::ServidorBench;
  bool comando(const std::string& nombre, const json& args) {
    auto c = cliente();
    auto r = pedir(c, nombre, args.dump());
    return r && r->status == 200 && json::parse(r->body).value("ok", false);
  }
  long pico_kib() const { return estado("VmHWM"); }
};

void dormir(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

void BM_ProgramaCruzandoMp3(benchmark::State& st) {
  auto dir = carpeta_temporal();
  const double tramo = 10;  // seconds of each song before the next crossfade
  std::vector<std::string> mp3;
  for (double hz : {440.0, 660.0}) {
    mp3.push_back((dir / ("tono" + std::to_string(int(hz)) + ".mp3")).string());
    prueba::escribir_mp3(mp3.back(), prueba::tono(tramo + 8, hz, 0.5, 2, 44100), 2, 44100);
  }
  struct Medida {
    double reposo = 0, sonando = 0;                          // % of one core
    double despertares_reposo = 0, despertares_sonando = 0;  // a second
    double segundos = 0;
  };
  int veces = 0;
  auto medir = [&](const char* binario) {
    Medida m;
    Programa p(dir / ("datos" + std::to_string(veces++)), binario);
    dormir(1);
    // Idle: nothing playing, no page open, for long enough that a few wake-ups a second show.
    const double quieto = 30;
    double c0 = cpu_fina(p.pid());
    long d0 = despertares_de(p.pid());
    dormir(quieto);
    m.reposo = 100.0 * (cpu_fina(p.pid()) - c0) / quieto;
    m.despertares_reposo = double(despertares_de(p.pid()) - d0) / quieto;
    c0 = cpu_fina(p.pid());
    d0 = despertares_de(p.pid());
    auto t0 = std::chrono::steady_clock::now();
    if (!p.comando("reproducir_audio", {{"ruta", mp3[0]}, {"ganancia", 1}})) st.SkipWithError("reproducir_audio");
    for (int i = 1; i <= 3; ++i) {
      dormir(tramo);
      p.comando("cruzar_a_cancion", {{"ruta", mp3[i % 2]}, {"duracion", 5}, {"ganancia", 1}});
    }
    dormir(tramo);
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.sonando = 100.0 * (cpu_fina(p.pid()) - c0) / m.segundos;
    m.despertares_sonando = double(despertares_de(p.pid()) - d0) / m.segundos;
    return m;
  };
  const char* antes = std::getenv("ORQUIL_BINARIO_ANTES");
  if (antes && !*antes) antes = nullptr;
  for (auto _ : st) {
    std::vector<Medida> nuestras, de_antes;
    for (int ronda = 0; ronda < (antes ? 2 : 1); ++ronda) {
      nuestras.push_back(medir(nullptr));
      metas::como_maximo("CPU del servidor en reposo (nada sonando, ninguna página)", nuestras.back().reposo, 0.3,
                         "% de un núcleo");
      metas::como_maximo("CPU reproduciendo MP3 que se cruzan", nuestras.back().sonando, 2.0, "% de un núcleo");
      if (antes) de_antes.push_back(medir(antes));
    }
    auto mediana = [](const std::vector<Medida>& v, double Medida::*campo) {
      std::vector<double> x;
      for (const auto& m : v) x.push_back(m.*campo);
      return metas::mediana(x);
    };
    st.SetIterationTime(nuestras.back().segundos);
    st.counters["cpu_%_nucleo"] = mediana(nuestras, &Medida::sonando);
    st.counters["cpu_s_por_min_audio"] = mediana(nuestras, &Medida::sonando) * 60.0 / 100.0;
    st.counters["cpu_%_nucleo_en_reposo"] = mediana(nuestras, &Medida::reposo);
    st.counters["despertares_s"] = mediana(nuestras, &Medida::despertares_sonando);
    st.counters["despertares_s_en_reposo"] = mediana(nuestras, &Medida::despertares_reposo);
    if (!de_antes.empty()) {
      st.counters["cpu_%_nucleo_antes"] = mediana(de_antes, &Medida::sonando);
      st.counters["cpu_%_nucleo_en_reposo_antes"] = mediana(de_antes, &Medida::reposo);
      st.counters["despertares_s_antes"] = mediana(de_antes, &Medida::despertares_sonando);
      st.counters["despertares_s_en_reposo_antes"] = mediana(de_antes, &Medida::despertares_reposo);
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ProgramaCruzandoMp3)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Our server and Liquidsoap each play two MP3s in turn, every song crossfading into the next for
// 4 s after 8 s of its own, at the rate our engine runs on the null device (48 kHz); each is
// measured over two crossfades once it plays, on a process started afresh, three times in turn.
void BM_CruzandoMp3FrenteALiquidsoap(benchmark::State& st) {
  const std::string meta = "CPU reproduciendo MP3 que se cruzan / Liquidsoap con los mismos archivos";
  auto dir = carpeta_temporal();
  const double paso = 8, fundido = 4;
  std::vector<std::string> mp3;
  for (double hz : {440.0, 660.0}) {
    mp3.push_back((dir / ("tono" + std::to_string(int(hz)) + ".mp3")).string());
    prueba::escribir_mp3(mp3.back(), prueba::tono(paso + fundido, hz, 0.5, 2, 44100), 2, 44100);
  }
  {
    std::ofstream lista(dir / "lista.m3u");
    for (int i = 0; i < 8; ++i) lista << mp3[i % 2] << "\n";
    std::ofstream guion(dir / "cruce.liq");
    guion << "settings.init.allow_root.set(true)\n"
          << "settings.log.stdout.set(false)\n"
          << "settings.log.file.set(false)\n"
          << "settings.frame.audio.samplerate.set(48000)\n"
          << "s = playlist(mode=\"normal\", reload_mode=\"never\", \"" << (dir / "lista.m3u").string() << "\")\n"
          << "s = crossfade(duration=" << fundido << "., fade_in=" << fundido << "., fade_out=" << fundido << "., s)\n"
          << "output.dummy(fallible=true, on_start=fun () -> print(\"en marcha\"), s)\n";
  }
  const int cruces = 2;
  auto nuestro = [&] {
    Programa p(dir / "datos");
    dormir(1);
    if (!p.comando("reproducir_audio", {{"ruta", mp3[0]}, {"ganancia", 1}})) st.SkipWithError("reproducir_audio");
    return cpu_durante(
        [&] { return p.cpu(); },
        [&] {
          for (int i = 1; i <= cruces; ++i) {
            dormir(paso);
            p.comando("cruzar_a_cancion", {{"ruta", mp3[i % 2]}, {"duracion", fundido}, {"ganancia", 1}});
          }
        });
  };
  auto liquidsoap = [&]() -> std::optional<double> {
    ProcesoBench l({"liquidsoap", (dir / "cruce.liq").string()});
    // Its start compiles its library for a few seconds: measured from the moment its output runs.
    if (!l.esperar_salida("en marcha", 60)) return std::nullopt;
    double cpu = cpu_durante([&] { return l.cpu(); }, [&] { dormir(cruces * paso); });
    if (!l.vivo()) return std::nullopt;
    return cpu;
  };
  for (auto _ : st)
    meta_cpu(st, meta, cpu_intercalada(3, nuestro, liquidsoap), "liquidsoap",
             "Liquidsoap no arrancó (¿falta el paquete liquidsoap? scripts/bench.sh lo instala)");
  fs::remove_all(dir);
}
BENCHMARK(BM_CruzandoMp3FrenteALiquidsoap)->Iterations(1)->Unit(benchmark::kSecond);

// A WAV of `segundos` at 44100 Hz stereo: a tone for the first seconds, the rest zeros left as a
// hole in the file so that three hours cost no disk.
std::string wav_largo(const fs::path& dir, double segundos) {
  auto ruta = (dir / ("largo" + std::to_string(int(segundos)) + ".wav")).string();
  auto tono = prueba::tono(5, 440, 0.5, 2, 44100);
  prueba::escribir_wav(ruta, tono, 2, 44100);
  uint64_t datos = uint64_t(segundos * 44100) * 4;
  std::fstream f(ruta, std::ios::in | std::ios::out | std::ios::binary);
  uint32_t riff = uint32_t(36 + datos), d = uint32_t(datos);
  f.seekp(4);
  f.write(reinterpret_cast<const char*>(&riff), 4);
  f.seekp(40);
  f.write(reinterpret_cast<const char*>(&d), 4);
  f.close();
  fs::resize_file(ruta, 44 + datos);
  return ruta;
}

void BM_MemoriaWavLargo(benchmark::State& st) {
  auto dir = carpeta_temporal();
  long picos[2] = {0, 0};
  double duraciones[2] = {60, 3 * 3600};
  for (auto _ : st) {
    for (int i = 0; i < 2; ++i) {
      auto ruta = wav_largo(dir, duraciones[i]);
      Programa p(dir / ("datos" + std::to_string(i)));
      p.comando("reproducir_audio", {{"ruta", ruta}, {"ganancia", 1}});
      dormir(3);
      p.comando("saltar_audio", {{"segundos", duraciones[i] - 30}});
      dormir(3);
      p.comando("cruzar_a_cancion", {{"ruta", ruta}, {"duracion", 2}, {"ganancia", 1}, {"inicio", duraciones[i] / 2}});
      dormir(3);
      picos[i] = p.pico_kib();
      fs::remove(ruta);
    }
  }
  st.counters["pico_kib_1min"] = double(picos[0]);
  st.counters["pico_kib_3h"] = double(picos[1]);
  st.counters["razon_3h_1min"] = double(picos[1]) / double(picos[0]);
  // The file is read as it plays, never held whole.
  metas::como_maximo("pico de memoria con un WAV de 3 h / con uno de 1 min", double(picos[1]) / double(picos[0]), 1.2, "×");
  fs::remove_all(dir);
}
BENCHMARK(BM_MemoriaWavLargo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

ORQUIL_BENCH_MAIN()
