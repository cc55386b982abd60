/*
 * Asks the model for a day's running order and turns its JSON reply into rows the page can show.
 * The command gathers songs, separation rules and prompt prefix, armar_prompt_pauta writes them
 * into one prompt, leer_bloques_ia reads the reply strictly, and bloques_a_pauta ties each block
 * back to the library by song id. The same song list feeds the prompt and the matching, so an id
 * the model copied from its lines finds its song again. An error at any stage ends the command
 * with that error.
 */
#include "ai/pauta_ia.hpp"

#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "ai/pregunta_ia.hpp"
#include "ai/proveedores_ia.hpp"
#include "ai/ubicar_ia.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/registro_json.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

namespace {

constexpr uint32_t kMaxTokensPauta = 4096;
// The placeholder takes the reason given by the JSON reader or by the block check.
constexpr const char* kErrorPauta = "No se pudo interpretar la respuesta de la IA como una pauta válida: {}";

// Builds one block from one JSON object. The names listed here must match the fields the prompt
// asks for, so a change to one needs the same change in the other.
BloqueGeneradoIA leer_bloque(const json& j) {
  CamposRegistro r(j, "BloqueGeneradoIA",
                   {"hora", "titulo", "artista", "categoria", "tipo", "cancion_id", "modo_transicion"});
  BloqueGeneradoIA b;
  b.hora = r.req<std::string>("hora");
  b.titulo = r.req<std::string>("titulo");
  b.artista = r.req<std::string>("artista");
  b.categoria = r.req<std::string>("categoria");
  b.tipo = r.req<std::string>("tipo");
  // Optional because the prompt asks for null in "manual" blocks.
  b.cancion_id = r.opt<int64_t>("cancion_id");
  b.modo_transicion = r.req<std::string>("modo_transicion");
  return b;
}

bool digito(char c) { return c >= '0' && c <= '9'; }

// Two digits 00..limite, or nothing.
std::optional<int> dos_digitos(std::string_view t, int limite) {
  // The length is checked first, so both indexes exist; "5" and "005" give nothing. With limite
  // 59, "59" gives 59 and "60" gives nothing.
  if (t.size() != 2 || !digito(t[0]) || !digito(t[1])) return std::nullopt;
  int v = (t[0] - '0') * 10 + (t[1] - '0');
  return v <= limite ? std::optional<int>(v) : std::nullopt;
}

}  // namespace

std::string lineas_canciones_para_ia(const std::vector<Cancion>& canciones) {
  std::string s;
  s.reserve(canciones.size() * 96);
  // The iterator appends to s itself, so format_to and += can be mixed and the text stays in
  // order.
  auto out = std::back_inserter(s);
  for (size_t i = 0; i < canciones.size(); ++i) {
    const Cancion& c = canciones[i];
    if (i) s += '\n';
    fmt::format_to(out, "id={} | {} — {} | {}s", c.id, c.titulo, c.artista, segundos_para_ia(c.duracion));
    if (c.categoria) fmt::format_to(out, " | categoría: {}", *c.categoria);
    if (!c.genero.empty()) fmt::format_to(out, " | género: {}", c.genero);
    if (c.anio) fmt::format_to(out, " | año: {}", *c.anio);
    // Only these three uses leave a mark; any other value adds nothing to the line. The prompt's
    // rotation rules refer to these same words, so they must change together.
    if (c.uso == "obligatoria") s += " | obligatoria";
    else if (c.uso == "bloqueada") s += " | BLOQUEADA: no usar";
    else if (c.uso == "respaldo") s += " | solo de respaldo";
    // Priority 1 is the unmarked middle, which keeps the lines of ordinary songs short.
    if (c.prioridad == 0) s += " | prioridad baja";
    else if (c.prioridad == 2) s += " | prioridad alta";
  }
  return s;
}

std::string armar_prompt_pauta(const std::string& preambulo, const std::string& instruccion,
                               const std::vector<Cancion>& canciones, const ReglasRotacion& reglas) {
  std::string p = preambulo;
  // Room for about 96 bytes a song plus the fixed text, to avoid repeated copying with a large
  // library. It is an estimate, not a limit.
  p.reserve(preambulo.size() + instruccion.size() + canciones.size() * 96 + 2048);
  p += "Eres un asistente que arma la pauta (programación por hora) de una radio, para un día completo, en formato "
       "JSON puro, sin texto adicional y sin bloques de markdown.\n\nInstrucción del usuario: ";
  p += instruccion;
  p += "\n\nCanciones disponibles en la biblioteca (usa SOLO estos ids cuando tipo sea \"cancion\"; no inventes "
       "canciones que no estén en esta lista):\n";
  p += lineas_canciones_para_ia(canciones);
  fmt::format_to(std::back_inserter(p),
                 "\n\nReglas de rotación de la emisora (respétalas): la misma canción no se repite antes de {} "
                 "minutos, el mismo artista no antes de {} minutos, el mismo álbum no antes de {} minutos; nunca uses "
                 "canciones BLOQUEADAS; las de respaldo solo si no hay otra; prefiere las de prioridad alta y "
                 "asegúrate de incluir las obligatorias.\n\n",
                 reglas.separacion_cancion_min, reglas.separacion_artista_min, reglas.separacion_album_min);
  p += "Devuelve un array JSON de bloques, cada uno con EXACTAMENTE estos campos:\n"
       "- hora: string \"HH:MM\" en formato 24 horas\n"
       "- titulo: string\n"
       "- artista: string\n"
       "- categoria: una de \"Programa\", \"Música\", \"Devocional\", \"Jingle\", \"Comercial\", \"Otro\"\n"
       "- tipo: \"cancion\" o \"manual\" (\"manual\" es un bloque sin audio propio, ej. programa en vivo)\n"
       "- cancion_id: número entero de la lista de arriba si tipo es \"cancion\", o null si es \"manual\"\n"
       "- modo_transicion: \"esperar_fin\" o \"corte\"\n"
       "\n"
       "Devuelve SOLO el array JSON, nada de explicaciones.";
  return p;
}

// Takes off a markdown fence first, since models may add one even when told not to. One bad block
// refuses the whole list, so a partial day is never returned; an empty array is accepted and gives
// no blocks.
Resultado<std::vector<BloqueGeneradoIA>> leer_bloques_ia(const std::string& respuesta) {
  auto leido = parsear_json_estricto(quitar_cerca_markdown(respuesta));
  if (!leido) return fallo(fmt::format(kErrorPauta, leido.error()));
  std::vector<BloqueGeneradoIA> bloques;
  try {
    // Thrown rather than returned so that the catch below words it like the errors of a single
    // block.
    if (!leido->is_array()) throw std::invalid_argument(texto_tipo_invalido(*leido, "a sequence"));
    bloques.reserve(leido->size());
    for (const auto& j : *leido) bloques.push_back(leer_bloque(j));
  } catch (const std::exception& e) {
    return fallo(fmt::format(kErrorPauta, e.what()));
  }
  return bloques;
}

// Rebuilds the time from its parts: "9:05" has its colon at 1, gives h = 9 and m = 5, keeps s at 0
// and comes out as "09:05:00". "9:5", "24:00" and "10:60" come back untouched.
std::string normalizar_hora_ia(const std::string& hora) {
  std::string_view t = hora;
  const auto dos_puntos = t.find(':');
  // One or two characters must stand before the colon, which also keeps h from overflowing in the
  // loop.
  if (dos_puntos == std::string_view::npos || dos_puntos == 0 || dos_puntos > 2) return hora;
  int h = 0;
  for (char c : t.substr(0, dos_puntos)) {
    if (!digito(c)) return hora;
    h = h * 10 + (c - '0');
  }
  if (h > 23) return hora;
  std::string_view resto = t.substr(dos_puntos + 1);
  // Only s starts at 0; m starts empty, so a remainder of any other length falls through to the
  // check below and the text is kept.
  std::optional<int> m, s = 0;
  if (resto.size() == 2) {
    m = dos_digitos(resto, 59);
  } else if (resto.size() == 5 && resto[2] == ':') {
    m = dos_digitos(resto.substr(0, 2), 59);
    s = dos_digitos(resto.substr(3), 59);
  }
  if (!m || !s) return hora;
  return fmt::format("{:02}:{:02}:{:02}", h, *m, *s);
}

std::vector<ItemPauta> bloques_a_pauta(const std::vector<BloqueGeneradoIA>& bloques,
                                       const std::vector<Cancion>& canciones) {
  std::unordered_map<int64_t, const Cancion*> por_id;
  por_id.reserve(canciones.size());
  // The map points into canciones, which must stay unchanged while the rows are built. If an id
  // came twice, emplace would keep the first song.
  for (const auto& c : canciones) por_id.emplace(c.id, &c);
  std::vector<ItemPauta> filas;
  filas.reserve(bloques.size());
  for (size_t i = 0; i < bloques.size(); ++i) {
    const auto& b = bloques[i];
    ItemPauta f;
    // The position in the proposal serves as id, counting from 0; no database id is involved.
    f.id = int64_t(i);
    f.hora = normalizar_hora_ia(b.hora);
    f.titulo = b.titulo;
    f.artista = b.artista;
    f.categoria = b.categoria;
    // Manual until proven otherwise: the row becomes a song only when the type says so, an id came
    // with it and the library has that id. Path and duration then come from the library, while
    // title and artist stay the model's.
    f.tipo = "manual";
    if (b.tipo == "cancion" && b.cancion_id) {
      if (auto it = por_id.find(*b.cancion_id); it != por_id.end()) {
        f.tipo = "cancion";
        f.ruta = it->second->ruta;
        f.cancion_id = it->second->id;
        f.duracion = it->second->duracion;
      }
    }
    // Anything but "corte" falls back to waiting for the end, so an unknown word from the model
    // never reaches the row.
    f.modo_transicion = b.modo_transicion == "corte" ? "corte" : "esperar_fin";
    filas.push_back(std::move(f));
  }
  return filas;
}

void registrar_comandos_pauta_ia(TablaComandos& t) {
  t.registrar("generar_pauta_con_ia", TipoComando::AsincronoIA, {arg::texto("instruccion")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto canciones = listar_canciones(ctx);
                if (!canciones) return fallo(canciones.error());
                // Stops before a request is spent on a prompt with no songs to offer.
                if (canciones->empty())
                  return fallo(
                      "Tu biblioteca está vacía: importa canciones primero para que la IA pueda usarlas.");
                ReglasRotacion reglas;
                std::string preambulo;
                {
                  // Scoped so the connection is released before the long request; only the copied
                  // rules and prefix outlive the block.
                  auto bd = abrir_base(ctx);
                  if (!bd) return fallo(bd.error());
                  reglas = leer_reglas_rotacion(*bd);
                  preambulo = leer_modelo_y_contexto_ia(*bd).contexto;
                }
                auto r = preguntar_a_la_ia(ctx, armar_prompt_pauta(preambulo, a.texto("instruccion"), *canciones,
                                                                   reglas),
                                           "programacion", kMaxTokensPauta);
                if (!r) return fallo(r.error());
                auto bloques = leer_bloques_ia(*r);
                if (!bloques) return fallo(bloques.error());
                return items_pauta_a_json(bloques_a_pauta(*bloques, *canciones));
              });
}

}  // namespace orquil
