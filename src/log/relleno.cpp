#include "log/relleno.hpp"

#include <fmt/format.h>

#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "log/log_final.hpp"
#include "scheduling/comandos_rotacion.hpp"
#include "scheduling/memoria_rotacion.hpp"

namespace orquil {
namespace {

// The local time of day as the rows write it (HH:MM:SS); the page compares the same texts.
std::string hora_del_dia(int64_t segundo) {
  return fmt::format("{:02}:{:02}:{:02}", segundo / 3600, segundo / 60 % 60, segundo % 60);
}

// The songs of today's rows with a time after `desde` and up to `hasta`: a song row's song and a
// list row's own songs.
void filas_entre(Bd& bd, const std::string& desde, const std::string& hasta, std::vector<int64_t>& ids) {
  auto s = bd.consultar(
      "SELECT p.cancion_id FROM pauta p WHERE p.hora > ?1 AND p.hora <= ?2 AND p.cancion_id IS NOT NULL "
      "AND p.tipo = 'cancion' "
      "UNION SELECT i.cancion_id FROM pauta_lista_items i JOIN pauta p ON p.id = i.pauta_id "
      "WHERE p.hora > ?1 AND p.hora <= ?2 AND p.tipo = 'lista'",
      desde, hasta);
  while (s.paso()) ids.push_back(s.entero(0));
}

}  // namespace

std::vector<int64_t> canciones_por_sonar(Bd& bd, int64_t ahora_ms, int64_t offset_min) {
  const int64_t local = sumar_saturado(div_piso(ahora_ms, 1000), multiplicar_saturado(offset_min, 60));
  const int64_t segundo = mod_piso(local, 86400);
  const int64_t fin = segundo + kVentanaRellenoS;
  std::vector<int64_t> ids;
  filas_entre(bd, hora_del_dia(segundo), hora_del_dia(std::min<int64_t>(fin, 86399)), ids);
  if (fin < 86400) return ids;
  // The hour runs into tomorrow. Tomorrow's stored final log is what the 24/7 load puts on air at
  // midnight (or the operator, by hand); without that load today's rows stay the order and come due
  // again from 00:00. A log that cannot be read keeps nothing out: a fill is still chosen.
  const int64_t hasta = fin - 86400;
  const std::string manana = dias_a_fecha(sumar_saturado(div_piso(local, 86400), 1));
  if (auto leido = leer_log_final(bd, manana); leido && *leido && (*leido)->items_legibles)
    for (const ItemLog& item : (*leido)->log.items)
      if (item.cancion_id && !item.hora.empty() && texto_a_segundos(item.hora) <= hasta)
        ids.push_back(*item.cancion_id);
  const bool carga_diaria =
      leer_config(bd, "log_auto") == std::optional<std::string>("1") && leer_config(bd, "log_cargado_fecha") != manana;
  if (!carga_diaria) filas_entre(bd, "", hora_del_dia(hasta), ids);
  return ids;
}

void registrar_comandos_relleno(TablaComandos& t) {
  // What the automation asks at a mix point: on its own lane, so the song on air never ends while the
  // choice waits behind planning work.
  t.registrar("elegir_por_reglas", TipoComando::AlAire,
              {arg::enteros("candidatos"), arg::enteros("excluir"), arg::entero("offsetMin"),
               arg::opcional(arg::entero("reloj_ms"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                const int64_t ahora = ahora_ms();
                // The rows due soon by the page's clock when it sends it (the one the engine
                // starts rows by), else by the program's.
                const int64_t ahora_pagina = a.opt<int64_t>("reloj_ms").value_or(ahora);
                auto evitar =
                    capturar_bd([&] { return canciones_por_sonar(*bd, ahora_pagina, a.entero("offsetMin")); });
                if (!evitar) return fallo(evitar.error());
                auto d = preparar_rotacion(*memoria_rotacion(ctx), *bd, ahora, a.enteros("candidatos"));
                if (!d) return fallo(d.error());
                return elegir_por_reglas(*d, a.enteros("candidatos"), a.enteros("excluir"), a.entero("offsetMin"),
                                         *evitar);
              });
}

}  // namespace orquil
