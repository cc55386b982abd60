#include "log/registro_log.hpp"

#include "log/comandos_listas.hpp"
#include "log/comandos_log_final.hpp"
#include "log/comandos_pauta.hpp"
#include "log/llenado_lista.hpp"

namespace orquil {

void registrar_comandos_log(TablaComandos& t) {
  registrar_comandos_pauta(t);
  registrar_comandos_listas(t);
  registrar_comandos_llenado_lista(t);
  registrar_comandos_log_final(t);
  t.marcar_cambio({"crear_item_pauta", "actualizar_item_pauta", "eliminar_item_pauta", "intercambiar_hora_pauta",
                   "aplicar_cambios_pauta", "generar_pauta_desde_plantilla", "aplicar_pauta_generada"},
                  "pauta");
  t.marcar_cambio({"crear_lista_reproduccion", "renombrar_lista_reproduccion", "eliminar_lista_reproduccion",
                   "guardar_items_lista_reproduccion", "guardar_formato_lista", "llenar_formato_lista"},
                  "listas");
  // A deleted playlist takes its pending schedules with it.
  t.marcar_cambio({"eliminar_lista_reproduccion"}, "programadas");
}

}  // namespace orquil
