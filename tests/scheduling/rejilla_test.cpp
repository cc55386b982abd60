// The weekly and dated grid through their commands, and the generator's readers of it.
#include "apoyo_horas.hpp"
#include "scheduling/rejilla.hpp"

namespace orquil::prueba {
namespace {

// Cells are sent and answered in the same shape, so these two builders serve for both the input
// and the expected grid.
json semana(int64_t dia, int64_t hora, int64_t clock) { return {{"dia", dia}, {"hora", hora}, {"clock_id", clock}}; }
json fecha(const std::string& f, int64_t hora, int64_t clock) { return {{"fecha", f}, {"hora", hora}, {"clock_id", clock}}; }

struct CasoRejilla {
  const char* caso;
  json semana;   // cells sent to guardar_rejilla_semana (after a first save of Monday 8 -> 1)
  json fechas;   // cells sent to guardar_rejilla_fecha
  json esperado; // the whole grid answered
};

// The weekly save runs before the dated one, and the second answer must already hold the whole
// grid, identical to what a separate read returns.
TEST(Rejilla, GuardarCeldas) {
  // A bad cell is skipped without affecting its neighbours, and cells apply in list order: (1,8)
  // set to 5 and then to 0 ends up deleted. The weekly range runs from day 0 to 6 and hour 0 to
  // 23. For dates, month 13 is refused but an excess day rolls over: February 2030 has 28 days, so
  // 2030-02-31 becomes 2030-03-03. Normalising before storing is what makes 2030-1-05 and
  // 2030-01-05 the same cell.
  const CasoRejilla casos[] = {
      {"lista vacía no cambia nada", json::array(), json::array(),
       {{"semana", {semana(1, 8, 1)}}, {"fechas", json::array()}}},
      {"fuera de rango se salta y el resto se guarda",
       {semana(7, 3, 2), semana(-1, 3, 2), semana(2, 24, 2), semana(2, -1, 2), semana(6, 23, 2), semana(0, 0, 3)},
       json::array(), {{"semana", {semana(0, 0, 3), semana(1, 8, 1), semana(6, 23, 2)}}, {"fechas", json::array()}}},
      {"clock 0 o negativo borra; borrar lo que no existe no pasa nada",
       {semana(1, 8, 0), semana(3, 3, -4)}, json::array(), {{"semana", json::array()}, {"fechas", json::array()}}},
      {"la última celda repetida gana", {semana(2, 5, 4), semana(2, 5, 6), semana(1, 8, 5), semana(1, 8, 0)},
       json::array(), {{"semana", {semana(2, 5, 6)}}, {"fechas", json::array()}}},
      {"fechas válidas ordenadas por fecha y hora, inválidas saltadas", json::array(),
       {fecha("2030-02-01", 5, 2), fecha("2030-01-31", 7, 2), fecha("2030-13-01", 1, 2), fecha("2030-01-31", 6, 3),
        fecha("mañana", 1, 2), fecha("2030-01-31", 24, 2)},
       {{"semana", {semana(1, 8, 1)}},
        {"fechas", {fecha("2030-01-31", 6, 3), fecha("2030-01-31", 7, 2), fecha("2030-02-01", 5, 2)}}}},
      {"la fecha se guarda con ceros y por el día que nombra", json::array(),
       {fecha("2030-1-5", 9, 2), fecha("2030-02-31", 10, 2)},
       {{"semana", {semana(1, 8, 1)}}, {"fechas", {fecha("2030-01-05", 9, 2), fecha("2030-03-03", 10, 2)}}}},
      {"una fecha escrita distinto reemplaza la misma celda", json::array(),
       {fecha("2030-01-05", 9, 2), fecha("2030-1-05", 9, 4)},
       {{"semana", {semana(1, 8, 1)}}, {"fechas", {fecha("2030-01-05", 9, 4)}}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    ContextoPrueba p;
    // Gives each case a cell it did not send, so an accidental wipe of the week would show in the
    // expected grid.
    p.ok("guardar_rejilla_semana", {{"celdas", {semana(1, 8, 1)}}});
    json r1 = p.ok("guardar_rejilla_semana", {{"celdas", c.semana}});
    json r2 = p.ok("guardar_rejilla_fecha", {{"celdas", c.fechas}});
    EXPECT_EQ(r2, c.esperado);
    EXPECT_EQ(p.ok("obtener_rejilla"), c.esperado);
    // The weekly save alone never touches dated cells.
    EXPECT_EQ(r1["semana"], c.esperado["semana"]);
  }
}

// 2030-01-02 is a Wednesday, day 3 of the week, so both cells cover the same real hour. Deleting
// either one must still leave the other alone.
TEST(Rejilla, LaSemanaYLasFechasNoSeTocanEntreSi) {
  ContextoPrueba p;
  p.ok("guardar_rejilla_semana", {{"celdas", {semana(3, 10, 1)}}});
  p.ok("guardar_rejilla_fecha", {{"celdas", {fecha("2030-01-02", 10, 2)}}});
  p.ok("guardar_rejilla_semana", {{"celdas", {semana(3, 10, 0)}}});
  json r = p.ok("obtener_rejilla");
  EXPECT_EQ(r, json({{"semana", json::array()}, {"fechas", {fecha("2030-01-02", 10, 2)}}}));
  r = p.ok("guardar_rejilla_fecha", {{"celdas", {fecha("2030-01-02", 10, 0)}}});
  EXPECT_EQ(r, json({{"semana", json::array()}, {"fechas", json::array()}}));
}

TEST(Rejilla, CeldasMalFormadasSeRechazanEnteras) {
  ContextoPrueba p;
  // The first weekly cell is valid in both lists, so the empty grid at the end shows that nothing
  // is saved from a list with one malformed cell. This differs from an out-of-range cell, which is
  // merely skipped.
  esperar_rechazos(p, "guardar_rejilla_semana", "celdas",
                   {json{semana(1, 2, 3), {{"dia", 1}, {"hora", 2}}},
                    json{semana(1, 2, 3), {{"dia", "1"}, {"hora", 2}, {"clock_id", 3}}}});
  // A number in place of the date text is refused, and so is a single cell object sent where a
  // list is expected.
  esperar_rechazos(p, "guardar_rejilla_fecha", "celdas",
                   {json{{{"fecha", 20300101}, {"hora", 2}, {"clock_id", 3}}},
                    json{{"fecha", "2030-01-01"}, {"hora", 2}, {"clock_id", 3}}});
  EXPECT_EQ(p.ok("obtener_rejilla"), json({{"semana", json::array()}, {"fechas", json::array()}}));
}

// In each save the first cell succeeds and the second hits a trigger. The weekly list starts with
// a replacement and the dated list with a deletion, so both kinds of change must be undone.
TEST(Rejilla, UnFalloAMitadNoDejaNingunaCeldaCambiada) {
  ContextoPrueba p;
  p.ok("guardar_rejilla_semana", {{"celdas", {semana(1, 4, 9)}}});
  p.ok("guardar_rejilla_fecha", {{"celdas", {fecha("2030-01-01", 4, 9)}}});
  {
    auto bd = base_de(p);
    // RAISE(ABORT) undoes just the failing statement in SQLite, so restoring the hour 4 cells
    // depends on the save wrapping the whole list in a transaction. The trigger's text is also
    // what the command must answer as its error.
    bd.lote(
        "CREATE TRIGGER falla_semana BEFORE INSERT ON rejilla_semana WHEN NEW.hora = 5 "
        "BEGIN SELECT RAISE(ABORT, 'celda impedida'); END;"
        "CREATE TRIGGER falla_fecha BEFORE INSERT ON rejilla_fechas WHEN NEW.hora = 5 "
        "BEGIN SELECT RAISE(ABORT, 'fecha impedida'); END;");
  }
  json antes = p.ok("obtener_rejilla");
  EXPECT_EQ(p.error("guardar_rejilla_semana", {{"celdas", {semana(1, 4, 2), semana(1, 5, 2)}}}), "celda impedida");
  EXPECT_EQ(p.error("guardar_rejilla_fecha", {{"celdas", {fecha("2030-01-01", 4, 0), fecha("2030-01-01", 5, 2)}}}),
            "fecha impedida");
  EXPECT_EQ(p.ok("obtener_rejilla"), antes);
}

TEST(Rejilla, LectoresDelGeneradorSaltanFilasIlegibles) {
  ContextoPrueba p;
  // Hours 0 and 23 are the two ends of the usable range, and the day 3 cell must not leak into the
  // answer for day 2.
  p.ok("guardar_rejilla_semana", {{"celdas", {semana(2, 0, 5), semana(2, 23, 6), semana(3, 7, 8)}}});
  p.ok("guardar_rejilla_fecha", {{"celdas", {fecha("2030-1-5", 9, 2), fecha("2030-01-06", 9, 3)}}});
  auto bd = base_de(p);
  // Writes rows that the save commands would refuse or skip: text where a number belongs, hours
  // outside the day, and a blob as the date. The readers must pass over these rows instead of
  // failing the load.
  bd.lote(
      "INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (2, 'x', 7), (2, 30, 7), (2, -1, 7), (2, 12, 'reloj');"
      "INSERT INTO rejilla_fechas (fecha, hora, clock_id) VALUES ('2030-01-05', 'x', 7), ('2030-01-05', 11, 'y'),"
      " (X'3230', 12, 7);");
  auto martes = clocks_de_dia_semana(bd, 2);
  ASSERT_TRUE(martes.ok()) << martes.error();
  EXPECT_EQ(*martes, (std::map<int, int64_t>{{0, 5}, {23, 6}}));
  // The cell was sent as 2030-1-5 and is found by its zero-padded form, so callers must ask with
  // the normalised date.
  auto dia = clocks_de_fecha(bd, "2030-01-05");
  ASSERT_TRUE(dia.ok()) << dia.error();
  EXPECT_EQ(*dia, (std::map<int, int64_t>{{9, 2}}));
  // A day with no cells is a successful empty map, not an error.
  EXPECT_TRUE(clocks_de_dia_semana(bd, 4)->empty());

  auto r = leer_rejilla(bd);
  ASSERT_TRUE(r.ok()) << r.error();
  // Out-of-range hours of readable rows are listed; rows of the wrong types are not.
  std::vector<std::pair<int64_t, int64_t>> semana_leida;
  // The order expected is by day and then by hour, with -1 ahead of 0. The rows inserted by hand
  // come out interleaved with the saved ones.
  for (auto& c : r->semana) semana_leida.emplace_back(c.dia, c.hora);
  EXPECT_EQ(semana_leida, (std::vector<std::pair<int64_t, int64_t>>{{2, -1}, {2, 0}, {2, 23}, {2, 30}, {3, 7}}));
  ASSERT_EQ(r->fechas.size(), 2u);
  EXPECT_EQ(r->fechas[0].fecha, "2030-01-05");
  EXPECT_EQ(r->fechas[1].fecha, "2030-01-06");
}

}  // namespace
}  // namespace orquil::prueba
