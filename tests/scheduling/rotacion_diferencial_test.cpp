// The indexed engine against the plain scan on random stations, plays and rules: every check,
// choice, text and random draw must be the same, also across whole ordering runs that append
// their own plays.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <unordered_map>

#include "motor_referencia.hpp"
#include "scheduling/comandos_rotacion.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kMin = 60000;

struct Mundo {
  TablaCandidatos tabla;
  std::vector<Escucha> escuchas;
  ReglasRotacion reglas;
  int64_t t = 0;
  int64_t inicio_dia = 0;
};

Mundo mundo_al_azar(std::mt19937_64& g) {
  auto uno = [&](int n) { return static_cast<int>(g() % static_cast<uint64_t>(n)); };
  // Raw artist texts whose keys collide only through trimming and Unicode lower case.
  const std::vector<std::string> artistas = {"Ñandú", " ñandú ", "ÉDITH", "édith", "Desconocido", "", "Ana", "ana ",
                                             "Σοφία", "ΣΟΦΊΑ", "Luis"};
  const std::vector<std::string> albumes = {"", "", "Uno", "uno", "Dos", "Ärger"};
  Mundo m;
  m.t = 1'700'000'000'000 + static_cast<int64_t>(g() % 1'000'000'000);
  m.inicio_dia = m.t - static_cast<int64_t>(g() % 86400000);
  int n = 5 + uno(40);
  for (int i = 1; i <= n; ++i) {
    Candidato c;
    c.id = i;
    c.titulo = "T" + std::to_string(i);
    c.clave_artista = clave_texto(artistas[uno(static_cast<int>(artistas.size()))]);
    c.clave_album = clave_texto(albumes[uno(static_cast<int>(albumes.size()))]);
    c.duracion = 1.0 + uno(400) + uno(1000) / 1000.0;
    c.prioridad = uno(4);
    const char* usos[] = {"normal", "normal", "normal", "respaldo", "obligatoria", "bloqueada"};
    c.uso = usos[uno(6)];
    int sep = uno(4);
    if (sep == 1) c.separacion_min = 0;
    if (sep >= 2) c.separacion_min = uno(400);
    c.es_musica = uno(5) != 0;
    c.veces_semana = uno(6);
    c.proporcion = uno(4) * 0.5;
    c.nivel = uno(3);
    m.tabla[c.id] = c;
  }
  int plays = uno(120);
  for (int i = 0; i < plays; ++i) {
    Escucha e;
    int k = uno(10);
    if (k > 0) e.cancion_id = k == 9 ? 1000 + uno(3) : 1 + uno(n);  // some names no song, some none
    if (e.cancion_id && m.tabla.count(*e.cancion_id)) {
      e.clave_artista = m.tabla[*e.cancion_id].clave_artista;
      e.clave_album = m.tabla[*e.cancion_id].clave_album;
    } else {
      e.clave_artista = clave_texto(artistas[uno(static_cast<int>(artistas.size()))]);
    }
    // Mostly the last day, some in the future, in no particular order.
    e.ts_ms = m.t - static_cast<int64_t>(g() % (30ull * 60 * kMin)) + (uno(8) == 0 ? uno(120) * kMin : 0);
    if (uno(20) == 0) e.ts_ms = m.t - 3600000 + uno(3);  // right on the hour's edge
    m.escuchas.push_back(e);
  }
  m.reglas.separacion_cancion_min = uno(3) == 0 ? 0 : uno(600);
  m.reglas.separacion_artista_min = uno(3) == 0 ? 0 : uno(120);
  m.reglas.separacion_album_min = uno(3) == 0 ? 0 : uno(120);
  m.reglas.max_cancion_por_dia = uno(5);
  m.reglas.max_artista_por_hora = uno(4);
  m.reglas.obligatorias_por_dia = uno(4);
  m.reglas.relajar_si_falta = uno(2) == 0;
  return m;
}

void igual_revision(const RevisionCandidato& a, const RevisionCandidato& b, const std::string& donde) {
  ASSERT_EQ(a.incumplidas.size(), b.incumplidas.size()) << donde;
  for (size_t i = 0; i < a.incumplidas.size(); ++i) {
    EXPECT_EQ(a.incumplidas[i].texto, b.incumplidas[i].texto) << donde;
    EXPECT_EQ(a.incumplidas[i].peso, b.incumplidas[i].peso) << donde;
  }
  EXPECT_EQ(a.minutos_cancion, b.minutos_cancion) << donde;
  EXPECT_EQ(a.minutos_artista, b.minutos_artista) << donde;
  EXPECT_EQ(a.veces_hoy, b.veces_hoy) << donde;
}

void igual_eleccion(const std::optional<EleccionReglas>& a, const std::optional<EleccionReglas>& b,
                    const std::string& donde) {
  ASSERT_EQ(a.has_value(), b.has_value()) << donde;
  if (!a) return;
  EXPECT_EQ(a->cancion_id, b->cancion_id) << donde;
  EXPECT_EQ(a->avisos, b->avisos) << donde;
  EXPECT_EQ(a->motivo, b->motivo) << donde;
}

// A day of picks made by the program and by the plain scan side by side, each pick heard at once:
// pick for pick, text for text and draw for draw the same. `objetivo` gives each pick's wanted
// length, `paso` the time to the next one.
void dia_igual_a_la_referencia(const std::vector<int64_t>& ids, const TablaCandidatos& tabla, int64_t t,
                               std::vector<Escucha> escuchas, const ReglasRotacion& reglas, int64_t inicio,
                               uint64_t azar, int elecciones, const std::string& prefijo,
                               const std::function<std::optional<double>()>& objetivo,
                               const std::function<int64_t()>& paso) {
  ListaEscuchas indexada(escuchas);
  // Also through the entries a day's generation keeps, which a long list reads in stretches.
  const ListaCompacta guardada(compactar(buscar_candidatos(ids, tabla)));
  uint64_t a1 = azar, a2 = azar, a3 = azar;
  for (int pick = 0; pick < elecciones; ++pick) {
    const std::optional<double> quiere = objetivo();
    const std::string donde = prefijo + " elección " + std::to_string(pick);
    auto e = elegir_candidato(ids, tabla, t, indexada, reglas, inicio, a1, quiere);
    auto r = referencia::elegir(ids, tabla, t, escuchas, reglas, inicio, a2, quiere);
    igual_eleccion(e, r, donde);
    ASSERT_EQ(a1, a2) << donde;
    igual_eleccion(elegir_candidato(guardada, t, indexada, reglas, inicio, a3, quiere), r, donde + " guardada");
    ASSERT_EQ(a3, a2) << donde << " guardada";
    if (!e) break;
    const Escucha x = escucha_de(tabla.at(e->cancion_id), t);
    indexada.agregar(x);
    escuchas.push_back(x);
    t += paso();
  }
}

TEST(RotacionDiferencial, RevisionesYEleccionesIgualesAlRecorridoSimple) {
  std::mt19937_64 g(20261214);
  for (int ronda = 0; ronda < 300; ++ronda) {
    Mundo m = mundo_al_azar(g);
    ListaEscuchas indexada;
    for (const auto& e : m.escuchas) indexada.agregar(e);
    std::string donde = "ronda " + std::to_string(ronda);
    for (const auto& [id, c] : m.tabla) {
      int64_t t = m.t + static_cast<int64_t>(g() % 3) * 7 * kMin;
      igual_revision(revisar_candidato(c, t, indexada, m.reglas, m.inicio_dia),
                     referencia::revisar(c, t, m.escuchas, m.reglas, m.inicio_dia), donde + " id " + std::to_string(id));
    }
    std::vector<int64_t> ids;
    for (int i = 0, n = static_cast<int>(g() % 30); i < n; ++i) ids.push_back(static_cast<int64_t>(g() % (m.tabla.size() + 3)));
    std::optional<double> objetivo;
    if (g() % 2) objetivo = static_cast<double>(g() % 400);
    uint64_t a1 = g() | 1, a2 = a1;
    igual_eleccion(elegir_candidato(ids, m.tabla, m.t, indexada, m.reglas, m.inicio_dia, a1, objetivo),
                   referencia::elegir(ids, m.tabla, m.t, m.escuchas, m.reglas, m.inicio_dia, a2, objetivo), donde);
    EXPECT_EQ(a1, a2) << donde;
  }
}

TEST(RotacionDiferencial, OrdenesEnterosIguales) {
  std::mt19937_64 g(7);
  for (int ronda = 0; ronda < 60; ++ronda) {
    Mundo m = mundo_al_azar(g);
    std::vector<int64_t> pedidos;
    for (const auto& [id, c] : m.tabla) pedidos.push_back(id);
    std::shuffle(pedidos.begin(), pedidos.end(), g);

    DatosRotacion d;
    d.reglas = m.reglas;
    d.tabla = &m.tabla;
    d.escuchas = ListaEscuchas(m.escuchas);
    d.ahora = m.t;
    d.azar = static_cast<uint64_t>(m.t) | 1;
    json orden = ordenar_por_reglas(d, pedidos, 0);

    // The same run on the plain scan.
    std::vector<int64_t> ids = filtrar_candidatos_validos(pedidos, m.tabla);
    ReglasRotacion relajadas = m.reglas;
    relajadas.relajar_si_falta = true;
    int64_t inicio = inicio_dia_local(m.t, 0), t = m.t;
    uint64_t azar = static_cast<uint64_t>(m.t) | 1;
    std::vector<Escucha> escuchas = m.escuchas;
    json esperado = json::array();
    while (!ids.empty()) {
      auto e = referencia::elegir(ids, m.tabla, t, escuchas, relajadas, inicio, azar, std::nullopt);
      ASSERT_TRUE(e);
      const Candidato& c = m.tabla.at(e->cancion_id);
      escuchas.push_back(Escucha{c.id, c.clave_artista, c.clave_album, t});
      esperado.push_back(c.id);
      std::erase(ids, c.id);
      t += static_cast<int64_t>(std::max(c.duracion, 1.0) * 1000.0);
    }
    EXPECT_EQ(orden, esperado) << "ronda " << ronda;
    EXPECT_EQ(d.azar, azar) << "ronda " << ronda;
  }
}

// A library far larger than a day's plays, as stations have: most songs have not sounded and
// score alike, so the choice passes most of them over on their score alone. A day of choices,
// each appending its play, must still match the plain scan pick for pick and draw for draw.
TEST(RotacionDiferencial, BibliotecaGrandeDeCancionesSinSonar) {
  std::mt19937_64 g(2026);
  auto uno = [&](int n) { return static_cast<int>(g() % static_cast<uint64_t>(n)); };
  for (bool relajar : {true, false}) {
    TablaCandidatos tabla;
    std::vector<int64_t> ids;
    for (int i = 1; i <= 600; ++i) {
      Candidato c;
      c.id = i;
      c.clave_artista = "artista " + std::to_string(i % 90);
      c.clave_album = i % 3 ? "album " + std::to_string(i % 140) : "";
      c.duracion = 150 + uno(120);
      c.prioridad = uno(9) == 0 ? 2 : uno(9) == 0 ? 0 : 1;
      const char* usos[] = {"normal", "normal", "normal", "normal", "normal", "respaldo", "obligatoria", "bloqueada"};
      c.uso = usos[uno(8)];
      c.veces_semana = uno(4);
      c.proporcion = c.veces_semana * 0.7;
      c.nivel = c.veces_semana == 0 ? 0 : 1 + uno(2);
      tabla[c.id] = c;
      ids.push_back(c.id);
    }
    ReglasRotacion reglas;
    reglas.relajar_si_falta = relajar;
    reglas.separacion_artista_min = 120;
    const int64_t inicio = 1'700'000'000'000 - 1'700'000'000'000 % 86400000;
    int64_t t = inicio + 6 * 3600000;
    std::vector<Escucha> escuchas;
    for (int i = 0; i < 150; ++i) {
      const Candidato& c = tabla.at(1 + uno(600));
      escuchas.push_back(escucha_de(c, t - uno(30 * 3600) * 1000LL));
    }
    ASSERT_NO_FATAL_FAILURE(dia_igual_a_la_referencia(
        ids, tabla, t, escuchas, reglas, inicio, 0x9E3779B97F4A7C15ull, 60, "relajar " + std::to_string(relajar),
        [&]() -> std::optional<double> {
          if (uno(4) == 0) return 120.0 + uno(200);
          return std::nullopt;
        },
        [] { return int64_t{200000}; }));
  }
}

// Big categories, as a station of a few categories of thousands of songs has: each choice passes
// thousands over on a bound and its draw, and only those near the leader get their exact score.
// Many seeded days, the songs' weekly plays and their proportions and levels put as the loader
// puts them (some far above the category's average, some with priorities and mandatory uses that
// lift their bound above the rest), wanted lengths now and then: pick for pick, text for text and
// draw for draw the plain scan's.
TEST(RotacionDiferencial, CategoriasGrandesDiaTrasDia) {
  for (uint64_t semilla = 1; semilla <= 8; ++semilla) {
    std::mt19937_64 g(semilla * 7919);
    auto uno = [&](int n) { return static_cast<int>(g() % static_cast<uint64_t>(n)); };
    const int n = 1500 + uno(1000);
    TablaCandidatos tabla;
    std::vector<int64_t> ids;
    std::unordered_map<int64_t, int64_t> semana;
    for (int i = 1; i <= n; ++i) {
      Candidato c;
      c.id = i;
      c.categoria_id = 1;
      c.clave_artista = "artista " + std::to_string(i % 400);
      c.clave_album = i % 4 ? "album " + std::to_string(i % 700) : "";
      c.duracion = 120 + uno(240) + uno(1000) / 1000.0;
      c.prioridad = uno(12) == 0 ? 2 : uno(12) == 0 ? 0 : 1;
      const char* usos[] = {"normal", "normal", "normal", "normal",   "normal",      "normal",
                            "normal", "normal", "normal", "respaldo", "obligatoria", "bloqueada"};
      c.uso = usos[uno(12)];
      if (uno(3) == 0) semana[i] = 1 + uno(uno(5) == 0 ? 12 : 2);
      tabla[c.id] = c;
      ids.push_back(c.id);
    }
    poner_semana(tabla, GruposCandidatos(tabla), semana);
    ReglasRotacion reglas;
    reglas.relajar_si_falta = semilla % 4 != 0;
    reglas.separacion_artista_min = semilla % 2 ? 90 : 0;
    reglas.separacion_album_min = semilla % 3 ? 0 : 60;
    reglas.obligatorias_por_dia = uno(3);
    const int64_t inicio = 1'700'000'000'000 - 1'700'000'000'000 % 86400000 + static_cast<int64_t>(semilla) * 86400000;
    int64_t t = inicio + uno(6) * 3600000;
    std::vector<Escucha> escuchas;
    for (int i = 0, k = 100 + uno(200); i < k; ++i)
      escuchas.push_back(escucha_de(tabla.at(1 + uno(n)), t - uno(30 * 3600) * 1000LL));
    const uint64_t azar = g() | 1;
    ASSERT_NO_FATAL_FAILURE(dia_igual_a_la_referencia(
        ids, tabla, t, escuchas, reglas, inicio, azar, 40, "semilla " + std::to_string(semilla),
        [&]() -> std::optional<double> {
          if (uno(5) == 0) return 100.0 + uno(300);
          return std::nullopt;
        },
        [&] { return int64_t{180000 + uno(120000)}; }));
  }
}

}  // namespace
}  // namespace orquil::prueba
