#pragma once
// What a break-building run knows of the commercial traffic, loaded once so that no break reads the
// database, and the one rule that gives a play to a campaign, shared by the campaign status, the
// break builder and the report.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bd.hpp"
#include "core/memorias_base.hpp"
#include "core/resultado.hpp"
#include "traffic/registros_comerciales.hpp"

namespace orquil {

struct CampanaConCliente {
  Campana campana;
  std::string cliente;  // empty when the client is gone
};

struct HashCampanaFecha {
  size_t operator()(const std::pair<int64_t, std::string>& k) const noexcept {
    return std::hash<int64_t>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};
// Counts per (campaign id, date text); a campaign without id counts under 0. Only looked up and
// summed, never walked in an order that could show.
using EmisionesPorDia = std::unordered_map<std::pair<int64_t, std::string>, int64_t, HashCampanaFecha>;

// The plays per (campaign, date) a break builder reads and raises: those counted from the history,
// shared with the memory that keeps them and never changed here, under the counts this context
// raised itself. A year of campaigns is thousands of dates: a copy for each generated day would
// fill and free them all for the one date the day raises.
class EmisionesContadas {
 public:
  EmisionesContadas() = default;
  explicit EmisionesContadas(std::shared_ptr<const EmisionesPorDia> contadas) : contadas_(std::move(contadas)) {}
  // 0 when the campaign has no play on that date.
  int64_t de(int64_t campana, const std::string& fecha) const;
  // The count to raise or set, starting from the one counted (inserted as 0 when none, as a map's).
  int64_t& operator[](const std::pair<int64_t, std::string>& clave);
  // Every count, the raised ones in place of those counted.
  EmisionesPorDia todas() const;
  bool empty() const { return propias_.empty() && (!contadas_ || contadas_->empty()); }
  friend bool operator==(const EmisionesContadas& a, const EmisionesContadas& b) { return a.todas() == b.todas(); }

 private:
  std::shared_ptr<const EmisionesPorDia> contadas_;
  EmisionesPorDia propias_;
};

struct ContextoComercial {
  std::vector<CampanaConCliente> campanas_activas;  // active and with spots, in the campaigns' list order
  std::map<int64_t, int64_t> emitidas_total;
  EmisionesContadas emitidas_por_dia;
  std::map<int64_t, uint64_t> siguiente_audio;  // rotation position, taken modulo the audios when used
  std::map<int64_t, PlantillaCorte> plantillas_por_id;
};

inline int64_t clave_campana(const Campana& c) { return c.id.value_or(0); }

// Each campaign's plays over all dates.
std::map<int64_t, int64_t> totales_por_campana(const EmisionesPorDia& emisiones);

struct EmisionesAtribuidas;

// What the status, the context and the report all start from: every campaign (paused ones too),
// the clients' names by id, and the plays per campaign and date with their totals, all of one
// instant.
struct CampanasConEmisiones {
  std::vector<Campana> campanas;
  std::map<int64_t, std::string> clientes;
  std::shared_ptr<const EmisionesAtribuidas> emisiones;
  // The client's name of a campaign, or `si_falta` when the client is gone.
  std::string cliente_de(const Campana& c, const std::string& si_falta = "") const;
};
// `contar`: see emisiones_atribuidas.
Resultado<CampanasConEmisiones> leer_campanas_con_emisiones(
    Bd& bd, const std::function<EmisionesPorDia(Bd&, const std::vector<Campana>&)>& contar = {});

// An instant as the page's clock shows it.
struct RelojLocal {
  int64_t dia = 0;        // days since 1970-01-01
  int64_t segundo = 0;    // seconds since local midnight
  std::string fecha;      // YYYY-MM-DD
  int64_t dia_semana = 0;  // 0 = Sunday
  int64_t inicio_dia_ms = 0;  // Unix ms of the local midnight that began the day
};
// `ahora` in Unix ms seen from a clock `offset_min` minutes east of UTC.
RelojLocal reloj_local(int64_t offset_min, int64_t ahora);

// The campaign a play of a song on a date belongs to: among the campaigns holding the song whose
// dates cover the date (compared as texts, byte by byte), the smallest id; a campaign without id is
// smaller than any with one, and of equal ids the earlier in the list wins. Built once per list so
// that many plays cost a lookup each; it refers to the list, which must outlive it.
class AtribucionCampanas {
 public:
  explicit AtribucionCampanas(const std::vector<Campana>& campanas);
  const Campana* buscar(int64_t cancion_id, std::string_view fecha) const;
  // Every song id of the campaigns' spots, ascending.
  std::vector<int64_t> canciones() const;

 private:
  const std::vector<Campana>& campanas_;
  std::unordered_map<int64_t, std::vector<size_t>> por_cancion_;  // positions in attribution order
};

const Campana* buscar_campana_de_audio(const std::vector<Campana>& campanas, int64_t cancion_id,
                                       const std::string& fecha);

// Plays per (campaign, date) over the whole history, each history group given to one campaign by
// the attribution rule, counted from the history itself. No campaign with spots: no query, empty
// map. The commands take the same counts from emisiones_atribuidas, which keeps them.
Resultado<EmisionesPorDia> contar_emisiones_por_dia(Bd& bd, const std::vector<Campana>& campanas);
// Every play of the campaigns' songs with `columnas` ("cancion_id, fecha" at the least), in song
// and date order, through the index by song and date; nothing when no campaign has spots.
std::optional<Sentencia> emisiones_en_orden(Bd& bd, const AtribucionCampanas& atribucion, std::string_view columnas);
// What contar_emisiones_por_dia counts, from the rows of emisiones_en_orden given one by one in
// their order (a row whose song is not an integer or whose date is not a text, never): for a
// reader that walks those plays anyway.
class ContadorEmisiones {
 public:
  explicit ContadorEmisiones(const AtribucionCampanas& atribucion);
  ~ContadorEmisiones();
  void fila(int64_t cancion, std::string_view fecha);
  EmisionesPorDia terminar();

 private:
  struct Dias;
  void contar_grupo();
  const AtribucionCampanas& atribucion_;
  int64_t cancion_ = 0, n_ = 0;
  std::string fecha_;
  std::unique_ptr<Dias> dias_;
};

std::vector<Campana> filtrar_campanas_activas(const std::vector<Campana>& campanas);
std::vector<Campana> copiar_campanas_para_cortes(const std::vector<CampanaConCliente>& activas);

// Campaign days from `primero` to `ultimo` (day numbers, both included) whose weekday is in `dias`
// (every day when empty); 0 when `ultimo` comes first.
int64_t contar_dias_de_campana(const std::vector<int64_t>& dias, int64_t primero, int64_t ultimo);

Resultado<ContextoComercial> cargar_contexto_comercial(Bd& bd);

// The songs of today's running-order rows still to air, by the play history of today, in the
// order's time order: a song row no play airs (`emisiones_de_filas`: a play naming its row is that
// row's; cartridges and the like are nobody's) waits when it comes after the last row that aired,
// of any kind, and was passed over before it; while none aired, those after the clock wait (as
// `filas_que_esperan` says). Only rows before `hasta_segundo` of the day when given.
// Unreadable rows are skipped.
Resultado<std::vector<int64_t>> canciones_pendientes_hoy(Bd& bd, const RelojLocal& reloj,
                                                         std::optional<int64_t> hasta_segundo = std::nullopt);

// Counts the spots of today's running order still to air (`canciones_pendientes_hoy`) as if they
// had aired, attributed among the campaigns that may air.
Resultado<void> sumar_pauta_pendiente(ContextoComercial& ctx, Bd& bd, const RelojLocal& reloj,
                                      std::optional<int64_t> hasta_segundo = std::nullopt);

}  // namespace orquil
