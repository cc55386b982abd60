#include "traffic/reporte_comercial.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "traffic/comandos_trafico.hpp"
#include "traffic/contexto_comercial.hpp"
#include "traffic/memoria_emisiones.hpp"

namespace orquil {

namespace {

// A buffer a year's report is about to fill: backed by large pages where the system allows it, so
// that the megabytes written fault a few times instead of once every 4 KiB.
void paginas_grandes(const void* inicio, size_t bytes) {
  constexpr uintptr_t kPagina = 4096;
  const uintptr_t desde = (reinterpret_cast<uintptr_t>(inicio) + kPagina - 1) & ~(kPagina - 1);
  const uintptr_t hasta = (reinterpret_cast<uintptr_t>(inicio) + bytes) & ~(kPagina - 1);
  if (hasta > desde) ::madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_HUGEPAGE);  // advice only
}

bool pasa_filtros(const Campana& c, const std::optional<int64_t>& cliente_id, const std::optional<int64_t>& campana_id) {
  if (campana_id && clave_campana(c) != *campana_id) return false;
  if (cliente_id && c.cliente_id != *cliente_id) return false;
  return true;
}

}  // namespace

namespace {

// One row as it is read, its texts still in the statement.
struct FilaLeida {
  std::string_view fecha, hora, comercial, campana, cliente;
  std::optional<double> duracion;
  int64_t campana_id;
  size_t lugar;  // its campaign's place in the campaigns' list
};

// A row of the range as read, before the rows are put in order.
struct Leida {
  int64_t timestamp, id;
  uint64_t desde;  // its date, time and title, one after another in `textos`
  uint32_t largo_fecha, largo_hora, largo, campana;
  double duracion;  // NaN when none: a stored length is always finite
};

// The rows' buffers, kept by each thread from one report to the next: a year's report fills
// megabytes, and memory the process has just been given costs a fault per page every time.
struct Borrador {
  std::vector<Leida> leidas;
  std::string textos;
};
Borrador& borrador() {
  thread_local Borrador b;
  b.leidas.clear();
  b.textos.clear();
  return b;
}

constexpr const char* kSinLector = "El reporte comercial quedó sin lector";

// The report's rows as they are read and put in order. The rows come from the index by song and
// date and are put in the order the plays were recorded here (plays of one instant in the order they
// were written): the database would sort them through temporary files. Only the texts a row needs
// are kept until the rows are in order, and each row's JSON is written after: on a fresh server
// every megabyte written here is a megabyte the system must find first.
class LecturaReporte {
 public:
  static constexpr const char* kColumnas = "fecha, hora, titulo, cancion_id, duracion, timestamp, id";

  LecturaReporte(const std::string& desde, const std::string& hasta, std::optional<int64_t> cliente_id,
                 std::optional<int64_t> campana_id)
      : desde_(desde), hasta_(hasta), cliente_id_(cliente_id), campana_id_(campana_id), b_(borrador()) {}

  bool pasa(const Campana& c) const { return pasa_filtros(c, cliente_id_, campana_id_); }
  bool leidas_al_contar() const { return leidas_al_contar_; }
  bool instantes_enteros() const { return instantes_enteros_; }

  // When the campaigns' plays must be counted afresh (a fresh server, an edited history), they are
  // walked once: counted whole, and the range's rows kept on the way.
  EmisionesPorDia contar(Bd& base, const std::vector<Campana>& lista) {
    const AtribucionCampanas atribucion(lista);
    ContadorEmisiones contador(atribucion);
    empezar();
    auto s = emisiones_en_orden(base, atribucion, kColumnas);
    if (s) {
      // No more rows than the history holds: reserved once, and only what is read is touched.
      auto m = base.preparar("SELECT COALESCE(MAX(id), 0) FROM historial_reproduccion");
      reservar(static_cast<size_t>(std::clamp<int64_t>(m.paso() ? m.entero(0) : 0, 0, int64_t{1} << 22)));
    }
    while (s && s->paso()) {
      if (s->tipo(3) != SQLITE_INTEGER || s->tipo(0) != SQLITE_TEXT) continue;
      const std::string_view fecha = s->vista_texto(0);
      contador.fila(s->entero(3), fecha);
      if (fecha < desde_ || fecha > hasta_) continue;
      if (const Campana* c = campana_de(*s, atribucion)) guardar(*s, static_cast<size_t>(c - lista.data()));
    }
    leidas_al_contar_ = true;
    return contador.terminar();
  }

  // The range's rows of the campaigns kept, read through the index by song and date (at most
  // `previstas` of them), when counting did not already keep them.
  void leer_rango(Bd& bd, const json& ids, const std::vector<Campana>& campanas, const AtribucionCampanas& atribucion,
                  size_t previstas) {
    empezar();
    reservar(previstas);
    auto s = consultar_rango(bd, ids, "");
    while (s.paso())
      if (const Campana* c = campana_de(s, atribucion)) guardar(s, static_cast<size_t>(c - campanas.data()));
  }

  // An instant stored as a real or a text (never written so by the program): the database's own
  // order of mixed values, on its own reading. `fila` answers false to stop.
  template <class F>
  void entregar_en_orden_de_la_base(Bd& bd, const json& ids, const std::vector<Campana>& campanas,
                                    const AtribucionCampanas& atribucion, F&& fila) {
    b_.leidas.clear();
    auto o = consultar_rango(bd, ids, " ORDER BY timestamp, id");
    while (o.paso())
      if (const Campana* c = campana_de(o, atribucion))
        if (!fila(o, static_cast<size_t>(c - campanas.data()))) return;
  }

  // The rows kept, in the order they were recorded; `fila` answers false to stop.
  template <class F>
  void entregar_en_orden(F&& fila) {
    std::sort(b_.leidas.begin(), b_.leidas.end(),
              [](const Leida& a, const Leida& b) { return std::tie(a.timestamp, a.id) < std::tie(b.timestamp, b.id); });
    const std::string_view t = b_.textos;
    for (const Leida& l : b_.leidas) {
      const std::string_view textos_fila = t.substr(l.desde, size_t{l.largo_fecha} + l.largo_hora + l.largo);
      if (!fila(l, textos_fila)) return;
    }
  }

  static std::optional<double> duracion_de(Sentencia& s) {
    const int tipo = s.tipo(4);
    if (tipo != SQLITE_INTEGER && tipo != SQLITE_FLOAT) return std::nullopt;
    const double d = s.real(4);
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }

 private:
  void empezar() {
    b_.leidas.clear();
    b_.textos.clear();
    instantes_enteros_ = true;
  }
  void reservar(size_t filas) {
    b_.leidas.reserve(filas);
    b_.textos.reserve(filas * 40);
    paginas_grandes(b_.leidas.data(), b_.leidas.capacity() * sizeof(Leida));
    paginas_grandes(b_.textos.data(), b_.textos.capacity());
  }
  Sentencia consultar_rango(Bd& bd, const json& ids, const char* orden) {
    return bd.consultar("SELECT " + std::string(kColumnas) +
                            " FROM historial_reproduccion WHERE cancion_id IN (SELECT value FROM json_each(?3)) "
                            "AND fecha >= ?1 AND fecha <= ?2" +
                            orden,
                        desde_, hasta_, a_texto(ids));
  }
  // The campaign a play gives a report row to: its texts and song readable, and the filters keeping it.
  const Campana* campana_de(Sentencia& s, const AtribucionCampanas& atribucion) const {
    if (s.tipo(0) != SQLITE_TEXT || s.tipo(1) != SQLITE_TEXT || s.tipo(2) != SQLITE_TEXT || s.tipo(3) != SQLITE_INTEGER)
      return nullptr;
    const Campana* c = atribucion.buscar(s.entero(3), s.vista_texto(0));
    return c && pasa(*c) ? c : nullptr;
  }
  void guardar(Sentencia& f, size_t i) {
    if (f.tipo(5) != SQLITE_INTEGER) instantes_enteros_ = false;
    const std::string_view fecha = f.vista_texto(0), hora = f.vista_texto(1), comercial = f.vista_texto(2);
    b_.leidas.push_back(Leida{f.entero(5), f.entero(6), b_.textos.size(), static_cast<uint32_t>(fecha.size()),
                              static_cast<uint32_t>(hora.size()), static_cast<uint32_t>(comercial.size()),
                              static_cast<uint32_t>(i),
                              duracion_de(f).value_or(std::numeric_limits<double>::quiet_NaN())});
    b_.textos += fecha;
    b_.textos += hora;
    b_.textos += comercial;
  }

  const std::string& desde_;
  const std::string& hasta_;
  const std::optional<int64_t> cliente_id_, campana_id_;
  Borrador& b_;
  bool instantes_enteros_ = true;
  bool leidas_al_contar_ = false;
};

// Each campaign the filters keep, with its rows in the range.
std::vector<ResumenCampanaReporte> resumir(const std::vector<Campana>& campanas,
                                           const std::vector<std::string>& cliente,
                                           const std::vector<int64_t>& en_rango, const EmisionesAtribuidas& emisiones,
                                           const LecturaReporte& lectura, const std::string& desde,
                                           const std::string& hasta) {
  std::vector<ResumenCampanaReporte> resumen;
  for (size_t i = 0; i < campanas.size(); ++i) {
    const Campana& c = campanas[i];
    if (!lectura.pasa(c)) continue;
    if (en_rango[i] == 0 && !(c.fecha_inicio <= hasta && c.fecha_fin >= desde)) continue;
    ResumenCampanaReporte x;
    x.campana_id = clave_campana(c);
    x.campana = c.nombre;
    x.cliente = cliente[i];
    x.emisiones = en_rango[i];
    x.contratadas = c.total;
    if (auto t = emisiones.totales.find(x.campana_id); t != emisiones.totales.end()) x.total_emitidas = t->second;
    resumen.push_back(std::move(x));
  }
  return resumen;
}

// The report's reading: `fila` gets each row in order, and answers false to stop (the reader has
// gone: the reading fails with kSinLector); answers the summary.
Resultado<std::vector<ResumenCampanaReporte>> recorrer_reporte(Bd& bd, const std::string& desde,
                                                               const std::string& hasta,
                                                               std::optional<int64_t> cliente_id,
                                                               std::optional<int64_t> campana_id,
                                                               const std::function<bool(const FilaLeida&)>& fila) {
  // The campaigns, their plays over all dates and the rows of the range, all of one instant.
  std::optional<LecturaDeUnInstante> instante;
  if (auto abierta = capturar_bd([&] { instante.emplace(bd); }); !abierta) return fallo(abierta.error());
  LecturaReporte lectura(desde, hasta, cliente_id, campana_id);
  auto datos = leer_campanas_con_emisiones(
      bd, [&](Bd& base, const std::vector<Campana>& lista) { return lectura.contar(base, lista); });
  if (!datos) return fallo(datos.error());
  const std::vector<Campana>& campanas = datos->campanas;
  // Per campaign, by its place in the list: its client's name, its rows in the range.
  const size_t n = campanas.size();
  std::vector<std::string> cliente(n);
  for (size_t i = 0; i < n; ++i) cliente[i] = datos->cliente_de(campanas[i]);
  std::vector<int64_t> en_rango(n, 0);
  const auto& totales = datos->emisiones->totales;
  const AtribucionCampanas atribucion(campanas);

  // Only a song of a campaign the filters keep can give a row, so only those songs' plays are
  // read, through the index by song and date: the music that fills most of the history is never
  // touched.
  std::vector<Campana> elegibles;
  for (const auto& c : campanas)
    if (lectura.pasa(c)) elegibles.push_back(c);
  json ids = json::array();
  for (int64_t cancion : AtribucionCampanas(elegibles).canciones()) ids.push_back(cancion);
  bool sin_lector = false;
  auto leidas_ok = capturar_bd([&] {
    if (ids.empty()) return;
    if (!lectura.leidas_al_contar()) {
      // At most every play of the campaigns kept.
      size_t previstas = 0;
      for (const auto& c : elegibles)
        if (auto t = totales.find(clave_campana(c)); t != totales.end()) previstas += static_cast<size_t>(t->second);
      lectura.leer_rango(bd, ids, campanas, atribucion, previstas);
    }
    FilaLeida f;
    if (!lectura.instantes_enteros()) {
      lectura.entregar_en_orden_de_la_base(bd, ids, campanas, atribucion, [&](Sentencia& x, size_t i) {
        ++en_rango[i];
        f = {x.vista_texto(0),
             x.vista_texto(1),
             x.vista_texto(2),
             campanas[i].nombre,
             cliente[i],
             LecturaReporte::duracion_de(x),
             clave_campana(campanas[i]),
             i};
        sin_lector = !fila(f);
        return !sin_lector;
      });
      return;
    }
    lectura.entregar_en_orden([&](const Leida& l, std::string_view textos_fila) {
      ++en_rango[l.campana];
      f = {textos_fila.substr(0, l.largo_fecha),
           textos_fila.substr(l.largo_fecha, l.largo_hora),
           textos_fila.substr(l.largo_fecha + l.largo_hora),
           campanas[l.campana].nombre,
           cliente[l.campana],
           std::isnan(l.duracion) ? std::nullopt : std::optional<double>(l.duracion),
           clave_campana(campanas[l.campana]),
           l.campana};
      sin_lector = !fila(f);
      return !sin_lector;
    });
  });
  if (!leidas_ok) return fallo(leidas_ok.error());
  if (sin_lector) return fallo(kSinLector);
  if (auto cerrada = capturar_bd([&] { instante->terminar(); }); !cerrada) return fallo(cerrada.error());
  return resumir(campanas, cliente, en_rango, *datos->emisiones, lectura, desde, hasta);
}

void escribir_resumen(EscritorJson& e, const std::vector<ResumenCampanaReporte>& resumen) {
  e.clave("resumen");
  e.abrir_lista();
  for (const auto& x : resumen) {
    e.abrir_objeto();
    e.campo("campana_id", x.campana_id);
    e.campo("campana", x.campana);
    e.campo("cliente", x.cliente);
    e.campo("emisiones", x.emisiones);
    e.campo("contratadas", x.contratadas);
    e.campo("total_emitidas", x.total_emitidas);
    e.cerrar_objeto();
  }
  e.cerrar_lista();
}

void escribir_fila(EscritorJson& e, std::string_view fecha, std::string_view hora, std::string_view comercial,
                   std::string_view campana, std::string_view cliente, const std::optional<double>& duracion,
                   int64_t campana_id) {
  e.abrir_objeto();
  e.campo("fecha", fecha);
  e.campo("hora", hora);
  e.campo("comercial", comercial);
  e.campo("campana", campana);
  e.campo("cliente", cliente);
  e.campo("duracion", duracion);
  e.campo("campana_id", campana_id);
  e.cerrar_objeto();
}

}  // namespace

Resultado<ReporteComercial> armar_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                                    std::optional<int64_t> cliente_id,
                                                    std::optional<int64_t> campana_id) {
  ReporteComercial r;
  auto resumen = recorrer_reporte(bd, desde, hasta, cliente_id, campana_id, [&](const FilaLeida& f) {
    r.filas.push_back(FilaReporteComercial{std::string(f.fecha), std::string(f.hora), std::string(f.comercial),
                                           std::string(f.campana), std::string(f.cliente), f.duracion,
                                           f.campana_id});
    return true;
  });
  if (!resumen) return fallo(resumen.error());
  r.resumen = std::move(*resumen);
  return r;
}

Resultado<void> escribir_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                           std::optional<int64_t> cliente_id, std::optional<int64_t> campana_id,
                                           std::string& t, const Entregar* entregar, size_t pieza) {
  EscritorJson e(t);
  e.abrir_objeto();
  e.clave("filas");
  e.abrir_lista();
  // Each row is written as the writer would write it, its campaign's part once per campaign.
  std::vector<std::string> de_campana, cierre_de_campana;
  bool primera = true;
  EntregaEnPiezas entrega(t, entregar, pieza);
  auto resumen = recorrer_reporte(bd, desde, hasta, cliente_id, campana_id, [&](const FilaLeida& f) {
    if (f.lugar >= de_campana.size()) {
      de_campana.resize(f.lugar + 1);
      cierre_de_campana.resize(f.lugar + 1);
    }
    if (de_campana[f.lugar].empty()) {
      std::string& d = de_campana[f.lugar];
      d = ",\"campana\":";
      EscritorJson(d).texto(f.campana);
      d += ",\"cliente\":";
      EscritorJson(d).texto(f.cliente);
      d += ",\"duracion\":";
      cierre_de_campana[f.lugar] = fmt::format(",\"campana_id\":{}}}", f.campana_id);
    }
    t += primera ? "{\"fecha\":" : ",{\"fecha\":";
    primera = false;
    EscritorJson(t).texto(f.fecha);
    t += ",\"hora\":";
    EscritorJson(t).texto(f.hora);
    t += ",\"comercial\":";
    EscritorJson(t).texto(f.comercial);
    t += de_campana[f.lugar];
    if (f.duracion) EscritorJson(t).real(*f.duracion);
    else t += "null";
    t += cierre_de_campana[f.lugar];
    return entrega.si_toca();
  });
  if (!resumen) return fallo(resumen.error());
  e.cerrar_lista();
  escribir_resumen(e, *resumen);
  e.cerrar_objeto();
  return {};
}

Resultado<TextoJson> texto_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                             std::optional<int64_t> cliente_id, std::optional<int64_t> campana_id) {
  TextoJson t;
  auto r = escribir_reporte_comercial(bd, desde, hasta, cliente_id, campana_id, t.texto, nullptr, 0);
  if (!r) return fallo(r.error());
  return t;
}

json serializar_reporte_comercial(const ReporteComercial& r) {
  json filas = json::array();
  for (const auto& f : r.filas)
    filas.push_back(json{{"fecha", f.fecha},
                         {"hora", f.hora},
                         {"comercial", f.comercial},
                         {"campana", f.campana},
                         {"cliente", f.cliente},
                         {"duracion", f.duracion ? json(*f.duracion) : json(nullptr)},
                         {"campana_id", f.campana_id}});
  json resumen = json::array();
  for (const auto& x : r.resumen)
    resumen.push_back(json{{"campana_id", x.campana_id},
                           {"campana", x.campana},
                           {"cliente", x.cliente},
                           {"emisiones", x.emisiones},
                           {"contratadas", x.contratadas},
                           {"total_emitidas", x.total_emitidas}});
  return json{{"filas", std::move(filas)}, {"resumen", std::move(resumen)}};
}

TextoJson texto_reporte_comercial(const ReporteComercial& r) {
  TextoJson t;
  EscritorJson e(t.texto);
  e.abrir_objeto();
  e.clave("filas");
  e.abrir_lista();
  for (const auto& f : r.filas)
    escribir_fila(e, f.fecha, f.hora, f.comercial, f.campana, f.cliente, f.duracion, f.campana_id);
  e.cerrar_lista();
  escribir_resumen(e, r.resumen);
  e.cerrar_objeto();
  return t;
}

void registrar_comandos_reporte_comercial(TablaComandos& t) {
  t.registrar_texto("reporte_comercial", TipoComando::Sincrono,
              {arg::texto("desde"), arg::texto("hasta"), arg::opcional(arg::entero("clienteId")),
               arg::opcional(arg::entero("campanaId"))},
              [](const Args& a, Contexto& ctx) -> Resultado<Respuesta> {
                // Written as it is sent: a year's report is megabytes, never held whole.
                return Respuesta(FuenteJson{[&ctx, desde = a.texto("desde"), hasta = a.texto("hasta"),
                                             cliente = a.opt<int64_t>("clienteId"),
                                             campana = a.opt<int64_t>("campanaId")](
                                                std::string& destino, const Entregar& entregar) -> Resultado<void> {
                  auto base = abrir_base(ctx);
                  if (!base) return fallo(base.error());
                  return escribir_reporte_comercial(*base, desde, hasta, cliente, campana, destino, &entregar, kPiezaRespuesta);
                }});
              });
}

}  // namespace orquil
