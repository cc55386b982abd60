#pragma once
// The maker's stream-account panel: sign in, list the services bought there, fetch one's connection
// data, sign out. The page keeps the panel's address and the session; the program keeps nothing.
#include <chrono>
#include <string>

#include "core/http_cliente.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct OpcionesPanel {
  std::chrono::milliseconds espera{20000};
  std::string archivo_ca;  // tests only
};

Resultado<std::string> armar_url_panel(std::string_view panel, std::string_view endpoint);
// One path segment: every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string codificar_segmento(std::string_view texto);

Resultado<json> kadu_iniciar_sesion(const std::string& panel, const std::string& email, const std::string& clave,
                                    const OpcionesPanel& o = {});
Resultado<json> kadu_listar_streamings(const std::string& panel, const std::string& token, const OpcionesPanel& o = {});
Resultado<json> kadu_conectar_streaming(const std::string& panel, const std::string& token,
                                        const std::string& servicio_id, const OpcionesPanel& o = {});
Resultado<json> kadu_cerrar_sesion(const std::string& panel, const std::string& token, const OpcionesPanel& o = {});

}  // namespace orquil
