#pragma once
// Addresses of the streaming servers' web pages, assembled from their parts so that nothing the
// operator typed can move a password to another host, and the one form encoder of their queries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

// application/x-www-form-urlencoded: space → "+", A-Z a-z 0-9 * - . _ literal, every other byte %XX.
std::string codificar_formulario(std::string_view texto);

using ParesConsulta = std::vector<std::pair<std::string, std::string>>;

// Scheme, host, port (none = the scheme's default), path and query set apart. A host holding
// "@", "/", "?", "#", blanks or control characters cannot form an address: the answer is the URL
// parser's own text, which never quotes the address.
Resultado<std::string> armar_url(std::string_view esquema, std::string_view host, std::optional<uint16_t> puerto,
                                 std::string_view ruta, const ParesConsulta& consulta = {});

}  // namespace orquil
