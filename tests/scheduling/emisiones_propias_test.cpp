// Which play of the history is a row's own airing and which rows still wait, by the table of cases
// the page's matcher reads too: plays naming their rows, origins that air no row, lists, blocks,
// ties and late days. The log's check pairs planned songs with plays the same way, for the cases
// it can read (song rows, plays that name no row).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "casos_compartidos.hpp"
#include "core/rutinas.hpp"
#include "scheduling/emisiones_propias.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMsDia = 86400000;

int64_t instante(const std::string& fecha, const std::string& hora) {
  return *fecha_a_dias(fecha) * kMsDia + texto_a_segundos(hora) * 1000;
}

std::string hora_de(int64_t ms) {
  const int64_t s = mod_piso(ms, kMsDia) / 1000;
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

struct Caso {
  std::vector<FilaDelOrden> filas;
  std::vector<EscuchaDeFila> escuchas;
  std::map<int64_t, std::string> rutas;
};

Caso leer(const json& caso) {
  Caso c;
  const std::string fecha = caso.at("fecha");
  for (const auto& f : caso.at("filas")) {
    FilaDelOrden fila;
    fila.id = f.at("id");
    fila.inicio_ms = instante(fecha, f.at("hora"));
    if (f.contains("duracion")) fila.duracion_ms = a_entero_saturado(f.at("duracion").get<double>() * 1000.0);
    fila.tipo = f.at("tipo");
    if (!f.at("cancion_id").is_null()) fila.cancion_id = f.at("cancion_id").get<int64_t>();
    fila.titulo = f.value("titulo", "");
    fila.lista_cancion_ids = f.at("lista_cancion_ids").get<std::vector<int64_t>>();
    if (!f.at("lista_carpeta").is_null()) fila.lista_carpeta = f.at("lista_carpeta").get<std::string>();
    c.filas.push_back(std::move(fila));
  }
  for (const auto& h : caso.at("historial")) {
    EscuchaDeFila e;
    e.ts_ms = instante(h.value("fecha", fecha), h.at("hora"));
    if (!h.at("cancion_id").is_null()) e.cancion_id = h.at("cancion_id").get<int64_t>();
    e.tipo = h.at("tipo");
    e.titulo = h.at("titulo");
    e.origen = h.value("origen", "automatico");
    if (h.contains("fila_id")) e.fila_id = h.at("fila_id").get<int64_t>();
    e.relleno = h.value("relleno", false);
    c.escuchas.push_back(std::move(e));
  }
  if (caso.contains("rutas"))
    for (const auto& [id, ruta] : caso.at("rutas").items()) c.rutas[std::stoll(id)] = ruta.get<std::string>();
  return c;
}

TEST(EmisionesDeFilas, CadaCasoDeLaTablaCompartida) {
  for (const json& caso : leer_casos("emisiones.json")) {
    SCOPED_TRACE(caso.at("caso").get<std::string>());
    const Caso c = leer(caso);
    const auto emitidas = emisiones_de_filas(c.filas, c.escuchas, [&](int64_t id) -> std::optional<std::string> {
      auto r = c.rutas.find(id);
      return r == c.rutas.end() ? std::nullopt : std::optional<std::string>(r->second);
    });
    std::map<std::string, std::string> vistas;
    for (size_t i = 0; i < c.filas.size(); ++i)
      if (emitidas[i]) vistas[std::to_string(c.filas[i].id)] = hora_de(*emitidas[i]);
    EXPECT_EQ(vistas, (caso.at("emitidas").get<std::map<std::string, std::string>>()));
    if (!caso.contains("esperan")) continue;
    const auto esperan = filas_que_esperan(c.filas, emitidas, instante(caso.at("fecha"), caso.at("ahora")));
    std::set<int64_t> ids;
    for (size_t i = 0; i < c.filas.size(); ++i)
      if (esperan[i]) ids.insert(c.filas[i].id);
    EXPECT_EQ(ids, (caso.at("esperan").get<std::set<int64_t>>()));
  }
}

// The log's check of a planned day knows songs and plays, not rows: where a case holds nothing
// else, it pairs them as the rows are paired.
TEST(EmisionesPropias, LosCasosDeCancionesSinFilaNombrada) {
  for (const json& caso : leer_casos("emisiones.json")) {
    const Caso c = leer(caso);
    const bool solo_canciones = std::all_of(c.filas.begin(), c.filas.end(), [](const FilaDelOrden& f) {
      return f.tipo == "cancion" && f.cancion_id;
    });
    const bool sin_nombre = std::all_of(c.escuchas.begin(), c.escuchas.end(), [](const EscuchaDeFila& e) {
      return !e.fila_id && !e.relleno && !origen_fuera_del_orden(e.origen);
    });
    if (!solo_canciones || !sin_nombre) continue;
    SCOPED_TRACE(caso.at("caso").get<std::string>());
    const std::string fecha = caso.at("fecha");
    std::vector<SalidaPrevista> salidas;
    for (const auto& f : c.filas) salidas.push_back({*f.cancion_id, f.inicio_ms});
    ListaEscuchas escuchas;
    for (const auto& h : c.escuchas) {
      Escucha e;
      e.cancion_id = h.cancion_id;
      e.ts_ms = h.ts_ms;
      escuchas.agregar(std::move(e));
    }
    const auto propias = emparejar_salidas(salidas, escuchas, instante(fecha, "00:00:00") + kMsDia);
    std::map<std::string, std::string> emitidas;
    for (size_t i = 0; i < salidas.size(); ++i)
      if (propias[i]) {
        EXPECT_EQ(div_piso(*propias[i], kMsDia), *fecha_a_dias(fecha)) << "a play of another day";
        emitidas[std::to_string(c.filas[i].id)] = hora_de(*propias[i]);
      }
    EXPECT_EQ(emitidas, (caso.at("emitidas").get<std::map<std::string, std::string>>()));
  }
}

}  // namespace
}  // namespace orquil::prueba
