#pragma once
// Support for the commercial suites: records as the page sends them and a station with clients,
// campaigns and plays written through the real commands and tables.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apoyo.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "scheduling/apoyo_horas.hpp"

namespace orquil::prueba {

inline json cliente_json(const std::string& nombre) { return {{"id", nullptr}, {"nombre", nombre}}; }

inline json campana_json(int64_t cliente_id, const std::string& nombre, const std::string& inicio = "2025-09-01",
                         const std::string& fin = "2025-12-31", std::vector<int64_t> audios = {}) {
  return {{"id", nullptr},        {"cliente_id", cliente_id}, {"nombre", nombre},
          {"fecha_inicio", inicio}, {"fecha_fin", fin},        {"audios", audios}};
}

// Unix ms of a local date and time seen from a clock `offset_min` minutes east of UTC.
inline int64_t instante(const std::string& fecha, const std::string& hora, int64_t offset_min) {
  return (*fecha_a_dias(fecha) * 86400 + texto_a_segundos(hora) - offset_min * 60) * 1000;
}

// A client saved through its command; answers its id.
inline int64_t nuevo_cliente(ContextoPrueba& p, const std::string& nombre) {
  json lista = p.ok("guardar_cliente", {{"cliente", cliente_json(nombre)}});
  for (const auto& c : lista)
    if (c["nombre"] == nombre) return c["id"];
  ADD_FAILURE() << "cliente no guardado: " << nombre;
  return 0;
}

// A campaign saved through its command; answers its id (the largest, as ids only grow).
inline int64_t nueva_campana(ContextoPrueba& p, const json& campana) {
  json lista = p.ok("guardar_campana", {{"campana", campana}, {"offsetMin", 0}});
  int64_t id = 0;
  for (const auto& e : lista) id = std::max<int64_t>(id, e["campana"]["id"]);
  return id;
}

// The entry of one campaign in a list of states or report summaries.
inline json de_campana(const json& lista, int64_t id) {
  for (const auto& e : lista)
    if ((e.contains("campana") && e["campana"].is_object() ? e["campana"]["id"] : e["campana_id"]) == id) return e;
  return nullptr;
}

}  // namespace orquil::prueba
