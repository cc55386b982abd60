/*
 * Exercises command dispatch from the payload to the answer, then the pieces around it: strict
 * JSON parsing, the state registry, application setup and the channel. The fixture registers
 * commands in a context of its own, and one of them echoes its decoded arguments as JSON so that
 * tests can compare them. That handler also counts its runs, which shows whether a bad call was
 * refused before reaching it. Most calls run through the direct entry point and return their
 * result, while the ordering test uses the one that answers through a callback.
 */
#include <atomic>
#include <future>
#include <thread>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "core/bd.hpp"
#include "core/registro_json.hpp"

namespace orquil::prueba {
namespace {

struct Punto {
  int64_t x = 0;
  std::optional<double> y;
};

// Turns whatever the field reader throws into a failed result, so its message ends up as the
// reason in the argument error, for instance "missing field `x`". The order of the names, x then
// y, is also the order in which a positional list is read.
Resultado<Punto> leer_punto(const json& j) {
  try {
    CamposRegistro c(j, "Punto", {"x", "y"});
    return Punto{c.req<int64_t>("x"), c.opt<double>("y")};
  } catch (const std::exception& e) {
    return fallo(e.what());
  }
}

// A context whose table holds test commands of every argument type.
class Despacho : public ::testing::Test {
 protected:
  Despacho() : ctx(carpeta.ruta(), std::make_shared<EmisorGrabador>()) {
    // The order of this list is behaviour that tests rely on: arguments are checked in it, and the
    // first that fails is the one named. Only the last may be absent.
    ctx.tabla().registrar(
        "todos", TipoComando::Sincrono,
        {arg::texto("t"), arg::entero("e"), arg::entero32("e32"), arg::natural("n"), arg::natural32("n32"),
         arg::numero("f"), arg::numero64("d"), arg::booleano("b"), arg::enteros("le"), arg::textos("lt"),
         arg::pares("lp"), arg::registro<Punto>("punto", leer_punto), arg::opcional(arg::texto("opt"))},
        [this](const Args& a, Contexto&) -> Resultado<json> {
          // Reached only once every argument has decoded, so a count of zero proves that a refused
          // call never got this far.
          ++ejecutados;
          const auto& pares = a.get<std::vector<Par>>("lp");
          const auto& p = a.get<Punto>("punto");
          // The keys follow the declared order, with "t" first, because a test reads the first key
          // of the answer. An absent y or opt is written as null, and the test for an empty list
          // guards the access to the first pair.
          return json{{"t", a.texto("t")}, {"e", a.entero("e")}, {"e32", a.entero32("e32")}, {"n", a.natural("n")},
                      {"n32", a.natural32("n32")}, {"f", a.numero("f")}, {"d", a.numero64("d")}, {"b", a.booleano("b")},
                      {"le", a.enteros("le")}, {"lt", a.textos("lt")}, {"pares", pares.size()},
                      {"segundo_nulo", !pares.empty() && !pares[0].second}, {"px", p.x}, {"py", p.y ? json(*p.y) : json()},
                      {"opt", a.tiene("opt") ? json(a.texto("opt")) : json()}};
        });
    ctx.tabla().registrar("revienta", TipoComando::Sincrono, {},
                          [](const Args&, Contexto&) -> Resultado<json> { throw std::runtime_error("boom"); });
    ctx.tabla().registrar("falla_bd", TipoComando::Sincrono, {},
                          [](const Args&, Contexto&) -> Resultado<json> { throw ErrorBd("UNIQUE constraint failed: x.y"); });
  }

  // A payload that every declared type accepts, which tests copy and spoil one key at a time. The
  // two naturals sit at the top of their ranges, 2^64-1 and 2^32-1, "extra" is declared nowhere,
  // and "opt" is left out. Nested braces become a JSON object only when each element is a pair
  // starting with a string, so "punto" is an object and "lp" a list of lists.
  json valido() const {
    return {{"t", "hola"}, {"e", -5}, {"e32", 7}, {"n", 18446744073709551615ull}, {"n32", 4294967295u},
            {"f", 0.5}, {"d", 1.25}, {"b", true}, {"le", {1, 2}}, {"lt", {"a"}},
            {"lp", {{1, nullptr}, {2, 3}}}, {"punto", {{"x", 4}}}, {"extra", "ignorado"}};
  }
  Resultado<json> llamar(const std::string& n, Carga c) { return ejecutar_comando(ctx, n, std::move(c)); }

  // Declared before the context, which is built from its path: members are constructed in this
  // order and destroyed in reverse, so the folder outlives the context.
  CarpetaTemporal carpeta;
  Contexto ctx;
  std::atomic<int> ejecutados{0};
};

TEST_F(Despacho, DecodificaCadaTipoEIgnoraMiembrosDeMas) {
  auto r = llamar("todos", valido());
  ASSERT_TRUE(r.ok()) << r.error();
  // The largest unsigned 64-bit value has to come back whole; a pass through a signed integer
  // would turn it into -1.
  EXPECT_EQ((*r)["n"], json(18446744073709551615ull));
  EXPECT_EQ((*r)["segundo_nulo"], json(true));
  EXPECT_EQ((*r)["px"], json(4));
  EXPECT_EQ((*r)["opt"], json(nullptr));
  // The answer keeps the declared member order.
  EXPECT_EQ(r->begin().key(), "t");
}

TEST_F(Despacho, OpcionalAusenteONuloNoDaValor) {
  auto j = valido();
  j["opt"] = nullptr;
  EXPECT_EQ((*llamar("todos", j))["opt"], json(nullptr));
  j["opt"] = "x";
  EXPECT_EQ((*llamar("todos", j))["opt"], json("x"));
}

TEST_F(Despacho, RegistroComoObjetoOComoListaPosicional) {
  auto j = valido();
  // Position takes the place of names here: 9 goes to x and 1.5 to y.
  j["punto"] = json::array({9, 1.5});
  auto r = llamar("todos", j);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["px"], json(9));
  EXPECT_EQ((*r)["py"], json(1.5));
}

TEST_F(Despacho, RechazaAntesDeEjecutarConElTextoExacto) {
  struct Caso {
    const char* clave;
    json valor;  // null = remove the key
    const char* razon;
  };
  // The integer rows sit just past a limit: 2147483648 is 2^31, one more than an i32 holds, and
  // 4294967296 is 2^32, one more than a u32 holds. A float is refused as an integer even when it
  // is whole, as 7.0 shows.
  const Caso casos[] = {
      {"t", json(), "command todos missing required key t"},
      {"t", json(nullptr), "invalid type: null, expected a string"},
      {"e", json(7.5), "invalid type: floating point `7.5`, expected i64"},
      {"e", json(7.0), "invalid type: floating point `7.0`, expected i64"},
      {"e", json("7"), "invalid type: string \"7\", expected i64"},
      {"e32", json(2147483648ll), "invalid value: integer `2147483648`, expected i32"},
      {"n", json(-1), "invalid value: integer `-1`, expected u64"},
      {"n32", json(4294967296ll), "invalid value: integer `4294967296`, expected u32"},
      {"f", json(true), "invalid type: boolean `true`, expected f32"},
      {"b", json(1), "invalid type: integer `1`, expected a boolean"},
      {"le", json::array({1, 2.5}), "invalid type: floating point `2.5`, expected i64"},
      {"lt", json("a"), "invalid type: string \"a\", expected a sequence"},
      {"lp", json::array({json::array({1})}), "invalid length 1, expected a tuple of size 2"},
      {"punto", json::object({{"y", 1}}), "missing field `x`"},
  };
  for (const auto& c : casos) {
    auto j = valido();
    // The first two rows both carry a null value, so only the expected reason tells them apart:
    // one removes the key, the other sends an explicit null, and each has its own message.
    if (c.valor.is_null() && std::string(c.razon).find("missing required") != std::string::npos)
      j.erase(c.clave);
    else
      j[c.clave] = c.valor;
    auto r = llamar("todos", j);
    ASSERT_FALSE(r.ok()) << c.clave;
    EXPECT_EQ(r.error(), fmt::format("invalid args `{}` for command `todos`: {}", c.clave, c.razon));
  }
  EXPECT_EQ(ejecutados.load(), 0);
}

TEST_F(Despacho, ElPrimerArgumentoQueFallaEsElQueSeNombra) {
  // Here "t" is missing and "e" has the wrong type; "t" is named because it is declared first.
  auto r = llamar("todos", json::object({{"e", "x"}}));
  EXPECT_EQ(r.error(), "invalid args `t` for command `todos`: command todos missing required key t");
  r = llamar("todos", json::array());  // JSON, but not an object
  EXPECT_EQ(r.error(), "invalid args `t` for command `todos`: command todos missing required key t");
  r = llamar("todos", BytesCrudos{"\x01\x02"});
  EXPECT_EQ(r.error(),
            "invalid args `t` for command `todos`: command todos expected a value for key t but the IPC call "
            "used a bytes payload");
  EXPECT_EQ(ejecutados.load(), 0);
}

TEST_F(Despacho, NombresExactosYSensiblesAMayusculas) {
  // Names are matched without trimming or case folding, and the error repeats the name as it was
  // received, even an empty one.
  for (const char* n : {"Todos", "todos ", " todos", "todo", ""})
    EXPECT_EQ(llamar(n, json::object()).error(), fmt::format("Command {} not found", n));
}

TEST_F(Despacho, UnaExcepcionEsUnaRespuestaYNoUnaCaida) {
  // An ordinary exception is wrapped with the command's name, while a database error reaches the
  // caller with its own text unchanged.
  EXPECT_EQ(llamar("revienta", json::object()).error(), "Error interno en revienta: boom");
  EXPECT_EQ(llamar("falla_bd", json::object()).error(), "UNIQUE constraint failed: x.y");
}

// A handler reads its arguments by the names its own list declares; any other name, or a declared
// one read as another type, is refused with the name instead of reading a neighbour's value.
TEST_F(Despacho, UnNombreNoDeclaradoOLeidoComoOtroTipoFallaNombrandolo) {
  // The call below does send a member "otro", yet the handler cannot read it because the list
  // declares only "t".
  ctx.tabla().registrar("lee_otro", TipoComando::Sincrono, {arg::texto("t")},
                        [](const Args& a, Contexto&) -> Resultado<json> { return json(a.texto("otro")); });
  ctx.tabla().registrar("lee_como_entero", TipoComando::Sincrono, {arg::texto("t")},
                        [](const Args& a, Contexto&) -> Resultado<json> { return json(a.entero("t")); });
  EXPECT_EQ(llamar("lee_otro", json{{"t", "x"}, {"otro", "y"}}).error(),
            "Error interno en lee_otro: argumento no declarado: otro");
  EXPECT_EQ(llamar("lee_como_entero", json{{"t", "x"}}).error(),
            "Error interno en lee_como_entero: argumento sin valor de ese tipo: t");
  auto nada = [](const Args&, Contexto&) -> Resultado<json> { return json(nullptr); };
  // A repeated name is refused at registration, before any call could find two values under it.
  EXPECT_THROW(ctx.tabla().registrar("dos_veces", TipoComando::Sincrono, {arg::texto("t"), arg::entero("t")}, nada),
               std::logic_error);
}

TEST_F(Despacho, LosSincronosVanEnOrdenYLosAsincronosNoLosEsperan) {
  // Holds the slow command inside its handler until the test releases it, so the order does not
  // depend on timing.
  std::promise<void> soltar;
  auto soltado = soltar.get_future().share();
  std::vector<int> orden;
  std::mutex m;
  ctx.tabla().registrar("lento", TipoComando::Sincrono, {}, [&](const Args&, Contexto&) -> Resultado<json> {
    soltado.wait();
    std::lock_guard lk(m);
    orden.push_back(1);
    return json(1);
  });
  ctx.tabla().registrar("rapido", TipoComando::Sincrono, {}, [&](const Args&, Contexto&) -> Resultado<json> {
    std::lock_guard lk(m);
    orden.push_back(2);
    return json(2);
  });
  ctx.tabla().registrar("asincrono", TipoComando::Asincrono, {},
                        [](const Args&, Contexto&) -> Resultado<json> { return json(3); });
  std::promise<void> p1, p2;
  despachar_comando(ctx, "lento", json::object(), [&](Resultado<Respuesta>) { p1.set_value(); });
  // A promise hands out its future only once, so it is kept here for the two waits below.
  auto rapido_respondio = p2.get_future();
  despachar_comando(ctx, "rapido", json::object(), [&](Resultado<Respuesta>) { p2.set_value(); });
  // While the slow synchronous command holds the command thread, an asynchronous one answers.
  EXPECT_EQ(*llamar("asincrono", json::object()), json(3));
  // The quick command is queued behind the slow one, so it must still be unanswered after this
  // wait.
  EXPECT_EQ(rapido_respondio.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Has to come before the waits below, since the slow command cannot finish without it. Those
  // waits also keep the locals captured by reference alive until both callbacks have run.
  soltar.set_value();
  p1.get_future().wait();
  ASSERT_EQ(rapido_respondio.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard lk(m);
  EXPECT_EQ(orden, (std::vector<int>{1, 2}));
}

TEST(JsonEstricto, RechazaClavesRepetidasEnCualquierNivel) {
  // Repetition counts within one object only: the same key at another level or in a sibling object
  // is accepted, while a repeat with an equal value is still refused.
  EXPECT_FALSE(parsear_json_estricto(R"({"a":1,"a":2})").ok());
  EXPECT_FALSE(parsear_json_estricto(R"({"x":[{"b":1,"b":1}]})").ok());
  EXPECT_TRUE(parsear_json_estricto(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})").ok());
  auto r = parsear_json_estricto(R"({"z":1,"a":[1,{"k":null}],"m":"ñ"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(a_texto(*r), R"({"z":1,"a":[1,{"k":null}],"m":"ñ"})");
  EXPECT_FALSE(parsear_json_estricto("{} x").ok());
  EXPECT_FALSE(parsear_json_estricto("").ok());
}

TEST(Estados, ElPrimerValorRegistradoSeQueda) {
  RegistroEstados r;
  auto a = std::make_shared<int>(1);
  // Registering returns the value that is kept, so the second call, which offers 2, gets back the
  // 1 already stored.
  EXPECT_EQ(r.registrar(a), a);
  EXPECT_EQ(*r.registrar(std::make_shared<int>(2)), 1);
  EXPECT_EQ(r.obtener<int>(), 1);
  EXPECT_THROW(r.obtener<double>(), std::logic_error);
}

TEST(Arranque, LosTresEstadosEstanYNoSeCreaLaBase) {
  ContextoPrueba p;
  EXPECT_NE(p.ctx->estados().buscar<CanalMotor>(), nullptr);
  EXPECT_NE(p.ctx->estados().buscar<ControlStreaming>(), nullptr);
  EXPECT_NE(p.ctx->estados().buscar<EstadoMicrofono>(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(p.carpeta / "datos" / "orquil.db"));
  // A second setup keeps the first channel.
  auto canal = p.ctx->estados().buscar<CanalMotor>();
  // Setup runs again on the same context, and comparing pointers proves that the channel was not
  // replaced by an equal one.
  preparar_aplicacion(*p.ctx, p.medidor);
  EXPECT_EQ(p.ctx->estados().buscar<CanalMotor>(), canal);
}

TEST(Canal, EnviarFallaCuandoElReceptorYaNoEsta) {
  auto [tx, rx] = crear_canal<int>();
  ASSERT_TRUE(tx.enviar(1).ok());
  int v = 0;
  EXPECT_EQ(rx.recibir(v, std::chrono::milliseconds(0)), Recepcion::Mensaje);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rx.recibir(v, std::chrono::milliseconds(1)), Recepcion::SinMensaje);
  { auto muerto = std::move(rx); }
  // The block above moved the receiver into a local that was destroyed at its closing brace, so
  // this send finds no one at the other end and reports it as an error.
  EXPECT_EQ(tx.enviar(2).error(), "sending on a closed channel");
}

}  // namespace
}  // namespace orquil::prueba
