// Saving and validating a final log: times from the order, rule checks at the new times, gone
// songs, event cuts, and each hour's lateness and overrun.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "log/log_final.hpp"
#include "log/tiempos_log.hpp"

namespace orquil {
namespace {

using prueba::ContextoPrueba;
using prueba::Estacion;

json item_de(int64_t bloque, double duracion, std::optional<int64_t> cancion = {}, std::string tipo = "cancion") {
  json j = {{"hora", ""},          {"bloque_hora", bloque}, {"titulo", "Tema"},    {"artista", "Ana"},
            {"categoria", "Música"}, {"tipo", tipo},          {"duracion", duracion}};
  if (cancion) j["cancion_id"] = *cancion;
  return j;
}

ResumenHora hora_resumen(int64_t hora, std::optional<std::string> clock, int64_t objetivo = 3600,
                         std::vector<std::string> avisos = {}) {
  ResumenHora r;
  r.hora = hora;
  r.clock = std::move(clock);
  r.objetivo_seg = objetivo;
  r.avisos = std::move(avisos);
  r.desfase_seg = 777;
  return r;
}

// Stores a log with hour summaries the way the generator would, then validates it.
json validar(ContextoPrueba& c, const std::string& fecha, const json& items, std::vector<ResumenHora> resumen) {
  auto bd = abrir_base(*c.ctx);
  LogFinal log;
  log.fecha = fecha;
  log.generado_ms = 1;
  log.items = *leer_items_log(items);
  log.resumen = std::move(resumen);
  EXPECT_TRUE(escribir_log_final(*bd, log).ok());
  return c.ok("validar_log_final", {{"fecha", fecha}, {"offsetMin", 0}});
}

TEST(ValidacionLogFinal, LosAvisosDeCadaHora) {
  ContextoPrueba c;
  struct Caso {
    const char* nombre;
    json items;
    ResumenHora hora;
    int64_t real, desfase;
    std::vector<std::string> avisos;
  };
  // Hour 7 starts at 25200 s; an item of hour 6 running past it makes hour 7 late.
  const Caso casos[] = {
      {"a tiempo, justo", json::array({item_de(7, 3600)}), hora_resumen(7, "Día"), 3600, 0, {}},
      {"30 s tarde no es tarde", json::array({item_de(6, 3630), item_de(7, 3570)}), hora_resumen(7, "Día"), 3570, 0, {}},
      {"31 s tarde", json::array({item_de(6, 3631), item_de(7, 3569)}), hora_resumen(7, "Día"), 3569, 0,
       {"Empieza 31 s tarde porque la hora anterior se pasó"}},
      {"se pasa 90", json::array({item_de(7, 3690)}), hora_resumen(7, "Día"), 3690, 90, {}},
      {"se pasa 91", json::array({item_de(7, 3691)}), hora_resumen(7, "Día"), 3691, 91, {"Se pasa 1 min 31 s de su duración"}},
      {"le faltan 90", json::array({item_de(7, 3510)}), hora_resumen(7, "Día"), 3510, -90, {}},
      {"le faltan 91", json::array({item_de(7, 3509)}), hora_resumen(7, "Día", 3600, {"Le faltan viejo", "propio"}), 3509,
       -91, {"propio", "Le faltan 1 min 31 s para llenar la hora"}},
      {"sin clock: sin avisos nuevos, conserva el desfase", json::array({item_de(7, 4000)}),
       hora_resumen(7, std::nullopt, 3600, {"Se pasa viejo", "otro"}), 4000, 777, {"otro"}},
      {"hora sin elementos", json::array({item_de(8, 100)}), hora_resumen(7, "Día", 3600, {"Empieza viejo"}), 0, 777, {}},
  };
  for (const auto& caso : casos) {
    json log = validar(c, "2031-03-04", caso.items, {caso.hora});
    const json& r = log["resumen"][0];
    EXPECT_EQ(r["real_seg"], caso.real) << caso.nombre;
    EXPECT_EQ(r["desfase_seg"], caso.desfase) << caso.nombre;
    EXPECT_EQ(r["avisos"], json(caso.avisos)) << caso.nombre;
  }
}

json evento_de(int64_t bloque, int64_t hora_fija, const std::string& modo, const std::string& titulo, double duracion) {
  json j = item_de(bloque, duracion, std::nullopt, "manual");
  j["titulo"] = titulo;
  j["evento"] = true;
  j["hora_fija"] = hora_fija;
  j["modo"] = modo;
  return j;
}

TEST(ValidacionLogFinal, UnHuecoAntesDeUnEventoSeAvisa) {
  ContextoPrueba c;
  struct Caso {
    const char* nombre;
    double antes;  // the hour's one song, from 09:00:00; the event is at 09:55:00
    const char* modo;
    std::optional<std::string> clock;
    std::vector<std::string> avisos;
  };
  const Caso casos[] = {
      {"2 min justos", 3180, "esperar", "Pop", {}},
      {"2 min 1 s antes de uno que espera", 3179, "esperar", "Pop",
       {"Hueco de 2 min 1 s antes de este evento: no hay nada planeado de 09:52:59 a 09:55:00"}},
      {"antes de uno que corta", 2200, "corte", "Pop",
       {"Hueco de 18 min 20 s antes de este evento: no hay nada planeado de 09:36:40 a 09:55:00"}},
      {"una hora sin Clock solo tiene sus eventos", 2200, "esperar", std::nullopt, {}},
      {"lo que suena pasa del evento", 3400, "esperar", "Pop", {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    json ev = evento_de(9, 9 * 3600 + 55 * 60, caso.modo, "Noticias", 60);
    ev["avisos"] = {"Hueco de viejo"};
    json log = validar(c, "2031-03-04", json::array({item_de(9, caso.antes), ev}), {hora_resumen(9, caso.clock)});
    EXPECT_EQ(log["items"][1]["avisos"], json(caso.avisos));
    EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", "2031-03-04"}}), log);
  }
}

// An hour edited by hand so that its songs run past a cutting event of the next hour.
TEST(ValidacionLogFinal, LoQueQuedaTrasUnEventoQueCortaSeAvisa) {
  ContextoPrueba c;
  json log = validar(c, "2031-03-04",
                     json::array({item_de(9, 3500, std::nullopt, "manual"), item_de(9, 176), item_de(9, 208),
                                  evento_de(10, 10 * 3600, "corte", "Boletín 10", 120)}),
                     {hora_resumen(9, "Pop")});
  const json& it = log["items"];
  EXPECT_EQ(it[1]["hora"], "09:58:20");
  EXPECT_EQ(it[1]["avisos"], json::array({"Se corta a las 10:00:00 por el evento \"Boletín 10\" (se pierden 1:16)"}));
  EXPECT_EQ(it[2]["hora"], "10:01:16");
  EXPECT_EQ(it[2]["avisos"],
            json::array({"Queda después del corte de las 10:00:00 por el evento \"Boletín 10\": su hora ya terminó"}));
  EXPECT_EQ(it[3]["hora"], "10:00:00");
  EXPECT_EQ(log["resumen"][0]["real_seg"], 3600);
}

TEST(ValidacionLogFinal, CadaCancionSeRevisaContraLasAnterioresDelLog) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const int64_t musica = e.categoria("Rock");
  const auto ids = e.canciones(musica, 2);
  const int64_t jingle = e.cancion("Jingle", e.categoria("Cortinas", "jingle"));

  json evento = item_de(9, 200, ids[1]);
  evento["evento"] = true;
  evento["avisos"] = {"viejo"};
  json items = json::array({
      item_de(9, 240, ids[0]),
      item_de(9, 200, ids[0]),             // the same song 4 minutes later
      evento,                              // an event: never checked, still a play
      item_de(9, 200, ids[1]),             // 200 s after the event's audio
      item_de(9, 30, 99999),               // gone from the library
      item_de(9, 60, 99999, "manual"),     // a manual block keeps its warnings
      item_de(9, 30, jingle),
  });
  items[5]["avisos"] = {"propio"};
  json log = validar(c, "2031-03-04", items, {});
  const json& it = log["items"];
  EXPECT_EQ(it[0]["avisos"], json::array());
  EXPECT_EQ(it[1]["hora"], "09:04:00");
  // Each song has its own artist and album here, so all three separations break, in check order.
  EXPECT_EQ(it[1]["avisos"], json::array({"la misma canción sonó hace 4 min (regla: 180 min)",
                                          "el mismo artista sonó hace 4 min (regla: 30 min)",
                                          "el mismo álbum sonó hace 4 min (regla: 60 min)"}));
  EXPECT_EQ(it[2]["avisos"], json::array());
  EXPECT_EQ(it[3]["avisos"][0], "la misma canción sonó hace 3 min (regla: 180 min)");
  EXPECT_EQ(it[4]["avisos"], json::array({"Esta canción ya no está en la biblioteca"}));
  EXPECT_EQ(it[5]["avisos"], json::array({"propio"}));
  EXPECT_EQ(it[6]["avisos"], json::array());
}

// A log checked while its day airs: what sounded in an item's place (the automation starts rows up
// to 2 min early) is that item, so it is not a second play; a play before that still counts.
TEST(ValidacionLogFinal, LoQueYaSonoEnSuLugarSeCuentaUnaVez) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const auto ids = e.canciones(e.categoria("Rock"), 3);
  // An hour that has aired, two hours back (offsetMin 0: the log's day is the UTC day).
  const int64_t hora0 = div_piso(ahora_ms() - 2 * 3600000, 3600000) * 3600000;
  const std::string fecha = dias_a_fecha(div_piso(hora0, 86400000));
  const int64_t bloque = mod_piso(hora0 / 3600000, 24);
  auto emitida = [&](int64_t id, int64_t ms) {
    e.base().ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES (?1, '00:00:00', ?2, 'Emitida', '', '', 'cancion', 'auto', ?3, 180)",
        fecha, ms, id);
  };
  emitida(ids[0], hora0 - 20000);            // its row entered 20 s early
  emitida(ids[1], hora0 + 240000);           // on time
  emitida(ids[2], hora0 + 440000 - 1800000);  // half an hour before its place
  json log = validar(c, fecha, json::array({item_de(bloque, 240, ids[0]), item_de(bloque, 200, ids[1]),
                                            item_de(bloque, 200, ids[2])}), {});
  const json& it = log["items"];
  EXPECT_EQ(it[0]["avisos"], json::array());
  EXPECT_EQ(it[1]["avisos"], json::array());
  ASSERT_FALSE(it[2]["avisos"].empty());
  EXPECT_EQ(it[2]["avisos"][0], "la misma canción sonó hace 30 min (regla: 180 min)");
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", fecha}})["items"], it);
}

// A planned morning that has just aired, its plays in the history as the automation records them:
// on time, early, or running late, each play 30 to 60 s after its item was due to end. Each play is
// its item's own airing however late the day runs, so every check and the correction find what
// they find on the day that has not aired yet.
TEST(ValidacionLogFinal, UnDiaQueVaTardeCuentaCadaEmisionUnaVez) {
  // The log's local day is one where it is 11:30 now: its hours 8 to 10 have just aired.
  const int64_t ahora = ahora_ms();
  const int64_t offset = mod_piso(11 * 60 + 30 - mod_piso(div_piso(ahora, 60000), 1440) + 720, 1440) - 720;
  const int64_t dia = div_piso(ahora + offset * 60000, 86400000);
  const std::string fecha = dias_a_fecha(dia);
  const int64_t inicio_dia = dia * 86400000 - offset * 60000;
  // Each case on a station of its own, planned alike (the same song ids), holding the same day.
  std::optional<LogFinal> planeado;
  auto estacion = [&] {
    auto c = std::make_unique<ContextoPrueba>();
    Estacion(*c->ctx).planear_dia(fecha, mod_piso(dia + 4, 7));
    if (!planeado) {
      // Planned at 07:30 of that day, before its first hour: a day generated later starts at its hour.
      c->ok("generar_log_final", {{"fecha", fecha}, {"desdeHora", 8}, {"offsetMin", offset - 240}});
      auto bd = abrir_base(*c->ctx);
      planeado = (*leer_log_final(*bd, fecha))->log;
    }
    return c;
  };
  // What the checks and the correction say, the day as planned before each.
  auto revisar = [&](ContextoPrueba& c) {
    auto bd = abrir_base(*c.ctx);
    EXPECT_TRUE(escribir_log_final(*bd, *planeado).ok());
    json r = c.ok("validar_log_final", {{"fecha", fecha}, {"offsetMin", offset}});
    std::vector<std::string> avisos;
    for (const auto& i : r["items"])
      for (const auto& a : i["avisos"]) avisos.push_back(i["hora"].get<std::string>() + " " + a.get<std::string>());
    for (const auto& h : r["resumen"])
      for (const auto& a : h["avisos"])
        avisos.push_back(std::to_string(h["hora"].get<int64_t>()) + " h " + a.get<std::string>());
    EXPECT_TRUE(escribir_log_final(*bd, *planeado).ok());
    json cambios = c.ok("autocorregir_log_final", {{"fecha", fecha}, {"offsetMin", offset}})["cambios"];
    return std::make_pair(avisos, cambios);
  };
  const auto sin_emitir = revisar(*estacion());

  struct Caso {
    const char* nombre;
    // Where an item's play lies from its planned start, given its planned length and its place.
    int64_t (*emision)(int64_t inicio_ms, int64_t largo_ms, size_t k);
  };
  const Caso casos[] = {
      {"a tiempo", [](int64_t i, int64_t, size_t) { return i; }},
      {"hasta 2 min antes", [](int64_t i, int64_t, size_t k) { return i - 20000 - int64_t(k * 37 % 100) * 1000; }},
      {"30 a 60 s tras su fin",
       [](int64_t i, int64_t l, size_t k) { return i + l + 30000 + int64_t(k * 17 % 31) * 1000; }},
      {"60 s tras su fin", [](int64_t i, int64_t l, size_t) { return i + l + 60000; }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto c = estacion();
    auto bd = abrir_base(*c->ctx);
    size_t k = 0;
    for (const ItemLog& item : planeado->items) {
      if (!item.cancion_id) continue;
      const int64_t inicio = inicio_dia + texto_a_segundos(item.hora) * 1000;
      const int64_t ts = caso.emision(inicio, segundos_redondeados(item.duracion) * 1000, k++);
      ASSERT_LT(ts, ahora);
      bd->ejecutar(
          "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
          "cancion_id, duracion) VALUES (?1, '00:00:00', ?2, ?3, ?4, '', 'cancion', 'auto', ?5, ?6)",
          fecha, ts, item.titulo, item.artista, *item.cancion_id, item.duracion);
    }
    ASSERT_GT(k, 20u);
    const auto emitido = revisar(*c);
    EXPECT_EQ(emitido.first, sin_emitir.first);
    EXPECT_EQ(emitido.second, sin_emitir.second);
  }
}

TEST(ValidacionLogFinal, GuardarRecalculaYQuitaLaAprobacion) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const auto ids = e.canciones(e.categoria("Rock"), 1);

  json guardado = c.ok("guardar_log_final",
                       {{"fecha", "2031-03-05"}, {"items", json::array({item_de(7, 200.4, ids[0]), item_de(7, 199.5)})}});
  EXPECT_EQ(guardado["editado"], true);
  EXPECT_EQ(guardado["resumen"], json::array());
  EXPECT_EQ(guardado["items"][1]["hora"], "07:03:20");
  EXPECT_EQ(guardado["items"][0]["duracion"], 200.4);

  json aprobado = c.ok("aprobar_log_final", {{"fecha", "2031-03-05"}, {"aprobar", true}});
  ASSERT_EQ(aprobado["aprobado"], true);
  json otra = c.ok("guardar_log_final",
                   {{"fecha", "2031-03-05"}, {"items", json::array({item_de(7, 10)})}, {"offsetMin", nullptr}});
  EXPECT_EQ(otra["aprobado"], false);
  EXPECT_TRUE(otra["aprobado_ms"].is_null());
  EXPECT_GE(otra["generado_ms"].get<int64_t>(), aprobado["generado_ms"].get<int64_t>());

  // Bad input is refused before anything is stored.
  const json antes = c.ok("obtener_log_final", {{"fecha", "2031-03-05"}});
  json fraccion = item_de(7, 10);
  fraccion["bloque_hora"] = 7.5;
  EXPECT_NE(c.error("guardar_log_final", {{"fecha", "2031-03-05"}, {"items", json::array({fraccion})}})
                .find("invalid args `items` for command `guardar_log_final`"),
            std::string::npos);
  EXPECT_EQ(c.error("guardar_log_final", {{"fecha", "2031-3-5x"}, {"items", json::array()}}), "Fecha no válida");
  EXPECT_TRUE(c.ok("obtener_log_final", {{"fecha", "2031-3-5x"}}).is_null());
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", "2031-03-05"}}), antes);
}

TEST(ValidacionLogFinal, UnLogDanadoNoSePierde) {
  ContextoPrueba c;
  EXPECT_EQ(c.error("validar_log_final", {{"fecha", "2031-01-01"}, {"offsetMin", 0}}),
            "Ese día todavía no tiene Final Log");
  auto bd = abrir_base(*c.ctx);
  bd->ejecutar("INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES ('2031-01-01', 1, '[1]', '[]')");
  bd->ejecutar(
      "INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES ('2031-01-02', 1, '[]', 'dañado')");
  auto fila = [&](const char* fecha) {
    auto s = bd->consultar("SELECT items || '|' || resumen || '|' || generado_ms FROM logs_finales WHERE fecha = ?1",
                           fecha);
    s.paso();
    return s.texto(0);
  };
  const std::string uno = fila("2031-01-01"), dos = fila("2031-01-02");
  for (const char* fecha : {"2031-01-01", "2031-01-02"})
    EXPECT_EQ(c.error("validar_log_final", {{"fecha", fecha}, {"offsetMin", 0}}), kLogFinalDanado);
  EXPECT_EQ(fila("2031-01-01"), uno);
  EXPECT_EQ(fila("2031-01-02"), dos);

  // The operator's own items replace the damaged ones; the damaged summary stays as it was.
  c.ok("guardar_log_final", {{"fecha", "2031-01-02"}, {"items", json::array({item_de(3, 60)})}});
  EXPECT_EQ(fila("2031-01-02").substr(fila("2031-01-02").find('|') + 1, 7), "dañado");
}

TEST(ValidacionLogFinal, DeExtremoAExtremoPorElServidor) {
  prueba::ServidorPrueba s;
  auto ok = [&](const std::string& comando, const json& args) {
    json r = s.comando(comando, args);
    EXPECT_EQ(r["ok"], true) << comando << ": " << r.dump();
    return r["valor"];
  };
  ok("guardar_log_final", {{"fecha", "2031-04-01"}, {"items", json::array({item_de(10, 60), item_de(10, 30)})},
                           {"offsetMin", -300}});
  json validado = ok("validar_log_final", {{"fecha", "2031-04-01"}, {"offsetMin", -300}});
  EXPECT_EQ(validado["items"][1]["hora"], "10:01:00");
  EXPECT_EQ(ok("aprobar_log_final", {{"fecha", "2031-04-01"}, {"aprobar", true}})["aprobado"], true);
  ok("guardar_log_final", {{"fecha", "2031-04-01"}, {"items", json::array({item_de(10, 60)})}});
  json lista = ok("listar_logs_finales", json::object());
  EXPECT_EQ(a_texto(lista), R"([{"fecha":"2031-04-01","editado":true,"elementos":1,"aprobado":false}])");
}

}  // namespace
}  // namespace orquil
