/*
 * Wraps a prompt in a single user message, sends it through llamar_ia and hands back only the
 * reply's text.
 */
#include "ai/pregunta_ia.hpp"

#include "ai/motor_ia.hpp"
#include "core/rutinas.hpp"

namespace orquil {

Resultado<std::string> preguntar_a_la_ia(const Contexto& ctx, const std::string& prompt, const std::string& origen,
                                         uint32_t max_tokens) {
  PedidoIA p;
  p.mensajes = {MensajeIA{"user", prompt, {}, ""}};
  p.origen = origen;
  p.max_tokens = max_tokens;
  auto r = llamar_ia(ctx, p);
  if (!r) return fallo(r.error());
  // The trim serves the test alone; the caller receives the text with its spaces.
  if (recortar_espacios(r->texto).empty()) return fallo("La respuesta de la IA no traía texto.");
  return std::move(r->texto);
}

}  // namespace orquil
