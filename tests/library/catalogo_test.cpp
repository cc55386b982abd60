// The song record and the catalogue queries, on a real database file.
#include <cmath>
#include <fstream>
#include <optional>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "library/analisis.hpp"
#include "library/cancion.hpp"

namespace orquil::prueba {
namespace {

// The fixture opens its own connection, bd, on the database of the context p, so a test can write
// rows with plain SQL and then read them through the commands that p runs. The order of the
// members matters: bd is built from p.ctx, so p has to be declared first, and it is then destroyed
// last.
struct Catalogo : ::testing::Test {
  ContextoPrueba p;
  Bd bd = std::move(abrir_base(*p.ctx)).valor();

  // Stores an empty artist and a length of 1.5 s. The default of -99.0 LUFS falls in the range the
  // gain treats as no loudness measured, so a plain row gets gain 1.0. The returned id belongs to
  // the latest insert on this same connection.
  int64_t insertar(const std::string& ruta, const std::string& titulo = "T", double lufs = -99.0) {
    bd.ejecutar("INSERT INTO canciones (ruta, titulo, artista, duracion, loudness_lufs) VALUES (?1, ?2, '', 1.5, ?3)",
                ruta, titulo, lufs);
    return bd.ultimo_id();
  }
  json biblioteca() { return p.ok("obtener_biblioteca"); }
  // Fetches the whole list again on each call, so it sees updates made since the insert. The path
  // must match exactly; a miss is recorded as a test failure and an empty value is returned, so
  // the test carries on.
  json por_ruta(const std::string& ruta) {
    for (auto& c : biblioteca())
      if (c["ruta"] == ruta) return c;
    ADD_FAILURE() << "sin canción " << ruta;
    return {};
  }
};

}  // namespace

TEST_F(Catalogo, RegistroConSusClavesEnOrdenYValoresPorDefecto) {
  insertar("/m/a.mp3", "Tema");
  auto c = biblioteca().at(0);
  std::vector<std::string> claves;
  for (auto& [k, _] : c.items()) claves.push_back(k);
  // clang-format off
  const std::vector<std::string> esperadas = {
      "id", "ruta", "titulo", "artista", "duracion", "loudness_lufs", "ganancia", "origen",
      "album", "genero", "anio", "categoria_id", "categoria", "categoria_clase", "editado",
      "prioridad", "uso", "cue_in", "cue_out", "mix_out", "intro_fin", "vacios", "pico",
      "recortes", "analizado", "puntos_editados", "pisador_id", "pisador_seg", "pisador_nivel",
      "categoria_mezcla", "pico_muestra"};
  // clang-format on
  EXPECT_EQ(claves, esperadas);
  // Comparing the serialised text pins what comparing values would miss: whole numbers in real
  // fields keep their decimal (1.0, not 1), and absent values are written as null. The cut at
  // "artista" leaves out the id, the path and the title.
  EXPECT_EQ(a_texto(c).substr(a_texto(c).find("\"artista\"")),
            "\"artista\":\"Desconocido\",\"duracion\":1.5,\"loudness_lufs\":-99.0,\"ganancia\":1.0,"
            "\"origen\":\"carpeta\",\"album\":\"\",\"genero\":\"\",\"anio\":null,\"categoria_id\":null,"
            "\"categoria\":null,\"categoria_clase\":null,\"editado\":false,\"prioridad\":1,\"uso\":\"normal\","
            "\"cue_in\":null,\"cue_out\":null,\"mix_out\":null,\"intro_fin\":null,\"vacios\":[],\"pico\":null,"
            "\"recortes\":null,\"analizado\":false,\"puntos_editados\":false,\"pisador_id\":null,"
            "\"pisador_seg\":null,\"pisador_nivel\":null,\"categoria_mezcla\":null,\"pico_muestra\":null}");
}

// Blankness is judged after ignoring spaces and tabs, but a title with any text is shown
// untouched, outer spaces included. Only the last extension is dropped, so "disco.tar.flac" gives
// "disco.tar"; a name that is nothing but ".mp3" stays whole, and an empty path falls back to "Sin
// título".
TEST_F(Catalogo, TituloVacioTomaElNombreDelArchivo) {
  struct Caso {
    const char* ruta;
    const char* titulo;
    const char* mostrado;
  } casos[] = {{"/Musica/Tema uno.mp3", "   ", "Tema uno"},
               {"/Musica/.mp3", "", ".mp3"},
               {"/Musica/disco.tar.flac", "\t", "disco.tar"},
               {"", " ", "Sin título"},
               {"/Musica/b.mp3", "  Con espacios ", "  Con espacios "}};
  for (auto& c : casos) insertar(c.ruta, c.titulo);
  for (auto& c : casos) EXPECT_EQ(por_ruta(c.ruta)["titulo"], c.mostrado) << c.ruta;
}

// Toward -16 LUFS within 0.3 .. 3.0, and never past -1 dBFS at the song's largest sample. A song
// whose sample peak was never measured is never raised.
TEST_F(Catalogo, GananciaHaciaMenos16LufsSinPasarDeMenos1Dbfs) {
  const double techo = std::pow(10.0, -1.0 / 20.0);
  // Worked cases: -22 LUFS needs +6 dB, 10^(6/20) = 1.9952623, and 0.3 times that stays under the
  // ceiling. -24.1 needs +8.1 dB, about 2.54, but a peak of 0.929 allows only 0.8912509 / 0.929 =
  // 0.9593659. -3 asks for about 0.22 and stops at 0.3. Loudness of -70.0 or lower counts as
  // unmeasured and asks for 1.0, yet a full-scale peak still brings that down to 0.8912509.
  struct Caso {
    double lufs;
    std::optional<double> pico;
    const char* texto;
  } casos[] = {{-99.0, 0.5, "1.0"},          {-70.0, 0.5, "1.0"},          {-69.9, 0.1, "3.0"},
               {-16.0, 0.5, "1.0"},          {-22.0, 0.3, "1.9952623"},    {-10.0, 0.5, "0.5011872"},
               {-3.0, 1.0, "0.3"},           {-24.1, 0.929, "0.9593659"},  {-16.0, 1.0, "0.8912509"},
               {-99.0, 1.0, "0.8912509"},    {-69.9, 0.0, "3.0"},          {-99.0, std::nullopt, "1.0"},
               {-69.9, std::nullopt, "1.0"}, {-22.0, std::nullopt, "1.0"}, {-10.0, std::nullopt, "0.5011872"}};
  int i = 0;
  for (auto& c : casos) {
    // Paths are numbered because loudness values repeat among the cases; the second loop restarts
    // the counter to rebuild the same paths.
    auto id = insertar("/m/" + std::to_string(i++), "T", c.lufs);
    if (c.pico) bd.ejecutar("UPDATE canciones SET pico_muestra = ?1 WHERE id = ?2", *c.pico, id);
  }
  i = 0;
  for (auto& c : casos) {
    const json g = por_ruta("/m/" + std::to_string(i++))["ganancia"];
    EXPECT_EQ(a_texto(g), c.texto) << c.lufs << " " << c.pico.value_or(-1);
    if (c.pico) {
      // There is no tolerance here, so a gain rounded up in its last digit could already break the
      // ceiling.
      EXPECT_LE(g.get<double>() * *c.pico, techo) << c.lufs << " " << *c.pico;
    }
  }
}

// One bad pair empties the whole list: a pair needs exactly two numbers. Integers come back as
// reals, so 12 reads 12.0.
TEST_F(Catalogo, VaciosMalFormadosSonUnaListaVacia) {
  struct Caso {
    const char* texto;
    const char* lista;
  } casos[] = {{"[[10.5,12]]", "[[10.5,12.0]]"}, {"[[1,2,3]]", "[]"}, {"[1,2]", "[]"},
               {"no es json", "[]"},             {"[[1,\"2\"]]", "[]"}, {"[]", "[]"}};
  for (auto& c : casos) {
    // The stored text is also part of the path, which gives each case a unique row to look up.
    auto id = insertar(std::string("/v/") + c.texto);
    bd.ejecutar("UPDATE canciones SET vacios = ?1 WHERE id = ?2", c.texto, id);
  }
  for (auto& c : casos) EXPECT_EQ(a_texto(por_ruta(std::string("/v/") + c.texto)["vacios"]), c.lista) << c.texto;
}

TEST_F(Catalogo, OrdenPorTituloEnMinusculasUnicode) {
  for (const char* t : {"beta", "Álamo", "alfa", "ÁRBOL", "Beta"}) insertar(std::string("/o/") + t, t);
  std::vector<std::string> titulos;
  for (auto& c : biblioteca()) titulos.push_back(c["titulo"]);
  // "beta" and "Beta" compare equal and keep the query's order (stored title, NOCASE).
  ASSERT_EQ(titulos.size(), 5u);
  EXPECT_EQ(titulos[0], "alfa");
  // Accents are not folded: "á" sorts after every plain letter, so both words follow "beta".
  // Lowercasing must cover the rest of the word too, since a capital "R" would otherwise sort
  // before "l" and put "ÁRBOL" first.
  EXPECT_EQ(titulos[3], "Álamo");
  EXPECT_EQ(titulos[4], "ÁRBOL");
}

TEST_F(Catalogo, CategoriaBorradaDejaSuIdYNadaMas) {
  auto id = insertar("/c/a.mp3");
  bd.ejecutar("UPDATE canciones SET categoria_id = 9999 WHERE id = ?1", id);
  auto id2 = insertar("/c/b.mp3");
  // Relies on a new database already holding a category named 'Pop'; without it the subquery
  // yields NULL and the checks on b fail.
  bd.ejecutar("UPDATE canciones SET categoria_id = (SELECT id FROM categorias WHERE nombre = 'Pop') WHERE id = ?1", id2);
  bd.ejecutar("UPDATE categorias SET mezcla_seg = 2.5 WHERE nombre = 'Pop'");
  auto a = por_ruta("/c/a.mp3");
  EXPECT_EQ(a["categoria_id"], 9999);
  EXPECT_TRUE(a["categoria"].is_null() && a["categoria_clase"].is_null() && a["categoria_mezcla"].is_null());
  auto b = por_ruta("/c/b.mp3");
  EXPECT_EQ(b["categoria"], "Pop");
  EXPECT_EQ(b["categoria_clase"], "musica");
  EXPECT_EQ(b["categoria_mezcla"], 2.5);
}

TEST_F(Catalogo, UnaColumnaDeOtroTipoHaceFallarLaLista) {
  auto id = insertar("/x/a.mp3");
  // SQLite lets the column keep text that is not a number. The error then fails the whole list,
  // not just this row.
  bd.ejecutar("UPDATE canciones SET anio = 'mil' WHERE id = ?1", id);
  EXPECT_EQ(p.error("obtener_biblioteca"), "Invalid column type Text at index: 9, name: anio");
}

TEST_F(Catalogo, CancionesDeUnaCarpetaSoloDeEsaCarpeta) {
  for (const char* r : {"/Musica/b.mp3", "/Musica/sub/a.mp3", "/Musica vieja/c.mp3", "/MUSICA/d.mp3", "/otra/e.mp3"})
    insertar(r);
  auto rutas = [&](const char* carpeta) {
    std::vector<std::string> v;
    for (auto& c : p.ok("obtener_canciones_carpeta", {{"carpeta", carpeta}})) v.push_back(c["ruta"]);
    return v;
  };
  // All titles are equal, so the path decides the order: "/MUSICA" comes before "/Musica" because
  // capitals sort first. "/Musica vieja" shares the prefix but is another folder, and letter case
  // is ignored when matching.
  std::vector<std::string> esperadas = {"/MUSICA/d.mp3", "/Musica/b.mp3", "/Musica/sub/a.mp3"};
  EXPECT_EQ(rutas("/Musica/"), esperadas);
  EXPECT_EQ(rutas("/musica"), esperadas);
  EXPECT_EQ(rutas("/Musica/sub"), std::vector<std::string>{"/Musica/sub/a.mp3"});
  EXPECT_EQ(rutas("").size(), 5u);
  EXPECT_EQ(rutas("/").front(), "/MUSICA/d.mp3");
}

TEST_F(Catalogo, CaratulaYFormaDeOndaDeUnaCancion) {
  auto id = insertar("/f/a.mp3");
  EXPECT_EQ(p.ok("obtener_caratula", {{"cancionId", id}}), json(nullptr));
  // An id with no song answers null, just like a song without the data, rather than an error.
  EXPECT_EQ(p.ok("obtener_forma_onda", {{"id", id + 100}}), json(nullptr));
  bd.ejecutar("UPDATE canciones SET caratula_data_uri = 'data:image/png;base64,AA==', forma = 'AAAA' WHERE id = ?1", id);
  EXPECT_EQ(p.ok("obtener_caratula", {{"cancionId", id}}), "data:image/png;base64,AA==");
  EXPECT_EQ(p.ok("obtener_forma_onda", {{"id", id}}), "AAAA");
}

TEST_F(Catalogo, DuracionDeArchivo) {
  auto carpeta = p.carpeta / "audio";
  std::filesystem::create_directories(carpeta);
  EXPECT_EQ(p.error("duracion_archivo", {{"ruta", carpeta.string()}}), "No se encontró el audio: " + carpeta.string());
  EXPECT_EQ(p.error("duracion_archivo", {{"ruta", "/no/existe.mp3"}}), "No se encontró el audio: /no/existe.mp3");
  // A file that is not audio has no length to answer: the reason, never 0.
  const auto texto = (carpeta / "texto.mp3").string();
  std::ofstream(texto) << "esto no es audio";
  const std::string e = p.error("duracion_archivo", {{"ruta", texto}});
  // rfind with position 0 tests for a prefix, leaving the decoder's own reason free to vary.
  EXPECT_EQ(e.rfind("No se pudo medir la duración de " + texto + ": No se pudo decodificar el audio: ", 0), 0u) << e;
}

// A huge file of zeros named like a song is turned away after its beginning, not read through
// (the tag reader alone used to scan all of it looking for an MPEG frame).
TEST_F(Catalogo, DuracionDeUnArchivoGrandeQueNoEsAudioLeeSoloSuPrincipio) {
  const auto ceros = p.carpeta / "ceros.mp3";
  archivo_de_ceros(ceros, 200u << 20);
  const uint64_t antes = bytes_leidos_por_el_proceso();
  EXPECT_NE(p.error("duracion_archivo", {{"ruta", ceros.string()}}), "");
  // The counter covers the whole process, so the limit is a loose 32 MiB against a 200 MiB file.
  EXPECT_LT(bytes_leidos_por_el_proceso() - antes, uint64_t(32) << 20);
}

TEST_F(Catalogo, GuardarAnalisisRespetaPuntosDeMano) {
  auto id = insertar("/g/a.mp3");
  // puntos_editados = 1 protects only the three points; the gaps, clip count and length are still
  // replaced below.
  bd.ejecutar("UPDATE canciones SET cue_in = 1, cue_out = 2, mix_out = 1.5, puntos_editados = 1 WHERE id = ?1", id);
  auto id2 = insertar("/g/b.mp3");
  ResultadoAnalisis r;
  r.cue_in = 0.25;
  r.cue_out = 9;
  r.mix_out = 8;
  r.vacios = {{3, 5.5}};
  r.forma = "QQ==";
  r.duracion = 9.5;
  r.pico = 0.75;
  r.recortes = 3;
  ASSERT_TRUE(guardar_analisis(bd, ClaveCancion{id}, r).ok());
  ASSERT_TRUE(guardar_analisis(bd, ClaveCancion{std::string("/g/b.mp3")}, r).ok());
  // A length of 0 means none was measured and must not overwrite the stored one.
  r.duracion = 0;
  ASSERT_TRUE(guardar_analisis(bd, ClaveCancion{std::string("/g/b.mp3")}, r).ok());  // keeps 9.5
  // A key that matches no song is still a success, so a song removed during its analysis causes no
  // error.
  ASSERT_TRUE(guardar_analisis(bd, ClaveCancion{int64_t(424242)}, r).ok());
  ASSERT_TRUE(guardar_analisis(bd, ClaveCancion{std::string("/no/esta.mp3")}, r).ok());
  auto a = por_ruta("/g/a.mp3");
  EXPECT_EQ(a["cue_in"], 1.0);
  EXPECT_EQ(a["cue_out"], 2.0);
  EXPECT_EQ(a["mix_out"], 1.5);
  EXPECT_EQ(a_texto(a["vacios"]), "[[3.0,5.5]]");
  EXPECT_EQ(a["recortes"], 3);
  EXPECT_EQ(a["analizado"], true);
  EXPECT_EQ(a["duracion"], 9.5);
  EXPECT_EQ(a["loudness_lufs"], -99.0);
  auto b = por_ruta("/g/b.mp3");
  EXPECT_EQ(b["cue_in"], 0.25);
  EXPECT_EQ(b["mix_out"], 8.0);
  EXPECT_EQ(b["duracion"], 9.5);
  EXPECT_EQ(p.ok("obtener_forma_onda", {{"id", id2}}), "QQ==");
}

}  // namespace orquil::prueba

namespace orquil::prueba {

// A row's cover sits in overflow pages; a list that read the table would walk all of them.
TEST_F(Catalogo, LaListaNoLeeLasCaratulas) {
  auto s = bd.preparar(std::string("EXPLAIN QUERY PLAN ") + kConsultaCanciones + kOrdenCanciones);
  std::string plan;
  while (s.paso()) plan += s.texto(3) + "\n";
  // A covering index answers the query without touching the table. Selecting a song column that
  // idx_canciones_lista lacks would break this.
  EXPECT_NE(plan.find("SCAN c USING COVERING INDEX idx_canciones_lista"), std::string::npos) << plan;
  // A temporary B-tree would mean a separate sort; the index must also supply the order.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

}  // namespace orquil::prueba
