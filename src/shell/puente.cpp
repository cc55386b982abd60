/*
 * Answers the version request; for other names nullopt leaves the reply to the caller.
 */
#include "shell/puente.hpp"

#include "shell/app.hpp"

namespace orquil {

std::optional<Resultado<json>> atender_shell_comun(std::string_view nombre) {
  if (nombre == "shell:version") return Resultado<json>(json(kVersion));
  return std::nullopt;
}

}  // namespace orquil
