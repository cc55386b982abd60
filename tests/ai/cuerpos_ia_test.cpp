#include "ai/cuerpos_ia.hpp"
#include "apoyo.hpp"
#include "core/rutinas.hpp"

namespace orquil::prueba {
namespace {

std::vector<MensajeIA> mensajes(const char* texto) { return json::parse(texto).get<std::vector<MensajeIA>>(); }

TEST(CuerposIA, LaConversacionSeArmaEnAmbosEstilos) {
  struct Caso {
    const char* nombre;
    const char* sistema;
    const char* conversacion;
    const char* anthropic;  // the "messages" member
    const char* openai;
  };
  const Caso casos[] = {
      {"dos textos del usuario seguidos", "", R"([{"rol":"user","texto":"a"},{"rol":"user","texto":"b"}])",
       R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}])",
       R"([{"role":"user","content":"a"},{"role":"user","content":"b"}])"},
      {"dos llamadas, sus resultados y un texto después", "Eres útil",
       R"([{"rol":"user","texto":"hola"},
           {"rol":"assistant","texto":"","llamadas":[{"id":"c1","nombre":"x","argumentos":{"n":1}},
                                                 {"id":"c2","nombre":"y","argumentos":"no es objeto"}]},
           {"rol":"tool","texto":"ok1","resultadoDe":"c1"},
           {"rol":"tool","texto":"","resultadoDe":"c2"},
           {"rol":"user","texto":"gracias"}])",
       R"([{"role":"user","content":"hola"},
           {"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"x","input":{"n":1}},
                                          {"type":"tool_use","id":"c2","name":"y","input":{}}]},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"ok1"},
                                     {"type":"tool_result","tool_use_id":"c2","content":""},
                                     {"type":"text","text":"gracias"}]}])",
       R"([{"role":"system","content":"Eres útil"},
           {"role":"user","content":"hola"},
           {"role":"assistant","content":null,"tool_calls":[
              {"id":"c1","type":"function","function":{"name":"x","arguments":"{\"n\":1}"}},
              {"id":"c2","type":"function","function":{"name":"y","arguments":"{}"}}]},
           {"role":"tool","tool_call_id":"c1","content":"ok1"},
           {"role":"tool","tool_call_id":"c2","content":""},
           {"role":"user","content":"gracias"}])"},
      {"mensajes en blanco", "   ",
       R"([{"rol":"user","texto":"   "},{"rol":"assistant","texto":"  "},{"rol":"tool","texto":"","resultadoDe":"t1"}])",
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":""}]}])",
       R"([{"role":"assistant","content":"  "},{"role":"tool","tool_call_id":"t1","content":""}])"},
      {"texto y llamada del asistente; un rol desconocido cuenta como usuario", "",
       R"([{"rol":"system","texto":" x "},{"rol":"assistant","texto":"miro","llamadas":[{"id":"c","nombre":"n","argumentos":{}}]}])",
       R"([{"role":"user","content":" x "},
           {"role":"assistant","content":[{"type":"text","text":"miro"},{"type":"tool_use","id":"c","name":"n","input":{}}]}])",
       R"([{"role":"user","content":" x "},
           {"role":"assistant","content":"miro","tool_calls":[{"id":"c","type":"function","function":{"name":"n","arguments":"{}"}}]}])"},
      {"un resultado tras un texto del usuario abre otro turno", "",
       R"([{"rol":"user","texto":"a"},{"rol":"tool","texto":"r","resultadoDe":"t"}])",
       R"([{"role":"user","content":"a"},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"r"}]}])",
       R"([{"role":"user","content":"a"},{"role":"tool","tool_call_id":"t","content":"r"}])"},
  };
  for (const auto& c : casos) {
    const auto m = mensajes(c.conversacion);
    const json a = armar_cuerpo_anthropic("claude-haiku-4-5", c.sistema, m, {}, 100);
    const json o = armar_cuerpo_openai("groq", "llama", c.sistema, m, {}, 100);
    EXPECT_EQ(a["messages"], json::parse(c.anthropic)) << c.nombre << "\n" << a.dump();
    EXPECT_EQ(o["messages"], json::parse(c.openai)) << c.nombre << "\n" << o.dump();
    EXPECT_EQ(a.contains("system"), !recortar_espacios(c.sistema).empty()) << c.nombre;
    if (a.contains("system")) {
      EXPECT_EQ(a["system"], c.sistema);
    }
  }
}

TEST(CuerposIA, ModeloLimiteYHerramientasSegunElProveedor) {
  const std::vector<HerramientaIA> herramientas = {
      {"buscar", "Busca canciones", json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})")}};
  const auto m = mensajes(R"([{"rol":"user","texto":"hola"}])");

  const json a = armar_cuerpo_anthropic("claude-sonnet-5", "", m, herramientas, 2048);
  EXPECT_EQ(a, json::parse(R"({"model":"claude-sonnet-5","max_tokens":2048,
    "messages":[{"role":"user","content":"hola"}],
    "tools":[{"name":"buscar","description":"Busca canciones",
              "input_schema":{"type":"object","properties":{"q":{"type":"string"}}}}]})"));
  EXPECT_FALSE(armar_cuerpo_anthropic("m", "", m, {}, 1).contains("tools"));

  for (const char* p : {"openai", "gemini", "deepseek", "groq", "openrouter", "ollama", "otro"}) {
    const json o = armar_cuerpo_openai(p, "mod", "", m, herramientas, 400);
    const bool nuevo = std::string(p) == "openai";
    EXPECT_EQ(o.contains("max_completion_tokens"), nuevo) << p;
    EXPECT_EQ(o.contains("max_tokens"), !nuevo) << p;
    EXPECT_EQ(o[nuevo ? "max_completion_tokens" : "max_tokens"], 400) << p;
    EXPECT_EQ(o["tools"], json::parse(R"([{"type":"function","function":{"name":"buscar",
      "description":"Busca canciones","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}])"));
    EXPECT_FALSE(armar_cuerpo_openai(p, "mod", "", m, {}, 1).contains("tools"));
  }
}

TEST(LecturaIA, RespuestaAnthropic) {
  auto l = leer_respuesta_anthropic(json::parse(R"({"content":[
      {"type":"text","text":"Hola, "},
      {"type":"tool_use","id":"tu1","name":"poner","input":{"id":3}},
      {"type":"tool_use","input":[1]},
      {"type":"text","text":"listo"},
      {"type":"thinking","text":"no va"}],
    "usage":{"input_tokens":12,"output_tokens":7}})"));
  EXPECT_EQ(l.texto, "Hola, listo");
  ASSERT_EQ(l.llamadas.size(), 2u);
  EXPECT_EQ(l.llamadas[0].id, "tu1");
  EXPECT_EQ(l.llamadas[0].nombre, "poner");
  EXPECT_EQ(l.llamadas[0].argumentos, json::parse(R"({"id":3})"));
  EXPECT_EQ(l.llamadas[1].id, "");
  EXPECT_EQ(l.llamadas[1].argumentos, json::object());
  EXPECT_EQ(l.tokens_entrada, 12);
  EXPECT_EQ(l.tokens_salida, 7);

  for (const char* vacia : {"[]", "null", "\"texto\"", R"({"content":"no es lista","usage":5})"}) {
    auto v = leer_respuesta_anthropic(json::parse(vacia));
    EXPECT_EQ(v.texto, "") << vacia;
    EXPECT_TRUE(v.llamadas.empty()) << vacia;
    EXPECT_EQ(v.tokens_entrada + v.tokens_salida, 0) << vacia;
  }
}

TEST(LecturaIA, RespuestaOpenAIConLlamadasImperfectas) {
  auto l = leer_respuesta_openai(json::parse(R"({"choices":[{"message":{"content":null,"tool_calls":[
      {"id":"a","function":{"name":"uno","arguments":"{\"x\":1}"}},
      {"function":{"name":"dos","arguments":"{no es json"}},
      {"id":"","function":{"arguments":"[1,2]"}},
      {"id":"d","function":{"name":"cuatro","arguments":{"y":2}}},
      {"id":"e","function":{"name":"cinco","arguments":7}}]}}],
    "usage":{"prompt_tokens":3,"completion_tokens":4}})"),
                                 1'700'000'000'123);
  EXPECT_EQ(l.texto, "");
  ASSERT_EQ(l.llamadas.size(), 5u);
  EXPECT_EQ(l.llamadas[0].argumentos, json::parse(R"({"x":1})"));
  EXPECT_EQ(l.llamadas[1].id, "llamada_1700000000123_1");
  EXPECT_EQ(l.llamadas[1].argumentos, json::object());
  EXPECT_EQ(l.llamadas[2].id, "llamada_1700000000123_2");
  EXPECT_EQ(l.llamadas[2].nombre, "");
  EXPECT_EQ(l.llamadas[2].argumentos, json::parse("[1,2]"));
  EXPECT_EQ(l.llamadas[3].argumentos, json::parse(R"({"y":2})"));
  EXPECT_EQ(l.llamadas[4].argumentos, json::object());
  EXPECT_EQ(l.tokens_entrada, 3);
  EXPECT_EQ(l.tokens_salida, 4);
}

TEST(LecturaIA, LosTokensSonEnterosConSignoDe64Bits) {
  struct Caso {
    const char* valor;
    int64_t tokens;
  };
  const Caso casos[] = {
      {"5", 5},
      {"-3", -3},
      {"1.5", 0},
      {"\"7\"", 0},
      {"null", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"18446744073709551616", 0},
  };
  for (const auto& c : casos) {
    auto uso = json::parse(std::string(R"({"input_tokens":)") + c.valor + R"(,"prompt_tokens":)" + c.valor + "}");
    EXPECT_EQ(leer_respuesta_anthropic(json{{"usage", uso}}).tokens_entrada, c.tokens) << c.valor;
    EXPECT_EQ(leer_respuesta_openai(json{{"usage", uso}}, 0).tokens_entrada, c.tokens) << c.valor;
  }
}

TEST(LecturaIA, MensajeDeErrorDelProveedor) {
  const std::string html = "<html>" + std::string(994, 'x');
  std::string largo_unicode;
  for (int i = 0; i < 400; ++i) largo_unicode += "ñ";
  struct Caso {
    std::string cuerpo;
    std::string mensaje;
  };
  const Caso casos[] = {
      {R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})", "bad key"},
      {R"({"error":"cuota agotada"})", "cuota agotada"},
      {R"([{"error":{"code":400,"message":"modelo inválido"}}])", "modelo inválido"},
      {R"({"error":{"code":5}})", R"({"error":{"code":5}})"},
      {html, html.substr(0, 300)},
      {largo_unicode, primeros_caracteres(largo_unicode, 300)},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_error_proveedor(c.cuerpo), c.mensaje) << c.cuerpo.substr(0, 40);
  EXPECT_EQ(contar_caracteres(leer_error_proveedor(largo_unicode)), 300u);

  // Broken UTF-8 from a server must come out as text that JSON can carry.
  const std::string roto = "fallo \xC3\x28 \xFF fin";
  const std::string leido = leer_error_proveedor(roto);
  EXPECT_TRUE(es_utf8_valido(leido));
  EXPECT_NE(leido.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NO_THROW((void)json(leido).dump());
  EXPECT_EQ(leer_error_proveedor("{\"error\":{\"message\":\"clave \xFF mala\"}}"), "clave \xEF\xBF\xBD mala");
}

TEST(RegistrosIA, UnaLlamadaSinAlgunaClaveSeRechazaNombrandoLaClave) {
  for (const char* falta : {"id", "nombre", "argumentos"}) {
    json llamada = {{"id", "c"}, {"nombre", "n"}, {"argumentos", json::object()}};
    llamada.erase(falta);
    json m = json::array({{{"rol", "assistant"}, {"llamadas", json::array({llamada})}}});
    try {
      (void)m.get<std::vector<MensajeIA>>();
      ADD_FAILURE() << falta;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("`") + falta + "`"), std::string::npos) << e.what();
    }
  }
  // Every key of a message may be missing.
  auto m = json::parse(R"([{}])").get<std::vector<MensajeIA>>();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].rol, "");
  EXPECT_TRUE(m[0].llamadas.empty());
}

}  // namespace
}  // namespace orquil::prueba
