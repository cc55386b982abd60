/*
 * Keeps the clock grid in two tables, one by weekday and hour, the other by date and hour. The
 * page lists both with one command and edits them with two more, which touch just the slots they
 * are sent and then answer both grids read back from the tables. The lookups by weekday and by
 * date each give a map from hour to clock id. They do not merge the grids, so a caller that needs
 * both decides which one wins.
 */
#include "scheduling/rejilla.hpp"

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"

namespace orquil {

// No range is checked here: an hour of 24 is read like any number, and guardar_rejilla_semana is
// what leaves that cell out.
void from_json(const json& j, CeldaRejilla& c) {
  CamposRegistro r(j, "CeldaRejilla", {"dia", "hora", "clock_id"});
  c.dia = r.req<int64_t>("dia");
  c.hora = r.req<int64_t>("hora");
  c.clock_id = r.req<int64_t>("clock_id");
}

void from_json(const json& j, CeldaFecha& c) {
  CamposRegistro r(j, "CeldaFecha", {"fecha", "hora", "clock_id"});
  c.fecha = r.req<std::string>("fecha");
  c.hora = r.req<int64_t>("hora");
  c.clock_id = r.req<int64_t>("clock_id");
}

json rejilla_a_json(const Rejilla& r) {
  json semana = json::array(), fechas = json::array();
  for (const auto& c : r.semana) semana.push_back(json{{"dia", c.dia}, {"hora", c.hora}, {"clock_id", c.clock_id}});
  for (const auto& c : r.fechas) fechas.push_back(json{{"fecha", c.fecha}, {"hora", c.hora}, {"clock_id", c.clock_id}});
  return json{{"semana", std::move(semana)}, {"fechas", std::move(fechas)}};
}

Resultado<Rejilla> leer_rejilla(Bd& bd) {
  return capturar_bd([&] {
    Rejilla r;
    // Ordered so the page and every run see the same list.
    auto semana = bd.preparar("SELECT dia, hora, clock_id FROM rejilla_semana ORDER BY dia, hora");
    while (semana.paso()) {
      LectorFila f(semana);
      // All three values are int64_t, so the indexes must follow both the SELECT's columns and the
      // struct's field order: a swap would still compile and mix up the grid.
      CeldaRejilla c{f.entero(0), f.entero(1), f.entero(2)};
      if (f.ok()) r.semana.push_back(c);
    }
    // Text order is date order as long as the dates are zero-padded: a stray "2030-1-5" would sort
    // after "2030-09-30".
    auto fechas = bd.preparar("SELECT fecha, hora, clock_id FROM rejilla_fechas ORDER BY fecha, hora");
    while (fechas.paso()) {
      LectorFila f(fechas);
      CeldaFecha c;
      c.fecha = f.texto(0);
      c.hora = f.entero(1);
      c.clock_id = f.entero(2);
      if (f.ok()) r.fechas.push_back(std::move(c));
    }
    return r;
  });
}

namespace {

std::map<int, int64_t> horas_y_clocks(Sentencia& s) {
  std::map<int, int64_t> horas;
  while (s.paso()) {
    LectorFila f(s);
    int64_t hora = f.entero(0);
    int64_t clock = f.entero(1);
    // The range is checked on the 64-bit value before it is narrowed, so a huge hour cannot wrap
    // into 0..23. If two rows share an hour, the last one read stays.
    if (f.ok() && hora >= 0 && hora <= 23) horas[static_cast<int>(hora)] = clock;
  }
  return horas;
}

}  // namespace

// The weekday is not checked: one without rows gives an empty map, not an error.
Resultado<std::map<int, int64_t>> clocks_de_dia_semana(Bd& bd, int dia) {
  return capturar_bd([&] {
    auto s = bd.consultar_guardada("SELECT hora, clock_id FROM rejilla_semana WHERE dia = ?1", dia);
    return horas_y_clocks(s);
  });
}

Resultado<std::map<int, int64_t>> clocks_de_fecha(Bd& bd, const std::string& fecha) {
  return capturar_bd([&] {
    auto s = bd.consultar_guardada("SELECT hora, clock_id FROM rejilla_fechas WHERE fecha = ?1", fecha);
    return horas_y_clocks(s);
  });
}

namespace {

// Both saving commands end here after their commit, so the page gets what the tables hold rather
// than what it sent, and a skipped cell shows by its absence.
Resultado<json> responder_rejilla(Bd& bd) {
  auto r = leer_rejilla(bd);
  if (!r) return fallo(r.error());
  return rejilla_a_json(*r);
}

Resultado<json> obtener_rejilla(const Args&, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  return responder_rejilla(*base);
}

// Each cell deletes its slot first, so a later cell for the same slot wins and a clock of 0 or
// less only clears it.
Resultado<json> guardar_rejilla_semana(const Args& a, Contexto& ctx) {
  const auto& celdas = a.get<std::vector<CeldaRejilla>>("celdas");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  Transaccion tx(bd);
  auto borrar = bd.preparar("DELETE FROM rejilla_semana WHERE dia = ?1 AND hora = ?2");
  auto insertar = bd.preparar("INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (?1, ?2, ?3)");
  for (const auto& c : celdas) {
    // A cell out of range is passed over without an error and the rest of the list is still saved.
    if (c.dia < 0 || c.dia > 6 || c.hora < 0 || c.hora > 23) continue;
    borrar.reiniciar();
    borrar.bind_todos(c.dia, c.hora).ejecutar();
    if (c.clock_id < 1) continue;
    insertar.reiniciar();
    insertar.bind_todos(c.dia, c.hora, c.clock_id).ejecutar();
  }
  tx.confirmar();
  return responder_rejilla(bd);
}

Resultado<json> guardar_rejilla_fecha(const Args& a, Contexto& ctx) {
  const auto& celdas = a.get<std::vector<CeldaFecha>>("celdas");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  Transaccion tx(bd);
  auto borrar = bd.preparar("DELETE FROM rejilla_fechas WHERE fecha = ?1 AND hora = ?2");
  auto insertar = bd.preparar("INSERT INTO rejilla_fechas (fecha, hora, clock_id) VALUES (?1, ?2, ?3)");
  for (const auto& c : celdas) {
    auto dias = fecha_a_dias(c.fecha);
    if (!dias || c.hora < 0 || c.hora > 23) continue;
    // The generator looks cells up by the zero-padded text of the date it builds: "2030-1-5" kept
    // as sent would be listed and never air.
    const std::string fecha = dias_a_fecha(*dias);
    // Delete and insert use the rewritten text, so "2030-1-5" and "2030-01-05" in one list are the
    // same slot and the later cell wins.
    borrar.reiniciar();
    borrar.bind_todos(fecha, c.hora).ejecutar();
    if (c.clock_id < 1) continue;
    insertar.reiniciar();
    insertar.bind_todos(fecha, c.hora, c.clock_id).ejecutar();
  }
  tx.confirmar();
  return responder_rejilla(bd);
}

}  // namespace

// The argument name and its vector type must match what each handler asks for with a.get.
void registrar_comandos_rejilla(TablaComandos& t) {
  t.registrar("obtener_rejilla", TipoComando::Sincrono, {}, obtener_rejilla);
  t.registrar("guardar_rejilla_semana", TipoComando::Sincrono,
              {arg::registro<std::vector<CeldaRejilla>>("celdas")}, guardar_rejilla_semana);
  t.registrar("guardar_rejilla_fecha", TipoComando::Sincrono, {arg::registro<std::vector<CeldaFecha>>("celdas")},
              guardar_rejilla_fecha);
}

}  // namespace orquil
