/*
 * Checks the date, time, text and number helpers against tables of exact results, and the command
 * that saves a text against what ends up on disk. The helper tests call free functions and share
 * no state, so a table row stands alone and prints its input when it fails. Two tests go beyond
 * fixed rows: day numbers are carried to text and back over a long span, and random texts compare
 * UTF-8 validation with replacement. The file test is the one that needs a ContextoPrueba, whose
 * folder it writes to and then counts.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "apoyo.hpp"
#include "core/rutinas.hpp"

namespace orquil::prueba {

// Years run from 1900 to 2999 and days from 1 to 31 whatever the month, so a day the month lacks
// rolls into the next: 2024-02-30 gives 19783, the same as 2024-03-01. A fourth piece after
// another dash is ignored, but a space or letter stuck to the day refuses the whole text.
TEST(Fechas, TextoADiasAceptaYRechazaComoSeDocumenta) {
  struct Caso {
    const char* texto;
    std::optional<int64_t> dias;
  };
  const Caso casos[] = {
      {"1970-01-01", 0},          {"1900-01-01", -25567},     {"2999-12-31", 376199},
      {"1899-12-31", std::nullopt}, {"3000-01-01", std::nullopt}, {"2024-02-30", 19783},
      {"2024-03-01", 19783},      {"2024-2-9", 19762},        {"+2024-02-09", 19762},
      {"2024-02-09-cualquier", 19762}, {"2024-02-09T10:00", std::nullopt}, {" 2024-02-09", std::nullopt},
      {"2024-02-09 ", std::nullopt}, {"2024-02", std::nullopt},  {"2024/02/09", std::nullopt},
      {"2024-00-09", std::nullopt}, {"2024-13-09", std::nullopt}, {"2024-02-32", std::nullopt},
      {"2024-02-00", std::nullopt}, {"-2024-02-09", std::nullopt}, {"2024-+-09", std::nullopt},
      {"2024--09", std::nullopt},  {"99999999999999999999-01-01", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(fecha_a_dias(c.texto), c.dias) << c.texto;
  // The ten-character form is read directly; its look-alikes go the general way.
  const Caso parecidos[] = {
      {"2024-02-09", 19762},        {"0999-02-09", std::nullopt}, {"2024-02-0x", std::nullopt},
      {"2024-+2-09", 19762},        {"2024-02-+9", 19762},        {"+024-02-09", std::nullopt},
      {"2024-2-09x", std::nullopt}, {"2024-02-1-", 19754},        {"202a-02-09", std::nullopt},
  };
  // In 2024-02-1- the last dash opens an ignored fourth piece, so the day is 1 and the result
  // 19754, eight less than for the 9th.
  for (const auto& c : parecidos) EXPECT_EQ(fecha_a_dias(c.texto), c.dias) << c.texto;
}

TEST(Fechas, DiasAFechaEsLaInversa) {
  EXPECT_EQ(dias_a_fecha(0), "1970-01-01");
  EXPECT_EQ(dias_a_fecha(-1), "1969-12-31");
  EXPECT_EQ(dias_a_fecha(19782), "2024-02-29");
  EXPECT_EQ(dias_a_fecha(10957), "2000-01-01");
  EXPECT_EQ(dias_a_fecha(-25567), "1900-01-01");
  // The span passes both ends of what fecha_a_dias accepts (-25567 to 376199). Out there it
  // returns nothing and the day is skipped; inside, the text must lead back to the same number.
  for (int64_t d = -30000; d <= 400000; d += 97) {
    auto ida = dias_a_fecha(d);
    auto vuelta = fecha_a_dias(ida);
    if (vuelta) { EXPECT_EQ(*vuelta, d) << ida; }
  }
}

TEST(Tiempos, TextoASegundos) {
  // An unreadable piece is dropped, not counted as zero, so the next one moves up: x:30 is 30
  // hours, 108000. A sign belongs to its own piece: -1:30 is -3600 + 1800 = -1800. Minutes and
  // seconds have no upper limit.
  const std::pair<const char*, int64_t> casos[] = {
      {"10:30", 37800}, {"1:02:03", 3723}, {"10", 36000},     {"1:02:03:04", 3723},
      {"-1:30", -1800}, {"25:99", 25 * 3600 + 99 * 60},        {"x:30", 108000},
      {"", 0},          {"abc", 0},        {"+1:+2", 3720},   {"1: 2", 3600},
      // The eight-character form is read directly; its look-alikes go the general way.
      {"07:03:20", 25400}, {"23:59:59", 86399}, {"99:99:99", 99 * 3600 + 99 * 60 + 99},
      {"07:03:2x", 25380}, {"-7:03:20", -7 * 3600 + 200}, {"07-03:20", 72000},
  };
  for (auto [t, s] : casos) EXPECT_EQ(texto_a_segundos(t), s) << t;
}

TEST(Tiempos, TextoMinSeg) {
  // Rounding comes before the split into minutes and seconds, so 59.5 becomes 60 and then 1:00,
  // not 0:60. Minutes do not roll over into hours.
  const std::pair<double, const char*> casos[] = {
      {0, "0:00"},    {59.4, "0:59"}, {59.5, "1:00"}, {61, "1:01"},
      {3600, "60:00"}, {-5, "0:00"},  {std::nan(""), "0:00"},
  };
  for (auto [s, t] : casos) EXPECT_EQ(texto_min_seg(s), t) << s;
  EXPECT_NO_THROW(texto_min_seg(1e300));
}

TEST(Textos, PrimerosCaracteresNuncaPartenUnCaracter) {
  EXPECT_EQ(primeros_caracteres("canción", 6), "canci\xC3\xB3");
  EXPECT_EQ(primeros_caracteres("canción", 5), "canci");
  EXPECT_EQ(primeros_caracteres("canción", 0), "");
  EXPECT_EQ(primeros_caracteres("abc", 10), "abc");
  EXPECT_EQ(primeros_caracteres("\xF0\x9F\x8E\xB5x", 1), "\xF0\x9F\x8E\xB5");
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  EXPECT_EQ(bytes_a_hex(std::string("\x00\xAB\x0F", 3)), "00ab0f");
  EXPECT_EQ(bytes_a_hex(""), "");
}

// A text is valid UTF-8 exactly when replacing its invalid sequences leaves it as it was, wherever
// its non-ASCII bytes fall among runs of ASCII of any length.
TEST(Textos, Utf8ValidoSiYSoloSiElReemplazoNoLoCambia) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 azar(20261216);
  const std::string piezas[] = {"a",
                                "abcdefgh",
                                "\xC3\xB1",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x8E\xB5",
                                "\xC3",
                                "\x80",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\xC0\xAF",
                                "\xFF",
                                std::string(1, '\0')};
  for (int vuelta = 0; vuelta < 4000; ++vuelta) {
    std::string t;
    const int n = static_cast<int>(azar() % 12);
    for (int i = 0; i < n; ++i) {
      const auto& p = piezas[azar() % std::size(piezas)];
      // Mostly ASCII, as real texts are, so the invalid bytes land at every offset of a long run.
      t += azar() % 3 ? std::string(azar() % 20, 'x') : p;
    }
    // The expected answer comes from the whole text, not from the pieces drawn, because
    // neighbouring pieces can join into a valid character.
    EXPECT_EQ(es_utf8_valido(t), utf8_con_reemplazo(t) == t) << bytes_a_hex(t);
  }
}

TEST(Numeros, ConversionesSaturanYDivisionesRedondeanHaciaAbajo) {
  EXPECT_EQ(a_entero_saturado(std::nan("")), 0);
  EXPECT_EQ(a_entero_saturado(1e30), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a_entero_saturado(-1e30), std::numeric_limits<int64_t>::min());
  // Rounding down keeps the remainder between 0 and 6: -1 is -1 * 7 + 6, where the built-in
  // operators would give 0 and -1.
  EXPECT_EQ(div_piso(-1, 7), -1);
  EXPECT_EQ(mod_piso(-1, 7), 6);
  EXPECT_EQ(mod_piso(-3 + 4, 7), 1);
  EXPECT_EQ(finito_o_cero(INFINITY), 0.0f);
}

TEST(GuardarTexto, EscribeMarcaDeOrdenYReemplazaElArchivoElegido) {
  ContextoPrueba p;
  auto ruta = (p.carpeta / "reporte.csv").string();
  p.ok("guardar_texto_en_archivo", {{"ruta", ruta}, {"texto", ""}});
  // An empty text still leaves the three bytes of the mark.
  EXPECT_EQ(std::filesystem::file_size(ruta), 3u);
  p.ok("guardar_texto_en_archivo", {{"ruta", ruta}, {"texto", "a;b\r\nñ"}});
  std::ifstream f(ruta, std::ios::binary);
  std::string contenido((std::istreambuf_iterator<char>(f)), {});
  // The literal is split after the mark because the a that follows is a hex digit and would be
  // read as part of the last escape.
  EXPECT_EQ(contenido, "\xEF\xBB\xBF" "a;b\r\nñ");
  // No temporary file is left behind.
  int archivos = 0;
  for (auto& e : std::filesystem::directory_iterator(p.carpeta.ruta())) archivos += e.is_regular_file();
  EXPECT_EQ(archivos, 1);
  auto e = p.error("guardar_texto_en_archivo", {{"ruta", (p.carpeta / "no-existe/x.csv").string()}, {"texto", "x"}});
  EXPECT_EQ(e.rfind("No se pudo guardar el archivo: ", 0), 0u) << e;
  // The message must go on past its fixed opening, so the cause is told too.
  EXPECT_GT(e.size(), std::string("No se pudo guardar el archivo: ").size());
}

}  // namespace orquil::prueba
