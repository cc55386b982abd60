/*
 * Converts clients, campaigns and break templates to and from JSON and reads them from their
 * tables. The field lists in the header drive both the JSON and the row reading, so a change there
 * reaches both. Campaigns take a second query, since their songs live in campana_audios. Database
 * errors come back through capturar_bd as a failed Resultado.
 */
#include "traffic/registros_comerciales.hpp"

#include <unordered_map>

#include "core/lector_fila.hpp"

namespace orquil {

// The whole record is replaced, so a member missing from the JSON never keeps what c held before.
void from_json(const json& j, Cliente& c) { c = registro_de_json<Cliente>(j, "Cliente", kCamposCliente); }
void from_json(const json& j, Campana& c) { c = registro_de_json<Campana>(j, "Campana", kCamposCampana); }
void from_json(const json& j, PlantillaCorte& p) {
  p = registro_de_json<PlantillaCorte>(j, "PlantillaCorte", kCamposPlantillaCorte);
}

json cliente_a_json(const Cliente& c) { return registro_a_json(kCamposCliente, c); }
json campana_a_json(const Campana& c) { return registro_a_json(kCamposCampana, c); }
json plantilla_corte_a_json(const PlantillaCorte& p) { return registro_a_json(kCamposPlantillaCorte, p); }

json serializar_clientes(const std::vector<Cliente>& lista) {
  json j = json::array();
  for (const auto& c : lista) j.push_back(cliente_a_json(c));
  return j;
}

json serializar_plantillas_corte(const std::vector<PlantillaCorte>& lista) {
  json j = json::array();
  for (const auto& p : lista) j.push_back(plantilla_corte_a_json(p));
  return j;
}

Resultado<std::vector<Cliente>> leer_clientes(Bd& bd) {
  return capturar_bd([&] {
    return leer_registros<Cliente>(bd, kCamposCliente, " FROM clientes ORDER BY nombre COLLATE NOCASE");
  });
}

Resultado<std::vector<Campana>> leer_campanas(Bd& bd) {
  return capturar_bd([&] {
    auto lista = leer_registros<Campana>(bd, kCamposCampana,
                     " FROM campanas ORDER BY fecha_fin DESC, nombre COLLATE NOCASE");
    // Every campaign's spots in one reading, each campaign's in their order (equal places in the
    // order of their songs, as the key gives them): a day reads every campaign, and a statement
    // per campaign cost more than the rows.
    std::unordered_map<int64_t, size_t> por_id;
    // Maps id to place in lista: if lista[2] has id 7, a row (7, 31) appends 31 to
    // lista[2].audios. The places hold because lista is not reordered or resized afterwards.
    por_id.reserve(lista.size());
    for (size_t i = 0; i < lista.size(); ++i)
      if (lista[i].id) por_id.emplace(*lista[i].id, i);
    auto a = bd.guardada("SELECT campana_id, cancion_id FROM campana_audios ORDER BY campana_id, orden, cancion_id");
    while (a.paso()) {
      if (a.tipo(0) != SQLITE_INTEGER) continue;
      auto c = por_id.find(a.entero(0));
      // Songs whose campaign is not in lista are skipped.
      if (c == por_id.end()) continue;
      LectorFila f(a);
      const int64_t id = f.entero(1);
      // ok() is asked after the read, so an unreadable song id drops that song alone.
      if (f.ok()) lista[c->second].audios.push_back(id);
    }
    return lista;
  });
}

Resultado<std::vector<PlantillaCorte>> leer_plantillas_corte(Bd& bd) {
  return capturar_bd([&] {
    return leer_registros<PlantillaCorte>(bd, kCamposPlantillaCorte,
               " FROM plantillas_corte ORDER BY nombre COLLATE NOCASE");
  });
}

Resultado<int64_t> existe_cliente(Bd& bd, int64_t cliente_id) {
  return capturar_bd([&] {
    // An unknown id gives 0 as a success; only a database error fails.
    auto s = bd.consultar("SELECT COUNT(*) FROM clientes WHERE id = ?1", cliente_id);
    return s.paso() ? s.entero(0) : int64_t{0};
  });
}

}  // namespace orquil
