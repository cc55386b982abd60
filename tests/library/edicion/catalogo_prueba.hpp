#pragma once
// Songs put straight into a test's catalogue, with whatever columns a case needs.
#include <string>
#include <utility>
#include <vector>

#include "apoyo.hpp"
#include "core/base.hpp"

namespace orquil::prueba {

// Inserts one song; `extra` sets further columns as SQL literals ({"cue_in", "1.5"}).
inline int64_t insertar_cancion(ContextoPrueba& p, const std::string& ruta, const std::string& titulo = "Tema",
                                const std::string& artista = "Artista", double duracion = 10.0,
                                const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  auto bd = abrir_base(*p.ctx);
  if (!bd) throw std::runtime_error(bd.error());
  bd->ejecutar("INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES (?1, ?2, ?3, ?4)", ruta, titulo,
               artista, duracion);
  int64_t id = bd->ultimo_id();
  for (auto& [col, valor] : extra) bd->lote("UPDATE canciones SET " + col + " = " + valor + " WHERE id = " + std::to_string(id));
  return id;
}

inline json cancion_de(const json& lista, int64_t id) {
  for (const auto& c : lista)
    if (c["id"] == id) return c;
  return nullptr;
}

}  // namespace orquil::prueba
