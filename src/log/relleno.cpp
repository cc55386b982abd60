#include "log/relleno.hpp"

#include <fmt/format.h>

#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "scheduling/comandos_rotacion.hpp"
#include "scheduling/memoria_rotacion.hpp"

namespace orquil {
namespace {

// The local time of day as the rows write it (HH:MM:SS); the page compares the same texts.
std::string hora_del_dia(int64_t segundo) {
  return fmt::format("{:02}:{:02}:{:02}", segundo / 3600, segundo / 60 % 60, segundo % 60);
}

}  // namespace

std::vector<int64_t> canciones_por_sonar(Bd& bd, int64_t ahora_ms, int64_t offset_min) {
  const int64_t local = sumar_saturado(div_piso(ahora_ms, 1000), multiplicar_saturado(offset_min, 60));
  const int64_t segundo = mod_piso(local, 86400);
  // Today's rows end at midnight: tomorrow's order is not loaded yet.
  const std::string desde = hora_del_dia(segundo);
  const std::string hasta = hora_del_dia(std::min<int64_t>(segundo + kVentanaRellenoS, 86399));
  std::vector<int64_t> ids;
  auto s = bd.consultar(
      "SELECT p.cancion_id FROM pauta p WHERE p.hora > ?1 AND p.hora <= ?2 AND p.cancion_id IS NOT NULL "
      "AND p.tipo = 'cancion' "
      "UNION SELECT i.cancion_id FROM pauta_lista_items i JOIN pauta p ON p.id = i.pauta_id "
      "WHERE p.hora > ?1 AND p.hora <= ?2 AND p.tipo = 'lista'",
      desde, hasta);
  while (s.paso()) ids.push_back(s.entero(0));
  return ids;
}

void registrar_comandos_relleno(TablaComandos& t) {
  // What the automation asks at a mix point: on its own lane, so the song on air never ends while the
  // choice waits behind planning work.
  t.registrar("elegir_por_reglas", TipoComando::AlAire,
              {arg::enteros("candidatos"), arg::enteros("excluir"), arg::entero("offsetMin")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                const int64_t ahora = ahora_ms();
                auto evitar = capturar_bd([&] { return canciones_por_sonar(*bd, ahora, a.entero("offsetMin")); });
                if (!evitar) return fallo(evitar.error());
                auto d = preparar_rotacion(*memoria_rotacion(ctx), *bd, ahora, a.enteros("candidatos"));
                if (!d) return fallo(d.error());
                return elegir_por_reglas(*d, a.enteros("candidatos"), a.enteros("excluir"), a.entero("offsetMin"),
                                         *evitar);
              });
}

}  // namespace orquil
