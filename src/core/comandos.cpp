/*
 * Holds the command table and turns a call's payload into the typed values a handler reads.
 * Registration fills a map keyed by command name and throws std::logic_error on a clash. For a
 * call, decodificar_args walks the declared arguments in order, finds each value by key, screens
 * paths for NUL, converts the value through decodificar_valor and builds an Args. The specs and
 * the values are matched by position, so each declared argument must yield exactly one slot, an
 * empty one when an optional argument is absent.
 */
#include "core/comandos.hpp"

#include "core/rutinas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/rutinas.hpp"

namespace orquil {

void TablaComandos::registrar(Comando c) {
  // Copied first because the emplace below moves c away, and the name is still needed as the key
  // and in the error text.
  std::string nombre = c.nombre;
  for (size_t i = 0; i < c.args.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (c.args[i].clave == c.args[j].clave)
        throw std::logic_error("argumento declarado dos veces: " + c.args[i].clave + " en " + nombre);
  // emplace never overwrites, so on a clash the command registered first stays in the table.
  if (!comandos_.emplace(nombre, std::move(c)).second)
    throw std::logic_error("comando registrado dos veces: " + nombre);
}

// Must run after registrar for the same name, since it edits the stored entry and throws when
// there is none.
void TablaComandos::reservar_a_linea_de_comando(std::string_view nombre, std::string rechazo) {
  auto it = comandos_.find(nombre);
  if (it == comandos_.end()) throw std::logic_error("comando sin registrar: " + std::string(nombre));
  it->second.solo_linea_de_comando = std::move(rechazo);
}

// The pointer leads into the map's own node, which later registrations do not move; an unknown
// name gives nullptr.
const Comando* TablaComandos::buscar(std::string_view nombre) const {
  auto it = comandos_.find(nombre);
  return it == comandos_.end() ? nullptr : &it->second;
}

// Names come out in the map's sorted order, not in the order of registration.
std::vector<std::string> TablaComandos::nombres() const {
  std::vector<std::string> v;
  for (const auto& [n, _] : comandos_) v.push_back(n);
  return v;
}

// Pairs the i-th declared name with the i-th value. Fewer values than names makes at() throw; an
// empty std::any marks an optional argument that was not given.
Args::Args(const std::vector<ArgSpec>& declarados, std::vector<std::any> valores) {
  v_.reserve(declarados.size());
  for (size_t i = 0; i < declarados.size(); ++i) v_.emplace_back(declarados[i].clave, std::move(valores.at(i)));
}

const std::any& Args::valor(ClaveArg clave) const {
  for (const auto& [nombre, v] : v_)
    if (nombre == clave.texto) return v;
  throw std::logic_error(fmt::format("argumento no declarado: {}", clave.texto));
}

// Also reached when get() reads an absent optional argument, because an empty std::any matches no
// type; ask tiene() or use opt() for those.
void Args::tipo_distinto(ClaveArg clave) {
  throw std::logic_error(fmt::format("argumento sin valor de ese tipo: {}", clave.texto));
}

std::string texto_comando_desconocido(std::string_view nombre) {
  return fmt::format("Command {} not found", citar(nombre));
}

namespace {

// Describes a JSON value the way the reader reports a type mismatch: "invalid type: string
// \"x\", expected i64".
std::string describir(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    // dump() keeps the fraction visible: 7.0 is reported as 7.0, where fmt would print 7 and the
    // refusal would look like that of an integer.
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // Dumping as JSON adds the quotes and escapes; the replace handler keeps invalid UTF-8 from
      // throwing while an error is being described.
      return fmt::format("string {}", json(citar(v.get_ref<const std::string&>()))
                                          .dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string tipo_invalido(const json& v, std::string_view esperado) {
  return fmt::format("invalid type: {}, expected {}", describir(v), esperado);
}

// For a value of the right JSON type that lies outside the range, where tipo_invalido is for the
// wrong type.
std::string valor_invalido(const json& v, std::string_view esperado) {
  return fmt::format("invalid value: {}, expected {}", describir(v), esperado);
}

// Integer of the given range; fractions (even 7.0) and other types are refused.
template <class T>
Resultado<T> leer_entero(const json& v, std::string_view nombre_tipo) {
  // Unsigned must be tested first: is_number_integer() is also true for unsigned values, and
  // reading a huge one as int64_t would wrap. With T = uint32_t, 4294967296 exceeds the maximum
  // 4294967295 and is refused.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return fallo(valor_invalido(v, nombre_tipo));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Negatives go out before the cast below, which would turn -1 into the largest uint64_t.
      if (i < 0) return fallo(valor_invalido(v, nombre_tipo));
      if (static_cast<uint64_t>(i) > std::numeric_limits<T>::max())
        return fallo(valor_invalido(v, nombre_tipo));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return fallo(valor_invalido(v, nombre_tipo));
    }
    return static_cast<T>(i);
  }
  return fallo(tipo_invalido(v, nombre_tipo));
}

// The type put in the std::any must be exactly the one the matching Args getter asks for, as
// any_cast converts nothing: an int32_t stored for Entero could not be read by entero().
Resultado<std::any> decodificar_valor(const ArgSpec& a, const json& v) {
  auto envolver = [](auto r) -> Resultado<std::any> {
    if (!r) return fallo(r.error());
    return std::any(std::move(r).valor());
  };
  switch (a.tipo) {
    case TipoArg::Texto:
    case TipoArg::Ruta:
      if (!v.is_string()) return fallo(tipo_invalido(v, "a string"));
      return std::any(v.get<std::string>());
    case TipoArg::Entero: return envolver(leer_entero<int64_t>(v, "i64"));
    case TipoArg::Entero32: return envolver(leer_entero<int32_t>(v, "i32"));
    case TipoArg::Natural: return envolver(leer_entero<uint64_t>(v, "u64"));
    case TipoArg::Natural32: return envolver(leer_entero<uint32_t>(v, "u32"));
    case TipoArg::Numero:
      // Whole numbers are accepted too, and a float rounds what it cannot hold: 16777217 becomes
      // 16777216.
      if (!v.is_number()) return fallo(tipo_invalido(v, "f32"));
      return std::any(v.get<float>());
    case TipoArg::Numero64:
      if (!v.is_number()) return fallo(tipo_invalido(v, "f64"));
      return std::any(v.get<double>());
    case TipoArg::Booleano:
      if (!v.is_boolean()) return fallo(tipo_invalido(v, "a boolean"));
      return std::any(v.get<bool>());
    case TipoArg::ListaEnteros: {
      if (!v.is_array()) return fallo(tipo_invalido(v, "a sequence"));
      std::vector<int64_t> out;
      out.reserve(v.size());
      // One bad element refuses the whole list, and the reason describes that element rather than
      // the list.
      for (const auto& e : v) {
        auto r = leer_entero<int64_t>(e, "i64");
        if (!r) return fallo(r.error());
        out.push_back(*r);
      }
      return std::any(std::move(out));
    }
    case TipoArg::ListaTextos:
    case TipoArg::ListaRutas: {
      if (!v.is_array()) return fallo(tipo_invalido(v, "a sequence"));
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_string()) return fallo(tipo_invalido(e, "a string"));
        out.push_back(e.get<std::string>());
      }
      return std::any(std::move(out));
    }
    // [[5, null], [7, 9]] gives (5, no value) and (7, 9). Only the second member may be null, and
    // [5] fails with "invalid length 1".
    case TipoArg::ListaPares: {
      if (!v.is_array()) return fallo(tipo_invalido(v, "a sequence"));
      std::vector<Par> out;
      for (const auto& e : v) {
        if (!e.is_array()) return fallo(tipo_invalido(e, "a tuple of size 2"));
        if (e.size() != 2) return fallo(fmt::format("invalid length {}, expected a tuple of size 2", e.size()));
        auto a0 = leer_entero<int64_t>(e[0], "i64");
        if (!a0) return fallo(a0.error());
        std::optional<int64_t> b;
        if (!e[1].is_null()) {
          auto a1 = leer_entero<int64_t>(e[1], "i64");
          if (!a1) return fallo(a1.error());
          b = *a1;
        }
        out.emplace_back(*a0, b);
      }
      return std::any(std::move(out));
    }
    case TipoArg::Registro:
      // No type check here: the record's own decoder judges the value's whole shape, null included
      // when the argument is required.
      return a.registro(v);
  }
  return fallo("tipo de argumento desconocido");
}

// A path is refused whole when it holds a NUL (see nulo_en_ruta).
std::optional<std::string> ruta_con_nulo(const ArgSpec& a, const json& v) {
  // Values of the wrong type pass through here, so that decodificar_valor refuses them with its
  // own reason.
  if (a.tipo == TipoArg::Ruta && v.is_string()) return nulo_en_ruta(v.get_ref<const std::string&>());
  if (a.tipo == TipoArg::ListaRutas && v.is_array())
    for (const auto& e : v)
      if (e.is_string())
        if (auto r = nulo_en_ruta(e.get_ref<const std::string&>())) return r;
  return std::nullopt;
}

}  // namespace

std::string texto_tipo_invalido(const json& valor, std::string_view esperado) {
  return tipo_invalido(valor, esperado);
}

Resultado<Args> decodificar_args(const Comando& c, const Carga& carga) {
  std::vector<std::any> valores;
  valores.reserve(c.args.size());
  auto rechazo = [&](const std::string& clave, const std::string& razon) {
    return fallo(fmt::format("invalid args `{}` for command `{}`: {}", clave, c.nombre, razon));
  };
  for (const ArgSpec& a : c.args) {
    // Tested inside the loop, so a command that declares no arguments accepts a bytes payload.
    if (std::holds_alternative<BytesCrudos>(carga)) {
      return rechazo(a.clave, fmt::format("command {} expected a value for key {} but the IPC call "
                                          "used a bytes payload",
                                          c.nombre, a.clave));
    }
    const json& obj = std::get<json>(carga);
    // Stays null when the payload is not an object, so required arguments are then reported
    // missing and optional ones count as absent. Keys the command does not declare are ignored.
    const json* v = nullptr;
    if (obj.is_object()) {
      auto it = obj.find(a.clave);
      if (it != obj.end()) v = &*it;
    }
    if (a.opcional && (!v || v->is_null())) {
      // The empty slot keeps later values aligned with their names in c.args.
      valores.emplace_back();
      continue;
    }
    if (!v) return rechazo(a.clave, fmt::format("command {} missing required key {}", c.nombre, a.clave));
    // Has to come before decoding, which would take a text with a NUL as valid. Its message is
    // returned bare, without the "invalid args" wrapping.
    if (auto e = ruta_con_nulo(a, *v)) return fallo(*e);
    auto r = decodificar_valor(a, *v);
    if (!r) return rechazo(a.clave, r.error());
    valores.push_back(std::move(r).valor());
  }
  return Args(c.args, std::move(valores));
}

namespace arg {
ArgSpec texto(std::string c) { return {std::move(c), TipoArg::Texto}; }
ArgSpec entero(std::string c) { return {std::move(c), TipoArg::Entero}; }
ArgSpec entero32(std::string c) { return {std::move(c), TipoArg::Entero32}; }
ArgSpec natural(std::string c) { return {std::move(c), TipoArg::Natural}; }
ArgSpec natural32(std::string c) { return {std::move(c), TipoArg::Natural32}; }
ArgSpec numero(std::string c) { return {std::move(c), TipoArg::Numero}; }
ArgSpec numero64(std::string c) { return {std::move(c), TipoArg::Numero64}; }
ArgSpec booleano(std::string c) { return {std::move(c), TipoArg::Booleano}; }
ArgSpec enteros(std::string c) { return {std::move(c), TipoArg::ListaEnteros}; }
ArgSpec textos(std::string c) { return {std::move(c), TipoArg::ListaTextos}; }
ArgSpec ruta(std::string c) { return {std::move(c), TipoArg::Ruta}; }
ArgSpec rutas(std::string c) { return {std::move(c), TipoArg::ListaRutas}; }
ArgSpec pares(std::string c) { return {std::move(c), TipoArg::ListaPares}; }
// Wraps any other builder, as in opcional(entero("id")), by marking its own copy of the spec.
ArgSpec opcional(ArgSpec a) {
  a.opcional = true;
  return a;
}
}  // namespace arg

}  // namespace orquil
