#include "traffic/reporte_comercial.hpp"

#include <cmath>
#include <map>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "traffic/comandos_trafico.hpp"
#include "traffic/contexto_comercial.hpp"

namespace orquil {

namespace {

bool pasa_filtros(const Campana& c, const std::optional<int64_t>& cliente_id, const std::optional<int64_t>& campana_id) {
  if (campana_id && clave_campana(c) != *campana_id) return false;
  if (cliente_id && c.cliente_id != *cliente_id) return false;
  return true;
}

}  // namespace

Resultado<ReporteComercial> armar_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                                    std::optional<int64_t> cliente_id,
                                                    std::optional<int64_t> campana_id) {
  auto datos = leer_campanas_con_emisiones(bd);
  if (!datos) return fallo(datos.error());
  const auto& campanas = datos->campanas;

  ReporteComercial r;
  std::map<const Campana*, int64_t> en_rango;
  const AtribucionCampanas atribucion(campanas);
  auto leidas = capturar_bd([&] {
    auto s = bd.consultar(
        "SELECT fecha, hora, titulo, cancion_id, duracion FROM historial_reproduccion "
        "WHERE cancion_id IS NOT NULL AND fecha >= ?1 AND fecha <= ?2 ORDER BY timestamp",
        desde, hasta);
    while (s.paso()) {
      LectorFila f(s);
      FilaReporteComercial fila;
      fila.fecha = f.texto(0);
      fila.hora = f.texto(1);
      fila.comercial = f.texto(2);
      const int64_t cancion = f.entero(3);
      if (!f.ok()) continue;
      const int tipo = s.tipo(4);
      if (tipo == SQLITE_INTEGER || tipo == SQLITE_FLOAT) {
        const double d = s.real(4);
        if (std::isfinite(d)) fila.duracion = d;
      }
      const Campana* c = atribucion.buscar(cancion, fila.fecha);
      if (!c || !pasa_filtros(*c, cliente_id, campana_id)) continue;
      ++en_rango[c];
      fila.campana = c->nombre;
      fila.cliente = datos->cliente_de(*c);
      r.filas.push_back(std::move(fila));
    }
  });
  if (!leidas) return fallo(leidas.error());

  const auto totales = totales_por_campana(datos->emisiones);
  for (const auto& c : campanas) {
    if (!pasa_filtros(c, cliente_id, campana_id)) continue;
    auto n = en_rango.find(&c);
    const bool con_filas = n != en_rango.end();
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

json serializar_reporte_comercial(const ReporteComercial& r) {
  json filas = json::array();
  for (const auto& f : r.filas)
    filas.push_back(json{{"fecha", f.fecha},
                         {"hora", f.hora},
                         {"comercial", f.comercial},
                         {"campana", f.campana},
                         {"cliente", f.cliente},
                         {"duracion", f.duracion ? json(*f.duracion) : json(nullptr)}});
  json resumen = json::array();
  for (const auto& x : r.resumen)
    resumen.push_back(json{{"campana_id", x.campana_id},
                           {"campana", x.campana},
                           {"cliente", x.cliente},
                           {"emisiones", x.emisiones},
                           {"contratadas", x.contratadas},
                           {"total_emitidas", x.total_emitidas}});
  return json{{"filas", std::move(filas)}, {"resumen", std::move(resumen)}};
}

void registrar_comandos_reporte_comercial(TablaComandos& t) {
  t.registrar("reporte_comercial", TipoComando::Sincrono,
              {arg::texto("desde"), arg::texto("hasta"), arg::opcional(arg::entero("clienteId")),
               arg::opcional(arg::entero("campanaId"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto base = abrir_base(ctx);
                if (!base) return fallo(base.error());
                auto r = armar_reporte_comercial(*base, a.texto(0), a.texto(1), a.opt<int64_t>(2), a.opt<int64_t>(3));
                if (!r) return fallo(r.error());
                return serializar_reporte_comercial(*r);
              });
}

}  // namespace orquil
