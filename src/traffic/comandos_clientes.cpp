// Commands of clients and break templates: every answer is the whole list read afresh.
#include <algorithm>

#include <fmt/format.h>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "traffic/comandos_trafico.hpp"
#include "traffic/registros_comerciales.hpp"

namespace orquil {

namespace {

// Lists, saves and deletes clients and break templates for the command table. Saving trims and
// checks the record before writing its row; deleting first counts the rows that still refer to it
// and refuses if there are some. Handlers that succeed answer through one of the two list readers,
// so the caller sees what the database now holds.
Resultado<json> responder_clientes(Bd& bd) {
  auto lista = leer_clientes(bd);
  if (!lista) return fallo(lista.error());
  return serializar_clientes(*lista);
}

Resultado<json> responder_plantillas(Bd& bd) {
  auto lista = leer_plantillas_corte(bd);
  if (!lista) return fallo(lista.error());
  return serializar_plantillas_corte(*lista);
}

// Runs a query with a single parameter and takes its first column; no row counts as 0.
int64_t contar(Bd& bd, std::string_view sql, int64_t id) {
  auto s = bd.consultar(sql, id);
  return s.paso() ? s.entero(0) : 0;
}

// Only the name is required; the other texts may end up empty after trimming.
Resultado<json> guardar_cliente(const Args& a, Contexto& ctx) {
  const auto& c = a.get<Cliente>("cliente");
  const std::string nombre = recortar_espacios(c.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del cliente");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  // An id that is gone updates no row: nothing is written and the list answers as it is.
  Cliente limpio = c;
  limpio.nombre = nombre;
  // The loop holds pointers into the copy, so trimming changes what is saved and leaves the
  // received arguments alone.
  for (std::string* t : {&limpio.empresa, &limpio.contacto, &limpio.telefono, &limpio.correo, &limpio.notas})
    *t = recortar_espacios(*t);
  guardar_fila(bd, "clientes", kCamposCliente, limpio);
  return responder_clientes(bd);
}

Resultado<json> eliminar_cliente(const Args& a, Contexto& ctx) {
  const int64_t id = a.entero("id");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  // Paused and finished campaigns count too, as the query looks at nothing but the client. One is
  // enough to refuse.
  const int64_t campanas = contar(bd, "SELECT COUNT(*) FROM campanas WHERE cliente_id = ?1", id);
  if (campanas >= 1)
    return fallo(fmt::format("Este cliente tiene {} campaña(s). Bórralas primero, o márcalo como inactivo.", campanas));
  bd.ejecutar("DELETE FROM clientes WHERE id = ?1", id);
  return responder_clientes(bd);
}

Resultado<json> guardar_plantilla_corte(const Args& a, Contexto& ctx) {
  const auto& p = a.get<PlantillaCorte>("plantilla");
  const std::string nombre = recortar_espacios(p.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del corte");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  // Out-of-range limits are adjusted, not refused: 5000 seconds is stored as 3600 and -5 as 0.
  const int64_t duracion = std::clamp<int64_t>(p.duracion_max_seg, 0, 3600);
  const int64_t maximo = std::clamp<int64_t>(p.max_comerciales, 0, 50);
  // Trimming only decides whether the colour is blank; one that is not blank is stored exactly as
  // received.
  const std::string color = recortar_espacios(p.color).empty() ? std::string(kColorCortePorDefecto) : p.color;
  PlantillaCorte limpia = p;
  limpia.nombre = nombre;
  limpia.duracion_max_seg = duracion;
  limpia.max_comerciales = maximo;
  limpia.color = color;
  guardar_fila(bd, "plantillas_corte", kCamposPlantillaCorte, limpia);
  return responder_plantillas(bd);
}

Resultado<json> eliminar_plantilla_corte(const Args& a, Contexto& ctx) {
  const int64_t id = a.entero("id");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  // Counts places, not Clocks: a template placed twice in one Clock gives 2 in the message.
  // Elements of another type are ignored even if they carry this id.
  const int64_t usos =
      contar(bd, "SELECT COUNT(*) FROM clock_elementos WHERE tipo = 'corte' AND corte_id = ?1", id);
  if (usos >= 1)
    return fallo(
        fmt::format("Este corte se usa en {} lugar(es) de tus Clocks. Quítalo de los Clocks primero.", usos));
  bd.ejecutar("DELETE FROM plantillas_corte WHERE id = ?1", id);
  return responder_plantillas(bd);
}

// Shared body of the two listing commands. The database handle stays in this scope until the
// reader has built its answer.
Resultado<json> con_base(Contexto& ctx, Resultado<json> (*responder)(Bd&)) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  return responder(*base);
}

}  // namespace

// The listing commands take no arguments, so small lambdas adapt them to the handler signature and
// pass the matching reader to con_base.
void registrar_comandos_clientes(TablaComandos& t) {
  t.registrar("obtener_clientes", TipoComando::Sincrono, {},
              [](const Args&, Contexto& ctx) { return con_base(ctx, responder_clientes); });
  t.registrar("guardar_cliente", TipoComando::Sincrono, {arg::registro<Cliente>("cliente")}, guardar_cliente);
  t.registrar("eliminar_cliente", TipoComando::Sincrono, {arg::entero("id")}, eliminar_cliente);
  t.registrar("obtener_plantillas_corte", TipoComando::Sincrono, {},
              [](const Args&, Contexto& ctx) { return con_base(ctx, responder_plantillas); });
  t.registrar("guardar_plantilla_corte", TipoComando::Sincrono, {arg::registro<PlantillaCorte>("plantilla")},
              guardar_plantilla_corte);
  t.registrar("eliminar_plantilla_corte", TipoComando::Sincrono, {arg::entero("id")}, eliminar_plantilla_corte);
}

}  // namespace orquil
