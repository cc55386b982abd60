/*
 * Builds no commands of its own: one table passes through each topic's registration function, in
 * the order written.
 */
#include "library/comandos_edicion.hpp"

namespace orquil {

void registrar_comandos_biblioteca_edicion(TablaComandos& t) {
  registrar_comandos_carpetas(t);
  registrar_comandos_etiquetas(t);
  registrar_comandos_ediciones(t);
  registrar_comandos_revision(t);
  registrar_comandos_archivos_cancion(t);
  registrar_comandos_mp3_editado(t);
}

}  // namespace orquil
