// The whole command table. Each subsystem registers its own commands from its own folder.
#include "audio/comandos_dispositivos.hpp"
#include "audio/comandos_motor.hpp"
#include "audio/entradas.hpp"
#include "core/registro_core.hpp"
#include "library/comandos_biblioteca.hpp"
#include "shell/controlador.hpp"
#include "library/comandos_edicion.hpp"

namespace orquil {

void registrar_todos_los_comandos(TablaComandos& t) {
  registrar_comandos_config(t);
  registrar_comandos_rutinas(t);
  registrar_comandos_entradas(t);
  registrar_comandos_biblioteca(t);
  registrar_comandos_audio_dispositivos(t);
  registrar_comandos_shell(t);
  registrar_comandos_biblioteca_edicion(t);
  registrar_comandos_motor(t);
  registrar_comandos_usuarios(t);
}

}  // namespace orquil
