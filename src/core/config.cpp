// Settings commands of the page: an allow-list of keys, and the voice-over document.
#include <array>
#include <string_view>

#include "core/base.hpp"
#include "core/comandos.hpp"
#include "core/config_sellada.hpp"
#include "core/contexto.hpp"
#include "core/registro_core.hpp"

namespace orquil {
namespace {

constexpr std::array<std::string_view, 21> kClavesPermitidas = {
    "microfono_config", "streaming_config", "kadu_sesion",     "streaming_volumen",
    "log_auto",         "log_cargado_fecha", "botonera",       "sweepers_config",
    "emisora_nombre",   "funciones",        "ia_modelo",       "ia_contexto_emisora",
    "hora_config",      "retransmisiones",  "ia_proveedor",    "ia_limites",
    "ia_permisos",      "ia_chat_guardado", "bienvenida",      "voz_config",
    // The two weather service addresses: {"geocodificacion": url, "pronostico": url}.
    "clima_servicios",
};

bool clave_permitida(std::string_view clave) {
  for (auto k : kClavesPermitidas)
    if (k == clave) return true;
  return false;
}

json opcional_a_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

void registrar_comandos_config(TablaComandos& t) {
  t.registrar("obtener_config_app", TipoComando::Sincrono, {arg::texto("clave")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                if (!clave_permitida(a.texto("clave"))) return fallo("Clave de configuración no permitida");
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                auto valor = leer_config(*bd, a.texto("clave"));
                if (valor && documento_con_secretos(a.texto("clave")))
                  valor = abrir_secretos_documento(a.texto("clave"), *valor);
                return opcional_a_json(valor);
              });
  // Pages run from their own copy of some documents (the relay schedules and the station elements
  // run on the controlling page): a save made on any page is announced so that copy is read again.
  t.registrar("guardar_config_app", TipoComando::Sincrono, cambia("ajustes"), {arg::texto("clave"), arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                if (!clave_permitida(a.texto("clave"))) return fallo("Clave de configuración no permitida");
                const std::string& clave = a.texto("clave");
                if (!documento_con_secretos(clave)) {
                  auto bd = abrir_base(ctx);
                  if (!bd) return fallo(bd.error());
                  guardar_config(*bd, clave, a.texto("valor"));
                  return json(nullptr);
                }
                // Sealed before the database is touched: without a key nothing is written at all.
                auto sellado = sellar_secretos_documento(clave, a.texto("valor"));
                if (!sellado) return fallo(sellado.error());
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                // The replaced row may hold an older secret: its bytes must not stay in free pages.
                BorradoSeguro borrado(*bd);
                guardar_config(*bd, clave, *sellado);
                return json(nullptr);
              });
  t.registrar("obtener_config_pisadores", TipoComando::Sincrono, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                return opcional_a_json(leer_config(*bd, "pisadores_config"));
              });
  t.registrar("guardar_config_pisadores", TipoComando::Sincrono, cambia("ajustes"), {arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto doc = parsear_json(a.texto("valor"));
                if (!doc) return fallo("Configuración inválida: " + doc.error());
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                guardar_config(*bd, "pisadores_config", a.texto("valor"));
                return json(nullptr);
              });
}

}  // namespace orquil
