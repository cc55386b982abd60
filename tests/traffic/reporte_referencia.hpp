/*
 * Builds the commercial report in one pass over the play history, then a second loop over the
 * campaigns. The pass gives each play to at most one campaign, adds a row for it and counts it;
 * the loop turns those counts into the summary. Both share one filter by client and campaign, and
 * a failed read returns its error instead of a partial report.
 */
#pragma once
// The commercial report as first written: every play of the range read in time order (plays of one
// instant in the order they were recorded, never as the database happens to walk them) and
// attributed one by one. Kept as the reference the indexed report must equal.
#include <cmath>
#include <map>

#include "core/lector_fila.hpp"
#include "traffic/comandos_trafico.hpp"
#include "traffic/contexto_comercial.hpp"
#include "traffic/reporte_comercial.hpp"

namespace orquil::prueba::referencia {

inline Resultado<ReporteComercial> reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                                     std::optional<int64_t> cliente_id,
                                                     std::optional<int64_t> campana_id) {
  auto pasa_filtros = [&](const Campana& c) {
    if (campana_id && clave_campana(c) != *campana_id) return false;
    if (cliente_id && c.cliente_id != *cliente_id) return false;
    return true;
  };
  auto datos = leer_campanas_con_emisiones(bd);
  if (!datos) return fallo(datos.error());
  const auto& campanas = datos->campanas;
  ReporteComercial r;
  // Keyed by address: the loop below finds its counts only while campanas stays the same unmoved
  // vector.
  std::map<const Campana*, int64_t> en_rango;
  auto leidas = capturar_bd([&] {
    auto s = bd.consultar(
        "SELECT fecha, hora, titulo, cancion_id, duracion FROM historial_reproduccion "
        "WHERE cancion_id IS NOT NULL AND fecha >= ?1 AND fecha <= ?2 ORDER BY timestamp, id",
        desde, hasta);
    while (s.paso()) {
      LectorFila f(s);
      FilaReporteComercial fila;
      fila.fecha = f.texto(0);
      fila.hora = f.texto(1);
      fila.comercial = f.texto(2);
      const int64_t cancion = f.entero(3);
      // An unreadable date, time, title or song skips the play; a bad duration, read apart below,
      // only leaves that field empty.
      if (!f.ok()) continue;
      const int tipo = s.tipo(4);
      if (tipo == SQLITE_INTEGER || tipo == SQLITE_FLOAT) {
        const double d = s.real(4);
        if (std::isfinite(d)) fila.duracion = d;
      }
      const Campana* c = buscar_campana_de_audio(campanas, cancion, fila.fecha);
      // The filter comes after the attribution, so a shared song's play that belongs to another
      // campaign is dropped, not handed to the one asked for.
      if (!c || !pasa_filtros(*c)) continue;
      ++en_rango[c];
      fila.campana = c->nombre;
      fila.campana_id = clave_campana(*c);
      fila.cliente = datos->cliente_de(*c);
      r.filas.push_back(std::move(fila));
    }
  });
  if (!leidas) return fallo(leidas.error());
  // This count is not given the range, so total_emitidas can exceed emisiones.
  auto emisiones = contar_emisiones_por_dia(bd, campanas);
  if (!emisiones) return fallo(emisiones.error());
  const auto totales = totales_por_campana(*emisiones);
  for (const auto& c : campanas) {
    if (!pasa_filtros(c)) continue;
    auto n = en_rango.find(&c);
    const bool con_filas = n != en_rango.end();
    // A campaign without rows is still listed, with 0, if its dates overlap the range.
    if (!con_filas && !(c.fecha_inicio <= hasta && c.fecha_fin >= desde)) continue;
    ResumenCampanaReporte x;
    x.campana_id = clave_campana(c);
    x.campana = c.nombre;
    x.cliente = datos->cliente_de(c);
    x.emisiones = con_filas ? n->second : 0;
    x.contratadas = c.total;
    if (auto t = totales.find(x.campana_id); t != totales.end()) x.total_emitidas = t->second;
    r.resumen.push_back(std::move(x));
  }
  return r;
}

}  // namespace orquil::prueba::referencia
