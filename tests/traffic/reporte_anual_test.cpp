// The report reads only the campaigns' plays through the index by song and date; over a generated
// year it answers exactly what the reading of every play in the range answered.
#include <random>

#include "apoyo_trafico.hpp"
#include "core/memorias_base.hpp"
#include "reporte_referencia.hpp"

namespace orquil::prueba {
namespace {

TEST(ReporteComercialAnual, IgualQueLeerCadaEmisionDelRango) {
  ContextoPrueba p;
  std::vector<int64_t> clientes;
  for (int k = 0; k < 4; ++k) clientes.push_back(nuevo_cliente(p, "Cliente " + std::to_string(k)));
  // Twelve campaigns over songs 1..40, some songs shared, one paused, dates that start and end
  // inside the year; songs 41..200 are music and belong to none.
  std::mt19937 g(7);
  std::vector<int64_t> campanas;
  for (int k = 0; k < 12; ++k) {
    std::vector<int64_t> audios;
    for (int a = 0; a < 5; ++a) audios.push_back(1 + (k * 3 + a * 7) % 40);
    const int inicio = int(g() % 200), largo = 30 + int(g() % 300);
    json c = campana_json(clientes[k % 4], "Campaña " + std::to_string(k), dias_a_fecha(20089 + inicio),
                          dias_a_fecha(20089 + inicio + largo), audios);
    if (k == 5) c["activa"] = false;
    campanas.push_back(nueva_campana(p, c));
  }
  {
    auto bd = std::move(abrir_base(*p.ctx)).valor();
    Transaccion tx(bd);
    auto s = bd.preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES (?1, ?2, ?3, ?4, '', '', 'cancion', 'auto', ?5, ?6)");
    for (int i = 0; i < 12000; ++i) {
      const int64_t dia = 20089 + i * 365 / 12000;
      const int64_t cancion = g() % 4 == 0 ? 1 + g() % 40 : 41 + g() % 160;
      // Instants mostly in recording order, some repeated and some recorded late.
      const int64_t ts = i % 97 == 0 ? int64_t(i - 50) * 1000 : int64_t(i / 3) * 3000;
      s.reiniciar();
      s.bind_todos(dias_a_fecha(dia), "10:00:00", ts, "Título " + std::to_string(i),
                   i % 211 == 0 ? std::optional<int64_t>() : std::optional<int64_t>(cancion),
                   i % 13 == 0 ? std::optional<double>() : std::optional<double>(20.0 + i % 9));
      s.ejecutar();
    }
    // Two plays whose instant is not an integer (written by hand), on one day of the year: ranges
    // that hold it order them as the database orders mixed values.
    bd.ejecutar("INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
                "cancion_id) VALUES ('2025-08-27', '09:00:00', 'tarde', 'Texto', '', '', 'cancion', 'a', 1), "
                "('2025-08-27', '09:30:00', 1.5, 'Real', '', '', 'cancion', 'a', 2)");
    tx.confirmar();
  }
  struct Caso {
    std::string desde, hasta;
    std::optional<int64_t> cliente, campana;
  };
  const std::vector<Caso> casos = {
      {dias_a_fecha(20089), dias_a_fecha(20089 + 364), {}, {}},
      {dias_a_fecha(20150), dias_a_fecha(20180), {}, {}},
      {dias_a_fecha(20089), dias_a_fecha(20089 + 364), clientes[1], {}},
      {dias_a_fecha(20089), dias_a_fecha(20089 + 364), {}, campanas[5]},
      {dias_a_fecha(20200), dias_a_fecha(20300), clientes[2], campanas[2]},
      {dias_a_fecha(20300), dias_a_fecha(20200), {}, {}},
      {"2025-3-1", "2025-12-31", {}, {}},
      {dias_a_fecha(20089), dias_a_fecha(20089 + 364), {}, 99999},
  };
  auto bd = std::move(abrir_base(*p.ctx)).valor();
  for (const auto& c : casos) {
    auto nuevo = armar_reporte_comercial(bd, c.desde, c.hasta, c.cliente, c.campana);
    auto antes = referencia::reporte_comercial(bd, c.desde, c.hasta, c.cliente, c.campana);
    ASSERT_TRUE(nuevo && antes);
    const std::string texto = a_texto(serializar_reporte_comercial(*antes));
    EXPECT_EQ(a_texto(serializar_reporte_comercial(*nuevo)), texto) << c.desde << " " << c.hasta;
    EXPECT_EQ(texto_reporte_comercial(*nuevo).texto, texto);
    // With the plays counted afresh (new memories: they are counted on the report's own walk) and
    // with the count the memories kept.
    for (bool de_nuevo : {true, false}) {
      if (de_nuevo) bd.usar_memorias(std::make_shared<MemoriasBase>());
      auto escrito = texto_reporte_comercial(bd, c.desde, c.hasta, c.cliente, c.campana);
      ASSERT_TRUE(escrito.ok());
      EXPECT_EQ(escrito->texto, texto) << de_nuevo;
    }
    // Sent as it is written, a piece at a time: the pieces joined are the same text.
    std::string enviado, resto;
    size_t piezas = 0;
    const Entregar juntar = [&](std::string& pieza) {
      ++piezas;
      enviado += pieza;
      pieza.clear();
      return true;
    };
    auto en_piezas = escribir_reporte_comercial(bd, c.desde, c.hasta, c.cliente, c.campana, resto, &juntar, 4096);
    ASSERT_TRUE(en_piezas.ok());
    EXPECT_EQ(enviado + resto, texto);
    if (c.desde == dias_a_fecha(20089) && !c.cliente && !c.campana) {
      EXPECT_GT(nuevo->filas.size(), 1000u);
      EXPECT_GT(piezas, 10u);
      // A reader that leaves stops the writing, which says so.
      std::string cortado;
      const Entregar se_va = [](std::string&) { return false; };
      auto sin_lector = escribir_reporte_comercial(bd, c.desde, c.hasta, c.cliente, c.campana, cortado, &se_va, 4096);
      ASSERT_FALSE(sin_lector.ok());
      EXPECT_EQ(sin_lector.error(), "El reporte comercial quedó sin lector");
    }
  }
  // Through the command the page calls.
  json r = p.ok("reporte_comercial", {{"desde", casos[1].desde}, {"hasta", casos[1].hasta}, {"clienteId", nullptr},
                                      {"campanaId", nullptr}});
  EXPECT_EQ(a_texto(r), a_texto(serializar_reporte_comercial(
                            *referencia::reporte_comercial(bd, casos[1].desde, casos[1].hasta, {}, {}))));
}

}  // namespace
}  // namespace orquil::prueba
