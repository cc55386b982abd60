// Campaign commands: every answer is the whole list with each campaign's progress.
#include <algorithm>
#include <set>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "scheduling/dias_semana.hpp"
#include "traffic/comandos_trafico.hpp"
#include "traffic/estado_campanas.hpp"

namespace orquil {

namespace {

// Lists, saves and deletes campaigns for the command table. A save checks the name, dates and
// hours before it opens the database, then writes the campaign row and its spots in one
// transaction. Deleting removes both the same way. Handlers that succeed end here, where progress
// is worked out again from the database, so the caller needs no second request after a change.
Resultado<json> responder_campanas(Bd& bd, int64_t offset_min) {
  // One reading of the clock per answer, so every campaign is judged at the same instant.
  auto lista = calcular_estado_campanas(bd, offset_min, ahora_ms());
  if (!lista) return fallo(lista.error());
  return serializar_campanas(*lista);
}

// Names, dates and hours that cannot be used are refused with a message; other values out of range
// are brought into range without one.
Resultado<json> guardar_campana(const Args& a, Contexto& ctx) {
  const auto& c = a.get<Campana>("campana");
  const int64_t offset_min = a.entero("offsetMin");
  const std::string nombre = recortar_espacios(c.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre de la campaña");
  // Dates become day numbers, so the order check below is arithmetic and does not depend on how
  // they were spelled. Equal dates pass, giving a campaign of one day.
  const auto inicio = fecha_a_dias(c.fecha_inicio);
  if (!inicio) return fallo("La fecha de inicio no es válida");
  const auto fin = fecha_a_dias(c.fecha_fin);
  if (!fin) return fallo("La fecha final no es válida");
  if (*fin < *inicio) return fallo("La fecha final tiene que ser igual o después de la de inicio");
  // Clamping comes before the comparison: 25 to 30 becomes 23 to 24 and passes, while 22 to 6 is
  // refused, so a window cannot cross midnight.
  const int64_t desde = std::clamp<int64_t>(c.hora_desde, 0, 23);
  const int64_t hasta = std::clamp<int64_t>(c.hora_hasta, 1, 24);
  if (desde >= hasta) return fallo("El horario tiene que terminar después de empezar (ej. de 6 a. m. a 10 p. m.)");
  const std::string posicion = c.posicion == "primero" || c.posicion == "ultimo" ? c.posicion : "cualquiera";

  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  // Two different failures: the query itself may fail, or it may succeed and find no such client.
  auto existe = existe_cliente(bd, c.cliente_id);
  if (!existe) return fallo(existe.error());
  if (*existe == 0) return fallo("Escoge el cliente de la campaña");

  // Starts from a full copy, so fields not overwritten below, such as the id, are saved as
  // received.
  Campana limpia = c;
  limpia.nombre = nombre;
  // Dates are stored in the one spelling the attribution compares with ("2025-3-1" -> "2025-03-01").
  limpia.fecha_inicio = dias_a_fecha(*inicio);
  limpia.fecha_fin = dias_a_fecha(*fin);
  limpia.dias = normalizar_dias(c.dias);
  limpia.hora_desde = desde;
  limpia.hora_hasta = hasta;
  limpia.por_dia = std::clamp<int64_t>(c.por_dia, 0, 500);
  limpia.total = std::clamp<int64_t>(c.total, 0, 100000);
  limpia.posicion = posicion;
  limpia.prioridad = std::clamp<int64_t>(c.prioridad, 0, 2);
  limpia.notas = recortar_espacios(c.notas);
  Transaccion t(bd);
  const int cambiadas = guardar_fila(bd, "campanas", kCamposCampana, limpia);
  // A campaign deleted meanwhile gets no spot rows pointing at nothing.
  if (c.id && cambiadas == 0) return responder_campanas(bd, offset_min);
  // For a new campaign the id has to be read before the spots are inserted, since those inserts
  // can change the last id.
  const int64_t id = c.id ? *c.id : bd.ultimo_id();
  bd.ejecutar("DELETE FROM campana_audios WHERE campana_id = ?1", id);
  auto inserta = bd.preparar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, ?3)");
  std::set<int64_t> vistos;
  for (size_t i = 0; i < c.audios.size(); ++i) {
    // A repeated spot keeps its first place; the places of the later copies stay unused.
    if (!vistos.insert(c.audios[i]).second) continue;
    inserta.reiniciar();
    // The place is the index in the received list: spots 7, 9, 7, 4 are stored with places 0, 1
    // and 3.
    inserta.bind_todos(id, c.audios[i], static_cast<int64_t>(i));
    inserta.ejecutar();
  }
  // Leaving before this point keeps neither the campaign row nor its spots.
  t.confirmar();
  return responder_campanas(bd, offset_min);
}

// An id that matches nothing deletes no rows and still gets the list as its answer.
Resultado<json> eliminar_campana(const Args& a, Contexto& ctx) {
  const int64_t id = a.entero("id");
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  {
    // Spots and campaign go together or not at all.
    Transaccion t(bd);
    bd.ejecutar("DELETE FROM campana_audios WHERE campana_id = ?1", id);
    bd.ejecutar("DELETE FROM campanas WHERE id = ?1", id);
    t.confirmar();
  }
  return responder_campanas(bd, a.entero("offsetMin"));
}

}  // namespace

// The argument names declared here must match those the handlers ask for.
void registrar_comandos_campanas(TablaComandos& t) {
  t.registrar("obtener_campanas", TipoComando::Sincrono, {arg::entero("offsetMin")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto base = abrir_base(ctx);
                if (!base) return fallo(base.error());
                return responder_campanas(*base, a.entero("offsetMin"));
              });
  t.registrar("guardar_campana", TipoComando::Sincrono,
              {arg::registro<Campana>("campana"), arg::entero("offsetMin")}, guardar_campana);
  t.registrar("eliminar_campana", TipoComando::Sincrono, {arg::entero("id"), arg::entero("offsetMin")},
              eliminar_campana);
}

}  // namespace orquil
