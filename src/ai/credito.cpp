/*
 * Sends prepaid-credit requests to the maker's service and turns every outcome into either the
 * reply object or a Spanish text for the operator. llamar_servicio_credito finds the address,
 * reads the sealed token, posts one JSON envelope and hands the parsed object to
 * interpretar_respuesta_credito, which decides by its `resultado` code. Failures met earlier (no
 * address, no token, no connection, a body that is not an object) get their own texts on the way.
 * The charge is taken out of a reply separately, by costo_de_respuesta_credito.
 */
#include "ai/credito.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ai/envio_ia.hpp"
#include "ai/limites_ia.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "core/sellado.hpp"

#ifndef ORQUIL_CREDITO_URL_BASE
#define ORQUIL_CREDITO_URL_BASE ""
#endif
#ifndef ORQUIL_PORTAL_URL_BASE
#define ORQUIL_PORTAL_URL_BASE ""
#endif

namespace orquil {

namespace {

constexpr const char* kSinAcceso = "Esta instalación no tiene acceso al crédito de Talleres Ondia.";

std::optional<double> numero(const json& j, const char* nombre) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(nombre);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The caller wraps the client's error in its own "No se pudo conectar" sentence, so this
// machine-readable prefix would only repeat it. A text without the prefix, or shorter than it,
// comes back unchanged.
std::string sin_prefijo_de_conexion(std::string texto) {
  constexpr std::string_view kPrefijo = "sin_conexion:";
  if (texto.compare(0, kPrefijo.size(), kPrefijo) == 0) texto.erase(0, kPrefijo.size());
  return texto;
}

}  // namespace

Resultado<json> interpretar_respuesta_credito(json respuesta) {
  // Stays empty when the reply is not an object or its code is missing or not a string, which ends
  // in the generic failure below. A code that matches no case is itself shown as the error text.
  std::string codigo;
  if (respuesta.is_object())
    if (auto it = respuesta.find("resultado"); it != respuesta.end() && it->is_string())
      codigo = recortar_espacios(it->get<std::string>());
  if (codigo == "ok") return respuesta;
  if (codigo == "limite")
    return fallo("Se hicieron muchos pedidos de IA en el último minuto. Espera un minuto y vuelve a intentar.");
  if (codigo == "sin_saldo") {
    // The balance is optional: 0.5 adds " (quedan US$0.50)", while a missing or non-numeric one
    // drops the parenthesis and keeps the sentence whole.
    const auto saldo = numero(respuesta, "saldo");
    std::string portal = direccion_de_servicio("ORQUIL_PORTAL_URL", ORQUIL_PORTAL_URL_BASE);
    if (portal.empty()) portal = "el portal de Talleres Ondia";
    return fallo(fmt::format("Se acabó el crédito de IA{}. Recarga en {} → Mi software.",
                             saldo ? fmt::format(" (quedan US${:.2f})", *saldo) : std::string(), portal));
  }
  if (codigo == "hora_invalida")
    return fallo(
        "La hora de la computadora está muy desfasada. Corrige la fecha y la hora del sistema y vuelve a intentar.");
  if (codigo == "proveedor_error") {
    std::string detalle;
    if (auto it = respuesta.find("mensaje_proveedor"); it != respuesta.end() && it->is_string())
      detalle = primeros_caracteres(it->get<std::string>(), 200);
    return fallo(fmt::format("El servicio de IA de Talleres Ondia dio un error{}. Intenta otra vez en un momento.",
                             detalle.empty() ? std::string() : ": " + detalle));
  }
  if (codigo == "producto_inactivo" || codigo == "producto_incorrecto")
    return fallo("El crédito de IA no está disponible para ORQUIL ahora mismo. Avísale a Talleres Ondia.");
  if (codigo.empty()) return fallo("Talleres Ondia no pudo hacer el pedido.");
  return fallo(codigo);
}

double costo_de_respuesta_credito(const json& respuesta) {
  const auto c = numero(respuesta, "costo");
  return c ? costo_a_anotar(*c) : 0.0;
}

bool servicio_credito_configurado() {
  return !direccion_de_servicio("ORQUIL_CREDITO_URL", ORQUIL_CREDITO_URL_BASE).empty();
}

Resultado<json> llamar_servicio_credito(const std::filesystem::path& carpeta_datos, const std::string& tipo,
                                        const json& cuerpo, const OpcionesCredito& opciones) {
  const std::string base = direccion_de_servicio("ORQUIL_CREDITO_URL", ORQUIL_CREDITO_URL_BASE);
  if (base.empty()) return fallo("No se pudo conectar con Talleres Ondia (servicio no configurado)");
  std::optional<std::string> token;
  {
    // This block ends the database handle's life before the request starts, so the handle is not
    // held through a network wait that may last as long as opciones.total.
    auto bd = abrir_base(carpeta_datos);
    if (!bd) return fallo(bd.error());
    token = leer_clave_sellada(*bd, kClaveTokenCredito);
  }
  if (!token) return fallo(kSinAcceso);

  auto cliente = ClienteHttp::crear(opciones_con_credencial(opciones.conexion, opciones.total));
  if (!cliente) return fallo(cliente.error());
  PeticionHttp p;
  p.metodo = "POST";
  p.url = base;
  while (!p.url.empty() && p.url.back() == '/') p.url.pop_back();
  p.url += "/ia";
  p.cabeceras = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *token}};
  p.cuerpo = a_texto(json{{"servicio", "ia"}, {"tipo", tipo}, {"datos", cuerpo}});
  auto envio = enviar_peticion_ia(*cliente, p);
  // Must come before the general failure: an oversized reply also has ok false and would otherwise
  // be reported as a failed connection.
  if (envio.grande) return fallo(texto_respuesta_grande("Talleres Ondia"));
  if (!envio.ok) return fallo(fmt::format("No se pudo conectar con Talleres Ondia ({})", sin_prefijo_de_conexion(envio.error)));
  const long estado = envio.respuesta.estado;
  if (estado == 401 || estado == 403) return fallo(kSinAcceso);
  // Only 401 and 403 are settled by status alone. An error status whose body is a JSON object
  // still goes on to be explained by its `resultado` code.
  auto doc = parsear_json(utf8_con_reemplazo(envio.respuesta.cuerpo));
  if (!doc || !doc->is_object()) {
    // Not the service's JSON (a proxy's page, a redirect): say what came back, never its body.
    return fallo(fmt::format("No se pudo conectar con Talleres Ondia ({})",
                             estado < 200 || estado > 299 ? "HTTP " + texto_estado_http(estado)
                                                          : "respuesta no válida: " + (doc ? std::string("no es un objeto JSON") : doc.error())));
  }
  return interpretar_respuesta_credito(std::move(*doc));
}

}  // namespace orquil
