// Generating the final log of a date: the hour plan, fixed-time events, clock hours filled with
// the rotation engine and the break builder, and the command that stores the result.
#include <gtest/gtest.h>

#include <random>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "generacion/generacion_dia.hpp"
#include "log/tiempos_log.hpp"

namespace orquil {
namespace {

using prueba::ContextoPrueba;
using prueba::Estacion;

constexpr const char* kFecha = "2031-03-04";

int64_t dia_semana(const std::string& fecha) { return mod_piso(*fecha_a_dias(fecha) + 4, 7); }

json elemento(const std::string& tipo, json extra = json::object()) {
  json e = {{"tipo", tipo}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

int64_t guardar_clock(ContextoPrueba& c, const std::string& nombre, json elementos, int64_t objetivo = 60,
                      std::optional<int64_t> relleno = {}) {
  json clock = {{"nombre", nombre}, {"color", "#123456"}, {"objetivo_min", objetivo}, {"elementos", elementos}};
  if (relleno) clock["relleno_categoria_id"] = *relleno;
  json lista = c.ok("guardar_clock", {{"clock", clock}});
  for (const auto& k : lista)
    if (k["nombre"] == nombre) return k["id"].get<int64_t>();
  return 0;
}

void celda(ContextoPrueba& c, int64_t hora, int64_t clock, const std::string& fecha = kFecha) {
  c.ok("guardar_rejilla_semana", {{"celdas", json::array({{{"dia", dia_semana(fecha)}, {"hora", hora}, {"clock_id", clock}}})}});
}

json evento(const std::string& nombre, int64_t hora_seg, const std::string& modo, int64_t duracion,
            std::optional<int64_t> cancion = {}) {
  json e = {{"nombre", nombre}, {"hora_seg", hora_seg}, {"dias", json::array({0, 1, 2, 3, 4, 5, 6})},
            {"tipo", cancion ? "cancion" : "manual"}, {"duracion_seg", duracion}, {"modo", modo}, {"activo", true}};
  if (cancion) e["cancion_id"] = *cancion;
  return e;
}

json generar(ContextoPrueba& c, int64_t desde = 0) {
  return c.ok("generar_log_final", {{"fecha", kFecha}, {"desdeHora", desde}, {"offsetMin", 0}});
}

const json* resumen_de(const json& log, int64_t hora) {
  for (const auto& r : log["resumen"])
    if (r["hora"] == hora) return &r;
  return nullptr;
}

TEST(GeneracionLogFinal, UnaHoraDeClockConRellenoYManual) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const int64_t rock = e.categoria("Rock");
  e.canciones(rock, 30);
  // 40 min of manual block, then the fill of 180 s songs up to 45 s before the hour's target.
  const int64_t k = guardar_clock(c, "Mañana", json::array({elemento("manual", {{"titulo", "  "}, {"duracion_seg", 2400}}),
                                                             elemento("categoria", {{"categoria_id", rock}})}),
                                  60, rock);
  celda(c, 8, k);
  json log = generar(c, 8);
  EXPECT_EQ(log["editado"], false);
  const json& items = log["items"];
  ASSERT_GE(items.size(), 8u);
  EXPECT_EQ(items[0]["titulo"], "Bloque manual");
  EXPECT_EQ(items[0]["hora"], "08:00:00");
  EXPECT_EQ(items[1]["hora"], "08:40:00");
  EXPECT_EQ(items[1]["clock"], "Mañana");
  EXPECT_NE(items[1]["motivo"].get<std::string>().find("Se escogió porque"), std::string::npos);
  // The fill starts no song at or after 08:59:15 and the hour ends within its tolerance.
  const json* r = resumen_de(log, 8);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)["clock"], "Mañana");
  EXPECT_EQ((*r)["objetivo_seg"], 3600);
  EXPECT_LE(std::abs((*r)["desfase_seg"].get<int64_t>()), 180);
  for (const auto& i : items) EXPECT_LT(texto_a_segundos(i["hora"].get<std::string>()), 8 * 3600 + 3555);
  // Hours without a clock say so; nothing is generated before the first hour.
  const json* nueve = resumen_de(log, 9);
  ASSERT_NE(nueve, nullptr);
  EXPECT_EQ((*nueve)["avisos"], json::array({"Esta hora no tiene Clock asignado"}));
  EXPECT_EQ(resumen_de(log, 7), nullptr);
  // The stored row is what was answered.
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", kFecha}}), log);
}

TEST(GeneracionLogFinal, AvisosDeLaHora) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const int64_t vacia = e.categoria("Vacía");
  const int64_t borrada = e.categoria("Borrada");
  c.ok("eliminar_categoria", {{"id", borrada}});
  const int64_t corta = guardar_clock(
      c, "Corto",
      json::array({elemento("manual", {{"duracion_seg", 3000}}), elemento("categoria", {{"categoria_id", vacia}}),
                   elemento("categoria", {{"categoria_id", borrada}}), elemento("cancion", {{"cancion_id", 99999}})}));
  celda(c, 10, corta);
  json log = generar(c, 10);
  const json* r = resumen_de(log, 10);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)["avisos"], json::array({"La categoría \"Vacía\" no tiene canciones",
                                         "La categoría \"(borrada)\" no tiene canciones",
                                         "Una canción fija del Clock ya no está en la biblioteca",
                                         "Le faltan 10 min 0 s para llenar la hora (ponle una categoría de relleno al Clock)"}));
  EXPECT_EQ((*r)["desfase_seg"], -600);
}

TEST(GeneracionLogFinal, EventosQueEsperanYQueCortan) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const int64_t largo = guardar_clock(c, "Largo", json::array({elemento("manual", {{"duracion_seg", 3690}})}));
  celda(c, 10, largo);
  celda(c, 11, largo);
  // A waiting event at 10:59:30 behind a block running to 11:01:30 goes after it, still in block 10.
  c.ok("guardar_evento", {{"evento", evento("Noticias", 10 * 3600 + 3570, "esperar", 60)}});
  // A cutting event at 12:00:00 cuts hour 11 and opens hour 12 at its second.
  c.ok("guardar_evento", {{"evento", evento("Himno", 12 * 3600, "corte", 120)}});
  json log = generar(c, 10);
  const json& items = log["items"];
  auto buscar = [&](const std::string& titulo) -> const json& {
    for (const auto& i : items)
      if (i["titulo"] == titulo) return i;
    static json nada;
    return nada;
  };
  EXPECT_EQ(buscar("Noticias")["hora"], "11:01:30");
  EXPECT_EQ(buscar("Noticias")["bloque_hora"], 10);
  EXPECT_EQ(buscar("Noticias")["artista"], "Evento en vivo");
  EXPECT_EQ(buscar("Noticias")["motivo"], "Evento a hora fija (10:59:30): empieza cuando termine lo que esté sonando");
  EXPECT_EQ(buscar("Himno")["hora"], "12:00:00");
  EXPECT_EQ(buscar("Himno")["modo"], "corte");
  const json* once = resumen_de(log, 11);
  ASSERT_NE(once, nullptr);
  // Hour 11 started late (after the event) and was cut at 12:00:00.
  EXPECT_EQ((*once)["avisos"][0], "Empieza 2 min 30 s tarde porque la hora anterior se pasó");
  EXPECT_EQ((*once)["desfase_seg"], 0);
  // The block before the cut carries the cut warning.
  bool cortado = false;
  for (const auto& i : items)
    for (const auto& a : i["avisos"])
      if (a.get<std::string>().rfind("Se corta a las 12:00:00 por el evento \"Himno\"", 0) == 0) cortado = true;
  EXPECT_TRUE(cortado);
}

// Hour 9's clock runs to about 10:08 (a 3500 s manual block and three songs) and a cutting event
// "Boletín 10" comes at 10:00:00. The bulletin ends hour 9: nothing of it starts after 10:00:00, the
// song that runs across loses only what is left of it, and on air that song is the one cut.
TEST(GeneracionLogFinal, UnEventoQueCortaTerminaLaHoraAnterior) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  std::vector<int64_t> ids;
  for (double largo : {176.0, 208.0, 240.0}) {
    prueba::CancionFixtura f;
    f.titulo = "Tema de " + std::to_string(static_cast<int>(largo)) + " s";
    f.duracion = largo;
    ids.push_back(e.cancion(f));
  }
  json elementos = json::array({elemento("manual", {{"titulo", "Programa"}, {"duracion_seg", 3500}})});
  for (int64_t id : ids) elementos.push_back(elemento("cancion", {{"cancion_id", id}}));
  celda(c, 9, guardar_clock(c, "Nueve", elementos));
  c.ok("guardar_evento", {{"evento", evento("Boletín 10", 10 * 3600, "corte", 120)}});
  generar(c, 9);
  const json log = c.ok("obtener_log_final", {{"fecha", kFecha}});

  std::vector<ItemLog> items = *leer_items_log(log["items"]);
  recalcular_horas_log(items);
  std::vector<std::string> hora_nueve;
  for (const ItemLog& i : items) {
    if (i.bloque_hora == 9) {
      hora_nueve.push_back(i.hora + " " + i.titulo);
      EXPECT_LT(texto_a_segundos(i.hora), 10 * 3600) << i.titulo;
    }
    for (const auto& a : i.avisos) {
      // "... (se pierden m:ss)": never more than the item itself.
      const size_t p = a.rfind("(se pierden ");
      if (!a.starts_with("Se corta a las ") || p == std::string::npos) continue;
      const int64_t perdido = std::stoll(a.substr(p + 12)) * 60 + std::stoll(a.substr(a.find(':', p) + 1));
      EXPECT_LE(perdido, segundos_redondeados(i.duracion)) << a;
    }
  }
  EXPECT_EQ(hora_nueve, (std::vector<std::string>{"09:00:00 Programa", "09:58:20 Tema de 176 s"}));
  EXPECT_EQ(items[1].avisos,
            std::vector<std::string>{"Se corta a las 10:00:00 por el evento \"Boletín 10\" (se pierden 1:16)"});
  EXPECT_EQ(items[2].titulo, "Boletín 10");
  EXPECT_EQ(items[2].hora, "10:00:00");
  const json* nueve = resumen_de(log, 9);
  ASSERT_NE(nueve, nullptr);
  EXPECT_EQ((*nueve)["real_seg"], 3600);
  EXPECT_EQ((*nueve)["desfase_seg"], 0);

  // Put on air as the page sends a final log: a row before a cutting event cuts.
  json filas = json::array();
  for (size_t k = 0; k < items.size(); ++k) {
    const bool corta = k + 1 < items.size() && items[k + 1].evento && items[k + 1].modo == "corte";
    filas.push_back({{"id", -static_cast<int64_t>(k + 1)}, {"hora", items[k].hora}, {"titulo", items[k].titulo},
                     {"artista", items[k].artista}, {"categoria", items[k].categoria}, {"tipo", items[k].tipo},
                     {"ruta", items[k].ruta ? json(*items[k].ruta) : json()},
                     {"cancion_id", items[k].cancion_id ? json(*items[k].cancion_id) : json()},
                     {"duracion", items[k].duracion}, {"lista_carpeta", nullptr}, {"lista_cancion_ids", json::array()},
                     {"modo_transicion", corta ? "corte" : "esperar_fin"}});
  }
  c.ok("aplicar_pauta_generada", {{"items", filas}});
  // The running order plays its rows by time: the one that sounds at 10:00:00 is the one that cuts.
  std::vector<std::string> cortan;
  std::string suena;
  for (const auto& f : c.ok("obtener_pauta")) {
    const int64_t inicio = texto_a_segundos(f["hora"].get<std::string>());
    if (inicio < 10 * 3600 && inicio + f["duracion"].get<double>() > 10 * 3600) suena = f["titulo"];
    if (f["modo_transicion"] == "corte") cortan.push_back(f["titulo"]);
  }
  EXPECT_EQ(suena, "Tema de 176 s");
  EXPECT_EQ(cortan, std::vector<std::string>{suena});
}

// The warnings the day's own validation gives a stored day where it was planned wrong at a cut: an
// item of an earlier hour left at or after a later hour's cutting event, or a hole before a
// fixed-time item.
std::vector<std::string> fallas_en_los_cortes(ContextoPrueba& c, const std::string& fecha = kFecha) {
  const json log = c.ok("validar_log_final", {{"fecha", fecha}, {"offsetMin", 0}});
  std::vector<std::string> fallas;
  for (const auto& i : log["items"])
    for (const auto& a : i["avisos"])
      if (a.get<std::string>().starts_with("Queda después del corte") || a.get<std::string>().starts_with("Hueco de"))
        fallas.push_back(i["hora"].get<std::string>() + " " + i["titulo"].get<std::string>() + ": " +
                         a.get<std::string>());
  return fallas;
}

// A waiting event of hour 9 that only comes due when the hour's last song has run past the news
// that cut at 10:00:00 goes ahead of that song when it fits there without a hole before it, the
// song then following it unless nothing of hour 9 is left before the cut; otherwise it is left out.
TEST(GeneracionLogFinal, UnEventoQueEsperaNoQuedaTrasElCorte) {
  struct Caso {
    const char* nombre;
    int64_t programa, tema;  // lengths of hour 9's manual block and of its song
    int64_t hora_id, largo_id;
    std::vector<std::string> hora_nueve;
    std::vector<std::string> avisos;
  };
  auto no_cabe = [](const std::string& hora) {
    return std::vector<std::string>{"El evento \"ID estación\" de las " + hora +
                                    " no cabe antes del corte de las 10:00:00: se dejó fuera"};
  };
  const Caso casos[] = {
      {"cabe antes",
       3500,
       250,
       9 * 3600 + 59 * 60,
       30,
       {"09:00:00 Programa", "09:59:00 ID estación", "09:59:30 Tema"},
       {}},
      {"no cabe", 3500, 250, 9 * 3600 + 59 * 60 + 50, 30, {"09:00:00 Programa", "09:58:20 Tema"}, no_cabe("09:59:50")},
      // The song would start at the cut itself: only the event is left of hour 9 before it.
      {"termina justo en el corte",
       3500,
       250,
       9 * 3600 + 59 * 60 + 30,
       30,
       {"09:00:00 Programa", "09:59:30 ID estación"},
       {}},
      // Ahead of the song it would wait 3 min after the block, and end at the cut.
      {"termina en el corte tras un hueco",
       3300,
       420,
       9 * 3600 + 58 * 60,
       120,
       {"09:00:00 Programa", "09:55:00 Tema"},
       no_cabe("09:58:00")},
      {"hueco de 2 min justos",
       3300,
       420,
       9 * 3600 + 57 * 60,
       120,
       {"09:00:00 Programa", "09:57:00 ID estación", "09:59:00 Tema"},
       {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ContextoPrueba c;
    Estacion e(*c.ctx);
    prueba::CancionFixtura f;
    f.titulo = "Tema";
    f.duracion = static_cast<double>(caso.tema);
    const int64_t tema = e.cancion(f);
    celda(c, 9,
          guardar_clock(c, "Nueve",
                        json::array({elemento("manual", {{"titulo", "Programa"}, {"duracion_seg", caso.programa}}),
                                     elemento("cancion", {{"cancion_id", tema}})})));
    c.ok("guardar_evento", {{"evento", evento("ID estación", caso.hora_id, "esperar", caso.largo_id)}});
    c.ok("guardar_evento", {{"evento", evento("Noticias", 10 * 3600, "corte", 120)}});
    generar(c, 9);
    const json log = c.ok("obtener_log_final", {{"fecha", kFecha}});
    std::vector<std::string> hora_nueve;
    for (const auto& i : log["items"])
      if (i["bloque_hora"] == 9) hora_nueve.push_back(i["hora"].get<std::string>() + " " + i["titulo"].get<std::string>());
    EXPECT_EQ(hora_nueve, caso.hora_nueve);
    const json* nueve = resumen_de(log, 9);
    ASSERT_NE(nueve, nullptr);
    std::vector<std::string> avisos;
    for (const auto& a : (*nueve)["avisos"])
      if (a.get<std::string>().starts_with("El evento ")) avisos.push_back(a);
    EXPECT_EQ(avisos, caso.avisos);
    // What was stored reads back the same when its times are computed again.
    std::vector<ItemLog> items = *leer_items_log(log["items"]);
    const auto guardadas = items;
    recalcular_horas_log(items);
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].hora, guardadas[k].hora) << items[k].titulo;
    EXPECT_EQ(fallas_en_los_cortes(c), std::vector<std::string>{});
  }
}

// Seeded random mornings through the real generation: clocks of manual blocks, fixed songs and
// category slots over a fill category, waiting events anywhere (often in an hour's last minutes,
// where they come due past the next hour's cut) and cutting events (mostly at the top of an hour).
// However they fall, the day's own validation finds no item of an earlier hour at or after a later
// hour's cut and no hole before a fixed-time item, and nothing of an earlier hour listed before a
// cutting event starts at or after it; the same holds once the day is corrected.
TEST(GeneracionLogFinal, NadaDeUnaHoraCaeEnElCorteDeOtraHoraAlAzar) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  std::mt19937_64 biblioteca(7);
  const int64_t relleno = e.categoria("Relleno");
  const int64_t rock = e.categoria("Rock");
  std::vector<int64_t> fijas;
  for (int i = 0; i < 120; ++i) {
    prueba::CancionFixtura f;
    f.titulo = "Relleno " + std::to_string(i + 1);
    f.artista = "Artista " + std::to_string(i % 60 + 1);
    f.categoria_id = i < 90 ? relleno : rock;
    f.duracion = static_cast<double>(std::uniform_int_distribution<int>(60, 420)(biblioteca));
    const int64_t id = e.cancion(f);
    if (i % 10 == 0) fijas.push_back(id);
  }
  int fuera = 0;
  for (int semilla = 1; semilla <= 100; ++semilla) {
    SCOPED_TRACE("semilla " + std::to_string(semilla));
    std::mt19937_64 azar(static_cast<uint64_t>(semilla));
    auto entre = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(azar); };
    {
      auto bd = e.base();
      bd.lote("DELETE FROM eventos; DELETE FROM rejilla_semana; DELETE FROM clock_elementos; DELETE FROM clocks;");
    }
    for (int64_t h = 8; h <= 11; ++h) {
      json elementos = json::array();
      for (int64_t n = entre(1, 4); n > 0; --n) switch (entre(0, 2)) {
          case 0:
            elementos.push_back(elemento("manual", {{"titulo", "Bloque"}, {"duracion_seg", entre(60, 2400)}}));
            break;
          case 1:
            elementos.push_back(elemento("cancion", {{"cancion_id", fijas[static_cast<size_t>(entre(0, 11))]}}));
            break;
          default:
            elementos.push_back(elemento("categoria", {{"categoria_id", rock}}));
        }
      celda(c, h, guardar_clock(c, "Hora " + std::to_string(h), elementos, 60, relleno));
    }
    for (int64_t n = entre(1, 5), k = 0; k < n; ++k) {
      const int64_t h = entre(8, 11);
      const int64_t seg = entre(0, 2) ? 3600 - entre(1, 480) : entre(0, 3599);
      const json ev = entre(0, 3) ? evento("Espera " + std::to_string(k), h * 3600 + seg, "esperar", entre(5, 300))
                                  : evento("Espera " + std::to_string(k), h * 3600 + seg, "esperar", 0,
                                           fijas[static_cast<size_t>(entre(0, 11))]);
      c.ok("guardar_evento", {{"evento", ev}});
    }
    for (int64_t h = 9; h <= 11; ++h) {
      if (entre(0, 3) == 0) continue;
      const int64_t seg = entre(0, 3) ? 0 : entre(0, 3000);
      c.ok("guardar_evento",
           {{"evento", evento("Corte " + std::to_string(h), h * 3600 + seg, "corte", entre(30, 300))}});
    }
    // The day's own song picks drawn from the seed too, so a failing day comes back as it was.
    {
      auto bd = e.base();
      auto ctx = preparar_generacion(bd, Escenario{}, 0);
      ASSERT_TRUE(ctx.ok()) << ctx.error();
      ListaEscuchas escuchas;
      uint64_t elige = static_cast<uint64_t>(semilla) * 2 + 1;
      auto log = generar_dia(bd, *ctx, kFecha, 8, 0, escuchas, elige, 1);
      ASSERT_TRUE(log.ok()) << log.error();
      for (const auto& r : log->resumen)
        for (const auto& a : r.avisos) fuera += a.find("no cabe antes del corte") != std::string::npos;
      ASSERT_TRUE(escribir_log_final(bd, *log).ok());
    }
    // The generated day, then the same day once corrected.
    for (const char* paso : {"generado", "autocorregido"}) {
      SCOPED_TRACE(paso);
      if (std::string(paso) == "autocorregido") c.ok("autocorregir_log_final", {{"fecha", kFecha}, {"offsetMin", 0}});
      EXPECT_EQ(fallas_en_los_cortes(c), std::vector<std::string>{});
      std::vector<ItemLog> items = *leer_items_log(c.ok("obtener_log_final", {{"fecha", kFecha}})["items"]);
      for (size_t k = 0; k < items.size(); ++k) {
        if (items[k].modo != "corte" || !items[k].hora_fija) continue;
        for (size_t j = 0; j < k; ++j) {
          if (items[j].bloque_hora >= items[k].bloque_hora) continue;
          EXPECT_LT(texto_a_segundos(items[j].hora), *items[k].hora_fija)
              << items[j].titulo << " a las " << items[j].hora << " antes de " << items[k].titulo;
        }
      }
    }
  }
  // The draws reached the edge: waiting events that could not be placed before a cut.
  EXPECT_GT(fuera, 0);
}

// Cue points set by hand so that the played length is infinite: the item keeps the file's own
// length, so the stored log reads back whole and its checks and approval work on what is stored.
TEST(GeneracionLogFinal, UnLargoInfinitoNoDanaElLog) {
  ContextoPrueba c;
  Estacion e(*c.ctx);
  prueba::CancionFixtura f;
  f.titulo = "Sin fin";
  f.duracion = 200;
  const int64_t id = e.cancion(f);
  e.base().ejecutar("UPDATE canciones SET mix_out = 1.7e308, cue_in = -1.7e308 WHERE id = ?1", id);
  celda(c, 9, guardar_clock(c, "Nueve", json::array({elemento("cancion", {{"cancion_id", id}})})));
  generar(c, 9);
  auto s = e.base().consultar("SELECT items FROM logs_finales WHERE fecha = ?1", kFecha);
  ASSERT_TRUE(s.paso());
  const auto items = leer_items_log_texto(s.texto(0));
  ASSERT_TRUE(items.ok()) << s.texto(0);
  ASSERT_FALSE(items->empty());
  EXPECT_EQ((*items)[0].duracion, 200.0);
  c.ok("validar_log_final", {{"fecha", kFecha}, {"offsetMin", 0}});
  EXPECT_EQ(c.ok("aprobar_log_final", {{"fecha", kFecha}, {"aprobar", true}})["aprobado"], true);
}

TEST(GeneracionLogFinal, PlanDeHorasGrillaProgramaYFecha) {
  ContextoPrueba c;
  const int64_t a = guardar_clock(c, "A", json::array({elemento("manual", {{"duracion_seg", 3600}})}));
  const int64_t b = guardar_clock(c, "B", json::array({elemento("manual", {{"duracion_seg", 3600}})}));
  const int64_t d = guardar_clock(c, "D", json::array({elemento("manual", {{"duracion_seg", 3600}})}));
  celda(c, 10, a);
  c.ok("guardar_programa", {{"programa", {{"nombre", "Noche"}, {"color", "#abcdef"}, {"dias", {dia_semana(kFecha)}},
                                          {"desde_hora", 10}, {"hasta_hora", 12}, {"clock_id", b}, {"activo", true}}}});
  json log = generar(c, 10);
  EXPECT_EQ((*resumen_de(log, 10))["clock"], "B");
  EXPECT_EQ((*resumen_de(log, 10))["programa"], "Noche");
  EXPECT_EQ((*resumen_de(log, 11))["programa"], "Noche");
  c.ok("guardar_rejilla_fecha", {{"celdas", json::array({{{"fecha", kFecha}, {"hora", 10}, {"clock_id", d}}})}});
  log = generar(c, 10);
  EXPECT_EQ((*resumen_de(log, 10))["clock"], "D");
  EXPECT_TRUE((*resumen_de(log, 10))["programa"].is_null());
}

TEST(GeneracionLogFinal, ElComandoYSusLimites) {
  ContextoPrueba c;
  EXPECT_EQ(c.error("generar_log_final", {{"fecha", "2031-13-01"}, {"desdeHora", 0}, {"offsetMin", 0}}), "Fecha no válida");
  EXPECT_TRUE(c.ok("obtener_log_final", {{"fecha", "2031-13-01"}}).is_null());
  json solo_ultima = generar(c, 30);
  ASSERT_EQ(solo_ultima["resumen"].size(), 1u);
  EXPECT_EQ(solo_ultima["resumen"][0]["hora"], 23);
  EXPECT_EQ(generar(c, -2)["resumen"].size(), 24u);
  // A generation clears an earlier approval.
  c.ok("guardar_log_final", {{"fecha", kFecha}, {"items", json::array({{{"hora", ""}, {"bloque_hora", 1}, {"titulo", "x"},
                                                                          {"artista", ""}, {"categoria", "Programa"},
                                                                          {"tipo", "manual"}, {"duracion", 10}}})}});
  c.ok("aprobar_log_final", {{"fecha", kFecha}, {"aprobar", true}});
  json otra = generar(c, 0);
  EXPECT_EQ(otra["aprobado"], false);
  EXPECT_EQ(otra["editado"], false);
  // Today by the page's clock starts at the hour it is there; the day before it, at the hour asked.
  const int64_t medianoche = *fecha_a_dias(kFecha) * 86'400'000;
  auto desde_la_pagina = [&](int64_t reloj_ms) {
    return c.ok("generar_log_final", {{"fecha", kFecha}, {"desdeHora", 8}, {"offsetMin", 0}, {"reloj_ms", reloj_ms}})["resumen"][0]["hora"];
  };
  EXPECT_EQ(desde_la_pagina(medianoche + (15 * 3600 + 30 * 60) * 1000), 15);
  EXPECT_EQ(desde_la_pagina(medianoche + 6 * 3600 * 1000), 8);
  EXPECT_EQ(desde_la_pagina(medianoche - 1000), 8);
}

TEST(GeneracionLogFinal, LosCortesPasanPorElConstructorYSumanSuDuracion) {
  ContextoPrueba c;
  const int64_t k = guardar_clock(c, "Con cortes", json::array({elemento("corte", {{"corte_id", 7}}), elemento("corte"),
                                                                elemento("corte", {{"corte_id", 7}})}));
  celda(c, 6, k);
  auto bd = abrir_base(*c.ctx);
  auto ctx = preparar_generacion(*bd, Escenario{}, ahora_ms());
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  int llamadas = 0;
  ctx->llenar_corte_fn = [&](ContextoComercial&, const CancionesLog&, int64_t plantilla, const std::string& fecha,
                             int64_t inicio, int64_t hora, const std::string& clock) {
    ++llamadas;
    EXPECT_EQ(plantilla, 7);
    EXPECT_EQ(fecha, kFecha);
    ResultadoCorte r;
    for (int i = 0; i < 2; ++i) {
      ItemLog spot;
      spot.hora = segundos_a_hora(inicio + 30 * i);
      spot.bloque_hora = hora;
      spot.titulo = "Spot";
      spot.tipo = "cancion";
      spot.duracion = 30.4;
      spot.clock = clock;
      r.items.push_back(spot);
    }
    r.aviso = "Corte \"X\" sin comerciales: ninguna campaña activa a esta hora";
    return r;
  };
  ListaEscuchas escuchas;
  uint64_t azar = 1;
  auto log = generar_dia(*bd, *ctx, kFecha, 6, 0, escuchas, azar, 0);
  ASSERT_TRUE(log.ok()) << log.error();
  EXPECT_EQ(llamadas, 2);  // the element without a template asks nothing
  ASSERT_EQ(log->items.size(), 4u);
  EXPECT_EQ(log->items[2].hora, "06:01:00");
  ASSERT_FALSE(log->resumen.empty());
  EXPECT_EQ(log->resumen[0].avisos[0], "Corte \"X\" sin comerciales: ninguna campaña activa a esta hora");
  EXPECT_EQ(log->resumen[0].avisos[1], "Le faltan 58 min 0 s para llenar la hora (ponle una categoría de relleno al Clock)");
}

}  // namespace
}  // namespace orquil

namespace orquil {
namespace {

// Dates before 1970 and operator numbers at the ends of the range.
TEST(GeneracionLogFinal, AntesDe1970YUnEventoSinFin) {
  ContextoPrueba c;
  // 1969-12-27 was a Saturday: only Saturday's cell holds the clock at 10 a. m.
  const int64_t k = guardar_clock(c, "Sábado", json::array({elemento("manual", {{"duracion_seg", 3600}})}));
  c.ok("guardar_rejilla_semana", {{"celdas", json::array({{{"dia", 6}, {"hora", 10}, {"clock_id", k}}})}});
  json log = c.ok("generar_log_final", {{"fecha", "1969-12-27"}, {"desdeHora", 10}, {"offsetMin", 0}});
  EXPECT_EQ((*resumen_de(log, 10))["clock"], "Sábado");
  log = c.ok("generar_log_final", {{"fecha", "1969-12-26"}, {"desdeHora", 10}, {"offsetMin", 0}});
  EXPECT_TRUE((*resumen_de(log, 10))["clock"].is_null());

  // An event that never ends overruns its hour by the most a number can hold, never a negative.
  celda(c, 10, k);
  c.ok("guardar_evento", {{"evento", evento("Maratón", 10 * 3600 + 60, "esperar", INT64_MAX)}});
  log = generar(c, 10);
  const json* r = resumen_de(log, 10);
  ASSERT_NE(r, nullptr);
  EXPECT_GT((*r)["desfase_seg"].get<int64_t>(), 0);
  bool se_pasa = false;
  for (const auto& a : (*r)["avisos"]) se_pasa |= a.get<std::string>().starts_with("Se pasa ");
  EXPECT_TRUE(se_pasa) << *r;
}

}  // namespace
}  // namespace orquil

namespace orquil {
namespace {

// When an hour starts and what a pick aims at: lateness up to 30 s is no warning, an hour opened
// by a cutting event is never late, and a pick before a cut aims at the time left to it.
TEST(GeneracionLogFinal, LlenadoDeHoraAlrededorDeCortesYRetrasos) {
  struct Caso {
    const char* nombre;
    int64_t bloque_diez;                // seconds of manual block in hour 10
    std::optional<int64_t> corte_once;  // a cutting event in hour 11
    std::string primer_aviso_once;      // empty: none
  };
  const std::vector<Caso> casos = {
      {"30 s tarde", 3630, std::nullopt, ""},
      {"31 s tarde", 3631, std::nullopt, "Empieza 31 s tarde porque la hora anterior se pasó"},
      {"abre un corte", 3700, 11 * 3600, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ContextoPrueba c;
    const int64_t diez = guardar_clock(c, "Diez", json::array({elemento("manual", {{"duracion_seg", caso.bloque_diez}})}));
    const int64_t once = guardar_clock(c, "Once", json::array({elemento("manual", {{"duracion_seg", 3600}})}));
    celda(c, 10, diez);
    celda(c, 11, once);
    if (caso.corte_once) c.ok("guardar_evento", {{"evento", evento("Señal", *caso.corte_once, "corte", 10)}});
    json r = *resumen_de(generar(c, 10), 11);
    if (caso.primer_aviso_once.empty()) {
      for (const auto& a : r["avisos"]) EXPECT_FALSE(a.get<std::string>().starts_with("Empieza")) << a;
    } else {
      ASSERT_FALSE(r["avisos"].empty());
      EXPECT_EQ(r["avisos"][0], caso.primer_aviso_once);
    }
  }

  // A category slot 210 s before a cutting event looks for a song of 3:30.
  ContextoPrueba c;
  Estacion e(*c.ctx);
  const int64_t pop = e.categoria("Pop Corte");
  prueba::CancionFixtura justa;
  justa.titulo = "Justa";
  justa.categoria_id = pop;
  justa.duracion = 210;
  e.cancion(justa);
  const int64_t k = guardar_clock(c, "Antes del corte", json::array({elemento("manual", {{"duracion_seg", 3000}}),
                                                                      elemento("categoria", {{"categoria_id", pop}})}));
  celda(c, 10, k);
  c.ok("guardar_evento", {{"evento", evento("Señal", 10 * 3600 + 3210, "corte", 10)}});
  json log = generar(c, 10);
  ASSERT_GE(log["items"].size(), 2u);
  EXPECT_EQ(log["items"][1]["titulo"], "Justa");
  EXPECT_NE(log["items"][1]["motivo"].get<std::string>().find("su duración (3:30) llena bien los 3:30 que faltaban"),
            std::string::npos)
      << log["items"][1]["motivo"];
}

}  // namespace
}  // namespace orquil
