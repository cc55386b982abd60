#pragma once
// Words for a short spoken piece (greeting, birthday wish, announcement) written by the model, to
// be read by the speech synthesis afterwards.
#include <string>

#include "core/comandos.hpp"

namespace orquil {

std::string armar_prompt_locucion(const std::string& preambulo, const std::string& emisora, const std::string& tipo,
                                  const std::string& pedido);

// Trimmed, without the double quotes the model tends to wrap the text in (inner quotes stay).
std::string limpiar_locucion(const std::string& texto);

void registrar_comandos_locucion_ia(TablaComandos& t);

}  // namespace orquil
