// Covers chosen by the operator, and the catalogue's data written back into a song's file.
#include <optional>
#include <string>

#include "core/base.hpp"
#include "core/codificacion.hpp"
#include "core/contexto.hpp"
#include "library/cancion.hpp"
#include "library/comandos_edicion.hpp"
#include "library/escritura_etiquetas.hpp"
#include "library/etiquetas.hpp"
#include "library/imagen_caratula.hpp"

namespace orquil {

// An empty album or genre is passed as no value instead of an empty text; title, artist and year
// go as the record holds them.
DatosEtiquetas datos_de_cancion(const Cancion& c) {
  DatosEtiquetas d{c.titulo, c.artista, std::nullopt, std::nullopt, c.anio};
  if (!c.album.empty()) d.album = c.album;
  if (!c.genero.empty()) d.genero = c.genero;
  return d;
}

namespace {

// Without an image: every song shows again the picture embedded in its own file.
Resultado<json> restaurar_caratulas(Bd& bd, const std::vector<int64_t>& ids) {
  // Answers the cover of the last song found, or null when its file holds none or no id was found;
  // an id with no row is skipped.
  json ultima = nullptr;
  for (int64_t id : ids) {
    auto s = bd.consultar("SELECT ruta FROM canciones WHERE id = ?1", id);
    if (!s.paso()) continue;
    auto caratula = leer_etiquetas(s.texto(0)).caratula;
    // A file without a picture stores NULL, so the cover chosen before does not linger.
    bd.ejecutar("UPDATE canciones SET caratula_data_uri = ?1, caratula_propia = 0 WHERE id = ?2", caratula, id);
    ultima = caratula ? json(*caratula) : json(nullptr);
  }
  return ultima;
}

Resultado<json> aplicar_caratula(Contexto& ctx, const std::vector<int64_t>& ids,
                                 const std::optional<std::string>& ruta_imagen) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  if (!ruta_imagen) return restaurar_caratulas(*bd, ids);
  // The image is prepared and encoded once, before the transaction opens, so one that cannot be
  // prepared changes no song.
  auto jpeg = preparar_caratula(*ruta_imagen);
  if (!jpeg) return fallo(jpeg.error());
  std::string uri = "data:image/jpeg;base64," + codificar_base64(*jpeg);
  Transaccion tx(*bd);
  for (int64_t id : ids)
    bd->ejecutar("UPDATE canciones SET caratula_data_uri = ?1, caratula_propia = 1 WHERE id = ?2", uri, id);
  tx.confirmar();
  return json(uri);
}

Resultado<json> guardar_datos_en_archivo(Contexto& ctx, int64_t id) {
  std::optional<std::string> caratula;
  {
    // This base is opened in a block of its own and let go before `listar_canciones` opens the
    // base again.
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    caratula = leer_caratula_propia(*bd, id);
  }
  // Read through the list, the record comes with its fallbacks in place: a blank title is already
  // the name taken from the path and a blank artist "Desconocido", and these go into the file.
  auto lista = listar_canciones(ctx);
  if (!lista) return fallo(lista.error());
  for (const Cancion& c : *lista) {
    if (c.id != id) continue;
    auto r = escribir_etiquetas_en_archivo(c.ruta, datos_de_cancion(c), caratula);
    if (!r) return fallo(r.error());
    return json(nullptr);
  }
  return fallo("La canción ya no está en la biblioteca");
}

}  // namespace

void registrar_comandos_archivos_cancion(TablaComandos& t) {
  // Without `rutaImagen` the command restores the embedded pictures; an empty `ids` is refused
  // before the base is opened.
  t.registrar("poner_caratula", TipoComando::AsincronoBloqueante,
              {arg::enteros("ids"), arg::opcional(arg::ruta("rutaImagen"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                if (a.enteros("ids").empty()) return fallo("No hay canciones escogidas");
                return aplicar_caratula(ctx, a.enteros("ids"), a.opt<std::string>("rutaImagen"));
              });
  t.registrar("guardar_datos_en_archivo", TipoComando::AsincronoBloqueante, {arg::entero("id")},
              [](const Args& a, Contexto& ctx) { return guardar_datos_en_archivo(ctx, a.entero("id")); });
}

}  // namespace orquil
