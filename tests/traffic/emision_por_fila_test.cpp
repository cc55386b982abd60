// What the traffic counts as a campaign's spots still to air on a day running late: a spot row a
// play names aired, whatever other row holds its audio; plays of the cartridge wall and the like
// air no row; a list or a block aired is as far as the air has come. Judged against what will
// really air on random late mornings, and on the breaks and the day generated from an hour.
#include <algorithm>
#include <array>
#include <optional>
#include <random>

#include "apoyo_trafico.hpp"
#include "core/base.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMin = 60000;
constexpr int64_t kMsDia = 86400000;

std::string texto_hora(int64_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60); }

// A station whose local clock reads `hora_local` (seconds of the day) now, through the page's
// offset, with a campaign of `por_dia` spots a day (audios A and B), music, a jingle and a clock
// with a break in every hour of today.
struct Manana {
  ContextoPrueba c;
  Estacion e{*c.ctx};
  int64_t offset = 0;
  std::string fecha;
  int64_t inicio_dia = 0;
  int64_t campana = 0, tanda = 0, spot_a = 0, spot_b = 0, jingle = 0;
  std::vector<int64_t> musica;

  Manana(int64_t hora_local, int64_t por_dia = 4) {
    const int64_t ahora = ahora_ms();
    offset = mod_piso(hora_local / 60 - mod_piso(div_piso(ahora, kMin), 1440) + 720, 1440) - 720;
    const int64_t dia = div_piso(ahora + offset * kMin, kMsDia);
    fecha = dias_a_fecha(dia);
    inicio_dia = dia * kMsDia - offset * kMin;

    const int64_t cat_musica = e.categoria("Música del día");
    const int64_t comerciales = e.categoria("Comerciales del día", "comercial");
    musica = e.canciones(cat_musica, 30, "Tema");
    CancionFixtura spot;
    spot.categoria_id = comerciales;
    spot.duracion = 30;
    spot.titulo = "Spot A";
    spot_a = e.cancion(spot);
    spot.titulo = "Spot B";
    spot_b = e.cancion(spot);
    spot.titulo = "Jingle";
    spot.duracion = 8;
    jingle = e.cancion(spot);

    auto bd = e.base();
    bd.ejecutar("INSERT INTO clientes (nombre) VALUES ('Ferretería')");
    const int64_t cliente = bd.ultimo_id();
    bd.ejecutar(
        "INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin, por_dia, hora_desde, hora_hasta) "
        "VALUES (?1, 'Al día', ?2, ?3, ?4, 0, 24)",
        cliente, fecha, dias_a_fecha(dia + 30), por_dia);
    campana = bd.ultimo_id();
    bd.ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, 0), (?1, ?3, 1)", campana,
                spot_a, spot_b);
    bd.ejecutar("INSERT INTO plantillas_corte (nombre) VALUES ('Tanda')");
    tanda = bd.ultimo_id();
    bd.ejecutar("INSERT INTO clocks (nombre, relleno_categoria_id) VALUES ('Hora con tanda', ?1)", cat_musica);
    const int64_t clock = bd.ultimo_id();
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id) VALUES (?1, 0, 'categoria', ?2)",
                clock, cat_musica);
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, corte_id) VALUES (?1, 1, 'corte', ?2)", clock,
                tanda);
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id) VALUES (?1, 2, 'categoria', ?2)",
                clock, cat_musica);
    for (int h = 0; h < 24; ++h)
      bd.ejecutar("INSERT INTO rejilla_fechas (fecha, hora, clock_id) VALUES (?1, ?2, ?3)", fecha, h, clock);
  }

  // A row of today's order: a song row, or a list of `lista` songs, or a block without audio.
  int64_t fila(int64_t s, std::optional<int64_t> cancion, const std::string& tipo = "cancion",
               const std::vector<int64_t>& lista = {}, const std::string& titulo = "Fila") {
    Bd& bd = base();
    bd.ejecutar("INSERT INTO pauta (hora, titulo, artista, categoria, tipo, cancion_id, duracion) VALUES (?1, ?2, '', "
                "'', ?3, ?4, ?5)",
                texto_hora(s), titulo, tipo, cancion, tipo == "cancion" ? std::optional<double>(30.0) : std::nullopt);
    const int64_t id = bd.ultimo_id();
    int64_t orden = 0;
    for (int64_t c : lista)
      bd.ejecutar("INSERT INTO pauta_lista_items (pauta_id, cancion_id, orden) VALUES (?1, ?2, ?3)", id, c, orden++);
    return id;
  }

  // A play at `s` seconds of today's local day.
  void play(int64_t s, std::optional<int64_t> cancion, std::optional<int64_t> fila_id,
            const std::string& origen = "automatico", const std::string& tipo = "cancion",
            const std::string& titulo = "Emitida") {
    base().ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion, fila_id) VALUES (?1, ?2, ?3, ?4, '', '', ?5, ?6, ?7, 30.0, ?8)",
        fecha, texto_hora(s), inicio_dia + s * 1000, titulo, tipo, origen, cancion, fila_id);
  }

  // One connection for the rows and plays a test writes, opened at the first.
  std::optional<Bd> bd_;
  Bd& base() {
    if (!bd_) bd_.emplace(e.base());
    return *bd_;
  }

  int64_t spots(const json& items) const {
    int64_t n = 0;
    for (const auto& i : items)
      if (i.value("campana_id", json()) == campana) ++n;
    return n;
  }
  // Spots of the campaign the breaks at the given seconds of today would place.
  int64_t spots_en_cortes(const std::vector<int64_t>& horas) {
    json cortes = c.ok("armar_cortes_hoy", {{"corteId", tanda}, {"horas", horas}, {"offsetMin", offset}});
    int64_t n = 0;
    for (const auto& corte : cortes) n += spots(corte);
    return n;
  }
  json generado(int64_t desde_hora) {
    return c.ok("generar_log_final", {{"fecha", fecha}, {"desdeHora", desde_hora}, {"offsetMin", offset}});
  }
  json estado() { return de_campana(c.ok("obtener_campanas", {{"offsetMin", offset}}), campana); }
};

constexpr int64_t H = 3600;
constexpr int64_t M = 60;

// 13:11, the day 40 min late: the 12:30 spot aired at 13:10 under its row; the same spot waits in
// the 13:00 break. The play is the 12:30 row's, not the nearer 13:00 row's: one spot still waits,
// and the breaks and the day generated from 13:00 place none more for a goal of 4.
TEST(EmisionPorFila, UnaCunaTardeEsDeLaFilaQueNombra) {
  Manana d(13 * H + 11 * M);
  const int64_t a9 = d.fila(9 * H, d.spot_a);
  const int64_t b11 = d.fila(11 * H, d.spot_b);
  int64_t k = 0;
  std::vector<std::pair<int64_t, int64_t>> canciones;
  for (int64_t s = 9 * H + 30; s < 14 * H; s += 5 * M) canciones.push_back({s, d.fila(s, d.musica[size_t(k++) % 30])});
  const int64_t a1230 = d.fila(12 * H + 30 * M, d.spot_a);
  d.fila(13 * H, d.spot_a);
  d.play(9 * H + 40 * M, d.spot_a, a9);
  d.play(11 * H + 40 * M, d.spot_b, b11);
  k = 0;
  for (auto [s, id] : canciones)
    if (s + 40 * M < 13 * H + 10 * M) d.play(s + 40 * M, d.musica[size_t(k++) % 30], id);
    else ++k;
  d.play(13 * H + 10 * M, d.spot_a, a1230);
  const json estado = d.estado();
  EXPECT_EQ(estado["emitidas_hoy"], 3);
  EXPECT_EQ(estado["programadas_hoy"], 1);
  EXPECT_EQ(d.spots_en_cortes({14 * H + 30 * M, 15 * H + 30 * M, 16 * H + 30 * M}), 0);
  EXPECT_EQ(d.spots(d.generado(14)["items"]), 0);
}

// 10:20, the day 20 min late: the jingle row of 10:06 has not aired, though the cartridge wall
// fired the jingle at 10:06:40; the spot of 10:05 before it still waits.
TEST(EmisionPorFila, LaBotoneraNoEsLaEmisionDeUnaFila) {
  Manana d(10 * H + 21 * M);
  const int64_t primera = d.fila(10 * H, d.musica[0]);
  d.fila(10 * H + 5 * M, d.spot_a);
  d.fila(10 * H + 6 * M, d.jingle);
  d.play(10 * H + 20 * M, d.musica[0], primera);
  for (const char* origen : {"botonera", "pisador", "sweeper", "hora", "prueba"})
    d.play(10 * H + 6 * M + 40, d.jingle, std::nullopt, origen);
  EXPECT_EQ(d.estado()["programadas_hoy"], 1);
}

// 10:20: a list airs since 10:00 (its songs name its row); the spot of 09:50 was passed over after
// the song of 09:40 aired, and the spots of 10:30 and 10:40 wait. The breaks place what the goal
// still needs: 3 for a goal of 5.
TEST(EmisionPorFila, UnaListaEmitidaMarcaHastaDondeLlegoElAire) {
  Manana d(10 * H + 20 * M, 5);
  const int64_t cancion = d.fila(9 * H + 40 * M, d.musica[0]);
  d.fila(9 * H + 50 * M, d.spot_a);
  const int64_t lista = d.fila(10 * H, std::nullopt, "lista", {d.musica[1], d.musica[2], d.musica[3]}, "Lista");
  d.fila(10 * H + 30 * M, d.spot_b);
  d.fila(10 * H + 40 * M, d.spot_a);
  d.play(9 * H + 40 * M, d.musica[0], cancion);
  d.play(10 * H, d.musica[1], lista);
  d.play(10 * H + 3 * M, d.musica[2], lista);
  d.play(10 * H + 6 * M, d.musica[3], std::nullopt);  // the list's song by an older page: no row named
  EXPECT_EQ(d.estado()["programadas_hoy"], 2);
  EXPECT_EQ(d.spots_en_cortes({11 * H, 12 * H, 13 * H, 14 * H, 15 * H}), 3);
}

// A day generated late starts at its hour: asked from hour 0 at 09:30, no item falls before 09:00
// and the campaign's goal is placed in the hours still to come.
TEST(EmisionPorFila, UnDiaGeneradoTardeEmpiezaEnSuHora) {
  Manana d(9 * H + 30 * M);
  const json log = d.generado(0);
  ASSERT_FALSE(log["items"].empty());
  int64_t primera = 24 * H;
  for (const auto& i : log["items"]) primera = std::min(primera, texto_a_segundos(i["hora"].get<std::string>()));
  EXPECT_GE(primera, 9 * H);
  EXPECT_EQ(d.spots(log["items"]), 4);
}

// Random late mornings: an order from 06:00 of songs (a few audios repeated), jingles, lists of
// the same songs, blocks and spots of the campaign in consecutive breaks; the air runs it late by
// a growing delay and passes over some rows; the cartridge wall fires jingles and spots. Now is
// 13:05. The spots the traffic counts as waiting are those the air will still reach: the spot
// rows after the last row that aired.
TEST(EmisionPorFila, MananasTardeAlAzar) {
  Manana d(13 * H + 5 * M);
  std::mt19937_64 azar(20261217);
  auto entre = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(azar); };
  const int64_t ahora = 13 * H + 5 * M;
  for (int caso = 0; caso < 60; ++caso) {
    SCOPED_TRACE(fmt::format("mañana {}", caso));
    // The morning is written in one transaction, committed before the program reads it.
    d.base().ejecutar("BEGIN");
    d.base().ejecutar("DELETE FROM pauta");
    d.base().ejecutar("DELETE FROM pauta_lista_items");
    d.base().ejecutar("DELETE FROM historial_reproduccion");
    struct Fila {
      int64_t s, id;
      bool spot;
      std::optional<int64_t> cancion;
      std::string tipo;
      std::vector<int64_t> lista;
    };
    std::vector<Fila> filas;
    const std::vector<int64_t> pocas(d.musica.begin(), d.musica.begin() + entre(3, 12));
    for (int64_t s = 6 * H; s < 15 * H;) {
      const bool corte = s % (30 * M) < 4 * M && entre(0, 3) > 0;
      if (corte) {
        // A break: a spot of the campaign (the same audio break after break, often), a jingle.
        const int64_t spot = entre(0, 2) > 0 ? d.spot_a : d.spot_b;
        filas.push_back({s, d.fila(s, spot), true, spot, "cancion", {}});
        s += 30;
        filas.push_back({s, d.fila(s, d.jingle), false, d.jingle, "cancion", {}});
        s += 8 + entre(0, 60);
        continue;
      }
      switch (entre(0, 9)) {
        case 0: {
          std::vector<int64_t> l{pocas[size_t(entre(0, int64_t(pocas.size()) - 1))],
                                 pocas[size_t(entre(0, int64_t(pocas.size()) - 1))]};
          filas.push_back({s, d.fila(s, std::nullopt, "lista", l, "Lista"), false, std::nullopt, "lista", l});
          s += 6 * M + entre(0, 300);
          break;
        }
        case 1:
          filas.push_back({s, d.fila(s, std::nullopt, "manual", {}, "Noticias"), false, std::nullopt, "manual", {}});
          s += 5 * M;
          break;
        case 2:
          filas.push_back({s, d.fila(s, d.jingle), false, d.jingle, "cancion", {}});
          s += 8;
          break;
        default: {
          const int64_t c = pocas[size_t(entre(0, int64_t(pocas.size()) - 1))];
          filas.push_back({s, d.fila(s, c), false, c, "cancion", {}});
          s += 3 * M + entre(-20, 40);
        }
      }
    }
    // The air: late from the start by up to an hour, later as it goes; some rows passed over,
    // sometimes a run of them (a jump ahead).
    int64_t retraso = entre(0, 60 * M);
    int64_t ultima = -1;
    for (size_t i = 0; i < filas.size(); ++i) {
      retraso += entre(0, 20);
      const int64_t t = filas[i].s + retraso;
      if (t >= ahora) break;
      if (entre(0, 9) == 0) continue;
      if (entre(0, 60) == 0) {
        i += size_t(entre(1, 6));
        continue;
      }
      const Fila& f = filas[i];
      if (f.tipo == "lista") {
        for (size_t k = 0; k < f.lista.size() && t + int64_t(k) * 180 < ahora; ++k)
          d.play(t + int64_t(k) * 180, f.lista[k], f.id);
      } else if (f.tipo == "manual") {
        d.play(t, std::nullopt, f.id, "automatico", "manual", "Noticias");
      } else {
        d.play(t, f.cancion, f.id);
      }
      ultima = int64_t(i);
    }
    // The cartridge wall and the like, at any moment of the morning, with the order's audio.
    for (int n = entre(0, 12); n-- > 0;) {
      const char* origen = std::array{"botonera", "pisador", "sweeper", "hora", "prueba"}[size_t(entre(0, 4))];
      d.play(entre(6 * H, ahora - 1), std::array{d.jingle, d.spot_a, d.spot_b}[size_t(entre(0, 2))], std::nullopt,
             origen);
    }
    // Overnight fills before the first row.
    for (int n = entre(0, 3); n-- > 0;) d.play(entre(5 * H, 6 * H - 3 * M), pocas[0], std::nullopt);

    d.base().ejecutar("COMMIT");
    if (ultima < 0) continue;  // nothing aired: the clock alone tells, another rule
    int64_t esperan = 0;
    for (size_t i = size_t(ultima + 1); i < filas.size(); ++i)
      if (filas[i].spot) ++esperan;
    EXPECT_EQ(d.estado()["programadas_hoy"], esperan) << "retraso final " << retraso / 60 << " min";
  }
}

}  // namespace
}  // namespace orquil::prueba
