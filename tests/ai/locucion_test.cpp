/*
 * Checks the command that asks the model for a short radio text, from the request it sends to the
 * cleaned answer it returns. Each command test first gives falso the reply to serve, then runs the
 * command and, where the request matters, reads it back from vistas. The removal of outer quotes
 * is also tested alone, without a model.
 */
#include "ai/locucion_ia.hpp"
#include "apoyo_ia.hpp"

namespace orquil::prueba {
namespace {

struct Locucion : ConModeloFalso {
  // The name stays stored for the rest of the test, until another call replaces it.
  void emisora(const std::string& nombre) {
    auto b = abrir_base(*c.ctx).valor();
    guardar_config(b, "emisora_nombre", nombre);
  }
};

// The request is one user message holding the fixed prompt, with the name and kind defaulted.
TEST_F(Locucion, PromptEnviadoConNombreYTipo) {
  // The order of the cases matters: the one with no stored name has to run first, before any other
  // case saves one. A blank name or kind falls back to the default, and the others are trimmed.
  struct Caso {
    std::optional<std::string> emisora;
    std::string tipo, esperado_inicio;
  } casos[] = {
      {std::nullopt, "", "Eres el locutor de la emisora de radio. Escribe el texto de un audio corto de radio para "
                         "leer en voz alta. Tipo: saludo. Pedido: Feliz cumpleaños a Rosa"},
      {"   ", " ", "Eres el locutor de la emisora de radio. Escribe"},
      {"  Radio Sol ", " aviso ", "Eres el locutor de la emisora Radio Sol. Escribe el texto de un audio corto de radio "
                                  "para leer en voz alta. Tipo: aviso. Pedido: Feliz cumpleaños a Rosa"},
  };
  falso.responder(200, respuesta_anthropic("Hola"));
  for (const auto& k : casos) {
    if (k.emisora) emisora(*k.emisora);
    EXPECT_EQ(c.ok("ia_escribir_locucion", {{"pedido", "  Feliz cumpleaños a Rosa "}, {"tipo", k.tipo}}), json("Hola"));
    // Requests add up over the loop, so the last one belongs to this case.
    const auto cuerpo = json::parse(falso.vistas().back().cuerpo);
    ASSERT_EQ(cuerpo["messages"].size(), 1u);
    EXPECT_EQ(cuerpo["max_tokens"], 400);
    const auto m = cuerpo["messages"][0];
    EXPECT_EQ(m["role"], "user");
    // The content may be plain text or a list of blocks, and both forms are accepted here.
    const std::string texto = m["content"].is_string() ? m["content"].get<std::string>() : m["content"][0]["text"].get<std::string>();
    EXPECT_TRUE(texto.starts_with(k.esperado_inicio)) << texto;
    EXPECT_TRUE(texto.ends_with("\nReglas: en español, cálido y natural, de 20 a 60 palabras (unos 15 a 25 segundos), "
                                "sin emojis, sin hashtags, sin comillas, sin acotaciones ni indicaciones de sonido, solo "
                                "lo que se dice. Si hay nombres de personas o canciones, úsalos. Devuelve solo el texto."));
  }
}

// Quotes and blanks go from both ends, however many there are on each side, while those inside the
// text stay. Two opening quotes and one closing quote still leave "Hola, Rosa." bare.
TEST(LocucionLimpia, ComillasDeAlrededor) {
  struct Caso {
    const char* modelo;
    const char* limpio;
  } casos[] = {
      {"Hola, Rosa.", "Hola, Rosa."},
      {"  \"\"Hola, Rosa.\" \n", "Hola, Rosa."},
      {"\"Dijo \"feliz\" día\"", "Dijo \"feliz\" día"},
      {" \" \" ", ""},
      {"\"\"\"", ""},
  };
  for (const auto& k : casos) EXPECT_EQ(limpiar_locucion(k.modelo), k.limpio) << k.modelo;
}

// A blank answer is an error; an answer of only quotes is an empty text, not an error.
TEST_F(Locucion, RespuestaEnBlancoOSoloComillas) {
  falso.responder(200, respuesta_anthropic("  \n"));
  EXPECT_EQ(c.error("ia_escribir_locucion", {{"pedido", "x"}, {"tipo", ""}}), "La respuesta de la IA no traía texto.");
  falso.responder(200, respuesta_anthropic(" \"\" "));
  EXPECT_EQ(c.ok("ia_escribir_locucion", {{"pedido", "x"}, {"tipo", ""}}), json(""));
}

}  // namespace
}  // namespace orquil::prueba
