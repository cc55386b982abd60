// Commands of the AI engine: the connection test, providers and keys, spending, the maker's credit.
#include <chrono>

#include <fmt/format.h>

#include "ai/credito.hpp"
#include "ai/limites_ia.hpp"
#include "ai/motor_ia.hpp"
#include "ai/proveedores_ia.hpp"
#include "ai/registro_ia.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/fechas.hpp"
#include "core/rutinas.hpp"
#include "core/sellado.hpp"

namespace orquil {

namespace {

// Shared by the commands that store a provider key or the credit token. The value is trimmed
// before it is sealed, so spaces around a pasted key do not become part of it. Success answers
// null and does not echo the secret.
Resultado<json> guardar_secreto(Contexto& ctx, const std::string& clave, const std::string& valor) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto r = guardar_clave_sellada(*bd, clave, recortar_espacios(valor));
  if (!r) return fallo(r.error());
  return json(nullptr);
}

// Any successful reply counts as a pass: the text is not compared with "OK", and the answer shows
// only the model's name and the time taken. The call goes through llamar_ia like a chat turn, so
// it tries the same route, with a small token limit to keep the reply short.
Resultado<json> probar_ia(Contexto& ctx) {
  // A steady clock keeps the measured time right even if the system's clock is changed during the
  // call.
  const auto inicio = std::chrono::steady_clock::now();
  PedidoIA p;
  p.mensajes = {MensajeIA{"user", "Responde solo: OK", {}, ""}};
  p.max_tokens = 16;
  p.origen = "prueba";
  auto r = llamar_ia(ctx, p);
  if (!r) return fallo(r.error());
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  // One decimal is kept, so 1.26 seconds is shown as "1.3 s".
  return json(fmt::format("{} respondió en {:.1f} s", r->modelo, segundos));
}

}  // namespace

// The commands that wait for a model or the credit service are registered as AsincronoIA; those
// that only touch the database or a setting in the program are Sincrono. A new command that waits
// on a remote answer belongs with the first group.
void registrar_comandos_motor_ia(TablaComandos& t) {
  t.registrar("probar_ia", TipoComando::AsincronoIA, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> { return probar_ia(ctx); });

  t.registrar("listar_modelos_ia", TipoComando::AsincronoIA, {arg::texto("proveedor"), arg::texto("url")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto r = listar_modelos_ia(ctx.carpeta_datos(), a.texto("proveedor"), a.texto("url"));
                if (!r) return fallo(r.error());
                return json(*r);
              });

  t.registrar("claves_ia_guardadas", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    json ids = json::array();
    // Only the ids of providers with a stored key are sent, never the keys, and they follow the
    // order of proveedores_ia(). With no keys saved the answer is an empty array, not null.
    for (const auto& p : proveedores_ia())
      if (tiene_clave_guardada(*bd, p.id)) ids.push_back(p.id);
    return ids;
  });

  t.registrar("guardar_api_key_ia", TipoComando::Sincrono, {arg::texto("proveedor"), arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                // The check comes before the setting's name is built from this text, so an unknown
                // provider cannot create a setting of its own.
                if (!buscar_proveedor_ia(a.texto("proveedor"))) return fallo("Proveedor desconocido.");
                return guardar_secreto(ctx, armar_nombre_clave_api(a.texto("proveedor")), a.texto("valor"));
              });

  t.registrar("guardar_api_key_anthropic", TipoComando::Sincrono, {arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                // Uses the same setting name as guardar_api_key_ia with "anthropic" as the
                // provider, so whichever of the two runs last sets the key.
                return guardar_secreto(ctx, armar_nombre_clave_api("anthropic"), a.texto("valor"));
              });

  // Answers for the current provider, whatever its name says: the page enables its connection test
  // with it.
  t.registrar("tiene_api_key_anthropic", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    const auto p = leer_proveedor_ia(*bd);
    // Both halves are needed: a key, or a provider that works without one, and also a chosen
    // model. A stored key with an empty model still answers false.
    return json((p.clave.has_value() || es_proveedor_sin_clave(p.id)) && !p.modelo.empty());
  });

  t.registrar("fijar_zona_horaria", TipoComando::Sincrono, {arg::entero("offsetMin")},
              [](const Args& a, Contexto&) -> Resultado<json> {
                // The offset is in minutes, as the argument's name says, and is handed over
                // without a range check here. This handler does not use the Contexto, so it opens
                // no database.
                fijar_desfase_local(a.entero("offsetMin"));
                return json(nullptr);
              });

  t.registrar("obtener_gasto_ia", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    // The current time is passed in, so the calculation is given its reference moment by the
    // caller.
    return a_json(calcular_gasto_ia(*bd, ahora_ms()));
  });

  t.registrar("saldo_credito_ia", TipoComando::AsincronoIA, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto r = llamar_servicio_credito(ctx.carpeta_datos(), "saldo", json::object());
    if (!r) return fallo(r.error());
    // A field that is missing or is not a number becomes 0.0, so a reply with saldo 3 and
    // usado_mes null gives 3.0 and 0.0. A saldo of zero here may therefore mean that the service
    // sent none; a failed call has already returned its error above.
    auto real = [&](const char* k) {
      auto it = r->find(k);
      return it != r->end() && it->is_number() ? it->get<double>() : 0.0;
    };
    return json{{"saldo", real("saldo")}, {"usado_mes", real("usado_mes")}};
  });

  // Support only (through --comando): the page can neither read nor write the installation token.
  t.registrar("guardar_token_credito", TipoComando::Sincrono, {arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                return guardar_secreto(ctx, kClaveTokenCredito, a.texto("valor"));
              });
  // The name must match the registration just above, since the restriction is tied to the command
  // by that text alone. The second text is the explanation for a caller that is refused, and it
  // shows the terminal command to use instead.
  t.reservar_a_linea_de_comando(
      "guardar_token_credito",
      "El token de instalación no se guarda desde la página: se guarda en la terminal con "
      "orquil --comando guardar_token_credito '{\"valor\":\"…\"}'");
}

}  // namespace orquil
