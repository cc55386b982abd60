#pragma once
// Value-or-error returned across subsystem boundaries. The error is always the Spanish text that
// the operator will see (or a library's own message passed on unchanged).
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orquil {

struct Error {
  std::string texto;
};

inline Error fallo(std::string texto) { return Error{std::move(texto)}; }

template <class T>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
  Resultado(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // The same outcome carried as a wider type (a json answer as a command's Respuesta, say).
  template <class U>
    requires(!std::is_same_v<U, T> && !std::is_void_v<U> && std::is_constructible_v<T, U>)
  Resultado(Resultado<U> o)
      : v_(o ? std::variant<T, Error>(std::in_place_index<0>, T(std::move(o).valor()))
             : std::variant<T, Error>(std::in_place_index<1>, Error{o.error()})) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& valor() & { return std::get<0>(v_); }
  const T& valor() const& { return std::get<0>(v_); }
  T&& valor() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).texto; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Resultado<void> {
 public:
  Resultado() = default;
  Resultado(Error e) : e_(std::move(e.texto)) {}
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *e_; }

 private:
  std::optional<std::string> e_;
};

}  // namespace orquil
