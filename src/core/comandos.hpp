#pragma once
// The command table is data: name, kind, typed argument list and handler. Arguments are decoded
// and checked before any handler runs; a handler only sees values of the declared types.
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/carriles.hpp"
#include "core/json.hpp"
#include "core/respuesta.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

// What a successful run changes that other pages keep a copy of, declared with the command:
// t.registrar("x", TipoComando::Sincrono, cambia("biblioteca"), {...}, manejador).
struct Cambia {
  std::vector<std::string> que;
};
template <class... T>
Cambia cambia(T... que) {
  return Cambia{{std::string(que)...}};
}

enum class TipoArg {
  Texto,
  Entero,     // 64-bit signed
  Entero32,   // 32-bit signed
  Natural,    // 64-bit unsigned
  Natural32,  // 32-bit unsigned
  Numero,     // held as float
  Numero64,   // held as double
  Booleano,
  ListaEnteros,
  ListaTextos,
  Ruta,        // a text that names a file or folder: held as std::string
  ListaRutas,  // held as std::vector<std::string>
  ListaPares,  // [[integer, integer|null], ...]
  Registro,    // one record, decoded by its own function
};

// What a record argument's decoder returns: the decoded value, or the reader's reason.
using DecodificadorRegistro = std::function<Resultado<std::any>(const json&)>;

struct ArgSpec {
  std::string clave;
  TipoArg tipo;
  bool opcional = false;
  DecodificadorRegistro registro = {};  // only for TipoArg::Registro
};

using Par = std::pair<int64_t, std::optional<int64_t>>;

// The name of an argument as a handler reads it: only a string literal, so a stray index can never
// pass for a name.
struct ClaveArg {
  template <size_t N>
  consteval ClaveArg(const char (&s)[N]) : texto(s, N - 1) {}  // NOLINT: implicit by design
  std::string_view texto;
};

// Decoded arguments, read by the names of the command's own argument list: inserting an argument
// moves no other. An optional argument that was absent or null holds no value. Reading a name the
// command does not declare, or as another type, throws with the name (the dispatcher answers it as
// "Error interno en ...").
class Args {
 public:
  Args(const std::vector<ArgSpec>& declarados, std::vector<std::any> valores);

  bool tiene(ClaveArg clave) const { return valor(clave).has_value(); }
  template <class T>
  const T& get(ClaveArg clave) const {
    const std::any& v = valor(clave);
    const T* p = std::any_cast<T>(&v);
    if (!p) tipo_distinto(clave);
    return *p;
  }
  template <class T>
  std::optional<T> opt(ClaveArg clave) const {
    if (!tiene(clave)) return std::nullopt;
    return get<T>(clave);
  }
  const std::string& texto(ClaveArg c) const { return get<std::string>(c); }
  int64_t entero(ClaveArg c) const { return get<int64_t>(c); }
  int32_t entero32(ClaveArg c) const { return get<int32_t>(c); }
  uint64_t natural(ClaveArg c) const { return get<uint64_t>(c); }
  uint32_t natural32(ClaveArg c) const { return get<uint32_t>(c); }
  float numero(ClaveArg c) const { return get<float>(c); }
  double numero64(ClaveArg c) const { return get<double>(c); }
  bool booleano(ClaveArg c) const { return get<bool>(c); }
  const std::vector<int64_t>& enteros(ClaveArg c) const { return get<std::vector<int64_t>>(c); }
  const std::vector<std::string>& textos(ClaveArg c) const { return get<std::vector<std::string>>(c); }

 private:
  const std::any& valor(ClaveArg clave) const;
  [[noreturn]] static void tipo_distinto(ClaveArg clave);

  std::vector<std::pair<std::string, std::any>> v_;
};

using Manejador = std::function<Resultado<json>(const Args&, Contexto&)>;
// For answers that can be large: the handler writes the JSON text itself, whole (TextoJson) or in
// pieces as it is sent (FuenteJson; core/respuesta.hpp).
using ManejadorTexto = std::function<Resultado<Respuesta>(const Args&, Contexto&)>;

struct Comando {
  std::string nombre;
  TipoComando tipo = TipoComando::Sincrono;
  std::vector<ArgSpec> args;
  Manejador manejador;
  ManejadorTexto manejador_texto = {};  // set instead of `manejador`
  // What a successful run changes that other pages keep a copy of ("pauta", "listas",
  // "programadas", "biblioteca", "ajustes"); empty when nothing. The dispatcher announces each as
  // "orquil://cambio" {que} after the answer, so every page reloads that copy.
  std::vector<std::string> cambios = {};
  // Non-empty: the command runs only in the one-command mode, and the page's transports (the
  // window's bridge, the server) answer this text instead.
  std::string solo_linea_de_comando = {};
};

class TablaComandos {
 public:
  // Registering a name twice, or declaring one argument name twice, is a programming error and
  // aborts start-up.
  void registrar(Comando c);
  void registrar(std::string nombre, TipoComando tipo, std::vector<ArgSpec> args, Manejador m) {
    registrar(Comando{std::move(nombre), tipo, std::move(args), std::move(m)});
  }
  void registrar(std::string nombre, TipoComando tipo, Cambia cambios, std::vector<ArgSpec> args, Manejador m) {
    registrar(Comando{std::move(nombre), tipo, std::move(args), std::move(m), {}, std::move(cambios.que)});
  }
  void registrar_texto(std::string nombre, TipoComando tipo, std::vector<ArgSpec> args, ManejadorTexto m) {
    registrar(Comando{std::move(nombre), tipo, std::move(args), {}, std::move(m)});
  }
  void registrar_texto(std::string nombre, TipoComando tipo, Cambia cambios, std::vector<ArgSpec> args,
                       ManejadorTexto m) {
    registrar(Comando{std::move(nombre), tipo, std::move(args), {}, std::move(m), std::move(cambios.que)});
  }
  // Keeps a registered command to the one-command mode; `rechazo` is what the page is answered.
  void reservar_a_linea_de_comando(std::string_view nombre, std::string rechazo);
  const Comando* buscar(std::string_view nombre) const;
  std::vector<std::string> nombres() const;

 private:
  std::map<std::string, Comando, std::less<>> comandos_;
};

// The arguments exactly as a transport delivered them: a JSON value, or raw bytes.
struct BytesCrudos {
  std::string datos;
};
using Carga = std::variant<json, BytesCrudos>;

// Decodes the arguments in declared order, stopping at the first failure, with the rejection
// text "invalid args `{}` for command `{}`: {}".
Resultado<Args> decodificar_args(const Comando& c, const Carga& carga);

std::string texto_comando_desconocido(std::string_view nombre);

// The reader's text for a value of the wrong JSON type, for record decoders:
// "invalid type: string \"x\", expected a boolean".
std::string texto_tipo_invalido(const json& valor, std::string_view esperado);

namespace arg {

ArgSpec texto(std::string clave);
ArgSpec entero(std::string clave);
ArgSpec entero32(std::string clave);
ArgSpec natural(std::string clave);
ArgSpec natural32(std::string clave);
ArgSpec numero(std::string clave);
ArgSpec numero64(std::string clave);
ArgSpec booleano(std::string clave);
ArgSpec enteros(std::string clave);
ArgSpec textos(std::string clave);
// A path or file name, or a list of them. Decoded as texts, but a NUL character is refused with
// its own Spanish text: the system would read the name only up to it and act on another file.
ArgSpec ruta(std::string clave);
ArgSpec rutas(std::string clave);
ArgSpec pares(std::string clave);
ArgSpec opcional(ArgSpec a);

// A record decoded by a function json -> Resultado<T>; the error is the reader's reason.
template <class T, class F>
ArgSpec registro(std::string clave, F decodificar) {
  return ArgSpec{std::move(clave), TipoArg::Registro, false,
                 [decodificar](const json& j) -> Resultado<std::any> {
                   Resultado<T> r = decodificar(j);
                   if (!r) return fallo(r.error());
                   return std::any(std::move(r).valor());
                 }};
}

// A record (or list of records) read through nlohmann's from_json for T.
template <class T>
ArgSpec registro(std::string clave) {
  return registro<T>(std::move(clave), [](const json& j) -> Resultado<T> {
    try {
      return j.get<T>();
    } catch (const std::exception& e) {
      return fallo(e.what());
    }
  });
}

}  // namespace arg

}  // namespace orquil
