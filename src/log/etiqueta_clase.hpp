#pragma once
#include <optional>
#include <string>

namespace orquil {

// The label an item shows for its category's class ("jingle" → "Jingle"); the class is compared
// exactly as written, and no class, "musica" or an unknown one all read as "Música".
std::string etiqueta_de_clase(const std::optional<std::string>& clase);

}  // namespace orquil
