// Scheduled playlists: what is stored for each input, the texts of what is refused, the states.
#include "apoyo_pauta.hpp"
#include "core/rutinas.hpp"
#include "log/listas_programadas.hpp"

namespace orquil::prueba {
namespace {

// Saves scheduled plays of one playlist through the commands and checks the normalised row or the
// refusal text, the listing order and the changes of state. SetUp creates the playlist whose id
// `entrada` puts in each record, so a test changes just the member it is about. The commands
// answer with the full list of scheduled plays, which is why tests pick their entry out of it or
// take element 0 when there is one. Refused input must leave the table as it was. The last test
// calls the time normaliser directly, without a database.
struct Programadas : PruebaPauta {
  int64_t lista = 0;
  void SetUp() override {
    json r = c.ok("crear_lista_reproduccion", {{"nombre", "Boleros"}});
    lista = r[0]["id"].get<int64_t>();
  }
  // A null `id` asks for a new entry; a test that updates sets it afterwards. `modo` is left out,
  // so what is stored for it then is the default.
  json entrada(const std::string& fecha, const std::string& hora, json salida = nullptr) const {
    return {{"id", nullptr}, {"lista_id", lista}, {"fecha", fecha}, {"hora", hora}, {"salida", salida}};
  }
};

TEST_F(Programadas, EachInputIsStoredInItsNormalFormOrRefusedWithItsText) {
  struct Caso {
    const char* fecha;
    const char* hora;
    json salida;
    // Null here means the member is not sent at all, which must store "reemplazar".
    json modo;
    // Stored fecha, hora, salida and modo; or the refusal.
    const char* fecha_guardada;
    // In refused cases the stored values are null and are not read, because the loop goes on to
    // the next case after comparing the error.
    const char* hora_guardada;
    json salida_guardada;
    const char* modo_guardado;
    const char* error;
  };
  const json n = nullptr;
  // A day up to 31 passes for any month and the excess rolls over, so 2030-04-31 is stored as
  // 2030-05-01, while day 32 is refused. Modes are compared exactly: "METER" falls back to
  // "reemplazar". The hour 4294967296 is 2^32, which would become 0 if cut to 32 bits. Entry and
  // exit belong to the same day, so 23:00 to 00:30 is refused, as is an exit equal to the entry.
  const Caso casos[] = {
      {"2030-06-15", "7:5", n, n, "2030-06-15", "07:05:00", n, "reemplazar", nullptr},
      {"2030-06-15", " 07:05:09 ", "08:00", "meter", "2030-06-15", "07:05:09", "08:00:00", "meter", nullptr},
      {"2030-6-1", "+7:05", "   ", "limpiar", "2030-06-01", "07:05:00", n, "limpiar", nullptr},
      {"2030-04-31", "23:59:59", n, "METER", "2030-05-01", "23:59:59", n, "reemplazar", nullptr},
      {"2030-06-15", "0:0", n, "otra", "2030-06-15", "00:00:00", n, "reemplazar", nullptr},
      {"30-06-15", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030/06/15", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030-00-15", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030-13-15", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030-06-00", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030-06-32", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {" 2030-06-15", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030-06-15-1", "07:00", n, n, nullptr, nullptr, n, nullptr, "La fecha no es válida."},
      {"2030-06-15", "24:00", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "12:60", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "12", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "1:2:3:4", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "12: 30", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "12:-1", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "12:", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "4294967296:00", n, n, nullptr, nullptr, n, nullptr, "La hora de entrada no es válida."},
      {"2030-06-15", "07:00", "7:60", n, nullptr, nullptr, n, nullptr, "La hora de salida no es válida."},
      {"2030-06-15", "07:00", "07:00:00", n, nullptr, nullptr, n, nullptr,
       "La hora de salida tiene que ser después de la de entrada."},
      {"2030-06-15", "23:00", "00:30", n, nullptr, nullptr, n, nullptr,
       "La hora de salida tiene que ser después de la de entrada."},
  };
  for (const auto& caso : casos) {
    json p = entrada(caso.fecha, caso.hora, caso.salida);
    if (!caso.modo.is_null()) p["modo"] = caso.modo;
    auto r = c.llamar("guardar_lista_programada", {{"programada", p}});
    std::string cual = std::string(caso.fecha) + " " + caso.hora;
    if (caso.error) {
      ASSERT_FALSE(r.ok()) << cual;
      EXPECT_EQ(r.error(), caso.error) << cual;
      continue;
    }
    ASSERT_TRUE(r.ok()) << cual << ": " << r.error();
    json ultima;
    // The list is sorted by date, so the entry just saved can be anywhere in it: 2030-05-01 comes
    // before the June ones already stored. The highest id finds it.
    for (const auto& e : *r)
      if (ultima.is_null() || e["id"] > ultima["id"]) ultima = e;
    EXPECT_EQ(ultima["fecha"], caso.fecha_guardada) << cual;
    EXPECT_EQ(ultima["hora"], caso.hora_guardada) << cual;
    EXPECT_EQ(ultima["salida"], caso.salida_guardada) << cual;
    EXPECT_EQ(ultima["modo"], caso.modo_guardado) << cual;
  }
  // The five accepted cases are the five rows.
  EXPECT_EQ(c.ok("obtener_listas_programadas").size(), 5u) << "nothing of a refused entry is written";
}

TEST_F(Programadas, AnUnknownPlaylistIsRefusedAndIllTypedRecordsAreRejected) {
  json p = entrada("2030-06-15", "07:00");
  // SetUp made the one playlist there is, so this id has none.
  p["lista_id"] = lista + 10;
  EXPECT_EQ(c.error("guardar_lista_programada", {{"programada", p}}), "Esa lista ya no existe.");
  json mal_tipo = entrada("2030-06-15", "07:00");
  mal_tipo["creado_ms"] = "ayer";
  json sin_hora = entrada("2030-06-15", "07:00");
  sin_hora.erase("hora");
  // Both records fail while the argument is being decoded: one has text where a number belongs,
  // the other lacks a required member. Just the start of the message is compared.
  for (const json& malo : {mal_tipo, sin_hora}) {
    std::string e = c.error("guardar_lista_programada", {{"programada", malo}});
    EXPECT_EQ(e.rfind("invalid args `programada`", 0), 0u) << e;
  }
  EXPECT_EQ(c.ok("obtener_listas_programadas"), json::array());
}

TEST_F(Programadas, EntriesComeByDateTextThenTimeTextThenId) {
  // Saved in this order they get ids 1 to 4. The two at 08:00 on the 15th tie and stay in id
  // order, then comes 09:00, then the 16th, although it was saved first: 3, 4, 2, 1.
  for (auto [f, h] : std::vector<std::pair<const char*, const char*>>{
           {"2030-06-16", "06:00"}, {"2030-06-15", "09:00"}, {"2030-06-15", "08:00"}, {"2030-06-15", "08:00"}})
    c.ok("guardar_lista_programada", {{"programada", entrada(f, h)}});
  json todas = c.ok("obtener_listas_programadas");
  EXPECT_EQ(columna<int64_t>(todas, "id"), (std::vector<int64_t>{3, 4, 2, 1}));
  // Comparing the text, not the values, also fixes the order in which the members are written.
  EXPECT_EQ(a_texto(todas[0]).substr(0, 60), R"({"id":3,"lista_id":1,"lista_nombre":"Boleros","fecha":"2030-)");
}

TEST_F(Programadas, MarkingStampsOnlyAppliedAndSavingAgainMakesItPendingKeepingItsCreation) {
  int64_t antes = ahora_ms();
  json e = c.ok("guardar_lista_programada", {{"programada", entrada("2030-06-15", "07:00")}})[0];
  EXPECT_GE(e["creado_ms"].get<int64_t>(), antes);
  EXPECT_EQ(e["estado"], "pendiente");

  json m = c.ok("marcar_lista_programada", {{"id", e["id"]}, {"estado", "aplicada"}, {"nota", "bien"}})[0];
  EXPECT_EQ(m["estado"], "aplicada");
  EXPECT_EQ(m["nota"], "bien");
  EXPECT_GE(m["aplicada_ms"].get<int64_t>(), antes);

  // The record claims to be applied and created at 5; both must be ignored. Saving over an
  // existing id resets the state, the note and the applied time, and keeps the stored creation
  // time.
  json de_nuevo = entrada("2030-06-16", "08:00", "09:00");
  de_nuevo["id"] = e["id"];
  de_nuevo["estado"] = "aplicada";
  de_nuevo["creado_ms"] = 5;
  json g = c.ok("guardar_lista_programada", {{"programada", de_nuevo}})[0];
  EXPECT_EQ(g["estado"], "pendiente");
  EXPECT_EQ(g["nota"], "");
  EXPECT_TRUE(g["aplicada_ms"].is_null());
  EXPECT_EQ(g["creado_ms"], e["creado_ms"]);
  EXPECT_EQ(g["fecha"], "2030-06-16");

  // Each round marks the entry applied first, so there is a stamp for the next state to clear.
  // Leaving out `nota` stores an empty note.
  for (const char* estado : {"vencida", "pendiente"}) {
    c.ok("marcar_lista_programada", {{"id", e["id"]}, {"estado", "aplicada"}});
    json v = c.ok("marcar_lista_programada", {{"id", e["id"]}, {"estado", estado}})[0];
    EXPECT_TRUE(v["aplicada_ms"].is_null()) << estado;
    EXPECT_EQ(v["nota"], "") << estado;
  }
  // From here on nothing may change the table. States are compared exactly, so "Aplicada" is an
  // error, while an id without a row is no error: the command answers the list with its one entry.
  std::string foto = estacion.volcado("listas_programadas");
  EXPECT_EQ(c.error("marcar_lista_programada", {{"id", e["id"]}, {"estado", "Aplicada"}}), "Estado no válido.");
  EXPECT_EQ(c.ok("marcar_lista_programada", {{"id", 99}, {"estado", "vencida"}}).size(), 1u);
  EXPECT_EQ(c.ok("eliminar_lista_programada", {{"id", 99}}).size(), 1u);
  EXPECT_EQ(estacion.volcado("listas_programadas"), foto);
  // Saving with an id that has no row does not insert one.
  json actualizar_sin_fila = entrada("2030-06-16", "08:00");
  actualizar_sin_fila["id"] = 99;
  EXPECT_EQ(c.ok("guardar_lista_programada", {{"programada", actualizar_sin_fila}}).size(), 1u);
  EXPECT_EQ(c.ok("eliminar_lista_programada", {{"id", e["id"]}}), json::array());
}

// Spaces around the text and a plus sign before a number are accepted, and missing seconds become
// 00, so "+1:+2:+3" gives 01:02:03. A sign without digits, a decimal point and digits outside
// ASCII are refused.
TEST(NormalizarHora, AcceptsTwoOrThreeWholeNumbersWithinTheDay) {
  const std::pair<const char*, const char*> casos[] = {
      {"7:5", "07:05:00"}, {"07:05:09", "07:05:09"}, {" 23:59 ", "23:59:00"}, {"+1:+2:+3", "01:02:03"},
      {"24:00", nullptr},  {"1:2:3:4", nullptr},     {"+:00", nullptr},        {"1:2:60", nullptr},
      {"", nullptr},       {"1.5:00", nullptr},      {"١:٠٠", nullptr},
  };
  for (auto [entrada, esperado] : casos) {
    auto r = normalizar_hora_texto(entrada);
    if (esperado) {
      // The placeholder makes an unexpected refusal show up as a plain mismatch with the input
      // named.
      EXPECT_EQ(r.value_or("(nada)"), esperado) << entrada;
    } else {
      EXPECT_FALSE(r) << entrada;
    }
  }
}

}  // namespace
}  // namespace orquil::prueba
