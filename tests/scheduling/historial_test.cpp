// The play history through its commands: stored exactly as sent, read back by instant, summed by
// day, listed by date; and no partial answer when a stored row is unreadable.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"

namespace orquil::prueba {
namespace {

// Builds an entry that can be stored as it is, with the changes laid over it key by key. It leaves
// usuario out, which is what brings in the default. A null change stays in the entry as null and
// does not remove the key, so a test that needs a field missing has to erase it.
json entrada(const std::string& fecha, const std::string& hora, int64_t ts, json cambios = json::object()) {
  json e = {{"fecha", fecha},   {"hora", hora},          {"timestamp", ts},      {"titulo", "Tema"},
            {"artista", "Ana"}, {"categoria", "Música"}, {"tipo", "cancion"},    {"origen", "manual"},
            {"cancion_id", 4},  {"duracion", 200.5}};
  for (auto& [k, v] : cambios.items()) e[k] = v;
  return e;
}

TEST(Historial, SeGuardaComoLlegaConAdminPorDefecto) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  EXPECT_EQ(p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "10:00:00", 1000)}}), nullptr);
  // An empty usuario is a value that was sent, so it is stored empty; Admin stands in only when
  // the field is absent.
  p.ok("registrar_historial",
       {{"entrada", entrada("2026-03-01", "10:05:00", 2000, {{"usuario", ""}, {"cancion_id", nullptr}, {"duracion", nullptr}})}});
  // The array form carries the fields in declared order.
  p.ok("registrar_historial", {{"entrada", json::array({"Luis", "2026-03-01", "9:7", 3000, "T", "A", "C", "manual",
                                                        "automatico"})}});
  // The array stops after its ninth value, origen, so the song and the duration of the third row
  // are NULL. Its hour stays 9:7: the history does not pad or correct the texts it receives.
  EXPECT_EQ(e.volcado("historial_reproduccion"),
            "1|2026-03-01|10:00:00|1000|Tema|Ana|Música|cancion|manual|4|200.5|Admin|NULL|0|\n"
            "2|2026-03-01|10:05:00|2000|Tema|Ana|Música|cancion|manual|NULL|NULL||NULL|0|\n"
            "3|2026-03-01|9:7|3000|T|A|C|manual|automatico|NULL|NULL|Luis|NULL|0|\n");
}

// A play names the row of today's order it aired: kept and read back with the day's plays, so a
// row an edit moved afterwards still reads as aired.
TEST(Historial, LaFilaQueSonoSeGuardaYSeLee) {
  ContextoPrueba p;
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "10:00:00", 1000, {{"fila_id", 52}})}});
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "10:05:00", 2000)}});
  auto dia = p.ok("obtener_historial", {{"fecha", "2026-03-01"}});
  ASSERT_EQ(dia.size(), 2u);
  EXPECT_EQ(dia[0].value("fila_id", json()), 52);
  // A play without a row leaves the key out of the answer instead of giving it as null.
  EXPECT_FALSE(dia[1].contains("fila_id"));
}

// A length that is no number of seconds a play can last is kept as unknown: a negative or
// enormous figure would otherwise turn the day's total air time negative.
TEST(Historial, UnaDuracionImposibleSeGuardaComoDesconocida) {
  ContextoPrueba p;
  // Both values are finite, so they travel as ordinary JSON numbers and it is their range that has
  // to be judged.
  for (double d : {-1.0, -1e308})
    p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "10:00:00", 1000, {{"duracion", d}})}});
  for (const auto& fila : p.ok("obtener_historial", {{"fecha", "2026-03-01"}}))
    EXPECT_TRUE(fila["duracion"].is_null()) << a_texto(fila);
  // Both plays were stored, but an unknown length adds nothing to the total.
  EXPECT_EQ(p.ok("obtener_resumen_dia", {{"fecha", "2026-03-01"}})["tiempo_total_seg"], 0.0);
}

TEST(Historial, UnaEntradaMalFormadaSeRechazaSinGuardarNada) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  json sin_ts = entrada("2026-03-01", "10:00:00", 0);
  sin_ts.erase("timestamp");
  EXPECT_EQ(p.error("registrar_historial", {{"entrada", sin_ts}}),
            "invalid args `entrada` for command `registrar_historial`: missing field `timestamp`");
  // The instant must be a JSON integer: 1.5 is not rounded, "1000" is not parsed and null does not
  // become zero.
  for (json malo : {json(1.5), json("1000"), json(nullptr)})
    EXPECT_NE(p.error("registrar_historial", {{"entrada", entrada("2026-03-01", "10:00:00", 0, {{"timestamp", malo}})}})
                  .find("invalid args `entrada`"),
              std::string::npos);
  // After four refusals the table is still empty.
  EXPECT_EQ(e.volcado("historial_reproduccion"), "");
}

// The plays are registered out of order, with instants 5000, 9000, 7000 and 8000, so neither the
// order of insertion nor that of the hour text would give the list expected here.
TEST(Historial, DiaOrdenadoPorInstanteYResumen) {
  ContextoPrueba p;
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "10:00:00", 5000)}});
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "09:00:00", 9000, {{"categoria", "Jingle"}, {"duracion", 10}})}});
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "11:00:00", 7000, {{"tipo", "manual"}, {"duracion", nullptr}})}});
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "12:00:00", 8000, {{"tipo", "otro"}})}});
  // Dates are stored and matched as text, so this play belongs to another day and the day asked
  // for holds four plays, not five.
  p.ok("registrar_historial", {{"entrada", entrada("2026-3-1", "12:00:00", 8000)}});
  json dia = p.ok("obtener_historial", {{"fecha", "2026-03-01"}});
  ASSERT_EQ(dia.size(), 4u);
  EXPECT_EQ(dia[0]["timestamp"], 5000);
  EXPECT_EQ(dia[3]["hora"], "09:00:00");  // by instant, not by time text
  EXPECT_EQ(a_texto(dia[0]),
            R"({"id":1,"fecha":"2026-03-01","hora":"10:00:00","timestamp":5000,"titulo":"Tema","artista":"Ana","categoria":"Música","tipo":"cancion","origen":"manual","cancion_id":4,"duracion":200.5})");
  // The Jingle counts as a song because the total goes by tipo, not by category. The play of type
  // otro counts only among the blocks, in its category and in the time. The seconds are 200.5 + 10
  // + 200.5 = 411, with the null length adding nothing.
  EXPECT_EQ(a_texto(p.ok("obtener_resumen_dia", {{"fecha", "2026-03-01"}})),
            R"({"fecha":"2026-03-01","total_bloques":4,"total_canciones":2,"total_manual":1,"tiempo_total_seg":411.0,"por_categoria":[["Música",3],["Jingle",1]]})");
  // A day without plays is a summary of zeros and an empty list, not an error.
  EXPECT_EQ(a_texto(p.ok("obtener_resumen_dia", {{"fecha", "2026-03-02"}})),
            R"({"fecha":"2026-03-02","total_bloques":0,"total_canciones":0,"total_manual":0,"tiempo_total_seg":0.0,"por_categoria":[]})");
  EXPECT_EQ(p.ok("obtener_historial", {{"fecha", "2026-03-02"}}), json::array());
}

TEST(Historial, FechasLasSesentaMayoresPrimeroLaMasNueva) {
  ContextoPrueba p;
  auto bd = Estacion(*p.ctx).base();
  // One play on each of 75 consecutive days, numbered 20000 to 20074. The newest sixty run from
  // 20074 down to 20015, so the fifteen oldest must be missing.
  for (int d = 0; d < 75; ++d)
    bd.ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen) "
        "VALUES (?1, '10:00:00', ?2, 't', 'a', 'c', 'cancion', 'manual')",
        dias_a_fecha(20000 + d), d);
  json f = p.ok("obtener_fechas_con_historial");
  ASSERT_EQ(f.size(), 60u);
  EXPECT_EQ(f[0], dias_a_fecha(20074));
  EXPECT_EQ(f[59], dias_a_fecha(20015));
}

TEST(Historial, UnaFilaIlegibleHaceFallarLaLecturaEntera) {
  ContextoPrueba p;
  p.ok("registrar_historial", {{"entrada", entrada("2026-03-01", "10:00:00", 1000)}});
  // Put in by SQL because the command refuses an instant that is text. SQLite keeps 'tarde' as
  // text in the column, and the reader finds it there.
  Estacion(*p.ctx).base().ejecutar(
      "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen) "
      "VALUES ('2026-03-01', '10:01:00', 'tarde', 't', 'a', 'c', 'cancion', 'manual')");
  // The day also holds a good play, but the answer is the error alone: a shortened list would pass
  // for the whole day. The index counts columns from zero.
  EXPECT_EQ(p.error("obtener_historial", {{"fecha", "2026-03-01"}}),
            "Invalid column type Text at index: 3, name: timestamp");
}

}  // namespace
}  // namespace orquil::prueba
