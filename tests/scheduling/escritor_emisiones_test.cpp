// The play history written by the program as its engine starts each track: with the row it airs,
// at the instant it began, on the page's timeline and local day; a file that does not open is never
// written down, and the decks say what plays.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "scheduling/escritor_emisiones.hpp"

namespace orquil::prueba {

// The record's day and time of day are the page's: its offset, not the program's zone.
TEST(EscritorEmisiones, ElRegistroLlevaSuFilaYElDiaYLaHoraDeLaPagina) {
  const int64_t t = 1'768'447'800'000;  // 2026-01-15 03:30:00 UTC
  struct Caso {
    std::optional<int64_t> desfase;
    const char* fecha;
    const char* hora;
  } casos[] = {
      {-240, "2026-01-14", "23:30:00"},  // before midnight where the page is
      {0, "2026-01-15", "03:30:00"},
      {90, "2026-01-15", "05:00:00"},
  };
  for (const auto& c : casos) {
    ArranqueMotor a;
    a.fila_id = 42;
    a.datos.titulo = "Canción";
    a.datos.artista = "Artista";
    a.datos.categoria = "Música";
    a.datos.tipo = "cancion";
    a.datos.origen = "automatico";
    a.datos.cancion_id = 7;
    a.datos.duracion = 181.5;
    a.inicio_ms = t + 250;
    a.desfase_min = c.desfase;
    auto e = entrada_de_arranque(a);
    EXPECT_EQ(e.fecha, c.fecha);
    EXPECT_EQ(e.hora, c.hora);
    EXPECT_EQ(e.timestamp, t + 250);
    EXPECT_EQ(e.fila_id, 42);
    EXPECT_EQ(e.cancion_id, 7);
    EXPECT_EQ(e.duracion, 181.5);
    EXPECT_EQ(e.origen, "automatico");
  }
}

namespace {

json registro(const std::string& titulo) {
  return json{{"titulo", titulo}, {"artista", "Artista"}, {"categoria", "Música"}, {"tipo", "cancion"},
              {"origen", "automatico"}, {"cancion_id", 5}, {"duracion", 3.0}};
}

json de_fecha(ContextoPrueba& p, const std::string& fecha) { return p.ok("obtener_historial", {{"fecha", fecha}}); }

}  // namespace

// Through the commands, with the real engine on the null output: the play is in the history with
// its row as soon as it sounds (no page sends it), the decks name it, and a file that does not open
// leaves no play behind while the next one is recorded.
TEST(EscritorEmisiones, ElProgramaAnotaLoQueSuMotorEmpiezaYNadaDeLoQueNoAbre) {
  ContextoPrueba p(true);
  const auto wav = (p.carpeta.ruta() / "ahora.wav").string();
  escribir_wav(wav, rampa(48000 * 3, 2), 2, 48000);
  const int64_t reloj = 1'768'447'800'000;  // the page's clock: 2026-01-15 03:30:00 UTC
  p.ok("reproducir_audio", {{"ruta", wav},
                            {"ganancia", 1},
                            {"fila_id", 77},
                            {"registro", registro("Ahora")},
                            {"reloj_ms", reloj},
                            {"desfase_min", -240},
                            {"salida", 2.5}});
  json h;
  ASSERT_TRUE(esperar([&] { return (h = de_fecha(p, "2026-01-14")).size() == 1; }, 20000)) << h.dump();
  EXPECT_EQ(h[0]["fila_id"], 77);
  EXPECT_EQ(h[0]["titulo"], "Ahora");
  EXPECT_EQ(h[0]["cancion_id"], 5);
  // Written with the instant it began on the page's clock (the engine takes milliseconds to open).
  EXPECT_GE(h[0]["timestamp"].get<int64_t>(), reloj);
  EXPECT_LT(h[0]["timestamp"].get<int64_t>(), reloj + 10000);
  EXPECT_EQ(h[0]["hora"].get<std::string>().substr(0, 4), "23:3");
  ASSERT_TRUE(esperar([&] { return !p.eventos->eventos("orquil://emision").empty(); }));
  EXPECT_EQ(p.eventos->eventos("orquil://emision")[0].carga["fila_id"], 77);

  auto d = p.ok("obtener_pletinas");
  ASSERT_TRUE(d["actual"].is_object()) << d.dump();
  EXPECT_EQ(d["actual"]["fila_id"], 77);
  EXPECT_EQ(d["actual"]["salida"], 2.5);
  EXPECT_EQ(d["actual"]["registro"]["titulo"], "Ahora");
  EXPECT_GE(d["actual"]["posicion"].get<double>(), 0.0);

  // A file that does not open: its error comes, and no play of it is ever written; the next good
  // start is.
  const auto falta = (p.carpeta.ruta() / "no existe.mp3").string();
  testing::internal::CaptureStderr();
  p.ok("cruzar_a_cancion", {{"ruta", falta}, {"duracion", 1}, {"ganancia", 1}, {"fila_id", 78},
                            {"registro", registro("Rota")}, {"reloj_ms", reloj + 1000}, {"desfase_min", -240}});
  ASSERT_TRUE(esperar([&] { return !p.eventos->eventos("orquil://error-cancion").empty(); }, 20000));
  p.ok("cruzar_a_cancion", {{"ruta", wav}, {"duracion", 1}, {"ganancia", 1}, {"fila_id", 79},
                            {"registro", registro("Luego")}, {"reloj_ms", reloj + 2000}, {"desfase_min", -240}});
  ASSERT_TRUE(esperar([&] { return de_fecha(p, "2026-01-14").size() == 2; }, 20000));
  (void)testing::internal::GetCapturedStderr();
  h = de_fecha(p, "2026-01-14");
  EXPECT_EQ(h[1]["fila_id"], 79);
  for (const auto& e : h) EXPECT_NE(e["fila_id"], 78) << "a file that did not open was recorded as aired";
  EXPECT_FALSE(h[1].contains("relleno"));

  // A fill is written as one, and the deck says so to a page that takes the station over.
  json relleno = registro("Relleno");
  relleno["relleno"] = true;
  p.ok("cruzar_a_cancion", {{"ruta", wav}, {"duracion", 1}, {"ganancia", 1}, {"registro", relleno},
                            {"reloj_ms", reloj + 3000}, {"desfase_min", -240}});
  ASSERT_TRUE(esperar([&] { return de_fecha(p, "2026-01-14").size() == 3; }, 20000));
  h = de_fecha(p, "2026-01-14");
  EXPECT_EQ(h[2]["relleno"], true);
  EXPECT_FALSE(h[2].contains("fila_id"));
  ASSERT_TRUE(esperar([&] { return p.ok("obtener_pletinas")["actual"]["registro"]["titulo"] == "Relleno"; }));
  EXPECT_EQ(p.ok("obtener_pletinas")["actual"]["registro"]["relleno"], true);

  // A record that is not whole is refused before anything is sent to the air.
  EXPECT_NE(p.error("reproducir_audio", {{"ruta", wav}, {"ganancia", 1}, {"registro", {{"titulo", "x"}}}}), "");
}

}  // namespace orquil::prueba
