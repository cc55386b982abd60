#pragma once
// What a break-building run knows of the commercial traffic, loaded once so that no break reads the
// database, and the one rule that gives a play to a campaign, shared by the campaign status, the
// break builder and the report.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"
#include "traffic/registros_comerciales.hpp"

namespace orquil {

struct CampanaConCliente {
  Campana campana;
  std::string cliente;  // empty when the client is gone
};

// Counts per (campaign id, date text); a campaign without id counts under 0.
using EmisionesPorDia = std::map<std::pair<int64_t, std::string>, int64_t>;

struct ContextoComercial {
  std::vector<CampanaConCliente> campanas_activas;  // active and with spots, in the campaigns' list order
  std::map<int64_t, int64_t> emitidas_total;
  EmisionesPorDia emitidas_por_dia;
  std::map<int64_t, uint64_t> siguiente_audio;  // rotation position, taken modulo the audios when used
  std::map<int64_t, PlantillaCorte> plantillas_por_id;
};

inline int64_t clave_campana(const Campana& c) { return c.id.value_or(0); }

// The campaign a play of a song on a date belongs to: among the campaigns holding the song whose
// dates cover the date (compared as texts, byte by byte), the smallest id; a campaign without id is
// smaller than any with one, and of equal ids the earlier in the list wins. Built once per list so
// that many plays cost a lookup each; it refers to the list, which must outlive it.
class AtribucionCampanas {
 public:
  explicit AtribucionCampanas(const std::vector<Campana>& campanas);
  const Campana* buscar(int64_t cancion_id, const std::string& fecha) const;
  // Every song id of the campaigns' spots, ascending.
  std::vector<int64_t> canciones() const;

 private:
  const std::vector<Campana>& campanas_;
  std::map<int64_t, std::vector<size_t>> por_cancion_;  // positions in attribution order
};

const Campana* buscar_campana_de_audio(const std::vector<Campana>& campanas, int64_t cancion_id,
                                       const std::string& fecha);

// Plays per (campaign, date) over the whole history, each history group given to one campaign by
// the attribution rule. No campaign with spots: no query, empty map.
Resultado<EmisionesPorDia> contar_emisiones_por_dia(Bd& bd, const std::vector<Campana>& campanas);

std::vector<Campana> filtrar_campanas_activas(const std::vector<Campana>& campanas);
std::vector<Campana> copiar_campanas_para_cortes(const std::vector<CampanaConCliente>& activas);

// Campaign days from `primero` to `ultimo` (day numbers, both included) whose weekday is in `dias`
// (every day when empty); 0 when `ultimo` comes first.
int64_t contar_dias_de_campana(const std::vector<int64_t>& dias, int64_t primero, int64_t ultimo);

Resultado<ContextoComercial> cargar_contexto_comercial(Bd& bd);

// Counts the spots waiting in today's running order after `segundo_actual` as if they had aired,
// attributed among the campaigns that may air.
Resultado<void> sumar_pauta_pendiente(ContextoComercial& ctx, Bd& bd, const std::string& hoy,
                                      int64_t segundo_actual);

}  // namespace orquil
