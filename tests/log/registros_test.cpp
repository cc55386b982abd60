// The final log's records as stored and answered, and the commands that read, list and approve it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "log/log_final.hpp"
#include "log/tiempos_log.hpp"

namespace orquil {
namespace {

using prueba::ContextoPrueba;

// The seven members set here are enough for leer_item_log to accept the item. Members in `extra`
// are laid over them, so a case can replace one (`bloque_hora` 7.5) or add one (`extra` 1) without
// spelling out the rest.
json item_minimo(json extra = json::object()) {
  json j = {{"hora", ""},          {"bloque_hora", 7},      {"titulo", "Tema"},
            {"artista", "Ana"},    {"categoria", "Música"}, {"tipo", "cancion"},
            {"duracion", 180}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

// Sets just title, type and length; the optional members stay empty, so text written from it also
// covers the null side of the record.
ItemLog item_de_prueba(double duracion) {
  ItemLog i;
  i.titulo = "t";
  i.tipo = "cancion";
  i.duracion = duracion;
  return i;
}

// Seven members go in and twenty come out: those left out are filled with null, an empty text, an
// empty list or false. The length goes in as the integer 180 and comes back as 180.0 because the
// record holds a double.
TEST(RegistrosLogFinal, UnItemMinimoVuelveConSusVeinteMiembrosEnOrden) {
  auto i = leer_item_log(item_minimo());
  ASSERT_TRUE(i.ok()) << i.error();
  // Comparing text instead of JSON values also fixes the order of the members and how the numbers
  // are written.
  EXPECT_EQ(a_texto(item_log_a_json(*i)),
            R"({"hora":"","bloque_hora":7,"titulo":"Tema","artista":"Ana","categoria":"Música",)"
            R"("categoria_musical":null,"tipo":"cancion","ruta":null,"cancion_id":null,"duracion":180.0,)"
            R"("clock":"","avisos":[],"motivo":"","evento":false,"hora_fija":null,"modo":"","corte":null,)"
            R"("campana_id":null,"campana":null,"cliente":null})");
}

// The log is written straight to text for storage and answers; it must be the tree's text byte for byte.
TEST(RegistrosLogFinal, ElTextoEscritoEsElDelArbol) {
  // All twenty members get a value here, so the optional ones are written as something other than
  // null. A member added to ItemLog needs a line here too, or its filled form goes uncompared.
  ItemLog lleno;
  lleno.hora = "07:03:20";
  lleno.bloque_hora = 7;
  // Quote, backslash, tab, a bare control character and non-ASCII letters take different escaping
  // paths, and both writers must choose the same one.
  lleno.titulo = "Canción \"rara\" \\ con\ttab\x01 y ñ";
  lleno.artista = "Ana";
  lleno.categoria = "Comercial";
  lleno.categoria_musical = "Pop";
  lleno.tipo = "cancion";
  lleno.ruta = "/m/ü.mp3";
  lleno.cancion_id = -3;
  lleno.duracion = 199.25;
  lleno.clock = "Hora";
  lleno.avisos = {"uno", "dos\n"};
  lleno.motivo = "m";
  lleno.evento = true;
  lleno.hora_fija = 28000;
  lleno.modo = "corte";
  lleno.corte = "Tanda";
  lleno.campana_id = INT64_MAX;
  lleno.campana = "C";
  lleno.cliente = "Cl";
  // These are the spots where two number writers could part: a whole number, a short fraction,
  // both exponent signs, negative zero, and the values JSON has no number for.
  const double duraciones[] = {180, 0.1, 1e-7, 1e300, -0.0, std::nan(""), INFINITY};
  LogFinal log;
  log.fecha = "2026-12-16";
  log.generado_ms = 1765000000000;
  log.aprobado = true;
  log.aprobado_ms = 5;
  for (double d : duraciones) {
    ItemLog i = item_de_prueba(d);
    log.items.push_back(i);
    // Each length is first written alone, so a failure names it; the same items then go through
    // the whole log below.
    EXPECT_EQ(serializar_items_log({i}), a_texto(items_log_a_json({i}))) << d;
  }
  log.items.push_back(lleno);
  ResumenHora r;
  r.hora = 7;
  r.clock = "Hora";
  r.avisos = {"a"};
  r.desfase_seg = -61;
  // One summary with values and one left at its defaults, so both forms of its members are
  // written.
  log.resumen = {r, ResumenHora{}};
  EXPECT_EQ(serializar_items_log(log.items), a_texto(items_log_a_json(log.items)));
  EXPECT_EQ(serializar_resumenes_hora(log.resumen), a_texto(resumenes_hora_a_json(log.resumen)));
  EXPECT_EQ(serializar_log_final(log), a_texto(log_final_a_json(log)));
  // The second comparison covers what the first could not: a log with no approval time and with
  // both lists empty.
  log.aprobado_ms.reset();
  log.items.clear();
  log.resumen.clear();
  EXPECT_EQ(serializar_log_final(log), a_texto(log_final_a_json(log)));
}

// Each case changes one member of an item that is otherwise valid, so the result depends on that
// member alone.
TEST(RegistrosLogFinal, LasReglasDeLecturaDeUnItem) {
  struct Caso {
    const char* nombre;
    json extra;
    bool vale;
  };
  // Null is accepted for `hora_fija` and `categoria_musical` but refused for `clock`, `avisos` and
  // `evento`, which may be left out but not nulled. 7.0 is refused as an hour although it is
  // whole, because JSON reads it as a floating number. 18446744073709551615 is 2^64 - 1, past what
  // a signed 64-bit id can hold.
  const Caso casos[] = {
      {"bloque_hora fraccionario", {{"bloque_hora", 7.0}}, false},
      {"clock nulo", {{"clock", nullptr}}, false},
      {"avisos nulos", {{"avisos", nullptr}}, false},
      {"evento nulo", {{"evento", nullptr}}, false},
      {"hora_fija nula", {{"hora_fija", nullptr}}, true},
      {"categoria_musical nula", {{"categoria_musical", nullptr}}, true},
      {"miembro desconocido", {{"color", "#fff"}}, true},
      {"cancion_id fuera del rango con signo", {{"cancion_id", 18446744073709551615ull}}, false},
      {"avisos con un número", {{"avisos", json::array({"a", 3})}}, false},
      {"duracion como texto", {{"duracion", "180"}}, false},
  };
  for (const auto& c : casos) {
    auto r = leer_item_log(item_minimo(c.extra));
    EXPECT_EQ(r.ok(), c.vale) << c.nombre;
  }
  // The title is one of the members that has no default, so its absence fails the read.
  json sin_titulo = item_minimo();
  sin_titulo.erase("titulo");
  EXPECT_FALSE(leer_item_log(sin_titulo).ok());
}

// Reading a list is all or nothing: one unreadable item gives an error for the list and not a
// shorter list, which would lose rows if it were saved again.
TEST(RegistrosLogFinal, UnElementoMaloHaceIlegibleLaListaEntera) {
  const std::string buena = a_texto(json::array({item_minimo(), item_minimo()}));
  EXPECT_EQ(leer_items_log_texto(buena)->size(), 2u);
  EXPECT_FALSE(leer_items_log_texto(a_texto(json::array({item_minimo(), item_minimo({{"bloque_hora", 7.5}})}))).ok());
  EXPECT_FALSE(leer_items_log_texto("[{}]").ok());
  // An empty text is an error, not an empty list; the empty list is stored as "[]".
  EXPECT_FALSE(leer_items_log_texto("").ok());
  EXPECT_FALSE(leer_items_log_texto("[] x").ok());
  // A member given twice is ambiguous.
  EXPECT_FALSE(leer_items_log_texto(R"([{"hora":"","hora":"","bloque_hora":1,"titulo":"","artista":"",)"
                                    R"("categoria":"","tipo":"manual","duracion":1}])")
                   .ok());
  // A summary may leave out `desfase_seg`, which reads as 0, but not `avisos`: the same text
  // without it is refused below.
  auto r = leer_resumenes_hora_texto(R"([{"hora":3,"objetivo_seg":3600,"real_seg":0,"avisos":[]}])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0].desfase_seg, 0);
  EXPECT_FALSE(leer_resumenes_hora_texto(R"([{"hora":3,"objetivo_seg":3600,"real_seg":0}])").ok());
}

// These conversions accept any input and clamp it instead of failing, since lengths and times may
// come from outside the program.
TEST(TiemposLogFinal, TextosDeHoraYDeDuracion) {
  EXPECT_EQ(segundos_a_hora(3661), "01:01:01");
  // 90000 s is 25 hours; the text stops at the last second of the day instead of wrapping round to
  // 01:00:00.
  EXPECT_EQ(segundos_a_hora(90000), "23:59:59");
  EXPECT_EQ(segundos_a_hora(-5), "00:00:00");
  EXPECT_EQ(texto_duracion(59), "59 s");
  EXPECT_EQ(texto_duracion(60), "1 min 0 s");
  EXPECT_EQ(texto_duracion(725), "12 min 5 s");
  EXPECT_EQ(texto_duracion(-75), "1 min 15 s");
  // The sign is dropped, but INT64_MIN has no positive counterpart in 64 signed bits, so a plain
  // negation would overflow. Its size is 9223372036854775808 s, which is 153722867280912930
  // minutes and 8 seconds.
  EXPECT_EQ(texto_duracion(INT64_MIN), "153722867280912930 min 8 s");
  EXPECT_EQ(segundos_redondeados(199.5), 200);
  // Halves round away from zero: 199.5 gives 200 and -0.5 gives -1. NaN becomes 0, and values too
  // large stop at the integer limit.
  EXPECT_EQ(segundos_redondeados(-0.5), -1);
  EXPECT_EQ(segundos_redondeados(std::nan("")), 0);
  EXPECT_EQ(segundos_redondeados(1e300), INT64_MAX);
}

// Builds an item for the time calculation. `hora` is left empty because recalcular_horas_log fills
// it in; `fija` is in seconds from midnight and `modo` says how a fixed event enters.
ItemLog item(int64_t bloque, double duracion, std::optional<int64_t> fija = {}, std::string modo = "") {
  ItemLog i;
  i.bloque_hora = bloque;
  i.titulo = "t";
  i.tipo = "cancion";
  i.duracion = duracion;
  i.hora_fija = fija;
  i.modo = std::move(modo);
  return i;
}

// recalcular_horas_log writes `hora` into the items it is given and returns start and end seconds
// indexed by hour of the day.
TEST(TiemposLogFinal, LasHorasSeRecalculanDelOrden) {
  // Block 7 starts at 7 x 3600 = 25200. The lengths count as 200 s each, so the second item starts
  // at 25400, which is 07:03:20, and the block ends at 25600.
  std::vector<ItemLog> items = {item(7, 200.4), item(7, 199.5)};
  auto tramos = recalcular_horas_log(items);
  EXPECT_EQ(items[0].hora, "07:00:00");
  EXPECT_EQ(items[1].hora, "07:03:20");
  EXPECT_EQ(tramos[7].inicio, 25200);
  EXPECT_EQ(tramos[7].fin, 25600);

  // A cutting event that opens a new block starts at its time and cuts the hour before it back.
  std::vector<ItemLog> corte = {item(7, 3700), item(8, 60, 28000, "corte")};
  // Uncut, hour 7 would run to 25200 + 3700 = 28900. The event at 28000 ends it there, and starts
  // at 07:46:40 although it belongs to block 8.
  tramos = recalcular_horas_log(corte);
  EXPECT_EQ(corte[1].hora, "07:46:40");
  EXPECT_EQ(tramos[7].fin, 28000);
  // Never before the earlier block's own start.
  std::vector<ItemLog> antes = {item(7, 100), item(8, 60, 100, "corte")};
  tramos = recalcular_horas_log(antes);
  // The event asks for second 100, long before hour 7 starts at 25200, so the hour shrinks to zero
  // length and does not end before it begins.
  EXPECT_EQ(tramos[7].fin, 25200);

  // A waiting event whose time has passed starts when what sounds ends.
  std::vector<ItemLog> espera = {item(7, 400), item(7, 30, 25300, "esperar")};
  recalcular_horas_log(espera);
  // The event was due at 25300, but the song before it ends at 25200 + 400 = 25600, so it starts
  // at 07:06:40.
  EXPECT_EQ(espera[1].hora, "07:06:40");

  // Lengths the page sends beyond every range saturate instead of wrapping.
  std::vector<ItemLog> enorme = {item(23, 1e300), item(23, 10)};
  tramos = recalcular_horas_log(enorme);
  // The end of the hour stops at INT64_MAX, and the time shown for the next item is held at the
  // end of the day.
  EXPECT_EQ(enorme[1].hora, "23:59:59");
  EXPECT_EQ(tramos[23].fin, INT64_MAX);
}

TEST(TiemposLogFinal, AvisoDeCortePorEvento) {
  // The first item starts at 11:55:00 and the event is fixed at 43200, which is 12:00:00, so only
  // the first 300 s fit. It also carries an unrelated warning and an old cut warning, to tell
  // apart what is kept from what is replaced.
  auto con_horas = [](double duracion) {
    std::vector<ItemLog> items = {item(11, duracion), item(12, 60, 43200, "corte")};
    items[0].hora = "11:55:00";
    items[0].avisos = {"otro aviso", "Se corta a las viejo"};
    items[1].titulo = "Noticias";
    return items;
  };
  auto items = con_horas(330);
  marcar_cortes_por_evento(items);
  // The second pass must not add the warning again: earlier cut warnings, recognised by how they
  // begin, are removed before a new one is written. 330 s against 300 s loses 0:30.
  marcar_cortes_por_evento(items);
  EXPECT_EQ(items[0].avisos,
            (std::vector<std::string>{"otro aviso", "Se corta a las 12:00:00 por el evento \"Noticias\" (se pierden 0:30)"}));
  // 302 s loses only 2 s, which is too little for a warning, yet the old one is still removed.
  items = con_horas(302);
  marcar_cortes_por_evento(items);
  EXPECT_EQ(items[0].avisos, (std::vector<std::string>{"otro aviso"}));
}

// A stored row written directly, as an older version or a damaged file would leave it.
void guardar_fila(ContextoPrueba& c, const std::string& fecha, const std::string& items, const std::string& resumen,
                  int aprobado = 0) {
  // Going round the commands lets a test store text they would refuse to write. `aprobado_ms` is
  // not set, so a row can be approved without a time.
  auto bd = abrir_base(*c.ctx);
  ASSERT_TRUE(bd.ok());
  bd->ejecutar(
      "INSERT OR REPLACE INTO logs_finales (fecha, generado_ms, editado, items, resumen, aprobado) "
      "VALUES (?1, 5, 0, ?2, ?3, ?4)",
      fecha, items, resumen, aprobado);
}

// Joins the stored columns into one text, so that a single comparison shows whether any of them
// changed. COALESCE is needed because in SQL joining a NULL makes the whole result NULL. No row
// gives an empty text.
std::string fila_cruda(ContextoPrueba& c, const std::string& fecha) {
  auto bd = abrir_base(*c.ctx);
  auto s = bd->consultar(
      "SELECT generado_ms || '|' || editado || '|' || items || '|' || resumen || '|' || aprobado || '|' || "
      "COALESCE(aprobado_ms, 'null') FROM logs_finales WHERE fecha = ?1",
      fecha);
  return s.paso() ? s.texto(0) : "";
}

TEST(ComandosLogFinal, LeerListarYAprobar) {
  ContextoPrueba c;
  // Reading a day without a log answers null and is not an error; approving it is one.
  EXPECT_TRUE(c.ok("obtener_log_final", {{"fecha", "2030-05-01"}}).is_null());
  EXPECT_EQ(c.error("aprobar_log_final", {{"fecha", "2030-05-01"}, {"aprobar", true}}),
            "Ese día todavía no tiene Final Log");

  const std::string items = a_texto(json::array({item_minimo({{"extra", 1}})}));
  guardar_fila(c, "2030-05-01", items, "[]");
  json log = c.ok("obtener_log_final", {{"fecha", "2030-05-01"}});
  // The stored item has an unknown member, `extra`; the answer carries just the twenty known ones.
  EXPECT_EQ(log["items"][0].size(), 20u);
  EXPECT_EQ(log["aprobado"], false);
  EXPECT_TRUE(log["aprobado_ms"].is_null());
  // The date is matched as written: without its padding zeros it does not find the row of
  // 2030-05-01.
  EXPECT_TRUE(c.ok("obtener_log_final", {{"fecha", "2030-5-1"}}).is_null());

  json aprobado = c.ok("aprobar_log_final", {{"fecha", "2030-05-01"}, {"aprobar", true}});
  EXPECT_EQ(aprobado["aprobado"], true);
  EXPECT_TRUE(aprobado["aprobado_ms"].is_number_integer());
  // Reading again must give what the approval answered, time included, which shows that it was
  // stored and not just returned.
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", "2030-05-01"}}), aprobado);
  json quitado = c.ok("aprobar_log_final", {{"fecha", "2030-05-01"}, {"aprobar", false}});
  EXPECT_EQ(quitado["aprobado"], false);
  // Withdrawing the approval also clears its time, so the two members do not contradict each
  // other.
  EXPECT_TRUE(quitado["aprobado_ms"].is_null());

  guardar_fila(c, "2030-05-02", "[]", "[]");
  EXPECT_EQ(c.error("aprobar_log_final", {{"fecha", "2030-05-02"}, {"aprobar", true}}),
            "No se puede aprobar un Final Log vacío");
  // The ban on empty logs covers approving only; withdrawing works, so a day cannot get stuck as
  // approved.
  EXPECT_EQ(c.ok("aprobar_log_final", {{"fecha", "2030-05-02"}, {"aprobar", false}})["aprobado"], false);
}

// A log read back soon after it was written comes from what was kept with its text; the row is
// still what counts: another text under the same date (a row changed by hand, by another copy of
// the program) reads as that text.
TEST(ComandosLogFinal, LoLeidoEsSiempreLaFilaGuardada) {
  ContextoPrueba c;
  json item = item_minimo();
  c.ok("guardar_log_final", {{"fecha", "2030-07-01"}, {"items", json::array({item, item})}});
  json leido = c.ok("obtener_log_final", {{"fecha", "2030-07-01"}});
  ASSERT_EQ(leido["items"].size(), 2u);
  EXPECT_EQ(leido["items"][1]["titulo"], "Tema");

  auto bd = abrir_base(*c.ctx);
  // Changes the stored text behind the commands' back. The quotes in the pattern make it match the
  // whole title, in both items.
  bd->ejecutar("UPDATE logs_finales SET items = replace(items, '\"Tema\"', '\"Otro\"') WHERE fecha = ?1",
               "2030-07-01");
  leido = c.ok("obtener_log_final", {{"fecha", "2030-07-01"}});
  EXPECT_EQ(leido["items"][0]["titulo"], "Otro");
  EXPECT_EQ(leido["items"][1]["titulo"], "Otro");
  // And what a command changed in its copy never reaches the next reader.
  json aprobado = c.ok("aprobar_log_final", {{"fecha", "2030-07-01"}, {"aprobar", true}});
  // The approval also starts from the changed row; had it used the kept log, it would have written
  // "Tema" back.
  EXPECT_EQ(aprobado["items"][0]["titulo"], "Otro");
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", "2030-07-01"}}), aprobado);
}

// What the next command reads from what was kept is what reading the stored row gives: a length
// that is not a number is refused before anything is written (it would be stored as null and the
// log read as damaged), and a title that is not UTF-8 is kept as the stored text has it.
TEST(ComandosLogFinal, LoGuardadoSeLeeComoSeEscribio) {
  ContextoPrueba c;
  auto bd = abrir_base(*c.ctx);
  LogFinal log;
  log.fecha = "2030-08-01";
  log.generado_ms = 1;
  log.items = {item_de_prueba(180)};
  ASSERT_TRUE(guardar_y_responder_log_final(*bd, log).ok());
  // A valid log is stored first, so a refused write has something it could damage; the raw row is
  // compared after each attempt.
  const std::string antes = fila_cruda(c, "2030-08-01");
  for (double d : {double(INFINITY), -double(INFINITY), std::nan("")}) {
    LogFinal malo = log;
    // The bad item goes after a good one, so the check must look past the first, and the message
    // must name the right item by title and time.
    malo.items.push_back(item_de_prueba(d));
    malo.items.back().titulo = "Sin fin";
    malo.items.back().hora = "09:00:00";
    const auto r = guardar_y_responder_log_final(*bd, malo);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No se guardó el Final Log: \"Sin fin\" (09:00:00) tiene una duración que no es un número "
                         "válido; revisa sus puntos de entrada y salida.");
    // Both ways of writing a log refuse it, so the check cannot be skipped by using the one that
    // gives no answer.
    EXPECT_FALSE(escribir_log_final(*bd, malo).ok());
    EXPECT_EQ(fila_cruda(c, "2030-08-01"), antes);
  }

  // Neither byte is valid UTF-8 here. Writing turns each into U+FFFD, and the log kept in memory
  // must show the same title, or a reader would see something the row does not hold.
  log.items[0].titulo = "Caf\xe9 \xff";
  ASSERT_TRUE(guardar_y_responder_log_final(*bd, log).ok());
  auto s = bd->consultar("SELECT items FROM logs_finales WHERE fecha = '2030-08-01'");
  ASSERT_TRUE(s.paso());
  const auto del_texto = leer_items_log_texto(s.texto(0));
  ASSERT_TRUE(del_texto.ok());
  auto leido = leer_log_final(*bd, "2030-08-01");
  ASSERT_TRUE(leido.ok() && *leido);
  ASSERT_EQ((*leido)->log.items.size(), 1u);
  EXPECT_EQ((*leido)->log.items[0].titulo, (*del_texto)[0].titulo);
  EXPECT_EQ((*del_texto)[0].titulo, "Caf\uFFFD \uFFFD");
}

TEST(ComandosLogFinal, UnLogDanadoNoSeReescribe) {
  ContextoPrueba c;
  const std::string bueno = a_texto(json::array({item_minimo()}));
  // One row has items that are valid JSON but not readable as items, the other good items with a
  // broken summary: damage in either column is enough to refuse the log.
  for (auto [items, resumen] : {std::pair{std::string("[{\"hora\":1}]"), std::string("[]")},
                                std::pair{bueno, std::string("no es json")}}) {
    // Stored as approved, so that withdrawing the approval would be a real change to the row.
    guardar_fila(c, "2030-06-01", items, resumen, 1);
    const std::string antes = fila_cruda(c, "2030-06-01");
    for (bool aprobar : {true, false})
      EXPECT_EQ(c.error("aprobar_log_final", {{"fecha", "2030-06-01"}, {"aprobar", aprobar}}), kLogFinalDanado);
    EXPECT_EQ(fila_cruda(c, "2030-06-01"), antes);
    // Nor is it read as a day with nothing planned.
    EXPECT_EQ(c.error("obtener_log_final", {{"fecha", "2030-06-01"}}), kLogFinalDanado);
  }
  // A log stored empty is read as it is.
  guardar_fila(c, "2030-06-02", "[]", "[]", 1);
  // An empty list is not damage, even in a row marked as approved.
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", "2030-06-02"}})["items"], json::array());
}

// Days 1 to 61 after 1 January are 2030-01-02 to 2030-03-03. With sixty listed from the newest,
// the last is 2030-01-03 and the oldest row drops out.
TEST(ComandosLogFinal, LaListaTraeLosSesentaMasNuevosSinDecodificar) {
  ContextoPrueba c;
  // None of these three elements is a valid log item, yet the listing answers 3: it counts
  // elements without reading them as items.
  const std::string tres = a_texto(json::array({1, json::object(), json::array({1, 2})}));
  for (int d = 1; d <= 61; ++d) {
    const std::string fecha = dias_a_fecha(*fecha_a_dias("2030-01-01") + d);
    guardar_fila(c, fecha, d == 61 ? "no es json" : tres, "[]", d % 2);
  }
  json lista = c.ok("listar_logs_finales");
  ASSERT_EQ(lista.size(), 60u);
  // Day 61 holds text that is not JSON. It still appears in the list, with 0 elements, and does
  // not make the whole listing fail.
  EXPECT_EQ(a_texto(lista[0]), R"({"fecha":"2030-03-03","editado":false,"elementos":0,"aprobado":true})");
  EXPECT_EQ(lista[1]["elementos"], 3);
  EXPECT_EQ(lista[59]["fecha"], "2030-01-03");
}

// What the listing answers for a stored items text, from the JSON reader itself: the size of the
// list it reads; 0 for anything it refuses, anything that is not a list, or a list nested deeper
// than the program reads.
size_t profundidad(const json& v) {
  // A plain value has depth 0, an empty list 1 and [[1]] 2; a container is one deeper than its
  // deepest child.
  size_t p = 0;
  if (v.is_structured())
    for (const auto& h : v) p = std::max(p, profundidad(h));
  return v.is_structured() ? p + 1 : 0;
}
uint64_t elementos_segun_el_lector(const std::string& t) {
  // Asking first keeps parse from throwing on the damaged texts this is mostly called with.
  if (!json::accept(t)) return 0;
  const json v = json::parse(t);
  return v.is_array() && profundidad(v) <= size_t(kProfundidadMaximaJson) ? v.size() : 0;
}

// Stores each text as a day's items (60 at a time, the listing's length) and returns what the
// listing answers for each, in the same order.
std::vector<uint64_t> elementos_listados(ContextoPrueba& c, const std::vector<std::string>& textos) {
  std::vector<uint64_t> r;
  for (size_t desde = 0; desde < textos.size(); desde += 60) {
    const size_t n = std::min<size_t>(60, textos.size() - desde);
    {
      // The inner block closes the transaction and its connection before the listing command runs.
      // The table is emptied for each batch, since rows left from the last one would be listed
      // too.
      auto bd = abrir_base(*c.ctx);
      Transaccion tx(*bd);
      bd->ejecutar("DELETE FROM logs_finales");
      for (size_t i = 0; i < n; ++i)
        bd->ejecutar("INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES (?1, 5, ?2, '[]')",
                     dias_a_fecha(*fecha_a_dias("2030-01-01") + int64_t(i)), textos[desde + i]);
      tx.confirmar();
    }
    const json lista = c.ok("listar_logs_finales");
    EXPECT_EQ(lista.size(), n);
    // Stopping here avoids reading past the end of the list; the short result then fails the
    // caller's size check.
    if (lista.size() != n) return r;
    // Text i is stored on day i, so the first text is the oldest and comes last: with 60 rows it
    // is lista[59].
    for (size_t i = 0; i < n; ++i) r.push_back(lista[n - 1 - i]["elementos"].get<uint64_t>());  // newest first
  }
  return r;
}

// `niveles` containers one inside the other, lists alternating with objects when `con_objetos`.
std::string anidado(int niveles, const std::string& dentro, bool con_objetos) {
  std::string t;
  for (int i = 0; i < niveles; ++i) t += con_objetos && i % 2 ? "{\"k\":" : "[";
  t += dentro;
  // Closes from the inside out with the same odd and even test, so the brackets pair up: 3 levels
  // with objects around 1 give [{"k":[1]}]. `dentro` may be empty only when the innermost
  // container is a list.
  for (int i = niveles - 1; i >= 0; --i) t += con_objetos && i % 2 ? "}" : "]";
  return t;
}

// The listing counts elements by its own means, so it is held against the JSON reader twice: on a
// table of chosen edge cases and on thousands of damaged copies of a plausible day.
TEST(ComandosLogFinal, LaListaCuentaLoQueElLectorLee) {
  using namespace std::string_literals;
  // The `s` suffix keeps the texts whole where they contain a zero byte; a plain literal would be
  // cut there. A zero byte after the list ends the text, but inside it is an error. A byte order
  // mark counts only complete and at the very start. Numbers are judged by value, not by exponent:
  // 0.1e309 is 1e308 and fits, 0.5e309 does not.
  const std::vector<std::pair<std::string, uint64_t>> casos = {
      {"[]", 0},
      {" \t\r\n[1, 2 ,3]\n ", 3},
      {"[[1,2],{\"a\":[3]},\"x\",null,true,false,0,-0.5e-3]", 8},
      {"\xEF\xBB\xBF[1,2]", 2},
      {"\xEF\xBB[1]", 0},
      {" \xEF\xBB\xBF[1]", 0},
      {"[1]\0basura"s, 1},
      {"[1]  \0"s, 1},
      {"[1,\0]"s, 0},
      {"[\"a\0\"]"s, 0},
      {"", 0},
      {"{\"a\":1}", 0},
      {"1", 0},
      {"\"[1]\"", 0},
      {"[1]x", 0},
      {"[1] [2]", 0},
      {"[1,]", 0},
      {"[,1]", 0},
      {"[1 2]", 0},
      {"[1}", 0},
      {"[{\"a\" 1}]", 0},
      {"[{\"a\":1,}]", 0},
      {"[{1:2}]", 0},
      {"[\f1]", 0},
      {"[\v1]", 0},
      {"[tru]", 0},
      {"[truex]", 0},
      {"[nul]", 0},
      {"[True]", 0},
      // Escapes and surrogate pairs.
      {"[\"\\ud83c\\udfb5\",\"\\u00e9\\u0000\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", 2},
      {"[\"\\ud83c\"]", 0},
      {"[\"\\udfb5\"]", 0},
      {"[\"\\ud83c\\u0041\"]", 0},
      {"[\"\\ud83cx\"]", 0},
      {"[\"\\x\"]", 0},
      {"[\"\\u12G4\"]", 0},
      {"[\"\\u12\"]", 0},
      {"[\"a\tb\"]", 0},
      {"[\"\x1f\"]", 0},
      {"[\"\x7f\"]", 1},
      // The edges of well-formed UTF-8.
      {"[\"\xC2\x80\xDF\xBF\"]", 1},
      {"[\"\xC1\xBF\"]", 0},
      {"[\"\x80\"]", 0},
      {"[\"\xE0\xA0\x80\"]", 1},
      {"[\"\xE0\x9F\xBF\"]", 0},
      {"[\"\xED\x9F\xBF\xEE\x80\x80\"]", 1},
      {"[\"\xED\xA0\x80\"]", 0},
      {"[\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]", 1},
      {"[\"\xF0\x8F\xBF\xBF\"]", 0},
      {"[\"\xF4\x90\x80\x80\"]", 0},
      {"[\"\xF5\x80\x80\x80\"]", 0},
      {"[\"\xE2\x82\"]", 0},
      {"[\"\xFF\"]", 0},
      {"[\xC3\xA9]", 0},
      // Numbers, to a double's range and past it.
      {"[1e308,1.7976931348623157e308,-1E+308]", 3},
      {"[1.8e308]", 0},
      {"[1e309]", 0},
      {"[-1e309]", 0},
      {"[0.0000001e314]", 1},
      {"[0.1e309]", 1},
      {"[0.5e309]", 0},
      {"[1e-400,0e99999999999999999999]", 2},
      {"[1" + std::string(400, '0') + "]", 0},
      {"[1" + std::string(300, '0') + "]", 1},
      {"[18446744073709551616,-9223372036854775809]", 2},
      {"[01]", 0},
      {"[-01]", 0},
      {"[-]", 0},
      {"[1.]", 0},
      {"[.5]", 0},
      {"[1e]", 0},
      {"[1e+]", 0},
      {"[+1]", 0},
      {"[-0.0e-0]", 1},
      {"[1.5.2]", 0},
      {"[0x10]", 0},
      // Nesting, to the depth the program reads and one past it.
      {anidado(kProfundidadMaximaJson, "1", true), 1},
      {anidado(kProfundidadMaximaJson + 1, "1", true), 0},
      {anidado(kProfundidadMaximaJson, "", false), 1},
      {anidado(kProfundidadMaximaJson + 1, "", false), 0},
  };
  std::vector<std::string> textos;
  for (const auto& [t, n] : casos) textos.push_back(t);
  ContextoPrueba c;
  const std::vector<uint64_t> listados = elementos_listados(c, textos);
  ASSERT_EQ(listados.size(), casos.size());
  for (size_t i = 0; i < casos.size(); ++i) {
    EXPECT_EQ(listados[i], casos[i].second)
        << "caso " << i << ": " << json(casos[i].first).dump(-1, ' ', true, json::error_handler_t::replace);
    // The expected number is checked against the reader too, so a wrong entry in the table shows
    // up as such and not as a fault of the listing.
    EXPECT_EQ(elementos_segun_el_lector(casos[i].first), casos[i].second) << "caso " << i;
  }

  // A real day's list, damaged a few bytes at a time: every listing agrees with the reader.
  json dia = json::array();
  // The items mix escapes, a four-byte character, fractions, negative exponents and nested unknown
  // members, so a random change can land in any of these.
  for (int i = 0; i < 6; ++i)
    dia.push_back(item_minimo({{"titulo", "Canción \"" + std::to_string(i) + "\" \\ 🎵 ñ\n"},
                               {"duracion", 215.5 + i},
                               {"cancion_id", i * 1000003},
                               {"extra", {{"a", json::array({nullptr, true, false, -1e-3, 12})}}}}));
  const std::string base = a_texto(dia);
  // The replacement bytes are mostly ones that mean something to a JSON or UTF-8 reader; arbitrary
  // bytes would mostly fail in the same dull way. The text begins with a zero byte, hence the `s`
  // suffix.
  const std::string bytes =
      "\0\x1f \t\n\"\\[]{},:09-.eE+uDdtfnl\x7f\x80\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff\f\v"s;
  // The fixed seed gives the same texts in each run, so a failure can be repeated. Taking
  // remainders instead of using a standard distribution keeps them equal across libraries as well.
  std::mt19937 azar(20301);
  textos.clear();
  for (int k = 0; k < 3000; ++k) {
    std::string t = base;
    // One to three changes. Truncation can leave the text empty, and the loop must stop then,
    // because a remainder by size 0 is undefined.
    for (int cambios = 1 + int(azar() % 3); cambios > 0 && !t.empty(); --cambios) {
      const size_t en = azar() % t.size();
      const char b = bytes[azar() % bytes.size()];
      switch (azar() % 4) {
        case 0:
          t[en] = b;
          break;
        case 1:
          t.erase(en, 1);
          break;
        case 2:
          t.insert(en, 1, b);
          break;
        default:
          t.resize(en);
          break;
      }
    }
    textos.push_back(t);
  }
  const std::vector<uint64_t> de_danados = elementos_listados(c, textos);
  ASSERT_EQ(de_danados.size(), textos.size());
  for (size_t i = 0; i < textos.size(); ++i)
    EXPECT_EQ(de_danados[i], elementos_segun_el_lector(textos[i]))
        << json(textos[i]).dump(-1, ' ', true, json::error_handler_t::replace);

  // The answer itself, byte for byte, as the page receives it.
  abrir_base(*c.ctx)->ejecutar("DELETE FROM logs_finales");
  // A whole list next to one cut short: the first counts 6, the second 0, and the newer date comes
  // first.
  guardar_fila(c, "2030-02-01", base, "[]", 1);
  guardar_fila(c, "2030-02-02", "[1,", "[]", 0);
  EXPECT_EQ(a_texto(c.ok("listar_logs_finales")),
            R"([{"fecha":"2030-02-02","editado":false,"elementos":0,"aprobado":false},)"
            R"({"fecha":"2030-02-01","editado":false,"elementos":6,"aprobado":true}])");
}

}  // namespace
}  // namespace orquil
