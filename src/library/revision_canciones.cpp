// The library review: what the operator should look at in each song, from the stored
// measurements and one look at each file.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/contexto.hpp"
#include "library/cancion.hpp"
#include "library/comandos_edicion.hpp"
#include "library/texto_biblioteca.hpp"

namespace orquil {

namespace {

// Trimming and lower-casing make the comparison loose: " Hola " by "ANA" and "hola" by "Ana" both
// give "hola|ana" and count as the same song.
std::string clave_repetida(const Cancion& c) {
  return minusculas_unicode(recortar_espacios(c.titulo)) + "|" + minusculas_unicode(recortar_espacios(c.artista));
}

json problema(const char* codigo, std::string texto) { return json{{"codigo", codigo}, {"texto", std::move(texto)}}; }

// The checks add up, so one song can carry several problems, in the order tested here.
// `repeticiones` counts the song itself, hence 2 is the first value that means a duplicate.
json problemas_de(const Cancion& c, size_t repeticiones) {
  json p = json::array();
  struct stat st {};
  // Damage is judged only when the file exists, so a missing file is never also called damaged.
  // The checks below still run for it, since they use stored values.
  if (::stat(c.ruta.c_str(), &st) != 0) p.push_back(problema("no_existe", "El archivo ya no está en su carpeta"));
  else if (c.recortes == -1 || (c.analizado && c.duracion <= 0.5))
    p.push_back(problema("danada", "El archivo está dañado o no se puede leer"));
  if (c.cue_in && *c.cue_in >= 1.0)
    p.push_back(problema("silencio_inicio",
                         fmt::format("Tiene {:.1f} s de silencio al principio (ORQUIL lo salta solo)", *c.cue_in)));
  // The tail is what lies after the cue-out: a 200 s file with its cue-out at 197.5 has 2.5 s and
  // is reported, while 1.9 s is not.
  if (c.cue_out && c.duracion - *c.cue_out >= 2.0)
    p.push_back(problema("silencio_fin", fmt::format("Tiene {:.1f} s de silencio al final (ORQUIL lo salta solo)",
                                                      c.duracion - *c.cue_out)));
  // A loudness of -90 or lower gets no volume verdict. Above that, -24 to -7 inclusive passes
  // without remark.
  if (c.loudness_lufs > -90) {
    if (c.loudness_lufs < -24)
      p.push_back(problema("volumen_bajo",
                           fmt::format("Está grabada muy bajita ({:.0f} LUFS); ORQUIL la sube, pero puede sonar con ruido",
                                       c.loudness_lufs)));
    else if (c.loudness_lufs > -7)
      p.push_back(problema("volumen_alto", fmt::format("Está grabada muy fuerte ({:.0f} LUFS)", c.loudness_lufs)));
  }
  // An absent count and the -1 tested above both fail this comparison, so neither is reported as
  // saturation.
  if (c.recortes && *c.recortes > 500)
    p.push_back(problema("recortes", "Tiene partes saturadas (el sonido se \"rompe\" en los picos)"));
  if (recortar_espacios(c.artista).empty() || c.artista == "Desconocido")
    p.push_back(problema("sin_datos", "No tiene artista"));
  if (repeticiones >= 2) p.push_back(problema("repetida", "Hay otra canción con el mismo título y artista"));
  return p;
}

Resultado<json> revisar(const std::optional<std::vector<int64_t>>& ids, Contexto& ctx) {
  auto lista = listar_canciones(ctx);
  if (!lista) return fallo(lista.error());
  // Counted over the whole library before any filter, so a chosen song is still reported when its
  // twin is not among `ids`.
  std::unordered_map<std::string, size_t> cuentas;
  for (const Cancion& c : *lista) ++cuentas[clave_repetida(c)];
  // No `ids` means every song; an empty list means none, because the set then exists and holds
  // nothing.
  std::optional<std::unordered_set<int64_t>> elegidas;
  if (ids) elegidas.emplace(ids->begin(), ids->end());
  json salida = json::array();
  for (const Cancion& c : *lista) {
    if (elegidas && !elegidas->count(c.id)) continue;
    // These entries are not paths on disk, and the stat in problemas_de would report them as
    // missing files.
    if (c.ruta.rfind("orquil://", 0) == 0) continue;
    json p = problemas_de(c, cuentas[clave_repetida(c)]);
    if (p.empty()) continue;
    salida.push_back(json{{"id", c.id}, {"titulo", c.titulo}, {"artista", c.artista}, {"problemas", std::move(p)}});
  }
  return salida;
}

}  // namespace

void registrar_comandos_revision(TablaComandos& t) {
  // It reads the whole library: off the lane of the page's small reads.
  t.registrar("revisar_canciones", TipoComando::Asincrono, {arg::opcional(arg::enteros("ids"))},
              [](const Args& a, Contexto& ctx) {
                std::optional<std::vector<int64_t>> ids;
                if (a.tiene("ids")) ids = a.enteros("ids");
                return revisar(ids, ctx);
              });
}

}  // namespace orquil
