/*
 * Turns an operator's request for a short spoken text into a prompt, asks the model once and
 * returns the cleaned words as a JSON string. The command reads the prompt prefix and the station
 * name from the database, armar_prompt_locucion builds the prompt, preguntar_a_la_ia sends it and
 * limpiar_locucion strips the reply.
 */
#include "ai/locucion_ia.hpp"

#include <fmt/format.h>

#include "ai/pregunta_ia.hpp"
#include "ai/proveedores_ia.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {
constexpr uint32_t kMaxTokensLocucion = 400;
}

std::string armar_prompt_locucion(const std::string& preambulo, const std::string& emisora, const std::string& tipo,
                                  const std::string& pedido) {
  // Blank fields get a default word so the prompt still reads well: no name gives "la emisora de
  // radio", no type gives "Tipo: saludo".
  std::string nombre = recortar_espacios(emisora);
  if (nombre.empty()) nombre = "de radio";
  std::string clase = recortar_espacios(tipo);
  if (clase.empty()) clase = "saludo";
  return preambulo +
         fmt::format("Eres el locutor de la emisora {}. Escribe el texto de un audio corto de radio para leer en voz "
                     "alta. Tipo: {}. Pedido: {}",
                     nombre, clase, recortar_espacios(pedido)) +
         "\nReglas: en español, cálido y natural, de 20 a 60 palabras (unos 15 a 25 segundos), sin emojis, sin "
         "hashtags, sin comillas, sin acotaciones ni indicaciones de sonido, solo lo que se dice. Si hay nombres de "
         "personas o canciones, úsalos. Devuelve solo el texto.";
}

std::string limpiar_locucion(const std::string& texto) {
  std::string t = recortar_espacios(texto);
  // A text that is empty or nothing but quotes has no character to find, hence the empty result.
  // The second trim removes spaces that stood inside the quotes.
  const auto inicio = t.find_first_not_of('"');
  if (inicio == std::string::npos) return "";
  const auto fin = t.find_last_not_of('"');
  return recortar_espacios(t.substr(inicio, fin - inicio + 1));
}

void registrar_comandos_locucion_ia(TablaComandos& t) {
  t.registrar("ia_escribir_locucion", TipoComando::AsincronoIA, {arg::texto("pedido"), arg::texto("tipo")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                std::string preambulo, emisora;
                {
                  // The connection lives only in this block, so it is gone before the request,
                  // which may take minutes.
                  auto bd = abrir_base(ctx);
                  if (!bd) return fallo(bd.error());
                  preambulo = leer_modelo_y_contexto_ia(*bd).contexto;
                  // The name is optional: a failed read leaves it empty and the prompt uses its
                  // default.
                  try {
                    emisora = leer_config(*bd, "emisora_nombre").value_or("");
                  } catch (const ErrorBd&) {
                  }
                }
                auto r = preguntar_a_la_ia(ctx, armar_prompt_locucion(preambulo, emisora, a.texto("tipo"),
                                                                      a.texto("pedido")),
                                           "locucion", kMaxTokensLocucion);
                if (!r) return fallo(r.error());
                return json(limpiar_locucion(*r));
              });
}

}  // namespace orquil
