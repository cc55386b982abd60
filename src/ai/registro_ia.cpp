/*
 * Fills the caller's command table with the AI features' commands by calling each feature's own
 * registration function in turn, so program setup needs one call and a new feature is added here.
 */
#include "ai/registro_ia.hpp"

#include "ai/acciones_ia.hpp"
#include "ai/chat_ia.hpp"
#include "ai/ciudad_clima.hpp"
#include "ai/hora_hablada.hpp"
#include "ai/locucion_ia.hpp"
#include "ai/pauta_ia.hpp"
#include "ai/ubicar_ia.hpp"
#include "ai/voz.hpp"

namespace orquil {

void registrar_comandos_ia(TablaComandos& t) {
  registrar_comandos_ciudad_clima(t);
  registrar_comandos_motor_ia(t);
  registrar_comandos_acciones_ia(t);
  registrar_comandos_chat_ia(t);
  registrar_comandos_locucion_ia(t);
  registrar_comandos_ubicar_ia(t);
  registrar_comandos_pauta_ia(t);
  registrar_comandos_voz(t);
  registrar_comandos_hora_hablada(t);
}

}  // namespace orquil
