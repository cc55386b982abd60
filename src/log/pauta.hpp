#pragma once
// The running order (today's rows) and its template share one row format, one reader and one
// writer of a row's hand-picked list songs; which pair of tables they work on is chosen by
// `TablaFilas`, never by names put into SQL text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/campos_registro.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

struct ItemPauta {
  int64_t id = 0;
  std::string hora, titulo, artista, categoria, tipo;
  std::optional<std::string> ruta;
  std::optional<int64_t> cancion_id;
  std::optional<double> duracion;
  std::optional<std::string> lista_carpeta;
  std::vector<int64_t> lista_cancion_ids;
  std::string modo_transicion;

  bool operator==(const ItemPauta&) const = default;
};

// Its fields; the list songs live in a table of their own.
inline constexpr auto kCamposItemPauta = std::tuple{
    campo("id", &ItemPauta::id),
    campo("hora", &ItemPauta::hora),
    campo("titulo", &ItemPauta::titulo),
    campo("artista", &ItemPauta::artista),
    campo("categoria", &ItemPauta::categoria),
    campo("tipo", &ItemPauta::tipo),
    campo("ruta", &ItemPauta::ruta, Lectura::Opcional),
    campo("cancion_id", &ItemPauta::cancion_id, Lectura::Opcional),
    campo("duracion", &ItemPauta::duracion, Lectura::Opcional),
    campo("lista_carpeta", &ItemPauta::lista_carpeta, Lectura::Opcional),
    campo("lista_cancion_ids", &ItemPauta::lista_cancion_ids).fuera_de_fila(),
    campo("modo_transicion", &ItemPauta::modo_transicion),
};

// A record sent by a caller: object by name or array in key order; `id`, `hora`, `titulo`,
// `artista`, `categoria`, `tipo`, `lista_cancion_ids` and `modo_transicion` required.
void from_json(const json& j, ItemPauta& item);

enum class TablaFilas {
  Pauta,      // pauta / pauta_lista_items (pauta_id)
  Plantilla,  // plantilla_pauta / plantilla_lista_items (plantilla_id)
};

// Every row of the table in play order (hora text, then id), each "lista" row without a folder
// with its list songs. Opens its own connection.
Resultado<std::vector<ItemPauta>> leer_filas(const Contexto& ctx, TablaFilas tabla);
inline Resultado<std::vector<ItemPauta>> leer_plantilla(const Contexto& ctx) {
  return leer_filas(ctx, TablaFilas::Plantilla);
}

json item_pauta_a_json(const ItemPauta& item);
json items_pauta_a_json(const std::vector<ItemPauta>& items);
Resultado<json> responder_pauta(const Resultado<std::vector<ItemPauta>>& r);

// Inserts one row (its id and list songs are not used) and answers the new id. Throws ErrorBd.
int64_t insertar_fila(Bd& bd, TablaFilas tabla, const ItemPauta& fila);

// Deletes every list song of the row, then writes the given ids with orden 0, 1, 2, ...; an absent
// list only deletes. Throws ErrorBd at the first failing statement.
void reemplazar_canciones_de_fila(Bd& bd, TablaFilas tabla, int64_t fila,
                                  const std::optional<std::vector<int64_t>>& canciones);

// Whether two rows put the same audio on air: the same library song (else file) for a song row
// (a cartridge, a voice or any other timed item too), the same folder or the same songs for a
// list. A block without audio has none.
bool misma_pieza(const ItemPauta& a, const ItemPauta& b);

// How far from its planned start the row on air may have been moved and still be the same airing.
inline constexpr int64_t kVentanaMismaEmision = 60 * 60;

// The row of `nuevas` that is the airing of `viejas[al_aire]` once the order is replaced. The old
// and the new rows of its audio (`misma_pieza`) are placed on the real timeline, each on its
// order's day (`dia_viejas`, `dia_nuevas`: days since 1970), and paired in time order: never
// crossing, each pair at most `kVentanaMismaEmision` apart, as many pairs as can be, then the
// least moved in total. Its partner in that pairing is the answer (of equally good pairings, its
// earliest partner); none when it has none, or no audio.
std::optional<size_t> misma_emision(const std::vector<ItemPauta>& viejas, size_t al_aire, int64_t dia_viejas,
                                    const std::vector<ItemPauta>& nuevas, int64_t dia_nuevas);

// The row on air by the controlling page's last snapshot, and when its track started (Unix ms).
struct FilaQueSuena {
  int64_t id = 0;
  std::optional<int64_t> inicio_ms;
};

// The day of the order whose row planned at `hora` started at the local instant `inicio_local_ms`
// (ms since 1970 on the station's clock): of the start's day and the days either side, the one on
// which that time of day lies nearest the start. Without a start, `hoy`.
int64_t dia_de_la_emision(std::string_view hora, std::optional<int64_t> inicio_local_ms, int64_t hoy);

// Makes the running order exactly the given rows, in order, with their list songs when they carry
// any. A current row that a sent row repeats field for field (as the reader answers it) with its
// own id stays untouched, list songs included: a page playing it keeps its place, and nothing that
// already sounded looks new. The row on air (`sonando`, of any kind with audio) is then the sent
// row `misma_emision` pairs with it, the current order dated by its start and the sent one today
// (the station's clock): it keeps its id and list songs and takes that row's time and fields. When
// both orders are of the same day, a current row that a sent row repeats field for field under any
// id, and then one it repeats only in its time and its audio (the same song, file, or list), is
// still that row: it keeps its id and list songs and takes the sent row's other fields. A new
// day's rows never take last night's by their time of day. Every other current row is deleted and
// every other sent row gets a fresh id. Run it inside the caller's transaction, so a failure leaves
// the previous order whole.
void reemplazar_pauta(Bd& bd, const std::vector<ItemPauta>& filas,
                      const std::optional<FilaQueSuena>& sonando = std::nullopt);

// The row on air by the controlling page's last snapshot: the engine's row, or the row of the
// song the manual player plays from today's order; none when the page said nothing.
std::optional<FilaQueSuena> fila_que_suena(Contexto& ctx);

}  // namespace orquil
