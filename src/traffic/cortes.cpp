/*
 * Fills commercial breaks: it scores the campaigns that may air at a break's start, picks at most
 * one spot per client, and lays the picks between the template's curtains on a running clock.
 * Scoring only reads the ContextoComercial, whereas picking raises its counters and moves its
 * rotation, so a break sees what the earlier ones placed in the same context. The order in which
 * breaks are filled therefore changes their content. armar_cortes_hoy loads a context, adds
 * today's waiting spots to it, fills the breaks in ascending order and then lets the context go.
 */
#include "traffic/cortes.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/contexto.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "log/tiempos_log.hpp"
#include "traffic/comandos_trafico.hpp"

namespace orquil {

namespace {

constexpr double kDuracionDesconocida = 30.0;  // a spot no longer in the library, for the length test

// Sort key inside a break: "primero" goes before everything and "ultimo" after it; any other text,
// such as the schema's default "cualquiera", lands in the middle.
int clave_posicion(const std::string& posicion) {
  if (posicion == "primero") return 0;
  if (posicion == "ultimo") return 2;
  return 1;
}

// Refers to its campaign by index, so campanas_activas must keep its order and size from scoring
// until the break's items are built.
struct Candidata {
  double puntaje;
  size_t posicion;  // in campanas_activas
};

struct Elegido {
  size_t posicion;
  int64_t cancion_id;
  std::string motivo;
};

// Passed for spots only: the curtains belong to no campaign and leave these item fields unset.
struct DatosCampana {
  int64_t id;
  std::string nombre;
  std::string cliente;
};

// Appends the song's item at the break clock and moves the clock on; a song gone from the library
// airs nothing and leaves the clock where it was.
void item_de_comercial(int64_t& reloj, const CancionesLog& canciones, int64_t hora, const std::string& clock,
                       const std::string& corte, int64_t cancion_id, std::string motivo,
                       const std::optional<DatosCampana>& campana, std::vector<ItemLog>& items) {
  auto it = canciones.find(cancion_id);
  if (it == canciones.end()) return;
  ItemLog item = item_de_cancion(cancion_id, it->second, reloj, hora, clock, {}, std::move(motivo));
  item.categoria = "Comercial";
  item.corte = corte;
  if (campana) {
    item.campana_id = campana->id;
    item.campana = campana->nombre;
    item.cliente = campana->cliente;
  }
  // The item was stamped with the clock before this step. Each one takes at least a second, so a
  // 0.4 s audio still moves the clock by 1 and the next item gets a later start.
  reloj = sumar_saturado(reloj, segundos_redondeados(std::max(it->second.duracion, 1.0)));
  items.push_back(std::move(item));
}

// An absent song gives nullopt rather than a number because the callers want different fallbacks:
// 0 for a curtain, kDuracionDesconocida for a spot.
std::optional<double> duracion_en(const CancionesLog& canciones, int64_t id) {
  auto it = canciones.find(id);
  if (it == canciones.end()) return std::nullopt;
  return it->second.duracion;
}

std::string sin_comerciales(const PlantillaCorte& p) {
  return fmt::format("Corte \"{}\" sin comerciales: ninguna campaña activa a esta hora", p.nombre);
}

// Who may air in a break of `fecha` (day number `dia`) starting at `inicio_seg`, most urgent first.
std::vector<Candidata> candidatas_del_corte(const ContextoComercial& ctx, const std::string& fecha, int64_t dia,
                                            int64_t inicio_seg) {
  // With day 0 being Thursday 1 January 1970, adding 4 makes Sunday 0 and Saturday 6: day 3, a
  // Sunday, gives 7 mod 7 = 0. The floor modulo keeps the result in 0..6 for earlier dates too.
  const int64_t dia_semana = mod_piso(dia + 4, 7);
  const int64_t hora_corte = div_piso(inicio_seg, 3600);
  std::vector<Candidata> candidatas;
  for (size_t i = 0; i < ctx.campanas_activas.size(); ++i) {
    const Campana& c = ctx.campanas_activas[i].campana;
    const auto primero = fecha_a_dias(c.fecha_inicio);
    const auto ultimo = fecha_a_dias(c.fecha_fin);
    // Both end dates are airing days. A campaign with an unreadable date is left out.
    if (!primero || !ultimo || dia < *primero || dia > *ultimo) continue;
    // An empty day list means that any weekday will do.
    if (!c.dias.empty() && std::find(c.dias.begin(), c.dias.end(), dia_semana) == c.dias.end()) continue;
    // The closing hour is excluded: a window of 8 to 10 admits breaks starting from 8:00:00 to
    // 9:59:59.
    if (hora_corte < c.hora_desde || hora_corte >= c.hora_hasta) continue;
    const int64_t id = clave_campana(c);
    const int64_t hoy = ctx.emitidas_por_dia.de(id, fecha);
    auto t = ctx.emitidas_total.find(id);
    const int64_t hasta_ahora = t == ctx.emitidas_total.end() ? 0 : t->second;
    // A limit below 1 is no limit, here and for the total. The counts include spots placed by
    // breaks already filled in this context.
    if (c.por_dia >= 1 && hoy >= c.por_dia) continue;
    if (c.total >= 1 && hasta_ahora >= c.total) continue;
    double necesidad;
    // Need is roughly how many spots the campaign still owes today. A daily quota decides it
    // alone, the total then acting only as a cap. Otherwise the rest of the total is spread over
    // the remaining campaign days: 100 contracted, 40 aired, 10 days left and 4 aired today give
    // 60 / 10 - 4 = 2. With neither limit it stays at a low 0.3.
    if (c.por_dia >= 1) {
      necesidad = static_cast<double>(restar_saturado(c.por_dia, hoy));
    } else {
      necesidad = 0.3;
      if (c.total >= 1) {
        // At least one day, so that the division below never meets a zero.
        const int64_t dias_quedan = std::max<int64_t>(contar_dias_de_campana(c.dias, dia, *ultimo), 1);
        necesidad = static_cast<double>(restar_saturado(c.total, hasta_ahora)) / static_cast<double>(dias_quedan) -
                    static_cast<double>(hoy);
      }
    }
    // Ahead of its pace: it waits for a later break.
    if ((c.por_dia >= 1 || c.total >= 1) && necesidad <= -0.5) continue;
    // Seconds from the break to the end of the campaign's window, kept positive like the window's
    // full length below.
    const double queda = std::max<double>(static_cast<double>(c.hora_hasta) * 3600.0 - static_cast<double>(inicio_seg), 1.0);
    const double ventana = std::max<double>(static_cast<double>(restar_saturado(c.hora_hasta, c.hora_desde)) * 3600.0, 1.0);
    // Need weighs more as the window runs out. At 14:00 in a window of 8 to 20 half is left, so a
    // need of 2 scores 2 / 0.5 = 4, plus 0.6 for priority 1. The floor on the ratio caps that
    // boost at 20 times; the floor on the need lets a campaign slightly ahead of its pace still
    // compete with a small score.
    const double puntaje =
        std::max(necesidad, 0.05) / std::max(queda / ventana, 0.05) + 0.6 * static_cast<double>(c.prioridad);
    candidatas.push_back({puntaje, i});
  }
  // Stable, so equal scores keep the order of campanas_activas and the result is repeatable.
  std::stable_sort(candidatas.begin(), candidatas.end(),
                   [](const Candidata& a, const Candidata& b) { return a.puntaje > b.puntaje; });
  return candidatas;
}

// One spot of each client, most urgent first, that fits the break's length with its curtains;
// each one taken is counted as aired and moves its campaign's rotation on. Answered in the
// campaigns' list order.
std::vector<Elegido> elegir_comerciales(ContextoComercial& ctx, const CancionesLog& canciones,
                                        const PlantillaCorte& plantilla, const std::string& fecha,
                                        const std::vector<Candidata>& candidatas) {
  // The curtains' time is set aside before any spot is tried. One that is gone from the library
  // counts 0, as it will not air.
  double cortinas = 0;
  if (plantilla.apertura_id) cortinas += duracion_en(canciones, *plantilla.apertura_id).value_or(0);
  if (plantilla.cierre_id) cortinas += duracion_en(canciones, *plantilla.cierre_id).value_or(0);

  std::vector<Elegido> elegidos;
  std::set<int64_t> clientes;
  double colocado = 0;
  for (size_t rango = 0; rango < candidatas.size(); ++rango) {
    // A maximum below 1 means no limit on the number of spots.
    if (plantilla.max_comerciales >= 1 && static_cast<int64_t>(elegidos.size()) >= plantilla.max_comerciales) break;
    const size_t pos = candidatas[rango].posicion;
    const CampanaConCliente& cc = ctx.campanas_activas[pos];
    const Campana& c = cc.campana;
    // The client is taken before its spots are tried: its other campaigns wait even when none fits.
    if (!clientes.insert(c.cliente_id).second) continue;
    const int64_t id = clave_campana(c);
    const uint64_t inicio = ctx.siguiente_audio[id];
    const uint64_t n = c.audios.size();
    std::optional<uint64_t> elegido;
    double duracion = 0;
    // Tries each spot once, starting at the rotation's turn: with 3 audios and a turn of 5 the
    // order is 2, 0, 1. Without audios the loop never runs, so there is no modulo by zero and the
    // campaign is passed over.
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t indice = (inicio % n + i) % n;
      const double d = duracion_en(canciones, c.audios[indice]).value_or(kDuracionDesconocida);
      // A maximum of 0 means no limit; otherwise one second of excess is tolerated. With a maximum
      // of 60, curtains of 10 and 20 already placed, a spot of 31 fits and one of 31.5 does not.
      if (plantilla.duracion_max_seg == 0 ||
          cortinas + colocado + d <= static_cast<double>(plantilla.duracion_max_seg) + 1.0) {
        elegido = indice;
        duracion = d;
        break;
      }
    }
    if (!elegido) continue;
    // Stored without wrapping, since the modulo is applied on reading and so follows the list's
    // current size. Spots skipped for length lose their turn.
    ctx.siguiente_audio[id] = *elegido + 1;
    // Counted before the text is written, so "con esta" includes this airing.
    const int64_t hoy = ++ctx.emitidas_por_dia[{id, fecha}];
    const int64_t total = ++ctx.emitidas_total[id];
    std::string motivo = fmt::format("Campaña \"{}\" de {}", c.nombre, cc.cliente);
    motivo += c.por_dia >= 1 ? fmt::format(": con esta van {} de {} hoy", hoy, c.por_dia)
                             : fmt::format(": con esta van {} hoy", hoy);
    if (c.total >= 1) motivo += fmt::format(", {} de {} en total", total, c.total);
    // Said only of the top-ranked candidate, and only when it had a rival.
    motivo += rango == 0 && candidatas.size() >= 2 ? ". Era la que más lo necesitaba." : ".";
    if (c.prioridad == 2) motivo += " Tiene prioridad alta.";
    colocado += duracion;
    elegidos.push_back({pos, c.audios[*elegido], std::move(motivo)});
  }
  // Groups the picks by requested position; being stable, it keeps the order of urgency within
  // each group.
  std::stable_sort(elegidos.begin(), elegidos.end(), [&](const Elegido& a, const Elegido& b) {
    return clave_posicion(ctx.campanas_activas[a.posicion].campana.posicion) <
           clave_posicion(ctx.campanas_activas[b.posicion].campana.posicion);
  });
  return elegidos;
}

}  // namespace

// An unknown template or an unreadable date returns before any counter is touched.
ResultadoCorte llenar_corte(ContextoComercial& ctx, const CancionesLog& canciones, int64_t plantilla_id,
                            const std::string& fecha, int64_t inicio_seg, int64_t hora, const std::string& clock) {
  ResultadoCorte r;
  auto pl = ctx.plantillas_por_id.find(plantilla_id);
  if (pl == ctx.plantillas_por_id.end()) {
    r.aviso = "Un corte del Clock ya no existe (se borró su plantilla)";
    return r;
  }
  const PlantillaCorte& plantilla = pl->second;
  const auto dia = fecha_a_dias(fecha);
  if (!dia) {
    r.aviso = sin_comerciales(plantilla);
    return r;
  }
  // All candidates are scored before the first pick raises a counter, so picks within a break do
  // not reshuffle its ranking.
  std::vector<Elegido> elegidos =
      elegir_comerciales(ctx, canciones, plantilla, fecha, candidatas_del_corte(ctx, fecha, *dia, inicio_seg));
  // Without spots the curtains do not air either: the break comes back empty.
  if (elegidos.empty()) {
    r.aviso = sin_comerciales(plantilla);
    return r;
  }

  // The curtains around the spots, one after another from the break's start.
  int64_t reloj = inicio_seg;
  if (plantilla.apertura_id)
    item_de_comercial(reloj, canciones, hora, clock, plantilla.nombre, *plantilla.apertura_id,
                      fmt::format("Cortina de entrada del corte \"{}\".", plantilla.nombre), std::nullopt, r.items);
  for (auto& e : elegidos) {
    const CampanaConCliente& cc = ctx.campanas_activas[e.posicion];
    item_de_comercial(reloj, canciones, hora, clock, plantilla.nombre, e.cancion_id, std::move(e.motivo),
                      DatosCampana{clave_campana(cc.campana), cc.campana.nombre, cc.cliente}, r.items);
  }
  if (plantilla.cierre_id)
    item_de_comercial(reloj, canciones, hora, clock, plantilla.nombre, *plantilla.cierre_id,
                      fmt::format("Cortina de salida del corte \"{}\".", plantilla.nombre), std::nullopt, r.items);
  return r;
}

// The breaks share one context, so a campaign with a single airing left gets it in the first break
// that takes it, and the later ones pass it over.
std::vector<std::vector<ItemLog>> armar_cortes(ContextoComercial& ctx, const CancionesLog& canciones,
                                               int64_t plantilla_id, const std::string& fecha,
                                               const std::vector<int64_t>& inicios) {
  std::vector<std::vector<ItemLog>> cortes;
  cortes.reserve(inicios.size());
  for (int64_t inicio : inicios)
    cortes.push_back(llenar_corte(ctx, canciones, plantilla_id, fecha, inicio, div_piso(inicio, 3600), "").items);
  return cortes;
}

Resultado<std::vector<std::vector<ItemLog>>> armar_cortes_hoy(Bd& bd, int64_t plantilla_id,
                                                              std::vector<int64_t> inicios, int64_t offset_min,
                                                              int64_t ahora) {
  auto ctx = cargar_contexto_comercial(bd);
  if (!ctx) return fallo(ctx.error());
  auto canciones = cargar_canciones_log(bd);
  if (!canciones) return fallo(canciones.error());
  const RelojLocal reloj = reloj_local(offset_min, ahora);
  // Must come before any break is filled: waiting spots left uncounted would let campaigns go past
  // their daily and total limits.
  auto pendientes = sumar_pauta_pendiente(*ctx, bd, reloj);
  if (!pendientes) return fallo(pendientes.error());
  // Counters and rotation advance break by break, so filling in time order gives the earlier break
  // first choice.
  std::stable_sort(inicios.begin(), inicios.end());
  return armar_cortes(*ctx, *canciones, plantilla_id, reloj.fecha, inicios);
}

void registrar_comandos_cortes(TablaComandos& t) {
  t.registrar("armar_cortes_hoy", TipoComando::Sincrono,
              {arg::entero("corteId"), arg::enteros("horas"), arg::entero("offsetMin")},
              [](const Args& a, Contexto& c) -> Resultado<json> {
                auto base = abrir_base(c);
                if (!base) return fallo(base.error());
                // The "horas" values are start times in seconds after midnight, not hours: 36000
                // is a break at 10:00.
                auto cortes = armar_cortes_hoy(*base, a.entero("corteId"), a.enteros("horas"), a.entero("offsetMin"),
                                               ahora_ms());
                if (!cortes) return fallo(cortes.error());
                json j = json::array();
                // One inner array per start time, in ascending order; a break without spots stays
                // as an empty array, so positions still match the sorted times.
                for (const auto& items : *cortes) j.push_back(items_log_a_json(items));
                return j;
              });
}

}  // namespace orquil
