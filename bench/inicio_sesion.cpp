// Cost of one sign-in: the stretched PIN hash alone, and the whole command through the dispatcher
// (database open, row read, hash, update, audit row, user list), timed in turn. Goal: the hash is
// nearly all of it (the command at most 1.25 times the hash alone, the median of the repetitions'
// ratios).
#include "metas_bench.hpp"

#include <filesystem>

#include "audio/medidor_silencio.hpp"
#include "core/despacho.hpp"
#include "core/eventos.hpp"
#include "core/usuarios.hpp"
#include "shell/app.hpp"

namespace {

using namespace orquil;

void BM_HashDeClave(benchmark::State& estado) {
  const std::string sal = "00112233445566778899aabbccddeeff";
  metas::Vueltas v;
  for (auto _ : estado) v.medir([&] { benchmark::DoNotOptimize(calcular_hash_clave("123456", sal)); });
  metas::guardar_referencia("hash", v.mediana());
}
BENCHMARK(BM_HashDeClave)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_EntrarUsuario(benchmark::State& estado) {
  char plantilla[] = "/tmp/orquil-bench-XXXXXX";
  std::filesystem::path carpeta = mkdtemp(plantilla);
  {
    auto ctx = crear_contexto(carpeta / "datos", std::make_shared<EmisorGrabador>());
    preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
    auto creado = ejecutar_comando(*ctx, "crear_usuario",
                                   json{{"nombre", "Ana"}, {"rol", "admin"}, {"pin", "123456"}});
    if (!creado) estado.SkipWithError(creado.error().c_str());
    const json args{{"id", 1}, {"pin", "123456"}};
    const std::string sal = "00112233445566778899aabbccddeeff";
    // Each sign-in timed in turn with the hash alone, so both meet the same moment of the machine.
    metas::Intercaladas v;
    for (auto _ : estado)
      v.medir(
          [&] {
            auto r = ejecutar_comando(*ctx, "entrar_usuario", args);
            if (!r) estado.SkipWithError(r.error().c_str());
          },
          [&] { benchmark::DoNotOptimize(calcular_hash_clave("123456", sal)); });
    metas::como_maximo("entrar_usuario / el hash de la clave solo", v, 1.25);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_EntrarUsuario)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()
