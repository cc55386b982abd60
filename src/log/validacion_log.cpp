/*
 * Rechecks a whole log and rewrites its warnings. Two entry points gather the candidates, recent
 * plays and rules, from the database or through the rotation memory, and hand them to the third,
 * which does the work. It computes the hours, takes the items' own airings out of the plays, then
 * goes through the items in list order, adding each library item as a play that later ones are
 * measured against. Cuts, holes and hour totals come last.
 */
#include "log/validacion_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/rutinas.hpp"
#include "log/tiempos_log.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/memoria_rotacion.hpp"
#include "scheduling/motor_rotacion.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

namespace {

bool empieza_con(const std::string& texto, std::string_view prefijo) {
  return texto.size() >= prefijo.size() && texto.compare(0, prefijo.size(), prefijo) == 0;
}

void revisar_hora(ResumenHora& r, const TramosHora& tramos) {
  // Only this function's own warnings go, known by their opening words; the hour's other warnings
  // stay.
  std::erase_if(r.avisos, [](const std::string& a) {
    return empieza_con(a, "Se pasa ") || empieza_con(a, "Le faltan ") || empieza_con(a, "Empieza ");
  });
  auto it = tramos.find(r.hora);
  if (it == tramos.end()) {
    r.real_seg = 0;
    return;
  }
  const TramoHora& tramo = it->second;
  r.real_seg = restar_saturado(tramo.fin, tramo.inicio);
  if (!r.clock) return;
  const int64_t comienzo = multiplicar_saturado(r.hora, 3600);
  if (tramo.inicio > sumar_saturado(comienzo, 30))
    r.avisos.insert(r.avisos.begin(),
                    fmt::format("Empieza {} tarde porque la hora anterior se pasó",
                                texto_duracion(restar_saturado(tramo.inicio, comienzo))));
  // Measured from the hour's nominal start, so a late start counts too: hour 10 ending at 39720
  // with a 3600 s target gives 120 and "Se pasa 2 min 0 s". Up to 90 s either way goes unmarked.
  const int64_t d = restar_saturado(restar_saturado(tramo.fin, comienzo), r.objetivo_seg);
  r.desfase_seg = d;
  if (d >= 91) r.avisos.push_back(fmt::format("Se pasa {} de su duración", texto_duracion(d)));
  if (d <= -91) r.avisos.push_back(fmt::format("Le faltan {} para llenar la hora", texto_duracion(d)));
}

}  // namespace

void quitar_emisiones_propias(ListaEscuchas& escuchas, const std::vector<ItemLog>& items, int64_t inicio_dia_ms,
                              const TablaCandidatos& candidatos) {
  // The day ends at its local midnight, or later when its last item runs past it.
  int64_t fin_dia = sumar_saturado(inicio_dia_ms, 86400000);
  std::vector<SalidaPrevista> salidas;
  for (const ItemLog& item : items) {
    const int64_t inicio = sumar_saturado(inicio_dia_ms, multiplicar_saturado(texto_a_segundos(item.hora), 1000));
    const double largo = std::isnan(item.duracion) || item.duracion < 0 ? 0.0 : item.duracion;
    const int64_t fin = sumar_saturado(inicio, multiplicar_saturado(segundos_redondeados(largo), 1000));
    // Taken before the library filter below, so a last item that is not a known song still extends
    // the day.
    fin_dia = std::max(fin_dia, fin);
    if (item.cancion_id && candidatos.count(*item.cancion_id)) salidas.push_back({*item.cancion_id, inicio});
  }
  const auto propias = emparejar_salidas(salidas, escuchas, fin_dia);
  // quitar removes one exactly equal play per call, so the play is rebuilt from the candidate's
  // keys and the matched instant.
  for (size_t i = 0; i < salidas.size(); ++i)
    if (propias[i]) escuchas.quitar(escucha_de(candidatos.at(salidas[i].cancion_id), *propias[i]));
}

Resultado<void> revisar_log_final(Bd& bd, LogFinal& log, int64_t offset_min, int64_t ahora) {
  const ReglasRotacion reglas = leer_reglas_rotacion(bd);
  auto candidatos = cargar_candidatos(bd, ahora);
  if (!candidatos) return fallo(candidatos.error());
  if (!fecha_a_dias(log.fecha)) return fallo("Fecha no válida");
  auto escuchas = cargar_escuchas_recientes(bd, *candidatos, ahora, reglas);
  if (!escuchas) return fallo(escuchas.error());
  return revisar_log_final(log, offset_min, *candidatos, std::move(*escuchas), reglas);
}

Resultado<void> revisar_log_final(Contexto& c, Bd& bd, LogFinal& log, int64_t offset_min, int64_t ahora) {
  const ReglasRotacion reglas = leer_reglas_rotacion(bd);
  auto prestamo = memoria_rotacion(c)->prestar(bd, ahora, reglas);
  if (!prestamo) return fallo(prestamo.error());
  // The check alters the plays, so they are moved out; the table is read in place, so the loan has
  // to last until the check returns.
  return revisar_log_final(log, offset_min, *(*prestamo)->tabla, std::move((*prestamo)->escuchas), reglas);
}

Resultado<void> revisar_log_final(LogFinal& log, int64_t offset_min, const TablaCandidatos& candidatos,
                                  ListaEscuchas escuchas, const ReglasRotacion& reglas) {
  const TramosHora tramos = recalcular_horas_log(log.items);
  const auto dia = fecha_a_dias(log.fecha);
  if (!dia) return fallo("Fecha no válida");
  if (!log.items.empty()) {
    // Local midnight in UTC milliseconds: an offset of -360 minutes puts it 21600000 ms after UTC
    // midnight.
    const int64_t inicio_dia =
        restar_saturado(multiplicar_saturado(*dia, 86400000), multiplicar_saturado(offset_min, 60000));
    quitar_emisiones_propias(escuchas, log.items, inicio_dia, candidatos);
    for (ItemLog& item : log.items) {
      const int64_t t = sumar_saturado(inicio_dia, multiplicar_saturado(texto_a_segundos(item.hora), 1000));
      if (!item.cancion_id) continue;
      auto it = candidatos.find(*item.cancion_id);
      if (it == candidatos.end()) {
        if (item.tipo == "cancion") item.avisos = {"Esta canción ya no está en la biblioteca"};
        continue;
      }
      // This drops cut and hole warnings as well, which is why those two passes run after the
      // loop.
      item.avisos.clear();
      if (!item.evento) {
        // The day's per-song limits count from the log's own midnight, not the check's.
        for (auto& regla : revisar_candidato(it->second, t, escuchas, reglas, inicio_dia).incumplidas)
          item.avisos.push_back(std::move(regla.texto));
      }
      // Added after its own check, so an item is not measured against itself; events go unchecked
      // but still count for what follows.
      escuchas.agregar(escucha_de(it->second, t));
    }
    marcar_cortes_por_evento(log.items);
    marcar_huecos_antes_de_eventos(log.items, log.resumen);
  }
  // Outside the block above, so an empty log still has its hours' lengths set to 0.
  for (ResumenHora& r : log.resumen) revisar_hora(r, tramos);
  return {};
}

}  // namespace orquil
