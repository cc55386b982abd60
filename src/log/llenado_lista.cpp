/*
 * Fills a category-based playlist by running the rotation engine over a simulated clock that
 * starts now. llenar_formato_lista reads the stored format, borrows the rotation memory's
 * candidates and plays, has planear_llenado choose the songs, and stores them through
 * guardar_items_de_lista. Each pick is added to the plays before the next one is made and moves
 * the clock on by its length. Planning writes nothing to the database, so a failure there leaves
 * the playlist as it was.
 */
#include "log/llenado_lista.hpp"

#include <algorithm>
#include <map>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "log/etiqueta_clase.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/categorias.hpp"
#include "scheduling/memoria_rotacion.hpp"
#include "scheduling/motor_rotacion.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {
namespace {

constexpr const char* kSinFormato = "Esta lista no está armada por categorías.";
constexpr const char* kSinCanciones = "Las categorías de esta lista no tienen canciones.";

// Bounds both the rounds and the picks per row: 0 becomes 1 and 200 becomes 50, so one row yields
// at most 50 × 50 = 2500 picks.
uint32_t entre_1_y_50(uint32_t v) { return std::clamp<uint32_t>(v, 1, 50); }

}  // namespace

Resultado<PlanLlenado> planear_llenado(Bd& bd, const FormatoLista& formato, int64_t offset_min, int64_t ahora) {
  ReglasRotacion reglas = leer_reglas_rotacion(bd);
  auto candidatos = cargar_candidatos(bd, ahora);
  if (!candidatos) return fallo(candidatos.error());
  // The plays are loaded for the candidates just read, so the two loads cannot change places.
  auto escuchas = cargar_escuchas_recientes(bd, *candidatos, ahora, reglas);
  if (!escuchas) return fallo(escuchas.error());
  return planear_llenado(bd, *candidatos, *escuchas, reglas, formato, offset_min, ahora);
}

Resultado<PlanLlenado> planear_llenado(Bd& bd, const TablaCandidatos& candidatos, ListaEscuchas& escuchas,
                                       const ReglasRotacion& reglas, const FormatoLista& formato, int64_t offset_min,
                                       int64_t ahora) {
  auto categorias = leer_categorias(bd);
  if (!categorias) return fallo(categorias.error());
  std::map<int64_t, std::string> clase_de;
  for (const auto& c : *categorias) clase_de[c.id] = c.clase;

  PlanLlenado plan;
  // Setting the lowest bit keeps the seed from being zero.
  uint64_t azar = uint64_t(ahora) | 1u;
  plan.inicio_dia_ms = inicio_dia_local(ahora, offset_min);
  int64_t t = ahora;
  // Each category's playable songs, once: the table iterates by ascending id, so the same instant
  // gives the same fill.
  std::map<int64_t, std::vector<int64_t>> de_categoria;
  // Gives each row's category an entry even if no song lands in it; the .at() lookups below depend
  // on that. Two rows with the same category share one entry.
  for (const auto& fila : formato.filas) de_categoria.try_emplace(fila.categoria_id);
  for (const auto& [id, c] : candidatos) {
    if (!c.categoria_id || c.uso == "bloqueada") continue;
    auto it = de_categoria.find(*c.categoria_id);
    if (it != de_categoria.end()) it->second.push_back(id);
  }
  // Looked up once, in the same order: each pick offers the entries of the songs not used yet.
  // A song belongs to one category, so whether it was used is kept beside its entry.
  std::map<int64_t, std::vector<CandidatoCompacto>> compactos_de;
  // Flag k belongs to song k of the category's id list and to entry k of its compact list, so the
  // three must keep the same order and length. The flags last for the whole fill, across rows and
  // rounds.
  std::map<int64_t, std::vector<char>> usado_de;
  for (const auto& [categoria, ids] : de_categoria) {
    compactos_de[categoria] = compactar(buscar_candidatos(ids, candidatos));
    usado_de[categoria].assign(ids.size(), 0);
  }
  std::vector<CandidatoCompacto> ofrecidos;
  for (uint32_t vuelta = 0; vuelta < entre_1_y_50(formato.vueltas); ++vuelta) {
    for (const auto& fila : formato.filas) {
      const std::vector<int64_t>& de_fila = de_categoria.at(fila.categoria_id);
      const std::vector<CandidatoCompacto>& compactos = compactos_de.at(fila.categoria_id);
      std::vector<char>& usado = usado_de.at(fila.categoria_id);
      if (de_fila.empty()) continue;
      auto clase = clase_de.find(fila.categoria_id);
      // A category id that is not among those read gets no class, and so the label for none.
      std::string etiqueta =
          etiqueta_de_clase(clase == clase_de.end() ? std::nullopt : std::optional<std::string>(clase->second));
      for (uint32_t n = 0; n < entre_1_y_50(fila.cantidad); ++n) {
        ofrecidos.clear();
        for (size_t k = 0; k < de_fila.size(); ++k)
          if (!usado[k]) ofrecidos.push_back(compactos[k]);
        // Once the category is used up, all its songs are offered again and the flags stay set.
        // With 3 songs and 5 picks, the first three differ, and the last two are chosen from all
        // three by the rules alone.
        if (ofrecidos.empty()) ofrecidos = compactos;
        auto eleccion = elegir_candidato(ofrecidos, t, escuchas, reglas, plan.inicio_dia_ms, azar, std::nullopt);
        // A pick without a result leaves its place out: nothing is added and the clock does not
        // move.
        if (!eleccion) continue;
        const Candidato& c = candidatos.at(eleccion->cancion_id);
        // Must come before the next pick, which would otherwise not see this song as just played.
        escuchas.agregar(escucha_de(c, t));
        // The list is in ascending id, as the table gave it.
        usado[static_cast<size_t>(std::lower_bound(de_fila.begin(), de_fila.end(), c.id) - de_fila.begin())] = 1;
        plan.items.push_back({c.id, etiqueta, false});
        plan.inicios_ms.push_back(t);
        // A length under one second counts as one, so the clock always advances: 0 adds 1000 ms
        // and 215.5 adds 215500 ms. The sums saturate instead of overflowing.
        t = sumar_saturado(t, a_entero_saturado(std::max(c.duracion, 1.0) * 1000.0));
      }
    }
  }
  return plan;
}

Resultado<json> llenar_formato_lista(Contexto& ctx, int64_t lista_id, int64_t offset_min, int64_t ahora) {
  // The block returns the borrowed memory and closes the connection before guardar_items_de_lista
  // opens its own to write.
  std::vector<ItemListaReproduccion> items;
  {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    auto s = bd->consultar("SELECT formato FROM listas_reproduccion WHERE id = ?1", lista_id);
    if (!s.paso()) return fallo(kSinFilas);
    auto texto = s.opt_texto(0);
    std::optional<FormatoLista> formato = texto ? leer_formato_lista(*texto) : std::nullopt;
    if (!formato) return fallo(kSinFormato);
    const ReglasRotacion reglas = leer_reglas_rotacion(*bd);
    auto prestamo = memoria_rotacion(ctx)->prestar(*bd, ahora, reglas);
    if (!prestamo) return fallo(prestamo.error());
    auto plan = planear_llenado(*bd, *(*prestamo)->tabla, (*prestamo)->escuchas, reglas, *formato, offset_min, ahora);
    if (!plan) return fallo(plan.error());
    items = std::move(plan->items);
  }
  // Stops here because storing an empty plan would delete the items the playlist already has.
  if (items.empty()) return fallo(kSinCanciones);
  return responder_listas_reproduccion(guardar_items_de_lista(lista_id, items, ctx));
}

void registrar_comandos_llenado_lista(TablaComandos& t) {
  // It borrows the rotation memory for the whole library: planning work, never on the page's small reads.
  t.registrar("llenar_formato_lista", TipoComando::SincronoLargo, cambia("listas"), {arg::entero("id"), arg::entero("offsetMin")},
              [](const Args& a, Contexto& ctx) { return llenar_formato_lista(ctx, a.entero("id"),
                                                                             a.entero("offsetMin"), ahora_ms()); });
}

}  // namespace orquil
