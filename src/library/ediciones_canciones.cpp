// Hand edits of the catalogue: song data in bulk, the editor's points, removing songs.
#include <algorithm>
#include <optional>
#include <string>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/registro_json.hpp"
#include "library/cancion.hpp"
#include "library/comandos_edicion.hpp"
#include "library/texto_biblioteca.hpp"

namespace orquil {

// A partial change applied alike to each chosen song: an absent field leaves its column alone,
// while 0 in `anio` or `categoria_id` empties it.
struct CambiosCanciones {
  std::optional<std::string> titulo, artista, album, genero;
  std::optional<int64_t> anio, categoria_id, prioridad;
  std::optional<std::string> uso;
};

// The full set of points of one song, not a partial change: a field left out replaces the stored
// value with nothing.
struct PuntosCancion {
  std::optional<double> cue_in, cue_out, mix_out, intro_fin;
  std::optional<int64_t> pisador_id;
  std::optional<double> pisador_seg, pisador_nivel;
};

void from_json(const json& j, CambiosCanciones& c) {
  CamposRegistro r(j, "CambiosCanciones",
                   {"titulo", "artista", "album", "genero", "anio", "categoria_id", "prioridad", "uso"});
  c.titulo = r.opt<std::string>("titulo");
  c.artista = r.opt<std::string>("artista");
  c.album = r.opt<std::string>("album");
  c.genero = r.opt<std::string>("genero");
  c.anio = r.opt<int64_t>("anio");
  c.categoria_id = r.opt<int64_t>("categoria_id");
  c.prioridad = r.opt<int64_t>("prioridad");
  c.uso = r.opt<std::string>("uso");
}

void from_json(const json& j, PuntosCancion& p) {
  CamposRegistro r(j, "PuntosCancion",
                   {"cue_in", "cue_out", "mix_out", "intro_fin", "pisador_id", "pisador_seg", "pisador_nivel"});
  p.cue_in = r.opt<double>("cue_in");
  p.cue_out = r.opt<double>("cue_out");
  p.mix_out = r.opt<double>("mix_out");
  p.intro_fin = r.opt<double>("intro_fin");
  p.pisador_id = r.opt<int64_t>("pisador_id");
  p.pisador_seg = r.opt<double>("pisador_seg");
  p.pisador_nivel = r.opt<double>("pisador_nivel");
}

namespace {

bool uso_valido(const std::string& u) {
  return u == "normal" || u == "obligatoria" || u == "bloqueada" || u == "respaldo";
}

// Checks come before the transaction, so a refused request writes nothing. With no ids even the
// checks are skipped and the catalogue is returned as it stands.
Resultado<TextoJson> editar_canciones(const std::vector<int64_t>& ids, const CambiosCanciones& c, Contexto& ctx) {
  if (ids.empty()) return texto_biblioteca(ctx);
  // 0 passes because it means "no year"; otherwise 1000 to 2999 are accepted, so 999 and 3000 are
  // refused.
  if (c.anio && *c.anio != 0 && (*c.anio < 1000 || *c.anio > 2999))
    return fallo("El año debe tener 4 números (por ejemplo 2024)");
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  if (c.categoria_id && *c.categoria_id != 0) {
    if (!bd->consultar("SELECT id FROM categorias WHERE id = ?1", *c.categoria_id).paso())
      return fallo("Esa categoría ya no existe");
  }
  // A title or artist that is blank once trimmed counts as not sent, so a song can't lose either
  // this way. A blank album or genre is kept as empty text, which is how those are cleared.
  std::optional<std::string> titulo, artista, album, genero;
  if (c.titulo) {
    auto t = recortar_espacios(*c.titulo);
    if (!t.empty()) titulo = t;
  }
  if (c.artista) {
    auto t = recortar_espacios(*c.artista);
    if (!t.empty()) artista = t;
  }
  if (c.album) album = recortar_espacios(*c.album);
  if (c.genero) genero = recortar_espacios(*c.genero);
  // Only tag fields mark a song as edited by hand. Changing just its category, priority or use
  // leaves it open to tag completion.
  const bool marca = titulo || artista || album || genero || c.anio;
  auto nulo_si_cero = [](int64_t v) { return v == 0 ? std::optional<int64_t>() : std::optional<int64_t>(v); };

  // One transaction spans the whole selection, so the songs change together. The reply is read
  // after the commit in order to include them.
  Transaccion tx(*bd);
  for (int64_t id : ids) {
    if (titulo) bd->ejecutar("UPDATE canciones SET titulo = ?1 WHERE id = ?2", *titulo, id);
    if (artista) bd->ejecutar("UPDATE canciones SET artista = ?1 WHERE id = ?2", *artista, id);
    if (album) bd->ejecutar("UPDATE canciones SET album = ?1 WHERE id = ?2", *album, id);
    if (genero) bd->ejecutar("UPDATE canciones SET genero = ?1 WHERE id = ?2", *genero, id);
    if (c.anio) bd->ejecutar("UPDATE canciones SET anio = ?1 WHERE id = ?2", nulo_si_cero(*c.anio), id);
    if (c.categoria_id)
      bd->ejecutar("UPDATE canciones SET categoria_id = ?1 WHERE id = ?2", nulo_si_cero(*c.categoria_id), id);
    // Out-of-range priorities are pulled to the nearest end: 5 is stored as 2 and -1 as 0.
    if (c.prioridad)
      bd->ejecutar("UPDATE canciones SET prioridad = ?1 WHERE id = ?2", std::clamp<int64_t>(*c.prioridad, 0, 2), id);
    // An unknown use is stored as "normal" rather than refused.
    if (c.uso)
      bd->ejecutar("UPDATE canciones SET uso = ?1 WHERE id = ?2", uso_valido(*c.uso) ? *c.uso : std::string("normal"), id);
    // `completar_etiquetas` skips songs with `editado` set, both when choosing and when writing,
    // so tags read from the file don't overwrite these values.
    if (marca) bd->ejecutar("UPDATE canciones SET editado = 1, etiquetas_leidas = 1 WHERE id = ?1", id);
  }
  tx.confirmar();
  return texto_biblioteca(ctx);
}

Resultado<TextoJson> guardar_puntos(int64_t id, PuntosCancion p, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto s = bd->consultar("SELECT duracion FROM canciones WHERE id = ?1", id);
  if (!s.paso()) return fallo(kSinFilas);
  // A negative duration becomes 0, because `std::clamp` below requires its lower bound not to
  // exceed the upper one.
  const double d = std::max(s.real(0), 0.0);
  // Points outside the song are moved to its edges: in a song of 200 s, -3 becomes 0 and 250
  // becomes 200. Absent points stay absent.
  for (auto* v : {&p.cue_in, &p.cue_out, &p.mix_out, &p.intro_fin, &p.pisador_seg})
    if (*v) **v = std::clamp(**v, 0.0, d);
  if (p.pisador_nivel) *p.pisador_nivel = std::clamp(*p.pisador_nivel, 0.0, 1.0);
  // Compared after the clamping, and the end must lie more than one second past the start: with
  // 200 s, a start of 199.5 and an end of 250 fail, as 200.5 >= 200. With either one absent there
  // is nothing to compare.
  if (p.cue_in && p.cue_out && *p.cue_in + 1 >= *p.cue_out) return fallo("El final tiene que quedar después del inicio");
  // Every point column is written, so points stored earlier don't survive unless they are sent
  // again.
  bd->ejecutar(
      "UPDATE canciones SET cue_in = ?1, cue_out = ?2, mix_out = ?3, intro_fin = ?4, pisador_id = ?5, "
      "pisador_seg = ?6, pisador_nivel = ?7, puntos_editados = 1 WHERE id = ?8",
      p.cue_in, p.cue_out, p.mix_out, p.intro_fin, p.pisador_id, p.pisador_seg, p.pisador_nivel, id);
  return texto_biblioteca(ctx);
}

// An id that matches no song deletes nothing and is not an error, so repeated ids are harmless; an
// empty list just returns the catalogue.
Resultado<TextoJson> quitar_canciones(const std::vector<int64_t>& ids, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  Transaccion tx(*bd);
  for (int64_t id : ids) bd->ejecutar("DELETE FROM canciones WHERE id = ?1", id);
  tx.confirmar();
  return texto_biblioteca(ctx);
}

}  // namespace

void registrar_comandos_ediciones(TablaComandos& t) {
  t.registrar_texto("editar_canciones", TipoComando::Sincrono, cambia("biblioteca"),
                    {arg::enteros("ids"), arg::registro<CambiosCanciones>("cambios")},
                    [](const Args& a, Contexto& ctx) {
                      return editar_canciones(a.enteros("ids"), a.get<CambiosCanciones>("cambios"), ctx);
                    });
  t.registrar_texto("guardar_puntos_cancion", TipoComando::Sincrono, cambia("biblioteca"),
                    {arg::entero("id"), arg::registro<PuntosCancion>("puntos")},
                    [](const Args& a, Contexto& ctx) {
                      return guardar_puntos(a.entero("id"), a.get<PuntosCancion>("puntos"), ctx);
                    });
  t.registrar_texto("quitar_canciones_biblioteca", TipoComando::Sincrono, cambia("biblioteca"), {arg::enteros("ids")},
                    [](const Args& a, Contexto& ctx) { return quitar_canciones(a.enteros("ids"), ctx); });
}

}  // namespace orquil
