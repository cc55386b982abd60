// A campaign's spots still waiting in today's order count as still to air until the play history
// holds them, whatever the clock says: a day running late does not pass the goal the client
// bought, neither through today's breaks nor through the day generated from an hour, and the
// campaign's progress counts those spots as scheduled.
#include "apoyo_trafico.hpp"
#include "core/base.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMin = 60000;
constexpr int64_t kMsDia = 86400000;

// A station whose local clock reads 13:05 now (through the page's offset). Today's order runs a
// song every 5 minutes from 08:00 to 14:55 and four spots of a campaign of 4 a day at 09:00,
// 11:00, 12:30 and 12:50; every row aired `retraso_min` late, as far as the clock has come, but
// the spots `saltados` passed over. Every hour of today has a clock with a break.
struct DiaConCampana {
  ContextoPrueba c;
  Estacion e{*c.ctx};
  int64_t offset = 0;
  std::string fecha;
  int64_t campana = 0, tanda = 0;

  DiaConCampana(int64_t retraso_min, bool saltados) {
    const int64_t ahora = ahora_ms();
    offset = mod_piso(13 * 60 + 5 - mod_piso(div_piso(ahora, kMin), 1440) + 720, 1440) - 720;
    const int64_t dia = div_piso(ahora + offset * kMin, kMsDia);
    fecha = dias_a_fecha(dia);
    const int64_t inicio_dia = dia * kMsDia - offset * kMin;

    const int64_t musica = e.categoria("Música del día");
    const int64_t comerciales = e.categoria("Comerciales del día", "comercial");
    const auto canciones = e.canciones(musica, 90, "Tema");
    CancionFixtura spot;
    spot.categoria_id = comerciales;
    spot.duracion = 30;
    spot.titulo = "Spot A";
    const int64_t spot_a = e.cancion(spot);
    spot.titulo = "Spot B";
    const int64_t spot_b = e.cancion(spot);

    auto bd = e.base();
    bd.ejecutar("INSERT INTO clientes (nombre) VALUES ('Ferretería')");
    const int64_t cliente = bd.ultimo_id();
    bd.ejecutar(
        "INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin, por_dia, hora_desde, hora_hasta) "
        "VALUES (?1, 'Cuatro al día', ?2, ?3, 4, 6, 22)",
        cliente, fecha, dias_a_fecha(dia + 30));
    campana = bd.ultimo_id();
    bd.ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, 0), (?1, ?3, 1)", campana,
                spot_a, spot_b);
    bd.ejecutar("INSERT INTO plantillas_corte (nombre) VALUES ('Tanda')");
    tanda = bd.ultimo_id();
    bd.ejecutar("INSERT INTO clocks (nombre, relleno_categoria_id) VALUES ('Hora con tanda', ?1)", musica);
    const int64_t clock = bd.ultimo_id();
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id) VALUES (?1, 0, 'categoria', ?2)",
                clock, musica);
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, corte_id) VALUES (?1, 1, 'corte', ?2)", clock,
                tanda);
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id) VALUES (?1, 2, 'categoria', ?2)",
                clock, musica);
    for (int h = 0; h < 24; ++h)
      bd.ejecutar("INSERT INTO rejilla_fechas (fecha, hora, clock_id) VALUES (?1, ?2, ?3)", fecha, h, clock);

    std::vector<std::pair<int64_t, int64_t>> filas;  // second of the day, song
    for (int64_t s = 8 * 3600, k = 0; s < 15 * 3600; s += 300, ++k) filas.push_back({s, canciones[size_t(k) % 90]});
    for (auto [hora, spot_id] :
         {std::pair{"09:00:00", spot_a}, {"11:00:00", spot_b}, {"12:30:00", spot_a}, {"12:50:00", spot_b}})
      filas.push_back({texto_a_segundos(hora), spot_id});
    for (auto [s, cancion] : filas) {
      e.fila_pauta(segundos_a_texto(s), cancion);
      const int64_t ts = inicio_dia + (s + retraso_min * 60) * 1000;
      if (ts >= ahora || (saltados && s >= 12 * 3600 + 1800 && (cancion == spot_a || cancion == spot_b))) continue;
      bd.ejecutar(
          "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
          "cancion_id, duracion) VALUES (?1, ?2, ?3, 'Emitida', '', '', 'cancion', 'automatico', ?4, 30.0)",
          fecha, segundos_a_texto(s + retraso_min * 60), ts, cancion);
    }
  }

  static std::string segundos_a_texto(int64_t s) {
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  }

  int64_t spots(const json& items) const {
    int64_t n = 0;
    for (const auto& i : items)
      if (i.value("campana_id", json()) == campana) ++n;
    return n;
  }
  // Spots of the campaign today's breaks at 13:30 .. 16:30 would place.
  int64_t spots_en_cortes() {
    json cortes =
        c.ok("armar_cortes_hoy", {{"corteId", tanda}, {"horas", {48600, 52200, 55800, 59400}}, {"offsetMin", offset}});
    int64_t n = 0;
    for (const auto& corte : cortes) n += spots(corte);
    return n;
  }
  // Spots of the campaign in today's log generated from 13:00.
  int64_t spots_generados() {
    return spots(c.ok("generar_log_final", {{"fecha", fecha}, {"desdeHora", 13}, {"offsetMin", offset}})["items"]);
  }
  json estado() { return de_campana(c.ok("obtener_campanas", {{"offsetMin", offset}}), campana); }
};

TEST(PautaPendiente, UnDiaTardeNoPasaLaMetaDeLaCampana) {
  struct Caso {
    const char* nombre;
    int64_t retraso_min;
    bool saltados;
    int64_t emitidas_hoy, programadas_hoy, por_poner;
  };
  const Caso casos[] = {
      // The spots of 12:30 and 12:50 still wait after the last row aired (12:25's).
      {"40 min tarde", 40, false, 2, 2, 0},
      {"a tiempo", 0, false, 4, 0, 0},
      // Rows before the last one aired that never aired were passed over: two spots are missing.
      {"a tiempo con los spots de 12:30 y 12:50 saltados", 0, true, 2, 0, 2},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    DiaConCampana d(caso.retraso_min, caso.saltados);
    const json estado = d.estado();
    EXPECT_EQ(estado["emitidas_hoy"], caso.emitidas_hoy);
    EXPECT_EQ(estado["programadas_hoy"], caso.programadas_hoy);
    EXPECT_EQ(d.spots_en_cortes(), caso.por_poner);
    EXPECT_EQ(d.spots_generados(), caso.por_poner);
  }
}

}  // namespace
}  // namespace orquil::prueba
