/*
 * Fills the caller's command table by handing it to the inputs, device and engine registrars in
 * turn.
 */
#include "audio/registro_audio.hpp"

#include "audio/comandos_dispositivos.hpp"
#include "audio/comandos_motor.hpp"
#include "audio/entradas.hpp"

namespace orquil {

void registrar_comandos_audio(TablaComandos& t) {
  registrar_comandos_entradas(t);
  registrar_comandos_audio_dispositivos(t);
  registrar_comandos_motor(t);
}

}  // namespace orquil
