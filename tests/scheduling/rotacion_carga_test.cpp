// The engine's loaders and the rule commands on a real database at a fixed instant: what the
// candidate table and the recent plays hold, and what the commands answer from them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "scheduling/comandos_rotacion.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil::prueba {
namespace {

// Times in these tests are in milliseconds, as in the timestamp column.
constexpr int64_t kMin = 60000;
constexpr int64_t kHora = 60 * kMin;
constexpr int64_t kDia = 24 * kHora;
// A whole number of days since the epoch plus 15 hours, so UTC midnight is simply 20000 * kDia and
// the day boundaries below can be worked out by hand.
constexpr int64_t AHORA = 20000 * kDia + 15 * kHora;  // 15:00 UTC

// Loads and commands run against a fixed AHORA instead of the real clock, which lets the tests
// place plays exactly on a boundary, to the millisecond.
class CargaRotacion : public ::testing::Test {
 protected:
  Bd bd() { return e.base(); }
  // The fecha and hora columns receive meaningless text on purpose: the expected results can come
  // only from the timestamp. An empty id stores NULL, a play tied to no song of the library.
  void escuchar(std::optional<int64_t> id, int64_t ts, const std::string& artista = "Quien",
                const std::string& tipo = "cancion") {
    bd().ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id) VALUES ('f', 'h', ?1, 't', ?2, 'c', ?3, 'manual', ?4)",
        ts, artista, tipo, id);
  }
  // A failed load is recorded as a test failure and an empty table is returned, because a function
  // that returns a value cannot use the ASSERT macros.
  TablaCandidatos tabla() {
    Bd b = bd();
    auto t = cargar_candidatos(b, AHORA);
    EXPECT_TRUE(t.ok()) << t.error();
    return t.ok() ? *t : TablaCandidatos{};
  }
  // Throws on failure instead of returning an empty value, so the test stops there with the
  // loader's error. Call it again after changing rules, songs or plays, since the result is a
  // snapshot.
  DatosRotacion datos() {
    Bd b = bd();
    auto d = preparar_rotacion(b, AHORA);
    if (!d) throw std::runtime_error(d.error());
    return std::move(d).valor();
  }
  // Writes the document directly, skipping the clamp of the save command, so values such as -5 or
  // 99999 reach the loader.
  void reglas(const std::string& doc) {
    Bd b = bd();
    guardar_config(b, "reglas_rotacion", doc);
  }
  // A blocked song in a category: the engine never picks it, yet it is listed and measured.
  int64_t bloqueada_en(int64_t cat) {
    CancionFixtura f;
    f.titulo = "Bloqueada";
    f.categoria_id = cat;
    f.uso = "bloqueada";
    return e.cancion(f);
  }
  ContextoPrueba p;
  // Must stay declared after p: members are constructed in declaration order and this one is built
  // from p.ctx.
  Estacion e{*p.ctx};
};

// One fixture object is reused for all the songs, so each one inherits whatever was not reassigned
// since the previous one.
TEST_F(CargaRotacion, CandidatosDeLaBiblioteca) {
  int64_t jingles = e.categoria("Cortinas", "jingle");
  e.base().ejecutar("UPDATE categorias SET separacion_min = 15 WHERE id = ?1", jingles);
  int64_t borrada = e.categoria("Se irá");
  CancionFixtura f;
  f.titulo = "Con puntos";
  // Starts with a plain and a non-breaking space. The key must lose both, and lowercase the
  // accented letters too, giving "ñandú ñu".
  f.artista = " \u00a0ÑANDÚ Ñu ";
  f.album = "  Álbum GRANDE";
  int64_t puntos = e.cancion(f);
  e.base().ejecutar("UPDATE canciones SET cue_in = 5, cue_out = 200 WHERE id = ?1", puntos);
  f.titulo = "Mezcla";
  f.artista = "DESCONOCIDO ";
  f.album.reset();
  int64_t mezcla = e.cancion(f);
  // With a mix_out present the duration ends there and not at cue_out: 190 - 5 = 185, against 200
  // - 5 = 195 for the previous song.
  e.base().ejecutar("UPDATE canciones SET cue_in = 5, cue_out = 200, mix_out = 190 WHERE id = ?1", mezcla);
  f.titulo = "Cortísima";
  f.categoria_id = jingles;
  int64_t corta = e.cancion(f);
  // Only half a second lies between the cues, which tests the floor: the duration comes out as 1.0
  // instead of 0.5.
  e.base().ejecutar("UPDATE canciones SET cue_in = 3, cue_out = 3.5 WHERE id = ?1", corta);
  f.categoria_id = borrada;
  f.titulo = "Huérfana";
  int64_t huerfana = e.cancion(f);
  // The category goes away after the song was filed under it. The song stays a candidate, keeps
  // the dangling category id, counts as music and has no category separation.
  e.base().ejecutar("DELETE FROM categorias WHERE id = ?1", borrada);
  f.titulo = "Mal escrita";
  f.categoria_id.reset();
  int64_t mala = e.cancion(f);
  // Text in a numeric column makes this one row unreadable. It is dropped, and the other four
  // songs still load.
  e.base().ejecutar("UPDATE canciones SET prioridad = 'alta' WHERE id = ?1", mala);

  TablaCandidatos t = tabla();
  EXPECT_EQ(t.count(mala), 0u);
  ASSERT_EQ(t.size(), 4u);
  const Candidato& a = t.at(puntos);
  EXPECT_EQ(a.clave_artista, "ñandú ñu");
  EXPECT_EQ(a.clave_album, "álbum grande");
  EXPECT_DOUBLE_EQ(a.duracion, 195.0);
  EXPECT_EQ(a.prioridad, 1);
  EXPECT_EQ(a.uso, "normal");
  // This song has no category at all, and it is music as well. Of the songs here just the one in
  // the jingle category is not.
  EXPECT_TRUE(a.es_musica);
  EXPECT_EQ(a.separacion_min, std::nullopt);
  EXPECT_EQ(t.at(mezcla).clave_artista, "desconocido");
  EXPECT_EQ(t.at(mezcla).clave_album, "");
  EXPECT_DOUBLE_EQ(t.at(mezcla).duracion, 185.0);
  EXPECT_DOUBLE_EQ(t.at(corta).duracion, 1.0);
  EXPECT_FALSE(t.at(corta).es_musica);
  EXPECT_EQ(t.at(corta).separacion_min, 15);
  EXPECT_TRUE(t.at(huerfana).es_musica);
  EXPECT_EQ(t.at(huerfana).categoria_id, borrada);
  EXPECT_EQ(t.at(huerfana).separacion_min, std::nullopt);
}

// A library of many artists and albums, each written several ways and repeated, some read in a
// row after another: every song's keys are those of its own texts.
TEST_F(CargaRotacion, ClavesDeMuchosArtistasYAlbumes) {
  // Covers case, surrounding spaces, a non-breaking space inside the name and an accent. The empty
  // form produces an empty artist, since fmt ignores arguments that the format does not use.
  const std::vector<std::string> formas = {"Artista {}", " ARTISTA {} ", "artista\u00a0{}", "Ártista {}", ""};
  std::map<int64_t, std::pair<std::string, std::string>> textos;
  {
    Bd b = bd();
    // The 6000 inserts share one transaction, which has to be confirmed, and this block left,
    // before tabla() reads the songs.
    Transaccion tx(b);
    for (int i = 0; i < 6000; ++i) {
      // The artist text repeats every 2500 songs: songs 0 and 2500 both give "Artista 0". Every
      // third song has no album.
      const std::string artista = fmt::format(fmt::runtime(formas[i % formas.size()]), (i * 7) % 2500);
      const std::string album = i % 3 ? fmt::format("Álbum {}", i % 1700) : std::string();
      b.ejecutar("INSERT INTO canciones (ruta, titulo, artista, album, duracion) VALUES (?1, 't', ?2, ?3, 100)",
                 fmt::format("/m/{}.mp3", i), artista, album);
      textos[b.ultimo_id()] = {artista, album};
    }
    tx.confirmar();
  }
  TablaCandidatos t = tabla();
  ASSERT_EQ(t.size(), textos.size());
  for (const auto& [id, par] : textos) {
    // The expected keys are computed by clave_texto from each song's own text, so a key carried
    // over from a neighbouring or repeated row would be caught here.
    ASSERT_EQ(t.at(id).clave_artista, clave_texto(par.first)) << id;
    ASSERT_EQ(t.at(id).clave_album, clave_texto(par.second)) << id;
  }
}

// The proportion is a song's weekly plays divided by the average of the unblocked songs in its
// category. In Baladas those have 0, 3 and 6 plays, an average of 3, which gives 0.0, 1.0 and 2.0.
TEST_F(CargaRotacion, SemanaProporcionYNivel) {
  int64_t cat = e.categoria("Baladas");
  auto ids = e.canciones(cat, 3);
  int64_t bloqueada = bloqueada_en(cat);
  int64_t otra = e.categoria("Rock");
  auto rock = e.canciones(otra, 2, "Roca");
  int64_t solas = e.categoria("Solas");
  int64_t sola = bloqueada_en(solas);
  for (int i = 0; i < 3; ++i) escuchar(ids[1], AHORA - i * kDia);
  for (int i = 0; i < 6; ++i) escuchar(ids[2], AHORA - i * kHora);
  for (int i = 0; i < 6; ++i) escuchar(bloqueada, AHORA - i * kHora);
  for (int i = 0; i < 2; ++i) escuchar(rock[0], AHORA - 7 * kDia);  // exactly 7 days: counted
  escuchar(sola, AHORA);
  escuchar(rock[1], AHORA - 7 * kDia - 1);  // one millisecond older: not counted
  // Neither this play, whose type is not a song, nor the next one, which has no song id, may
  // count. Otherwise rock[1] would not stay at 0.
  escuchar(rock[1], AHORA, "x", "manual");
  escuchar(std::nullopt, AHORA);

  TablaCandidatos t = tabla();
  struct Caso {
    int64_t id, semana;
    double proporcion;
    int nivel;
  };
  // Rock averages (2 + 0) / 2 = 1, so rock[0] reaches proportion 2.0 with only two plays and stays
  // at level 1, while ids[2] has the same proportion with six plays and gets level 2. With no
  // unblocked song to average, the proportion is 0.0 rather than a division by zero.
  for (const Caso& c : std::vector<Caso>{{ids[0], 0, 0.0, 0},
                                         {ids[1], 3, 1.0, 1},
                                         {ids[2], 6, 2.0, 2},
                                         {bloqueada, 6, 2.0, 2},  // against its unblocked neighbours' 3
                                         {rock[0], 2, 2.0, 1},    // fewer than 3 plays is never high
                                         {rock[1], 0, 0.0, 0},
                                         {sola, 1, 0.0, 0}}) {  // a group without unblocked songs
    EXPECT_EQ(t.at(c.id).veces_semana, c.semana) << c.id;
    EXPECT_DOUBLE_EQ(t.at(c.id).proporcion, c.proporcion) << c.id;
    EXPECT_EQ(t.at(c.id).nivel, c.nivel) << c.id;
  }
}

// With the default rules the window is 24 hours, its edge included. Six plays are stored and four
// remain: the one a millisecond too old and the one whose type is not a song are left out.
TEST_F(CargaRotacion, EscuchasRecientesYSusClaves) {
  CancionFixtura f;
  f.titulo = "Con álbum";
  f.artista = "Ana";
  f.album = "Disco";
  int64_t id = e.cancion(f);
  escuchar(id, AHORA - kDia - 1, "ANA");     // 24 h and 1 ms: out
  escuchar(id, AHORA - kDia, "Otra cosa");   // exactly 24 h: in, with the library's keys
  escuchar(std::nullopt, AHORA - kHora, " LUIS ");
  escuchar(9999, AHORA - kMin, "Eva");       // a song no longer in the library
  escuchar(id, AHORA + kHora, "Ana");        // later than now: loaded, the rules ignore it
  escuchar(id, AHORA - kMin, "Ana", "manual");
  auto d = datos();
  const auto& v = d.escuchas.todas();
  ASSERT_EQ(v.size(), 4u);
  // Plays are expected oldest first. For a song still in the library its current keys win over the
  // text of the row, so "Otra cosa" becomes "ana" and the album is known.
  EXPECT_EQ(v[0].ts_ms, AHORA - kDia);
  EXPECT_EQ(v[0].clave_artista, "ana");
  EXPECT_EQ(v[0].clave_album, "disco");
  EXPECT_EQ(v[1].cancion_id, std::nullopt);
  EXPECT_EQ(v[1].clave_artista, "luis");
  // The song is gone, so the id is kept but the artist key comes from the text of the play, and no
  // album can be known.
  EXPECT_EQ(v[2].cancion_id, 9999);
  EXPECT_EQ(v[2].clave_artista, "eva");
  EXPECT_EQ(v[2].clave_album, "");
  EXPECT_EQ(v[3].ts_ms, AHORA + kHora);
}

// The plays are 1800 and 3000 minutes old, both beyond the basic 24 hours, so either is loaded
// only when some separation reaches back that far.
TEST_F(CargaRotacion, LaVentanaAlcanzaLaSeparacionMasLarga) {
  int64_t id = e.cancion("Lenta");
  escuchar(id, AHORA - 30 * kHora);
  escuchar(id, AHORA - 50 * kHora);
  struct Caso {
    std::string reglas;
    std::optional<int64_t> separacion_categoria;
    size_t cargadas;
  };
  // A separation of 2999 stops one minute short of the older play, and 99999 covers both. A
  // negative one does not shrink the window below 24 hours. The 1900 belongs to a category the
  // song is not in, yet it widens the window, because the loading is shared by all the candidates.
  for (const Caso& c : std::vector<Caso>{{"{}", std::nullopt, 0},
                                         {R"({"separacion_cancion_min":2000})", std::nullopt, 1},
                                         {R"({"separacion_album_min":2999})", std::nullopt, 1},
                                         {R"({"separacion_artista_min":99999})", std::nullopt, 2},
                                         {"{}", 1900, 1},
                                         {R"({"separacion_cancion_min":-5})", std::nullopt, 0}}) {
    reglas(c.reglas);
    int64_t cat = e.categoria("C" + c.reglas + std::to_string(c.separacion_categoria.value_or(-1)));
    e.base().ejecutar("UPDATE categorias SET separacion_min = ?1 WHERE id = ?2", c.separacion_categoria, cat);
    EXPECT_EQ(datos().escuchas.size(), c.cargadas) << c.reglas;
    // The categories created here accumulate in one database, so their separations are cleared to
    // keep the 1900 case from widening the window of the next one.
    e.base().ejecutar("UPDATE categorias SET separacion_min = NULL");
  }
  // A play 30 h ago under a 2000-minute separation is a broken rule, with its true age.
  reglas(R"({"separacion_cancion_min":2000})");
  auto d = datos();
  auto r = revisar_candidato(d.tabla->at(id), AHORA, d.escuchas, d.reglas, inicio_dia_local(AHORA, 0));
  // The play 3000 minutes old breaks nothing under a 2000-minute rule, and the artist's 30 minutes
  // have long passed, so a single reason is left.
  ASSERT_EQ(r.incumplidas.size(), 1u);
  EXPECT_EQ(r.incumplidas[0].texto, "la misma canción sonó hace 1800 min (regla: 2000 min)");
}

// Uno and Dos share an artist, Tres has another, and all last 240 seconds because the fixture's
// duration carries over from one song to the next.
TEST_F(CargaRotacion, ElegirYOrdenar) {
  int64_t cat = e.categoria("Baladas");
  CancionFixtura f;
  f.categoria_id = cat;
  f.titulo = "Uno";
  f.artista = "Ana";
  f.duracion = 240;
  int64_t uno = e.cancion(f);
  f.titulo = "Dos";
  int64_t dos = e.cancion(f);  // same artist
  f.titulo = "Tres";
  f.artista = "Luis";
  int64_t tres = e.cancion(f);
  f.titulo = "Cuatro";
  f.uso = "bloqueada";
  int64_t bloqueada = e.cancion(f);

  auto d = datos();
  // Having nothing to offer is a null answer and not an error, whether the sole candidate is
  // excluded or, as in the next check, the candidates are blocked or unknown.
  EXPECT_EQ(elegir_por_reglas(d, {uno}, {uno}, 0), nullptr);
  EXPECT_EQ(elegir_por_reglas(d, {bloqueada, 777}, {}, 0), nullptr);
  json e1 = elegir_por_reglas(d, {uno}, {}, 0);
  EXPECT_EQ(a_texto(e1),
            R"({"cancion_id":)" + std::to_string(uno) +
                R"(,"avisos":[],"motivo":"Se escogió porque no había sonado en las últimas 24 horas, el artista no había sonado en 24 horas, casi no ha sonado esta semana (0 veces), y cumple todas las reglas. Era la única canción posible."})");

  // Neighbouring repeats collapse, unknown and blocked ids drop out, each song answers once.
  d = datos();
  json orden = ordenar_por_reglas(d, {uno, uno, tres, uno, 777, bloqueada}, 0);
  EXPECT_EQ(orden.size(), 2u);
  EXPECT_EQ(std::set<int64_t>(orden.begin(), orden.end()), (std::set<int64_t>{uno, tres}));
  // Ordering adds the plays it plans to d.escuchas: the first song starts at AHORA and the second
  // 240 seconds later, which is 240000 ms. The data is therefore used up, and each later question
  // starts from a fresh datos().
  EXPECT_EQ(d.escuchas.todas().back().ts_ms, AHORA + 240000);

  // Two songs of one artist: the second is checked 4 minutes after the first started, so with
  // strict rules it still comes out (ordering always relaxes), after the song of another artist.
  reglas(R"({"relajar_si_falta":false})");
  d = datos();
  // Strict rules do not prevent a choice here, since nothing has been played and no rule is
  // broken.
  EXPECT_EQ(elegir_por_reglas(d, {uno}, {}, 0)["cancion_id"], uno);
  d = datos();
  orden = ordenar_por_reglas(d, {uno, dos, tres}, 0);
  ASSERT_EQ(orden.size(), 3u);
  // The order is not fixed, so the check accepts either outcome. If Uno or Dos opens, Tres must
  // separate them. If Tres opens, the two songs by Ana are necessarily adjacent.
  if (orden[0] != tres) {
    EXPECT_EQ(orden[1], tres) << "one artist twice in a row: " << orden;
  }
  EXPECT_EQ(ordenar_por_reglas(d, {}, 0), json::array());
}

// The steps are given out of time order on purpose. Each is judged against what sounds before it
// in time, yet the answer follows the positions of the list received.
TEST_F(CargaRotacion, RevisarUnaSecuenciaPlaneada) {
  CancionFixtura f;
  f.titulo = "Uno";
  f.artista = "Ana";
  int64_t uno = e.cancion(f);
  f.titulo = "Dos";
  f.artista = "Luis";
  int64_t dos = e.cancion(f);
  f.titulo = "Tres";
  f.artista = "Eva";
  f.uso = "bloqueada";
  int64_t bloqueada = e.cancion(f);
  escuchar(dos, AHORA - 30 * kMin);
  auto d = datos();
  // Uno at +20 min is measured against Uno at +10 min, although that step comes later in the list.
  // Dos at +20 min follows a real play at -30 min, hence 50 minutes, which breaks the song rule
  // but not the artist's 30. The step exactly at AHORA is not counted against the one ten minutes
  // later, while the blocked song one millisecond after AHORA is reviewed. The unknown 777 gives
  // no entry.
  json r = revisar_con_reglas(d,
                              {{uno, AHORA + 20 * kMin},
                               {dos, AHORA + 20 * kMin},
                               {uno, AHORA + 10 * kMin},
                               {uno, AHORA},
                               {777, AHORA + kMin},
                               {bloqueada, AHORA + 1}},
                              0);
  EXPECT_EQ(a_texto(r),
            "[" + fmt::format(R"j({{"indice":0,"cancion_id":{},"titulo":"Uno","motivos":["la misma canción sonó hace 10 min (regla: 180 min)","el mismo artista sonó hace 10 min (regla: 30 min)"]}})j", uno) +
                "," +
                fmt::format(R"j({{"indice":1,"cancion_id":{},"titulo":"Dos","motivos":["la misma canción sonó hace 50 min (regla: 180 min)"]}})j", dos) +
                "," +
                fmt::format(R"j({{"indice":5,"cancion_id":{},"titulo":"Tres","motivos":["está bloqueada (no se pone sola)"]}})j", bloqueada) +
                "]");
  EXPECT_EQ(revisar_con_reglas(d, {}, 0), json::array());
}

TEST_F(CargaRotacion, ElDiaLocalDeCadaPasoSegunElDesfase) {
  int64_t id = e.cancion("Diaria");
  // The separations and the hourly artist limit are set to 0, which turns them off, so that any
  // reason reported comes from the limit of two plays a day.
  reglas(R"({"separacion_cancion_min":0,"separacion_artista_min":0,"max_cancion_por_dia":2,"max_artista_por_hora":0})");
  // Local day in UTC-5 starts at 05:00 UTC: the plays at 04:00 and 04:30 UTC are yesterday there.
  int64_t cinco = 20001 * kDia + 5 * kHora;
  auto d = datos();
  // The last step is at 05:01 UTC, which is 00:01 local time, so the two earlier ones belong to
  // the previous local day and its count starts from zero.
  json r = revisar_con_reglas(d, {{id, cinco - kHora}, {id, cinco - 30 * kMin}, {id, cinco + kMin}}, -300);
  EXPECT_EQ(r, json::array());
  d = datos();
  // Moving the last step to 04:59 UTC puts it at 23:59 of the same local day as the other two, and
  // it becomes the third play under a maximum of two.
  r = revisar_con_reglas(d, {{id, cinco - kHora}, {id, cinco - 30 * kMin}, {id, cinco - kMin}}, -300);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["motivos"], json::array({"ya sonó 2 veces hoy (máximo 2)"}));
}

// Ages and day starts are differences between timestamps and offsets, so the extremes of int64 are
// where a plain subtraction or negation would overflow.
TEST_F(CargaRotacion, NumerosExtremosDeLaPaginaNoDesbordan) {
  int64_t id = e.cancion("Extrema");
  escuchar(id, std::numeric_limits<int64_t>::min());
  escuchar(id, AHORA - kMin);
  constexpr int64_t M = std::numeric_limits<int64_t>::max();
  // The int64 minimum is tried as well as -M because it has no positive counterpart: negating it
  // does not fit in the type.
  for (int64_t offset : {M, -M, std::numeric_limits<int64_t>::min()}) {
    auto d = datos();
    // The step at M - 1 is earlier in time despite coming second, so the broken rule belongs to
    // index 0, one millisecond after it.
    json r = revisar_con_reglas(d, {{id, M}, {id, M - 1}}, offset);
    ASSERT_EQ(r.size(), 1u) << offset;
    EXPECT_EQ(r[0]["indice"], 0);
    d = datos();
    EXPECT_NE(elegir_por_reglas(d, {id}, {}, offset), nullptr);
    Bd b = bd();
    EXPECT_TRUE(exposicion_canciones(b, AHORA, offset).ok());
  }
}

// The blocked song is listed and measured, but its play stays out of the average: the figure is (0
// + 1 + 5 + 6) / 4 = 3, not 13 / 5.
TEST_F(CargaRotacion, Exposicion) {
  int64_t cat = e.categoria("Baladas");
  auto ids = e.canciones(cat, 4);
  int64_t bloqueada = bloqueada_en(cat);
  // Weekly plays 0, 1, 5 and 6: the unblocked songs average 3.
  for (int i = 0; i < 5; ++i) escuchar(ids[2], AHORA - 2 * kDia - i * kHora);
  // These plays are spread over hours three days back, inside the week but outside today for the
  // offset being tested.
  for (int i = 0; i < 6; ++i) escuchar(ids[3], AHORA - 3 * kDia - i * kHora);
  // 23:30 UTC of the day before: today in UTC+2, whose day began at 22:00 UTC.
  escuchar(ids[1], 20000 * kDia - 30 * kMin);
  escuchar(bloqueada, AHORA - kHora);
  Bd b = bd();
  auto r = exposicion_canciones(b, AHORA, 120);
  ASSERT_TRUE(r.ok()) << r.error();
  struct Fila {
    int64_t id, hoy, semana;
    std::string nivel;
    double promedio;
  };
  // Against an average of 3, five plays are already "alta" (about 1.67 times) and one is "baja". A
  // song without plays reports 0 as its average instead of the 3 of its category.
  std::vector<Fila> esperadas = {{ids[0], 0, 0, "baja", 0},   {ids[1], 1, 1, "baja", 3},
                                 {ids[2], 0, 5, "alta", 3},   {ids[3], 0, 6, "alta", 3},
                                 {bloqueada, 1, 1, "baja", 3}};
  ASSERT_EQ(r->size(), esperadas.size());
  for (size_t i = 0; i < esperadas.size(); ++i) {
    const json& fila = (*r)[i];
    std::vector<std::string> claves;
    // Collecting the keys by iteration makes their order part of the check, along with their
    // presence.
    for (auto& [k, v] : fila.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"cancion_id", "hoy", "semana", "nivel", "veces_promedio"}));
    EXPECT_EQ(fila["cancion_id"], esperadas[i].id);
    EXPECT_EQ(fila["hoy"], esperadas[i].hoy) << i;
    EXPECT_EQ(fila["semana"], esperadas[i].semana) << i;
    EXPECT_EQ(fila["nivel"], esperadas[i].nivel) << i;
    EXPECT_NEAR(fila["veces_promedio"].get<double>(), esperadas[i].promedio, 1e-9) << i;
  }
  // The offset moves the start of today but not the week: the play at 23:30 UTC leaves "hoy" and
  // stays in "semana".
  auto utc = exposicion_canciones(b, AHORA, 0);
  EXPECT_EQ((*utc)[1]["hoy"], 0);  // yesterday in UTC
  EXPECT_EQ((*utc)[1]["semana"], 1);
}

// The day's review through its command on a real file, at the real clock: a row's own airing,
// found in the play history early or late, is neither a play against the row nor a second play
// against the rows after it; a play that is another row's, or nobody's, still counts.
TEST(ComandosRotacion, LaRevisionNoCuentaLaSalidaPropiaDeUnaFila) {
  // A fragment without braces, to be joined to each case's own rules. It switches off the two
  // rules that none of these cases is about.
  const std::string sin_reglas = R"("separacion_album_min":0,"obligatorias_por_dia":0)";
  struct Paso {
    char cancion;  // 'x' and 'y' are Ana's, 'z' is Luis's
    int64_t desde_ahora;
  };
  struct Caso {
    std::string nombre, reglas;
    std::vector<Paso> escuchas, pasos;
    std::map<int, std::vector<std::string>> esperado;  // step index -> its reasons
  };
  // In the first case the play at -30 s is the airing of the step due at +1 min. If it counted, it
  // would break both separations. In the second, that airing and the step at +10 min make two
  // plays for the step at +20 min. Counted twice, it would already flag the step at +10 min. In
  // the fifth, a play 11 minutes ahead of its step is too early to be its airing, so it counts
  // against it.
  const std::vector<Caso> casos = {
      {"una fila que salió antes de su hora no choca con su propia salida",
       R"({"separacion_cancion_min":180,"separacion_artista_min":30,"max_cancion_por_dia":4,"max_artista_por_hora":2,)" +
           sin_reglas + "}",
       {{'x', -30000}},
       {{'x', kMin}},
       {}},
      {"la salida adelantada cuenta una vez para los pasos de la misma canción",
       R"({"separacion_cancion_min":0,"separacion_artista_min":0,"max_cancion_por_dia":2,"max_artista_por_hora":0,)" +
           sin_reglas + "}",
       {{'x', -30000}},
       {{'x', kMin}, {'x', 10 * kMin}, {'x', 20 * kMin}},
       {{2, {"ya sonó 2 veces hoy (máximo 2)"}}}},
      {"la salida adelantada cuenta una vez para el artista",
       R"({"separacion_cancion_min":0,"separacion_artista_min":0,"max_cancion_por_dia":0,"max_artista_por_hora":2,)" +
           sin_reglas + "}",
       {{'x', -30000}},
       {{'x', kMin}, {'y', 5 * kMin}, {'z', 6 * kMin}, {'y', 9 * kMin}},
       {{3, {"el artista ya sonó 2 veces en la última hora (máximo 2)"}}}},
      {"la salida tardía de una fila pasada es suya, no de la siguiente",
       R"({"separacion_cancion_min":180,"separacion_artista_min":0,"max_cancion_por_dia":0,"max_artista_por_hora":0,)" +
           sin_reglas + "}",
       {{'x', -kMin}},
       {{'x', -3 * kMin}, {'x', kMin}},
       {{1, {"la misma canción sonó hace 2 min (regla: 180 min)"}}}},
      {"una escucha de antes del margen de entrada no es la salida de la fila",
       R"({"separacion_cancion_min":180,"separacion_artista_min":0,"max_cancion_por_dia":0,"max_artista_por_hora":0,)" +
           sin_reglas + "}",
       {{'x', -10 * kMin}},
       {{'x', kMin}},
       {{0, {"la misma canción sonó hace 11 min (regla: 180 min)"}}}},
      {"una fila que salió tras la hora de la siguiente deja a cada una su salida",
       R"({"separacion_cancion_min":180,"separacion_artista_min":0,"max_cancion_por_dia":0,"max_artista_por_hora":0,)" +
           sin_reglas + "}",
       {{'x', -15 * kMin}, {'x', -kMin}},
       {{'x', -60 * kMin}, {'x', -20 * kMin}, {'x', 5 * kMin}},
       {{2, {"la misma canción sonó hace 6 min (regla: 180 min)"}}}},
      {"cada fila se queda con una sola escucha, la más cercana a su hora",
       R"({"separacion_cancion_min":2,"separacion_artista_min":0,"max_cancion_por_dia":0,"max_artista_por_hora":0,)" +
           sin_reglas + "}",
       {{'x', -50000}, {'x', -10000}},
       {{'x', kMin}},
       {{0, {"la misma canción sonó hace 2 min (regla: 2 min)"}}}},
  };
  // In the sixth case the play at -15 min belongs to the row of -60 min and the one at -1 min to
  // the row of -20 min, which leaves the future row measured 6 minutes after the latter. In the
  // seventh the play at -10 s is the row's own. The one at -50 s remains, 110 seconds before the
  // step, shown as 2 min. Taking the wrong one would leave a gap of 70 seconds.
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    ContextoPrueba p;
    Estacion e{*p.ctx};
    std::map<char, int64_t> ids;
    for (auto [letra, titulo, artista] :
         {std::tuple{'x', "Equis", "Ana"}, std::tuple{'y', "Ye", "Ana"}, std::tuple{'z', "Zeta", "Luis"}}) {
      CancionFixtura f;
      f.titulo = titulo;
      f.artista = artista;
      ids[letra] = e.cancion(f);
    }
    Bd bd = e.base();
    guardar_config(bd, "reglas_rotacion", caso.reglas);
    // The command works at the real clock, so the plays and steps are placed relative to this
    // reading. The offset turns the current UTC minute into local minute 360: at 15:00 UTC, minute
    // 900, it is -540. The steps run from an hour before to 20 minutes after, about 05:00 to 06:20
    // local time, far from midnight.
    const int64_t ahora = ahora_ms();
    // The local clock near 06:00, so every step falls on the same local day.
    const int64_t offset = 360 - (ahora / kMin) % 1440;
    // The artist text stored is not Ana or Luis. The artist rules still work because the keys of a
    // known song come from the library through its id.
    for (const Paso& s : caso.escuchas)
      bd.ejecutar(
          "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
          "cancion_id) VALUES ('f', 'h', ?1, 't', 'a', 'c', 'cancion', 'automatico', ?2)",
          ahora + s.desde_ahora, ids.at(s.cancion));
    json pasos = json::array();
    for (const Paso& s : caso.pasos)
      pasos.push_back({{"cancion_id", ids.at(s.cancion)}, {"ts_ms", ahora + s.desde_ahora}});
    json r = p.ok("revisar_con_reglas", {{"pasos", pasos}, {"offsetMin", offset}});
    // Steps without a broken rule are absent from the answer, so an empty expected map requires
    // that nothing at all was reported.
    std::map<int, std::vector<std::string>> visto;
    for (const json& fila : r) visto[fila["indice"].get<int>()] = fila["motivos"].get<std::vector<std::string>>();
    EXPECT_EQ(visto, caso.esperado);
  }
}

// A step can be an object or an array of exactly two integers. The reason given distinguishes a
// wrong length, a missing field and a wrong type.
TEST(ComandosRotacion, ArgumentosDeLosPasos) {
  ContextoPrueba p;
  struct Caso {
    json pasos;
    std::string razon;
  };
  for (const Caso& c : std::vector<Caso>{
           {json::array({json::array({1, 2, 3})}), "invalid length 3, expected struct PasoRevision with 2 elements"},
           {json::array({{{"cancion_id", 1}}}), "missing field `ts_ms`"},
           {json::array({{{"ts_ms", 1}}}), "missing field `cancion_id`"},
           {json::array({json::array({1, 2.5})}), "invalid type: floating point `2.5`, expected i64"},
           {json::object(), "invalid type: map, expected a sequence"},
       })
    EXPECT_EQ(p.error("revisar_con_reglas", {{"pasos", c.pasos}, {"offsetMin", 0}}),
              "invalid args `pasos` for command `revisar_con_reglas`: " + c.razon);
  // Mixes both accepted forms in one list and adds an unknown key, which is ignored. The library
  // is empty, so neither id names a song and no reasons come back.
  EXPECT_EQ(p.ok("revisar_con_reglas",
                 {{"pasos", json::array({json::array({1, 2}), {{"cancion_id", 3}, {"ts_ms", 4}, {"otro", true}}})},
                  {"offsetMin", 0}}),
            json::array());
  // With an empty library and no candidates, choosing answers null, whereas the exposure listing
  // below answers an empty array.
  EXPECT_EQ(p.ok("elegir_por_reglas", {{"candidatos", json::array()}, {"excluir", json::array()}, {"offsetMin", 0}}),
            nullptr);
  EXPECT_EQ(p.ok("obtener_exposicion", {{"offsetMin", 0}}), json::array());
}

}  // namespace
}  // namespace orquil::prueba
