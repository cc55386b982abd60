// One mixed block as the output's callback makes it: two decks crossfading, two cartridges over
// them (ducking the music), the microphone slot and two streaming taps. Goal: well under 1 % of
// the block's real time (100 us for a 10 ms block).
#include "metas_bench.hpp"

#include <cmath>

#include "audio/mezclador.hpp"

using namespace orquil;

namespace {

// Reads a second of noise round and round, as a source decoded ahead reads its ring.
class FuenteMemoria : public FuenteAudio {
 public:
  explicit FuenteMemoria(uint32_t semilla) : datos_(96000) {
    for (auto& v : datos_) {
      semilla = semilla * 1664525u + 1013904223u;
      v = float(int32_t(semilla) >> 8) / float(1 << 24);
    }
  }
  size_t leer(float* destino, size_t frames, bool& fin) override {
    for (size_t i = 0; i < frames * 2; ++i) {
      destino[i] = datos_[pos_];
      pos_ = pos_ + 1 == datos_.size() ? 0 : pos_ + 1;
    }
    fin = false;
    return frames;
  }

 private:
  std::vector<float> datos_;
  size_t pos_ = 0;
};

void BM_BloqueMezclado(benchmark::State& st) {
  auto e = std::make_shared<EstadoMotor>(48000);
  FuenteMezcla mezcla(e);
  auto cruzar = [&] {
    (void)e->pistas[0].poner(std::make_shared<FuenteMemoria>(1), 0.9f, 1.0f, 0.0f, 1.0f, 0.9f);
    e->pistas[0].desvanecer(10.0f, e->frecuencia);
    (void)e->pistas[1].poner(std::make_shared<FuenteMemoria>(2), 0.8f, 0.0f, 0.0f, 1.0f, 0.0f);
    e->pistas[1].fundir_entrada(10.0f, e->frecuencia);
  };
  cruzar();
  for (uint64_t id : {1, 2}) {
    CartuchoSonando c;
    (void)c.pista.poner(std::make_shared<FuenteMemoria>(10 + uint32_t(id)), 1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
    c.id = id;
    c.nivel_musica = 0.3f;
    e->cartuchos.push_back(std::move(c));
  }
  (void)e->microfono.poner(std::make_shared<FuenteMemoria>(20), 1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
  auto t1 = e->registrar_toma();
  auto t2 = e->registrar_toma();
  std::vector<int16_t> consumo(960);
  size_t bloques = 0;
  const auto inicio = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration pausas{};
  for (auto _ : st) {
    mezcla.mezclar_bloque();
    benchmark::DoNotOptimize(mezcla.salida().data());
    // The streams drain as they send; one of them keeps up, the other lags and gets trimmed.
    t1.second->tomar(consumo.data(), consumo.size());
    if (++bloques % 900 == 0) {  // a new crossfade before the old one ends
      st.PauseTiming();
      const auto p0 = std::chrono::steady_clock::now();
      cruzar();
      e->vaciar_papelera();
      pausas += std::chrono::steady_clock::now() - p0;
      st.ResumeTiming();
    }
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio - pausas).count() /
                    double(std::max<size_t>(bloques, 1));
  metas::como_maximo("un bloque de 10 ms mezclado (1 % de su tiempo real)", us, 100, "µs");
}
BENCHMARK(BM_BloqueMezclado)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()
