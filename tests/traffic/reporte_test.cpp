// The commercial report and the loading of a build's context: one attribution rule for both.
#include "apoyo_trafico.hpp"
#include "traffic/contexto_comercial.hpp"

namespace orquil::prueba {
namespace {

struct Emisora {
  ContextoPrueba p;
  Estacion e{*p.ctx};
  int64_t tienda = 0, otro = 0;
  int64_t alfa = 0, beta = 0, gama = 0, delta = 0;

  Emisora() {
    tienda = nuevo_cliente(p, "Tienda");
    otro = nuevo_cliente(p, "Otro");
    // Songs 1 and 2 in Alfa (paused), 2 and 3 in Beta: song 2 is shared.
    alfa = nueva_campana(p, con(campana_json(tienda, "Alfa", "2025-03-01", "2025-03-31", {1, 2}),
                                {{"activa", false}, {"total", 10}}));
    beta = nueva_campana(p, campana_json(tienda, "Beta", "2025-03-01", "2025-04-30", {2, 3}));
    gama = nueva_campana(p, campana_json(otro, "Gama", "2025-01-01", "2025-01-31", {4}));
    delta = nueva_campana(p, campana_json(otro, "Delta", "2025-04-10", "2025-04-20", {6}));
    // Recorded in this order, which is not the order of their dates.
    e.reproduccion(3, "2025-03-31", "12:00:00", "Tres", std::nullopt);
    e.reproduccion(1, "2025-03-20", "10:00:00", "Uno", 30.0);
    e.reproduccion(2, "2025-03-21", "11:00:00", "Dos");  // Alfa: the smaller id, though paused
    e.reproduccion(2, "2025-04-02");                     // Beta: Alfa had ended
    e.reproduccion(4, "2025-03-25");                     // Gama holds it, but not on that date
    e.reproduccion(5, "2025-03-22");                     // in no campaign
    e.reproduccion(1, "2025-02-10");                     // before Alfa started
    e.reproduccion(4, "2025-01-15");                     // Gama, outside the range
    e.reproduccion(1, "2025-04-01");                     // the day after Alfa's end
  }
  json reporte(const std::string& desde, const std::string& hasta, json cliente = nullptr, json campana = nullptr) {
    return p.ok("reporte_comercial", {{"desde", desde}, {"hasta", hasta}, {"clienteId", cliente}, {"campanaId", campana}});
  }
};

std::vector<std::string> comerciales(const json& r) {
  std::vector<std::string> v;
  for (const auto& f : r["filas"]) v.push_back(f["comercial"].get<std::string>() + "/" + f["campana"].get<std::string>());
  return v;
}
std::vector<std::string> resumen(const json& r) {
  std::vector<std::string> v;
  for (const auto& x : r["resumen"])
    v.push_back(fmt::format("{}:{}/{}/{}", x["campana"].get<std::string>(), x["emisiones"].get<int64_t>(),
                            x["total_emitidas"].get<int64_t>(), x["contratadas"].get<int64_t>()));
  return v;
}

TEST(ReporteComercial, FilasYResumenPorLaMismaAtribucion) {
  Emisora m;
  json r = m.reporte("2025-03-15", "2025-03-31");
  EXPECT_EQ(comerciales(r), (std::vector<std::string>{"Tres/Beta", "Uno/Alfa", "Dos/Alfa"}));
  EXPECT_EQ(a_texto(r["filas"][0]),
            R"({"fecha":"2025-03-31","hora":"12:00:00","comercial":"Tres","campana":"Beta","cliente":"Tienda","duracion":null,)"
            R"("campana_id":)" + std::to_string(m.beta) + "}");
  EXPECT_EQ(r["filas"][1]["campana_id"], m.alfa);
  EXPECT_EQ(r["filas"][1]["duracion"], 30.0);
  // Latest end first; Delta does not overlap the range and Gama had nothing in it.
  EXPECT_EQ(resumen(r), (std::vector<std::string>{"Beta:1/2/0", "Alfa:2/2/10"}));
  EXPECT_EQ(a_texto(r["resumen"][1]),
            fmt::format(R"({{"campana_id":{},"campana":"Alfa","cliente":"Tienda","emisiones":2,"contratadas":10,"total_emitidas":2}})",
                        m.alfa));

  struct Caso {
    const char* caso;
    std::string desde, hasta;
    json cliente, campana;
    std::vector<std::string> filas, resumen;
  };
  const Caso casos[] = {
      {"solo un cliente", "2025-03-15", "2025-03-31", m.tienda, nullptr, {"Tres/Beta", "Uno/Alfa", "Dos/Alfa"},
       {"Beta:1/2/0", "Alfa:2/2/10"}},
      {"el otro cliente no emitió en el rango", "2025-03-15", "2025-03-31", m.otro, nullptr, {}, {}},
      {"una campaña", "2025-03-15", "2025-03-31", nullptr, m.beta, {"Tres/Beta"}, {"Beta:1/2/0"}},
      {"campaña de otro cliente", "2025-03-15", "2025-03-31", m.otro, m.beta, {}, {}},
      {"ids que no existen", "2025-03-15", "2025-03-31", 999, nullptr, {}, {}},
      {"solapa sin emisiones", "2025-04-15", "2025-04-16", nullptr, nullptr, {}, {"Beta:0/2/0", "Delta:0/0/0"}},
      {"fuera de rango cuenta en el total", "2025-01-01", "2025-01-31", nullptr, nullptr, {"Emitida/Gama"},
       {"Gama:1/1/0"}},
      {"desde después de hasta", "2025-03-31", "2025-03-15", nullptr, nullptr, {}, {"Beta:0/2/0", "Alfa:0/2/10"}},
      // Bounds are texts: "2025-3-1" sorts after every "2025-03-.." date.
      {"límites como texto", "2025-3-1", "2025-3-9", nullptr, nullptr, {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    json x = m.reporte(c.desde, c.hasta, c.cliente, c.campana);
    EXPECT_EQ(comerciales(x), c.filas);
    EXPECT_EQ(resumen(x), c.resumen);
  }
}

TEST(ContextoComercial, CargaYPautaPendiente) {
  Emisora m;
  auto bd = base_de(m.p);
  auto ctx = cargar_contexto_comercial(bd);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  // Only active campaigns with spots may air; the paused one keeps its plays.
  std::vector<std::string> activas;
  for (const auto& c : ctx->campanas_activas) activas.push_back(c.campana.nombre + "/" + c.cliente);
  EXPECT_EQ(activas, (std::vector<std::string>{"Beta/Tienda", "Delta/Otro", "Gama/Otro"}));
  EXPECT_EQ(ctx->emitidas_total[m.alfa], 2);
  EXPECT_EQ(ctx->emitidas_total[m.beta], 2);
  EXPECT_EQ((ctx->emitidas_por_dia[{m.beta, "2025-03-31"}]), 1);
  EXPECT_TRUE(ctx->siguiente_audio.empty());

  // Today is 2025-04-15 at 10:00:00 for these rows.
  m.e.fila_pauta("10:00:00", 3);  // the current second: not counted
  m.e.fila_pauta("10:00:01", 3);  // counted for Beta
  m.e.fila_pauta("11:00:00", 1);  // only in Alfa, which cannot air: not counted
  m.e.fila_pauta("12:00:00", 6);  // Delta
  m.e.fila_pauta("13:00:00", 99);
  ASSERT_TRUE(sumar_pauta_pendiente(*ctx, bd, reloj_local(0, instante("2025-04-15", "10:00:00", 0))).ok());
  EXPECT_EQ(ctx->emitidas_total[m.beta], 3);
  EXPECT_EQ((ctx->emitidas_por_dia[{m.beta, "2025-04-15"}]), 1);
  EXPECT_EQ(ctx->emitidas_total[m.delta], 1);
  EXPECT_EQ(ctx->emitidas_total[m.alfa], 2);
}

TEST(ContextoComercial, SinAudiosNoLeeElHistorial) {
  ContextoPrueba p;
  const int64_t cliente = nuevo_cliente(p, "Tienda");
  nueva_campana(p, campana_json(cliente, "Vacía"));
  Estacion e(*p.ctx);
  e.reproduccion(1, "2025-09-01");
  auto bd = base_de(p);
  bd.lote("ALTER TABLE historial_reproduccion RENAME TO historial_aparte");
  // A query of the history would fail now; with no spots there is none.
  auto ctx = cargar_contexto_comercial(bd);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_TRUE(ctx->emitidas_total.empty());
  EXPECT_TRUE(ctx->emitidas_por_dia.empty());
  EXPECT_TRUE(ctx->campanas_activas.empty());
  // With spots the same failure is the load's answer: never a partial context.
  bd.ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (1, 1, 0)");
  auto roto = cargar_contexto_comercial(bd);
  ASSERT_FALSE(roto.ok());
  EXPECT_NE(roto.error().find("historial_reproduccion"), std::string::npos);
}

}  // namespace
}  // namespace orquil::prueba
