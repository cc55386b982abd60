/*
 * Reads, writes and converts playlists between the database, the page's JSON and the stored format
 * text. The from_json overloads nest: reading a FormatoLista reads its rows through the
 * FilaFormato one, and leer_formato_lista starts that chain from text. Saving items runs in a
 * transaction on its own connection and then goes through leer_listas_reproduccion, so the caller
 * gets the lists as the database now holds them.
 */
#include "log/listas.hpp"

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/registro_json.hpp"

namespace orquil {
namespace {

// Absent means one; present, it must be a valid count (null included is refused).
uint32_t cuenta_o_uno(const CamposRegistro& r, std::string_view clave) {
  const json* v = r.campo(clave);
  return v ? CamposRegistro::convertir<uint32_t>(*v, clave) : 1;
}

}  // namespace

void from_json(const json& j, FilaFormato& f) {
  CamposRegistro r(j, "FilaFormato", {"categoria_id", "cantidad"});
  f.categoria_id = r.req<int64_t>("categoria_id");
  f.cantidad = cuenta_o_uno(r, "cantidad");
}

void from_json(const json& j, FormatoLista& f) {
  CamposRegistro r(j, "FormatoLista", {"filas", "vueltas"});
  f.filas = r.req<std::vector<FilaFormato>>("filas");
  f.vueltas = cuenta_o_uno(r, "vueltas");
}

void from_json(const json& j, ItemListaReproduccion& i) {
  CamposRegistro r(j, "ItemListaReproduccion", {"cancion_id", "categoria", "auto"});
  i.cancion_id = r.req<int64_t>("cancion_id");
  i.categoria = r.req<std::string>("categoria");
  const json* a = r.campo("auto");
  i.automatico = a ? CamposRegistro::convertir<bool>(*a, "auto") : false;
}

// Two kinds of failure end in the same empty answer: text that is not strict JSON, caught by the
// parser's result, and JSON of the wrong shape, where the from_json overloads throw. A caller
// therefore cannot tell a damaged format from a missing one.
std::optional<FormatoLista> leer_formato_lista(std::string_view texto) {
  auto j = parsear_json_estricto(texto);
  if (!j) return std::nullopt;
  try {
    return j->get<FormatoLista>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json formato_lista_a_json(const FormatoLista& f) {
  json filas = json::array();
  for (const auto& fila : f.filas) filas.push_back(json{{"categoria_id", fila.categoria_id}, {"cantidad", fila.cantidad}});
  return json{{"filas", std::move(filas)}, {"vueltas", f.vueltas}};
}

std::string serializar_formato_lista(const FormatoLista& f) { return a_texto(formato_lista_a_json(f)); }

Resultado<std::vector<ListaReproduccion>> leer_listas_reproduccion(const Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  return capturar_bd([&] {
    std::vector<ListaReproduccion> listas;
    auto s = bd->preparar("SELECT id, nombre, formato FROM listas_reproduccion ORDER BY nombre COLLATE NOCASE ASC, id ASC");
    while (s.paso()) {
      ListaReproduccion l;
      l.id = s.entero(0);
      l.nombre = s.texto(1);
      // A null column and an unreadable text both leave formato empty; the playlist is still
      // listed, and the page gets null for its format.
      if (auto texto = s.opt_texto(2)) l.formato = leer_formato_lista(*texto);
      listas.push_back(std::move(l));
    }
    // Items whose song left the library stay stored but are not answered.
    auto items = bd->preparar(
        "SELECT i.cancion_id, i.categoria, i.auto FROM listas_reproduccion_items i "
        "INNER JOIN canciones c ON c.id = i.cancion_id WHERE i.lista_id = ?1 ORDER BY i.orden ASC");
    // One prepared statement serves all the lists. The inner loop steps it to its end, so it has
    // to be reset before the next id is bound.
    for (auto& l : listas) {
      items.reiniciar();
      items.bind(1, l.id);
      while (items.paso()) l.items.push_back({items.entero(0), items.texto(1), items.entero(2) != 0});
    }
    return listas;
  });
}

json listas_reproduccion_a_json(const std::vector<ListaReproduccion>& listas) {
  json a = json::array();
  for (const auto& l : listas) {
    json items = json::array();
    for (const auto& i : l.items)
      items.push_back(json{{"cancion_id", i.cancion_id}, {"categoria", i.categoria}, {"auto", i.automatico}});
    a.push_back(json{{"id", l.id},
                     {"nombre", l.nombre},
                     {"items", std::move(items)},
                     {"formato", l.formato ? formato_lista_a_json(*l.formato) : json(nullptr)}});
  }
  return a;
}

Resultado<json> responder_listas_reproduccion(const Resultado<std::vector<ListaReproduccion>>& r) {
  if (!r) return fallo(r.error());
  return listas_reproduccion_a_json(*r);
}

Resultado<std::vector<ListaReproduccion>> guardar_items_de_lista(int64_t lista_id,
                                                                 const std::vector<ItemListaReproduccion>& items,
                                                                 const Contexto& ctx) {
  {
    // The inner block closes this connection before leer_listas_reproduccion opens its own below.
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    auto r = capturar_bd([&] {
      Transaccion tx(*bd);
      auto existe = bd->consultar("SELECT COUNT(*) FROM listas_reproduccion WHERE id = ?1", lista_id);
      // This leaves only the lambda, before anything is written and without confirming the
      // transaction. It does not count as an error, so the function goes on to answer with the
      // lists as they stand.
      if (!existe.paso() || existe.entero(0) == 0) return;
      bd->ejecutar("DELETE FROM listas_reproduccion_items WHERE lista_id = ?1", lista_id);
      auto s = bd->preparar(
          "INSERT INTO listas_reproduccion_items (lista_id, orden, cancion_id, categoria, auto) "
          "VALUES (?1, ?2, ?3, ?4, ?5)");
      int64_t orden = 0;
      // Positions are numbered afresh from 0 in the order given, so three items get 0, 1 and 2;
      // reading sorts by this column. The same song may appear more than once, since the position
      // tells the rows apart.
      for (const auto& i : items) {
        s.reiniciar();
        s.bind_todos(lista_id, orden++, i.cancion_id, i.categoria, i.automatico);
        s.ejecutar();
      }
      tx.confirmar();
    });
    if (!r) return fallo(r.error());
  }
  return leer_listas_reproduccion(ctx);
}

}  // namespace orquil
