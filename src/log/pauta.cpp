#include "log/pauta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/al_aire.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"

namespace orquil {
namespace {

// The statements of one pair of tables; the row's columns come from the row's description.
struct SentenciasFilas {
  std::string seleccionar;
  const char* canciones_de_fila;
  std::string insertar;
  const char* borrar_canciones_de_fila;
  const char* insertar_cancion;
};

// Each table's name is written where its statement is, so the layer check reads it.
const SentenciasFilas& sentencias(TablaFilas t) {
  static const SentenciasFilas pauta{
      fmt::format("SELECT {} FROM pauta ORDER BY hora ASC, id ASC", columnas(kCamposItemPauta)),
      "SELECT cancion_id FROM pauta_lista_items WHERE pauta_id = ?1 ORDER BY orden ASC",
      sql_insertar("pauta", kCamposItemPauta), "DELETE FROM pauta_lista_items WHERE pauta_id = ?1",
      "INSERT INTO pauta_lista_items (pauta_id, cancion_id, orden) VALUES (?1, ?2, ?3)"};
  static const SentenciasFilas plantilla{
      fmt::format("SELECT {} FROM plantilla_pauta ORDER BY hora ASC, id ASC", columnas(kCamposItemPauta)),
      "SELECT cancion_id FROM plantilla_lista_items WHERE plantilla_id = ?1 ORDER BY orden ASC",
      sql_insertar("plantilla_pauta", kCamposItemPauta), "DELETE FROM plantilla_lista_items WHERE plantilla_id = ?1",
      "INSERT INTO plantilla_lista_items (plantilla_id, cancion_id, orden) VALUES (?1, ?2, ?3)"};
  return t == TablaFilas::Pauta ? pauta : plantilla;
}

// Only hand-picked lists are answered: a folder list is listed by the page when it starts, and any
// other kind of row has no list at all, whatever was stored under its id.
bool lleva_canciones(const ItemPauta& f) { return f.tipo == "lista" && !f.lista_carpeta; }

}  // namespace

void from_json(const json& j, ItemPauta& f) { f = registro_de_json<ItemPauta>(j, "ItemPauta", kCamposItemPauta); }

namespace {

// Throws ErrorBd.
std::vector<ItemPauta> leer_filas(Bd& bd, TablaFilas tabla) {
  const auto& sql = sentencias(tabla);
  std::vector<ItemPauta> filas;
  auto s = bd.preparar(sql.seleccionar);
  while (s.paso()) {
    LectorFila l(s);
    ItemPauta f;
    leer_fila(l, kCamposItemPauta, f);
    if (!l.ok()) throw ErrorBd(l.error());
    filas.push_back(std::move(f));
  }
  auto canciones = bd.preparar(sql.canciones_de_fila);
  for (auto& f : filas) {
    if (!lleva_canciones(f)) continue;
    canciones.reiniciar();
    canciones.bind(1, f.id);
    while (canciones.paso()) f.lista_cancion_ids.push_back(canciones.entero(0));
  }
  return filas;
}

}  // namespace

Resultado<std::vector<ItemPauta>> leer_filas(const Contexto& ctx, TablaFilas tabla) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  return capturar_bd([&] { return leer_filas(*bd, tabla); });
}

json item_pauta_a_json(const ItemPauta& f) { return registro_a_json(kCamposItemPauta, f); }

json items_pauta_a_json(const std::vector<ItemPauta>& items) {
  json a = json::array();
  for (const auto& f : items) a.push_back(item_pauta_a_json(f));
  return a;
}

Resultado<json> responder_pauta(const Resultado<std::vector<ItemPauta>>& r) {
  if (!r) return fallo(r.error());
  return items_pauta_a_json(*r);
}

int64_t insertar_fila(Bd& bd, TablaFilas tabla, const ItemPauta& f) {
  auto s = bd.preparar(sentencias(tabla).insertar);
  enlazar_columnas(s, kCamposItemPauta, f);
  s.ejecutar();
  return bd.ultimo_id();
}

void reemplazar_canciones_de_fila(Bd& bd, TablaFilas tabla, int64_t fila,
                                  const std::optional<std::vector<int64_t>>& canciones) {
  const auto& sql = sentencias(tabla);
  bd.ejecutar(sql.borrar_canciones_de_fila, fila);
  if (!canciones) return;
  auto s = bd.preparar(sql.insertar_cancion);
  int64_t orden = 0;
  for (int64_t id : *canciones) {
    s.reiniciar();
    s.bind_todos(fila, id, orden++);
    s.ejecutar();
  }
}

bool misma_pieza(const ItemPauta& a, const ItemPauta& b) {
  if (a.tipo != b.tipo) return false;
  if (a.tipo == "lista") {
    // A folder list is its folder: the songs it plays are read when it starts.
    if (a.lista_carpeta || b.lista_carpeta) return a.lista_carpeta == b.lista_carpeta;
    return a.lista_cancion_ids == b.lista_cancion_ids;
  }
  if (a.tipo != "cancion") return false;
  if (a.cancion_id || b.cancion_id) return a.cancion_id == b.cancion_id;
  return a.ruta && a.ruta == b.ruta;
}

std::optional<size_t> misma_emision(const ItemPauta& al_aire, const std::vector<ItemPauta>& filas,
                                    const std::vector<bool>& tomadas) {
  const int64_t inicio = texto_a_segundos(al_aire.hora);
  std::optional<size_t> mejor;
  int64_t distancia_mejor = 0;
  for (size_t i = 0; i < filas.size(); ++i) {
    if ((i < tomadas.size() && tomadas[i]) || !misma_pieza(filas[i], al_aire)) continue;
    int64_t d = std::llabs(texto_a_segundos(filas[i].hora) - inicio);
    if (d > kVentanaMismaEmision || (mejor && d >= distancia_mejor)) continue;
    mejor = i;
    distancia_mejor = d;
  }
  return mejor;
}

std::optional<int64_t> fila_que_suena(Contexto& ctx) {
  auto estados = ctx.estados().buscar<AlAire>();
  if (!estados) return std::nullopt;
  json e = estados->leer();
  if (!e.is_object()) return std::nullopt;
  auto entero = [](const json& o, const char* clave) -> std::optional<int64_t> {
    auto it = o.find(clave);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  if (auto fila = entero(e, "filaActual")) return fila;
  // By hand, a song played from today's order stands for its row.
  auto m = e.find("manual");
  if (m == e.end() || !m->is_object()) return std::nullopt;
  auto estado = m->find("estado");
  if (estado == m->end() || !estado->is_string() || (*estado != "Reproduciendo" && *estado != "Pausado"))
    return std::nullopt;
  return entero(*m, "colaFilaId");
}

void reemplazar_pauta(Bd& bd, const std::vector<ItemPauta>& filas, std::optional<int64_t> sonando) {
  // Each current row is claimed once: first by a sent row with its id and contents, then by any
  // sent row with its time and contents, last by a sent row with its time and audio (its id
  // first). A row claimed by contents stays as it is; one claimed by its audio takes the sent
  // fields (title, category, transition...) but keeps its id and list songs, so the row that
  // sounds is still the row that sounds. Any other sent row, a repeated one too, is a new row.
  std::vector<bool> conservada(filas.size(), false);
  std::vector<int64_t> actualizar(filas.size(), 0);
  std::map<int64_t, ItemPauta> actuales;
  std::multimap<std::string, int64_t> por_hora;
  for (auto& f : leer_filas(bd, TablaFilas::Pauta)) {
    por_hora.emplace(f.hora, f.id);
    actuales.emplace(f.id, std::move(f));
  }
  auto reclamar = [&](size_t i, int64_t id, bool por_pieza) {
    auto it = actuales.find(id);
    if (it == actuales.end()) return false;
    ItemPauta f = filas[i];
    f.id = id;
    if (por_pieza) {
      if (f.hora != it->second.hora || !misma_pieza(f, it->second)) return false;
      // Only what the reader answers counts as a change: a song row's stored list never shows.
      f.lista_cancion_ids = it->second.lista_cancion_ids;
      if (!(it->second == f)) actualizar[i] = id;
    } else if (!(it->second == f)) {
      return false;
    }
    conservada[i] = true;
    actuales.erase(it);
    return true;
  };
  auto reclamar_por_hora = [&](size_t i, bool por_pieza) {
    if (conservada[i]) return;
    if (por_pieza && reclamar(i, filas[i].id, true)) return;
    auto [desde, hasta] = por_hora.equal_range(filas[i].hora);
    for (auto it = desde; it != hasta; ++it)
      if (reclamar(i, it->second, por_pieza)) return;
  };
  for (size_t i = 0; i < filas.size(); ++i) reclamar(i, filas[i].id, false);
  for (size_t i = 0; i < filas.size(); ++i) reclamar_por_hora(i, false);
  for (size_t i = 0; i < filas.size(); ++i) reclamar_por_hora(i, true);
  // An edit before it, of any length, or an order built afresh moves what is on air: the sent row
  // of the same audio nearest its start within the hour is still the row on air, or the page would
  // take it for a new row and play it again (a list from its first song).
  if (auto it = sonando ? actuales.find(*sonando) : actuales.end(); it != actuales.end()) {
    if (auto mejor = misma_emision(it->second, filas, conservada)) {
      conservada[*mejor] = true;
      actualizar[*mejor] = it->second.id;
      actuales.erase(it);
    }
  }
  auto cambiar = bd.preparar(
      "UPDATE pauta SET titulo = ?1, artista = ?2, categoria = ?3, ruta = ?4, cancion_id = ?5, duracion = ?6, "
      "lista_carpeta = ?7, modo_transicion = ?8, hora = ?10 WHERE id = ?9");
  for (size_t i = 0; i < filas.size(); ++i) {
    if (actualizar[i] == 0) continue;
    const auto& f = filas[i];
    cambiar.reiniciar();
    cambiar.bind_todos(f.titulo, f.artista, f.categoria, f.ruta, f.cancion_id, f.duracion, f.lista_carpeta,
                       f.modo_transicion, actualizar[i], f.hora);
    cambiar.ejecutar();
  }
  auto borrar = bd.preparar("DELETE FROM pauta WHERE id = ?1");
  for (const auto& [id, _] : actuales) {
    borrar.reiniciar();
    borrar.bind_todos(id);
    borrar.ejecutar();
  }
  // The list songs of every deleted row go with it.
  bd.ejecutar("DELETE FROM pauta_lista_items WHERE pauta_id NOT IN (SELECT id FROM pauta)");
  // A day is a thousand rows and more: each statement is prepared once. A fresh id has no list
  // rows yet, so its list needs no delete first.
  auto fila = bd.preparar(sentencias(TablaFilas::Pauta).insertar);
  auto cancion = bd.preparar(sentencias(TablaFilas::Pauta).insertar_cancion);
  for (size_t i = 0; i < filas.size(); ++i) {
    if (conservada[i]) continue;
    const auto& f = filas[i];
    fila.reiniciar();
    enlazar_columnas(fila, kCamposItemPauta, f);
    fila.ejecutar();
    int64_t id = bd.ultimo_id();
    int64_t orden = 0;
    for (int64_t c : f.lista_cancion_ids) {
      cancion.reiniciar();
      cancion.bind_todos(id, c, orden++);
      cancion.ejecutar();
    }
  }
}

}  // namespace orquil
