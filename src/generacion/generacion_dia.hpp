#pragma once
// The final log of a date, generated hour by hour: which clock and programme hold each hour, the
// fixed-time events due, and each clock hour filled with the rotation engine and the break builder.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/resultado.hpp"
#include "generacion/contexto_generacion.hpp"
#include "log/log_final.hpp"
#include "scheduling/eventos.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil {

// The events due on a date (a dated event by its text, byte for byte; others by weekday).
std::vector<Evento> filtrar_eventos_del_dia(const std::vector<Evento>& eventos, const std::string& fecha, int64_t dia_semana);
std::vector<Evento> filtrar_eventos_desde_hora(const std::vector<Evento>& eventos, int64_t primera_hora);

// What a day's generation carries from one hour to the next.
struct EstadoDia {
  std::string fecha;
  int64_t inicio_dia_ms = 0;
  int64_t cursor = 0;  // seconds since the local midnight; may pass 86399
  std::vector<ItemLog> items;
  std::vector<ResumenHora> resumen;
  std::deque<Evento> cola;
  std::vector<std::string> avisos;  // for the hour being filled, from placing its events
  ListaEscuchas* escuchas = nullptr;
  uint64_t* azar = nullptr;
  // Each offered id list's songs, looked up once a day instead of at every pick; keyed by the
  // list and kept with a copy of it, so a different list at the same place is looked up again.
  struct Oferta {
    std::vector<int64_t> ids;
    ListaCompacta compactos;
  };
  std::map<const std::vector<int64_t>*, Oferta> ofertas;
};

// Places the queued events whose time has come (all of the hour's when `cerrar`).
void colocar_eventos_fijos(const ContextoGeneracion& ctx, EstadoDia& dia, int64_t hora, const std::string& clock,
                           bool cerrar);

// `ids` is the list of `categoria` in ctx.canciones_por_categoria.
std::optional<EleccionReglas> elegir_cancion_de_categoria(const ContextoGeneracion& ctx, EstadoDia& dia,
                                                          int64_t categoria, const std::vector<int64_t>& ids,
                                                          int64_t segundo, std::optional<double> objetivo);

struct EtiquetaPrograma {
  std::string nombre;
  std::string color;
};

void llenar_hora(ContextoGeneracion& ctx, EstadoDia& dia, int64_t hora, const Clock& clock,
                 const std::optional<EtiquetaPrograma>& programa);

// The log of `fecha` from `desde_hora` on; appends every placed song to `escuchas` and advances
// `azar`. Writes nothing.
Resultado<LogFinal> generar_dia(Bd& bd, ContextoGeneracion& ctx, const std::string& fecha, int64_t desde_hora,
                                int64_t offset_min, ListaEscuchas& escuchas, uint64_t& azar, int64_t ahora);

void registrar_comandos_generacion_dia(TablaComandos& t);

}  // namespace orquil
