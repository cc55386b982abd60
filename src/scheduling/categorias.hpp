#pragma once
// Categories: what a song is for on air (its class), how it is shown, and its own separation and
// mix time. Planning reads them with leer_categorias; the category screen edits them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

class Contexto;

struct Categoria {
  int64_t id = 0;
  std::string nombre;
  std::string clase;  // one of kClasesCategoria
  std::string color;
  int64_t orden = 0;
  int64_t canciones = 0;  // library songs with this categoria_id, counted when read
  std::optional<int64_t> separacion_min;
  std::optional<double> mezcla_seg;
};

// The eight classes, in the order a saved class is compared with them; any other text is "otro".
inline constexpr const char* kClasesCategoria[] = {"musica", "jingle", "sweeper", "pisador",
                                                   "promo",  "comercial", "programa", "otro"};

// Every category by `orden`, then by name (ASCII case ignored). A row of the wrong types is left
// out; any other failure is the database's text, never a shortened list.
Resultado<std::vector<Categoria>> leer_categorias(Bd& bd);
json serializar_categorias(const std::vector<Categoria>& lista);

struct DatosCategoria {
  std::optional<int64_t> id;  // none creates
  std::string nombre;
  std::string clase;
  std::string color;
  std::optional<double> mezcla_seg;
};

// Creates or updates one category (checks in the order the operator meets them); answers the list.
Resultado<std::vector<Categoria>> guardar_categoria_en_base(const Contexto& ctx, const DatosCategoria& d);
// Deletes one category, its songs left without one, in one transaction; answers the list.
Resultado<std::vector<Categoria>> eliminar_categoria_en_base(const Contexto& ctx, int64_t id);

void registrar_comandos_categorias(TablaComandos& t);

}  // namespace orquil
