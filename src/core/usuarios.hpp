#pragma once
// Users of the desk: the user record, the PIN rule and the salted, stretched PIN hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct Usuario {
  int64_t id = 0;
  std::string nombre;
  std::string rol;
  std::vector<std::string> funciones_apagadas;
  bool puede_config = false;
  std::string panel_arreglo;
  bool activo = true;
  int64_t creado_ms = 0;
  std::optional<int64_t> ultimo_ms;
};

json usuario_a_json(const Usuario& u);
json usuarios_a_json(const std::vector<Usuario>& us);

inline constexpr const char* kRolAdmin = "admin";
inline constexpr const char* kRolLocutor = "locutor";
// Only the exact text "admin" makes an administrator.
inline std::string normalizar_rol(std::string_view rol) { return rol == kRolAdmin ? kRolAdmin : kRolLocutor; }

inline constexpr const char* kUsuarioNoExiste = "Ese usuario no existe.";

// 4 to 12 ASCII digits once trimmed, else "La clave tiene que ser de 4 a 12 números.".
Resultado<void> validar_clave(std::string_view pin);

// The hash of a PIN or recovery code with its salt: 64 lowercase hexadecimal digits.
std::string calcular_hash_clave(std::string_view secreto, std::string_view sal);
// Compares a freshly computed hash with a stored one in time independent of where they differ.
bool hashes_iguales(std::string_view calculado, std::string_view guardado);
// A new salt of `bytes` random bytes as lowercase hexadecimal digits.
Resultado<std::string> nueva_sal(size_t bytes);

// Every user, administrators first, then by name ignoring ASCII case. Throws ErrorBd.
std::vector<Usuario> listar_usuarios(Bd& bd);
const Usuario* buscar_usuario_por_id(const std::vector<Usuario>& us, int64_t id);
Resultado<Usuario> exigir_usuario(const std::vector<Usuario>& us, int64_t id);

// True when the id is given and names an active administrator (a database error counts as false).
bool es_admin_activo(Bd& bd, std::optional<int64_t> actor);
// Active administrators (a database error counts as 0).
int64_t contar_admins_activos(Bd& bd);

}  // namespace orquil
