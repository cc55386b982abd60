// Arbitrary bytes as a command's arguments: the strict JSON reader, then decoding against every
// registered command and a command that takes one argument of each type. Nothing may crash.
#include <cstdint>
#include <string_view>

#include "core/comandos.hpp"
#include "shell/app.hpp"
#include "core/registro_json.hpp"

using namespace orquil;

namespace {

struct Punto {
  int64_t x;
  std::optional<double> y;
};

// Built once, on the first call, and then shared by every input, since registering all the
// commands is work that does not depend on the bytes under test.
const TablaComandos& tabla() {
  static TablaComandos t = [] {
    TablaComandos t;
    registrar_todos_los_comandos(t);
    // This body does not run here, because the loop below only decodes arguments; registrar still
    // needs a handler to accept the command.
    auto nada = [](const Args&, Contexto&) -> Resultado<json> { return json(); };
    t.registrar("todos", TipoComando::Sincrono,
                {arg::texto("t"), arg::entero("e"), arg::entero32("e32"), arg::natural("n"), arg::natural32("n32"),
                 arg::numero("f"), arg::numero64("d"), arg::booleano("b"), arg::enteros("le"), arg::textos("lt"),
                 arg::pares("lp"),
                 arg::registro<Punto>("p",
                                      [](const json& j) -> Resultado<Punto> {
                                        // An exception raised while the fields are read becomes a
                                        // failed Resultado, so a malformed Punto is an ordinary
                                        // decoding error and does not end the run.
                                        try {
                                          CamposRegistro c(j, "Punto", {"x", "y"});
                                          return Punto{c.req<int64_t>("x"), c.opt<double>("y")};
                                        } catch (const std::exception& e) {
                                          return fallo(e.what());
                                        }
                                      }),
                 arg::opcional(arg::texto("o"))},
                nada);
    return t;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  auto doc = parsear_json_estricto(texto);
  // Input the strict reader rejects is still used: it goes on as raw bytes, so the decoder meets
  // both kinds of payload.
  Carga carga = doc ? Carga(*doc) : Carga(BytesCrudos{std::string(texto)});
  for (const auto& nombre : tabla().nombres()) {
    // The names come from this same table, so buscar is dereferenced without a test.
    auto r = decodificar_args(*tabla().buscar(nombre), carga);
    (void)r;
  }
  // Writing the document back is tried only when parsing succeeded; the text is dropped, as only a
  // crash matters.
  if (doc) (void)a_texto(*doc);
  return 0;
}
