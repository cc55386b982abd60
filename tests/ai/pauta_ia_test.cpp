/*
 * Checks how a day's schedule is requested from the model and how its answer becomes rows. The
 * first tests take the steps one at a time: the song lines, the full prompt, the clock times and
 * the strict reading of the JSON blocks. The later ones run generar_pauta_con_ia against a real
 * database and a fake model, which serves a set reply and records the request. Along that path the
 * library supplies the songs for the prompt and later the path and duration of each row whose id
 * it knows.
 */
#include "ai/pauta_ia.hpp"
#include "apoyo_ia.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil::prueba {
namespace {

// What the prompt needs of a song; everything else keeps the record's defaults.
Cancion cancion(int64_t id, std::string titulo, double duracion) {
  Cancion c;
  c.id = id;
  c.titulo = std::move(titulo);
  c.artista = "Art";
  c.duracion = duracion;
  c.ruta = "/m/" + std::to_string(id) + ".mp3";
  return c;
}

TEST(PautaIA, LineasDeCancionesConSusMarcas) {
  auto bloqueada = cancion(3, "C", 216.6);
  bloqueada.uso = "bloqueada";
  bloqueada.prioridad = 2;
  bloqueada.genero = "Salsa";
  auto completa = cancion(4, "D", 10);
  completa.categoria = "Devocional";
  completa.genero = "Gospel";
  completa.anio = 1999;
  completa.uso = "obligatoria";
  completa.prioridad = 0;
  auto respaldo = cancion(5, "E", 0.4);
  respaldo.uso = "Respaldo";  // values are exact: another case marks nothing
  auto de_respaldo = cancion(6, "F", 1);
  de_respaldo.uso = "respaldo";
  EXPECT_EQ(lineas_canciones_para_ia({cancion(1, "A", 215.5), cancion(2, "B", 216.5), bloqueada, completa, respaldo,
                                      de_respaldo}),
            "id=1 | A — Art | 216s\n"
            "id=2 | B — Art | 216s\n"
            "id=3 | C — Art | 217s | género: Salsa | BLOQUEADA: no usar | prioridad alta\n"
            "id=4 | D — Art | 10s | categoría: Devocional | género: Gospel | año: 1999 | obligatoria | prioridad baja\n"
            "id=5 | E — Art | 0s\n"
            "id=6 | F — Art | 1s | solo de respaldo");
}

TEST(PautaIA, PromptCompleto) {
  ReglasRotacion r;
  // Three different values, so that two swapped separations would show in the text.
  r.separacion_cancion_min = 200;
  r.separacion_artista_min = 40;
  r.separacion_album_min = 70;
  // The text about the station goes first and unchanged, and brings its own blank line. The whole
  // prompt is compared, so any change of wording has to be made here too.
  EXPECT_EQ(armar_prompt_pauta("Sobre la emisora: X\n\n", "más salsa", {cancion(1, "A", 60)}, r),
            "Sobre la emisora: X\n\n"
            "Eres un asistente que arma la pauta (programación por hora) de una radio, para un día completo, en "
            "formato JSON puro, sin texto adicional y sin bloques de markdown.\n\n"
            "Instrucción del usuario: más salsa\n\n"
            "Canciones disponibles en la biblioteca (usa SOLO estos ids cuando tipo sea \"cancion\"; no inventes "
            "canciones que no estén en esta lista):\n"
            "id=1 | A — Art | 60s\n\n"
            "Reglas de rotación de la emisora (respétalas): la misma canción no se repite antes de 200 minutos, el "
            "mismo artista no antes de 40 minutos, el mismo álbum no antes de 70 minutos; nunca uses canciones "
            "BLOQUEADAS; las de respaldo solo si no hay otra; prefiere las de prioridad alta y asegúrate de incluir "
            "las obligatorias.\n\n"
            "Devuelve un array JSON de bloques, cada uno con EXACTAMENTE estos campos:\n"
            "- hora: string \"HH:MM\" en formato 24 horas\n"
            "- titulo: string\n"
            "- artista: string\n"
            "- categoria: una de \"Programa\", \"Música\", \"Devocional\", \"Jingle\", \"Comercial\", \"Otro\"\n"
            "- tipo: \"cancion\" o \"manual\" (\"manual\" es un bloque sin audio propio, ej. programa en vivo)\n"
            "- cancion_id: número entero de la lista de arriba si tipo es \"cancion\", o null si es \"manual\"\n"
            "- modo_transicion: \"esperar_fin\" o \"corte\"\n\n"
            "Devuelve SOLO el array JSON, nada de explicaciones.");
}

// The running order sorts by this text: every clock time gets two digits per field.
TEST(PautaIA, HorasDelModelo) {
  // The hour may have one or two digits, but minutes and seconds need exactly two. Missing seconds
  // become 00, so "9:05" turns into "09:05:00". Whatever is out of range or has another shape
  // comes back untouched, as "24:00" and "9:5" do, instead of being corrected or refused.
  const std::pair<const char*, const char*> casos[] = {
      {"9:05", "09:05:00"},     {"09:05", "09:05:00"},   {"23:59:59", "23:59:59"}, {"0:00", "00:00:00"},
      {"7:30:15", "07:30:15"},  {"24:00", "24:00"},      {"9:60", "9:60"},         {"9:05:60", "9:05:60"},
      {"9:5", "9:5"},           {"mañana", "mañana"},    {"", ""},                 {"123:00", "123:00"},
      {"9:05 am", "9:05 am"},   {":05", ":05"},          {"1a:00", "1a:00"},       {"10:00:0", "10:00:0"},
  };
  for (const auto& [entrada, esperada] : casos) EXPECT_EQ(normalizar_hora_ia(entrada), esperada) << entrada;
}

// A code fence around the array is accepted, but any other text before or after it is refused. So
// are a repeated key, a missing "hora", an id given as text or as a fraction, and an object in
// place of the array. An unknown field and an absent cancion_id are let through, and an empty
// array is a valid answer with no blocks.
TEST(PautaIA, LecturaEstrictaDeBloques) {
  const std::string bueno =
      R"({"hora":"9:05","titulo":"T","artista":"A","categoria":"Música","tipo":"cancion","cancion_id":1,"modo_transicion":"corte"})";
  struct Caso {
    std::string respuesta;
    int bloques;  // -1: refused
  } casos[] = {
      {"[" + bueno + "]", 1},
      {"```json\n[" + bueno + "]\n```", 1},
      {"```\n[" + bueno + "," + bueno + "]\n```", 2},
      {"[]", 0},
      {R"([{"hora":"10:00","titulo":"T","artista":"A","categoria":"Otro","tipo":"manual","modo_transicion":"x","extra":1}])", 1},
      {"Aquí está la pauta: [" + bueno + "]", -1},
      {"[" + bueno + "] listo", -1},
      {R"([{"hora":"10:00","hora":"11:00","titulo":"T","artista":"A","categoria":"Otro","tipo":"manual","modo_transicion":"x"}])", -1},
      {R"([{"titulo":"T","artista":"A","categoria":"Otro","tipo":"manual","modo_transicion":"x"}])", -1},
      {R"([{"hora":"10:00","titulo":"T","artista":"A","categoria":"Otro","tipo":"cancion","cancion_id":"1","modo_transicion":"x"}])", -1},
      {R"([{"hora":"10:00","titulo":"T","artista":"A","categoria":"Otro","tipo":"cancion","cancion_id":1.5,"modo_transicion":"x"}])", -1},
      {R"({"bloques":[]})", -1},
      {"", -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.respuesta);
    auto r = leer_bloques_ia(c.respuesta);
    if (c.bloques < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with("No se pudo interpretar la respuesta de la IA como una pauta válida: "))
          << r.error();
      // The message must be longer than its fixed opening, so a cause has to follow the colon.
      EXPECT_GT(r.error().size(), std::string("No se pudo interpretar la respuesta de la IA como una pauta válida: ").size());
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(int(r->size()), c.bloques);
    }
  }
}

// Through the command, on a real library: the whole catalogue reaches the model, and the rows take
// only path, id and duration from the library.
struct PautaConModelo : ConModeloFalso {
  void SetUp() override {
    // This SetUp overrides the parent's, so the parent's has to be called by hand before the songs
    // are added.
    ConModeloFalso::SetUp();
    auto b = abrir_base(*c.ctx).valor();
    // The ids are fixed because the model's replies below refer to them. The durations fall on
    // both sides of the rounding, 216 and 217 in the prompt.
    b.ejecutar("INSERT INTO canciones (id, ruta, titulo, artista, duracion) VALUES (7, '/m/a.mp3', 'Alfa', 'X', 215.5)");
    b.ejecutar("INSERT INTO canciones (id, ruta, titulo, artista, duracion) VALUES (8, '/m/b.mp3', 'Beta', 'Y', 216.6)");
  }
};

TEST_F(PautaConModelo, ComandoArmaFilasDeLaBiblioteca) {
  // The three blocks cover an id that exists, an id that does not, and a manual block that carries
  // an id anyway.
  falso.responder(200, respuesta_anthropic(
                           "```json\n["
                           R"({"hora":"9:05","titulo":"Mi Alfa","artista":"Z","categoria":"Música","tipo":"cancion","cancion_id":7,"modo_transicion":"corte"},)"
                           R"({"hora":"10:00","titulo":"No existe","artista":"Z","categoria":"Música","tipo":"cancion","cancion_id":99999,"modo_transicion":"Corte"},)"
                           R"({"hora":"11:00","titulo":"En vivo","artista":"","categoria":"Programa","tipo":"manual","cancion_id":8,"modo_transicion":"esperar_fin"})"
                           "]\n```"));
  const json filas = c.ok("generar_pauta_con_ia", {{"instruccion", "arma la pauta"}});
  // The first row keeps the model's title and artist, "Mi Alfa" and "Z", though the library has
  // "Alfa" and "X". The unknown id 99999 does not drop its block: the row becomes manual, with no
  // path, id or duration. The manual block loses its id 8. "Corte" is not exactly "corte", so that
  // row gets "esperar_fin". The row ids are positions counted from 0.
  EXPECT_EQ(filas, json::parse(R"([
    {"id":0,"hora":"09:05:00","titulo":"Mi Alfa","artista":"Z","categoria":"Música","tipo":"cancion","ruta":"/m/a.mp3","cancion_id":7,"duracion":215.5,"lista_carpeta":null,"lista_cancion_ids":[],"modo_transicion":"corte"},
    {"id":1,"hora":"10:00:00","titulo":"No existe","artista":"Z","categoria":"Música","tipo":"manual","ruta":null,"cancion_id":null,"duracion":null,"lista_carpeta":null,"lista_cancion_ids":[],"modo_transicion":"esperar_fin"},
    {"id":2,"hora":"11:00:00","titulo":"En vivo","artista":"","categoria":"Programa","tipo":"manual","ruta":null,"cancion_id":null,"duracion":null,"lista_carpeta":null,"lista_cancion_ids":[],"modo_transicion":"esperar_fin"}
  ])"));
  ASSERT_EQ(falso.vistas().size(), 1u);
  const json pedido = json::parse(falso.vistas()[0].cuerpo);
  EXPECT_EQ(pedido["max_tokens"], 4096);
  // The content is dumped back to JSON, so the search works for plain text and for a list of
  // blocks. In that form a line break is a backslash and an n, which is why the pattern below
  // escapes it.
  const std::string prompt = pedido["messages"][0]["content"].dump();
  EXPECT_NE(prompt.find("id=7 | Alfa — X | 216s\\nid=8 | Beta — Y | 217s"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Instrucción del usuario: arma la pauta"), std::string::npos);

  // A new reply replaces the earlier one. The array in it is valid, but the sentence before it is
  // enough for a refusal.
  falso.responder(200, respuesta_anthropic("Claro, aquí va la pauta: []"));
  EXPECT_TRUE(c.error("generar_pauta_con_ia", {{"instruccion", "x"}})
                  .starts_with("No se pudo interpretar la respuesta de la IA como una pauta válida: "));
  falso.responder(200, respuesta_anthropic("[]"));
  // An empty array gives an empty schedule and not an error.
  EXPECT_EQ(c.ok("generar_pauta_con_ia", {{"instruccion", "x"}}), json::array());
}

// Uses the parent fixture directly, because PautaConModelo would add songs. With no songs the
// command must stop before it contacts the model, so no request may be recorded.
TEST_F(ConModeloFalso, PautaConBibliotecaVaciaNoPregunta) {
  EXPECT_EQ(c.error("generar_pauta_con_ia", {{"instruccion", "x"}}),
            "Tu biblioteca está vacía: importa canciones primero para que la IA pueda usarlas.");
  EXPECT_TRUE(falso.vistas().empty());
}

}  // namespace
}  // namespace orquil::prueba
