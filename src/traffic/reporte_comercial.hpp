#pragma once
// What aired for which campaign over a range of dates, with each campaign's standing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/respuesta.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct FilaReporteComercial {
  std::string fecha;
  std::string hora;
  std::string comercial;
  std::string campana;
  std::string cliente;
  std::optional<double> duracion;
  int64_t campana_id = 0;  // two campaigns may share a name and a client
};

struct ResumenCampanaReporte {
  int64_t campana_id = 0;
  std::string campana;
  std::string cliente;
  int64_t emisiones = 0;       // rows of the report for it
  int64_t contratadas = 0;     // its total (0 = none)
  int64_t total_emitidas = 0;  // over all dates
};

struct ReporteComercial {
  std::vector<FilaReporteComercial> filas;  // in the order the plays were recorded
  std::vector<ResumenCampanaReporte> resumen;
};

// `desde` and `hasta` are compared with the history's dates as texts, not parsed.
Resultado<ReporteComercial> armar_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                                    std::optional<int64_t> cliente_id,
                                                    std::optional<int64_t> campana_id);

json serializar_reporte_comercial(const ReporteComercial& r);
// The same answer written as text without the value tree: byte for byte
// a_texto(serializar_reporte_comercial(r)).
TextoJson texto_reporte_comercial(const ReporteComercial& r);
// The report read and written as text at once, its rows never held (a year's report holds many):
// byte for byte the text of armar_reporte_comercial's report.
Resultado<TextoJson> texto_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                             std::optional<int64_t> cliente_id, std::optional<int64_t> campana_id);
// The same text appended to `destino`, handed to `entregar` whenever it holds `pieza` bytes more
// when there is one (see Entregar); fails when the reader leaves before the end.
Resultado<void> escribir_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                           std::optional<int64_t> cliente_id, std::optional<int64_t> campana_id,
                                           std::string& destino, const Entregar* entregar, size_t pieza);

}  // namespace orquil
