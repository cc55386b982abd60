#pragma once
// The users' audit log: who did what at the desk, newest 5000 rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bd.hpp"

namespace orquil {

inline constexpr int64_t kFilasRegistroUsuarios = 5000;

// That user's name, or an empty text (no id, no such user, or a database error).
std::string buscar_nombre_usuario(Bd& bd, std::optional<int64_t> usuario_id);

// Writes one row and trims the log. Never fails: the calling command keeps its own result.
void escribir_registro_usuarios(Bd& bd, std::optional<int64_t> usuario_id, std::string_view accion,
                                std::string_view detalle) noexcept;

}  // namespace orquil
