#pragma once
// Scheduled playlists: a playlist to put into the running order on a date and time. The program
// only keeps and checks the entries; the page applies them and reports what became of each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct ListaProgramada {
  std::optional<int64_t> id;  // none: a new entry
  int64_t lista_id = 0;
  std::string lista_nombre;
  std::string fecha, hora;
  std::optional<std::string> salida;
  std::string modo = "reemplazar";
  bool en_punto = false, salida_en_punto = false;
  std::string estado = "pendiente";
  std::string nota;
  int64_t creado_ms = 0;
  std::optional<int64_t> aplicada_ms;
};

void from_json(const json& j, ListaProgramada& p);
json lista_programada_a_json(const ListaProgramada& p);

// "H:M" or "H:M:S" (each a plain decimal, optionally after "+") to "HH:MM:SS"; no value when it
// is not a time of day.
std::optional<std::string> normalizar_hora_texto(std::string_view texto);

// Every entry by date text, time text, then id; a playlist deleted since is named "(lista borrada)".
Resultado<std::vector<ListaProgramada>> leer_listas_programadas(Bd& bd);

void registrar_comandos_listas_programadas(TablaComandos& t);

}  // namespace orquil
