// The break builder on contexts built in memory: who gets a spot, which spot, in what order, and
// what each item says.
#include <functional>

#include "apoyo_trafico.hpp"
#include "traffic/cortes.hpp"

namespace orquil::prueba {
namespace {

// Fills commercial breaks from a context and a song pool held in memory, with no database behind
// them. Mundo supplies one break template plus short ways to add songs and campaigns, and llenar
// runs the builder on them. The builder writes back into the context, moving the daily and total
// counts and the audio rotation, so a second break on the same Mundo depends on the first. Cases
// therefore get a Mundo of their own, except where consecutive breaks are the point.
const std::string kFecha = "2025-09-30";  // a Tuesday
constexpr int64_t kPlantilla = 1;

struct Mundo {
  ContextoComercial ctx;
  CancionesLog canciones;

  Mundo() {
    corte().id = kPlantilla;
    corte().nombre = "Tanda";
  }
  // Indexing creates the template on first use; the constructor does so, which makes plantilla 1
  // exist in each Mundo.
  PlantillaCorte& corte() { return ctx.plantillas_por_id[kPlantilla]; }
  void cancion(int64_t id, double duracion) {
    CancionLog& c = canciones[id];
    c.id = id;
    c.ruta = "/spots/" + std::to_string(id) + ".mp3";
    c.titulo = "Spot " + std::to_string(id);
    c.artista = "Agencia";
    c.duracion = duracion;
    c.categoria_id = 6;
    c.categoria = std::make_shared<const CategoriaDeCancion>(CategoriaDeCancion{"Comerciales", "comercial"});
  }
  // Adds a campaign that can air on kFecha unless the test narrows it. The reference points into a
  // vector, so it is good only until the next call, which may move the elements; finish the
  // changes to one campaign before adding another.
  Campana& campana(int64_t id, int64_t cliente, std::vector<int64_t> audios, const std::string& cliente_nombre = "") {
    Campana c;
    c.id = id;
    c.cliente_id = cliente;
    c.nombre = "C" + std::to_string(id);
    c.fecha_inicio = "2025-09-01";
    c.fecha_fin = "2025-12-31";
    c.audios = std::move(audios);
    ctx.campanas_activas.push_back({std::move(c), cliente_nombre.empty() ? "Cliente " + std::to_string(cliente) : cliente_nombre});
    return ctx.campanas_activas.back().campana;
  }
  ResultadoCorte llenar(int64_t inicio, const std::string& fecha = kFecha) {
    // The hour block comes from whole division of the start: 36000 / 3600 = 10.
    return llenar_corte(ctx, canciones, kPlantilla, fecha, inicio, inicio / 3600, "Clock A");
  }
};

// Lists the songs in airing order. Each item must carry a song id, as it is read without a check.
std::vector<int64_t> canciones_de(const ResultadoCorte& r) {
  std::vector<int64_t> ids;
  for (const auto& i : r.items) ids.push_back(*i.cancion_id);
  return ids;
}

constexpr int64_t kDiez = 10 * 3600;

TEST(Cortes, QuienEntraYConQueSpot) {
  struct Caso {
    const char* caso;
    std::function<void(Mundo&)> preparar;
    int64_t inicio;
    std::vector<int64_t> esperadas;
    // Empty stands for no warning at all, which is different from a break that is merely empty.
    std::string aviso = "";
  };
  const std::string vacio = "Corte \"Tanda\" sin comerciales: ninguna campaña activa a esta hora";
  const Caso casos[] = {
      {"30 y 31 caben en 60 con el segundo de tolerancia; 1 más no",
       [](Mundo& m) {
         // The limit is 60 + 1 = 61 s: 30 + 31 just reaches it, and one more second would make 62.
         m.corte().duracion_max_seg = 60;
         m.cancion(11, 30), m.cancion(12, 31), m.cancion(13, 1);
         m.campana(1, 1, {11}), m.campana(2, 2, {12}), m.campana(3, 3, {13});
       },
       kDiez, {11, 12}},
      {"sin límite de largo ni de cantidad entra todo",
       [](Mundo& m) {
         m.cancion(11, 300), m.cancion(12, 300), m.cancion(13, 300);
         m.campana(1, 1, {11}), m.campana(2, 2, {12}), m.campana(3, 3, {13});
       },
       kDiez, {11, 12, 13}},
      {"límite de cantidad",
       [](Mundo& m) {
         m.corte().max_comerciales = 2;
         m.campana(1, 1, {11}), m.campana(2, 2, {12}), m.campana(3, 3, {13});
         m.cancion(11, 10), m.cancion(12, 10), m.cancion(13, 10);
       },
       kDiez, {11, 12}},
      {"un audio fuera de la biblioteca cuenta 30 s y no sale al aire",
       [](Mundo& m) {
         // Audio 99 is not in the pool, so it takes 30 s of the break without producing an item.
         // The next spot would make 50 s, over 45 + 1, and is left out too.
         m.corte().duracion_max_seg = 45;
         m.cancion(12, 20);
         m.campana(1, 1, {99}), m.campana(2, 2, {12});
       },
       kDiez, {}},  // chosen and counted, so no warning either
      {"el segundo del mismo cliente espera aunque el primero no haya cabido",
       [](Mundo& m) {
         m.corte().duracion_max_seg = 60;
         m.cancion(11, 100), m.cancion(12, 10), m.cancion(13, 10);
         // Priority puts campaign 1 first and its 100 s do not fit, yet it uses up client 1's
         // turn, so the 10 s spot of campaign 2 is passed over.
         m.campana(1, 1, {11}).prioridad = 2;
         m.campana(2, 1, {12}), m.campana(3, 2, {13});
       },
       kDiez, {13}},
      {"la rotación sigue en C tras B",
       [](Mundo& m) {
         m.cancion(11, 10), m.cancion(12, 10), m.cancion(13, 10);
         m.campana(1, 1, {11, 12, 13});
         // The stored number is the index of the next audio, and index 2 is the third one, 13.
         m.ctx.siguiente_audio[1] = 2;
       },
       kDiez, {13}},
      {"la rotación salta lo que no cabe y vuelve al principio",
       [](Mundo& m) {
         // At most 21 s fit. The rotation starts at audio 13, whose 40 s are too long, then wraps
         // to the first, 11.
         m.corte().duracion_max_seg = 20;
         m.cancion(11, 10), m.cancion(12, 10), m.cancion(13, 40);
         m.campana(1, 1, {11, 12, 13});
         m.ctx.siguiente_audio[1] = 5;  // kept unreduced: 5 mod 3 = C
       },
       kDiez, {11}},
      {"cupo diario cumplido",
       [](Mundo& m) {
         m.cancion(11, 10);
         m.campana(1, 1, {11}).por_dia = 3;
         m.ctx.emitidas_por_dia[{1, kFecha}] = 3;
       },
       kDiez, {}, vacio},
      {"total contratado cumplido",
       [](Mundo& m) {
         m.cancion(11, 10);
         m.campana(1, 1, {11}).total = 5;
         m.ctx.emitidas_total[1] = 5;
       },
       kDiez, {}, vacio},
      {"adelantada: necesidad -1 espera",
       [](Mundo& m) {
         m.cancion(11, 10);
         // 2025-09-30 .. 2025-10-04: five days, today included.
         auto& c = m.campana(1, 1, {11});
         c.total = 100, c.fecha_fin = "2025-10-04";
         // 10 of 100 remain for 5 days, which is 2 a day; 3 already aired today, so the need is 2
         // - 3 = -1 and the campaign is held back.
         m.ctx.emitidas_total[1] = 90, m.ctx.emitidas_por_dia[{1, kFecha}] = 3;
       },
       kDiez, {}, vacio},
      {"necesidad 0 sigue con el mínimo",
       [](Mundo& m) {
         m.cancion(11, 10);
         auto& c = m.campana(1, 1, {11});
         c.total = 100, c.fecha_fin = "2025-10-04";
         // With 2 aired today the need is 2 - 2 = 0, which still lets the campaign in.
         m.ctx.emitidas_total[1] = 90, m.ctx.emitidas_por_dia[{1, kFecha}] = 2;
       },
       kDiez, {11}},
      {"21:59:59 entra en una ventana de 6 a 22",
       [](Mundo& m) {
         m.cancion(11, 10);
         auto& c = m.campana(1, 1, {11});
         // The window compares whole hours and leaves out its end: 79199 s falls in hour 21, below
         // 22.
         c.hora_desde = 6, c.hora_hasta = 22;
       },
       22 * 3600 - 1, {11}},
      {"22:00:00 ya no",
       [](Mundo& m) {
         m.cancion(11, 10);
         auto& c = m.campana(1, 1, {11});
         // One second later is hour 22, which the window no longer covers.
         c.hora_desde = 6, c.hora_hasta = 22;
       },
       22 * 3600, {}, vacio},
      {"05:59:59 todavía no",
       [](Mundo& m) {
         m.cancion(11, 10);
         auto& c = m.campana(1, 1, {11});
         c.hora_desde = 6, c.hora_hasta = 22;
       },
       6 * 3600 - 1, {}, vacio},
      {"ventana vacía nunca",
       [](Mundo& m) {
         m.cancion(11, 10);
         auto& c = m.campana(1, 1, {11});
         c.hora_desde = 10, c.hora_hasta = 10;
       },
       kDiez, {}, vacio},
      {"día de la semana que no toca",
       [](Mundo& m) {
         m.cancion(11, 10), m.cancion(12, 10);
         // Days count from Sunday as 0, so the Tuesday of kFecha is 2 and a list of 1 and 3 misses
         // it.
         m.campana(1, 1, {11}).dias = {1, 3};
         m.campana(2, 2, {12}).dias = {2};
       },
       kDiez, {12}},
      {"fuera de fechas o con fechas ilegibles",
       [](Mundo& m) {
         m.cancion(11, 10), m.cancion(12, 10), m.cancion(13, 10);
         m.campana(1, 1, {11}).fecha_fin = "2025-09-29";
         // A date that cannot be read keeps the campaign out instead of leaving it without a
         // limit.
         m.campana(2, 2, {12}).fecha_inicio = "ayer";
         // The start day itself counts as inside the range.
         m.campana(3, 3, {13}).fecha_inicio = "2025-09-30";
       },
       kDiez, {13}},
      {"empate: primero el que va antes en la lista",
       [](Mundo& m) {
         m.cancion(11, 10), m.cancion(12, 10);
         m.corte().max_comerciales = 1;
         // Both have the same need, so the place in the list decides and the higher id 7 still
         // goes first.
         m.campana(7, 1, {11}), m.campana(3, 2, {12});
       },
       kDiez, {11}},
      {"más necesidad gana",
       [](Mundo& m) {
         m.cancion(11, 10), m.cancion(12, 10);
         m.corte().max_comerciales = 1;
         m.campana(1, 1, {11});
         // Four still owed today outweigh being second in the list.
         m.campana(2, 2, {12}).por_dia = 4;
       },
       kDiez, {12}},
      {"posiciones: primero, cualquiera, último",
       [](Mundo& m) {
         m.cancion(11, 10), m.cancion(12, 10), m.cancion(13, 10);
         // Added in the reverse of the airing order, so the result can come only from the
         // positions.
         m.campana(1, 1, {11}).posicion = "ultimo";
         m.campana(2, 2, {12}).posicion = "cualquiera";
         m.campana(3, 3, {13}).posicion = "primero";
       },
       kDiez, {13, 12, 11}},
      {"fecha del corte ilegible", [](Mundo& m) { m.cancion(11, 10), m.campana(1, 1, {11}); }, -1, {}, vacio},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    Mundo m;
    c.preparar(m);
    // An inicio of -1 is a mark of this table, not a time: the break is filled at 10:00 with an
    // unreadable date, which leaves no campaign eligible.
    auto r = c.inicio == -1 ? m.llenar(kDiez, "2025-02-30x") : m.llenar(c.inicio);
    EXPECT_EQ(canciones_de(r), c.esperadas);
    EXPECT_EQ(r.aviso.value_or(""), c.aviso);
  }
}

// Without its template the break yields only a warning, and the counts stay untouched so that
// later breaks are not charged for it.
TEST(Cortes, PlantillaQueNoExiste) {
  Mundo m;
  m.cancion(11, 10);
  m.campana(1, 1, {11});
  auto r = llenar_corte(m.ctx, m.canciones, 42, kFecha, kDiez, 10, "Clock A");
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(r.aviso, "Un corte del Clock ya no existe (se borró su plantilla)");
  EXPECT_TRUE(m.ctx.emitidas_total.empty());
}

TEST(Cortes, ItemsConCortinasRelojYMotivos) {
  Mundo m;
  m.corte().nombre = "Mediodía";
  m.corte().apertura_id = 1;
  m.corte().cierre_id = 2;
  m.corte().duracion_max_seg = 60;
  m.cancion(1, 4.5), m.cancion(2, 0.4);  // 4.5 s moves the clock 5 s; 0.4 s counts as 1 s
  m.cancion(11, 30.5), m.cancion(12, 25);
  // Both references are used up before the next campaign is added, as that call could invalidate
  // them.
  auto& verano = m.campana(1, 1, {11}, "Tienda");
  verano.nombre = "Verano", verano.por_dia = 3, verano.total = 20, verano.prioridad = 2;
  m.ctx.emitidas_total[1] = 10;
  auto& radio = m.campana(2, 2, {12}, "Taller");
  radio.nombre = "Radio";
  // 4.5 + 0.4 + 30.5 + 25 = 60.4: still within the second of tolerance.
  auto r = m.llenar(12 * 3600);
  ASSERT_FALSE(r.aviso);
  ASSERT_EQ(r.items.size(), 4u);
  const std::vector<std::string> horas = {r.items[0].hora, r.items[1].hora, r.items[2].hora, r.items[3].hora};
  // The clock advances in whole seconds, halves rounded up: 4.5 moves it 5 to 12:00:05, 30.5 moves
  // it 31 to 12:00:36, and 25 more give 12:01:01.
  EXPECT_EQ(horas, (std::vector<std::string>{"12:00:00", "12:00:05", "12:00:36", "12:01:01"}));
  EXPECT_EQ(r.items[0].motivo, "Cortina de entrada del corte \"Mediodía\".");
  // The counts include the spot being placed: none today becomes 1 of 3, and 10 in total becomes
  // 11 of 20. The ranking sentence appears because this campaign came first among several.
  EXPECT_EQ(r.items[1].motivo,
            "Campaña \"Verano\" de Tienda: con esta van 1 de 3 hoy, 11 de 20 en total. Era la que más lo necesitaba. "
            "Tiene prioridad alta.");
  // With no daily or total limit set there is nothing to count against, so only today's number is
  // given.
  EXPECT_EQ(r.items[2].motivo, "Campaña \"Radio\" de Taller: con esta van 1 hoy.");
  EXPECT_EQ(r.items[3].motivo, "Cortina de salida del corte \"Mediodía\".");
  for (const auto& i : r.items) {
    EXPECT_EQ(i.categoria, "Comercial");
    // The curtains carry the break's name and commercial category just like the spots.
    EXPECT_EQ(i.corte, "Mediodía");
    EXPECT_EQ(i.clock, "Clock A");
    EXPECT_EQ(i.bloque_hora, 12);
    EXPECT_EQ(i.categoria_musical, "Comerciales");
    EXPECT_TRUE(i.avisos.empty());
  }
  // Curtains belong to no campaign or client, so they cannot count as a paid play.
  EXPECT_FALSE(r.items[0].campana_id);
  EXPECT_EQ(r.items[1].campana_id, 1);
  EXPECT_EQ(r.items[1].campana, "Verano");
  EXPECT_EQ(r.items[1].cliente, "Tienda");
  EXPECT_EQ(r.items[1].titulo, "Spot 11");
  EXPECT_EQ(r.items[1].ruta, "/spots/11.mp3");
  EXPECT_DOUBLE_EQ(r.items[1].duracion, 30.5);
  EXPECT_FALSE(r.items[3].cliente);
  // The counters moved for the next break of the build.
  EXPECT_EQ((m.ctx.emitidas_por_dia[{1, kFecha}]), 1);
  EXPECT_EQ(m.ctx.emitidas_total[1], 11);
  // Stored as a running number, not reduced to the list's length; with one audio, 1 mod 1 leads
  // back to the same spot.
  EXPECT_EQ(m.ctx.siguiente_audio[1], 1u);
}

// With one candidate there is nobody to outrank, so the reason leaves that sentence out.
TEST(Cortes, SoloUnaCandidataNoEsLaQueMasLoNecesitaba) {
  Mundo m;
  m.cancion(11, 10);
  m.campana(1, 1, {11}, "Tienda");
  EXPECT_EQ(m.llenar(kDiez).items.at(0).motivo, "Campaña \"C1\" de Tienda: con esta van 1 hoy.");
  // The top-ranked campaign that places nothing leaves that sentence to nobody.
  Mundo n;
  n.corte().duracion_max_seg = 20;
  n.cancion(11, 50), n.cancion(12, 10);
  // Five owed today rank this campaign first, but its 50 s exceed 20 + 1. Campaign 2 fills the
  // break and must not claim the top rank.
  n.campana(1, 1, {11}).por_dia = 5;
  n.campana(2, 2, {12}, "Taller");
  EXPECT_EQ(n.llenar(kDiez).items.at(0).motivo, "Campaña \"C2\" de Taller: con esta van 1 hoy.");
}

TEST(Cortes, CortesSeguidosRespetanCupoYRotacion) {
  Mundo m;
  m.cancion(11, 10), m.cancion(12, 10), m.cancion(13, 10);
  m.campana(1, 1, {11, 12, 13}).por_dia = 2;
  // The three starts, ten minutes apart, share one context: the first break airs 11, the second
  // rotates to 12, and the third finds the daily 2 already used.
  auto cortes = armar_cortes(m.ctx, m.canciones, kPlantilla, kFecha, {kDiez, kDiez + 600, kDiez + 1200});
  ASSERT_EQ(cortes.size(), 3u);
  EXPECT_EQ(cortes[0].at(0).cancion_id, 11);
  EXPECT_EQ(cortes[1].at(0).cancion_id, 12);
  EXPECT_TRUE(cortes[2].empty());
  // 36600 / 3600 cuts down to 10, so the second break stays in the same hour block.
  EXPECT_EQ(cortes[1].at(0).bloque_hora, 10);
  // armar_cortes is given no clock name, so its items carry an empty one.
  EXPECT_EQ(cortes[1].at(0).clock, "");
}

}  // namespace
}  // namespace orquil::prueba
