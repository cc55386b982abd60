#pragma once
// A whole day's running order proposed by the model from the operator's instruction, the whole
// library and the station's separation rules. Nothing is stored: the page shows the proposal and
// applies it itself.
#include <optional>
#include <string>
#include <vector>

#include "core/comandos.hpp"
#include "core/resultado.hpp"
#include "library/cancion.hpp"
#include "log/pauta.hpp"

namespace orquil {

struct ReglasRotacion;

struct BloqueGeneradoIA {
  std::string hora, titulo, artista, categoria, tipo;
  std::optional<int64_t> cancion_id;
  std::string modo_transicion;
};

// One line per song, in list order: "id={} | {} — {} | {}s" and the song's marks.
std::string lineas_canciones_para_ia(const std::vector<Cancion>& canciones);

std::string armar_prompt_pauta(const std::string& preambulo, const std::string& instruccion,
                               const std::vector<Cancion>& canciones, const ReglasRotacion& reglas);

// The model's list of blocks, read strictly (a key twice, a wrong type, text after the list are
// refused with the reader's reason).
Resultado<std::vector<BloqueGeneradoIA>> leer_bloques_ia(const std::string& respuesta);

// H:MM or H:MM:SS (hour 0-23) as HH:MM:SS, because the running order sorts by this text and
// "9:05" would otherwise air after "10:00:00". Anything else is kept as it came.
std::string normalizar_hora_ia(const std::string& hora);

// The rows of the proposal in the model's order; a song that is not in the library makes a manual
// row with the model's texts.
std::vector<ItemPauta> bloques_a_pauta(const std::vector<BloqueGeneradoIA>& bloques,
                                       const std::vector<Cancion>& canciones);

void registrar_comandos_pauta_ia(TablaComandos& t);

}  // namespace orquil
