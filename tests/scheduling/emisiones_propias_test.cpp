// Which play of the history is a planned row's own airing, by the table of cases the page's
// matcher reads too. The rows a key of the page's own matches (lists, blocks, files without a
// library song) are its cases only; here every song row of every other case goes through the
// matcher the log's check and the traffic's count use.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "casos_compartidos.hpp"
#include "core/rutinas.hpp"
#include "scheduling/emisiones_propias.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMsDia = 86400000;

int64_t instante(const std::string& fecha, const std::string& hora) {
  return *fecha_a_dias(fecha) * kMsDia + texto_a_segundos(hora) * 1000;
}

TEST(EmisionesPropias, CadaCasoDeLaTablaCompartida) {
  for (const json& caso : leer_casos("emisiones.json")) {
    if (caso.value("solo_pagina", false)) continue;
    SCOPED_TRACE(caso.at("caso").get<std::string>());
    const std::string fecha = caso.at("fecha");
    std::vector<SalidaPrevista> salidas;
    std::vector<int64_t> ids;
    for (const auto& f : caso.at("filas")) {
      ASSERT_EQ(f.at("tipo"), "cancion");
      ASSERT_FALSE(f.at("cancion_id").is_null()) << "a row without a song is the page's case";
      salidas.push_back({f.at("cancion_id").get<int64_t>(), instante(fecha, f.at("hora"))});
      ids.push_back(f.at("id"));
    }
    ListaEscuchas escuchas;
    for (const auto& h : caso.at("historial")) {
      Escucha e;
      if (!h.at("cancion_id").is_null()) e.cancion_id = h.at("cancion_id").get<int64_t>();
      e.ts_ms = instante(h.value("fecha", fecha), h.at("hora"));
      escuchas.agregar(std::move(e));
    }
    const auto propias = emparejar_salidas(salidas, escuchas, instante(fecha, "00:00:00") + kMsDia);
    std::map<std::string, std::string> emitidas;
    for (size_t i = 0; i < salidas.size(); ++i)
      if (propias[i]) {
        EXPECT_EQ(div_piso(*propias[i], kMsDia), *fecha_a_dias(fecha)) << "a play of another day";
        const int64_t s = mod_piso(*propias[i], kMsDia) / 1000;
        emitidas[std::to_string(ids[i])] = fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
      }
    const auto esperadas = caso.at("emitidas").get<std::map<std::string, std::string>>();
    EXPECT_EQ(emitidas, esperadas);
  }
}

}  // namespace
}  // namespace orquil::prueba
