/*
 * Checks the road from a playlist to suggested places for jingles: the prompt that is sent, the
 * reading of the model's free-text answer, and the command that joins both. The first two tests
 * call the functions directly with one shared pair of elements. The last runs the command against
 * a fake provider, whose recorded requests show what was sent and that refused input sent nothing.
 */
#include "ai/ubicar_ia.hpp"
#include "apoyo_ia.hpp"

namespace orquil::prueba {
namespace {

// Ids 5 and 6 are what the filter can accept. The 3.5 s length is a tie that the prompt must show
// as 4s.
std::vector<ElementoParaIA> elementos_5_y_6() {
  return {{5, "Jingle A", "Jingle", 4.0}, {6, "Pisador B", "Pisador", 3.5}};
}

// What the model answers, cleaned and checked: the usable places sorted, one per gap.
TEST(UbicarIA, LecturaYFiltroDeLugares) {
  // An out-of-range position or an unknown id drops just that place, and of two places with the
  // same position the first stays. A negative, missing, fractional or repeated field makes the
  // whole answer unreadable instead.
  struct Caso {
    const char* respuesta;
    const char* esperado;  // JSON of the places, or the start of the error text
  } casos[] = {
      {R"([{"antes_de":3,"elemento_id":5},{"antes_de":3,"elemento_id":6},{"antes_de":1,"elemento_id":5}])",
       R"([{"antes_de":1,"elemento_id":5},{"antes_de":3,"elemento_id":5}])"},
      {R"([{"antes_de":10,"elemento_id":6},{"antes_de":11,"elemento_id":5}])", R"([{"antes_de":10,"elemento_id":6}])"},
      {"```json\n[{\"antes_de\":0,\"elemento_id\":6}]\n```", R"([{"antes_de":0,"elemento_id":6}])"},
      {"Aquí va: [{\"antes_de\":2,\"elemento_id\":5, \"motivo\":\"x\"}] Listo.", R"([{"antes_de":2,"elemento_id":5}])"},
      {R"([{"antes_de":2,"elemento_id":99}])", "La IA no propuso ningún lugar válido. Prueba otra vez o usa el modo Inteligente."},
      {"[]", "La IA no propuso ningún lugar válido."},
      {R"([{"antes_de":-1,"elemento_id":5}])", "No se entendió la respuesta de la IA: "},
      {R"([{"antes_de":1}])", "No se entendió la respuesta de la IA: "},
      {R"([{"antes_de":1.5,"elemento_id":5}])", "No se entendió la respuesta de la IA: "},
      {R"([{"antes_de":1,"elemento_id":5,"antes_de":2}])", "No se entendió la respuesta de la IA: "},
      {"no sé", "No se entendió la respuesta de la IA: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.respuesta);
    // With a list of 10 rows, position 10 (after the last) is valid and 11 is dropped.
    auto r = leer_ubicaciones(c.respuesta, 10, elementos_5_y_6());
    // Expected errors never start with a bracket, so the first character picks the branch.
    if (c.esperado[0] == '[') {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(json(*r), json::parse(c.esperado));
    } else {
      ASSERT_FALSE(r.ok());
      // Compared as a prefix, since the error may go on with details of the answer.
      EXPECT_TRUE(r.error().starts_with(c.esperado)) << r.error();
    }
  }
}

TEST(UbicarIA, PromptConSegundosRedondeadosAlPar) {
  const std::vector<FilaParaIA> filas = {{"Volver", "Gardel", "Canción", 179.5}, {"Mar", "Rosa", "Canción", 180.5}};
  // An instruction of blanks counts as none and is replaced by the default sentence.
  const auto p = armar_prompt_ubicar("Sobre la emisora: X\n\n", filas, elementos_5_y_6(), "  ");
  EXPECT_TRUE(p.starts_with("Sobre la emisora: X\n\nEres el programador musical de una emisora de radio."));
  // One unbroken search pins the order of the sections and their blank lines. Both 179.5 and 180.5
  // print as 180s, because a tie goes to the even number.
  EXPECT_NE(p.find("\n\nInstrucción del dueño: Ninguna: usa tu criterio de programador de radio.\n\nLista (posición: "
                   "[tipo] título — artista):\n0: [Canción] Volver — Gardel (180s)\n1: [Canción] Mar — Rosa (180s)\n\n"
                   "Elementos disponibles:\nid=5 | [Jingle] Jingle A (4s)\nid=6 | [Pisador] Pisador B (4s)\n\nResponde "
                   "SOLO un array JSON, sin explicación ni markdown, con objetos {\"antes_de\": número, \"elemento_id\": "
                   "número}. \"antes_de\" es la posición de la canción delante de la cual va el elemento (0 = al "
                   "principio de la lista, 2 = al final). Usa solo los ids de los elementos disponibles."),
            std::string::npos)
      << p;
  EXPECT_EQ(segundos_para_ia(2.5), 2);
  EXPECT_EQ(segundos_para_ia(3.5), 4);
  EXPECT_EQ(segundos_para_ia(3.49), 3);
}

// Through the command: empty lists are refused before any request; a good answer comes back.
using UbicarConModelo = ConModeloFalso;

TEST_F(UbicarConModelo, ComandoConModeloFalso) {
  const json fila = {{"titulo", "Volver"}, {"artista", "Gardel"}, {"categoria", "Canción"}, {"duracion", 180}};
  const json elemento = {{"id", 5}, {"titulo", "Jingle"}, {"categoria", "Jingle"}, {"duracion", 4}};
  EXPECT_EQ(c.error("ia_ubicar_elementos", {{"filas", json::array()}, {"elementos", {elemento}}, {"instruccion", ""}}),
            "La lista está vacía.");
  EXPECT_EQ(c.error("ia_ubicar_elementos", {{"filas", {fila}}, {"elementos", json::array()}, {"instruccion", ""}}),
            "No hay elementos para meter (jingles, pisadores...).");
  // Checked before a reply is set up, so both refusals are shown to happen without contacting the
  // provider.
  EXPECT_TRUE(falso.vistas().empty());
  falso.responder(200, respuesta_anthropic(R"([{"antes_de":1,"elemento_id":5}])"));
  EXPECT_EQ(c.ok("ia_ubicar_elementos", {{"filas", {fila}}, {"elementos", {elemento}}, {"instruccion", "poco"}}),
            json::parse(R"([{"antes_de":1,"elemento_id":5}])"));
  // Must stop the test on failure, because the next line indexes the first request.
  ASSERT_EQ(falso.vistas().size(), 1u);
  EXPECT_NE(falso.vistas()[0].cuerpo.find("Instrucción del dueño: poco"), std::string::npos);
}

}  // namespace
}  // namespace orquil::prueba
