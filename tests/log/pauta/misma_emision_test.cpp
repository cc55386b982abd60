// Which row of a replacing order is the row on air, by the table of cases the page's suites read
// too: copies of one audio paired in time order, times on the real timeline. Each case is judged
// twice, by the rule itself and by the command that puts a day on air with the row on air as the
// controlling page last said it, started on its order's date.
#include "casos_compartidos.hpp"
#include "core/fechas.hpp"
#include "core/rutinas.hpp"
#include "log/pauta.hpp"
#include "log/tiempos_log.hpp"

#include "apoyo_pauta.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMsDia = 86400000;

// The station's clock is the process's: each test leaves it at UTC, however it ends.
struct MismaEmisionPorComando : PruebaPauta {
  ~MismaEmisionPorComando() override { fijar_desfase_local(0); }
};

ItemPauta fila_de_caso(const json& j) {
  ItemPauta f;
  f.id = j.at("id");
  f.hora = j.at("hora");
  f.tipo = j.at("tipo");
  if (!j.at("cancion_id").is_null()) f.cancion_id = j.at("cancion_id").get<int64_t>();
  if (!j.at("ruta").is_null()) f.ruta = j.at("ruta").get<std::string>();
  if (!j.at("lista_carpeta").is_null()) f.lista_carpeta = j.at("lista_carpeta").get<std::string>();
  f.lista_cancion_ids = j.at("lista_cancion_ids").get<std::vector<int64_t>>();
  return f;
}

std::vector<ItemPauta> filas_de_caso(const json& filas) {
  std::vector<ItemPauta> v;
  for (const auto& f : filas) v.push_back(fila_de_caso(f));
  return v;
}

size_t indice_al_aire(const json& caso) {
  const json& viejas = caso.at("viejas");
  for (size_t i = 0; i < viejas.size(); ++i)
    if (viejas[i].at("id") == caso.at("al_aire")) return i;
  ADD_FAILURE() << "al_aire no es una fila vieja";
  return 0;
}

std::optional<size_t> esperado(const json& caso) {
  if (caso.at("esperado").is_null()) return std::nullopt;
  return caso.at("esperado").get<size_t>();
}

// A row of the case as `aplicar_pauta_generada` receives it, named so its answer can be found.
json enviada(const json& fila, const std::string& titulo) {
  json f = item_generado(-1, fila.at("hora"), titulo, fila.at("tipo"));
  for (const char* k : {"cancion_id", "ruta", "lista_carpeta", "lista_cancion_ids"}) f[k] = fila.at(k);
  return f;
}

TEST(MismaEmision, CadaCasoDeLaTablaCompartida) {
  for (const json& caso : leer_casos("misma_emision.json")) {
    SCOPED_TRACE(caso.at("caso").get<std::string>());
    const auto viejas = filas_de_caso(caso.at("viejas"));
    const auto nuevas = filas_de_caso(caso.at("nuevas"));
    const auto r =
        misma_emision(viejas, indice_al_aire(caso), *fecha_a_dias(caso.at("fecha_viejas").get<std::string>()), nuevas,
                      *fecha_a_dias(caso.at("fecha_nuevas").get<std::string>()));
    EXPECT_EQ(r, esperado(caso));
  }
}

// The order of the case put on air, its row on air started on its date, and the new order sent
// today (the case's dates are kept apart by as many days as they are): the row on air's id goes to
// the row the table names, and to no other.
TEST_F(MismaEmisionPorComando, CadaCasoDeLaTablaCompartida) {
  c.ok("fijar_zona_horaria", {{"offsetMin", 0}});
  c.ok("renovar_control", {{"paginaId", "A"}});
  for (const json& caso : leer_casos("misma_emision.json")) {
    SCOPED_TRACE(caso.at("caso").get<std::string>());
    c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "manual"}}}});
    json viejas = json::array();
    for (size_t i = 0; i < caso.at("viejas").size(); ++i)
      viejas.push_back(enviada(caso.at("viejas")[i], "vieja " + std::to_string(i)));
    const std::string suya = "vieja " + std::to_string(indice_al_aire(caso));
    int64_t id = 0;
    std::string hora;
    for (const auto& f : c.ok("aplicar_pauta_generada", {{"items", viejas}}))
      if (f["titulo"] == suya) {
        id = f["id"];
        hora = f["hora"];
      }
    ASSERT_NE(id, 0);

    const int64_t hoy = div_piso(ahora_ms(), kMsDia);
    const int64_t dia_viejas = hoy + *fecha_a_dias(caso.at("fecha_viejas").get<std::string>()) -
                               *fecha_a_dias(caso.at("fecha_nuevas").get<std::string>());
    const int64_t inicio = dia_viejas * kMsDia + texto_a_segundos(hora) * 1000 + 30000;
    c.ok("publicar_al_aire",
         {{"paginaId", "A"},
          {"estado", {{"modo", "automatico"}, {"filaActual", id}, {"pista", {{"titulo", suya}, {"inicio", inicio}}}}}});
    json nuevas = json::array();
    for (size_t i = 0; i < caso.at("nuevas").size(); ++i)
      nuevas.push_back(enviada(caso.at("nuevas")[i], "nueva " + std::to_string(i)));
    std::vector<std::string> con_su_id;
    for (const auto& f : c.ok("aplicar_pauta_generada", {{"items", nuevas}}))
      if (f["id"] == id) con_su_id.push_back(f["titulo"]);
    const auto e = esperado(caso);
    EXPECT_EQ(con_su_id, e ? std::vector<std::string>{"nueva " + std::to_string(*e)} : std::vector<std::string>{});
  }
}

// The date of the row on air comes from its start on the station's clock: the row's time of day
// on the start's own day or the day either side, whichever lies nearest the start.
TEST(MismaEmision, ElDiaDeLaFilaAlAireSaleDeSuInicio) {
  const int64_t d = *fecha_a_dias("2026-01-16");
  auto local = [&](int64_t dia, const char* hora) { return dia * kMsDia + texto_a_segundos(hora) * 1000; };
  struct Caso {
    const char* hora;
    std::optional<int64_t> inicio;
    int64_t dia;
  };
  const Caso casos[] = {
      {"23:56:07", local(d - 1, "23:57:00"), d - 1},  // started before midnight
      {"23:56:07", local(d, "00:00:30"), d - 1},      // still on air after it
      {"00:00:04", local(d - 1, "23:59:50"), d},      // the new day's first row, entered early
      {"10:00:00", local(d, "10:40:00"), d},          // a late day
      {"12:00:00", local(d, "00:00:00"), d},          // half a day either way: its own day
      {"10:00:00", std::nullopt, d + 5},              // no start: today
  };
  for (const auto& c : casos) EXPECT_EQ(dia_de_la_emision(c.hora, c.inicio, d + 5), c.dia) << c.hora;
}

// At midnight the new day's order comes in while last night's 23:56:07 song plays: a row of the
// new day at the same time of day is not the row on air (it airs tonight, not now), so it takes no
// id of last night's order; the row on air keeps nothing. Through the station's clock, not the
// page's dates.
TEST_F(MismaEmisionPorComando, ElDiaNuevoNoTomaLaFilaDeAnocheASuMismaHora) {
  const int64_t ahora = ahora_ms();
  // The station's clock reads the first minute of a day.
  const int64_t offset = mod_piso(-mod_piso(div_piso(ahora, 60000), 1440) + 720, 1440) - 720;
  c.ok("fijar_zona_horaria", {{"offsetMin", offset}});
  c.ok("renovar_control", {{"paginaId", "A"}});
  auto cancion = [](const std::string& hora, int64_t id, const std::string& titulo) {
    json f = item_generado(-1, hora, titulo);
    f["cancion_id"] = id;
    f["ruta"] = "/m/" + std::to_string(id) + ".mp3";
    f["duracion"] = 236;
    return f;
  };
  json anoche = c.ok("aplicar_pauta_generada",
                     {{"items", {cancion("23:50:00", 26, "Balada 26"), cancion("23:56:07", 28, "Bachata 28")}}});
  const int64_t id = anoche[1]["id"];
  c.ok("publicar_al_aire", {{"paginaId", "A"},
                            {"estado",
                             {{"modo", "automatico"},
                              {"filaActual", id},
                              {"pista", {{"titulo", "Bachata 28"}, {"inicio", ahora - 210000}}}}}});
  json hoy =
      c.ok("aplicar_pauta_generada", {{"items",
                                       {cancion("00:00:00", 1, "Jingle 1"), cancion("00:00:04", 27, "Merengue 27"),
                                        cancion("23:50:00", 26, "Balada 26"), cancion("23:56:07", 28, "Bachata 28")}}});
  ASSERT_EQ(hoy.size(), 4u) << hoy.dump();
  for (const auto& f : hoy) {
    EXPECT_NE(f["id"], id) << "the row on air's id went to " << f.dump();
    EXPECT_NE(f["id"], anoche[0]["id"]) << "last night's row went to " << f.dump();
  }
}

// Song 1 planned at 10:00 and 10:39, the 10:39 airing on air, the order sent again with new ids
// moved by 25 min: the row on air is the later copy. And the song on air planned again 15 min
// later with a 15-min item put before it: the row on air is the first copy, now at 10:15, and the
// second copy is a row of its own at 10:30.
TEST_F(MismaEmisionPorComando, DosCopiasDeUnaCancionSeDistinguenPorSuOrden) {
  c.ok("fijar_zona_horaria", {{"offsetMin", 0}});
  c.ok("renovar_control", {{"paginaId", "A"}});
  auto cancion = [](const std::string& hora, int64_t id) {
    json f = item_generado(-1, hora, "Canción " + std::to_string(id));
    f["cancion_id"] = id;
    f["ruta"] = "/m/" + std::to_string(id) + ".mp3";
    f["duracion"] = 200;
    return f;
  };
  json bloque = item_generado(-1, "10:00:00", "Entrevista", "manual");
  bloque["duracion"] = 900;
  struct Caso {
    const char* nombre;
    std::vector<json> antes;
    size_t al_aire;
    std::vector<json> despues;
    std::string hora_esperada;
  };
  const Caso casos[] = {
      {"moved 25 min",
       {cancion("10:00:00", 1), cancion("10:20:00", 2), cancion("10:39:00", 1), cancion("10:45:00", 3)},
       2,
       {cancion("10:25:00", 1), cancion("10:45:00", 2), cancion("11:04:00", 1), cancion("11:10:00", 3)},
       "11:04:00"},
      {"moved 40 min",
       {cancion("10:00:00", 1), cancion("10:20:00", 2), cancion("10:39:00", 1), cancion("10:45:00", 3)},
       2,
       {cancion("10:40:00", 1), cancion("11:00:00", 2), cancion("11:19:00", 1), cancion("11:25:00", 3)},
       "11:19:00"},
      {"15-min item before it",
       {cancion("10:00:00", 1), cancion("10:05:00", 2), cancion("10:10:00", 3), cancion("10:15:00", 1)},
       0,
       {bloque, cancion("10:15:00", 1), cancion("10:20:00", 2), cancion("10:25:00", 3), cancion("10:30:00", 1)},
       "10:15:00"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "manual"}}}});
    c.ok("aplicar_pauta_generada", {{"items", json::array()}});
    json antes = c.ok("aplicar_pauta_generada", {{"items", caso.antes}});
    const int64_t id = antes[caso.al_aire]["id"];
    const int64_t hoy = div_piso(ahora_ms(), kMsDia);
    const int64_t inicio =
        hoy * kMsDia + texto_a_segundos(antes[caso.al_aire]["hora"].get<std::string>()) * 1000 + 5000;
    c.ok(
        "publicar_al_aire",
        {{"paginaId", "A"}, {"estado", {{"modo", "automatico"}, {"filaActual", id}, {"pista", {{"inicio", inicio}}}}}});
    json p = c.ok("aplicar_pauta_generada", {{"items", caso.despues}});
    std::vector<std::string> con_su_id;
    for (const auto& f : p)
      if (f["id"] == id) con_su_id.push_back(f["hora"]);
    EXPECT_EQ(con_su_id, std::vector<std::string>{caso.hora_esperada}) << p.dump();
  }
}

}  // namespace
}  // namespace orquil::prueba
