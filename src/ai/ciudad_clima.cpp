/*
 * Stores one trimmed text setting, the weather city, and reads it back through a pair of commands
 * that share the same key.
 */
#include "ai/ciudad_clima.hpp"

#include <string>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {
constexpr const char* kClave = "ciudad_clima";
}

void registrar_comandos_ciudad_clima(TablaComandos& t) {
  t.registrar("guardar_ciudad_clima", TipoComando::Sincrono, {arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                // Blank stays stored as "" rather than deleted: "" is what hides the weather card.
                guardar_config(*bd, kClave, recortar_espacios(a.texto("valor")));
                return json(nullptr);
              });
  t.registrar("obtener_ciudad_clima", TipoComando::Sincrono, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                // A city that was never saved and one saved blank both come back as "", so the
                // caller gets a string in either case and cannot tell them apart.
                return json(leer_config(*bd, kClave).value_or(""));
              });
}

}  // namespace orquil
