/*
 * Runs one turn of the assistant's chat. The ia_chat command reads the configured preamble from
 * the database, trims the conversation it was given, joins preamble, fixed instructions and
 * current context into the system text, and makes a single call to the model. The reply, with any
 * tool calls the model asks for, goes back as JSON without being acted on here. No conversation is
 * kept between calls, so the caller must send the history each time.
 */
#include "ai/chat_ia.hpp"

#include "ai/proveedores_ia.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {
constexpr size_t kMaxContexto = 4000;
constexpr size_t kVentana = 40;
constexpr uint32_t kMaxTokensChat = 2048;

// The text ends in "Ahora mismo: " because the context is appended straight after it; anything
// added to the instructions must go before that ending.
constexpr const char* kInstrucciones =
    "Eres el asistente de ORQUIL Automatización, el programa que tiene al aire la emisora. Hablas en español, "
    "simple, corto y directo, como a un locutor que no es técnico.\n"
    "- Para saber cómo está todo, usa las herramientas que empiezan con ver_ o buscar_ (no las inventes ni "
    "supongas).\n"
    "- Usa solo ids de canciones, listas, filas o emisoras que te hayan dado las herramientas. Nunca inventes "
    "canciones.\n"
    "- Las herramientas que cambian algo NO se hacen solas: el locutor ve tu propuesta y la confirma o la "
    "rechaza. Pide todas las que hagan falta de una vez y di en una línea qué vas a hacer.\n"
    "- Si te dicen que el locutor dijo que no, no insistas: pregunta qué prefiere.\n"
    "- Si una herramienta da error, dilo claro y propone otra salida.\n"
    "- No uses tablas ni markdown pesado; listas cortas están bien.\n"
    "\n"
    "Ahora mismo: ";
}  // namespace

// These keys are the reply the page reads, including the tool calls it has to run and the token
// counts and cost of the turn.
void to_json(json& j, const RespuestaIA& r) {
  j = json{{"texto", r.texto},
           {"llamadas", r.llamadas},
           {"tokens_entrada", r.tokens_entrada},
           {"tokens_salida", r.tokens_salida},
           {"costo", r.costo},
           {"modelo", r.modelo},
           {"proveedor", r.proveedor}};
}

// Only the context is cut to 4000 characters. The preamble and the instructions go in whole, so a
// long context cannot push the rules out.
std::string armar_sistema_chat(const std::string& preambulo, const std::string& contexto) {
  return preambulo + kInstrucciones + primeros_caracteres(contexto, kMaxContexto);
}

std::optional<std::vector<MensajeIA>> recortar_historial_chat(const std::vector<MensajeIA>& mensajes) {
  // With 45 messages the window starts at index 5; if those at 5 and 6 are not from "user", it
  // moves on to 7 and 38 remain. The size test also keeps a short list from stepping back past its
  // beginning.
  auto inicio = mensajes.size() > kVentana ? mensajes.end() - kVentana : mensajes.begin();
  while (inicio != mensajes.end() && inicio->rol != "user") ++inicio;
  // Reached with an empty list, and also when the window holds no "user" message even though older
  // ones did.
  if (inicio == mensajes.end()) return std::nullopt;
  return std::vector<MensajeIA>(inicio, mensajes.end());
}

void registrar_comandos_chat_ia(TablaComandos& t) {
  t.registrar("ia_chat", TipoComando::AsincronoIA,
              {arg::registro<std::vector<MensajeIA>>("mensajes"),
               arg::registro<std::vector<HerramientaIA>>("herramientas"), arg::texto("contexto")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                std::string preambulo;
                {
                  // The inner block ends the life of this database handle before the model is
                  // called, so it is not held open during a slow reply.
                  auto bd = abrir_base(ctx);
                  if (!bd) return fallo(bd.error());
                  preambulo = leer_modelo_y_contexto_ia(*bd).contexto;
                }
                auto historial = recortar_historial_chat(a.get<std::vector<MensajeIA>>("mensajes"));
                // Failing here spares a call to the model when no question is left.
                if (!historial) return fallo("No hay nada que preguntar.");
                PedidoIA p;
                p.sistema = armar_sistema_chat(preambulo, a.texto("contexto"));
                p.mensajes = std::move(*historial);
                p.herramientas = a.get<std::vector<HerramientaIA>>("herramientas");
                p.origen = "chat";
                p.max_tokens = kMaxTokensChat;
                auto r = llamar_ia(ctx, p);
                if (!r) return fallo(r.error());
                return json(*r);
              });
}

}  // namespace orquil
