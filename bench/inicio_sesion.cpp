// Cost of one sign-in: the stretched PIN hash alone, and the whole command through the dispatcher
// (database open, row read, hash, update, audit row, user list), timed in turn. The hash the goal
// compares with is sent as a command too, to the same lane: both then run on the same thread after
// the same hand-off, so the ratio holds only what the sign-in adds to its hash (timed on the
// caller's thread, the same hash was 0.7–1.7 times the lane's from one round to the next on a busy
// machine, 10th to 90th percentile). Goal: the hash is nearly all of it (the command at most 1.25
// times the hash alone, the median of the repetitions' ratios).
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
    // The hash alone, on the lane a sign-in runs on.
    ctx->tabla().registrar("banco_hash_clave", TipoComando::Sincrono, {arg::texto("pin"), arg::texto("sal")},
                           [](const Args& a, Contexto&) -> Resultado<json> {
                             return json(calcular_hash_clave(a.texto("pin"), a.texto("sal")));
                           });
    auto creado = ejecutar_comando(*ctx, "crear_usuario",
                                   json{{"nombre", "Ana"}, {"rol", "admin"}, {"pin", "123456"}});
    if (!creado) estado.SkipWithError(creado.error().c_str());
    const json args{{"id", 1}, {"pin", "123456"}};
    const std::string sal = "00112233445566778899aabbccddeeff";
    const json args_hash{{"pin", "123456"}, {"sal", sal}};
    // Each sign-in timed in turn with the hash alone, so both meet the same moment of the machine;
    // the hash on the caller's own thread is timed beside them and printed, not judged.
    metas::Intercaladas v;
    metas::Vueltas en_el_llamador;
    for (auto _ : estado) {
      v.medir(
          [&] {
            auto r = ejecutar_comando(*ctx, "entrar_usuario", args);
            if (!r) estado.SkipWithError(r.error().c_str());
          },
          [&] {
            auto r = ejecutar_comando(*ctx, "banco_hash_clave", args_hash);
            if (!r) estado.SkipWithError(r.error().c_str());
          });
      en_el_llamador.medir([&] { benchmark::DoNotOptimize(calcular_hash_clave("123456", sal)); });
    }
    // How far the same hash on two threads differs, round by round (the median of their ratios).
    std::vector<double> r;
    for (size_t i = 0; i < en_el_llamador.todas().size(); ++i)
      r.push_back(en_el_llamador.todas()[i] / v.referencia.todas()[i]);
    estado.counters["hash_llamador_sobre_carril"] = metas::mediana(r);
    estado.counters["entrar_ms"] = v.programa.mediana();
    estado.counters["hash_carril_ms"] = v.referencia.mediana();
    estado.counters["hash_llamador_ms"] = en_el_llamador.mediana();
    metas::como_maximo("entrar_usuario / el hash de la clave solo", v, 1.25);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_EntrarUsuario)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()
