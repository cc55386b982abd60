/*
 * Talks to the account panel over HTTPS and returns its answers as JSON or as an error text for
 * the operator. The four public calls go through one helper, which builds the address, creates a
 * client and lets the caller's lambda complete the request. The answer is then turned into a value
 * or an error in a single place, so the status rules are the same for login, listing and
 * connecting. Signing out shares the path but drops the answer. No state is kept between calls:
 * the token comes in as an argument each time.
 */
#include "streaming/panel_streaming.hpp"

#include <fmt/format.h>

#include "core/rutinas.hpp"

namespace orquil {

namespace {
constexpr const char* kVersionPrograma = "0.10.0";
}

// The loop variable is unsigned so that bytes above 127 give a shift result of 8 to 15, a valid
// index into the digit table. A slash, byte 0x2F, becomes "%2F".
std::string codificar_segmento(std::string_view texto) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : texto) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
    }
  }
  return r;
}

Resultado<std::string> armar_url_panel(std::string_view panel, std::string_view endpoint) {
  std::string base = recortar_espacios(panel);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.starts_with("https://")) return fallo("La dirección del panel debe empezar con https://");
  return fmt::format("{}/api/orquil/v1/{}", base, endpoint);
}

namespace {


Resultado<ClienteHttp> crear_cliente_panel(const OpcionesPanel& o) {
  OpcionesHttp h;
  h.total = o.espera;
  h.conexion = o.espera;
  h.solo_https = true;
  // The token, or the password in the body, must never be sent on to another address.
  h.seguir_redirecciones = false;
  h.archivo_ca = o.archivo_ca;
  return ClienteHttp::crear(h);
}

void poner_token_bearer(PeticionHttp& p, const std::string& token) {
  p.cabeceras.emplace_back("Authorization", "Bearer " + token);
}

// Three outcomes: no connection gives the client's error inside a sentence, a 2xx gives the parsed
// body, and other statuses give a reason. `sesion_puede_vencer` only changes the wording of a 401.
Resultado<json> enviar_pedido_panel(ClienteHttp& cliente, const PeticionHttp& p, bool sesion_puede_vencer) {
  auto r = cliente.enviar(p);
  if (!r) return fallo(fmt::format("No se pudo conectar con el panel de Talleres Ondia: {}", r.error()));
  auto leido = parsear_json(r->cuerpo);
  // An unparseable body becomes null instead of an early error, because an error status still
  // deserves its own text below. In a 2xx, a literal JSON null is refused just like broken JSON.
  json cuerpo = leido ? std::move(leido).valor() : json(nullptr);
  if (r->estado >= 200 && r->estado <= 299) {
    if (cuerpo.is_null()) return fallo("El panel respondió algo que ORQUIL no entiende");
    return cuerpo;
  }
  // The panel's own "error" string wins over the texts chosen by status, provided the body is an
  // object and the field is a string.
  std::string razon;
  if (cuerpo.is_object() && cuerpo.contains("error") && cuerpo["error"].is_string())
    razon = cuerpo["error"].get<std::string>();
  else if (r->estado == 401)
    razon = "Correo o contraseña incorrectos, o la sesión venció";
  else if (r->estado == 403)
    razon = "Tu cuenta no tiene permiso para esto";
  else if (r->estado == 404)
    razon = "El panel todavía no tiene activada la conexión con ORQUIL";
  else
    razon = fmt::format("El panel respondió con un error ({})", texto_estado_http(r->estado));
  if (r->estado == 401 && sesion_puede_vencer) return fallo(razon + " — la sesión venció, vuelve a entrar");
  return fallo(razon);
}

// Address, client, request; `preparar` fills in method, body and headers.
template <class F>
Resultado<json> pedir_al_panel(const std::string& panel, std::string_view endpoint, const OpcionesPanel& o,
                               bool sesion_puede_vencer, F preparar, bool ignorar_respuesta = false) {
  auto url = armar_url_panel(panel, endpoint);
  if (!url) return fallo(url.error());
  auto cliente = crear_cliente_panel(o);
  if (!cliente) return fallo(cliente.error());
  PeticionHttp p;
  p.url = *url;
  p.cabeceras = {{"User-Agent", fmt::format("ORQUIL/{}", kVersionPrograma)}};
  preparar(p);
  // The outcome is dropped here, so even a failed send counts as success with a null value. A bad
  // address or a client that could not be created has already returned an error above.
  if (ignorar_respuesta) {
    (void)cliente->enviar(p);
    return json(nullptr);
  }
  return enviar_pedido_panel(*cliente, p, sesion_puede_vencer);
}

}  // namespace

Resultado<json> kadu_iniciar_sesion(const std::string& panel, const std::string& email, const std::string& clave,
                                    const OpcionesPanel& o) {
  // Passes false because there is no session yet at login: a 401 here concerns the credentials,
  // not an expired token.
  return pedir_al_panel(panel, "login", o, false, [&](PeticionHttp& p) {
    p.metodo = "POST";
    p.cabeceras.emplace_back("Content-Type", "application/json");
    p.cuerpo = a_texto(json{{"app", "orquil"}, {"email", recortar_espacios(email)}, {"password", clave},
                            {"version", kVersionPrograma}});
  });
}

Resultado<json> kadu_listar_streamings(const std::string& panel, const std::string& token, const OpcionesPanel& o) {
  return pedir_al_panel(panel, "streamings", o, true, [&](PeticionHttp& p) { poner_token_bearer(p, token); });
}

Resultado<json> kadu_conectar_streaming(const std::string& panel, const std::string& token,
                                        const std::string& servicio_id, const OpcionesPanel& o) {
  // The id is encoded before it enters the path, so a slash or question mark in it cannot change
  // which endpoint is called.
  return pedir_al_panel(panel, fmt::format("streamings/{}/conectar", codificar_segmento(servicio_id)), o, true,
                        [&](PeticionHttp& p) {
                          p.metodo = "POST";
                          poner_token_bearer(p, token);
                        });
}

// Signing out is best effort: the closing `true` makes the helper ignore what the panel answers.
Resultado<json> kadu_cerrar_sesion(const std::string& panel, const std::string& token, const OpcionesPanel& o) {
  return pedir_al_panel(
      panel, "logout", o, true,
      [&](PeticionHttp& p) {
        p.metodo = "POST";
        poner_token_bearer(p, token);
      },
      true);
}

}  // namespace orquil
