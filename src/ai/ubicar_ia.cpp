/*
 * Asks the model where station elements belong in a playlist and turns its free-text reply into a
 * checked list of insert positions. The command refuses empty lists, reads the preamble from the
 * database, builds the prompt, sends it and parses the answer. Prompt and parser share one
 * numbering: rows count from 0, and the row count itself means the end of the list. Nothing is
 * kept between calls.
 */
#include "ai/ubicar_ia.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ai/pregunta_ia.hpp"
#include "ai/proveedores_ia.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {
// A reply cut off before its closing bracket does not parse, so this limit has to leave room for
// the whole array.
constexpr uint32_t kMaxTokensUbicar = 2048;
constexpr std::string_view kCerca = "```";

// Throws on an entry of the wrong shape; leer_ubicaciones catches it and fails the whole answer.
UbicacionIA leer_ubicacion(const json& j) {
  CamposRegistro r(j, "UbicacionIA", {"antes_de", "elemento_id"});
  return {r.req<uint64_t>("antes_de"), r.req<int64_t>("elemento_id")};
}
}  // namespace

void from_json(const json& j, FilaParaIA& v) {
  CamposRegistro r(j, "FilaParaIA", {"titulo", "artista", "categoria", "duracion"});
  v = {r.req<std::string>("titulo"), r.req<std::string>("artista"), r.req<std::string>("categoria"),
       r.req<double>("duracion")};
}

void from_json(const json& j, ElementoParaIA& v) {
  CamposRegistro r(j, "ElementoParaIA", {"id", "titulo", "categoria", "duracion"});
  v = {r.req<int64_t>("id"), r.req<std::string>("titulo"), r.req<std::string>("categoria"), r.req<double>("duracion")};
}

void to_json(json& j, const UbicacionIA& v) { j = json{{"antes_de", v.antes_de}, {"elemento_id", v.elemento_id}}; }

// nearbyint follows the current rounding mode, by default ties to even; std::round would turn
// 180.5 into 181 instead of 180.
int64_t segundos_para_ia(double segundos) { return static_cast<int64_t>(std::nearbyint(segundos)); }

// The first trim brings the fences to the very edges, where starts_with and ends_with can see
// them. The longer "```json" goes before the bare fence, otherwise the word json would stay in
// front of the text. The last trim drops the line breaks that stood inside the fences.
std::string quitar_cerca_markdown(std::string texto) {
  texto = recortar_espacios(texto);
  const std::string cerca_json = std::string(kCerca) + "json";
  while (texto.starts_with(cerca_json)) texto.erase(0, cerca_json.size());
  while (texto.starts_with(kCerca)) texto.erase(0, kCerca.size());
  while (texto.ends_with(kCerca)) texto.erase(texto.size() - kCerca.size());
  return recortar_espacios(texto);
}

std::string armar_prompt_ubicar(const std::string& preambulo, const std::vector<FilaParaIA>& filas,
                                const std::vector<ElementoParaIA>& elementos, const std::string& instruccion) {
  std::string lineas_filas, lineas_elementos;
  for (size_t i = 0; i < filas.size(); ++i) {
    const auto& f = filas[i];
    if (i) lineas_filas += '\n';
    // The index printed here is the number the model must send back as antes_de, so it has to stay
    // zero-based and in the order of filas.
    lineas_filas += fmt::format("{}: [{}] {} — {} ({}s)", i, f.categoria, f.titulo, f.artista,
                                segundos_para_ia(f.duracion));
  }
  for (size_t i = 0; i < elementos.size(); ++i) {
    const auto& e = elementos[i];
    if (i) lineas_elementos += '\n';
    lineas_elementos += fmt::format("id={} | [{}] {} ({}s)", e.id, e.categoria, e.titulo, segundos_para_ia(e.duracion));
  }
  std::string orden = recortar_espacios(instruccion);
  if (orden.empty()) orden = "Ninguna: usa tu criterio de programador de radio.";
  // The key names requested at the end are those leer_ubicacion requires, so both must change
  // together. With 12 rows the model is told that 0 is the start and 12 the end, the same range
  // leer_ubicaciones accepts.
  return preambulo +
         "Eres el programador musical de una emisora de radio. Tienes una lista de reproducción en orden y unos "
         "elementos de la emisora (jingles, pisadores, promociones o comerciales). Decide ENTRE qué canciones va cada "
         "elemento para que la lista suene profesional: que la emisora se identifique seguido pero sin cansar, nunca "
         "dos elementos seguidos, nunca justo antes o después de otro jingle o comercial que ya esté en la lista, "
         "repartidos de forma pareja, variando los elementos.\n\nInstrucción del dueño: " +
         orden + "\n\nLista (posición: [tipo] título — artista):\n" + lineas_filas +
         "\n\nElementos disponibles:\n" + lineas_elementos +
         "\n\nResponde SOLO un array JSON, sin explicación ni markdown, con objetos {\"antes_de\": número, "
         "\"elemento_id\": número}. \"antes_de\" es la posición de la canción delante de la cual va el elemento (0 = "
         "al principio de la lista, " +
         std::to_string(filas.size()) + " = al final). Usa solo los ids de los elementos disponibles.";
}

// Treats two kinds of bad entry differently: a malformed one rejects the whole answer, a
// well-formed one with an unusable position or id is only dropped.
Resultado<std::vector<UbicacionIA>> leer_ubicaciones(const std::string& respuesta, size_t filas,
                                                     const std::vector<ElementoParaIA>& elementos) {
  std::string texto = quitar_cerca_markdown(respuesta);
  // A short sentence around the list is tolerated: keep from the first "[" to the last "]".
  const auto abre = texto.find('[');
  const auto cierra = texto.rfind(']');
  // Requiring cierra > abre keeps the length from wrapping around on text such as "] [". Without a
  // usable pair the text stays whole and the parser or the array check reports the error.
  if (abre != std::string::npos && cierra != std::string::npos && cierra > abre)
    texto = texto.substr(abre, cierra - abre + 1);
  std::vector<UbicacionIA> lugares;
  auto leido = parsear_json_estricto(texto);
  if (!leido) return fallo(fmt::format("No se entendió la respuesta de la IA: {}", leido.error()));
  try {
    // Needed before the loop: iterating a JSON object would walk its values, and null would pass
    // as an empty list.
    if (!leido->is_array()) throw std::invalid_argument(texto_tipo_invalido(*leido, "a sequence"));
    for (const auto& j : *leido) lugares.push_back(leer_ubicacion(j));
  } catch (const std::exception& e) {
    return fallo(fmt::format("No se entendió la respuesta de la IA: {}", e.what()));
  }
  // Comparing with > keeps the end position: for 12 rows, 12 stays and 13 goes. Ids that are not
  // among the offered elements go too.
  std::erase_if(lugares, [&](const UbicacionIA& u) {
    return u.antes_de > filas ||
           std::none_of(elementos.begin(), elementos.end(), [&](const auto& e) { return e.id == u.elemento_id; });
  });
  // The sort must be stable, because std::unique keeps the first of equal neighbours. Places (5,
  // a), (2, b), (5, c) become (2, b), (5, a), (5, c) and then lose (5, c).
  std::stable_sort(lugares.begin(), lugares.end(),
                   [](const UbicacionIA& a, const UbicacionIA& b) { return a.antes_de < b.antes_de; });
  // One element per gap: of several places for one gap the model's first wins.
  lugares.erase(std::unique(lugares.begin(), lugares.end(),
                            [](const UbicacionIA& a, const UbicacionIA& b) { return a.antes_de == b.antes_de; }),
                lugares.end());
  // Also reached when the model answers [], so a successful result holds at least one place.
  if (lugares.empty())
    return fallo("La IA no propuso ningún lugar válido. Prueba otra vez o usa el modo Inteligente.");
  return lugares;
}

void registrar_comandos_ubicar_ia(TablaComandos& t) {
  t.registrar("ia_ubicar_elementos", TipoComando::AsincronoIA,
              {arg::registro<std::vector<FilaParaIA>>("filas"), arg::registro<std::vector<ElementoParaIA>>("elementos"),
               arg::texto("instruccion")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                const auto& filas = a.get<std::vector<FilaParaIA>>("filas");
                const auto& elementos = a.get<std::vector<ElementoParaIA>>("elementos");
                // Both checks come before the database and the model, so an empty list costs no
                // request.
                if (filas.empty()) return fallo("La lista está vacía.");
                if (elementos.empty()) return fallo("No hay elementos para meter (jingles, pisadores...).");
                std::string preambulo;
                {
                  // The inner block releases the database handle before the request, so it is not
                  // held while the model answers.
                  auto bd = abrir_base(ctx);
                  if (!bd) return fallo(bd.error());
                  preambulo = leer_modelo_y_contexto_ia(*bd).contexto;
                }
                auto r = preguntar_a_la_ia(ctx, armar_prompt_ubicar(preambulo, filas, elementos,
                                                                    a.texto("instruccion")), "ubicar",
                                           kMaxTokensUbicar);
                if (!r) return fallo(r.error());
                auto lugares = leer_ubicaciones(*r, filas.size(), elementos);
                if (!lugares) return fallo(lugares.error());
                return json(*lugares);
              });
}

}  // namespace orquil
