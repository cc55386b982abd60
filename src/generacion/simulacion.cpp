/*
 * Runs the day generator over a window of hours, cuts its logs into hours, sums them up and turns
 * the result into JSON. Both commands prepare a generation context and pass it to
 * `simular_con_contexto`, which calls `generar_dia` date by date and gives the collected hours to
 * `resumir_simulacion`. A run can change the context it is given, so the comparison saves the
 * commercial state before its first run and applies the scenario with that copy before the second.
 * Errors from any step go back to the caller, with no partial result.
 */
#include "generacion/simulacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "generacion/generacion_dia.hpp"
#include "log/tiempos_log.hpp"
#include "scheduling/candidatos.hpp"

namespace orquil {

namespace {

constexpr int64_t kMsDia = 86400000;
constexpr const char* kSinClock = "No tiene Clock (no sonaría nada programado)";
// Searched anywhere inside an hour's warning, not just at its start; a match puts the warning
// among `espacios_vacios`.
constexpr std::string_view kMarcasVacio[] = {"no tiene canciones", "cumple las reglas", "sin comerciales"};
constexpr size_t kMaxRepeticiones = 15;

// Matches by prefix, so warnings that differ only in their details are counted under one label. A
// warning with no known prefix is its own label, so each different text is then counted apart.
std::string etiqueta_de_aviso(const std::string& aviso) {
  static constexpr std::pair<std::string_view, const char*> kEtiquetas[] = {
      {"la misma canción", "La misma canción se repite antes de su separación"},
      {"el mismo artista", "El mismo artista se repite antes de su separación"},
      {"el mismo álbum", "El mismo álbum se repite antes de su separación"},
      {"ya sonó", "Canciones que pasan su máximo de veces al día"},
      {"el artista ya sonó", "Artistas que pasan su máximo por hora"},
      {"Se corta a las ", "Canciones que se cortan por un evento en punto"},
  };
  for (const auto& [prefijo, etiqueta] : kEtiquetas)
    if (aviso.starts_with(prefijo)) return etiqueta;
  return aviso;
}

// Counts kept in the order each key first appeared, so equal counts come out the same every run.
class Conteo {
 public:
  // The map holds each key's index in `lista_`, where the count itself lives. The reference
  // returned is good only until another new key is added, since that may reallocate the list.
  uint64_t& operator[](const std::string& clave) {
    auto [it, nuevo] = posicion_.try_emplace(clave, lista_.size());
    if (nuevo) lista_.emplace_back(clave, 0);
    return lista_[it->second].second;
  }
  // Moves the list out while `posicion_` keeps its old indexes, so it is the last call on a
  // `Conteo`; the `&&` makes callers write `std::move`. Equal counts keep their order of first
  // appearance unless the tie is broken by text.
  Conteos ordenado(bool desempate_por_texto) && {
    std::stable_sort(lista_.begin(), lista_.end(), [&](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return desempate_por_texto && a.first < b.first;
    });
    return std::move(lista_);
  }

 private:
  std::unordered_map<std::string, size_t> posicion_;
  Conteos lista_;
};

// Needs at least one label, which `agrupar_por_texto` ensures by opening each group with one. Two
// to four labels are written out; from five on, only their number, the first and the last appear.
std::string texto_de_grupo(const std::string& texto, const std::vector<std::string>& etiquetas) {
  if (etiquetas.size() == 1) return fmt::format("{}: {}", etiquetas.front(), texto);
  if (etiquetas.size() <= 4) return fmt::format("{} ({})", texto, fmt::join(etiquetas, ", "));
  return fmt::format("{} ({} horas: {} \u2026 {})", texto, etiquetas.size(), etiquetas.front(), etiquetas.back());
}

// How often a song may sound in the window before it counts as repeated; none: no limit.
std::optional<int64_t> limite_repeticion(const ReglasRotacion& r, int64_t horas) {
  // The separation allows a play at both ends of the window: 24 hours at 180 minutes give 1440 /
  // 180 + 1 = 9. The daily maximum counts started blocks of 24 hours, so 25 hours make 2 days and
  // a maximum of 3 gives 6. With both rules set, the smaller limit holds; a rule at zero or below
  // sets none.
  std::optional<int64_t> l;
  if (r.separacion_cancion_min > 0) l = horas * 60 / r.separacion_cancion_min + 1;
  if (r.max_cancion_por_dia > 0) {
    const int64_t dias = std::max<int64_t>(1, (horas + 23) / 24);
    const int64_t por_dias = multiplicar_saturado(r.max_cancion_por_dia, dias);
    l = l ? std::min(*l, por_dias) : por_dias;
  }
  if (l && *l < 1) l = 1;
  return l;
}

// An hour missing from the log's summary keeps the defaults, with no clock and a target of 0, and
// `resumir_simulacion` then reports it as having no Clock. Items are picked by `bloque_hora` and
// stay in log order.
HoraSimulada hora_simulada(const LogFinal& log, int64_t h) {
  HoraSimulada hs;
  hs.fecha = log.fecha;
  hs.hora = h;
  auto r = std::find_if(log.resumen.begin(), log.resumen.end(), [&](const ResumenHora& x) { return x.hora == h; });
  if (r != log.resumen.end()) {
    hs.clock = r->clock;
    hs.color = r->color;
    hs.programa = r->programa;
    hs.objetivo_seg = r->objetivo_seg;
    hs.real_seg = r->real_seg;
    hs.desfase_seg = r->desfase_seg;
    hs.avisos = r->avisos;
  }
  for (const ItemLog& i : log.items)
    if (i.bloque_hora == h) hs.items.push_back(i);
  return hs;
}

// Pairs in an array, not an object keyed by text, so the order set by `Conteo::ordenado` reaches
// the reader.
json conteos_a_json(const Conteos& c) {
  json a = json::array();
  for (const auto& [texto, n] : c) a.push_back(json::array({texto, n}));
  return a;
}

struct FormaConteos {
  static json a_json(const Conteos& c) { return conteos_a_json(c); }
};
struct FormaItems {
  static json a_json(const std::vector<ItemLog>& items) { return items_log_a_json(items); }
};

// Each entry ties a JSON key to a member, so a field added to `HoraSimulada` needs an entry here
// to be written out. `FormaItems` supplies the conversion for the items.
constexpr auto kCamposHoraSimulada = std::tuple{
    campo("fecha", &HoraSimulada::fecha),
    campo("hora", &HoraSimulada::hora),
    campo("clock", &HoraSimulada::clock),
    campo("color", &HoraSimulada::color),
    campo("programa", &HoraSimulada::programa),
    campo("objetivo_seg", &HoraSimulada::objetivo_seg),
    campo("real_seg", &HoraSimulada::real_seg),
    campo("desfase_seg", &HoraSimulada::desfase_seg),
    campo("avisos", &HoraSimulada::avisos),
    campo<FormaItems>("items", &HoraSimulada::items),
};

constexpr auto kCamposResumenSimulacion = std::tuple{
    campo("horas", &ResumenSimulacion::horas),
    campo("canciones", &ResumenSimulacion::canciones),
    campo("jingles", &ResumenSimulacion::jingles),
    campo("comerciales", &ResumenSimulacion::comerciales),
    campo("otros", &ResumenSimulacion::otros),
    campo("eventos", &ResumenSimulacion::eventos),
    campo("duracion_seg", &ResumenSimulacion::duracion_seg),
    campo("canciones_distintas", &ResumenSimulacion::canciones_distintas),
    campo("artistas_distintos", &ResumenSimulacion::artistas_distintos),
    campo("con_conflicto", &ResumenSimulacion::con_conflicto),
    campo<FormaConteos>("reglas_incumplidas", &ResumenSimulacion::reglas_incumplidas),
    campo("repeticiones", &ResumenSimulacion::repeticiones),
    campo("espacios_vacios", &ResumenSimulacion::espacios_vacios),
    campo("tiempo", &ResumenSimulacion::tiempo),
    campo("sobra_seg", &ResumenSimulacion::sobra_seg),
    campo("falta_seg", &ResumenSimulacion::falta_seg),
    campo<FormaConteos>("por_categoria", &ResumenSimulacion::por_categoria),
};

json hora_simulada_a_json(const HoraSimulada& h) { return registro_a_json(kCamposHoraSimulada, h); }

json resumen_simulacion_a_json(const ResumenSimulacion& r) { return registro_a_json(kCamposResumenSimulacion, r); }

Resultado<json> simular_programacion(const Args& a, Contexto& c) {
  auto bd = abrir_base(c);
  if (!bd) return fallo(bd.error());
  const int64_t ahora = ahora_ms();
  // An empty scenario stands for the programming as it is. The same `ahora` serves the preparation
  // and the run, so both refer to one instant.
  auto p = preparar_generacion(c, *bd, Escenario{}, ahora);
  if (!p) return fallo(p.error());
  auto r = simular_con_contexto(*bd, p->ctx, a.entero("horas"), a.entero("offsetMin"), ahora);
  if (!r) return fallo(r.error());
  return simulacion_a_json(*r);
}

Resultado<json> comparar_escenario(const Args& a, Contexto& c) {
  auto bd = abrir_base(c);
  if (!bd) return fallo(bd.error());
  // One instant for both runs: the same window, recent plays and seed, so only the scenario differs.
  const int64_t ahora = ahora_ms();
  auto p = preparar_generacion(c, *bd, Escenario{}, ahora);
  if (!p) return fallo(p.error());
  ContextoGeneracion* ctx = &p->ctx;
  // Has to be a copy taken before the first run: a reference would show the state that run leaves
  // behind, and the second run would not start level with it.
  const ContextoComercial comercial = ctx->comercial;  // the first run changes it
  auto actual = simular_con_contexto(*bd, *ctx, a.entero("horas"), a.entero("offsetMin"), ahora);
  if (!actual) return fallo(actual.error());
  // Reuses the context already prepared instead of preparing another. It must come after the first
  // run, which has to see the rules without the scenario.
  if (auto r = aplicar_escenario(*bd, *ctx, a.get<Escenario>("escenario"), &comercial); !r) return fallo(r.error());
  auto con_cambios = simular_con_contexto(*bd, *ctx, a.entero("horas"), a.entero("offsetMin"), ahora);
  if (!con_cambios) return fallo(con_cambios.error());
  json j = json::object();
  j["actual"] = simulacion_a_json(*actual);
  j["con_cambios"] = simulacion_a_json(*con_cambios);
  return j;
}

}  // namespace

// A linear search over a vector keeps the groups in the order their texts first appeared, which is
// the order `espacios_vacios` shows them in.
void agrupar_por_texto(std::vector<std::pair<std::string, std::vector<std::string>>>& grupos,
                       const std::string& texto, const std::string& etiqueta) {
  for (auto& [t, etiquetas] : grupos)
    if (t == texto) {
      etiquetas.push_back(etiqueta);
      return;
    }
  grupos.push_back({texto, {etiqueta}});
}

Resultado<ResultadoSimulacion> simular_con_contexto(Bd& bd, ContextoGeneracion& ctx, int64_t horas, int64_t offset_min,
                                                    int64_t ahora) {
  const int64_t n = std::clamp<int64_t>(horas, 1, 48);
  auto escuchas = cargar_escuchas_recientes(bd, *ctx.candidatos, ahora, ctx.reglas);
  if (!escuchas) return fallo(escuchas.error());
  // The offset is in minutes and is added, so zones ahead of UTC are positive. Both operations
  // saturate because the offset comes from the command's arguments.
  const int64_t local = sumar_saturado(ahora, multiplicar_saturado(offset_min, 60000));
  // Rounding down keeps the hour within 0 to 23 even for a negative local time: `ahora` 0 with an
  // offset of -300 gives day -1, hour 19.
  int64_t dia = div_piso(local, kMsDia);
  int64_t desde = mod_piso(local, kMsDia) / 3600000;
  // Setting the lowest bit keeps the seed from being zero; instants 1000 and 1001 therefore share
  // the seed 1001.
  uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
  const std::string primera_fecha = dias_a_fecha(dia);

  ResultadoSimulacion r;
  // Only the first date starts at the current hour; later ones start at 0. Ten hours from hour 20
  // take 20 to 23 of the first date and 0 to 5 of the next. As `desde` is at most 23, each pass
  // takes at least one hour and the loop ends.
  for (int64_t quedan = n; quedan > 0; ++dia, desde = 0) {
    auto log = generar_dia(bd, ctx, dias_a_fecha(dia), desde, offset_min, *escuchas, azar, ahora);
    if (!log) return fallo(log.error());
    for (int64_t h = desde; h <= 23 && quedan > 0; ++h, --quedan) r.horas.push_back(hora_simulada(*log, h));
  }
  r.resumen = resumir_simulacion(r.horas, primera_fecha, ctx.reglas);
  return r;
}

Resultado<ResultadoSimulacion> simular_horas(Bd& bd, int64_t horas, int64_t offset_min, const Escenario& escenario,
                                             int64_t ahora) {
  auto ctx = preparar_generacion(bd, escenario, ahora);
  if (!ctx) return fallo(ctx.error());
  return simular_con_contexto(bd, *ctx, horas, offset_min, ahora);
}

// Makes a single pass over the hours to gather counts and groups, then builds the texts and sorted
// lists, since the repetition limit and the order of the counts depend on the whole window.
ResumenSimulacion resumir_simulacion(const std::vector<HoraSimulada>& horas, const std::string& primera_fecha,
                                     const ReglasRotacion& reglas) {
  ResumenSimulacion s;
  std::vector<std::pair<std::string, std::vector<std::string>>> grupos;
  Conteo etiquetas, categorias;
  // Plays per song in order of first appearance, with the title of its first item.
  std::vector<std::pair<std::string, int64_t>> sonadas;
  std::unordered_map<int64_t, size_t> posicion_cancion;
  std::set<std::string> artistas;

  for (const HoraSimulada& h : horas) {
    const std::string etiqueta = (h.fecha != primera_fecha ? "Mañana " : "") + etiqueta_hora_12(h.hora);
    if (!h.clock) agrupar_por_texto(grupos, kSinClock, etiqueta);
    // `any_of` adds a warning once even when it contains several of the marks.
    for (const std::string& aviso : h.avisos)
      if (std::any_of(std::begin(kMarcasVacio), std::end(kMarcasVacio),
                      [&](std::string_view m) { return aviso.find(m) != std::string::npos; }))
        agrupar_por_texto(grupos, aviso, etiqueta);
    // Without a clock or a positive target there is nothing to measure the offset against. Exactly
    // 90 seconds either way is tolerated, and tolerated offsets stay out of the totals too: +100,
    // +60 and -120 give 100 over and 120 short.
    if (h.clock && h.objetivo_seg > 0) {
      const int64_t d = h.desfase_seg;
      if (d > 90) {
        s.sobra_seg = sumar_saturado(s.sobra_seg, d);
        s.tiempo.push_back(fmt::format("{}: se pasa {}", etiqueta, texto_duracion(d)));
      } else if (d < -90) {
        // `d` is negative here, so subtracting it makes the shortfall grow as a positive number.
        s.falta_seg = restar_saturado(s.falta_seg, d);
        s.tiempo.push_back(fmt::format("{}: le faltan {}", etiqueta, texto_duracion(d)));
      }
    }
    for (const ItemLog& i : h.items) {
      s.duracion_seg += i.duracion;
      // Counted apart from the classes below, so an event item also adds to one of them.
      if (i.evento) ++s.eventos;
      // The first match wins and each item lands in one class. A campaign makes it a commercial
      // whatever its category, and a `corte` makes it a jingle even when its category is music.
      if (i.campana_id)
        ++s.comerciales;
      else if (i.corte || i.categoria == "Jingle")
        ++s.jingles;
      else if (i.categoria == "Comercial")
        ++s.comerciales;
      else if (i.categoria == "Música" && i.tipo == "cancion")
        ++s.canciones;
      else
        ++s.otros;
      // An item counts once as conflicting however many warnings it has, while each warning adds
      // to its label: two warnings give 1 here and 2 among the labels.
      if (!i.avisos.empty()) {
        ++s.con_conflicto;
        for (const std::string& a : i.avisos) ++etiquetas[etiqueta_de_aviso(a)];
      }
      // Plays are told apart by song id, so two songs with the same title stay separate. The
      // condition differs from that of `canciones`, which looks at `tipo` and not at the id.
      if (i.categoria == "Música" && i.cancion_id) {
        auto [it, nueva] = posicion_cancion.try_emplace(*i.cancion_id, sonadas.size());
        if (nueva) sonadas.emplace_back(i.titulo, 0);
        ++sonadas[it->second].second;
        // Artists are compared by the key of their name, and an empty key is not counted as an
        // artist.
        if (std::string clave = clave_texto(i.artista); !clave.empty()) artistas.insert(std::move(clave));
      }
      // Takes every item of type `cancion`, whatever its `categoria`, so these counts need not add
      // up to `canciones`.
      if (i.tipo == "cancion") ++categorias[i.categoria_musical.value_or("Sin categoría")];
    }
  }

  s.horas = horas.size();
  s.canciones_distintas = sonadas.size();
  s.artistas_distintos = artistas.size();
  for (const auto& [texto, lista] : grupos) s.espacios_vacios.push_back(texto_de_grupo(texto, lista));
  // Only plays above the limit are listed: with a limit of 9, a song played 9 times is left out
  // and one played 10 times is in. With no limit set, nothing is reported.
  if (const auto limite = limite_repeticion(reglas, static_cast<int64_t>(horas.size()))) {
    std::vector<std::pair<std::string, int64_t>> repetidas;
    for (const auto& par : sonadas)
      if (par.second > *limite) repetidas.push_back(par);
    // Sorted before the cut to `kMaxRepeticiones`, so the most repeated songs are the ones that
    // stay.
    std::stable_sort(repetidas.begin(), repetidas.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (size_t k = 0; k < repetidas.size() && k < kMaxRepeticiones; ++k)
      s.repeticiones.push_back(fmt::format("\"{}\" sonaría {} veces", repetidas[k].first, repetidas[k].second));
  }
  // Ties among broken rules stay in order of appearance; ties among categories go by name.
  s.reglas_incumplidas = std::move(etiquetas).ordenado(false);
  s.por_categoria = std::move(categorias).ordenado(true);
  return s;
}

json simulacion_a_json(const ResultadoSimulacion& r) {
  json horas = json::array();
  for (const HoraSimulada& h : r.horas) horas.push_back(hora_simulada_a_json(h));
  json j = json::object();
  j["horas"] = std::move(horas);
  j["resumen"] = resumen_simulacion_a_json(r.resumen);
  return j;
}

void registrar_comandos_simulacion(TablaComandos& t) {
  // The argument names declared here must match those the handlers ask `Args` for.
  // `leer_escenario` supplies the `Escenario` that `comparar_escenario` later gets by type.
  t.registrar("simular_programacion", TipoComando::SincronoLargo, {arg::entero("horas"), arg::entero("offsetMin")},
              simular_programacion);
  t.registrar("comparar_escenario", TipoComando::SincronoLargo,
              {arg::entero("horas"), arg::entero("offsetMin"), arg::registro<Escenario>("escenario", leer_escenario)},
              comparar_escenario);
}

}  // namespace orquil
