// Campaign progress on one station at one fixed instant: every state, the worked examples and the
// attribution of plays and of running-order rows still to come.
#include <random>

#include "apoyo_trafico.hpp"
#include "traffic/contexto_comercial.hpp"
#include "traffic/estado_campanas.hpp"

namespace orquil::prueba {
namespace {

// Runs the campaign progress calculation against a small station database and checks the JSON it
// yields. The main test saves campaigns chosen to land in different states, adds plays, reads the
// list, then adds running-order rows and reads it again to see which states move. Time never comes
// from the system clock: kOffset and kAhora go into each calculation, so the expected texts hold
// on any day. The other two tests cover helpers apart from the database, the short date text and
// the count of a campaign's days.
constexpr int64_t kOffset = -300;
const int64_t kAhora = instante("2025-09-30", "14:00:00", kOffset);  // a Tuesday, local 14:00

// Opens a new connection and recalculates on each call, so rows written between two calls show in
// the second. A failed calculation is recorded as a test failure and gives a null json.
json estados(ContextoPrueba& p) {
  auto bd = base_de(p);
  auto r = calcular_estado_campanas(bd, kOffset, kAhora);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? serializar_campanas(*r) : json();
}

TEST(EstadoCampanas, CadaEstadoConSuAviso) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  const int64_t cliente = nuevo_cliente(p, "Cliente");
  const int64_t borrado = nuevo_cliente(p, "Se irá");
  // The entries of cambios are laid over the default campaign, so each line below names only what
  // sets its case apart, even the client.
  auto campana = [&](const std::string& nombre, const std::string& inicio, const std::string& fin,
                     std::vector<int64_t> audios, json cambios = json::object()) {
    return nueva_campana(p, con(campana_json(cliente, nombre, inicio, fin, std::move(audios)), cambios));
  };
  // Paused and without audio at once: the pause must win over the missing audio.
  const int64_t pausada = campana("Pausada", "2025-09-01", "2025-12-31", {}, {{"activa", false}});
  const int64_t pausada_compartida = campana("Pausada con audio", "2025-09-01", "2025-12-31", {111}, {{"activa", false}});
  const int64_t sin_audio = campana("Sin audio", "2025-09-01", "2025-12-31", {});
  const int64_t pendiente = campana("Pendiente", "2025-10-01", "2025-10-31", {103});
  const int64_t terminada = campana("Terminada", "2025-09-01", "2025-09-29", {104}, {{"cliente_id", borrado}});
  // Past its end date with its total of 3 met, so it must read as complete, not as ended.
  const int64_t completa = campana("Completa", "2025-09-01", "2025-09-29", {105}, {{"total", 3}});
  const int64_t completa_en_curso = campana("Completa en curso", "2025-09-01", "2025-10-05", {112}, {{"total", 1}});
  const int64_t vencida = campana("Vencida", "2025-09-01", "2025-09-29", {106}, {{"total", 5}});
  // Ten days with today as the third: two whole days are gone and eight remain, today included.
  // Needing 10 gives 10 / 8 = 1.25 a day, which the text rounds up to 2.
  const int64_t diez_dias =
      campana("Diez días", "2025-09-28", "2025-10-07", {107}, {{"total", 10}, {"hora_desde", 6}, {"hora_hasta", 22}});
  // The window 6 to 22 lasts 16 hours and 14:00 is 8 hours in, so half of the 8 daily spots, 4,
  // are due by now.
  const int64_t por_dia =
      campana("Por día", "2025-09-01", "2025-12-31", {108}, {{"por_dia", 8}, {"hora_desde", 6}, {"hora_hasta", 22}});
  const int64_t lunes = campana("Lunes", "2025-09-15", "2025-10-06", {109}, {{"total", 4}, {"dias", {1}}});
  const int64_t sin_meta = campana("Sin meta", "2025-09-01", "2025-12-31", {110, 111});
  const int64_t marzo = campana("Marzo", "2025-03-01", "2025-03-31", {113});
  {
    auto bd = base_de(p);
    // The client goes after its campaign is saved, which leaves a campaign to list with no client
    // row behind it.
    bd.ejecutar("DELETE FROM clientes WHERE id = ?1", borrado);
  }
  for (int i = 0; i < 2; ++i) e.reproduccion(104, "2025-09-10");
  for (int i = 0; i < 3; ++i) e.reproduccion(105, "2025-09-1" + std::to_string(i));
  e.reproduccion(112, "2025-09-02");
  for (int i = 0; i < 2; ++i) e.reproduccion(106, "2025-09-20");
  for (int i = 0; i < 2; ++i) e.reproduccion(108, "2025-09-30");
  e.reproduccion(108, "2025-09-29");
  e.reproduccion(109, "2025-09-15");
  e.reproduccion(110, "2025-09-20");
  e.reproduccion(111, "2025-09-20");  // shared: the paused campaign has the smaller id
  e.reproduccion(113, "2025-03-31");
  e.reproduccion(113, "2025-04-01");  // after the end, compared as text
  // A play without a song belongs to no campaign and must not disturb the counts.
  e.reproduccion(std::nullopt, "2025-09-30");

  struct Caso {
    int64_t id;
    const char* estado;
    std::string aviso;
  };
  const Caso casos[] = {
      {pausada, "pausada", "Está en pausa: no se programa."},
      {pausada_compartida, "pausada", "Está en pausa: no se programa."},
      {sin_audio, "sin_audio", "No tiene comerciales (audios). Agrégale al menos uno."},
      {pendiente, "pendiente", "Empieza el 1 oct 2025."},
      {terminada, "terminada", "Terminó el 29 sep 2025 con 2 emisiones."},
      {completa, "completa", "Ya cumplió las 3 emisiones contratadas."},
      {completa_en_curso, "completa", "Ya cumplió las 1 emisiones contratadas."},
      {vencida, "vencida", "Terminó el 29 sep 2025 y le faltaron 3 emisiones."},
      {diez_dias, "atrasada",
       "Necesita 10 emisiones más antes de terminar el 7 oct 2025 (unas 2 por día). Va 2 por debajo de lo esperado."},
      {por_dia, "atrasada", "Hoy lleva 2 de 8 (con lo programado); a esta hora debería ir por 4."},
      // Only whole past Mondays count on a Tuesday: 3 of 4 expected, 1 aired.
      {lunes, "atrasada",
       "Necesita 3 emisiones más antes de terminar el 6 oct 2025 (unas 3 por día). Va 2 por debajo de lo esperado."},
      {sin_meta, "al_dia", "1 emisiones hasta ahora."},
      {marzo, "terminada", "Terminó el 31 mar 2025 con 1 emisiones."},
  };
  json lista = estados(p);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.aviso);
    json x = de_campana(lista, c.id);
    // Stops the test if the campaign is absent from the list, since the checks below index into
    // its fields.
    ASSERT_TRUE(x.is_object());
    EXPECT_EQ(x["estado"], c.estado);
    EXPECT_EQ(x["aviso"], c.aviso);
  }
  EXPECT_EQ(de_campana(lista, terminada)["cliente"], "(cliente borrado)");
  EXPECT_EQ(de_campana(lista, pendiente)["cliente"], "Cliente");
  // Being paused does not stop a campaign from owning plays. The one of song 111 goes here, which
  // is why "Sin meta", sharing that song, reports only its play of 110.
  EXPECT_EQ(de_campana(lista, pausada_compartida)["emitidas"], 1);

  // The numbers behind the texts, and the float form of the ratio.
  const std::string diez = a_texto(de_campana(lista, diez_dias));
  // Compared as text because json equality treats 0 and 0.0 as the same number; the text also pins
  // the order of the fields.
  EXPECT_NE(diez.find(R"("emitidas":0,"emitidas_hoy":0,"programadas_hoy":0,"faltan":10,"dias_restantes":8,)"
                      R"("por_dia_necesarias":1.25,"estado":"atrasada")"),
            std::string::npos)
      << diez;
  EXPECT_NE(a_texto(de_campana(lista, completa_en_curso)).find(R"("faltan":0,"dias_restantes":6,"por_dia_necesarias":0.0,)"),
            std::string::npos);
  // No days remain to spread the 3 missing spots over, so the daily need is null, whereas the
  // completed campaign above gets 0.0.
  EXPECT_NE(a_texto(de_campana(lista, vencida)).find(R"("faltan":3,"dias_restantes":0,"por_dia_necesarias":null,)"),
            std::string::npos);
  EXPECT_NE(a_texto(de_campana(lista, por_dia)).find(R"("emitidas":3,"emitidas_hoy":2,"programadas_hoy":0,"faltan":null,)"),
            std::string::npos);
  // Of the Mondays 15, 22 and 29 September and 6 October only the last is still ahead, so all 3
  // missing spots fall on that one day.
  EXPECT_EQ(de_campana(lista, lunes)["dias_restantes"], 1);
  EXPECT_EQ(de_campana(lista, lunes)["por_dia_necesarias"], 3.0);

  // Rows still to come today count towards "behind"; one at the current second does not.
  e.fila_pauta("15:00:00", 107);
  // Of these three rows only 14:00:01 lies after now. With the 2 plays of today that makes 3 of 8
  // against 4 due, and being one short still counts as on schedule; two short, as before, did not.
  e.fila_pauta("14:00:00", 108);
  e.fila_pauta("14:00:01", 108);
  e.fila_pauta("09:00:00", 108);
  lista = estados(p);
  EXPECT_EQ(de_campana(lista, diez_dias)["estado"], "al_dia");
  EXPECT_EQ(de_campana(lista, diez_dias)["aviso"], "Le faltan 10 emisiones en 8 día(s) (unas 2 por día).");
  EXPECT_EQ(de_campana(lista, diez_dias)["programadas_hoy"], 1);
  EXPECT_EQ(de_campana(lista, por_dia)["estado"], "al_dia");
  EXPECT_EQ(de_campana(lista, por_dia)["aviso"], "Hoy: 3 de 8 (con lo programado).");
  // Rows still to come enter today's figure but not the aired total, which stays at 2 plays today
  // and 1 yesterday.
  EXPECT_EQ(de_campana(lista, por_dia)["emitidas"], 3);

  // The list follows the campaigns' order: latest end first, then name.
  EXPECT_EQ(lista[0]["campana"]["fecha_fin"], "2025-12-31");
  // Five campaigns share this end date, so the name decides, and "Pausada" sorts before the longer
  // "Pausada con audio".
  EXPECT_EQ(lista[0]["campana"]["nombre"], "Pausada");
}

// Month and day are read as numbers, so "+9" passes and "07" loses its zero, while the year is
// copied as text, sign included. Parts after the third are ignored. A missing or empty part, a
// non-number or a month outside 1 to 12 returns the input unchanged.
TEST(EstadoCampanas, TextoFechaCorta) {
  const std::pair<const char*, const char*> casos[] = {
      {"2025-09-30", "30 sep 2025"}, {"2025-09-07", "7 sep 2025"},   {"2025-01-01", "1 ene 2025"},
      {"2025-12-31", "31 dic 2025"}, {"2025-13-01", "2025-13-01"},   {"sin guiones", "sin guiones"},
      {"2025-09", "2025-09"},        {"2025-+9-+07", "7 sep 2025"},  {"+2025-09-07", "7 sep +2025"},
      {"2025-09--3", "2025-09--3"},  {"2025--9-07", "2025--9-07"},   {"2025-09-07-x", "7 sep 2025"},
      {"2025-00-07", "2025-00-07"},  {"2025-09-x", "2025-09-x"},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(texto_fecha_corta(entrada), salida) << entrada;
}

TEST(EstadoCampanas, DiasDeCampanaIgualQueContarUnoAUno) {
  std::mt19937_64 azar(20251214);
  auto a_mano = [](const std::vector<int64_t>& dias, int64_t a, int64_t b) {
    int64_t n = 0;
    for (int64_t d = a; d <= b; ++d) {
      // Day 0, 1 January 1970, was a Thursday, hence the 4 with Sunday as 0. The floored remainder
      // keeps earlier days in range: day -5 gives -1, which becomes 6, a Saturday.
      const int64_t semana = mod_piso(d + 4, 7);
      if (dias.empty() || std::find(dias.begin(), dias.end(), semana) != dias.end()) ++n;
    }
    return n;
  };
  for (int i = 0; i < 2000; ++i) {
    std::vector<int64_t> dias;
    for (int64_t d = 0; d < 7; ++d)
      if (azar() % 2) dias.push_back(d);
    // When no weekday was drawn, the 9 alone makes the list non-empty, so the count must be 0
    // instead of taking every day.
    if (azar() % 5 == 0) dias.push_back(9);  // outside 0..6: never a weekday
    const int64_t a = static_cast<int64_t>(azar() % 800) - 400;  // around 1970
    const int64_t b = a + static_cast<int64_t>(azar() % 60) - 10;  // sometimes before a
    ASSERT_EQ(contar_dias_de_campana(dias, a, b), a_mano(dias, a, b)) << a << ".." << b;
  }
  EXPECT_EQ(contar_dias_de_campana({}, 5, 4), 0);
  // The full range holds more days than int64_t can express, so the count must stop at the maximum
  // instead of overflowing.
  EXPECT_EQ(contar_dias_de_campana({}, INT64_MIN, INT64_MAX), INT64_MAX);
}

}  // namespace
}  // namespace orquil::prueba
