#pragma once
// Reading a record argument: the page sends it as an object (fields by name), and a positional
// array (fields in declared order) is accepted as well. Type mismatches are refused, never
// coerced: 7.5 is not an integer, "3" is not a number.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"

namespace orquil {

template <class T>
struct es_vector : std::false_type {};
template <class T, class A>
struct es_vector<std::vector<T, A>> : std::true_type {};

class CamposRegistro {
 public:
  // Throws std::invalid_argument with the reader's reason when `j` is neither object nor array.
  CamposRegistro(const json& j, std::string_view nombre_registro, std::vector<std::string_view> campos)
      : j_(j), nombre_(nombre_registro), campos_(std::move(campos)) {
    if (!j_.is_object() && !j_.is_array())
      throw std::invalid_argument(fmt::format("invalid type: {}, expected struct {}", j_.type_name(), nombre_));
  }

  // The field's value, or nullptr when absent (null counts as present here).
  const json* campo(std::string_view nombre) const {
    if (j_.is_object()) {
      auto it = j_.find(std::string(nombre));
      return it == j_.end() ? nullptr : &*it;
    }
    for (size_t i = 0; i < campos_.size(); ++i)
      if (campos_[i] == nombre) return i < j_.size() ? &j_[i] : nullptr;
    return nullptr;
  }

  template <class T>
  T req(std::string_view nombre) const {
    const json* v = campo(nombre);
    if (!v) throw std::invalid_argument(fmt::format("missing field `{}`", nombre));
    return convertir<T>(*v, nombre);
  }

  // Absent or null gives no value.
  template <class T>
  std::optional<T> opt(std::string_view nombre) const {
    const json* v = campo(nombre);
    if (!v || v->is_null()) return std::nullopt;
    return convertir<T>(*v, nombre);
  }

  template <class T>
  T o(std::string_view nombre, T por_defecto) const {
    auto v = opt<T>(nombre);
    return v ? *v : por_defecto;
  }

  template <class T>
  static T convertir(const json& v, std::string_view nombre) {
    auto malo = [&](const char* esperado) {
      return std::invalid_argument(
          fmt::format("invalid type: {} for field `{}`, expected {}", v.type_name(), nombre, esperado));
    };
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) throw malo("a boolean");
      return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw malo("an integer in range");
        return static_cast<T>(u);
      }
      if (!v.is_number_integer()) throw malo("an integer");
      auto i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) throw malo("a non-negative integer");
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          throw malo("an integer in range");
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) throw malo("an integer in range");
      }
      return static_cast<T>(i);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) throw malo("a number");
      return v.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) throw malo("a string");
      return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, json>) {
      return v;
    } else if constexpr (es_vector<T>::value) {
      // Element by element, so a list of integers refuses 7.5 and true like a single field does.
      if (!v.is_array()) throw malo("a sequence");
      T lista;
      lista.reserve(v.size());
      for (const auto& e : v) lista.push_back(convertir<typename T::value_type>(e, nombre));
      return lista;
    } else {
      // Nested records and lists: their own from_json.
      return v.get<T>();
    }
  }

 private:
  const json& j_;
  std::string_view nombre_;
  std::vector<std::string_view> campos_;
};

}  // namespace orquil
