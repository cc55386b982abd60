/*
 * Works out how each campaign is doing against its contract and words it as a status with a
 * notice. calcular_estado_campanas reads the campaigns with their play counts, adds the spots
 * still waiting in today's running order, and hands each filled record to decidir_estado, which
 * compares it with an even spread over the campaign's days and hours. Waiting spots count in a
 * campaign's favour when lateness is judged, but not towards completing the contract.
 * serializar_campanas turns the finished list into JSON.
 */
#include "traffic/estado_campanas.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "traffic/contexto_comercial.hpp"
#include "traffic/memoria_emisiones.hpp"

namespace orquil {

namespace {

// Strict whole-text parse: one leading '+' is accepted, '-' only when con_signo is set, and
// trailing characters or overflow give nullopt.
std::optional<int64_t> entero_de(std::string_view t, bool con_signo) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  else if (!con_signo && !t.empty() && t.front() == '-') return std::nullopt;
  // from_chars takes no '+' itself; this refuses a second one, and a text that was only a sign.
  if (t.empty() || t.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

bool dia_en_lista(const std::vector<int64_t>& dias, int64_t dia_semana) {
  return std::find(dias.begin(), dias.end(), dia_semana) != dias.end();
}

// Today's running-order rows still to come, per campaign.
Resultado<std::map<int64_t, int64_t>> programadas_hoy(Bd& bd, const std::vector<Campana>& campanas,
                                                      const RelojLocal& reloj) {
  auto pendientes = canciones_pendientes_hoy(bd, reloj);
  if (!pendientes) return fallo(pendientes.error());
  // Attributes each waiting song to a campaign by song and today's date; songs that match none,
  // such as music, are not counted.
  const AtribucionCampanas atribucion(campanas);
  std::map<int64_t, int64_t> cuentas;
  for (int64_t cancion : *pendientes)
    if (const Campana* c = atribucion.buscar(cancion, reloj.fecha)) cuentas[clave_campana(*c)] += 1;
  return cuentas;
}

// Expects the campaign and the three counts already filled in. The tests run from strongest to
// weakest and the first match decides, so their order is part of the meaning.
void decidir_estado(EstadoCampana& e, const RelojLocal& reloj) {
  const Campana& c = e.campana;
  // An unreadable date stands in as today, so it makes the campaign neither pending nor finished.
  const int64_t inicio = fecha_a_dias(c.fecha_inicio).value_or(reloj.dia);
  const int64_t fin = fecha_a_dias(c.fecha_fin).value_or(reloj.dia);
  e.dias_restantes = reloj.dia > fin ? 0 : contar_dias_de_campana(c.dias, std::max(reloj.dia, inicio), fin);
  const int64_t faltan = std::max<int64_t>(0, restar_saturado(c.total, e.emitidas));
  // The days left can be 0 here. The division is in floating point, and its result is used only
  // after a check that days remain.
  const double necesarias = static_cast<double>(faltan) / static_cast<double>(e.dias_restantes);
  if (c.total > 0) {
    e.faltan = faltan;
    if (e.dias_restantes > 0) e.por_dia_necesarias = necesarias;
  }
  const std::string fin_corta = texto_fecha_corta(c.fecha_fin);

  auto poner = [&](const char* estado, std::string aviso) {
    e.estado = estado;
    e.aviso = std::move(aviso);
  };
  if (!c.activa) return poner("pausada", "Está en pausa: no se programa.");
  if (c.audios.empty()) return poner("sin_audio", "No tiene comerciales (audios). Agrégale al menos uno.");
  if (reloj.dia < inicio) return poner("pendiente", fmt::format("Empieza el {}.", texto_fecha_corta(c.fecha_inicio)));
  if (c.total <= 0 && reloj.dia > fin)
    return poner("terminada", fmt::format("Terminó el {} con {} emisiones.", fin_corta, e.emitidas));
  // Tested before the end date, so a contract that was met stays "completa" after its last day
  // instead of turning "vencida".
  if (c.total > 0 && e.emitidas >= c.total)
    return poner("completa", fmt::format("Ya cumplió las {} emisiones contratadas.", c.total));
  if (c.total > 0 && reloj.dia > fin)
    return poner("vencida", fmt::format("Terminó el {} y le faltaron {} emisiones.", fin_corta, faltan));

  // Running today: compare with an even spread over the campaign days and today's window.
  const int64_t dias_campana = std::max<int64_t>(contar_dias_de_campana(c.dias, inicio, fin), 1);
  // Whole campaign days up to yesterday; today enters only through the fraction below.
  const int64_t transcurridos = contar_dias_de_campana(c.dias, inicio, reloj.dia - 1);
  const bool hoy_no_toca = !c.dias.empty() && !dia_en_lista(c.dias, reloj.dia_semana);
  double fraccion = 0;
  if (!hoy_no_toca) {
    const double ventana =
        std::max<double>(static_cast<double>(restar_saturado(c.hora_hasta, c.hora_desde)) * 3600.0, 1.0);
    // Share of today's window already gone: at 13:00 in a window of 8 to 18 it is 5 / 10 = 0.5. It
    // stays 0 before the window, 1 after it, and 0 on a day the campaign does not air.
    fraccion = std::clamp((static_cast<double>(reloj.segundo) - static_cast<double>(c.hora_desde) * 3600.0) / ventana,
                          0.0, 1.0);
  }
  if (c.total > 0) {
    // Plays due by now on an even spread: 100 over 10 days, with 4 days gone and half of today's
    // window, gives 4.5 * 100 / 10 = 45.
    const int64_t esperadas = a_entero_saturado(std::floor((fraccion + static_cast<double>(transcurridos)) *
                                                           static_cast<double>(c.total) / static_cast<double>(dias_campana)));
    const int64_t por_dia = e.dias_restantes == 0 ? 0 : a_entero_saturado(std::ceil(necesarias));
    const int64_t con_programadas = sumar_saturado(e.emitidas, e.programadas_hoy);
    // One play of slack: with 45 expected, 44 aired or waiting is still on time, and 43 is late by
    // 2.
    if (esperadas > sumar_saturado(con_programadas, 1))
      return poner("atrasada",
                   fmt::format("Necesita {} emisiones más antes de terminar el {} (unas {} por día). Va {} por debajo "
                               "de lo esperado.",
                               faltan, fin_corta, por_dia, restar_saturado(esperadas, con_programadas)));
    return poner("al_dia", fmt::format("Le faltan {} emisiones en {} día(s) (unas {} por día).", faltan,
                                       e.dias_restantes, por_dia));
  }
  // Without a total only today's quota can be late, so a day off or a missing quota just reports
  // the count.
  if (hoy_no_toca || c.por_dia <= 0) return poner("al_dia", fmt::format("{} emisiones hasta ahora.", e.emitidas));
  // The same comparison for today alone: a quota of 6 at half the window expects 3, and the
  // campaign is late with 1 but not with 2.
  const int64_t esperadas_hoy = a_entero_saturado(std::floor(fraccion * static_cast<double>(c.por_dia)));
  const int64_t cuenta_hoy = sumar_saturado(e.emitidas_hoy, e.programadas_hoy);
  if (esperadas_hoy > sumar_saturado(cuenta_hoy, 1))
    return poner("atrasada", fmt::format("Hoy lleva {} de {} (con lo programado); a esta hora debería ir por {}.",
                                         cuenta_hoy, c.por_dia, esperadas_hoy));
  poner("al_dia", fmt::format("Hoy: {} de {} (con lo programado).", cuenta_hoy, c.por_dia));
}

}  // namespace

std::string texto_fecha_corta(const std::string& fecha) {
  static constexpr const char* kMeses[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                           "jul", "ago", "sep", "oct", "nov", "dic"};
  // The pieces are views into `fecha`, split at each '-'. Fewer than three returns the text as it
  // came; any past the third are ignored.
  std::vector<std::string_view> piezas;
  std::string_view resto = fecha;
  for (;;) {
    auto p = resto.find('-');
    piezas.push_back(resto.substr(0, p));
    if (p == std::string_view::npos) break;
    resto.remove_prefix(p + 1);
  }
  if (piezas.size() < 3) return fecha;
  // Parsing drops the leading zero: "09" becomes 9 and picks kMeses[8], "sep". The range check
  // protects that index.
  auto mes = entero_de(piezas[1], false);
  auto dia = entero_de(piezas[2], true);
  if (!mes || *mes < 1 || *mes > 12 || !dia) return fecha;
  return fmt::format("{} {} {}", *dia, kMeses[*mes - 1], piezas[0]);
}

Resultado<std::vector<EstadoCampana>> calcular_estado_campanas(Bd& bd, int64_t offset_min, int64_t ahora) {
  auto datos = leer_campanas_con_emisiones(bd);
  if (!datos) return fallo(datos.error());
  const auto& emisiones = datos->emisiones->por_dia;
  const RelojLocal reloj = reloj_local(offset_min, ahora);
  // Needs the campaigns intact, so it runs before the loop below moves them out one by one.
  auto programadas = programadas_hoy(bd, datos->campanas, reloj);
  if (!programadas) return fallo(programadas.error());

  const auto& totales = datos->emisiones->totales;
  std::vector<EstadoCampana> lista;
  lista.reserve(datos->campanas.size());
  for (auto& c : datos->campanas) {
    EstadoCampana e;
    const int64_t id = clave_campana(c);
    e.cliente = datos->cliente_de(c, "(cliente borrado)");
    // A campaign absent from a map has no plays there and keeps the field's initial 0.
    if (auto t = totales.find(id); t != totales.end()) e.emitidas = t->second;
    if (auto h = emisiones.find({id, reloj.fecha}); h != emisiones.end()) e.emitidas_hoy = h->second;
    if (auto p = programadas->find(id); p != programadas->end()) e.programadas_hoy = p->second;
    // Moved only after the key and the client's name were taken from `c`, and before
    // decidir_estado, which reads the campaign from `e`.
    e.campana = std::move(c);
    decidir_estado(e, reloj);
    lista.push_back(std::move(e));
  }
  return lista;
}

// An absent optional is written as null, not 0: `faltan` is null without a contracted total, and
// `por_dia_necesarias` also when no campaign days remain.
json serializar_campanas(const std::vector<EstadoCampana>& lista) {
  json j = json::array();
  for (const auto& e : lista)
    j.push_back(json{{"campana", campana_a_json(e.campana)},
                     {"cliente", e.cliente},
                     {"emitidas", e.emitidas},
                     {"emitidas_hoy", e.emitidas_hoy},
                     {"programadas_hoy", e.programadas_hoy},
                     {"faltan", e.faltan ? json(*e.faltan) : json(nullptr)},
                     {"dias_restantes", e.dias_restantes},
                     {"por_dia_necesarias", e.por_dia_necesarias ? json(*e.por_dia_necesarias) : json(nullptr)},
                     {"estado", e.estado},
                     {"aviso", e.aviso}});
  return j;
}

}  // namespace orquil
