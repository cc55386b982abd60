/*
 * Fills one command table by handing it in turn to the day generation, autocorrection and
 * simulation registration functions.
 */
#include "generacion/registro_generacion.hpp"

#include "generacion/autocorreccion.hpp"
#include "generacion/generacion_dia.hpp"
#include "generacion/simulacion.hpp"

namespace orquil {

void registrar_comandos_generacion(TablaComandos& t) {
  registrar_comandos_generacion_dia(t);
  registrar_comandos_autocorreccion(t);
  registrar_comandos_simulacion(t);
}

}  // namespace orquil
