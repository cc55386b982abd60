#pragma once
// Playlists: named lists of library songs, either fixed or filled by category from a format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

struct FilaFormato {
  int64_t categoria_id = 0;
  uint32_t cantidad = 1;
};

struct FormatoLista {
  std::vector<FilaFormato> filas;
  uint32_t vueltas = 1;
};

struct ItemListaReproduccion {
  int64_t cancion_id = 0;
  std::string categoria;
  bool automatico = false;  // "auto": a station element the page inserted by itself
};

struct ListaReproduccion {
  int64_t id = 0;
  std::string nombre;
  std::vector<ItemListaReproduccion> items;
  std::optional<FormatoLista> formato;
};

// Records from the page (object by name or array in key order). An absent `vueltas` or
// `cantidad` is 1; a negative, fractional or too large one is refused. An absent `auto` is false.
void from_json(const json& j, FilaFormato& f);
void from_json(const json& j, FormatoLista& f);
void from_json(const json& j, ItemListaReproduccion& i);

// A stored format text; no value when it does not read as a format.
std::optional<FormatoLista> leer_formato_lista(std::string_view texto);
json formato_lista_a_json(const FormatoLista& f);
std::string serializar_formato_lista(const FormatoLista& f);

// Every playlist by name (ASCII case folded), then id, with the items whose song is still in the
// library. Opens its own connection.
Resultado<std::vector<ListaReproduccion>> leer_listas_reproduccion(const Contexto& ctx);
json listas_reproduccion_a_json(const std::vector<ListaReproduccion>& listas);
Resultado<json> responder_listas_reproduccion(const Resultado<std::vector<ListaReproduccion>>& r);

// Replaces a playlist's items in one transaction and answers every playlist. Items for an id that
// names no playlist are not written: nobody could ever see them.
Resultado<std::vector<ListaReproduccion>> guardar_items_de_lista(int64_t lista_id,
                                                                 const std::vector<ItemListaReproduccion>& items,
                                                                 const Contexto& ctx);

}  // namespace orquil
