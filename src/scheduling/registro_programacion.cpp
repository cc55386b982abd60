/*
 * Adds the commands of eight scheduling areas to one table by handing the caller's table to each
 * area's registration function in turn. It keeps no state, and a new area needs its call added
 * here.
 */
#include "scheduling/registro_programacion.hpp"

#include "scheduling/categorias.hpp"
#include "scheduling/clocks.hpp"
#include "scheduling/comandos_rotacion.hpp"
#include "scheduling/eventos.hpp"
#include "scheduling/historial.hpp"
#include "scheduling/programas.hpp"
#include "scheduling/reglas_rotacion.hpp"
#include "scheduling/rejilla.hpp"

namespace orquil {

void registrar_comandos_programacion(TablaComandos& t) {
  registrar_comandos_clocks(t);
  registrar_comandos_rejilla(t);
  registrar_comandos_programas(t);
  registrar_comandos_eventos(t);
  registrar_comandos_categorias(t);
  registrar_comandos_historial(t);
  registrar_comandos_reglas(t);
  registrar_comandos_rotacion(t);
}

}  // namespace orquil
