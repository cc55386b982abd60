// The campaigns' plays kept between commands answer what counting the whole history answers, after
// every kind of change, made through this connection, another one or by hand.
#include <random>

#include "apoyo_trafico.hpp"
#include "copias_base.hpp"
#include "reporte_referencia.hpp"
#include "traffic/estado_campanas.hpp"
#include "traffic/memoria_emisiones.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kPrimerDia = 20089;  // 2025-01-01
const int64_t kAhora = instante("2025-06-15", "12:00:00", 0);

struct Emisora {
  ContextoPrueba p;
  Estacion e{*p.ctx};
  std::vector<int64_t> clientes, campanas;
  std::mt19937 g{11};

  Emisora() {
    for (int k = 0; k < 3; ++k) clientes.push_back(nuevo_cliente(p, "Cliente " + std::to_string(k)));
    // Eight campaigns over songs 1..24, some songs shared by campaigns whose dates overlap.
    for (int k = 0; k < 8; ++k) {
      std::vector<int64_t> audios;
      for (int a = 0; a < 4; ++a) audios.push_back(1 + (k * 3 + a * 5) % 24);
      const int inicio = k * 20, largo = 60 + k * 25;
      campanas.push_back(nueva_campana(p, campana_json(clientes[k % 3], "Campaña " + std::to_string(k),
                                                       dias_a_fecha(kPrimerDia + inicio),
                                                       dias_a_fecha(kPrimerDia + inicio + largo), audios)));
    }
    auto bd = base();
    Transaccion tx(bd);
    for (int i = 0; i < 3000; ++i) agregar(bd, i);
    tx.confirmar();
  }
  Bd base() { return std::move(abrir_base(*p.ctx)).valor(); }
  // One play, on a day of the first half of 2025, of a campaign song or of music.
  void agregar(Bd& bd, int i) {
    const int64_t cancion = g() % 3 == 0 ? 25 + g() % 50 : 1 + g() % 24;
    bd.ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES (?1, '10:00:00', ?2, ?3, '', '', 'cancion', 'auto', ?4, 30.0)",
        dias_a_fecha(kPrimerDia + g() % 180), int64_t(i) * 1000, "Emitida " + std::to_string(i), cancion);
  }
  void editar_campana(int64_t id, const std::function<void(json&)>& cambio) {
    json lista = p.ok("obtener_campanas", {{"offsetMin", 0}});
    json c = de_campana(lista, id)["campana"];
    cambio(c);
    p.ok("guardar_campana", {{"campana", c}, {"offsetMin", 0}});
  }
};

// Everything read from the memory equals what counting the whole history gives now: the counts,
// the progress the page shows, a break run's context and the year's report.
void igual_que_contar_de_nuevo(Emisora& m, const std::string& paso) {
  SCOPED_TRACE(paso);
  auto bd = m.base();
  auto campanas = leer_campanas(bd);
  ASSERT_TRUE(campanas.ok());
  auto fresco = contar_emisiones_por_dia(bd, *campanas);
  auto memoria = emisiones_atribuidas(bd, *campanas);
  ASSERT_TRUE(fresco.ok() && memoria.ok());
  EXPECT_EQ((*memoria)->por_dia, *fresco);
  EXPECT_EQ((*memoria)->totales, totales_por_campana(*fresco));
  // The count itself against the database's own grouping of the whole history, each group given
  // to its campaign.
  EmisionesPorDia agrupadas;
  auto g = bd.consultar("SELECT cancion_id, fecha, COUNT(*) FROM historial_reproduccion GROUP BY cancion_id, fecha");
  while (g.paso()) {
    if (g.tipo(0) != SQLITE_INTEGER || g.tipo(1) != SQLITE_TEXT) continue;
    if (const Campana* c = buscar_campana_de_audio(*campanas, g.entero(0), g.texto(1)))
      agrupadas[{clave_campana(*c), g.texto(1)}] += g.entero(2);
  }
  EXPECT_EQ(*fresco, agrupadas);

  // A transaction that writes never takes from the memory: the same readings in one are counted
  // from the history.
  std::string estado_fresco, estado_memoria;
  ContextoComercial ctx_fresco;
  {
    Transaccion escritura(bd, Bloqueo::Inmediato);
    estado_fresco = a_texto(serializar_campanas(*calcular_estado_campanas(bd, 0, kAhora)));
    ctx_fresco = *cargar_contexto_comercial(bd);
  }
  estado_memoria = a_texto(serializar_campanas(*calcular_estado_campanas(bd, 0, kAhora)));
  EXPECT_EQ(estado_memoria, estado_fresco);
  auto ctx = cargar_contexto_comercial(bd);
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->emitidas_por_dia, ctx_fresco.emitidas_por_dia);
  EXPECT_EQ(ctx->emitidas_total, ctx_fresco.emitidas_total);

  const std::string desde = dias_a_fecha(kPrimerDia), hasta = dias_a_fecha(kPrimerDia + 364);
  auto referencia = referencia::reporte_comercial(bd, desde, hasta, std::nullopt, std::nullopt);
  ASSERT_TRUE(referencia.ok());
  json reporte = m.p.ok("reporte_comercial", {{"desde", desde}, {"hasta", hasta}, {"clienteId", nullptr}, {"campanaId", nullptr}});
  EXPECT_EQ(a_texto(reporte), a_texto(serializar_reporte_comercial(*referencia)));
}

// One play written by hand with its id, of song `cancion` on `fecha`.
void emision_a_mano(Bd& bd, int64_t id, int64_t cancion, const std::string& fecha, const char* como = "INSERT") {
  bd.ejecutar(
      std::string(como) +
          " INTO historial_reproduccion (id, fecha, hora, timestamp, titulo, artista, categoria, tipo, "
          "origen, cancion_id, duracion) VALUES (?1, ?2, '10:00:00', 0, 'a mano', '', '', 'cancion', 'auto', ?3, "
          "30.0)",
      id, fecha, cancion);
}

int64_t ultimo_id(Bd& bd) {
  auto s = bd.preparar("SELECT COALESCE(MAX(id), 0) FROM historial_reproduccion");
  return s.paso() ? s.entero(0) : 0;
}

TEST(MemoriaEmisiones, IgualQueContarDeNuevoTrasCadaCambio) {
  Emisora m;
  igual_que_contar_de_nuevo(m, "primera lectura");
  igual_que_contar_de_nuevo(m, "sin cambios");
  CarpetaTemporal copias;
  const auto base = m.p.carpeta / "datos" / "orquil.db", vieja = copias / "vieja.db";

  struct Paso {
    const char* nombre;
    std::function<void()> hacer;
  };
  const std::vector<Paso> pasos = {
      {"emisiones agregadas por esta conexión",
       [&] {
         auto bd = m.base();
         for (int i = 0; i < 40; ++i) m.agregar(bd, 5000 + i);
       }},
      {"una emisión agregada por otra conexión", [&] { m.e.reproduccion(3, dias_a_fecha(kPrimerDia + 50)); }},
      {"una emisión sin canción y otra de un día que es un número",
       [&] {
         auto bd = m.base();
         bd.ejecutar("INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, "
                     "origen, cancion_id) VALUES ('2025-02-01', '10:00:00', 1, 'x', '', '', 'cancion', 'a', NULL), "
                     "(X'00', '10:00:00', 2, 'y', '', '', 'cancion', 'a', 3), ('2025-02-01', '10:00:00', 3, 'z', '', "
                     "'', 'cancion', 'a', 'tres')");
       }},
      {"emisiones de fechas escritas a mano y de otros siglos",
       [&] {
         m.editar_campana(m.campanas[0], [](json& c) {
           c["fecha_inicio"] = "1900-01-01";
           c["fecha_fin"] = "2999-12-31";
         });
         auto bd = m.base();
         for (const char* fecha : {"2025-02-31", "2025-2-10", "2025-03-05 ", "1950-06-01", "2990-01-01", "2990-01-01"})
           bd.ejecutar("INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, "
                       "origen, cancion_id) VALUES (?1, '10:00:00', 4, 'w', '', '', 'cancion', 'a', 1)",
                       fecha);
       }},
      {"una emisión corrida de fecha",
       [&] { m.base().ejecutar("UPDATE historial_reproduccion SET fecha = '2025-05-05' WHERE id = 17"); }},
      {"una emisión borrada", [&] { m.base().ejecutar("DELETE FROM historial_reproduccion WHERE id = 23"); }},
      {"emisiones agregadas con un id menor que el último",
       [&] {
         m.base().ejecutar(
             "INSERT INTO historial_reproduccion (id, fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
             "cancion_id) VALUES (23, '2025-03-03', '10:00:00', 9, 'otra vez', '', '', 'cancion', 'a', 5)");
       }},
      // Two plays of one instant, the one written later on the earlier date: the report keeps the
      // order they were recorded in.
      {"emisiones de un mismo instante escritas en otro orden que sus fechas",
       [&] {
         auto bd = m.base();
         for (const char* fecha : {"2025-04-02", "2025-04-01"})
           bd.ejecutar(
               "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, "
               "origen, cancion_id) VALUES (?1, '10:00:00', 7, ?1, '', '', 'cancion', 'a', 1)",
               fecha);
       }},
      {"una campaña con otras fechas",
       [&] { m.editar_campana(m.campanas[2], [](json& c) { c["fecha_inicio"] = "2025-01-10"; }); }},
      {"una campaña con otros audios",
       [&] { m.editar_campana(m.campanas[4], [](json& c) {
               c["audios"] = json::array({1, 2, 60});
             }); }},
      {"una campaña en pausa", [&] { m.editar_campana(m.campanas[1], [](json& c) { c["activa"] = false; }); }},
      {"una campaña borrada",
       [&] {
         m.p.ok("eliminar_campana", {{"id", m.campanas[6]}, {"offsetMin", 0}});
       }},
      {"una campaña nueva sobre canciones con emisiones",
       [&] {
         m.campanas.push_back(
             nueva_campana(m.p, campana_json(m.clientes[0], "Nueva", "2025-01-01", "2025-12-31", {7, 61})));
       }},
      // A backup of the station with its campaigns as they are now, restored later over the open
      // file.
      {"copia tomada",
       [&] {
         auto bd = m.base();
         copiar_base(bd, vieja);
       }},
      {"emisiones agregadas tras los cambios",
       [&] {
         auto bd = m.base();
         for (int i = 0; i < 25; ++i) m.agregar(bd, 9000 + i);
       }},
      {"una emisión reemplazada a mano",
       [&] {
         auto bd = m.base();
         emision_a_mano(bd, 40, 7, "2025-03-10", "INSERT OR REPLACE");
       }},
      // The backup restored, then written until its counters pass the memory's: as many plays
      // edited, rows put back as they were (each counts as a play added), and two plays past the
      // memory's last id.
      {"copia vieja restaurada y escrita más allá de la memoria",
       [&] {
         auto bd = m.base();
         const int64_t altas = contador(bd, "historial_altas"), cambios = contador(bd, "historial_cambios");
         const int64_t ultimo = ultimo_id(bd);
         restaurar_copia(base, vieja);
         bd.ejecutar(
             "UPDATE historial_reproduccion SET hora = hora WHERE id IN (SELECT id FROM historial_reproduccion "
             "ORDER BY id LIMIT ?1)",
             cambios - contador(bd, "historial_cambios"));
         bd.ejecutar(
             "INSERT OR REPLACE INTO historial_reproduccion SELECT * FROM historial_reproduccion ORDER BY id LIMIT ?1",
             altas - contador(bd, "historial_altas"));
         emision_a_mano(bd, ultimo + 1, 1, "2025-01-05");
         emision_a_mano(bd, ultimo + 2, 6, "2025-01-06");
       }},
      // A copy given plays of its own and renamed into place, after the memory took a play the
      // copy does not have, under the same id: a connection still open reads the old file, the
      // next command's reads the copy.
      {"copia puesta en su lugar",
       [&] {
         const auto nueva = copias / "nueva.db";
         auto abierta = m.base();
         copiar_base(abierta, nueva);
         const int64_t siguiente = ultimo_id(abierta) + 1;
         emision_a_mano(abierta, siguiente, 1, "2025-01-10");
         auto campanas = *leer_campanas(abierta);
         ASSERT_TRUE(emisiones_atribuidas(abierta, campanas).ok());
         {
           Bd copia = abrir_a_mano(nueva);
           for (int k = 0; k < 3; ++k) emision_a_mano(copia, siguiente + k, 6, "2025-01-20");
         }
         poner_en_su_lugar(nueva, base);
         auto en_la_vieja = emisiones_atribuidas(abierta, campanas);
         ASSERT_TRUE(en_la_vieja.ok());
         EXPECT_EQ((*en_la_vieja)->por_dia, *contar_emisiones_por_dia(abierta, campanas));
       }},
      {"el historial vaciado", [&] { m.base().ejecutar("DELETE FROM historial_reproduccion"); }},
      {"emisiones en un historial vacío",
       [&] {
         auto bd = m.base();
         for (int i = 0; i < 10; ++i) m.agregar(bd, 20000 + i);
       }},
  };
  for (const auto& paso : pasos) {
    paso.hacer();
    igual_que_contar_de_nuevo(m, paso.nombre);
  }
}

TEST(MemoriaEmisiones, LoQueUnaTransaccionDeshaceNoQuedaEnLaMemoria) {
  Emisora m;
  igual_que_contar_de_nuevo(m, "antes");
  {
    auto bd = m.base();
    auto campanas = *leer_campanas(bd);
    Transaccion tx(bd);
    m.agregar(bd, 7000);
    m.agregar(bd, 7001);
    auto dentro = emisiones_atribuidas(bd, campanas);
    ASSERT_TRUE(dentro.ok());
    EXPECT_EQ((*dentro)->por_dia, *contar_emisiones_por_dia(bd, campanas));
  }  // rolled back
  // As many other plays, committed: the counters read as they read inside the undone transaction.
  {
    auto bd = m.base();
    m.agregar(bd, 7002);
    m.agregar(bd, 7003);
  }
  igual_que_contar_de_nuevo(m, "otras tantas emisiones confirmadas");
}

TEST(MemoriaEmisiones, UnaRespuestaYaPrestadaNoCambia) {
  Emisora m;
  auto bd = m.base();
  auto campanas = *leer_campanas(bd);
  auto antes = *emisiones_atribuidas(bd, campanas);
  const EmisionesAtribuidas copia = *antes;
  m.e.reproduccion(campanas[0].audios[0], campanas[0].fecha_inicio);
  auto despues = *emisiones_atribuidas(bd, campanas);
  EXPECT_EQ(antes->por_dia, copia.por_dia);
  EXPECT_EQ(antes->totales, copia.totales);
  EXPECT_NE(despues->por_dia, copia.por_dia);
  EXPECT_EQ(despues->por_dia, *contar_emisiones_por_dia(bd, campanas));
}

}  // namespace
}  // namespace orquil::prueba
