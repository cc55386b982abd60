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
};

// A row of the range as read, before the rows are put in order.
struct Leida {
  int64_t timestamp, id;
  uint64_t desde;  // its texts, one after another in `textos` (as text: the whole row)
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

// The report's reading: `fila` gets each row in order; answers the summary.
Resultado<std::vector<ResumenCampanaReporte>> recorrer_reporte(Bd& bd, const std::string& desde, const std::string& hasta,
                                                               std::optional<int64_t> cliente_id,
                                                               std::optional<int64_t> campana_id,
                                                               std::string* salida,
                                                               const std::function<void(const FilaLeida&)>& fila) {
  // The campaigns, their plays over all dates and the rows of the range, all of one instant.
  std::optional<LecturaDeUnInstante> lectura;
  if (auto abierta = capturar_bd([&] { lectura.emplace(bd); }); !abierta) return fallo(abierta.error());
  auto datos = leer_campanas_con_emisiones(bd);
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
  // The rows come from the index by song and date and are put in the order the plays were
  // recorded here (plays of one instant in the order they were written): the database would sort
  // them through temporary files.
  Borrador& b = borrador();
  // Plain references, not a structured binding: the lambdas below take them.
  std::vector<Leida>& leidas = b.leidas;
  std::string& textos = b.textos;
  // At most every play of the campaigns kept: reserved once, and only what is read is touched.
  size_t previstas = 0;
  for (const auto& c : elegibles)
    if (auto t = totales.find(clave_campana(c)); t != totales.end()) previstas += static_cast<size_t>(t->second);
  leidas.reserve(previstas);
  textos.reserve(previstas * (salida ? 96 : 40));
  paginas_grandes(leidas.data(), leidas.capacity() * sizeof(Leida));
  paginas_grandes(textos.data(), textos.capacity());
  // Written as text, each row is written whole as it is read, its campaign's part once per
  // campaign; sorted, the rows are copied out in order.
  std::vector<std::string> de_campana, cierre_de_campana;
  if (salida) {
    de_campana.resize(n);
    cierre_de_campana.resize(n);
    for (size_t i = 0; i < n; ++i) {
      std::string& d = de_campana[i];
      d = ",\"campana\":";
      EscritorJson(d).texto((*campanas)[i].nombre);
      d += ",\"cliente\":";
      EscritorJson(d).texto(cliente[i]);
      d += ",\"duracion\":";
      cierre_de_campana[i] = fmt::format(",\"campana_id\":{}}}", clave_campana((*campanas)[i]));
    }
  }
  bool instantes_enteros = true;
  const char* const kColumnas = "SELECT fecha, hora, titulo, cancion_id, duracion, timestamp, id FROM historial_reproduccion ";
  auto leer = [&](Sentencia& s, auto&& cada) {
    while (s.paso()) {
      if (s.tipo(0) != SQLITE_TEXT || s.tipo(1) != SQLITE_TEXT || s.tipo(2) != SQLITE_TEXT ||
          s.tipo(3) != SQLITE_INTEGER)
        continue;
      const std::string_view fecha = s.vista_texto(0);
      const Campana* c = atribucion.buscar(s.entero(3), fecha);
      if (!c || !pasa_filtros(*c, cliente_id, campana_id)) continue;
      std::optional<double> duracion;
      const int tipo = s.tipo(4);
      if (tipo == SQLITE_INTEGER || tipo == SQLITE_FLOAT) {
        const double d = s.real(4);
        if (std::isfinite(d)) duracion = d;
      }
      cada(s, fecha, static_cast<size_t>(c - campanas->data()), duracion);
    }
  };
  auto leidas_ok = capturar_bd([&] {
    if (ids.empty()) return;
    auto s = bd.consultar(std::string(kColumnas) +
                              "WHERE cancion_id IN (SELECT value FROM json_each(?3)) AND fecha >= ?1 AND fecha <= ?2",
                          desde, hasta, a_texto(ids));
    leer(s, [&](Sentencia& f, std::string_view fecha, size_t i, std::optional<double> duracion) {
      if (f.tipo(5) != SQLITE_INTEGER) instantes_enteros = false;
      const size_t desde_texto = textos.size();
      Leida l{f.entero(5), f.entero(6), desde_texto, 0, 0, 0, static_cast<uint32_t>(i),
              duracion.value_or(std::numeric_limits<double>::quiet_NaN())};
      if (salida) {
        textos += "{\"fecha\":";
        EscritorJson(textos).texto(fecha);
        textos += ",\"hora\":";
        EscritorJson(textos).texto(f.vista_texto(1));
        textos += ",\"comercial\":";
        EscritorJson(textos).texto(f.vista_texto(2));
        textos += de_campana[i];
        if (duracion) EscritorJson(textos).real(*duracion);
        else textos += "null";
        textos += cierre_de_campana[i];
        l.largo = static_cast<uint32_t>(textos.size() - desde_texto);
        leidas.push_back(l);
        return;
      }
      const std::string_view hora = f.vista_texto(1), comercial = f.vista_texto(2);
      textos += fecha;
      textos += hora;
      textos += comercial;
      l.largo_fecha = static_cast<uint32_t>(fecha.size());
      l.largo_hora = static_cast<uint32_t>(hora.size());
      l.largo = static_cast<uint32_t>(comercial.size());
      leidas.push_back(l);
    });
    if (!instantes_enteros) {
      // An instant stored as a real or a text (never written so by the program): the database's
      // own order of mixed values, on its own reading.
      leidas.clear();
      auto o = bd.consultar(std::string(kColumnas) +
                                "WHERE cancion_id IN (SELECT value FROM json_each(?3)) AND fecha >= ?1 AND fecha <= ?2 "
                                "ORDER BY timestamp, id",
                            desde, hasta, a_texto(ids));
      FilaLeida f;
      leer(o, [&](Sentencia& x, std::string_view fecha, size_t i, std::optional<double> duracion) {
        ++en_rango[i];
        f = {fecha, x.vista_texto(1), x.vista_texto(2), (*campanas)[i].nombre, cliente[i], duracion,
             clave_campana((*campanas)[i])};
        fila(f);
      });
      return;
    }
    std::sort(leidas.begin(), leidas.end(),
              [](const Leida& a, const Leida& b) { return std::tie(a.timestamp, a.id) < std::tie(b.timestamp, b.id); });
    const std::string_view t = textos;
    if (salida) {
      // Room for the summary and the answer's envelope too: growing a year's text copies it whole.
      size_t resumen = 4096;
      for (size_t i = 0; i < n; ++i) resumen += 160 + 2 * ((*campanas)[i].nombre.size() + cliente[i].size());
      salida->reserve(salida->size() + textos.size() + leidas.size() + resumen);
      paginas_grandes(salida->data(), salida->capacity());
      bool primera = true;
      for (const Leida& l : leidas) {
        ++en_rango[l.campana];
        if (!primera) *salida += ',';
        primera = false;
        salida->append(t.substr(l.desde, l.largo));
      }
      return;
    }
    FilaLeida f;
    for (const Leida& l : leidas) {
      ++en_rango[l.campana];
      const std::string_view textos_fila = t.substr(l.desde, size_t{l.largo_fecha} + l.largo_hora + l.largo);
      f = {textos_fila.substr(0, l.largo_fecha), textos_fila.substr(l.largo_fecha, l.largo_hora),
           textos_fila.substr(l.largo_fecha + l.largo_hora), (*campanas)[l.campana].nombre, cliente[l.campana],
           std::isnan(l.duracion) ? std::nullopt : std::optional<double>(l.duracion),
           clave_campana((*campanas)[l.campana])};
      fila(f);
    }
  });
  if (!leidas_ok) return fallo(leidas_ok.error());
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
  auto resumen = recorrer_reporte(bd, desde, hasta, cliente_id, campana_id, nullptr, [&](const FilaLeida& f) {
    r.filas.push_back(FilaReporteComercial{std::string(f.fecha), std::string(f.hora), std::string(f.comercial),
                                           std::string(f.campana), std::string(f.cliente), f.duracion,
                                           f.campana_id});
  });
  if (!resumen) return fallo(resumen.error());
  r.resumen = std::move(*resumen);
  return r;
}

Resultado<TextoJson> texto_reporte_comercial(Bd& bd, const std::string& desde, const std::string& hasta,
                                             std::optional<int64_t> cliente_id, std::optional<int64_t> campana_id) {
  TextoJson t;
  EscritorJson e(t.texto);
  e.abrir_objeto();
  e.clave("filas");
  e.abrir_lista();
  // Rows read in order are written through the writer; rows put in order after reading are
  // written straight after the opening bracket, as the writer would have written them.
  auto resumen = recorrer_reporte(bd, desde, hasta, cliente_id, campana_id, &t.texto, [&](const FilaLeida& f) {
    escribir_fila(e, f.fecha, f.hora, f.comercial, f.campana, f.cliente, f.duracion, f.campana_id);
  });
  if (!resumen) return fallo(resumen.error());
  e.cerrar_lista();
  escribir_resumen(e, *resumen);
  e.cerrar_objeto();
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
              [](const Args& a, Contexto& ctx) -> Resultado<TextoJson> {
                auto base = abrir_base(ctx);
                if (!base) return fallo(base.error());
                return texto_reporte_comercial(*base, a.texto("desde"), a.texto("hasta"), a.opt<int64_t>("clienteId"),
                                               a.opt<int64_t>("campanaId"));
              });
}

}  // namespace orquil
