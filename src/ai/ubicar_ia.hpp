#pragma once
// The model proposes between which rows of a list each station element (jingle, voice-over, promo,
// spot) goes; the page inserts them itself. Nothing is changed here.
#include <cstdint>
#include <string>
#include <vector>

#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

struct FilaParaIA {
  std::string titulo, artista, categoria;
  double duracion = 0;
};

struct ElementoParaIA {
  int64_t id = 0;
  std::string titulo, categoria;
  double duracion = 0;
};

struct UbicacionIA {
  uint64_t antes_de = 0;  // position of the row it precedes; the row count means after the last
  int64_t elemento_id = 0;
};

void from_json(const json& j, FilaParaIA& v);
void from_json(const json& j, ElementoParaIA& v);
void to_json(json& j, const UbicacionIA& v);

// Whole seconds for a prompt: an exact half goes to the even neighbour (179.5 and 180.5 → 180).
int64_t segundos_para_ia(double segundos);

// Trimmed, without a Markdown code fence around it.
std::string quitar_cerca_markdown(std::string texto);

std::string armar_prompt_ubicar(const std::string& preambulo, const std::vector<FilaParaIA>& filas,
                                const std::vector<ElementoParaIA>& elementos, const std::string& instruccion);

// Reads the model's answer and keeps the usable places, one per gap, sorted; or the error text.
Resultado<std::vector<UbicacionIA>> leer_ubicaciones(const std::string& respuesta, size_t filas,
                                                     const std::vector<ElementoParaIA>& elementos);

void registrar_comandos_ubicar_ia(TablaComandos& t);

}  // namespace orquil
