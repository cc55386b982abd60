/*
 * Reads, stores and summarises the rows of the play history. An entry from the page is parsed into
 * a record and inserted, while three queries give the rows of a date, its totals and the latest
 * dates. The queries report a bad row by throwing, and the commands run them through one wrapper
 * that opens the database and turns the throw into a failed result. Code that calls the queries
 * without that wrapper has to catch for itself.
 */
#include "scheduling/historial.hpp"

#include "audio/pletinas.hpp"
#include "core/base.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"

namespace orquil {

// The first required field that is missing or of the wrong type throws, and the catch turns it
// into a failed result with its message, so no half-read entry gets out.
Resultado<NuevaEntradaHistorial> leer_nueva_entrada_historial(const json& j) {
  try {
    CamposRegistro r(j, "NuevaEntradaHistorial",
                     {"usuario", "fecha", "hora", "timestamp", "titulo", "artista", "categoria", "tipo", "origen",
                      "cancion_id", "duracion", "fila_id", "relleno"});
    NuevaEntradaHistorial e;
    e.usuario = r.opt<std::string>("usuario");
    e.fecha = r.req<std::string>("fecha");
    e.hora = r.req<std::string>("hora");
    e.timestamp = r.req<int64_t>("timestamp");
    e.titulo = r.req<std::string>("titulo");
    e.artista = r.req<std::string>("artista");
    e.categoria = r.req<std::string>("categoria");
    e.tipo = r.req<std::string>("tipo");
    e.origen = r.req<std::string>("origen");
    e.cancion_id = r.opt<int64_t>("cancion_id");
    e.duracion = duracion_de_emision(r.opt<double>("duracion"));
    e.fila_id = r.opt<int64_t>("fila_id");
    // An entry that says nothing of `relleno` is an ordinary play.
    e.relleno = r.opt<bool>("relleno").value_or(false);
    return e;
  } catch (const std::exception& ex) {
    return fallo(ex.what());
  }
}

// Errors are left to the caller: both the page's command and the engine's writer call this inside
// `capturar_bd`.
void registrar_en_historial(Bd& bd, const NuevaEntradaHistorial& e) {
  bd.ejecutar(
      "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
      "cancion_id, duracion, usuario, fila_id, relleno) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "?13)",
      e.fecha, e.hora, e.timestamp, e.titulo, e.artista, e.categoria, e.tipo, e.origen, e.cancion_id, e.duracion,
      e.usuario.value_or("Admin"), e.fila_id, int64_t(e.relleno));
}

json historial_de_fecha(Bd& bd, const std::string& fecha) {
  // The numbers passed to the reader below are positions in this SELECT, so a column put in the
  // middle shifts all that follow it.
  auto s = bd.consultar(
      "SELECT id, fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, cancion_id, duracion, fila_id, "
      "relleno FROM historial_reproduccion WHERE fecha = ?1 ORDER BY timestamp ASC",
      fecha);
  json filas = json::array();
  while (s.paso()) {
    LectorFila f(s);
    // `cancion_id` and `duracion` are always present, null when the row has none; `fila_id` and
    // `relleno` appear only when they hold something, so a reader must allow for their absence.
    json fila{{"id", f.entero(0)},        {"fecha", f.texto(1)},     {"hora", f.texto(2)},
              {"timestamp", f.entero(3)}, {"titulo", f.texto(4)},    {"artista", f.texto(5)},
              {"categoria", f.texto(6)},  {"tipo", f.texto(7)},      {"origen", f.texto(8)},
              {"cancion_id", nullptr},    {"duracion", nullptr}};
    if (auto id = f.opt_entero(9)) fila["cancion_id"] = *id;
    if (auto d = f.opt_real(10)) fila["duracion"] = *d;
    if (auto id = f.opt_entero(11)) fila["fila_id"] = *id;
    if (f.opt_entero(12).value_or(0) != 0) fila["relleno"] = true;
    // The reader gathers its error while the fields are read, so one check after the last of them
    // covers the row, and it must come before the row joins the list.
    if (!f.ok()) throw ErrorBd(f.error());
    filas.push_back(std::move(fila));
  }
  return filas;
}

// The totals come from separate queries over the same date. A row of another type counts in
// `total_bloques` alone: with 7 songs, 2 manual rows and 1 of another type, the totals are 10, 7
// and 2.
json resumen_de_fecha(Bd& bd, const std::string& fecha) {
  auto contar = [&](const char* sql) {
    auto s = bd.consultar(sql, fecha);
    // COUNT without GROUP BY gives exactly one row, 0 when nothing matches, so there is always a
    // value to read.
    s.paso();
    return s.entero(0);
  };
  int64_t bloques = contar("SELECT COUNT(*) FROM historial_reproduccion WHERE fecha = ?1");
  int64_t canciones = contar("SELECT COUNT(*) FROM historial_reproduccion WHERE fecha = ?1 AND tipo = 'cancion'");
  int64_t manual = contar("SELECT COUNT(*) FROM historial_reproduccion WHERE fecha = ?1 AND tipo = 'manual'");
  // SUM skips null durations and is itself null when no row has one; COALESCE makes that 0.
  auto t = bd.consultar("SELECT COALESCE(SUM(duracion), 0) FROM historial_reproduccion WHERE fecha = ?1", fecha);
  t.paso();
  double tiempo = t.real(0);
  // Each category becomes a pair of text and count, the most played first; equal counts come in no
  // fixed order.
  auto g = bd.consultar(
      "SELECT categoria, COUNT(*) FROM historial_reproduccion WHERE fecha = ?1 GROUP BY categoria "
      "ORDER BY COUNT(*) DESC",
      fecha);
  json por_categoria = json::array();
  while (g.paso()) {
    LectorFila f(g);
    json par = json::array({f.texto(0), f.entero(1)});
    if (!f.ok()) throw ErrorBd(f.error());
    por_categoria.push_back(std::move(par));
  }
  return json{{"fecha", fecha},
              {"total_bloques", bloques},
              {"total_canciones", canciones},
              {"total_manual", manual},
              {"tiempo_total_seg", tiempo},
              {"por_categoria", std::move(por_categoria)}};
}

json fechas_con_historial(Bd& bd) {
  // Dates written YYYY-MM-DD sort as text in calendar order. The limit counts dates that hold
  // rows, not calendar days, so gaps do not shorten the list.
  auto s = bd.consultar("SELECT DISTINCT fecha FROM historial_reproduccion ORDER BY fecha DESC LIMIT 60");
  json fechas = json::array();
  while (s.paso()) {
    LectorFila f(s);
    std::string fecha = f.texto(0);
    if (!f.ok()) throw ErrorBd(f.error());
    fechas.push_back(std::move(fecha));
  }
  return fechas;
}

namespace {

// Runs `f` before returning, so the lambdas given to it may capture the command's arguments by
// reference. What `f` throws from the database comes back as a failed result.
template <class F>
Resultado<json> con_base(Contexto& ctx, F f) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  return capturar_bd([&] { return f(*bd); });
}

}  // namespace

// The insert answers null, so a page that wants to see the new row asks for the date again.
void registrar_comandos_historial(TablaComandos& t) {
  t.registrar("registrar_historial", TipoComando::Sincrono,
              {arg::registro<NuevaEntradaHistorial>("entrada", leer_nueva_entrada_historial)},
              [](const Args& a, Contexto& ctx) {
                return con_base(ctx, [&](Bd& bd) {
                  registrar_en_historial(bd, a.get<NuevaEntradaHistorial>("entrada"));
                  return json(nullptr);
                });
              });
  t.registrar("obtener_historial", TipoComando::Sincrono, {arg::texto("fecha")}, [](const Args& a, Contexto& ctx) {
    return con_base(ctx, [&](Bd& bd) { return historial_de_fecha(bd, a.texto("fecha")); });
  });
  t.registrar("obtener_resumen_dia", TipoComando::Sincrono, {arg::texto("fecha")}, [](const Args& a, Contexto& ctx) {
    return con_base(ctx, [&](Bd& bd) { return resumen_de_fecha(bd, a.texto("fecha")); });
  });
  t.registrar("obtener_fechas_con_historial", TipoComando::Sincrono, {},
              [](const Args&, Contexto& ctx) { return con_base(ctx, fechas_con_historial); });
}

}  // namespace orquil
