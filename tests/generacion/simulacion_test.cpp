// Simulating the coming hours and comparing a scenario: the window from the current local hour,
// the summary's counts, groups, limits and texts, and that nothing is ever stored.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "generacion/simulacion.hpp"
#include "log/tiempos_log.hpp"

namespace orquil {
namespace {

using prueba::ContextoPrueba;
using prueba::Estacion;

constexpr int64_t kMsHora = 3600000;
// Shared by the expected texts below, which put hour labels before or after it, so a change of
// wording in the summary is corrected here once.
const std::string kSinClock = "No tiene Clock (no sonaría nada programado)";

// Days times 86,400,000 ms plus the time of day, counted from 1970 and so negative before it:
// 1969-12-27 at 10:05 is day -5, giving -395,700,000. The date is dereferenced unchecked, so it
// must be a valid one.
int64_t instante(const std::string& fecha, int64_t hora, int64_t minuto) {
  return *fecha_a_dias(fecha) * 86400000 + hora * kMsHora + minuto * 60000;
}

// Builds an hour by hand, so the summary can be tested with no station or database. Passing
// nullopt as the clock also drops the target to 0 seconds; warnings, items and deviation keep
// their defaults until a test sets them.
HoraSimulada hora(int64_t h, std::optional<std::string> clock = "K", const std::string& fecha = "2031-03-04") {
  HoraSimulada s;
  s.fecha = fecha;
  s.hora = h;
  s.clock = std::move(clock);
  s.objetivo_seg = s.clock ? 3600 : 0;
  return s;
}

ItemLog item(const std::string& titulo, const std::string& categoria, const std::string& tipo,
             std::optional<int64_t> cancion_id = std::nullopt) {
  ItemLog i;
  i.titulo = titulo;
  i.categoria = categoria;
  i.tipo = tipo;
  i.cancion_id = cancion_id;
  // Half seconds are exact in binary, so the summed duration of several items carries no rounding
  // error.
  i.duracion = 100.5;
  return i;
}

TEST(Simulacion, EtiquetaDeHora) {
  // Hours 0 and 12 are the edges: both print as 12, and the suffix changes at noon, not at 1 p. m.
  const std::vector<std::pair<int64_t, std::string>> casos = {
      {0, "12 a. m."}, {1, "1 a. m."}, {11, "11 a. m."}, {12, "12 p. m."}, {13, "1 p. m."}, {23, "11 p. m."}};
  for (const auto& [h, texto] : casos) EXPECT_EQ(etiqueta_hora_12(h), texto) << h;
}

TEST(Simulacion, GruposDeHorasVaciasYTiempo) {
  struct Caso {
    int sin_clock;
    std::string texto;
  };
  // A group is written in three ways: a single hour goes in front of the text, a few are listed
  // after it, and many shrink to their count with the first and last. Four hours are still listed
  // further down and six are not; five is left untested.
  const std::vector<Caso> casos = {
      {1, "1 p. m.: " + kSinClock},
      {2, kSinClock + " (1 p. m., 2 p. m.)"},
      {6, kSinClock + " (6 horas: 1 p. m. \u2026 6 p. m.)"},
  };
  for (const auto& c : casos) {
    std::vector<HoraSimulada> horas;
    // Hours run on from 13, so six of them end at 18, the "6 p. m." of the last case.
    for (int k = 0; k < c.sin_clock; ++k) horas.push_back(hora(13 + k, std::nullopt));
    auto r = resumir_simulacion(horas, "2031-03-04", ReglasRotacion{});
    EXPECT_EQ(r.espacios_vacios, std::vector<std::string>{c.texto});
    EXPECT_TRUE(r.tiempo.empty());
  }
  // Hour warnings with a marker are grouped by their text; later dates carry "Mañana ".
  std::vector<HoraSimulada> horas = {hora(22), hora(23), hora(0, "K", "2031-03-05"), hora(1, "K", "2031-03-06")};
  // Both warnings go on all four hours, but just the one about the category is expected in the
  // result: the late start is not an empty space and must be left out of that list.
  for (auto& h : horas) h.avisos = {"La categoría \"Pop\" no tiene canciones", "Empieza 1 min 0 s tarde"};
  horas[1].avisos.push_back("Corte \"A\" sin comerciales: ninguna campaña activa a esta hora");
  // The tolerance is 90 seconds either way, inclusive. Hours at 90 and -90 give no line, while 91
  // gives "1 min 31 s" and -200 gives "3 min 20 s".
  horas[0].desfase_seg = 90;
  horas[1].desfase_seg = -90;
  horas[2].desfase_seg = 91;
  horas[3].desfase_seg = -200;
  auto r = resumir_simulacion(horas, "2031-03-04", ReglasRotacion{});
  EXPECT_EQ(r.espacios_vacios,
            (std::vector<std::string>{
                "La categoría \"Pop\" no tiene canciones (10 p. m., 11 p. m., Mañana 12 a. m., Mañana 1 a. m.)",
                "11 p. m.: Corte \"A\" sin comerciales: ninguna campaña activa a esta hora"}));
  EXPECT_EQ(r.tiempo,
            (std::vector<std::string>{"Mañana 12 a. m.: se pasa 1 min 31 s", "Mañana 1 a. m.: le faltan 3 min 20 s"}));
  // Deviations inside the tolerance stay out of the totals as well: adding them would give 181 and
  // 290 instead of 91 and 200.
  EXPECT_EQ(r.sobra_seg, 91);
  EXPECT_EQ(r.falta_seg, 200);
}

// One hour with nine items, chosen so that the category alone does not decide the count: several
// say "Música" yet belong to a break, a campaign or an event.
TEST(Simulacion, ConteosDeItems) {
  HoraSimulada h = hora(15);
  ItemLog cortina = item("Cortina", "Música", "cancion", 1);
  cortina.corte = "Tanda";
  ItemLog spot = item("Spot", "Música", "cancion", 2);
  spot.campana_id = 9;
  ItemLog evento = item("Noticias", "Programa", "manual");
  evento.evento = true;
  ItemLog uno = item("Uno", "Música", "cancion", 10);
  // Spaces and capitals differ from the "ana" below on purpose, so the two count as one artist
  // once trimmed and folded.
  uno.artista = "  ANA ";
  uno.categoria_musical = "Pop";
  // Two warnings on one item add to two different rules, but the item counts once among those in
  // conflict.
  uno.avisos = {"la misma canción sonó hace 3 min (regla: 180 min)", "el artista ya sonó 3 veces en la última hora (máximo 2)"};
  ItemLog otra_vez = item("Uno (otra versión)", "Música", "cancion", 10);
  otra_vez.artista = "ana";
  otra_vez.categoria_musical = "Pop";
  // This text matches neither of the known rule patterns, so it is expected in the result word for
  // word.
  otra_vez.avisos = {"La misma canción va distinta"};
  ItemLog manual = item("Manual", "Música", "manual", 11);
  // A name made of spaces is no artist and must not raise the number of distinct ones.
  manual.artista = "   ";
  h.items = {cortina, spot, evento, uno, otra_vez, manual, item("J", "Jingle", "cancion", 3),
             item("C", "Comercial", "cancion", 4), item("P", "Promoción", "cancion", 5)};
  auto r = resumir_simulacion({h}, "2031-03-04", ReglasRotacion{});
  // The four kinds add up to the nine items, 2 + 2 + 2 + 3, so the event count overlaps them and
  // is not a fifth kind.
  EXPECT_EQ(r.horas, 1u);
  EXPECT_EQ(r.canciones, 2u);
  EXPECT_EQ(r.jingles, 2u);
  EXPECT_EQ(r.comerciales, 2u);
  EXPECT_EQ(r.otros, 3u);
  EXPECT_EQ(r.eventos, 1u);
  EXPECT_DOUBLE_EQ(r.duracion_seg, 9 * 100.5);
  // The curtain, the spot, "Uno" twice and the manual item are music songs by category and id.
  EXPECT_EQ(r.canciones_distintas, 4u);
  EXPECT_EQ(r.artistas_distintos, 1u);
  EXPECT_EQ(r.con_conflicto, 2u);
  EXPECT_EQ(r.reglas_incumplidas.size(), 3u);
  EXPECT_EQ(r.reglas_incumplidas[0].second, 1u);
  Conteos esperadas = {{"La misma canción se repite antes de su separación", 1},
                       {"Artistas que pasan su máximo por hora", 1},
                       {"La misma canción va distinta", 1}};
  // All three counts are 1, so the order among them is a tie; both sides are sorted to leave that
  // order out of the check.
  std::sort(esperadas.begin(), esperadas.end());
  auto reglas = r.reglas_incumplidas;
  std::sort(reglas.begin(), reglas.end());
  EXPECT_EQ(reglas, esperadas);
  // Seven items have the type "cancion", and five of those carry no music category. This list is
  // compared unsorted, so the larger count has to come first.
  EXPECT_EQ(r.por_categoria, (Conteos{{"Sin categoría", 5}, {"Pop", 2}}));
}

TEST(Simulacion, Repeticiones) {
  // Puts all the plays in the first hour, since the limit depends on how many hours are simulated
  // and not on where the plays fall; `horas` must be at least 1. Just the first play of a song is
  // titled "T100", "T101" and so on, the rest "otro", which shows that the reported title is that
  // of the first play.
  auto con_veces = [](int64_t horas, std::vector<int> veces) {
    std::vector<HoraSimulada> hs;
    for (int64_t k = 0; k < horas; ++k) hs.push_back(hora(k % 24));
    for (size_t s = 0; s < veces.size(); ++s)
      for (int v = 0; v < veces[s]; ++v)
        hs[0].items.push_back(item(v == 0 ? "T" + std::to_string(100 + s) : "otro", "Música", "cancion",
                                   static_cast<int64_t>(s + 1)));
    return hs;
  };
  // Default rules, 6 hours: the limit is min(6·60/180 + 1, 4) = 3.
  auto r = resumir_simulacion(con_veces(6, {4, 3}), "2031-03-04", ReglasRotacion{});
  // A song that reaches the limit of 3 exactly is not reported; the one with 4 plays is.
  EXPECT_EQ(r.repeticiones, std::vector<std::string>{"\"T100\" sonaría 4 veces"});
  // 48 hours: min(17, 4·2) = 8.
  r = resumir_simulacion(con_veces(48, {9, 8}), "2031-03-04", ReglasRotacion{});
  EXPECT_EQ(r.repeticiones, std::vector<std::string>{"\"T100\" sonaría 9 veces"});
  ReglasRotacion sin_limite;
  // Zero switches a rule off instead of allowing zero plays: with both off, even 40 plays are no
  // repetition.
  sin_limite.separacion_cancion_min = 0;
  sin_limite.max_cancion_por_dia = 0;
  EXPECT_TRUE(resumir_simulacion(con_veces(6, {40}), "2031-03-04", sin_limite).repeticiones.empty());
  // More than 15: the most played, equal counts by title.
  std::vector<int> veces(20, 5);
  // The most played song is the last one added, so neither insertion order nor title order alone
  // would put it first.
  veces[19] = 9;
  r = resumir_simulacion(con_veces(6, veces), "2031-03-04", ReglasRotacion{});
  ASSERT_EQ(r.repeticiones.size(), 15u);
  EXPECT_EQ(r.repeticiones[0], "\"T119\" sonaría 9 veces");
  EXPECT_EQ(r.repeticiones[1], "\"T100\" sonaría 5 veces");
  // T119 takes one of the 15 places and T100 to T113 the other 14; T114 to T118 are cut off.
  EXPECT_EQ(r.repeticiones[14], "\"T113\" sonaría 5 veces");
}

// A station with one clock in every hour of the weekly grid, a music category and a jingle one.
class SimulacionEstacion : public ::testing::Test {
 protected:
  // Declared before the station, which is built from its context: members are built in this order
  // and destroyed in reverse.
  ContextoPrueba c;
  Estacion e{*c.ctx};
  int64_t pop = 0;

  void SetUp() override {
    pop = e.categoria("Pop Prueba");
    e.canciones(pop, 60);
    // The element and the filler use the same category, so excluding that one category leaves the
    // clock with no music at all.
    json clock = {{"nombre", "Hora"},
                  {"color", "#123456"},
                  {"objetivo_min", 60},
                  {"relleno_categoria_id", pop},
                  {"elementos", json::array({{{"tipo", "categoria"}, {"categoria_id", pop}}})}};
    const int64_t id = c.ok("guardar_clock", {{"clock", clock}})[0]["id"].get<int64_t>();
    json celdas = json::array();
    for (int d = 0; d < 7; ++d)
      for (int h = 0; h < 24; ++h) celdas.push_back({{"dia", d}, {"hora", h}, {"clock_id", id}});
    c.ok("guardar_rejilla_semana", {{"celdas", celdas}});
  }
  // Opens the database anew for each run. An error is recorded without stopping the test, and an
  // empty result is returned in its place.
  ResultadoSimulacion simular(int64_t horas, int64_t ahora, Escenario esc = {}, int64_t offset = 0) {
    auto bd = e.base();
    auto r = simular_horas(bd, horas, offset, esc, ahora);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : ResultadoSimulacion{};
  }
};

TEST_F(SimulacionEstacion, VentanaDesdeLaHoraLocal) {
  // The window starts with the whole hour that contains the instant, so 23:30 gives hour 23, and
  // the next one falls on the following date.
  auto r = simular(3, instante("2031-03-04", 23, 30));
  ASSERT_EQ(r.horas.size(), 3u);
  EXPECT_EQ(r.horas[0].fecha, "2031-03-04");
  EXPECT_EQ(r.horas[0].hora, 23);
  EXPECT_EQ(r.horas[1].fecha, "2031-03-05");
  EXPECT_EQ(r.horas[1].hora, 0);
  EXPECT_EQ(r.horas[2].hora, 1);
  EXPECT_EQ(r.horas[0].clock, "Hora");
  EXPECT_FALSE(r.horas[1].items.empty());
  EXPECT_EQ(r.resumen.horas, 3u);

  r = simular(48, instante("2031-03-04", 10, 15));
  ASSERT_EQ(r.horas.size(), 48u);
  EXPECT_EQ(r.horas[0].hora, 10);
  // 10 + 47 = 57 hours, that is two days and 9 hours after the first midnight.
  EXPECT_EQ(r.horas[47].fecha, "2031-03-06");
  EXPECT_EQ(r.horas[47].hora, 9);

  // The offset moves the local hour: 02:00 UTC at -180 minutes is 23:00 of the day before.
  r = simular(1, instante("2031-03-04", 2, 0), {}, -180);
  EXPECT_EQ(r.horas[0].fecha, "2031-03-03");
  EXPECT_EQ(r.horas[0].hora, 23);

  // Before 1970: 1969-12-27 was a Saturday; at 10 a. m. only Saturday's cell keeps its clock.
  json vacias = json::array();
  // Days 0 to 5 lose their 10 a. m. clock through clock_id 0, which leaves day 6, Saturday; the
  // week therefore starts on Sunday.
  for (int d = 0; d < 6; ++d) vacias.push_back({{"dia", d}, {"hora", 10}, {"clock_id", 0}});
  c.ok("guardar_rejilla_semana", {{"celdas", vacias}});
  // Day -5 is the case that breaks a plain remainder: 1970-01-01 was a Thursday, day 4, and (-5 +
  // 4) % 7 is -1 in C++, where Saturday needs 6.
  r = simular(1, instante("1969-12-27", 10, 5));
  EXPECT_EQ(r.horas[0].fecha, "1969-12-27");
  EXPECT_EQ(r.horas[0].clock, "Hora");
  r = simular(1, instante("1969-12-26", 10, 5));
  EXPECT_EQ(r.horas[0].clock, std::nullopt);
  EXPECT_EQ(r.resumen.espacios_vacios, std::vector<std::string>{"10 a. m.: " + kSinClock});

  // The command brings the requested hours into the range 1 to 48 instead of rejecting them. It is
  // given no instant here, so just the counts can be checked.
  for (auto [pedidas, dadas] : {std::pair{0, 1}, {-5, 1}, {100, 48}}) {
    auto s = c.ok("simular_programacion", {{"horas", pedidas}, {"offsetMin", 0}});
    EXPECT_EQ(s["horas"].size(), static_cast<size_t>(dadas));
    EXPECT_EQ(s["resumen"]["horas"], dadas);
  }
}

TEST_F(SimulacionEstacion, ElComandoNoEscribeNadaYSuJson) {
  // Joins the dumps of the four tables into one string, so a change in any of them shows as a
  // difference.
  auto volcado = [&] {
    std::string v;
    for (const char* t : {"logs_finales", "historial_reproduccion", "pauta", "configuracion"}) v += e.volcado(t);
    return v;
  };
  const std::string antes = volcado();
  json s = c.ok("simular_programacion", {{"horas", 2}, {"offsetMin", 0}});
  EXPECT_EQ(volcado(), antes);
  std::vector<std::string> claves;
  for (auto& [k, v] : s["horas"][0].items()) claves.push_back(k);
  // Vectors compare in order, so this fixes the order of the keys in the JSON as well as their
  // names.
  EXPECT_EQ(claves, (std::vector<std::string>{"fecha", "hora", "clock", "color", "programa", "objetivo_seg", "real_seg",
                                              "desfase_seg", "avisos", "items"}));
  claves.clear();
  for (auto& [k, v] : s["resumen"].items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"horas", "canciones", "jingles", "comerciales", "otros", "eventos",
                                              "duracion_seg", "canciones_distintas", "artistas_distintos",
                                              "con_conflicto", "reglas_incumplidas", "repeticiones", "espacios_vacios",
                                              "tiempo", "sobra_seg", "falta_seg", "por_categoria"}));
  // A whole number of seconds must still go out as a floating value, not as an integer.
  EXPECT_TRUE(s["resumen"]["duracion_seg"].is_number_float());
  ASSERT_FALSE(s["resumen"]["por_categoria"].empty());
  EXPECT_EQ(s["resumen"]["por_categoria"][0][0], "Pop Prueba");
}

TEST_F(SimulacionEstacion, CompararEscenario) {
  // Returns the raw result without checking it, as the malformed scenarios at the end need the
  // error.
  auto comparar = [&](json escenario) {
    return c.llamar("comparar_escenario", {{"horas", 4}, {"offsetMin", 0}, {"escenario", escenario}});
  };
  auto igual = comparar({{"reglas", nullptr}, {"excluir_categorias", json::array()}});
  ASSERT_TRUE(igual.ok()) << igual.error();
  // A scenario that changes nothing must give identical results on both sides, which also requires
  // two runs over the same data to choose the same items.
  EXPECT_EQ((*igual)["actual"], (*igual)["con_cambios"]);
  // A scenario may also come as an array, its fields by position: rules, then excluded categories.
  // Missing ones take their defaults.
  EXPECT_EQ(comparar(json::array()).valor()["actual"].size(), 2u);

  auto sin_pop = comparar(json::array({nullptr, json::array({pop})}));
  ASSERT_TRUE(sin_pop.ok()) << sin_pop.error();
  // The exclusion must reach the changed side alone; the current schedule still finds its songs.
  EXPECT_TRUE((*sin_pop)["actual"]["resumen"]["espacios_vacios"].empty());
  const json& vacios = (*sin_pop)["con_cambios"]["resumen"]["espacios_vacios"];
  ASSERT_FALSE(vacios.empty());
  EXPECT_NE(vacios[0].get<std::string>().find("no tiene canciones"), std::string::npos) << vacios;
  EXPECT_EQ((*sin_pop)["con_cambios"]["resumen"]["canciones"], 0);

  // The scenario's rules count for the repetition limit: with no limits nothing repeats.
  auto libre = comparar({{"reglas", {{"separacion_cancion_min", 0}, {"max_cancion_por_dia", 0}}}});
  ASSERT_TRUE(libre.ok()) << libre.error();
  EXPECT_TRUE((*libre)["con_cambios"]["resumen"]["repeticiones"].empty());

  // An empty reason means that just the common prefix is checked, leaving the rest of the message
  // free.
  for (const auto& [malo, razon] : std::vector<std::pair<json, std::string>>{
           {json::array({nullptr, json::array(), 3}), "invalid length 3, expected at most 2 values"},
           {{{"reglas", "todas"}}, ""},
           {{{"excluir_categorias", json::array({1.5})}}, ""}}) {
    auto r = comparar(malo);
    ASSERT_FALSE(r.ok()) << malo;
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(r.error().rfind("invalid args `escenario` for command `comparar_escenario`: " + razon, 0), 0u)
        << r.error();
  }
}

}  // namespace
}  // namespace orquil

namespace orquil {
namespace {

// One commercial context for the whole simulation: a campaign capped at 12 spots a day airs 12 on
// each date, and its five audios rotate on from where the first date left them.
TEST(SimulacionComercial, ElTopeDiarioYLaRotacionSiguenDeUnDiaAlOtro) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const int64_t cunas = e.categoria("Cuñas Prueba", "comercial");
  auto bd = e.base();
  bd.ejecutar("INSERT INTO clientes (nombre) VALUES ('Tienda')");
  // Read right after the insert, before another one on this connection replaces the value.
  const int64_t cliente = bd.ultimo_id();
  bd.ejecutar("INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin, por_dia) VALUES (?1, 'Rebajas', "
              "'2031-01-01', '2031-12-31', 12)",
              cliente);
  const int64_t campana = bd.ultimo_id();
  for (int a = 0; a < 5; ++a) {
    prueba::CancionFixtura spot;
    spot.titulo = std::string("Cuña ") + char('A' + a);
    // The last letter identifies the spot, so the airing order can be read as a string of A to E.
    spot.categoria_id = cunas;
    spot.duracion = 20;
    bd.ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, ?3)", campana,
                e.cancion(spot), a);
  }
  // One spot per break and two breaks an hour give 48 openings a day, so the cap of 12 is what
  // stops the campaign, not a lack of room.
  bd.ejecutar("INSERT INTO plantillas_corte (nombre, max_comerciales) VALUES ('Tanda', 1)");
  const int64_t tanda = bd.ultimo_id();
  bd.ejecutar("INSERT INTO clocks (nombre, objetivo_min) VALUES ('Cortes', 60)");
  const int64_t clock = bd.ultimo_id();
  for (int k = 0; k < 2; ++k)
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, corte_id) VALUES (?1, ?2, 'corte', ?3)", clock, k,
                tanda);
  for (int d = 0; d < 7; ++d)
    for (int h = 0; h < 24; ++h)
      bd.ejecutar("INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (?1, ?2, ?3)", d, h, clock);

  // Starting in hour 0, the 48 hours cover exactly two whole dates; a later start would split the
  // counts over three.
  auto r = simular_horas(bd, 48, 0, Escenario{}, instante("2031-03-04", 0, 30));
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, std::string> cunas_por_dia;
  for (const auto& h : r->horas)
    for (const auto& i : h.items)
      if (i.campana_id) cunas_por_dia[h.fecha] += i.titulo.back();
  // Twelve spots are two full rounds of five plus A and B, so the next date must open with C. A
  // rotation restarted at midnight would open with A again.
  EXPECT_EQ(cunas_por_dia["2031-03-04"], "ABCDEABCDEAB");
  EXPECT_EQ(cunas_por_dia["2031-03-05"], "CDEABCDEABCD");
  EXPECT_EQ(r->resumen.comerciales, 24u);
}

}  // namespace
}  // namespace orquil
