#include "log/pauta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/al_aire.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/emparejamiento.hpp"
#include "core/fechas.hpp"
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

std::optional<size_t> misma_emision(const std::vector<ItemPauta>& viejas, size_t al_aire, int64_t dia_viejas,
                                    const std::vector<ItemPauta>& nuevas, int64_t dia_nuevas) {
  if (al_aire >= viejas.size()) return std::nullopt;
  const ItemPauta& suena = viejas[al_aire];
  // The rows of its audio by their instant in seconds, in time order (as listed at equal times).
  auto de_su_pieza = [&](const std::vector<ItemPauta>& filas, int64_t dia) {
    std::vector<std::pair<int64_t, size_t>> v;
    for (size_t i = 0; i < filas.size(); ++i)
      if (misma_pieza(filas[i], suena))
        v.emplace_back(sumar_saturado(multiplicar_saturado(dia, 86400), texto_a_segundos(filas[i].hora)), i);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  };
  const auto antes = de_su_pieza(viejas, dia_viejas);
  const auto despues = de_su_pieza(nuevas, dia_nuevas);
  const auto suya = std::find_if(antes.begin(), antes.end(), [&](const auto& a) { return a.second == al_aire; });
  if (suya == antes.end()) return std::nullopt;  // a block without audio
  const EmparejamientoEnOrden pares(antes.size(), despues.size(), [&](size_t i, size_t j) -> std::optional<int64_t> {
    const int64_t d = std::llabs(restar_saturado(despues[j].first, antes[i].first));
    if (d > kVentanaMismaEmision) return std::nullopt;
    return d;
  });
  const auto pareja = pares.pareja_mas_temprana(size_t(suya - antes.begin()));
  if (!pareja) return std::nullopt;
  return despues[*pareja].second;
}

int64_t dia_de_la_emision(std::string_view hora, std::optional<int64_t> inicio_local_ms, int64_t hoy) {
  if (!inicio_local_ms) return hoy;
  const int64_t dia = div_piso(*inicio_local_ms, 86400000);
  const int64_t planeada = multiplicar_saturado(texto_a_segundos(hora), 1000);
  auto distancia = [&](int64_t d) {
    return std::llabs(restar_saturado(sumar_saturado(multiplicar_saturado(d, 86400000), planeada), *inicio_local_ms));
  };
  int64_t mejor = dia;
  for (int64_t d : {dia - 1, dia + 1})
    if (distancia(d) < distancia(mejor)) mejor = d;
  return mejor;
}

std::optional<FilaQueSuena> fila_que_suena(Contexto& ctx) {
  auto estados = ctx.estados().buscar<AlAire>();
  if (!estados) return std::nullopt;
  json e = estados->leer();
  if (!e.is_object()) return std::nullopt;
  auto entero = [](const json& o, const char* clave) -> std::optional<int64_t> {
    auto it = o.find(clave);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  // The page keeps a start as a fraction of a millisecond when it took the track at a point.
  auto instante = [](const json& o, const char* clave) -> std::optional<int64_t> {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(clave);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return a_entero_saturado(std::floor(it->get<double>()));
  };
  if (auto fila = entero(e, "filaActual")) {
    auto pista = e.find("pista");
    return FilaQueSuena{*fila, pista == e.end() ? std::nullopt : instante(*pista, "inicio")};
  }
  // By hand, a song played from today's order stands for its row.
  auto m = e.find("manual");
  if (m == e.end() || !m->is_object()) return std::nullopt;
  auto estado = m->find("estado");
  if (estado == m->end() || !estado->is_string() || (*estado != "Reproduciendo" && *estado != "Pausado"))
    return std::nullopt;
  auto fila = entero(*m, "colaFilaId");
  if (!fila) return std::nullopt;
  return FilaQueSuena{*fila, instante(*m, "inicio")};
}

void reemplazar_pauta(Bd& bd, const std::vector<ItemPauta>& filas, const std::optional<FilaQueSuena>& sonando) {
  // Each current row is claimed once: first by a sent row with its id and contents; then the row
  // on air by its airing; then, in an order of the same day, by any sent row with its time and
  // contents, last by a sent row with its time and audio (its id first). A row claimed by contents
  // stays as it is; one claimed by its audio takes the sent fields (title, category,
  // transition...) but keeps its id and list songs, so the row that sounds is still the row that
  // sounds. Any other sent row, a repeated one too, is a new row.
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
  // An edit before it, of any length, or an order built afresh moves what is on air: the sent row
  // its airing pairs with is still the row on air, or the page would take it for a new row and
  // play it again (a list from its first song). Copies of its audio are told apart by their order
  // and a new day's rows by their date, before any row is claimed by its time of day.
  const int64_t hoy = div_piso(sumar_saturado(ahora_ms(), int64_t(desfase_local()) * 60000), 86400000);
  int64_t dia_viejas = hoy;
  if (auto it = sonando ? actuales.find(sonando->id) : actuales.end(); it != actuales.end()) {
    const std::optional<int64_t> inicio =
        sonando->inicio_ms ? std::optional(sumar_saturado(*sonando->inicio_ms, int64_t(desfase_local()) * 60000))
                           : std::nullopt;
    dia_viejas = dia_de_la_emision(it->second.hora, inicio, hoy);
    std::vector<ItemPauta> viejas;
    size_t al_aire = 0;
    for (const auto& [id, f] : actuales) {
      if (!misma_pieza(f, it->second)) continue;
      if (id == it->first) al_aire = viejas.size();
      viejas.push_back(f);
    }
    std::vector<ItemPauta> libres;
    std::vector<size_t> indice;
    for (size_t i = 0; i < filas.size(); ++i) {
      if (conservada[i] || !misma_pieza(filas[i], it->second)) continue;
      libres.push_back(filas[i]);
      indice.push_back(i);
    }
    if (auto k = misma_emision(viejas, al_aire, dia_viejas, libres, hoy)) {
      conservada[indice[*k]] = true;
      actualizar[indice[*k]] = it->second.id;
      actuales.erase(it);
    }
  }
  if (dia_viejas == hoy) {
    for (size_t i = 0; i < filas.size(); ++i) reclamar_por_hora(i, false);
    for (size_t i = 0; i < filas.size(); ++i) reclamar_por_hora(i, true);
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
