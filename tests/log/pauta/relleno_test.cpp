// The fill choice against today's running order on a real database: a song the order plays within
// the hour is not taken as a fill, unless nothing else is left.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "apoyo_pauta.hpp"
#include "core/rutinas.hpp"
#include "log/log_final.hpp"
#include "log/relleno.hpp"

namespace orquil::prueba {
namespace {

struct Relleno : PruebaPauta {
  // A local clock set near 10:00 whatever the hour the suite runs at, so the hour ahead never
  // crosses midnight.
  int64_t offset_min = 0;
  int64_t local_s = 0;
  int64_t limpia = 0, rota = 0;  // a song that keeps every rule; one that aired ten minutes ago

  void SetUp() override {
    const int64_t utc_s = mod_piso(ahora_ms() / 1000, 86400);
    offset_min = (10 * 3600 - utc_s) / 60;
    local_s = mod_piso(utc_s + offset_min * 60, 86400);
    const int64_t cat = estacion.categoria("Pop de prueba");
    limpia = estacion.cancion("Tema 11", cat);
    rota = estacion.cancion("Tema 12", cat);
    c.ok("registrar_historial", {{"entrada",
                                  {{"fecha", "2026-12-15"},
                                   {"hora", "09:50:00"},
                                   {"timestamp", ahora_ms() - 10 * 60000},
                                   {"titulo", "Tema 12"},
                                   {"artista", "Artista Tema 12"},
                                   {"categoria", "Música"},
                                   {"tipo", "cancion"},
                                   {"origen", "automatico"},
                                   {"cancion_id", rota},
                                   {"duracion", 180.0}}}});
  }
  // The row time `segundos` from now by the local clock.
  std::string hora(int64_t segundos) const {
    int64_t s = local_s + segundos;
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  }
  json elegir(const std::vector<int64_t>& candidatos, const std::vector<int64_t>& excluir = {}) {
    return c.ok("elegir_por_reglas", {{"candidatos", candidatos}, {"excluir", excluir}, {"offsetMin", offset_min}});
  }
  void vaciar_pauta() {
    auto bd = estacion.base();
    bd.ejecutar("DELETE FROM pauta");
    bd.ejecutar("DELETE FROM pauta_lista_items");
  }
  void fila_lista(int64_t segundos, int64_t cancion_id) {
    auto bd = estacion.base();
    bd.ejecutar("INSERT INTO pauta (hora, titulo, artista, categoria, tipo) VALUES (?1, 'Bloque', '', '', 'lista')",
                hora(segundos));
    bd.ejecutar("INSERT INTO pauta_lista_items (pauta_id, cancion_id, orden) VALUES (?1, ?2, 0)", bd.ultimo_id(),
                cancion_id);
  }
};

TEST_F(Relleno, LeavesOutTheSongsTheOrderPlaysWithinTheHour) {
  // With the order empty the rules take the song that keeps them all.
  EXPECT_EQ(elegir({limpia, rota})["cancion_id"], limpia);

  struct Caso {
    const char* que;
    int64_t segundos;
    bool lista;
    bool fuera;  // the fill leaves the row's song out
  };
  const Caso casos[] = {
      {"a song row due 2 min later", 2 * 60 + 5, false, true},
      {"a song row due 59 min later", 59 * 60, false, true},
      {"a list row's own song due 10 min later", 10 * 60, true, true},
      {"a song row due 61 min later", 61 * 60 + 30, false, false},
      {"a song row that already played", -5 * 60, false, false},
  };
  for (const Caso& k : casos) {
    vaciar_pauta();
    if (k.lista) fila_lista(k.segundos, limpia);
    else estacion.fila_pauta(hora(k.segundos), limpia, "Tema 11");
    json r = elegir({limpia, rota});
    EXPECT_EQ(r["cancion_id"], k.fuera ? rota : limpia) << k.que << ": " << r;
  }
  // Due soon by the clock of the page that asks: a row 2 min after its time, 3 h after the program's.
  vaciar_pauta();
  estacion.fila_pauta(hora(3 * 3600 + 2 * 60), limpia, "Tema 11");
  EXPECT_EQ(elegir({limpia, rota})["cancion_id"], limpia);
  EXPECT_EQ(c.ok("elegir_por_reglas", {{"candidatos", {limpia, rota}},
                                       {"excluir", json::array()},
                                       {"offsetMin", offset_min},
                                       {"reloj_ms", ahora_ms() + 3 * 3600 * 1000}})["cancion_id"],
            rota);
}

TEST_F(Relleno, WhenEveryCandidateIsDueSoonTheRulesChooseAsBefore) {
  estacion.fila_pauta(hora(2 * 60 + 5), limpia, "Tema 11");
  estacion.fila_pauta(hora(20 * 60), rota, "Tema 12");
  EXPECT_EQ(elegir({limpia, rota})["cancion_id"], limpia);
  EXPECT_EQ(elegir({rota, limpia}, {limpia})["cancion_id"], rota) << "the excluded song stays out";
  EXPECT_EQ(elegir({limpia}, {limpia}), nullptr);
}

// The hour ahead of a fill late in the day runs into the next day, and the next day's order is
// what plays then: tomorrow's stored final log, and today's rows themselves when no "Modo 24/7" load
// will replace them at midnight (they stay the order and are due again). The local clock is set by
// the page's offset; the instant is the real one.
struct Medianoche : PruebaPauta {
  static constexpr int64_t kDia = 86400;
  int64_t pop = 0;
  std::vector<int64_t> ids;

  void SetUp() override {
    pop = estacion.categoria("Pop de medianoche");
    for (int i = 0; i < 60; ++i) {
      CancionFixtura f;
      f.titulo = fmt::format("Tema {:03}", i);
      f.artista = "Artista " + f.titulo;
      f.album = "Álbum " + f.titulo;
      f.categoria_id = pop;
      ids.push_back(estacion.cancion(f));
    }
  }
  // The offset that makes the local clock read minute `minuto` of the day at the real instant
  // `ahora` (the seconds are the real ones).
  static int64_t offset_para(int64_t ahora, int64_t minuto) {
    const int64_t utc_min = mod_piso(div_piso(ahora, 60000), 1440);
    return mod_piso(minuto - utc_min + 720, 1440) - 720;
  }
  static int64_t dia_local(int64_t ahora, int64_t offset) { return div_piso(ahora + offset * 60000, 86400000); }
  static int64_t segundo_local(int64_t ahora, int64_t offset) {
    return mod_piso(div_piso(ahora, 1000) + offset * 60, kDia);
  }
  static std::string hora_de(int64_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60); }

  // Tomorrow's log as the generator stores it: one item per (second of the day, song).
  void guardar_log(const std::string& fecha, const std::vector<std::pair<int64_t, int64_t>>& items) {
    LogFinal log;
    log.fecha = fecha;
    log.generado_ms = 1;
    for (auto [s, id] : items) {
      ItemLog i;
      i.hora = hora_de(s);
      i.bloque_hora = s / 3600;
      i.titulo = "Tema";
      i.categoria = "Música";
      i.tipo = "cancion";
      i.cancion_id = id;
      i.duracion = 180;
      log.items.push_back(i);
    }
    auto bd = estacion.base();
    ASSERT_TRUE(escribir_log_final(bd, log).ok());
  }
  void config(const std::string& clave, const std::string& valor) {
    c.ok("guardar_config_app", {{"clave", clave}, {"valor", valor}});
  }
  // A play of the song `minutos` ago, so the rules keep it out for the next hours.
  void sono(int64_t id, int64_t minutos) {
    auto bd = estacion.base();
    bd.ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES ('2026-01-01', '00:00:00', ?1, 'Tema', '', 'Música', 'cancion', "
        "'automatico', ?2, 180.0)",
        ahora_ms() - minutos * 60000, id);
  }
  void vaciar() {
    auto bd = estacion.base();
    bd.ejecutar("DELETE FROM pauta");
    bd.ejecutar("DELETE FROM pauta_lista_items");
    bd.ejecutar("DELETE FROM logs_finales");
  }
  json elegir(const std::vector<int64_t>& candidatos, int64_t offset) {
    return c.ok("elegir_por_reglas", {{"candidatos", candidatos}, {"excluir", json::array()}, {"offsetMin", offset}});
  }
};

// In "Modo 24/7" with tomorrow's log stored, fills between 23:00 and 23:59: the log's first hour
// holds the only songs the rules like (the rest sounded in the last three hours), so a look-ahead
// that stops at midnight takes what tomorrow plays within the hour.
TEST_F(Medianoche, UnRellenoAntesDeMedianocheNoTomaLoQueManianaTocaEnLaHora) {
  std::vector<std::pair<int64_t, int64_t>> manana;
  for (int i = 0; i < 20; ++i) manana.push_back({i * 180 + 17, ids[i]});
  for (int i = 20; i < 60; ++i) sono(ids[i], 5 + (i * 37) % 170);
  const int64_t ahora = ahora_ms();
  // Both dates the offsets below can make tomorrow.
  for (int64_t d = dia_local(ahora, -720); d <= dia_local(ahora, 719); ++d) guardar_log(dias_a_fecha(d + 1), manana);
  config("log_auto", "1");
  std::mt19937_64 g(115);
  int tomadas = 0;
  for (int k = 0; k < 40; ++k) {
    const int64_t offset = offset_para(ahora_ms(), std::uniform_int_distribution<int64_t>(23 * 60, 23 * 60 + 58)(g));
    const int64_t antes = segundo_local(ahora_ms(), offset);
    json r = elegir(ids, offset);
    ASSERT_TRUE(r.is_object()) << r;
    const int64_t id = r["cancion_id"].get<int64_t>();
    // Due within the hour from both ends of the call.
    const int64_t despues = segundo_local(ahora_ms(), offset);
    for (auto [s, cancion] : manana)
      if (cancion == id && s + kDia > despues && s + kDia <= antes + 3600) {
        ++tomadas;
        ADD_FAILURE() << "a las " << hora_de(antes) << " el relleno fue " << id << ", que mañana suena a las "
                      << hora_de(s);
      }
  }
  std::printf("rellenos que mañana suenan dentro de la hora: %d de 40\n", tomadas);
}

// Random stations and instants around midnight: the songs kept out are exactly today's rows due
// within the hour and, past midnight, the next day's order (tomorrow's log when stored; today's
// rows again unless the 24/7 load replaces them), and no fill is one of them.
TEST_F(Medianoche, LoQueSeDejaFueraCruzaLaMedianoche) {
  std::mt19937_64 g(1150);
  auto u = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(g); };
  for (int ronda = 0; ronda < 40; ++ronda) {
    vaciar();
    const int64_t ahora_real = ahora_ms();
    const int64_t minuto = ronda % 8 == 0 ? u(1, 1438) : u(22 * 60 + 50, 23 * 60 + 58);
    const int64_t offset = offset_para(ahora_real, minuto);
    const int64_t dia = dia_local(ahora_real, offset);
    const bool con_log = u(0, 2) > 0, modo = u(0, 1) == 1, cargado = u(0, 4) == 0;
    SCOPED_TRACE(::testing::Message() << "ronda " << ronda << " a las " << hora_de(segundo_local(ahora_real, offset))
                                      << (con_log ? ", log de mañana" : ", sin log") << (modo ? ", 24/7" : "")
                                      << (cargado ? ", mañana ya cargado" : ""));
    // Today's rows: a few in the first hours of the day and across the last ones.
    std::vector<std::pair<int64_t, int64_t>> filas, manana;
    for (int i = 0; i < 12; ++i) filas.push_back({u(0, 5400), ids[u(0, 59)]});
    for (int i = 0; i < 20; ++i) filas.push_back({u(79200, kDia - 1), ids[u(0, 59)]});
    for (auto [s, id] : filas) estacion.fila_pauta(hora_de(s), id);
    if (con_log) {
      for (int i = 0; i < 25; ++i) manana.push_back({u(0, 5400), ids[u(0, 59)]});
      guardar_log(dias_a_fecha(dia + 1), manana);
    }
    // A stored log of another day says nothing of tomorrow.
    guardar_log(dias_a_fecha(dia + 2), {{60, ids[59]}, {120, ids[58]}});
    config("log_auto", modo ? "1" : "0");
    config("log_cargado_fecha", dias_a_fecha(cargado ? dia + 1 : dia));
    const bool reemplaza = modo && !cargado;

    for (int k = 0; k < 6; ++k) {
      const int64_t ahora = ahora_real + u(-60, 59) * 1000 + u(0, 999);
      const int64_t s = segundo_local(ahora, offset);
      ASSERT_EQ(dia_local(ahora, offset), dia) << "the instant stays in the local day";
      std::set<int64_t> esperadas;
      for (auto [h, id] : filas)
        if (h > s && h <= std::min(s + 3600, kDia - 1)) esperadas.insert(id);
      if (s + 3600 >= kDia) {
        const int64_t hasta = s + 3600 - kDia;
        for (auto [h, id] : manana)
          if (h <= hasta) esperadas.insert(id);
        if (!reemplaza)
          for (auto [h, id] : filas)
            if (h <= hasta) esperadas.insert(id);
      }
      auto bd = estacion.base();
      const auto v = canciones_por_sonar(bd, ahora, offset);
      EXPECT_EQ(std::set<int64_t>(v.begin(), v.end()), esperadas) << "a las " << hora_de(s);
    }
    // The command at the real instant: never one of them while another song is left.
    const int64_t antes = ahora_ms();
    json r = elegir(ids, offset);
    const int64_t despues = ahora_ms();
    ASSERT_TRUE(r.is_object()) << r;
    auto bd = estacion.base();
    const auto a = canciones_por_sonar(bd, antes, offset), b = canciones_por_sonar(bd, despues, offset);
    const int64_t id = r["cancion_id"].get<int64_t>();
    EXPECT_FALSE(std::count(a.begin(), a.end(), id) && std::count(b.begin(), b.end(), id))
        << "el relleno " << id << " suena dentro de la hora";
  }
}

// The choice reads tomorrow's log as it is stored now, whoever stored it: saved by the page,
// rewritten in the file, taken back, or the mode switched.
TEST_F(Medianoche, ElLogDeMananaSeLeeComoEstaGuardado) {
  const int64_t offset = offset_para(ahora_ms(), 23 * 60 + 40);
  const std::string manana = dias_a_fecha(dia_local(ahora_ms(), offset) + 1);
  const int64_t a = ids[0], b = ids[1], otra = ids[2];
  sono(b, 30);  // the rules would take a
  config("log_auto", "1");
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], a) << "no log of tomorrow: nothing to keep out";

  auto item = [](const std::string& hora, int64_t id) {
    return json{{"hora", hora},          {"bloque_hora", 0},  {"titulo", "Tema"}, {"artista", "Artista"},
                {"categoria", "Música"}, {"tipo", "cancion"}, {"cancion_id", id}, {"duracion", 180.0}};
  };
  c.ok("guardar_log_final", {{"fecha", manana}, {"items", json::array({item("", a), item("", otra)})}});
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], b) << "a opens tomorrow";

  c.ok("guardar_log_final", {{"fecha", manana}, {"items", json::array({item("", otra), item("", a)})}});
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], b) << "a at 00:03:00 is still within the hour";

  {
    // The same row rewritten outside the commands: a only at 01:30.
    auto bd = estacion.base();
    std::vector<ItemLog> items(1);
    items[0].hora = "01:30:00";
    items[0].bloque_hora = 1;
    items[0].tipo = "cancion";
    items[0].cancion_id = a;
    items[0].duracion = 180;
    bd.ejecutar("UPDATE logs_finales SET items = ?1 WHERE fecha = ?2", serializar_items_log(items), manana);
  }
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], a) << "a is due only at 01:30";

  c.ok("guardar_log_final", {{"fecha", manana}, {"items", json::array({item("", a)})}});
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], b);
  // A log that no longer reads keeps nothing out, and the choice still answers.
  estacion.base().ejecutar("UPDATE logs_finales SET items = '[1]' WHERE fecha = ?1", manana);
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], a);
  estacion.base().ejecutar("DELETE FROM logs_finales WHERE fecha = ?1", manana);
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], a);

  // Without the 24/7 load today's rows stay the order past midnight; with it they do not.
  estacion.fila_pauta("00:10:00", a, "Tema 000");
  config("log_auto", "0");
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], b);
  config("log_auto", "1");
  EXPECT_EQ(elegir({a, b}, offset)["cancion_id"], a);
}

}  // namespace
}  // namespace orquil::prueba
