/*
 * Translates between the program's own conversation records and the JSON of two chat API styles.
 * The two builders walk the messages in order and produce a request body; the two readers take the
 * text, tool calls and token counts out of a reply into a LecturaIA. The readers go through
 * miembro and texto_o_vacio, so a missing or wrongly typed member gives an empty value instead of
 * an exception. Nothing is kept between calls.
 */
#include "ai/cuerpos_ia.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/rutinas.hpp"

namespace orquil {

namespace {

bool en_blanco(std::string_view s) { return recortar_espacios(s).empty(); }

// Signed 64-bit counts only: a real, a missing member or a number beyond the range reads as 0.
int64_t leer_tokens(const json& uso, const char* nombre) {
  if (!uso.is_object()) return 0;
  auto it = uso.find(nombre);
  if (it == uso.end()) return 0;
  // The unsigned case goes first because is_number_integer is also true for unsigned values, and
  // reading one above the int64_t maximum as signed would give a wrong, possibly negative count.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

// The pointer leads into `j` itself, so it is good only while that value lives unchanged. A member
// that is present but null gives a pointer to a JSON null, not nullptr, so callers still test the
// type.
const json* miembro(const json& j, const char* nombre) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(nombre);
  return it == j.end() ? nullptr : &*it;
}

std::string texto_o_vacio(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// Tells a user turn made of tool results, which may take one more, from a turn with the user's own
// words. Plain string content is not an array and so gives false.
bool solo_resultados_de_herramienta(const json& contenido) {
  if (!contenido.is_array()) return false;
  for (const auto& b : contenido)
    if (!b.is_object() || b.value("type", "") != "tool_result") return false;
  return true;
}

}  // namespace

json objeto_json_o_vacio(const json& valor) { return valor.is_object() ? valor : json::object(); }

json armar_cuerpo_anthropic(const std::string& modelo, const std::string& sistema,
                            const std::vector<MensajeIA>& mensajes, const std::vector<HerramientaIA>& herramientas,
                            uint32_t max_tokens) {
  // Turns are built in conversation order because each one is merged or added by looking at the
  // last turn already in `salida`. A role other than "tool" and "assistant" is treated as the
  // user's.
  json salida = json::array();
  for (const auto& m : mensajes) {
    if (m.rol == "tool") {
      json bloque{{"type", "tool_result"}, {"tool_use_id", m.resultado_de}, {"content", m.texto}};
      // Results of one turn's calls travel together in one user turn.
      if (!salida.empty() && salida.back()["role"] == "user" && solo_resultados_de_herramienta(salida.back()["content"]))
        salida.back()["content"].push_back(std::move(bloque));
      else
        salida.push_back({{"role", "user"}, {"content", json::array({std::move(bloque)})}});
    } else if (m.rol == "assistant") {
      // Words come before the calls in the block list. A turn with blank text and no calls leaves
      // the list empty and is dropped rather than sent without content.
      json bloques = json::array();
      if (!en_blanco(m.texto)) bloques.push_back({{"type", "text"}, {"text", m.texto}});
      for (const auto& l : m.llamadas)
        bloques.push_back(
            {{"type", "tool_use"}, {"id", l.id}, {"name", l.nombre}, {"input", objeto_json_o_vacio(l.argumentos)}});
      if (!bloques.empty()) salida.push_back({{"role", "assistant"}, {"content", std::move(bloques)}});
    } else {
      if (en_blanco(m.texto)) continue;
      // The API wants user and assistant turns to alternate: a user's words that follow another
      // user turn (or tool results) join it.
      if (!salida.empty() && salida.back()["role"] == "user") {
        json& contenido = salida.back()["content"];
        // A turn that began as a plain string must become a block list before anything can be
        // added. "hola" followed by "sigue" ends as one user turn with two text blocks; after tool
        // results the list already exists and the words go behind them.
        if (contenido.is_string()) contenido = json::array({{{"type", "text"}, {"text", contenido}}});
        contenido.push_back({{"type", "text"}, {"text", m.texto}});
      } else {
        salida.push_back({{"role", "user"}, {"content", m.texto}});
      }
    }
  }
  json cuerpo{{"model", modelo}, {"max_tokens", max_tokens}, {"messages", std::move(salida)}};
  // In this style the system prompt is a top-level field, not a message as in armar_cuerpo_openai.
  if (!en_blanco(sistema)) cuerpo["system"] = sistema;
  if (!herramientas.empty()) {
    json lista = json::array();
    for (const auto& h : herramientas)
      lista.push_back({{"name", h.nombre}, {"description", h.descripcion}, {"input_schema", h.parametros}});
    cuerpo["tools"] = std::move(lista);
  }
  return cuerpo;
}

json armar_cuerpo_openai(std::string_view proveedor, const std::string& modelo, const std::string& sistema,
                         const std::vector<MensajeIA>& mensajes, const std::vector<HerramientaIA>& herramientas,
                         uint32_t max_tokens) {
  // No turns are merged here: each tool result is a message of its own, tied to its call by
  // tool_call_id, and the system prompt goes first as a message.
  json salida = json::array();
  if (!en_blanco(sistema)) salida.push_back({{"role", "system"}, {"content", sistema}});
  for (const auto& m : mensajes) {
    if (m.rol == "tool") {
      salida.push_back({{"role", "tool"}, {"tool_call_id", m.resultado_de}, {"content", m.texto}});
    } else if (m.rol == "assistant") {
      if (m.texto.empty() && m.llamadas.empty()) continue;
      // A turn that only makes calls carries null content; the turn with neither text nor calls
      // was already skipped above.
      json mensaje{{"role", "assistant"}, {"content", m.texto.empty() ? json(nullptr) : json(m.texto)}};
      if (!m.llamadas.empty()) {
        json llamadas = json::array();
        // This style wants the arguments as JSON text inside a string, not as an object, so they
        // are serialised here and parsed again in leer_respuesta_openai.
        for (const auto& l : m.llamadas)
          llamadas.push_back({{"id", l.id},
                              {"type", "function"},
                              {"function", {{"name", l.nombre}, {"arguments", a_texto(objeto_json_o_vacio(l.argumentos))}}}});
        mensaje["tool_calls"] = std::move(llamadas);
      }
      salida.push_back(std::move(mensaje));
    } else {
      if (en_blanco(m.texto)) continue;
      salida.push_back({{"role", "user"}, {"content", m.texto}});
    }
  }
  json cuerpo{{"model", modelo}, {"messages", std::move(salida)}};
  // OpenAI's newer models refuse max_tokens; the compatible servers of the others know only it.
  cuerpo[proveedor == "openai" ? "max_completion_tokens" : "max_tokens"] = max_tokens;
  if (!herramientas.empty()) {
    json lista = json::array();
    for (const auto& h : herramientas)
      lista.push_back({{"type", "function"},
                       {"function", {{"name", h.nombre}, {"description", h.descripcion}, {"parameters", h.parametros}}}});
    cuerpo["tools"] = std::move(lista);
  }
  return cuerpo;
}

LecturaIA leer_respuesta_anthropic(const json& respuesta) {
  LecturaIA l;
  if (const json* contenido = miembro(respuesta, "content"); contenido && contenido->is_array()) {
    // Text blocks are joined in order with nothing between them, and calls keep their order in the
    // reply. Blocks of another type are passed over.
    for (const auto& b : *contenido) {
      const std::string tipo = texto_o_vacio(miembro(b, "type"));
      if (tipo == "text") {
        l.texto += texto_o_vacio(miembro(b, "text"));
      } else if (tipo == "tool_use") {
        const json* entrada = miembro(b, "input");
        l.llamadas.push_back({texto_o_vacio(miembro(b, "id")), texto_o_vacio(miembro(b, "name")),
                              entrada ? objeto_json_o_vacio(*entrada) : json::object()});
      }
    }
  }
  if (const json* uso = miembro(respuesta, "usage")) {
    l.tokens_entrada = leer_tokens(*uso, "input_tokens");
    l.tokens_salida = leer_tokens(*uso, "output_tokens");
  }
  return l;
}

LecturaIA leer_respuesta_openai(const json& respuesta, int64_t ahora_ms) {
  LecturaIA l;
  const json* opciones = miembro(respuesta, "choices");
  // Only the first choice is read. A missing, empty or non-array `choices` leaves text and calls
  // empty, yet the token counts below are still taken.
  const json* mensaje = opciones && opciones->is_array() && !opciones->empty() ? miembro((*opciones)[0], "message")
                                                                               : nullptr;
  if (mensaje) {
    l.texto = texto_o_vacio(miembro(*mensaje, "content"));
    if (const json* llamadas = miembro(*mensaje, "tool_calls"); llamadas && llamadas->is_array()) {
      size_t i = 0;
      for (const auto& e : *llamadas) {
        const json* funcion = miembro(e, "function");
        const json* args = funcion ? miembro(*funcion, "arguments") : nullptr;
        // Arguments may arrive as JSON text or already as an object. Text that does not parse
        // leaves the {} set here, so the call itself is kept and still reaches the caller.
        json argumentos = json::object();
        if (args && args->is_string()) {
          auto p = parsear_json(utf8_con_reemplazo(args->get<std::string>()));
          if (p) argumentos = std::move(*p);
        } else if (args) {
          argumentos = objeto_json_o_vacio(*args);
        }
        std::string id = texto_o_vacio(miembro(e, "id"));
        // A result can only be matched to its call through an id, so a call without one gets a
        // name from the time and its position. With ahora_ms 5000, a second call lacking an id
        // becomes "llamada_5000_1"; `i` counts the calls that brought their own id too.
        if (id.empty()) id = fmt::format("llamada_{}_{}", ahora_ms, i);
        l.llamadas.push_back({std::move(id), funcion ? texto_o_vacio(miembro(*funcion, "name")) : std::string(),
                              std::move(argumentos)});
        ++i;
      }
    }
  }
  if (const json* uso = miembro(respuesta, "usage")) {
    l.tokens_entrada = leer_tokens(*uso, "prompt_tokens");
    l.tokens_salida = leer_tokens(*uso, "completion_tokens");
  }
  return l;
}

std::string leer_error_proveedor(std::string_view cuerpo) {
  const std::string texto = utf8_con_reemplazo(cuerpo);
  auto j = parsear_json(texto);
  if (j) {
    // An `error` object whose message is missing or not a text matches no shape and falls through
    // to the raw body. The 300-character cut applies only there; a message that was found is
    // returned whole.
    const json* error = miembro(*j, "error");
    if (error) {
      if (const json* m = miembro(*error, "message"); m && m->is_string()) return m->get<std::string>();
      if (error->is_string()) return error->get<std::string>();
    }
    if (j->is_array() && !j->empty()) {
      if (const json* e = miembro((*j)[0], "error"))
        if (const json* m = miembro(*e, "message"); m && m->is_string()) return m->get<std::string>();
    }
  }
  return primeros_caracteres(texto, 300);
}

}  // namespace orquil
