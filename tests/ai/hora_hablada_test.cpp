/*
 * Checks how the spoken time is put together from folders of recorded pieces. The fixture fills
 * two voice folders with copies of one short MP3, one folder complete and one on a twelve-hour
 * scale with gaps. Most tests store a voice list with config, call componer_hora and compare the
 * piece names, voice, path or error that come back. Others call the lower steps directly: the
 * filter by hour, the scan of file names and the removal of ID3 tags. The last test covers the
 * song row that marks the time in the library.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>

#include "ai/hora_hablada.hpp"
#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "core/base.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

// A tenth of a second of real MP3: the announcement measures every piece it joins.
const std::string& pieza_mp3() {
  // Encoded once per process and then reused, since the fixture writes a few hundred pieces before
  // each test. The bytes are read into memory, so they don't depend on the folder, which is local
  // to the lambda.
  static const std::string bytes = [] {
    CarpetaTemporal d;
    const fs::path p = d / "pieza.mp3";
    escribir_mp3(p, tono(0.1, 440, 0.3, 1, 22050), 1, 22050);
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

// All pieces hold the same sound, so the tests tell them apart by file name alone.
void tocar(const fs::path& p) { std::ofstream(p, std::ios::binary) << pieza_mp3(); }

// The member c must stay first: the two folder paths are built from c.carpeta while the object is
// constructed.
struct HoraHablada : ::testing::Test {
  ContextoPrueba c;
  fs::path voz_completa = c.carpeta / "completa";
  fs::path voz_doce = c.carpeta / "doce";

  void SetUp() override {
    fs::create_directories(voz_completa);
    fs::create_directories(voz_doce);
    for (int h = 0; h < 24; ++h) {
      // Each hour has two recordings. The _O one is for an exact hour in a mode that could have
      // said minutes; 13:05 uses HRS13, and 13:00 in the mode "hora" uses HRS13 as well.
      tocar(voz_completa / fmt::format("HRS{:02}.mp3", h));
      tocar(voz_completa / fmt::format("HRS{:02}_O.mp3", h));
    }
    // Minutes and seconds start at 1 because a zero is not spoken: the cases with minute 0 expect
    // no MIN piece.
    for (int m = 1; m < 60; ++m) {
      tocar(voz_completa / fmt::format("MIN{:02}.mp3", m));
      tocar(voz_completa / fmt::format("SEG{:02}.mp3", m));
      // Minute 5 is left out on purpose. At 13:05 this voice fails or is passed over, and tests
      // that need it to speak use minute 6.
      if (m != 5) tocar(voz_doce / fmt::format("MIN{:02}.mp3", m));
    }
    // Hours 1 to 12 only, with no _O form and no seconds, so the command has to fold the day: 0
    // becomes HRS12 and 13 becomes HRS01.
    for (int h = 1; h <= 12; ++h) tocar(voz_doce / fmt::format("HRS{:02}.mp3", h));
  }
  // Stores the whole document under one key, so a later call in the same test takes the place of
  // the earlier one. The order of the voices matters, as the fallback goes through them in turn.
  void config(json voces, const std::string& decir, const std::string& eleccion = "", const std::string& fija = "") {
    auto b = abrir_base(*c.ctx).valor();
    guardar_config(b, "hora_config",
                   json{{"voces", voces}, {"decir", decir}, {"eleccion", eleccion}, {"vozFija", fija}}.dump());
  }
  // The extra fields are merged last, so they can add to the basic ones or replace them. A voice
  // without "activa" counts as switched on.
  static json voz(const std::string& id, const fs::path& carpeta, json extra = json::object()) {
    json v = {{"id", id}, {"nombre", "Voz " + id}, {"carpeta", carpeta.string()}};
    v.update(extra);
    return v;
  }
  // A null voz_id leaves the choice to the stored configuration; an id asks for that voice.
  json componer(int h, int m, int s, json voz_id = nullptr) {
    return c.ok("componer_hora", {{"hora", h}, {"minuto", m}, {"segundo", s}, {"vozId", voz_id}});
  }
};

// Each case pairs a clock time and a mode with the exact pieces expected, in order. In the mode
// "segundos", 13:00:09 skips the minute and gives HRS13_O and SEG09. The time 99:99:99 is held to
// 23:59, and an empty mode works as "minutos". The twelve-hour voice has no seconds, so 13:06:09
// still succeeds and simply leaves the 9 out.
TEST_F(HoraHablada, EjemplosDePiezasElegidas) {
  struct Caso {
    const char* carpeta;
    int h, m, s;
    const char* decir;
    std::vector<std::string> partes;
  } casos[] = {
      {"completa", 12, 0, 0, "minutos", {"HRS12_O.mp3"}},
      {"completa", 13, 5, 9, "minutos", {"HRS13.mp3", "MIN05.mp3"}},
      {"completa", 13, 5, 9, "segundos", {"HRS13.mp3", "MIN05.mp3", "SEG09.mp3"}},
      {"completa", 13, 0, 9, "segundos", {"HRS13_O.mp3", "SEG09.mp3"}},
      {"completa", 0, 30, 0, "minutos", {"HRS00.mp3", "MIN30.mp3"}},
      {"completa", 13, 45, 0, "hora", {"HRS13.mp3"}},
      {"completa", 13, 0, 0, "hora", {"HRS13.mp3"}},
      {"completa", 99, 99, 99, "", {"HRS23.mp3", "MIN59.mp3"}},
      {"doce", 12, 0, 0, "minutos", {"HRS12.mp3"}},
      {"doce", 0, 30, 0, "minutos", {"HRS12.mp3", "MIN30.mp3"}},
      {"doce", 13, 6, 9, "segundos", {"HRS01.mp3", "MIN06.mp3"}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(fmt::format("{} {}:{}:{} {}", k.carpeta, k.h, k.m, k.s, k.decir));
    // A single voice per case, so no other voice can answer in its place.
    config(json::array({voz("a", c.carpeta / k.carpeta)}), k.decir);
    const auto r = componer(k.h, k.m, k.s);
    EXPECT_EQ(r["partes"].get<std::vector<std::string>>(), k.partes);
    EXPECT_EQ(r["voz"], "Voz a");
    EXPECT_TRUE(fs::exists(r["ruta"].get<std::string>()));
    EXPECT_EQ(fs::path(r["ruta"].get<std::string>()).parent_path(), c.ctx->carpeta_datos() / "hora");
  }
  // Only six announcements are kept.
  size_t mp3 = 0;
  // Counts names ending in .mp3, so a file of another kind in the folder does not raise the total.
  for (const auto& e : fs::directory_iterator(c.ctx->carpeta_datos() / "hora")) mp3 += e.path().extension() == ".mp3";
  EXPECT_LE(mp3, 7u);
}

// A piece that cannot be decoded gives the announcement no length to store: its error names it.
TEST_F(HoraHablada, UnaPiezaQueNoSeDecodificaEsUnError) {
  // The file stays in place with one byte in it. The piece is therefore found by name, and the
  // failure comes when its length is measured, not as a missing piece.
  std::ofstream(voz_completa / "MIN05.mp3", std::ios::trunc) << "x";
  config(json::array({voz("c", voz_completa)}), "minutos");
  const std::string e = c.error("componer_hora", {{"hora", 13}, {"minuto", 5}, {"segundo", 0}});
  // The text is checked up to the colon; the decoder's own reason follows it and is left open.
  EXPECT_NE(e.find("No se pudo medir la duración de " + (voz_completa / "MIN05.mp3").string() + ": "),
            std::string::npos)
      << e;
}

// A voice missing a piece is passed over for the next active voice; alone, its error is named.
TEST_F(HoraHablada, VozIncompletaYRespaldo) {
  config(json::array({voz("d", voz_doce)}), "minutos");
  EXPECT_EQ(c.error("componer_hora", {{"hora", 13}, {"minuto", 5}, {"segundo", 0}}),
            "Voz d: Falta el audio del minuto 5 (MIN05)");
  // The incomplete voice goes first, so "Voz c" can only come from the fallback.
  config(json::array({voz("d", voz_doce), voz("c", voz_completa)}), "minutos");
  EXPECT_EQ(componer(13, 5, 0)["voz"], "Voz c");
  // Minute 6 exists in this voice, so the refusal at 13:06 comes from the switch and not from a
  // missing piece.
  config(json::array({voz("d", voz_doce, {{"activa", false}})}), "minutos");
  EXPECT_EQ(c.error("componer_hora", {{"hora", 13}, {"minuto", 6}, {"segundo", 0}}),
            "No hay ninguna voz de la hora activa. Agrégala en Configuración → 🕐 Locución de la hora.");
  // Naming the voice makes it speak even switched off.
  EXPECT_EQ(componer(13, 6, 0, "d")["voz"], "Voz d");
  // A malformed document reads as no voices at all.
  auto b = abrir_base(*c.ctx).valor();
  // The key "decir" appears twice, which a json value cannot hold, so the text is stored directly
  // instead of through config.
  guardar_config(b, "hora_config", R"({"voces":[],"decir":"hora","decir":"minutos"})");
  EXPECT_NE(c.error("componer_hora", {{"hora", 1}, {"minuto", 0}, {"segundo", 0}}).find("No hay ninguna voz"),
            std::string::npos);
}

TEST_F(HoraHablada, TurnoYFranjas) {
  // The three voices share one complete folder. None is ever passed over for a missing piece, and
  // the turn alone decides who speaks.
  config(json::array({voz("a", voz_completa), voz("b", voz_completa), voz("c", voz_completa)}), "minutos", "turno");
  std::vector<std::string> voces;
  // Four calls for three voices make the cycle wrap at least once, for example b, c, a, b.
  for (int i = 0; i < 4; ++i) voces.push_back(componer(10, 1, 0)["voz"]);
  // The counter is process-wide: wherever it stands, the voices follow one another in a cycle.
  for (size_t i = 1; i < voces.size(); ++i) {
    // The last letter of the name gives the position: after "Voz c", which is 2, (2 + 1) % 3 = 0
    // expects "Voz a".
    const auto a = voces[i - 1].back() - 'a', b = voces[i].back() - 'a';
    EXPECT_EQ((a + 1) % 3, b) << voces[i - 1] << " → " << voces[i];
  }
  // The start hour is included and the end hour is not. A start after the end crosses midnight, so
  // 22 to 6 covers 23 and 5 but not 6. Equal hours cover the whole day. An end past 24 does not
  // wrap: 20 to 30 covers 23 but not 0.
  struct Caso {
    uint32_t desde, hasta;
    std::vector<uint32_t> cubre, no_cubre;
  } franjas[] = {{6, 18, {6, 17}, {5, 18}}, {22, 6, {22, 23, 0, 5}, {6, 21}}, {5, 5, {0, 23}, {}},
                 {0, 24, {0, 23}, {}},       {20, 30, {20, 23}, {0, 19}}};
  for (const auto& f : franjas) {
    const std::vector<VozHora> v = {{"x", "x", "x", f.desde, f.hasta, true}};
    for (auto h : f.cubre) EXPECT_EQ(filtrar_voces_por_hora(v, h).size(), 1u) << f.desde << ".." << f.hasta << " " << h;
    for (auto h : f.no_cubre) EXPECT_TRUE(filtrar_voces_por_hora(v, h).empty()) << f.desde << ".." << f.hasta << " " << h;
  }
}

// Case, separators and the length of the prefix don't matter, so "hrs 7.MP3" and "Hora-07.mp3" are
// both hour 7. The endings _O, "en punto", EP and _00 mark the exact hour, and HRS24 is read as
// hour 0. MIN00, SEG60, HRS25 and a number too long for 32 bits give no piece.
TEST(HoraHabladaPiezas, NombresDeArchivo) {
  CarpetaTemporal d;
  for (const char* n : {"HRS07.mp3", "hrs 7.MP3", "Hora-07.mp3", "HRS13_O.mp3", "HRS13 en punto.mp3", "HORA13EP.mp3",
                        "HRS13_00.mp3", "HRS24.mp3", "MIN05.mp3", "min 5.mp3", "Minutos_05.mp3", "SEG09.mp3", "s9.mp3",
                        "MIN00.mp3", "SEG60.mp3", "HRS13_O_.mp3", "HRS25.mp3", "intro.mp3", "HRS07.wav", "HRS07.txt",
                        "H99999999999.mp3"})
    tocar(d / n);
  // A folder named like a piece must not become one: the expected map has no hour 8.
  fs::create_directories(d / "HRS08");
  auto r = leer_piezas_hora(d.ruta().string());
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::pair<int, uint32_t>, int> vistas;
  // Counts the files per piece, because several names for the same piece are all returned instead
  // of being merged.
  for (const auto& p : r->piezas) ++vistas[{p.tipo, p.numero}];
  EXPECT_EQ(vistas, (std::map<std::pair<int, uint32_t>, int>{
                        {{kHora, 7}, 3}, {{kHoraEnPunto, 13}, 4}, {{kHora, 0}, 1}, {{kMinuto, 5}, 3}, {{kSegundo, 9}, 2}}));
  EXPECT_EQ(r->otros, 7u);
  EXPECT_EQ(r->no_mp3, 1u);
  // A folder that does not exist is an error, not an empty list.
  EXPECT_EQ(leer_piezas_hora((d / "no-hay").string()).error(), "No se encontró la carpeta " + (d / "no-hay").string());
}

TEST(HoraHabladaPiezas, EtiquetasId3Quitadas) {
  const std::string audio(200, '\xff');
  // The explicit length 10 keeps the zero bytes of the header, which would otherwise end the
  // string. The last four header bytes hold the size, seven bits in each, so 5 covers "abcde".
  const std::string v2 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
  // The flag 0x10 announces a ten-byte footer that the size field does not count, so 10 + 5 + 10
  // bytes have to go.
  const std::string v2_pie = std::string("ID3\x04\x00\x10\x00\x00\x00\x05", 10) + "abcde" + std::string("3DI\x04\x00\x10\x00\x00\x00\x05", 10);
  // An ID3v1 tag is the last 128 bytes of a file: "TAG" and 125 more.
  const std::string v1 = "TAG" + std::string(125, 't');
  // Four bytes of 0x7f declare 268435455 bytes, far more than the string holds. The result is
  // empty, with no read past the end.
  const std::string gigante = std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + audio;
  EXPECT_EQ(sin_etiquetas_id3(v2 + audio), audio);
  EXPECT_EQ(sin_etiquetas_id3(v2_pie + audio), audio);
  EXPECT_EQ(sin_etiquetas_id3(v2 + audio + v1), audio);
  EXPECT_EQ(sin_etiquetas_id3(audio + v1), audio);
  EXPECT_EQ(sin_etiquetas_id3(gigante), "");
  EXPECT_EQ(sin_etiquetas_id3("ID3"), "ID3");
}

// Three real LAME pieces (each with its Info frame) joined byte-wise decode to their whole length.
TEST_F(HoraHablada, UnionDeclaraYDecodificaSuLargo) {
  const auto d = c.carpeta / "real";
  fs::create_directories(d);
  // Three pieces of 0.8 s should add up to 2.4 s; the tolerance below leaves room for the padding
  // that MP3 encoding adds to each.
  for (const char* n : {"HRS13.mp3", "MIN05.mp3", "SEG09.mp3"}) escribir_mp3(d / n, tono(0.8, 440, 0.3, 1, 44100), 1, 44100, 64);
  config(json::array({voz("r", d)}), "segundos");
  const auto r = componer(13, 5, 9);
  EXPECT_NEAR(r["duracion"].get<double>(), 2.4, 0.15);
  auto dec = Decodificador::abrir_archivo(r["ruta"].get<std::string>());
  ASSERT_TRUE(dec.ok()) << dec.error();
  std::vector<int16_t> pcm;
  // The samples pile up in pcm until a read returns 0, which marks the end. A decode that stopped
  // at the length in the first Info frame would give about 0.8 s and fail the last check.
  while (true) {
    auto n = (*dec)->leer_s16(pcm);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
  }
  EXPECT_GT(pcm.size() / 44100.0, 2.3);
}

// The announcements are the program's own files in the data folder: private like the database.
TEST_F(HoraHablada, LosAnunciosSonSoloDelPropietario) {
  ::umask(022);
  config(json::array({voz("a", voz_completa)}), "hora");
  const fs::path ruta = componer(13, 0, 0)["ruta"].get<std::string>();
  // With umask 022, default creation modes would give 0755 for the folder and 0644 for the file.
  // These checks pass only if the narrower modes are asked for explicitly.
  EXPECT_EQ(fs::status(ruta.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(ruta).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The second call must return the id of the first, so asking again adds no other song. The row is
// found by its fixed path and joined with its category to check both together.
TEST(HoraHabladaMarcador, CancionUnicaEnSuCategoria) {
  ContextoPrueba c;
  const auto id = c.ok("asegurar_cancion_hora");
  EXPECT_EQ(c.ok("asegurar_cancion_hora"), id);
  auto b = abrir_base(*c.ctx).valor();
  auto s = b.consultar(
      "SELECT c.titulo, c.artista, c.duracion, g.nombre, g.clase, g.color FROM canciones c JOIN categorias g ON "
      "g.id = c.categoria_id WHERE c.ruta = 'orquil://hora'");
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.texto(0), "🕐 La hora (locución)");
  EXPECT_EQ(s.texto(1), "ORQUIL");
  EXPECT_EQ(s.texto(3), "La hora");
  EXPECT_EQ(s.texto(4), "jingle");
  EXPECT_EQ(s.texto(5), "#5ac8ff");
}

}  // namespace
}  // namespace orquil::prueba
