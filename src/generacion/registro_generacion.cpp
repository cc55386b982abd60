#include "generacion/registro_generacion.hpp"

#include "generacion/autocorreccion.hpp"
#include "generacion/generacion_dia.hpp"
#include "generacion/simulacion.hpp"

namespace orquil {

void registrar_comandos_generacion(TablaComandos& t) {
  registrar_comandos_generacion_dia(t);
  registrar_comandos_autocorreccion(t);
  registrar_comandos_simulacion(t);
  // A day's generation reads the whole library and places hundreds of items; the page's other
  // reads keep answering meanwhile.
  t.marcar_largos({"generar_log_final", "autocorregir_log_final", "simular_programacion", "comparar_escenario"});
}

}  // namespace orquil
