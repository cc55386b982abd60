// The rotation engine on data built in memory: its boundaries, its operator texts word for word,
// its random draws and the local day start.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scheduling/motor_rotacion.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMin = 60000;
constexpr int64_t T = 1'800'000'000'000;  // the instant every check is made at
// A play exactly 600 minutes old falls on this edge and still counts as today; one of 601 minutes
// does not.
constexpr int64_t kDia = T - 10 * 60 * kMin;  // the local day started ten hours earlier

// Without an artist the song gets one of its own from its id, so two songs don't meet in the
// artist rules unless a test asks for it. An empty album stays empty, which keeps the album rule
// out.
Candidato cancion(int64_t id, std::string artista = "", std::string album = "") {
  Candidato c;
  c.id = id;
  c.titulo = "Tema " + std::to_string(id);
  c.clave_artista = artista.empty() ? "artista " + std::to_string(id) : artista;
  c.clave_album = album;
  c.duracion = 200;
  return c;
}

// The age is counted back from T, so a negative hace_ms puts the play in the future. The artist
// and album are taken as finished keys and must match the song's letter for letter.
Escucha escucha(std::optional<int64_t> id, std::string artista, int64_t hace_ms, std::string album = "") {
  return Escucha{id, std::move(artista), std::move(album), T - hace_ms};
}

std::vector<std::string> textos(const RevisionCandidato& r) {
  std::vector<std::string> v;
  for (auto& i : r.incumplidas) v.push_back(i.texto + " [" + std::to_string(i.peso).substr(0, 3) + "]");
  return v;
}

TEST(MotorRotacion, LimitesDeCadaRegla) {
  using V = std::vector<std::string>;
  ReglasRotacion r;
  struct Caso {
    std::string que;
    Candidato c;
    std::vector<Escucha> escuchas;
    V rotas;
  };
  // Audio that isn't music skips the general song and artist separations; with a separation of its
  // own, as in the next one, it is held to that and gets its own wording.
  Candidato jingle = cancion(1, "artista 1");
  jingle.es_musica = false;
  Candidato jingle_sep = jingle;
  jingle_sep.separacion_min = 15;
  // Zero is not the same as unset: it switches the song separation off for this song, where an
  // unset value falls back to the general 180 minutes.
  Candidato sin_sep = cancion(1);
  sin_sep.separacion_min = 0;
  // The category's own value replaces the general one also when it is longer: a play 200 minutes
  // ago would satisfy 180 but breaks 300.
  Candidato propia = cancion(1);
  propia.separacion_min = 300;
  Candidato bloqueada = cancion(1);
  bloqueada.uso = "bloqueada";
  // This key stands for no known artist, so neither the separation nor the hourly maximum applies,
  // even with three plays in the last three minutes.
  Candidato desconocido = cancion(1, "desconocido");
  // Where the song rule alone is meant, the plays carry another artist such as "otro" to keep the
  // artist rules silent. Limits are compared on exact time and rounded just for the text: 29.5
  // minutes breaks a rule of 30 yet prints 30, and 14.5 prints 14.
  std::vector<Caso> casos = {
      {"179 min: rompe la separación", cancion(1), {escucha(1, "otro", 179 * kMin)},
       V{"la misma canción sonó hace 179 min (regla: 180 min) [3.0]"}},
      {"180 min justos: cumple", cancion(1), {escucha(1, "otro", 180 * kMin)}, V{}},
      {"una escucha futura no cuenta", cancion(1), {escucha(1, "artista 1", -1), escucha(1, "artista 1", -kMin)}, V{}},
      {"separación propia de la categoría", propia, {escucha(1, "otro", 200 * kMin)},
       V{"la misma canción sonó hace 200 min (regla: 300 min) [3.0]"}},
      {"separación 0 de la categoría", sin_sep, {escucha(1, "otro", 1 * kMin)}, V{}},
      {"jingle sin separación", jingle, {escucha(1, "artista 1", kMin), escucha(1, "artista 1", 2 * kMin)}, V{}},
      {"jingle con separación", jingle_sep, {escucha(1, "artista 1", 14 * kMin + 30000)},
       V{"el mismo audio sonó hace 14 min (regla de su categoría: 15 min) [3.0]"}},
      {"bloqueada y además repetida", bloqueada, {escucha(1, "otro", 10 * kMin)},
       V{"está bloqueada (no se pone sola) [100]", "la misma canción sonó hace 10 min (regla: 180 min) [3.0]"}},
      {"artista 29.5 min: ties to even prints 30", cancion(1, "ana"), {escucha(7, "ana", 29 * kMin + 30000)},
       V{"el mismo artista sonó hace 30 min (regla: 30 min) [1.0]"}},
      {"artista desconocido: ninguna regla de artista", desconocido,
       {escucha(7, "desconocido", kMin), escucha(8, "desconocido", 2 * kMin), escucha(9, "desconocido", 3 * kMin)}, V{}},
      {"álbum", cancion(1, "ana", "disco"), {escucha(7, "luis", 59 * kMin, "disco")},
       V{"el mismo álbum sonó hace 59 min (regla: 60 min) [0.5]"}},
      {"sin álbum no hay regla de álbum", cancion(1, "ana"), {escucha(7, "luis", kMin)}, V{}},
      {"máximo diario: cuatro hoy", cancion(1), {escucha(1, "x", 300 * kMin), escucha(1, "x", 400 * kMin),
                                                  escucha(1, "x", 500 * kMin), escucha(1, "x", 600 * kMin),
                                                  escucha(1, "x", 601 * kMin)},
       V{"ya sonó 4 veces hoy (máximo 4) [2.0]"}},
      {"antes del día no cuenta", cancion(1), {escucha(1, "x", 300 * kMin), escucha(1, "x", 400 * kMin),
                                                escucha(1, "x", 500 * kMin), escucha(1, "x", 601 * kMin)},
       V{}},
      {"hora: 3599999 ms cuenta", cancion(1, "ana"), {escucha(7, "ana", 3599999), escucha(8, "ana", 3599999)},
       V{"el artista ya sonó 2 veces en la última hora (máximo 2) [1.0]"}},
      {"hora: 3600000 ms no cuenta", cancion(1, "ana"), {escucha(7, "ana", 3600000), escucha(8, "ana", 3599999)}, V{}},
  };
  for (const Caso& c : casos) {
    ListaEscuchas l(c.escuchas);
    ReglasRotacion reglas = r;
    // The label decides the rules: cases that start with "hora" run with the artist separation
    // off, so that the hourly count is tested alone. Renaming a case can therefore change its
    // result.
    reglas.separacion_artista_min = c.que.starts_with("hora") ? 0 : 30;
    // The lists are compared in order, so the sequence of the broken rules is fixed too, with the
    // block ahead of the separation.
    EXPECT_EQ(textos(revisar_candidato(c.c, T, l, reglas, kDia)), c.rotas) << c.que;
  }
}

TEST(MotorRotacion, MinutosYVecesDeLaRevision) {
  // Out of time order on purpose of the check: the plays of song 1 are 90 minutes old, five
  // minutes ahead and eleven hours old. The first gives its minutes and its one play today, since
  // the others lie after T and before the day start. The artist's 45 minutes come from song 2.
  ListaEscuchas l({escucha(1, "ana", 90 * kMin), escucha(2, "ana", 45 * kMin), escucha(1, "ana", -5 * kMin),
                   escucha(1, "ana", 11 * 60 * kMin)});
  auto r = revisar_candidato(cancion(1, "ana"), T, l, ReglasRotacion{}, kDia);
  EXPECT_DOUBLE_EQ(r.minutos_cancion, 90.0);
  EXPECT_EQ(r.minutos_artista, 45.0);
  EXPECT_EQ(r.veces_hoy, 1);
  // A song with no play reports 1000000 minutes instead of an empty value, while the artist's
  // minutes are optional and stay empty. Callers have to treat the two differently.
  auto nada = revisar_candidato(cancion(3, "desconocido"), T, l, ReglasRotacion{}, kDia);
  EXPECT_DOUBLE_EQ(nada.minutos_cancion, 1000000.0);
  EXPECT_EQ(nada.minutos_artista, std::nullopt);
}

TEST(MotorRotacion, TextosDeMinutos) {
  struct Caso {
    double minutos;
    std::string texto;
  };
  // Halves go up here, so 59.5 becomes 60 and prints as "1 h". Negative and NaN input give zero,
  // and a huge value stops at the int64_t maximum: 153722867280912930 × 60 + 7 =
  // 9223372036854775807.
  for (const Caso& c : std::vector<Caso>{{125, "2 h 5 min"},
                                         {120, "2 h"},
                                         {59.5, "1 h"},
                                         {59.4, "59 min"},
                                         {0.5, "1 min"},
                                         {-3, "0 min"},
                                         {NAN, "0 min"},
                                         {1e30, "153722867280912930 h 7 min"}})
    EXPECT_EQ(texto_minutos(c.minutos), c.texto) << c.minutos;
  // Rule texts round ties to the even whole minute.
  struct Regla {
    double minutos;
    int64_t impreso;
  };
  // 0.5 gives 0 here but "1 min" in texto_minutos, so the two roundings can't be merged without
  // changing operator texts.
  for (const Regla& c : std::vector<Regla>{{0.5, 0}, {1.5, 2}, {2.5, 2}, {2.6, 3}, {-4, 0}})
    EXPECT_EQ(minutos_de_regla(c.minutos), c.impreso) << c.minutos;
}

TEST(MotorRotacion, ElAzarEsXorshiftYSoloAvanzaPorCandidatoClasificado) {
  // The first value can be followed by hand with shifts of 13 left, 7 right and 17 left: 1 becomes
  // 8193, then 8257, then 1082269761. A xorshift state of zero never leaves zero, so a seed has to
  // be nonzero.
  uint64_t a = 1;
  EXPECT_EQ(avanzar_azar(a), 1082269761u);
  EXPECT_EQ(avanzar_azar(a), 1152992998833853505u);
  EXPECT_EQ(avanzar_azar(a), 11177516664432764457u);

  TablaCandidatos tabla;
  for (int64_t id : {1, 2, 3, 4}) tabla[id] = cancion(id);
  tabla[2].uso = "bloqueada";
  ListaEscuchas l({escucha(3, "artista 3", kMin)});
  ReglasRotacion r;
  r.relajar_si_falta = false;
  uint64_t azar = 77, esperado = 77;
  // 999 is unknown, 2 blocked, 3 breaks a rule that may not be relaxed: only 1 and 4 draw.
  ASSERT_TRUE(elegir_candidato({999, 2, 3, 1, 4}, tabla, T, l, r, kDia, azar, std::nullopt));
  // One step for song 1 and one for song 4. Comparing the generator's state rather than the choice
  // catches a draw too many or too few, which would shift the later choices of a run.
  avanzar_azar(esperado);
  avanzar_azar(esperado);
  EXPECT_EQ(azar, esperado);
  // The same seed and inputs choose the same song.
  uint64_t s1 = 5, s2 = 5;
  // The generator is advanced through the reference, so each call needs its own copy of the seed.
  // Under the default rules song 3 may be relaxed and is ranked as well.
  EXPECT_EQ(elegir_candidato({1, 3, 4}, tabla, T, l, ReglasRotacion{}, kDia, s1, std::nullopt)->cancion_id,
            elegir_candidato({1, 3, 4}, tabla, T, l, ReglasRotacion{}, kDia, s2, std::nullopt)->cancion_id);
}

TEST(MotorRotacion, MotivoDeUnaCancionQueCumple) {
  TablaCandidatos tabla;
  tabla[1] = cancion(1, "ana");
  uint64_t azar = 1;
  // With no plays at all, the song and the artist both get the 24 hour wording, and a single
  // candidate gets the closing sentence about the only possible song.
  auto e = elegir_candidato({1}, tabla, T, ListaEscuchas{}, ReglasRotacion{}, kDia, azar, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cancion_id, 1);
  EXPECT_TRUE(e->avisos.empty());
  EXPECT_EQ(e->motivo,
            "Se escogió porque no había sonado en las últimas 24 horas, el artista no había sonado en 24 horas, casi "
            "no ha sonado esta semana (0 veces), y cumple todas las reglas. Era la única canción posible.");
}

TEST(MotorRotacion, MotivoConTodasLasRazonesEnOrden) {
  TablaCandidatos tabla;
  Candidato c = cancion(1, "ana");
  c.prioridad = 2;
  c.uso = "obligatoria";
  c.veces_semana = 1;
  // Lengths are printed in whole seconds: 195.4 gives 3:15, and the wanted 200 gives 3:20.
  c.duracion = 195.4;
  tabla[1] = c;
  tabla[2] = cancion(2, "luis");
  // The artist's latest play is the one of song 9, 30.4 minutes ago, so it clears the separation
  // of 30 and prints as 30. The play of song 1 is 125 minutes old and falls within today, which
  // gives the "1 de 2" of the mandatory reason.
  ListaEscuchas l({escucha(1, "ana", 125 * kMin), escucha(9, "ana", 30 * kMin + 24000)});
  ReglasRotacion r;
  // Under the general 180 minutes the play 125 minutes ago would break the rule and lead to the
  // wording for rule breakers; 120 lets the song comply.
  r.separacion_cancion_min = 120;
  uint64_t azar = 3;
  // Song 1 comes second in the list and has sounded more recently, yet its priority, mandatory use
  // and closer length carry it past song 2.
  auto e = elegir_candidato({2, 1}, tabla, T, l, r, kDia, azar, 200.0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cancion_id, 1);
  EXPECT_EQ(e->motivo,
            "Se escogió porque llevaba 2 h 5 min sin sonar, el artista llevaba 30 min sin sonar, tiene prioridad "
            "alta, es obligatoria y hoy solo lleva 1 de 2 veces, casi no ha sonado esta semana (1 vez), su duración "
            "(3:15) llena bien los 3:20 que faltaban, y cumple todas las reglas. Fue la mejor de 2 canciones "
            "posibles.");

  // The level picks the weekly phrase and veces_semana supplies the number printed in it.
  Candidato baja = cancion(3, "eva");
  baja.prioridad = 0;
  baja.nivel = 2;
  baja.veces_semana = 7;
  // The same level as the song above, but audio that isn't music gets neither the artist reason
  // nor the weekly one.
  Candidato jingle = cancion(4, "eva");
  jingle.es_musica = false;
  jingle.nivel = 2;
  TablaCandidatos otra{{3, baja}, {4, jingle}};
  e = elegir_candidato({3}, otra, T, ListaEscuchas{}, r, kDia, azar, std::nullopt);
  EXPECT_EQ(e->motivo,
            "Se escogió porque no había sonado en las últimas 24 horas, el artista no había sonado en 24 horas, tiene "
            "prioridad baja, pero no había otra mejor, ya sonó bastante esta semana (7 veces), pero fue la mejor "
            "opción, y cumple todas las reglas. Era la única canción posible.");
  e = elegir_candidato({4}, otra, T, ListaEscuchas{}, r, kDia, azar, std::nullopt);
  EXPECT_EQ(e->motivo,
            "Se escogió porque no había sonado en las últimas 24 horas, y cumple todas las reglas. Era la única "
            "canción posible.");
}

TEST(MotorRotacion, RespaldoSoloCuandoNingunaNormalCumple) {
  // Backups form a second tier, not a lower score: they are considered once no normal song
  // complies, so the high priority given to song 1 must not help it while song 2 is clean.
  TablaCandidatos tabla;
  tabla[1] = cancion(1);
  tabla[1].uso = "respaldo";
  tabla[1].prioridad = 2;
  tabla[2] = cancion(2);
  uint64_t azar = 9;
  // Both comply: the normal one wins although the backup scores higher.
  EXPECT_EQ(elegir_candidato({1, 2}, tabla, T, ListaEscuchas{}, ReglasRotacion{}, kDia, azar, std::nullopt)->cancion_id,
            2);
  // A play one minute ago makes song 2 break its separation, which leaves the complying backup
  // ahead of a normal song that would need relaxing.
  ListaEscuchas l({escucha(2, "x", kMin)});
  auto e = elegir_candidato({1, 2}, tabla, T, l, ReglasRotacion{}, kDia, azar, std::nullopt);
  EXPECT_EQ(e->cancion_id, 1);
  // The reason opens with why a backup was used and, unlike that of a normal song, doesn't end its
  // list with the phrase about meeting all rules.
  EXPECT_EQ(e->motivo,
            "Es de respaldo: ninguna canción normal cumplía todas las reglas en ese momento. Se escogió porque no "
            "había sonado en las últimas 24 horas, el artista no había sonado en 24 horas, tiene prioridad alta, casi "
            "no ha sonado esta semana (0 veces). Fue la mejor de 2 canciones posibles.");
}

TEST(MotorRotacion, CuandoTodasRompenGanaLaQueMenosPesa) {
  TablaCandidatos tabla;
  tabla[1] = cancion(1, "ana", "disco");
  tabla[2] = cancion(2, "luis");
  // Song 1 shares just the album with a play of an id outside the table, a weight of 0.5. Song 2
  // breaks its own separation and its artist's, 3.0 and 1.0, so song 1 is the lighter breaker.
  ListaEscuchas l({escucha(99, "zoe", 10 * kMin, "disco"), escucha(2, "luis", 10 * kMin)});
  uint64_t azar = 11;
  auto e = elegir_candidato({2, 1}, tabla, T, l, ReglasRotacion{}, kDia, azar, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cancion_id, 1);
  EXPECT_EQ(e->avisos, std::vector<std::string>{"el mismo álbum sonó hace 10 min (regla: 60 min)"});
  EXPECT_EQ(e->motivo,
            "Ninguna de las 2 canciones posibles cumplía todas las reglas. Se escogió esta porque fue la que menos "
            "rompió: el mismo álbum sonó hace 10 min (regla: 60 min). Además no había sonado en las últimas 24 horas, "
            "el artista no había sonado en 24 horas, casi no ha sonado esta semana (0 veces).");
  // Without relaxing, a list made up of rule breakers gives no choice at all, so callers must
  // handle an empty result even when candidates exist.
  ReglasRotacion estrictas;
  estrictas.relajar_si_falta = false;
  EXPECT_FALSE(elegir_candidato({2, 1}, tabla, T, l, estrictas, kDia, azar, std::nullopt));
  // The closing sentence counts every possible song, also the skipped rule breakers.
  tabla[3] = cancion(3);
  e = elegir_candidato({2, 1, 3}, tabla, T, l, estrictas, kDia, azar, std::nullopt);
  EXPECT_EQ(e->cancion_id, 3);
  EXPECT_TRUE(e->motivo.ends_with(" Fue la mejor de 3 canciones posibles.")) << e->motivo;
  // Relaxing can't help an empty list; the result is empty under the default rules too.
  EXPECT_FALSE(elegir_candidato({}, tabla, T, l, ReglasRotacion{}, kDia, azar, std::nullopt));
}

TEST(MotorRotacion, UnaCancionLargaDeMasCuestaMasQueUnaCorta) {
  TablaCandidatos tabla;
  tabla[1] = cancion(1);
  tabla[1].duracion = 262;  // 62 s over: 124 + 186 points
  tabla[2] = cancion(2);
  tabla[2].duracion = 100;  // 100 s under: 200 points
  // Going over costs 310 points, 2 and then 3 more for each of the 62 seconds, against 200 for the
  // short song. Several seeds check that the random share of the score doesn't overturn that gap.
  for (uint64_t semilla : {1u, 2u, 3u, 99u, 12345u}) {
    uint64_t azar = semilla;
    EXPECT_EQ(elegir_candidato({1, 2}, tabla, T, ListaEscuchas{}, ReglasRotacion{}, kDia, azar, 200.0)->cancion_id, 2);
  }
}

TEST(MotorRotacion, InicioDelDiaLocal) {
  constexpr int64_t D = 86400000;
  struct Caso {
    int64_t t, offset, inicio;
  };
  // Offsets are minutes east of UTC. In the first case 03:00 minus five hours is 22:00 on day
  // 19999, whose local midnight is 05:00 UTC. The negative times need division that rounds down:
  // cutting toward zero would put -1 in the day that starts at 0.
  for (const Caso& c : std::vector<Caso>{
           {20000 * D + 3 * 3600000, -300, 19999 * D + 5 * 3600000},  // 03:00 UTC is yesterday in UTC-5
           {20000 * D + 23 * 3600000, 120, 20000 * D + 22 * 3600000},  // 23:00 UTC is tomorrow in UTC+2
           {20000 * D, 0, 20000 * D},
           {-1, 0, -D},  // before 1970 the day still starts at the midnight before
           {-3 * 3600000, 60, -D - 3600000},
       })
    EXPECT_EQ(inicio_dia_local(c.t, c.offset), c.inicio) << c.t << " " << c.offset;
  // Offsets the page could never send still give an answer instead of overflowing.
  constexpr int64_t M = std::numeric_limits<int64_t>::max();
  EXPECT_LE(inicio_dia_local(M, M), M);
  EXPECT_LE(inicio_dia_local(std::numeric_limits<int64_t>::min(), -M), M);
}

// Looking songs up by stepping along the table must find exactly what a search finds, whatever
// the order of the ids: ascending with near and far gaps, backward, repeated, unknown.
TEST(MotorRotacion, BuscarCandidatosComoLaBusqueda) {
  TablaCandidatos tabla;
  // The ids run 2, 5, 8 and so on up to 398, so the lists below can ask for ids in the gaps,
  // before the first and past the last.
  for (int64_t id = 2; id <= 400; id += 3) tabla[id] = cancion(id);
  const std::vector<std::vector<int64_t>> casos = {
      {},
      {2, 5, 8, 11},
      {2, 200, 203, 398},
      {398, 5, 2, 401},
      {5, 5, 4, 6, 8},
      {-7, 0, 1, 2, 399, 400, 9999},
      {3, 4, 11, 80, 83, 86, 395, 2},
  };
  for (const auto& ids : casos) {
    const auto r = buscar_candidatos(ids, tabla);
    // The result keeps one entry for each id asked, in the same order, with repeats kept and
    // unknown ids as null, so positions match those of the input.
    ASSERT_EQ(r.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      auto it = tabla.find(ids[i]);
      // Addresses are compared, not contents: the entries point into the table itself and hold no
      // copies, so the table has to outlive them.
      EXPECT_EQ(r[i], it == tabla.end() ? nullptr : &it->second) << "id " << ids[i];
    }
  }
}

}  // namespace
}  // namespace orquil::prueba
