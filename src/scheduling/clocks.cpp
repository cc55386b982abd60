/*
 * Reads, saves and deletes hour clocks in the tables clocks and clock_elementos, and offers this
 * to the page as commands. Two field descriptions serve both the JSON and the columns of the
 * SELECT statements, while the writing statements name their columns by hand. A save or a delete
 * runs in one transaction, and the answer is the whole list read again through leer_clocks after
 * the commit, so the page gets what was stored, with trimmed names and clamped numbers.
 */
#include "scheduling/clocks.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

// These names are JSON keys and also columns of clock_elementos, since leer_clocks builds its
// SELECT from them. A new field must also go into the INSERT of guardar_clock, or it will be read
// but not saved.
constexpr auto kCamposElementoClock = std::tuple{
    campo("tipo", &ElementoClock::tipo),
    campo("categoria_id", &ElementoClock::categoria_id, Lectura::Opcional),
    campo("cancion_id", &ElementoClock::cancion_id, Lectura::Opcional),
    campo("titulo", &ElementoClock::titulo, Lectura::ConDefecto),
    campo("duracion_seg", &ElementoClock::duracion_seg, Lectura::ConDefecto),
    campo("corte_id", &ElementoClock::corte_id, Lectura::Opcional),
};

// A clock's elements live in clock_elementos, one row each.
struct FormaElementos {
  static json a_json(const std::vector<ElementoClock>& elementos) {
    json a = json::array();
    for (const auto& e : elementos) a.push_back(registro_a_json(kCamposElementoClock, e));
    return a;
  }
  static std::vector<ElementoClock> de_json(const json& v, std::string_view clave) {
    return CamposRegistro::convertir<std::vector<ElementoClock>>(v, clave);
  }
};

// `elementos` has no column in clocks: it takes part in the JSON only, and leer_clocks fills it
// from the other table.
constexpr auto kCamposClock = std::tuple{
    campo("id", &Clock::id, Lectura::Opcional),
    campo("nombre", &Clock::nombre),
    campo("color", &Clock::color),
    campo("objetivo_min", &Clock::objetivo_min),
    campo("relleno_categoria_id", &Clock::relleno_categoria_id, Lectura::Opcional),
    campo<FormaElementos>("elementos", &Clock::elementos).fuera_de_fila(),
};

}  // namespace

void from_json(const json& j, ElementoClock& e) {
  e = registro_de_json<ElementoClock>(j, "ElementoClock", kCamposElementoClock);
}

void from_json(const json& j, Clock& c) { c = registro_de_json<Clock>(j, "Clock", kCamposClock); }

json clock_a_json(const Clock& c) { return registro_a_json(kCamposClock, c); }

json clocks_a_json(const std::vector<Clock>& clocks) {
  json lista = json::array();
  for (const auto& c : clocks) lista.push_back(clock_a_json(c));
  return lista;
}

Resultado<std::vector<Clock>> leer_clocks(Bd& bd) {
  return capturar_bd([&] {
    auto clocks = leer_registros<Clock>(bd, kCamposClock, " FROM clocks ORDER BY nombre COLLATE NOCASE");
    // One statement for every clock's elements, re-run with each id.
    auto elementos = bd.guardada("SELECT " + columnas(kCamposElementoClock) +
                                 " FROM clock_elementos WHERE clock_id = ?1 ORDER BY orden");
    for (auto& c : clocks) {
      // The statement was stepped to its end for the previous clock, so it is reset before it
      // takes the next id.
      elementos.reiniciar();
      elementos.bind(1, *c.id);
      while (elementos.paso()) {
        LectorFila f(elementos);
        ElementoClock e;
        leer_fila(f, kCamposElementoClock, e);
        if (f.ok()) c.elementos.push_back(std::move(e));
      }
    }
    return clocks;
  });
}

namespace {

bool tipo_de_elemento_valido(const std::string& t) {
  return t == "categoria" || t == "cancion" || t == "manual" || t == "corte";
}

Resultado<json> responder_clocks(Bd& bd) {
  auto clocks = leer_clocks(bd);
  if (!clocks) return fallo(clocks.error());
  return clocks_a_json(*clocks);
}

// Without an id the clock is created, with one it is updated. Its elements are not compared with
// the stored ones: they are deleted and written anew from the list received.
Resultado<json> guardar_clock(const Args& a, Contexto& ctx) {
  const auto& clock = a.get<Clock>("clock");
  const std::string nombre = recortar_espacios(clock.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del Clock");
  // Out-of-range targets are adjusted without an error: 0 becomes 5 and 300 becomes 240.
  const int64_t objetivo = std::clamp<int64_t>(clock.objetivo_min, 5, 240);

  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  Transaccion tx(bd);
  int64_t id;
  if (clock.id) {
    id = *clock.id;
    // A clock deleted meanwhile (another page, a script) must not leave elements behind under its
    // id: the next clock given that id would inherit them.
    if (bd.ejecutar("UPDATE clocks SET nombre = ?1, color = ?2, objetivo_min = ?3, relleno_categoria_id = ?4 WHERE id = ?5",
                    nombre, clock.color, objetivo, clock.relleno_categoria_id, id) == 0) {
      // Nothing was changed, so this only ends the transaction; the operator gets the current
      // list, where the deleted clock no longer appears.
      tx.confirmar();
      return responder_clocks(bd);
    }
    // Deleted in the same transaction as the inserts below, so the clock is not committed without
    // its new elements.
    bd.ejecutar("DELETE FROM clock_elementos WHERE clock_id = ?1", id);
  } else {
    bd.ejecutar("INSERT INTO clocks (nombre, color, objetivo_min, relleno_categoria_id) VALUES (?1, ?2, ?3, ?4)", nombre,
                clock.color, objetivo, clock.relleno_categoria_id);
    // Taken before the elements are inserted, because each of those inserts would change the last
    // id.
    id = bd.ultimo_id();
  }
  auto insertar = bd.preparar(
      "INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id, cancion_id, titulo, duracion_seg, corte_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (size_t i = 0; i < clock.elementos.size(); ++i) {
    const auto& e = clock.elementos[i];
    if (!tipo_de_elemento_valido(e.tipo)) continue;  // its position still counts in `orden`
    insertar.reiniciar();
    // With an invalid element in the middle of three, the others are stored with `orden` 0 and 2;
    // the gap does no harm, as reading only sorts by it. A duration of -5 is stored as 0, and none
    // exceeds four hours.
    insertar.bind_todos(id, static_cast<int64_t>(i), e.tipo, e.categoria_id, e.cancion_id, recortar_espacios(e.titulo),
                        std::clamp<int64_t>(e.duracion_seg, 0, 14400), e.corte_id);
    insertar.ejecutar();
  }
  tx.confirmar();
  return responder_clocks(bd);
}

// Clears the clock's elements and its places in both grids before the clock itself, so no row is
// left naming it. An id that does not exist deletes no clock and still answers the list.
Resultado<json> eliminar_clock(const Args& a, Contexto& ctx) {
  const int64_t id = a.entero("id");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  Transaccion tx(bd);
  bd.ejecutar("DELETE FROM clock_elementos WHERE clock_id = ?1", id);
  bd.ejecutar("DELETE FROM rejilla_semana WHERE clock_id = ?1", id);
  bd.ejecutar("DELETE FROM rejilla_fechas WHERE clock_id = ?1", id);
  bd.ejecutar("DELETE FROM clocks WHERE id = ?1", id);
  tx.confirmar();
  return responder_clocks(bd);
}

}  // namespace

void registrar_comandos_clocks(TablaComandos& t) {
  t.registrar("obtener_clocks", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto base = abrir_base(ctx);
    if (!base) return fallo(base.error());
    return responder_clocks(*base);
  });
  t.registrar("guardar_clock", TipoComando::Sincrono, {arg::registro<Clock>("clock")}, guardar_clock);
  t.registrar("eliminar_clock", TipoComando::Sincrono, {arg::entero("id")}, eliminar_clock);
}

}  // namespace orquil
