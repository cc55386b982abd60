#include "ai/chat_ia.hpp"
#include "ai/cuerpos_ia.hpp"
#include "apoyo_ia.hpp"
#include "core/rutinas.hpp"

namespace orquil::prueba {
namespace {

struct Chat : ConModeloFalso {
  static json herramientas() {
    return json::array({{{"nombre", "ver_al_aire"},
                         {"descripcion", "Qué suena ahora"},
                         {"parametros", {{"type", "object"}, {"properties", json::object()}}}}});
  }
  static json msg(const std::string& rol, const std::string& texto) { return {{"rol", rol}, {"texto", texto}}; }
};

// One tool round: the model asks for a tool, the page answers its result, the model then speaks.
// Each request is exactly the provider body built from the trimmed conversation and system text.
TEST_F(Chat, RondaConHerramientaYLuegoTexto) {
  falso.responder(200, json{{"id", "m1"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"content", json::array({{{"type", "text"}, {"text", "Miro."}},
                                                     {{"type", "tool_use"},
                                                      {"id", "toolu_1"},
                                                      {"name", "ver_al_aire"},
                                                      {"input", json::object()}}})},
                            {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}}
                           .dump());
  json mensajes = json::array({msg("user", "¿Qué suena?")});
  const auto r1 = c.ok("ia_chat", {{"mensajes", mensajes}, {"herramientas", herramientas()}, {"contexto", "lunes 9:00"}});
  EXPECT_EQ(r1, json::parse(R"({"texto":"Miro.","llamadas":[{"id":"toolu_1","nombre":"ver_al_aire","argumentos":{}}],
    "tokens_entrada":100,"tokens_salida":20,"costo":0.0006,"modelo":"claude-sonnet-5","proveedor":"anthropic"})"));

  mensajes.push_back({{"rol", "assistant"}, {"texto", "Miro."}, {"llamadas", r1["llamadas"]}});
  mensajes.push_back({{"rol", "tool"}, {"texto", R"({"titulo":"Volver"})"}, {"resultadoDe", "toolu_1"}});
  falso.responder(200, respuesta_anthropic("Suena «Volver».", 150, 10));
  const auto r2 = c.ok("ia_chat", {{"mensajes", mensajes}, {"herramientas", herramientas()}, {"contexto", "lunes 9:00"}});
  EXPECT_EQ(r2["texto"], "Suena «Volver».");
  EXPECT_EQ(r2["llamadas"], json::array());

  const auto v = falso.vistas();
  ASSERT_EQ(v.size(), 2u);
  const auto sistema = armar_sistema_chat("", "lunes 9:00");
  EXPECT_TRUE(sistema.ends_with("la confirma o la rechaza. Pide todas las que hagan falta de una vez y di en una línea "
                                "qué vas a hacer.\n- Si te dicen que el locutor dijo que no, no insistas: pregunta qué "
                                "prefiere.\n- Si una herramienta da error, dilo claro y propone otra salida.\n- No uses "
                                "tablas ni markdown pesado; listas cortas están bien.\n\nAhora mismo: lunes 9:00"));
  const auto tools = herramientas().get<std::vector<HerramientaIA>>();
  EXPECT_EQ(json::parse(v[1].cuerpo),
            armar_cuerpo_anthropic("claude-sonnet-5", sistema, mensajes.get<std::vector<MensajeIA>>(), tools, 2048));
}

// The station's own description leads the system text; the moment is cut to 4000 characters.
TEST_F(Chat, PreambuloYContextoCortado) {
  {
    auto b = abrir_base(*c.ctx).valor();
    guardar_config(b, "ia_contexto_emisora", "Radio del valle");
  }
  falso.responder(200, respuesta_anthropic("ok"));
  std::string largo;
  for (int i = 0; i < 5000; ++i) largo += "é";
  c.ok("ia_chat", {{"mensajes", json::array({msg("user", "hola")})}, {"herramientas", json::array()}, {"contexto", largo}});
  const auto v = falso.vistas();
  ASSERT_EQ(v.size(), 1u);
  const auto sistema = json::parse(v[0].cuerpo)["system"];
  const std::string texto = sistema.is_string() ? sistema.get<std::string>() : sistema.dump();
  EXPECT_NE(texto.find("Radio del valle"), std::string::npos);
  EXPECT_LT(texto.find("Radio del valle"), texto.find("Eres el asistente de ORQUIL"));
  EXPECT_EQ(armar_sistema_chat("", largo), armar_sistema_chat("", largo.substr(0, 8000)));
  EXPECT_TRUE(armar_sistema_chat("", largo).ends_with("Ahora mismo: " + largo.substr(0, 8000)));
}

// The window of 40 is taken first; then leading messages that are not exactly "user" go.
TEST(ChatHistorial, VentanaYDescarteInicial) {
  auto lista = [](size_t n, size_t primer_usuario, const char* otro = "assistant") {
    std::vector<MensajeIA> m;
    for (size_t i = 1; i <= n; ++i) m.push_back(MensajeIA{i < primer_usuario ? otro : "user", std::to_string(i), {}, ""});
    return m;
  };
  struct Caso {
    std::vector<MensajeIA> mensajes;
    std::optional<std::pair<std::string, size_t>> esperado;  // first text and size
  } casos[] = {
      {{}, std::nullopt},
      {lista(45, 6), std::pair<std::string, size_t>{"6", 40}},
      {lista(45, 3), std::pair<std::string, size_t>{"6", 40}},
      {lista(3, 2, "User"), std::pair<std::string, size_t>{"2", 2}},
      {lista(2, 9, "tool"), std::nullopt},
  };
  // 41 messages, only the first a "user" one: the window starts at the second and nothing is left.
  auto solo_primero = lista(41, 99);
  solo_primero[0].rol = "user";
  auto r = recortar_historial_chat(solo_primero);
  EXPECT_FALSE(r.has_value());
  for (const auto& c : casos) {
    auto h = recortar_historial_chat(c.mensajes);
    ASSERT_EQ(h.has_value(), c.esperado.has_value());
    if (h) {
      EXPECT_EQ(h->front().texto, c.esperado->first);
      EXPECT_EQ(h->size(), c.esperado->second);
    }
  }
}

// Nothing to ask and malformed arguments never reach the model.
TEST_F(Chat, SinPreguntaOArgumentosMalosNoSeEnviaNada) {
  EXPECT_EQ(c.error("ia_chat", {{"mensajes", json::array()}, {"herramientas", json::array()}, {"contexto", ""}}),
            "No hay nada que preguntar.");
  EXPECT_EQ(c.error("ia_chat", {{"mensajes", json::array({msg("assistant", "hola")})},
                                {"herramientas", json::array()},
                                {"contexto", ""}}),
            "No hay nada que preguntar.");
  const json malos[] = {
      {{"mensajes", json::array({msg("user", "x")})},
       {"herramientas", json::array({{{"nombre", "a"}, {"descripcion", "b"}}})},
       {"contexto", ""}},
      {{"mensajes", json::array({{{"rol", "assistant"}, {"llamadas", json::array({{{"nombre", "a"}, {"argumentos", 1}}})}}})},
       {"herramientas", json::array()},
       {"contexto", ""}},
      {{"mensajes", json::array({msg("user", "x")})}, {"herramientas", json::array()}},
  };
  for (const auto& m : malos) {
    SCOPED_TRACE(m.dump());
    EXPECT_NE(c.error("ia_chat", m).find("ia_chat"), std::string::npos);
  }
  EXPECT_TRUE(falso.vistas().empty());
}

}  // namespace
}  // namespace orquil::prueba
