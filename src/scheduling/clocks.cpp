#include "scheduling/clocks.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"

namespace orquil {

void from_json(const json& j, ElementoClock& e) {
  CamposRegistro r(j, "ElementoClock", {"tipo", "categoria_id", "cancion_id", "titulo", "duracion_seg", "corte_id"});
  e.tipo = r.req<std::string>("tipo");
  e.categoria_id = r.opt<int64_t>("categoria_id");
  e.cancion_id = r.opt<int64_t>("cancion_id");
  e.titulo = r.o<std::string>("titulo", "");
  e.duracion_seg = r.o<int64_t>("duracion_seg", 0);
  e.corte_id = r.opt<int64_t>("corte_id");
}

void from_json(const json& j, Clock& c) {
  CamposRegistro r(j, "Clock", {"id", "nombre", "color", "objetivo_min", "relleno_categoria_id", "elementos"});
  c.id = r.opt<int64_t>("id");
  c.nombre = r.req<std::string>("nombre");
  c.color = r.req<std::string>("color");
  c.objetivo_min = r.req<int64_t>("objetivo_min");
  c.relleno_categoria_id = r.opt<int64_t>("relleno_categoria_id");
  c.elementos = r.req<std::vector<ElementoClock>>("elementos");
}

json clock_a_json(const Clock& c) {
  json elementos = json::array();
  for (const auto& e : c.elementos)
    elementos.push_back(json{{"tipo", e.tipo},
                             {"categoria_id", e.categoria_id ? json(*e.categoria_id) : json(nullptr)},
                             {"cancion_id", e.cancion_id ? json(*e.cancion_id) : json(nullptr)},
                             {"titulo", e.titulo},
                             {"duracion_seg", e.duracion_seg},
                             {"corte_id", e.corte_id ? json(*e.corte_id) : json(nullptr)}});
  return json{{"id", c.id ? json(*c.id) : json(nullptr)},
              {"nombre", c.nombre},
              {"color", c.color},
              {"objetivo_min", c.objetivo_min},
              {"relleno_categoria_id", c.relleno_categoria_id ? json(*c.relleno_categoria_id) : json(nullptr)},
              {"elementos", std::move(elementos)}};
}

json clocks_a_json(const std::vector<Clock>& clocks) {
  json lista = json::array();
  for (const auto& c : clocks) lista.push_back(clock_a_json(c));
  return lista;
}

Resultado<std::vector<Clock>> leer_clocks(Bd& bd) {
  return capturar_bd([&] {
    std::vector<Clock> clocks;
    auto filas =
        bd.preparar("SELECT id, nombre, color, objetivo_min, relleno_categoria_id FROM clocks ORDER BY nombre COLLATE NOCASE");
    while (filas.paso()) {
      LectorFila f(filas);
      Clock c;
      c.id = f.entero(0);
      c.nombre = f.texto(1);
      c.color = f.texto(2);
      c.objetivo_min = f.entero(3);
      c.relleno_categoria_id = f.opt_entero(4);
      if (f.ok()) clocks.push_back(std::move(c));
    }
    // One statement for every clock's elements, re-run with each id.
    auto elementos = bd.preparar(
        "SELECT tipo, categoria_id, cancion_id, titulo, duracion_seg, corte_id FROM clock_elementos "
        "WHERE clock_id = ?1 ORDER BY orden");
    for (auto& c : clocks) {
      elementos.reiniciar();
      elementos.bind(1, *c.id);
      while (elementos.paso()) {
        LectorFila f(elementos);
        ElementoClock e;
        e.tipo = f.texto(0);
        e.categoria_id = f.opt_entero(1);
        e.cancion_id = f.opt_entero(2);
        e.titulo = f.texto(3);
        e.duracion_seg = f.entero(4);
        e.corte_id = f.opt_entero(5);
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

Resultado<json> guardar_clock(const Args& a, Contexto& ctx) {
  const auto& clock = a.get<Clock>("clock");
  const std::string nombre = recortar_espacios(clock.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del Clock");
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
      tx.confirmar();
      return responder_clocks(bd);
    }
    bd.ejecutar("DELETE FROM clock_elementos WHERE clock_id = ?1", id);
  } else {
    bd.ejecutar("INSERT INTO clocks (nombre, color, objetivo_min, relleno_categoria_id) VALUES (?1, ?2, ?3, ?4)", nombre,
                clock.color, objetivo, clock.relleno_categoria_id);
    id = bd.ultimo_id();
  }
  auto insertar = bd.preparar(
      "INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id, cancion_id, titulo, duracion_seg, corte_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (size_t i = 0; i < clock.elementos.size(); ++i) {
    const auto& e = clock.elementos[i];
    if (!tipo_de_elemento_valido(e.tipo)) continue;  // its position still counts in `orden`
    insertar.reiniciar();
    insertar.bind_todos(id, static_cast<int64_t>(i), e.tipo, e.categoria_id, e.cancion_id, recortar_espacios(e.titulo),
                        std::clamp<int64_t>(e.duracion_seg, 0, 14400), e.corte_id);
    insertar.ejecutar();
  }
  tx.confirmar();
  return responder_clocks(bd);
}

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
