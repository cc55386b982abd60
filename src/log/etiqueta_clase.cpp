/*
 * Turns a category's class into the label shown for it; three classes share "Jingle", and whatever
 * matches no comparison falls through to "Música".
 */
#include "log/etiqueta_clase.hpp"

namespace orquil {

std::string etiqueta_de_clase(const std::optional<std::string>& clase) {
  if (!clase) return "Música";
  const std::string& c = *clase;
  if (c == "otro") return "Otro";
  if (c == "promo") return "Promoción";
  if (c == "jingle" || c == "sweeper" || c == "pisador") return "Jingle";
  if (c == "programa") return "Programa";
  if (c == "comercial") return "Comercial";
  return "Música";
}

}  // namespace orquil
