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

// The report's reading: `fila` gets each row in order, and answers false to stop (the reader has
// gone: the reading fails with kSinLector); answers the summary.
Resultado<std::vector<ResumenCampanaReporte>> recorrer_reporte(Bd& bd, const std::string& desde, const std::string& hasta,
                                                               std::optional<int64_t> cliente_id,
                                                               std::optional<int64_t> campana_id,
                                                               const std::function<bool(const FilaLeida&)>& fila) {
  // The campaigns, their plays over all dates and the rows of the range, all of one instant.
  std::optional<LecturaDeUnInstante> lectura;
  if (auto abierta = capturar_bd([&] { lectura.emplace(bd); }); !abierta) return fallo(abierta.error());
  // The rows come from the index by song and date and are put in the order the plays were
  // recorded here (plays of one instant in the order they were written): the database would sort
  // them through temporary files. Only the texts a row needs are kept until the rows are in order,
  // and each row's JSON is written after: on a fresh server every megabyte written here is a
  // megabyte the system must find first.
  Borrador& b = borrador();
  // Plain references, not a structured binding: the lambdas below take them.
  std::vector<Leida>& leidas = b.leidas;
  std::string& textos = b.textos;
  auto reservar = [&](size_t filas) {
    leidas.reserve(filas);
    textos.reserve(filas * 40);
    paginas_grandes(leidas.data(), leidas.capacity() * sizeof(Leida));
    paginas_grandes(textos.data(), textos.capacity());
  };
  bool instantes_enteros = true, sin_lector = false;
  const char* const kColumnas = "fecha, hora, titulo, cancion_id, duracion, timestamp, id";
  // The campaign a play gives a report row to: its texts and song readable, and the filters keeping it.
  auto campana_de = [&](Sentencia& s, const AtribucionCampanas& atribucion) -> const Campana* {
    if (s.tipo(0) != SQLITE_TEXT || s.tipo(1) != SQLITE_TEXT || s.tipo(2) != SQLITE_TEXT ||
        s.tipo(3) != SQLITE_INTEGER)
      return nullptr;
    const Campana* c = atribucion.buscar(s.entero(3), s.vista_texto(0));
    return c && pasa_filtros(*c, cliente_id, campana_id) ? c : nullptr;
  };
  auto duracion_de = [](Sentencia& s) -> std::optional<double> {
    const int tipo = s.tipo(4);
    if (tipo != SQLITE_INTEGER && tipo != SQLITE_FLOAT) return std::nullopt;
    const double d = s.real(4);
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  };
  auto guardar = [&](Sentencia& f, size_t i) {
    if (f.tipo(5) != SQLITE_INTEGER) instantes_enteros = false;
    const std::string_view fecha = f.vista_texto(0), hora = f.vista_texto(1), comercial = f.vista_texto(2);
    leidas.push_back(Leida{f.entero(5), f.entero(6), textos.size(), static_cast<uint32_t>(fecha.size()),
                           static_cast<uint32_t>(hora.size()), static_cast<uint32_t>(comercial.size()),
                           static_cast<uint32_t>(i), duracion_de(f).value_or(std::numeric_limits<double>::quiet_NaN())});
    textos += fecha;
    textos += hora;
    textos += comercial;
  };
  // When the campaigns' plays must be counted afresh (a fresh server, an edited history), they are
  // walked once: counted whole, and the range's rows kept on the way.
  bool leidas_al_contar = false;
  auto contar = [&](Bd& base, const std::vector<Campana>& lista) {
    const AtribucionCampanas atribucion(lista);
    ContadorEmisiones contador(atribucion);
    leidas.clear();
    textos.clear();
    instantes_enteros = true;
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
      if (fecha < desde || fecha > hasta) continue;
      if (const Campana* c = campana_de(*s, atribucion)) guardar(*s, static_cast<size_t>(c - lista.data()));
    }
    leidas_al_contar = true;
    return contador.terminar();
  };
  auto datos = leer_campanas_con_emisiones(bd, contar);
  if (!datos) return fallo(datos.error());
  const std::vector<Campana>* campanas = &datos->campanas;
  // Per campaign, by its place in the list: its client's name, its rows in the range.
  const size_t n = campanas->size();
  std::vector<std::string> cliente(n);
  for (size_t i = 0; i < n; ++i) cliente[i] = datos->cliente_de((*campanas)[i]);
  std::vector<int64_t> en_rango(n, 0);
  const auto& totales = datos->emisiones->totales;
  const AtribucionCampanas atribucion(*campanas);

  // Only a song of a campaign the filters keep can give a row, so only those songs' plays are
  // read, through the index by song and date: the music that fills most of the history is never
  // touched.
  std::vector<Campana> elegibles;
  for (const auto& c : *campanas)
    if (pasa_filtros(c, cliente_id, campana_id)) elegibles.push_back(c);
  json ids = json::array();
  for (int64_t cancion : AtribucionCampanas(elegibles).canciones()) ids.push_back(cancion);
  auto leer = [&](Sentencia& s, auto&& cada) {
    while (s.paso())
      if (const Campana* c = campana_de(s, atribucion))
        if (!cada(s, static_cast<size_t>(c - campanas->data()))) return;
  };
  auto leidas_ok = capturar_bd([&] {
    if (ids.empty()) return;
    if (!leidas_al_contar) {
      // At most every play of the campaigns kept.
      size_t previstas = 0;
      for (const auto& c : elegibles)
        if (auto t = totales.find(clave_campana(c)); t != totales.end()) previstas += static_cast<size_t>(t->second);
      leidas.clear();
      textos.clear();
      reservar(previstas);
      auto s = bd.consultar("SELECT " + std::string(kColumnas) +
                                " FROM historial_reproduccion WHERE cancion_id IN (SELECT value FROM json_each(?3)) "
                                "AND fecha >= ?1 AND fecha <= ?2",
                            desde, hasta, a_texto(ids));
      leer(s, [&](Sentencia& f, size_t i) {
        guardar(f, i);
        return true;
      });
    }
    if (!instantes_enteros) {
      // An instant stored as a real or a text (never written so by the program): the database's
      // own order of mixed values, on its own reading.
      leidas.clear();
      auto o = bd.consultar("SELECT " + std::string(kColumnas) +
                                " FROM historial_reproduccion WHERE cancion_id IN (SELECT value FROM json_each(?3)) "
                                "AND fecha >= ?1 AND fecha <= ?2 ORDER BY timestamp, id",
                            desde, hasta, a_texto(ids));
      FilaLeida f;
      leer(o, [&](Sentencia& x, size_t i) {
        ++en_rango[i];
        f = {x.vista_texto(0), x.vista_texto(1), x.vista_texto(2), (*campanas)[i].nombre, cliente[i], duracion_de(x),
             clave_campana((*campanas)[i]), i};
        sin_lector = !fila(f);
        return !sin_lector;
      });
      return;
    }
    std::sort(leidas.begin(), leidas.end(),
              [](const Leida& a, const Leida& b) { return std::tie(a.timestamp, a.id) < std::tie(b.timestamp, b.id); });
    const std::string_view t = textos;
    FilaLeida f;
    for (const Leida& l : leidas) {
      ++en_rango[l.campana];
      const std::string_view textos_fila = t.substr(l.desde, size_t{l.largo_fecha} + l.largo_hora + l.largo);
      f = {textos_fila.substr(0, l.largo_fecha), textos_fila.substr(l.largo_fecha, l.largo_hora),
           textos_fila.substr(l.largo_fecha + l.largo_hora), (*campanas)[l.campana].nombre, cliente[l.campana],
           std::isnan(l.duracion) ? std::nullopt : std::optional<double>(l.duracion),
           clave_campana((*campanas)[l.campana]), l.campana};
      if (!fila(f)) {
        sin_lector = true;
        return;
      }
    }
  });
  if (!leidas_ok) return fallo(leidas_ok.error());
  if (sin_lector) return fallo(kSinLector);
  if (auto cerrada = capturar_bd([&] { lectura->terminar(); }); !cerrada) return fallo(cerrada.error());

  std::vector<ResumenCampanaReporte> resumen;
  for (size_t i = 0; i < n; ++i) {
    const Campana& c = (*campanas)[i];
    if (!pasa_filtros(c, cliente_id, campana_id)) continue;
    if (en_rango[i] == 0 && !(c.fecha_inicio <= hasta && c.fecha_fin >= desde)) continue;
    ResumenCampanaReporte x;
    x.campana_id = clave_campana(c);
    x.campana = c.nombre;
    x.cliente = cliente[i];
    x.emisiones = en_rango[i];
    x.contratadas = c.total;
    if (auto t = totales.find(x.campana_id); t != totales.end()) x.total_emitidas = t->second;
    resumen.push_back(std::move(x));
  }
  return resumen;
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
