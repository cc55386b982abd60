#include "library/comandos_biblioteca.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "library/cancion.hpp"
#include "library/comandos_edicion.hpp"
#include "library/etiquetas.hpp"

namespace orquil {
namespace {

// One text column of one song by id; null when the song or the value is missing.
Resultado<json> columna_de_cancion(const Contexto& ctx, const char* sql, int64_t id) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto s = bd->consultar(sql, id);
  if (!s.paso() || s.nulo(0)) return json(nullptr);
  return json(s.texto(0));
}


}  // namespace

void registrar_comandos_catalogo(TablaComandos& t) {
  // The whole library, read without borrowing anything: never on the lane of the page's small reads,
  // nor behind planning work.
  // Sent while it is read: the list of a large library is never held whole.
  t.registrar_texto(
      "obtener_biblioteca", TipoComando::Asincrono, {},
      [](const Args&, Contexto& ctx) -> Resultado<Respuesta> { return Respuesta(fuente_biblioteca(ctx)); });
  t.registrar("obtener_caratula", TipoComando::Sincrono, {arg::entero("cancionId")},
              [](const Args& a, Contexto& ctx) {
                return columna_de_cancion(ctx, "SELECT caratula_data_uri FROM canciones WHERE id = ?1",
                                          a.entero("cancionId"));
              });
  t.registrar("obtener_forma_onda", TipoComando::Sincrono, {arg::entero("id")},
              [](const Args& a, Contexto& ctx) {
                return columna_de_cancion(ctx, "SELECT forma FROM canciones WHERE id = ?1", a.entero("id"));
              });
  t.registrar_texto("obtener_canciones_carpeta", TipoComando::Asincrono, {arg::ruta("carpeta")},
                    [](const Args& a, Contexto& ctx) -> Resultado<Respuesta> {
                      return Respuesta(fuente_canciones_carpeta(ctx, a.texto("carpeta")));
                    });
  // A probe of a file, bounded in time: off the command thread, so a slow disk or a huge file never
  // holds other commands, and not among the imports and voices, which can keep every blocking thread
  // for minutes. It is file work, so it stays off the device lanes.
  t.registrar("duracion_archivo", TipoComando::Asincrono, {arg::ruta("ruta")},
              [](const Args& a, Contexto&) -> Resultado<json> {
                const std::string& ruta = a.texto("ruta");
                std::error_code ec;
                if (!std::filesystem::is_regular_file(ruta, ec))
                  return fallo(fmt::format("No se encontró el audio: {}", ruta));
                auto d = leer_duracion_audio(ruta);
                if (!d) return fallo(fmt::format("No se pudo medir la duración de {}: {}", ruta, d.error()));
                return json(*d);
              });
}

void registrar_comandos_biblioteca(TablaComandos& t) {
  registrar_comandos_catalogo(t);
  registrar_comandos_importacion(t);
  registrar_comandos_analisis(t);
  registrar_comandos_biblioteca_edicion(t);
}

}  // namespace orquil
