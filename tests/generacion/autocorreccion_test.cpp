// Correcting a stored final log: hours brought near their clock's length one change at a time,
// rule breakers replaced by a song that keeps the rules on both sides, and the command that
// validates and stores the result (never over a log it could not read).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "apoyo.hpp"
#include "autocorreccion_referencia.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "generacion/autocorreccion.hpp"
#include "generacion/generacion_dia.hpp"
#include "log/tiempos_log.hpp"

namespace orquil {
namespace {

using prueba::ContextoPrueba;
using prueba::Estacion;

constexpr int64_t kInicioDia = 1'900'000'000'000;
constexpr int64_t kPop = 1;

// A station held in memory: one music category "Pop", the clocks "K" (filled from Pop) and "S"
// (no fill), songs added one by one, and a log built from them.
struct Mini {
  ContextoGeneracion ctx;
  ListaEscuchas recientes;
  std::vector<ItemLog> items;
  std::vector<ResumenHora> resumen;

  Mini() {
    ctx.reglas = ReglasRotacion{0, 0, 0, 0, 0, 2, true};
    categoria(kPop, "Pop");
    clock(1, "K", kPop);
    clock(2, "S", std::nullopt);
  }
  void categoria(int64_t id, const std::string& nombre, const std::string& clase = "musica") {
    ctx.nombres_categoria[id] = nombre;
    clases[id] = clase;
  }
  void clock(int64_t id, const std::string& nombre, std::optional<int64_t> relleno) {
    Clock k;
    k.id = id;
    k.nombre = nombre;
    k.relleno_categoria_id = relleno;
    ctx.clocks[id] = k;
  }
  int64_t cancion(const std::string& titulo, double duracion, std::optional<int64_t> cat = kPop,
                  const std::string& artista = "", const std::string& album = "") {
    const int64_t id = static_cast<int64_t>(ctx.canciones->size()) + 1;
    Candidato c;
    c.id = id;
    c.titulo = titulo;
    c.clave_artista = artista.empty() ? "artista " + titulo : artista;
    c.clave_album = album;
    c.duracion = duracion;
    c.categoria_id = cat;
    c.es_musica = !cat || clases[*cat] == "musica";
    ctx.candidatos.propio()[id] = c;
    CancionLog p;
    p.id = id;
    p.ruta = "/m/" + titulo + ".mp3";
    p.titulo = titulo;
    p.artista = c.clave_artista;
    p.duracion = duracion;
    p.categoria_id = cat;
    if (cat) {
      p.categoria = std::make_shared<const CategoriaDeCancion>(CategoriaDeCancion{ctx.nombres_categoria[*cat], clases[*cat]});
      ctx.canciones_por_categoria.propio()[*cat].push_back(id);
    }
    ctx.canciones.propio()[id] = p;
    return id;
  }
  ItemLog& item(int64_t id, int64_t hora, const std::string& clock = "K") {
    items.push_back(item_de_cancion(id, ctx.canciones->at(id), hora * 3600, hora, clock, {}, "Se escogió."));
    return items.back();
  }
  void hora(int64_t h, std::optional<std::string> clock = "K", int64_t objetivo = 3600) {
    ResumenHora r;
    r.hora = h;
    r.clock = clock;
    r.objetivo_seg = objetivo;
    resumen.push_back(r);
  }
  std::vector<std::string> corregir(uint64_t azar = 0x2545F4914F6CDD1Dull) {
    recalcular_horas_log(items);
    return autocorregir_items(ctx, items, resumen, kInicioDia, recientes, azar);
  }
  std::map<int64_t, std::string> clases;
};

std::vector<std::string> titulos(const std::vector<ItemLog>& items) {
  std::vector<std::string> r;
  for (const auto& i : items) r.push_back(i.titulo);
  return r;
}

// Lengths of an hour's songs: n alike, then a few more.
std::vector<double> veces(int n, double d) { return std::vector<double>(n, d); }
std::vector<double> con(std::vector<double> v, std::initializer_list<double> mas) {
  v.insert(v.end(), mas);
  return v;
}

struct CasoTiempo {
  const char* nombre;
  std::vector<double> hora;          // items I1..In of hour 10, in order
  std::vector<double> alternativas;  // further Pop songs A1..Am
  bool relleno;                      // the hour's clock fills from Pop
  std::vector<std::string> cambios;
};

TEST(Autocorreccion, FaseDeTiempo) {
  const std::vector<CasoTiempo> casos = {
      {"60 s de más se deja", con(veces(19, 180), {240}), {200}, true, {}},
      {"61 s de más se corrige", con(veces(19, 180), {241}), {200}, true,
       {"10 a. m.: cambié \"I20\" (4:01) por \"A1\" (3:20) para ajustar el tiempo."}},
      {"de 100 a 79 mejora más de 20", con(veces(19, 180), {280}), {259}, false,
       {"10 a. m.: cambié \"I20\" (4:40) por \"A1\" (4:19) para ajustar el tiempo."}},
      {"de 100 a 80 no basta", con(veces(19, 180), {280}), {260}, true, {}},
      {"70 s de menos: un cambio, no se agrega", con(veces(19, 180), {110}), {150}, true,
       {"10 a. m.: cambié \"I20\" (1:50) por \"A1\" (2:30) para ajustar el tiempo."}},
      {"95 s de menos: se agrega relleno", con(veces(19, 180), {85}), {100}, true,
       {"10 a. m.: agregué \"A1\" (1:40) porque le faltaba tiempo."}},
      {"cambio y quitar empatan: gana el cambio", con(veces(19, 180), {330}), {60}, true,
       {"10 a. m.: cambié \"I1\" (3:00) por \"A1\" (1:00) para ajustar el tiempo."}},
      {"quitar solo canciones de la categoría de relleno", con(veces(19, 180), {330}), {}, false, {}},
      {"quitar cuando se pasa", con(veces(19, 180), {330}), {}, true,
       {"10 a. m.: quité \"I1\" (3:00) porque la hora se pasaba."}},
      {"a lo más 8 cambios por hora", veces(10, 160), veces(12, 100), true,
       std::vector<std::string>(8, "")},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Mini m;
    for (size_t i = 0; i < caso.hora.size(); ++i)
      m.item(m.cancion("I" + std::to_string(i + 1), caso.hora[i]), 10, caso.relleno ? "K" : "S");
    for (size_t i = 0; i < caso.alternativas.size(); ++i) m.cancion("A" + std::to_string(i + 1), caso.alternativas[i]);
    m.hora(10, caso.relleno ? "K" : "S");
    auto cambios = m.corregir();
    if (!caso.cambios.empty() && caso.cambios[0].empty()) {
      ASSERT_EQ(cambios.size(), 8u);
      for (const auto& c : cambios) EXPECT_NE(c.find("agregué"), std::string::npos) << c;
    } else {
      EXPECT_EQ(cambios, caso.cambios);
    }
  }
}

struct CasoEvento {
  const char* nombre;
  std::vector<double> antes;    // songs of hour 10 before the event, from 10:00:00
  const char* modo;             // the event's, at 10:55:00 for 60 s
  std::vector<double> despues;  // songs after the event
  std::vector<std::string> cambios;
};

// A change only counts for what it gains once the event holds its second again: songs before an
// event that waits (and is on time) or cuts move nothing at the end of the hour.
TEST(Autocorreccion, LoQueUnEventoAbsorbeNoAcortaLaHora) {
  const std::vector<CasoEvento> casos = {
      // Before the event until 10:53:30; the hour ends at 11:06:00, 6 min over.
      {"un evento que espera a tiempo", con(veces(16, 180), {330}), "esperar", {300, 300},
       {"10 a. m.: quité \"D1\" (5:00) porque la hora se pasaba."}},
      {"un evento que corta", con(veces(16, 180), {330}), "corte", {300, 300},
       {"10 a. m.: quité \"D1\" (5:00) porque la hora se pasaba."}},
      // Before the event until 10:56:30: the event waits 90 s, which a song before it can give back.
      {"un evento atrasado devuelve lo que esperó", con(veces(17, 180), {330}), "esperar", {250},
       {"10 a. m.: quité \"B1\" (3:00) porque la hora se pasaba."}},
      // Nothing after the event to take: the songs before it cannot shorten the hour.
      {"solo lo de antes del evento", con(veces(16, 180), {330}), "esperar", {}, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Mini m;
    for (size_t i = 0; i < caso.antes.size(); ++i) m.item(m.cancion("B" + std::to_string(i + 1), caso.antes[i]), 10);
    ItemLog& ev = m.item(m.cancion("Noticias", 60, std::nullopt), 10);
    ev.evento = true;
    ev.hora_fija = 10 * 3600 + 55 * 60;
    ev.modo = caso.modo;
    for (size_t i = 0; i < caso.despues.size(); ++i) m.item(m.cancion("D" + std::to_string(i + 1), caso.despues[i]), 10);
    m.hora(10);
    if (caso.despues.empty()) m.resumen[0].objetivo_seg = 3000;  // the hour ends at 10:56:00, 6 min over 50
    EXPECT_EQ(m.corregir(), caso.cambios);
  }
}

// Twelve 5-min songs, a waiting event, then an 8-min block: hour 10 ends 9 min over. Taking a song
// out makes the songs end at 10:55:00, and the event keeps its second.
TEST(Autocorreccion, NoDejaUnHuecoAntesDeUnEvento) {
  struct Caso {
    const char* nombre;
    int64_t evento;  // seconds after 10:00:00
    std::vector<std::string> cambios;
  };
  const Caso casos[] = {
      {"2 min 30 s de nada: no", 57 * 60 + 30, {}},
      {"2 min justos: sí", 57 * 60, {"10 a. m.: quité \"C1\" (5:00) porque la hora se pasaba."}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Mini m;
    for (int i = 0; i < 12; ++i) m.item(m.cancion("C" + std::to_string(i + 1), 300), 10);
    ItemLog& ev = m.item(m.cancion("Noticias", 60, std::nullopt), 10);
    ev.evento = true;
    ev.hora_fija = 10 * 3600 + caso.evento;
    ev.modo = "esperar";
    m.item(m.cancion("Bloque", 480, std::nullopt), 10);
    m.hora(10);
    EXPECT_EQ(m.corregir(), caso.cambios);
    // What the correction leaves, its own check finds no hole in.
    marcar_huecos_antes_de_eventos(m.items, m.resumen);
    for (const auto& item : m.items) EXPECT_EQ(item.avisos, std::vector<std::string>{}) << item.titulo;
  }
}

// Hour 9 ends at 09:58:00, 2 min short, and hour 10 opens with a cutting event at 10:00:00. A longer
// song in place of A would bring the hour's end to the cut, and so would one in place of B; but
// after A's, B would start at 10:00:40, past the cut that has already ended its hour.
TEST(Autocorreccion, NadaDeLaHoraQuedaTrasElCorteDeLaSiguiente) {
  Mini m;
  m.item(m.cancion("Programa", 3240), 9, "S");
  m.item(m.cancion("A", 120), 9, "S");
  m.item(m.cancion("B", 120), 9, "S");
  ItemLog& ev = m.item(m.cancion("Noticias", 120, std::nullopt), 10, "S");
  ev.evento = true;
  ev.hora_fija = 10 * 3600;
  ev.modo = "corte";
  m.cancion("Larga", 400);
  m.hora(9, "S");
  EXPECT_EQ(m.corregir(),
            std::vector<std::string>{"9 a. m.: cambié \"B\" (2:00) por \"Larga\" (6:40) para ajustar el tiempo."});
  marcar_cortes_por_evento(m.items);
  for (const auto& item : m.items)
    for (const auto& aviso : item.avisos) EXPECT_FALSE(aviso.starts_with("Queda después del corte")) << item.titulo;
}

TEST(Autocorreccion, DondeEntraLoAgregadoYQueLlevaPuesto) {
  // 95 s short: the filler goes after the hour's last non-event item and starts when it ends,
  // ahead of an event of the hour and of the next hour.
  Mini m;
  for (int i = 0; i < 19; ++i) m.item(m.cancion("I" + std::to_string(i + 1), 180), 10);
  m.item(m.cancion("I20", 85), 10);
  ItemLog& ev = m.item(m.cancion("Noticias", 0, std::nullopt), 10);
  ev.evento = true;
  ev.hora_fija = 10 * 3600 + 3500;
  ev.modo = "esperar";
  m.item(m.cancion("Once", 180, std::nullopt), 11);
  const int64_t relleno = m.cancion("Relleno", 100);
  m.hora(10);
  auto cambios = m.corregir();
  ASSERT_EQ(cambios.size(), 1u);
  const ItemLog& nuevo = m.items[20];
  EXPECT_EQ(nuevo.cancion_id, relleno);
  EXPECT_EQ(nuevo.hora, "10:58:25");  // I20 started at 10:57:00 and lasts 85 s
  EXPECT_EQ(nuevo.clock, "K");
  EXPECT_EQ(nuevo.bloque_hora, 10);
  EXPECT_EQ(nuevo.motivo.rfind(kPrefijoMotivoAgregada, 0), 0u) << nuevo.motivo;
  EXPECT_TRUE(m.items[21].evento);

  // An empty hour: the song goes before the first item of a later hour, at the top of the hour.
  Mini v;
  v.item(v.cancion("Doce", 180), 12);
  v.item(v.cancion("Relleno", 3000), 12);  // offered too, but its length fits worse
  const int64_t r = v.cancion("Larga", 3500);
  v.hora(9);
  EXPECT_EQ(v.corregir(), std::vector<std::string>{"9 a. m.: agregué \"Larga\" (58:20) porque le faltaba tiempo."});
  EXPECT_EQ(v.items[0].cancion_id, r);
  EXPECT_EQ(v.items[0].hora, "09:00:00");
  EXPECT_EQ(v.items[1].titulo, "Doce");
}

TEST(Autocorreccion, LoQueNoSeToca) {
  // Break items, spots, events and songs without a category stay, however far off the hour is.
  Mini m;
  for (int i = 0; i < 24; ++i) {
    ItemLog& it = m.item(m.cancion("I" + std::to_string(i + 1), 180), 10);
    if (i % 4 == 0) it.corte = "Corte";
    if (i % 4 == 1) it.campana_id = 7;
    if (i % 4 == 2) it.evento = true;
    if (i % 4 == 3) it.categoria_musical.reset();
  }
  m.cancion("A1", 120);
  m.hora(10);
  m.ctx.reglas.separacion_cancion_min = 600;
  m.recientes.agregar(escucha_de(m.ctx.candidatos->at(4), kInicioDia + 9 * 3600000));
  const auto antes = titulos(m.items);
  EXPECT_TRUE(m.corregir().empty());
  EXPECT_EQ(titulos(m.items), antes);
}

struct CasoRegla {
  const char* nombre;
  std::vector<double> alternativas;
  bool fija;
  std::string cambio;  // empty: stays
};

TEST(Autocorreccion, FaseDeReglas) {
  const std::vector<CasoRegla> casos = {
      {"dos a 10 s: la de id menor", {190, 170}, false,
       "10 a. m.: cambié \"X\" por \"A1\" porque la misma canción sonó hace 10 min (regla: 180 min)."},
      {"25 s entra, 25.5 no", {205.5, 205}, false,
       "10 a. m.: cambié \"X\" por \"A2\" porque la misma canción sonó hace 10 min (regla: 180 min)."},
      {"ninguna dentro de 25 s", {205.5, 150}, false, ""},
      {"fija en su Clock", {190}, true, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Mini m;
    m.ctx.reglas.separacion_cancion_min = 180;
    const int64_t x = m.cancion("X", 180);
    ItemLog& it = m.item(x, 10);
    if (caso.fija) it.motivo = "Está fija en el Clock en esta posición.";
    for (size_t i = 0; i < caso.alternativas.size(); ++i) m.cancion("A" + std::to_string(i + 1), caso.alternativas[i]);
    m.recientes.agregar(escucha_de(m.ctx.candidatos->at(x), kInicioDia + 10 * 3600000 - 600000));
    auto cambios = m.corregir();
    EXPECT_EQ(cambios, caso.cambio.empty() ? std::vector<std::string>{} : std::vector<std::string>{caso.cambio});
    if (!caso.cambio.empty()) {
      EXPECT_EQ(m.items[0].motivo, kMotivoReemplazoRegla);
    }
  }

  // Every alternative shares the artist planned 10 minutes later (artist separation 30 min).
  Mini m;
  m.ctx.reglas.separacion_cancion_min = 180;
  m.ctx.reglas.separacion_artista_min = 30;
  const int64_t x = m.cancion("X", 180);
  m.item(x, 10);
  const int64_t a1 = m.cancion("A1", 190, kPop, "zeta");
  m.cancion("A2", 170, kPop, "zeta");
  m.item(m.cancion("Y", 420, kPop, "otro"), 10);
  m.item(m.cancion("Z", 200, kPop, "zeta"), 10);  // starts at 10:10:00
  m.recientes.agregar(escucha_de(m.ctx.candidatos->at(x), kInicioDia + 10 * 3600000 - 600000));
  EXPECT_TRUE(m.corregir().empty());
  EXPECT_EQ(m.items[0].cancion_id, x);
  // With the later song of that artist an hour away, the same alternative is fine.
  m.items[1].duracion = 3600;
  EXPECT_EQ(m.corregir().size(), 1u);
  EXPECT_EQ(m.items[0].cancion_id, a1);
}

// A log corrected while its day airs: the song that sounded in an item's place (the automation
// starts rows up to 2 min early) is that item, not a play that makes it break its own separation.
TEST(Autocorreccion, LoQueYaSonoEnSuLugarNoEsOtraEscucha) {
  struct Caso {
    const char* nombre;
    std::vector<int64_t> emisiones;  // seconds from 10:00:00, when X sounded
    bool cambia;
  };
  const Caso casos[] = {
      {"a su hora", {0}, false},
      {"20 s antes", {-20}, false},
      {"2 min antes", {-120}, false},
      {"2 min 1 s antes es otra", {-121}, true},
      {"dos veces en su lugar: la otra sí cuenta", {-110, -20}, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Mini m;
    m.ctx.reglas.separacion_cancion_min = 180;
    const int64_t x = m.cancion("X", 180);
    m.item(x, 10);
    m.item(m.cancion("Y", 200), 10);
    m.cancion("A1", 185);
    for (int64_t s : caso.emisiones) m.recientes.agregar(escucha_de(m.ctx.candidatos->at(x), kInicioDia + (36000 + s) * 1000));
    const auto cambios = m.corregir();
    EXPECT_EQ(cambios.size(), caso.cambia ? 1u : 0u) << (cambios.empty() ? "" : cambios[0]);
    EXPECT_EQ(m.items[0].cancion_id == x, !caso.cambia);
  }
}

// A day running late plays its items after their planned end: X, due 10:00:00 to 10:03:00, sounds
// at 10:03:30. That play is still X's own, so Z, of X's artist at 10:06:20, meets that artist once
// in the hour (at most 2), not twice; a play of X before its place is another play.
TEST(Autocorreccion, UnDiaQueVaTardeCuentaCadaEmisionUnaVez) {
  struct Caso {
    const char* nombre;
    std::vector<int64_t> emisiones;  // seconds from 10:00:00, when X sounded
    bool cambia;
  };
  const Caso casos[] = {
      {"a su hora", {0}, false},
      {"30 s tras su fin", {210}, false},
      {"60 s tras su fin", {240}, false},
      {"5 min antes de su lugar es otra", {-300}, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Mini m;
    m.ctx.reglas.max_artista_por_hora = 2;
    const int64_t x = m.cancion("X", 180, kPop, "ana");
    m.item(x, 10);
    m.item(m.cancion("Y", 200), 10);
    const int64_t z = m.cancion("Z", 200, kPop, "ana");
    m.item(z, 10);
    m.cancion("A1", 200);
    for (int64_t s : caso.emisiones)
      m.recientes.agregar(escucha_de(m.ctx.candidatos->at(x), kInicioDia + (36000 + s) * 1000));
    const auto cambios = m.corregir();
    EXPECT_EQ(cambios.size(), caso.cambia ? 1u : 0u) << (cambios.empty() ? "" : cambios[0]);
    EXPECT_EQ(m.items[2].cancion_id == z, !caso.cambia);
  }
}

TEST(Autocorreccion, CumpleReglasAlrededor) {
  Mini m;
  m.ctx.reglas = ReglasRotacion{60, 30, 45, 0, 0, 2, true};
  const int64_t a = m.cancion("A", 180, kPop, "ana", "disco");
  const Candidato& c = m.ctx.candidatos->at(a);
  const int64_t t = kInicioDia + 10 * 3600000;
  auto con = [&](std::optional<int64_t> id, const std::string& artista, const std::string& album, int64_t ts) {
    ListaEscuchas l;
    l.agregar(Escucha{id, artista, album, ts});
    return cumple_reglas_alrededor(m.ctx.reglas, kInicioDia, c, t, l);
  };
  const int64_t min = 60000;
  EXPECT_FALSE(con(a, "x", "", t + 59 * min));  // the same song an hour later is too soon
  EXPECT_TRUE(con(a, "x", "", t + 60 * min));
  EXPECT_FALSE(con(99, "ana", "", t + 29 * min));
  EXPECT_TRUE(con(99, "ana", "", t + 30 * min));
  EXPECT_FALSE(con(99, "x", "disco", t + 44 * min));
  EXPECT_TRUE(con(99, "x", "disco", t + 45 * min));
  EXPECT_FALSE(con(a, "x", "", t - 59 * min));  // before: the engine's own check
  EXPECT_FALSE(con(a, "x", "", t));             // a play at t itself sounded 0 min before
}

// Random small logs: the fast search must make exactly the changes of the plain one.
TEST(Autocorreccion, IgualQueLaBusquedaSimple) {
  std::mt19937_64 g(20311);
  auto u = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
  const std::vector<double> largos = {60, 95, 120, 150, 170, 170.4, 180, 180.5, 190, 200, 205, 215, 240, 300};
  for (int ronda = 0; ronda < 150; ++ronda) {
    SCOPED_TRACE(ronda);
    Mini m;
    m.ctx.reglas = ReglasRotacion{u(0, 3) * 30, u(0, 2) * 20, u(0, 2) * 30, u(0, 3), u(0, 2), 2, u(0, 1) == 1};
    m.categoria(2, "Rock");
    m.categoria(3, "Jingles", "jingle");
    m.clock(3, "R", 2);
    const char* artistas[] = {"a", "b", "c", "d", "desconocido", "e"};
    const char* albumes[] = {"", "x", "y", "z"};
    const int n = u(20, 45);
    for (int i = 0; i < n; ++i) {
      const int cat = u(0, 6);
      std::optional<int64_t> categoria = cat == 0 ? std::nullopt : std::optional<int64_t>(cat <= 3 ? 1 : cat == 6 ? 3 : 2);
      const int64_t id = m.cancion("S" + std::to_string(i + 1), largos[u(0, static_cast<int>(largos.size()) - 1)], categoria,
                                   artistas[u(0, 5)], albumes[u(0, 3)]);
      if (u(0, 15) == 0) m.ctx.candidatos.propio().erase(id);
      if (auto c = m.ctx.candidatos.propio().find(id); c != m.ctx.candidatos->end() && u(0, 15) == 0) c->second.uso = "respaldo";
    }
    const char* clocks[] = {"K", "S", "R"};
    for (int h = 8; h <= 10; ++h) {
      const int k = u(0, 9);
      const int items = u(0, 24);
      for (int i = 0; i < items; ++i) {
        const int64_t id = u(1, n);
        ItemLog& it = m.item(id, h, clocks[u(0, 2)]);
        const int rareza = u(0, 30);
        if (rareza == 0) it.corte = "Corte";
        if (rareza == 1) it.campana_id = 3;
        if (rareza == 2) it.motivo = "Está fija en el Clock en esta posición.";
        if (rareza >= 3 && rareza <= 5) {  // events, some at the top of their hour
          it.evento = true;
          it.hora_fija = h * 3600 + (rareza == 5 ? u(0, 300) : u(0, 3599));
          it.modo = u(0, 1) ? "corte" : "esperar";
        }
      }
      m.hora(h, k == 0 ? std::nullopt : std::optional<std::string>(clocks[k % 3]), k == 1 ? 0 : 3600);
    }
    for (int i = 0; i < u(0, 12); ++i)
      m.recientes.agregar(escucha_de(m.ctx.candidatos->begin()->second, kInicioDia + u(-300, 660) * 60000));
    for (int i = 0; i < u(0, 12); ++i) {
      auto it = m.ctx.candidatos->find(u(1, n));
      if (it != m.ctx.candidatos->end()) m.recientes.agregar(escucha_de(it->second, kInicioDia + u(-300, 660) * 60000));
    }
    recalcular_horas_log(m.items);
    std::vector<ItemLog> plano = m.items;
    uint64_t azar_plano = 99 + 2 * ronda;
    const auto esperados =
        prueba::referencia::autocorregir(m.ctx, plano, m.resumen, kInicioDia, m.recientes, azar_plano);
    const auto cambios = m.corregir(99 + 2 * ronda);
    ASSERT_EQ(cambios, esperados);
    ASSERT_EQ(serializar_items_log(m.items), serializar_items_log(plano));
  }
}

// Through the command, on a real database.
class AutocorreccionComando : public ::testing::Test {
 protected:
  static constexpr const char* kFecha = "2031-03-04";
  ContextoPrueba c;
  Estacion e{*c.ctx};

  void guardar(const LogFinal& log) {
    auto bd = e.base();
    ASSERT_TRUE(escribir_log_final(bd, log).ok());
  }
  LogFinal log_de(std::vector<int64_t> ids, const std::string& clock) {
    auto bd = e.base();
    auto pool = cargar_canciones_log(bd);
    LogFinal log;
    log.fecha = kFecha;
    log.generado_ms = 123;
    log.aprobado = true;
    log.aprobado_ms = 456;
    for (int64_t id : ids) log.items.push_back(item_de_cancion(id, pool->at(id), 0, 10, clock, {}, "Se escogió."));
    ResumenHora r;
    r.hora = 10;
    r.clock = clock;
    r.objetivo_seg = 3600;
    log.resumen.push_back(r);
    recalcular_horas_log(log.items);
    return log;
  }
  json corregir(const std::string& fecha = kFecha) {
    return c.ok("autocorregir_log_final", {{"fecha", fecha}, {"offsetMin", 0}});
  }
};

TEST_F(AutocorreccionComando, SinNadaQueCorregirSoloValidaYGuarda) {
  const int64_t pop = e.categoria("Pop Prueba");
  auto ids = e.canciones(pop, 20);  // 20 × 180 s: the hour is exact
  guardar(log_de(ids, "K"));
  json r = corregir();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.begin().key(), "log");
  EXPECT_EQ(r["cambios"], json::array());
  EXPECT_EQ(r["log"]["aprobado"], true);
  EXPECT_EQ(r["log"]["aprobado_ms"], 456);
  EXPECT_EQ(r["log"]["generado_ms"], 123);
  EXPECT_EQ(r["log"]["editado"], false);
  EXPECT_EQ(r["log"]["items"][19]["hora"], "10:57:00");
  EXPECT_EQ(r["log"]["resumen"][0]["real_seg"], 3600);
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", kFecha}}), r["log"]);
}

TEST_F(AutocorreccionComando, UnCambioRetiraLaAprobacion) {
  const int64_t pop = e.categoria("Pop Prueba");
  auto ids = e.canciones(pop, 21);  // 21 × 180 s: three minutes over
  json clock = {{"nombre", "K"}, {"color", "#123456"}, {"objetivo_min", 60}, {"relleno_categoria_id", pop},
                {"elementos", json::array()}};
  c.ok("guardar_clock", {{"clock", clock}});
  guardar(log_de(ids, "K"));
  const int64_t antes = ahora_ms();
  json r = corregir();
  EXPECT_EQ(r["cambios"], json::array({"10 a. m.: quité \"Canción 1\" (3:00) porque la hora se pasaba."}));
  EXPECT_EQ(r["log"]["aprobado"], false);
  EXPECT_TRUE(r["log"]["aprobado_ms"].is_null());
  EXPECT_EQ(r["log"]["editado"], true);
  EXPECT_GE(r["log"]["generado_ms"].get<int64_t>(), antes);
  EXPECT_EQ(r["log"]["items"].size(), 20u);
  EXPECT_EQ(r["log"]["resumen"][0]["desfase_seg"], 0);
  EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", kFecha}}), r["log"]);
}

TEST_F(AutocorreccionComando, ErroresQueNoEscribenNada) {
  EXPECT_EQ(c.error("autocorregir_log_final", {{"fecha", kFecha}, {"offsetMin", 0}}),
            "Ese día todavía no tiene Final Log");
  {
    auto bd = e.base();
    bd.ejecutar("INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES ('2031-13-01', 1, '[]', '[]')");
    bd.ejecutar("INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES (?1, 1, '[{\"roto\":1}]', '[]')",
                kFecha);
    bd.ejecutar("INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES ('2031-03-05', 1, '[]', 'x')");
  }
  const std::string antes = e.volcado("logs_finales");
  EXPECT_EQ(c.error("autocorregir_log_final", {{"fecha", "2031-13-01"}, {"offsetMin", 0}}), "Fecha no válida");
  EXPECT_EQ(c.error("autocorregir_log_final", {{"fecha", kFecha}, {"offsetMin", 0}}), kLogFinalDanado);
  EXPECT_EQ(c.error("autocorregir_log_final", {{"fecha", "2031-03-05"}, {"offsetMin", 0}}), kLogFinalDanado);
  EXPECT_EQ(e.volcado("logs_finales"), antes);
}

// The reported station: ten songs of 3 to 5 minutes, the clock "Pop" (60 min, filled from Pop) on
// Tuesdays at 9 and an event at 09:55:00 of 60 s. The day is generated from hour 9 (at a few fixed
// instants, since the picks are random), the operator adds two songs at the end of the hour, after
// the event, so it runs about ten minutes over, and the stored log is corrected. The rotation rules
// are off, so every change is one of the time phase.
TEST(AutocorreccionEstacion, AntesDeUnEventoNoSeQuitaLoQueNoAcortaLaHora) {
  constexpr const char* kFecha = "2031-03-04";
  constexpr int64_t kEvento = 9 * 3600 + 55 * 60;
  const int64_t dia = *fecha_a_dias(kFecha);
  ASSERT_EQ(mod_piso(dia + 4, 7), 2);  // a Tuesday
  for (const char* modo : {"esperar", "corte"}) {
    SCOPED_TRACE(modo);
    ContextoPrueba c;
    Estacion e(*c.ctx);
    const int64_t pop = e.id_categoria("Pop");
    std::vector<int64_t> temas;
    for (int i = 0; i < 10; ++i) {
      prueba::CancionFixtura f;
      f.titulo = "Tema " + std::to_string(i + 1);
      f.artista = "Artista " + std::to_string(i + 1);
      f.categoria_id = pop;
      f.duracion = 180 + i * 120 / 9;
      temas.push_back(e.cancion(f));
    }
    c.ok("guardar_reglas_rotacion", {{"reglas", json::array({0, 0, 0, 0, 0, 2, true})}, {"separaciones", json::array()}});
    json clocks = c.ok("guardar_clock", {{"clock", {{"nombre", "Pop"}, {"color", "#3d8bff"}, {"objetivo_min", 60},
                                                    {"relleno_categoria_id", pop}, {"elementos", json::array()}}}});
    c.ok("guardar_rejilla_semana",
         {{"celdas", json::array({{{"dia", 2}, {"hora", 9}, {"clock_id", clocks[0]["id"]}}})}});
    c.ok("guardar_evento", {{"evento", {{"nombre", "Noticias"}, {"hora_seg", kEvento}, {"dias", {2}}, {"tipo", "manual"},
                                        {"duracion_seg", 60}, {"modo", modo}, {"activo", true}}}});

    for (int semilla = 0; semilla < 6; ++semilla) {
      SCOPED_TRACE(semilla);
      {
        auto bd = e.base();
        const int64_t ahora = (dia - 1) * 86400000 + semilla * 3600000;
        auto ctx = preparar_generacion(bd, Escenario{}, ahora);
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        auto escuchas = cargar_escuchas_recientes(bd, *ctx->candidatos, ahora, ctx->reglas);
        ASSERT_TRUE(escuchas.ok()) << escuchas.error();
        uint64_t azar = (static_cast<uint64_t>(ahora) * 0x9E3779B97F4A7C15ull) | 1u;
        auto log = generar_dia(bd, *ctx, kFecha, 9, 0, *escuchas, azar, ahora);
        ASSERT_TRUE(log.ok()) << log.error();
        ASSERT_TRUE(escribir_log_final(bd, *log).ok());
      }
      // Added as the page adds a song to hour 9: after its last item, so after the event.
      json items = c.ok("obtener_log_final", {{"fecha", kFecha}})["items"];
      auto bd = e.base();
      auto pool = cargar_canciones_log(bd);
      for (int64_t id : {temas[9], temas[8]})
        items.push_back(item_log_a_json(item_de_cancion(id, pool->at(id), 0, 9, "Pop", {}, "Puesta a mano en el Final Log.")));
      const json antes = c.ok("guardar_log_final", {{"fecha", kFecha}, {"items", items}, {"offsetMin", 0}});
      const json r = c.ok("autocorregir_log_final", {{"fecha", kFecha}, {"offsetMin", 0}});
      const json guardado = c.ok("obtener_log_final", {{"fecha", kFecha}});
      EXPECT_EQ(guardado, r["log"]);

      // Each log as the time calculation places it: the hour's distance from its 60 minutes, how
      // long the event waited past its second, and how many songs before it were taken or swapped.
      struct Plan {
        std::vector<ItemLog> items;
        int64_t distancia = 0, espera = 0;
        size_t evento = 0;
      };
      auto plan = [&](const json& log) {
        Plan p;
        p.items = *leer_items_log(log["items"]);
        const TramosHora tramos = recalcular_horas_log(p.items);
        p.distancia = tramos.at(9).fin - 9 * 3600 - 3600;
        for (size_t k = 0; k < p.items.size(); ++k)
          if (p.items[k].evento) p.evento = k;
        p.espera = texto_a_segundos(p.items[p.evento].hora) - kEvento;
        return p;
      };
      const Plan a = plan(antes), d = plan(guardado);
      EXPECT_GE(a.distancia, 9 * 60);
      ASSERT_EQ(a.items[a.evento].titulo, "Noticias");
      size_t tocadas_antes = a.evento - d.evento;
      for (size_t k = 0; k < d.evento; ++k)
        if (d.items[k].motivo == kMotivoAjusteTiempo) ++tocadas_antes;
      const int64_t n = static_cast<int64_t>(r["cambios"].size());
      for (const auto& cambio : r["cambios"])
        EXPECT_TRUE(cambio.get<std::string>().ends_with("porque la hora se pasaba.") ||
                    cambio.get<std::string>().ends_with("para ajustar el tiempo."))
            << cambio;
      // Every change brought the hour more than 20 s closer; one before the event only by what
      // the event stopped waiting.
      EXPECT_LE(std::llabs(d.distancia) + 21 * n, std::llabs(a.distancia)) << r["cambios"];
      EXPECT_LE(21 * static_cast<int64_t>(tocadas_antes), a.espera - d.espera) << r["cambios"];
      // A hole left before the event is told on the event.
      const ItemLog& previo = d.items[d.evento - 1];
      const int64_t fin_previo = texto_a_segundos(previo.hora) + segundos_redondeados(previo.duracion);
      const int64_t hueco = texto_a_segundos(d.items[d.evento].hora) - fin_previo;
      if (hueco > 120) {
        EXPECT_EQ(d.items[d.evento].avisos,
                  std::vector<std::string>{fmt::format("Hueco de {} antes de este evento: no hay nada planeado de {} a {}",
                                                       texto_duracion(hueco), segundos_a_hora(fin_previo),
                                                       segundos_a_hora(kEvento))})
            << r["cambios"];
      }
    }
  }
}

}  // namespace
}  // namespace orquil
