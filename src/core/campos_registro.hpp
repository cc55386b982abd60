#pragma once
// A record's fields described once: JSON key, table column, member and how the page's argument
// reader takes it. The column lists of its SQL, the row reader, the JSON writer and the argument
// reader all walk that one description, so a field added or renamed there reaches every one of
// them, in the same order.
//
//   inline constexpr auto kCamposPrograma = std::tuple{
//       campo("id", &Programa::id, Lectura::Opcional),
//       campo("nombre", &Programa::nombre),
//       campo<FormaDias>("dias", &Programa::dias),  // kept as text, sent as a list
//   };
//
// A field whose stored or sent form is not the member's own names a form: a type with static
// de_columna(LectorFila&, int), a_columna(v), a_json(v) and de_json(const json&, clave), each only
// where it is used, and escribir(EscritorJson&, v) where a long list is written without a_json.
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"

namespace orquil {

// How the argument reader takes a field. Fields only checked are read after all the others, so
// the first refusal named is the one of a field the record keeps.
enum class Lectura {
  Requerido,       // absent is refused
  Opcional,        // a std::optional member: absent or null gives none
  ConDefecto,      // absent or null keeps the new record's value
  SoloComprobada,  // a member of the wrong type refuses the record; the value is not kept
};

struct FormaNatural {};

template <class R, class T, class Forma = FormaNatural>
struct Campo {
  const char* clave;
  T R::*miembro;
  Lectura lectura = Lectura::Requerido;
  const char* columna = nullptr;  // nullptr: named as the key; "": not in the record's row

  constexpr const char* nombre_columna() const { return columna ? columna : clave; }
  constexpr bool en_fila() const { return !columna || *columna; }
  // Read from another expression of the query (a join, a COALESCE).
  constexpr Campo con_columna(const char* c) const {
    Campo r = *this;
    r.columna = c;
    return r;
  }
  // Sent and read, but kept elsewhere than the record's row.
  constexpr Campo fuera_de_fila() const { return con_columna(""); }
};

template <class Forma = FormaNatural, class R, class T>
constexpr Campo<R, T, Forma> campo(const char* clave, T R::*miembro, Lectura lectura = Lectura::Requerido) {
  return {clave, miembro, lectura, nullptr};
}

namespace detalle_campos {

template <class T>
struct sin_opcional {
  using tipo = T;
};
template <class T>
struct sin_opcional<std::optional<T>> {
  using tipo = T;
};

template <class C>
struct forma_de;
template <class R, class T, class F>
struct forma_de<Campo<R, T, F>> {
  using tipo = F;
};
template <class C>
inline constexpr bool es_natural = std::is_same_v<typename forma_de<std::decay_t<C>>::tipo, FormaNatural>;
template <class C>
using forma_t = typename forma_de<std::decay_t<C>>::tipo;

// A natural list is never a column of its record's row (it lives in a table of its own); a field
// of a form is one when the form reads it from a column.
template <class C, class R>
constexpr bool cabe_en_columna_f() {
  if constexpr (es_natural<C>) {
    return !es_vector<std::decay_t<decltype(std::declval<const R&>().*std::declval<C>().miembro)>>::value;
  } else {
    return requires(LectorFila& f) { forma_t<C>::de_columna(f, 0); };
  }
}
template <class C, class R>
inline constexpr bool cabe_en_columna = cabe_en_columna_f<C, R>();

template <class T>
void leer_columna(LectorFila& f, int i, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    v = f.entero(i) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    v = f.entero(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    v = f.real(i);
  } else if constexpr (std::is_same_v<T, std::string>) {
    f.texto(i, v);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    f.opt_texto(i, v);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    v = f.opt_real(i);
  } else {
    static_assert(std::is_same_v<T, std::optional<int64_t>>, "a column of a type no reader takes");
    v = f.opt_entero(i);
  }
}

template <class T>
json valor_json(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    return v ? valor_json(*v) : json(nullptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v) ? json(v) : json(nullptr);
  } else {
    return json(v);
  }
}

}  // namespace detalle_campos

template <class Campos, class F>
void cada_campo(const Campos& campos, F&& f) {
  std::apply([&](const auto&... c) { (f(c), ...); }, campos);
}

// "a, b, c": the columns of the record's row, in the order leer_fila reads them. With `tabla`, the
// columns named as their key are taken from that table of a join ("t.a, t.b, other.c").
template <class Campos>
std::string columnas(const Campos& campos, std::string_view tabla = {}) {
  std::string r;
  cada_campo(campos, [&](const auto& c) {
    if (!c.en_fila()) return;
    if (!r.empty()) r += ", ";
    if (!c.columna && !tabla.empty()) (r += tabla) += '.';
    r += c.nombre_columna();
  });
  return r;
}

// Reads the row of a query whose columns are columnas(campos), in that order, into `r`. The first
// column of the wrong type is kept in `f` as its error.
template <class Campos, class R>
void leer_fila(LectorFila& f, const Campos& campos, R& r) {
  int i = 0;
  cada_campo(campos, [&](const auto& c) {
    if constexpr (!detalle_campos::cabe_en_columna<decltype(c), R>) {
      return;
    } else if (!c.en_fila()) {
      return;
    } else if constexpr (detalle_campos::es_natural<decltype(c)>) {
      detalle_campos::leer_columna(f, i, r.*c.miembro);
    } else {
      r.*c.miembro = detalle_campos::forma_t<decltype(c)>::de_columna(f, i);
    }
    ++i;
  });
}

// The records of "SELECT <the row's columns>" followed by `resto` (" FROM t ORDER BY ..."), whose
// parameters ?1, ?2... are `args`; a row that cannot be read into its record is left out (one
// written by hand must not hide the others). Throws ErrorBd.
template <class R, class Campos, class... A>
std::vector<R> leer_registros(Bd& bd, const Campos& campos, std::string_view resto, A&&... args) {
  std::vector<R> lista;
  auto s = bd.consultar_guardada("SELECT " + columnas(campos) + std::string(resto), std::forward<A>(args)...);
  while (s.paso()) {
    LectorFila f(s);
    R r;
    leer_fila(f, campos, r);
    if (f.ok()) lista.push_back(std::move(r));
  }
  return lista;
}

// Every field as a member, in the description's order.
template <class Campos, class R>
json registro_a_json(const Campos& campos, const R& r) {
  json j = json::object();
  cada_campo(campos, [&](const auto& c) {
    if constexpr (detalle_campos::es_natural<decltype(c)>) {
      j[c.clave] = detalle_campos::valor_json(r.*c.miembro);
    } else {
      j[c.clave] = detalle_campos::forma_t<decltype(c)>::a_json(r.*c.miembro);
    }
  });
  return j;
}

// The same members written straight into a text, for long lists. A form writes its field with its
// static escribir(EscritorJson&, v) when it has one, otherwise as its a_json value.
template <class Campos, class R>
void escribir_registro(EscritorJson& w, const Campos& campos, const R& r) {
  w.abrir_objeto();
  cada_campo(campos, [&](const auto& c) {
    if constexpr (detalle_campos::es_natural<decltype(c)>) {
      w.campo(c.clave, r.*c.miembro);
    } else {
      using Forma = detalle_campos::forma_t<decltype(c)>;
      w.clave(c.clave);
      if constexpr (requires { Forma::escribir(w, r.*c.miembro); }) {
        Forma::escribir(w, r.*c.miembro);
      } else {
        w.valor(Forma::a_json(r.*c.miembro));
      }
    }
  });
  w.cerrar_objeto();
}

// The page's argument (an object by key, or an array in the description's order) as a new record.
// Throws std::invalid_argument with the reader's reason.
template <class R, class Campos>
R registro_de_json(const json& j, std::string_view nombre_registro, const Campos& campos) {
  std::vector<std::string_view> claves;
  cada_campo(campos, [&](const auto& c) { claves.push_back(c.clave); });
  CamposRegistro reg(j, nombre_registro, std::move(claves));
  R r{};
  auto leer = [&](const auto& c, bool comprobadas) {
    if ((c.lectura == Lectura::SoloComprobada) != comprobadas) return;
    auto& m = r.*c.miembro;
    using T = std::decay_t<decltype(m)>;
    if constexpr (detalle_campos::es_natural<decltype(c)>) {
      using V = typename detalle_campos::sin_opcional<T>::tipo;
      switch (c.lectura) {
        case Lectura::Requerido:
          if constexpr (std::is_same_v<T, V>) m = reg.template req<T>(c.clave);
          break;
        case Lectura::Opcional:
          if constexpr (!std::is_same_v<T, V>) m = reg.template opt<V>(c.clave);
          break;
        case Lectura::ConDefecto:
          if (auto v = reg.template opt<V>(c.clave)) m = std::move(*v);
          break;
        case Lectura::SoloComprobada:
          (void)reg.template opt<V>(c.clave);
          break;
      }
    } else {
      using Forma = detalle_campos::forma_t<decltype(c)>;
      const json* v = reg.campo(c.clave);
      if (c.lectura == Lectura::Requerido) {
        if (!v) throw std::invalid_argument(fmt::format("missing field `{}`", c.clave));
        m = Forma::de_json(*v, c.clave);
      } else if (v && !v->is_null()) {
        T leido = Forma::de_json(*v, c.clave);
        if (c.lectura != Lectura::SoloComprobada) m = std::move(leido);
      }
    }
  };
  cada_campo(campos, [&](const auto& c) { leer(c, false); });
  cada_campo(campos, [&](const auto& c) { leer(c, true); });
  return r;
}

// The record's id is the field keyed "id"; the statements below write every other column of the
// row, numbered ?1, ?2... in the description's order (an UPDATE takes the id after them).
template <class Campos>
std::string sql_insertar(std::string_view tabla, const Campos& campos) {
  std::string nombres, valores;
  int n = 0;
  cada_campo(campos, [&](const auto& c) {
    if (!c.en_fila() || std::string_view(c.clave) == "id") return;
    const char* sep = n++ ? ", " : "";
    nombres += fmt::format("{}{}", sep, c.nombre_columna());
    valores += fmt::format("{}?{}", sep, n);
  });
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", tabla, nombres, valores);
}

template <class Campos>
std::string sql_actualizar(std::string_view tabla, const Campos& campos) {
  std::string asignaciones;
  int n = 0;
  cada_campo(campos, [&](const auto& c) {
    if (!c.en_fila() || std::string_view(c.clave) == "id") return;
    asignaciones += fmt::format("{}{} = ?{}", n ? ", " : "", c.nombre_columna(), n + 1);
    ++n;
  });
  return fmt::format("UPDATE {} SET {} WHERE id = ?{}", tabla, asignaciones, n + 1);
}

// Binds the record's columns to a statement of sql_insertar or sql_actualizar; answers how many,
// so the id of an UPDATE goes at the next number.
template <class Campos, class R>
int enlazar_columnas(Sentencia& s, const Campos& campos, const R& r) {
  int i = 0;
  cada_campo(campos, [&](const auto& c) {
    if constexpr (!detalle_campos::cabe_en_columna<decltype(c), R>) {
      return;
    } else if (!c.en_fila() || std::string_view(c.clave) == "id") {
      return;
    } else if constexpr (detalle_campos::es_natural<decltype(c)>) {
      s.bind(++i, r.*c.miembro);
    } else {
      s.bind(++i, detalle_campos::forma_t<decltype(c)>::a_columna(r.*c.miembro));
    }
  });
  return i;
}

// Stores a record with an optional id in its table: a new row when it has none (the database gives
// one), otherwise that row's columns replaced. Answers the rows changed (none when the id is gone).
template <class Campos, class R>
int guardar_fila(Bd& bd, std::string_view tabla, const Campos& campos, const R& r) {
  if (!r.id) {
    auto s = bd.preparar(sql_insertar(tabla, campos));
    enlazar_columnas(s, campos, r);
    s.ejecutar();
  } else {
    auto s = bd.preparar(sql_actualizar(tabla, campos));
    s.bind(enlazar_columnas(s, campos, r) + 1, *r.id);
    s.ejecutar();
  }
  return bd.cambios();
}

}  // namespace orquil
