// JSON text written by hand must be exactly the text of the tree writer for the same value.
#include <cmath>
#include <limits>

#include "apoyo.hpp"
#include "core/respuesta.hpp"

namespace orquil::prueba {
namespace {

// Writes `v` through the hand writer's calls, as a large-list handler would.
void recorrer(EscritorJson& e, const json& v) {
  // Objects and lists recurse between their opening and closing calls, and no separator is written
  // here: commas and colons are left to the writer. Members go out in the order the tree iterates
  // them, which the comparison with the tree's own text needs.
  switch (v.type()) {
    case json::value_t::object:
      e.abrir_objeto();
      for (const auto& [k, x] : v.items()) {
        e.clave(k);
        recorrer(e, x);
      }
      e.cerrar_objeto();
      break;
    case json::value_t::array:
      e.abrir_lista();
      for (const auto& x : v) recorrer(e, x);
      e.cerrar_lista();
      break;
    case json::value_t::string: e.texto(v.get_ref<const std::string&>()); break;
    case json::value_t::number_integer: e.entero(v.get<int64_t>()); break;
    case json::value_t::number_float: e.real(v.get<double>()); break;
    case json::value_t::boolean: e.booleano(v.get<bool>()); break;
    // Null ends here, and so would an unsigned number, which has a type of its own in the library.
    // Values given to this function should therefore be built from signed integers, as json(0) is.
    default: e.nulo(); break;
  }
}

// The writer puts its output straight into s, so s is complete once the outermost value is
// written; there is no closing step.
std::string a_mano(const json& v) {
  std::string s;
  EscritorJson e(s);
  recorrer(e, v);
  return s;
}

const std::vector<std::string>& textos_raros() {
  // Both ends of each rule are here. For example, \xe0\xa0\x80 is the lowest valid three-byte
  // sequence and \xe0\x9f\xbf, just below it, is overlong, so a check of the lead byte alone would
  // let it through. The text with a zero byte needs its length, 13, because without it the string
  // would stop after "nulo ".
  static const std::vector<std::string> v = {
      "",
      "simple",
      "solo \"comillas\"",
      "solo \\barras\\",
      "con \"comillas\" y \\barras\\ / y 'apóstrofos'",
      std::string("control \x01\x02\x1f y \b\f\n\r\t fin"),
      std::string("nulo \0 dentro", 13),
      "borrar \x7f",
      "ñandú árbol Ü € ✓",
      "fuera del plano básico: \xF0\x9D\x84\x9E \xF0\x9F\x8E\xB5",
      "UTF-8 roto: \xff\xfe",
      "secuencia cortada \xe2\x82",
      "larga \xc0\xaf de más",
      "sustituto \xed\xa0\x80 suelto",
      "cortada al final \xf0\x9f\x8e",
      "bordes válidos \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
      "larga de tres \xe0\x9f\xbf y de cuatro \xf0\x8f\xbf\xbf",
      "más allá de U+10FFFF \xf4\x90\x80\x80 \xf5\x80\x80\x80",
      "continuación suelta \x80 y \xc1\xbf",
      "ñ \xc3",
  };
  return v;
}

}  // namespace

TEST(EscritorJson, EscribeLoMismoQueElArbol) {
  // JSON has no way to write NaN or the infinities; the tree library writes null for them, and the
  // hand writer has to do the same.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<json> casos = {
      json(nullptr), json(true), json(false), json(0), json(-1),
      json(std::numeric_limits<int64_t>::min()), json(std::numeric_limits<int64_t>::max()),
      json(0.0), json(-0.0), json(1.0), json(3.0), json(215.5), json(0.1), json(-14.2), json(1e-7), json(1e21),
      json(1e22), json(123456789012345678.0), json(5e-324), json(1.7976931348623157e308), json(0.30000000000000004),
      json(double(0.1f)), json(nan), json(inf), json(-inf),
      json::array(), json::object(), json::array({json::array(), json::object(), json::array({json::array()})}),
      json{{"a", 1}, {"b", json::array({1, 2.5, nullptr, "x"})}, {"c", json::object()}},
      json::array({json{{"z", 1}, {"a", 2}}, json{{"z", 3}, {"a", json::array({json::array({30.0, 33.5})})}}}),
  };
  for (const auto& t : textos_raros()) {
    casos.push_back(json(t));
    // Each text also serves as a key, since keys need the same escaping and repair as values. The
    // "k" in front keeps the two keys different, even for the empty text, so the object always has
    // two members.
    casos.push_back(json{{t, t}, {"k" + t, json::array({t, t})}});
  }
  for (const auto& v : casos) EXPECT_EQ(a_mano(v), a_texto(v)) << a_texto(v);
}

TEST(EscritorJson, CamposDeTiposDeLaAplicacion) {
  std::string s;
  EscritorJson e(s);
  e.abrir_objeto();
  e.campo("i", 7);
  e.campo("u", uint32_t(8));
  // 0.5 is exact in both float and double, so its text is the same whether or not the value is
  // widened first.
  e.campo("f", 0.5f);
  e.campo("b", true);
  e.campo("t", std::string("x"));
  e.campo("c", "y");
  // An empty optional still writes its key, with null as the value; a full one, as in "p", writes
  // just what it holds.
  e.campo("o", std::optional<double>());
  e.campo("p", std::optional<std::string>("z"));
  e.campo("n", nullptr);
  e.campo("v", json{{"k", json::array({1})}});
  e.cerrar_objeto();
  EXPECT_EQ(s, R"({"i":7,"u":8,"f":0.5,"b":true,"t":"x","c":"y","o":null,"p":"z","n":null,"v":{"k":[1]}})");
}

// A handler registered with a written text answers through every path exactly as a value would.
TEST(EscritorJson, RespuestaEscritaPasaIntactaPorElDespacho) {
  CarpetaTemporal carpeta;
  Contexto ctx(carpeta.ruta(), std::make_shared<EmisorGrabador>());
  json valor = json::array();
  for (const auto& t : textos_raros()) valor.push_back(json{{"t", t}, {"d", 0.1}});
  // Both this handler and "valor" capture the same list by reference, so the two answers compared
  // below come from one source, one as finished text and the other as a tree.
  ctx.tabla().registrar_texto("lista", TipoComando::Asincrono, {}, [&](const Args&, Contexto&) -> Resultado<TextoJson> {
    return TextoJson{a_mano(valor)};
  });
  ctx.tabla().registrar_texto("falla", TipoComando::Sincrono, {},
                              [](const Args&, Contexto&) -> Resultado<TextoJson> { return fallo("No hay lista"); });
  ctx.tabla().registrar("valor", TipoComando::Sincrono, {}, [&](const Args&, Contexto&) -> Resultado<json> {
    return valor;
  });

  auto texto = ejecutar_comando_respuesta(ctx, "lista", json::object());
  ASSERT_TRUE(texto);
  auto arbol = ejecutar_comando_respuesta(ctx, "valor", json::object());
  ASSERT_TRUE(arbol);
  // First against an envelope built wholly as a tree, then against the one that the ordinary
  // handler gets: the comparison is of text, so spacing and member order count too.
  EXPECT_EQ(sobre_respuesta(texto), a_texto(json{{"ok", true}, {"valor", valor}}));
  EXPECT_EQ(sobre_respuesta(texto), sobre_respuesta(arbol));
  // Callers inside the program get the text read back as a value (invalid UTF-8 already replaced).
  auto leido = ejecutar_comando(ctx, "lista", json::object());
  ASSERT_TRUE(leido);
  // Compared as text because the strings read back hold replacement characters where valor still
  // holds the broken bytes; the two trees are not equal, but they are written alike.
  EXPECT_EQ(a_texto(*leido), a_texto(valor));

  auto error = ejecutar_comando_respuesta(ctx, "falla", json::object());
  EXPECT_EQ(sobre_respuesta(error), R"({"ok":false,"error":"No hay lista"})");
  // Called from inside the program, the failure arrives as the bare message, without the envelope.
  EXPECT_EQ(ejecutar_comando(ctx, "falla", json::object()).error(), "No hay lista");
}

}  // namespace orquil::prueba
