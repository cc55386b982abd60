// A planned three-hour day generated at a fixed instant and seed, compared member by member with
// the reviewed file beside this test: item order, times, texts and every reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apoyo.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "generacion/generacion_dia.hpp"
#include "log/validacion_log.hpp"

namespace orquil {
namespace {

TEST(DiaFijo, TresHorasComoElArchivoRevisado) {
  prueba::ContextoPrueba c;
  prueba::Estacion e(*c.ctx);
  const std::string fecha = "2031-03-04";
  const int64_t dia = *fecha_a_dias(fecha);
  e.planear_dia(fecha, mod_piso(dia + 4, 7));
  const int64_t ahora = (dia - 1) * 86400000 + 12 * 3600000;
  auto bd = e.base();
  auto ctx = preparar_generacion(bd, Escenario{}, ahora);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  auto escuchas = cargar_escuchas_recientes(bd, *ctx->candidatos, ahora, ctx->reglas);
  ASSERT_TRUE(escuchas.ok()) << escuchas.error();
  uint64_t azar = (static_cast<uint64_t>(ahora) ^ (static_cast<uint64_t>(dia) * 0x9E3779B97F4A7C15ull)) | 1u;
  auto log = generar_dia(bd, *ctx, fecha, 8, 0, *escuchas, azar, ahora);
  ASSERT_TRUE(log.ok()) << log.error();
  const json real = log_final_a_json(*log);

  const auto ruta = std::filesystem::path(ORQUIL_PRUEBAS) / "dia_fijo.json";
  std::ifstream archivo(ruta);
  const json esperado = archivo ? json::parse(archivo) : json();
  if (real != esperado) {
    // The generated day, laid out for reading, to compare with the reviewed file.
    const auto nuevo = std::filesystem::path(::testing::TempDir()) / "dia_fijo.json";
    std::ofstream(nuevo) << real.dump(1) << '\n';
    ADD_FAILURE() << "the generated day differs from " << ruta << "; it was written to " << nuevo;
  }

  // Validated as it stands, no music item breaks a rule; the one warning is the song the live
  // event cuts.
  LogFinal validado = *log;
  ASSERT_TRUE(revisar_log_final(bd, validado, 0, ahora).ok());
  std::vector<std::string> avisos;
  for (const ItemLog& i : validado.items)
    if (i.categoria == "Música")
      for (const auto& a : i.avisos) avisos.push_back(i.titulo + ": " + a);
  EXPECT_EQ(avisos, std::vector<std::string>{
                        "Rock 24: Se corta a las 10:58:00 por el evento \"Enlace en vivo\" (se pierden 0:20)"});
}

}  // namespace
}  // namespace orquil
