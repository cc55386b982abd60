#pragma once
// What the running-order suites share: the page's row arguments and reading answers back.
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "core/json.hpp"
#include "estacion_fixtura.hpp"

namespace orquil::prueba {

// The arguments the page sends to create a row; callers add or override members.
inline json fila_pagina(const std::string& hora, const std::string& titulo, const std::string& tipo = "manual") {
  return json{{"hora", hora},         {"titulo", titulo},   {"artista", "Artista"},
              {"categoria", "Música"}, {"tipo", tipo},       {"modoTransicion", "esperar_fin"}};
}

// A row as `aplicar_pauta_generada` receives it.
inline json item_generado(int64_t id, const std::string& hora, const std::string& titulo,
                          const std::string& tipo = "cancion") {
  return json{{"id", id},           {"hora", hora},     {"titulo", titulo},     {"artista", "Artista"},
              {"categoria", "Música"}, {"tipo", tipo},   {"lista_cancion_ids", json::array()},
              {"modo_transicion", "esperar_fin"}};
}

template <class T>
std::vector<T> columna(const json& filas, const std::string& clave) {
  std::vector<T> v;
  for (const auto& f : filas) v.push_back(f.at(clave).get<T>());
  return v;
}

struct PruebaPauta : ::testing::Test {
  ContextoPrueba c;
  Estacion estacion{*c.ctx};
  // The running order and its list songs exactly as stored.
  std::string foto_pauta() const { return estacion.volcado("pauta") + "--\n" + estacion.volcado("pauta_lista_items"); }
};

}  // namespace orquil::prueba
