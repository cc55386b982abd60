// Import of files and folders and the background analysis, in process on a real database file.
#include <sys/stat.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <map>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/base.hpp"
#include "library/importacion.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

void etiquetar_mp3(const std::string& ruta, const char* titulo, const char* genero) {
  TagLib::MPEG::File f(ruta.c_str());
  auto* t = f.ID3v2Tag(true);
  t->setTitle(TagLib::String(titulo, TagLib::String::UTF8));
  t->setArtist("Grupo");
  auto* g = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
  g->setText(genero);
  t->addFrame(g);
  f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
}

// raiz/a.MP3 (tagged, genre of a seeded category), raiz/b.txt, raiz/roto.mp3 (random bytes),
// raiz/sub/c.flac, raiz/sub/deep/d.wav (silence), raiz/sub/bucle -> raiz, raiz/tubo.mp3 (a FIFO),
// raiz/<invalid UTF-8>.mp3, and a sibling folder "raiz vieja" that must stay out.
struct Arbol {
  CarpetaTemporal dir;
  fs::path raiz = dir / "raiz";
  Arbol() {
    fs::create_directories(raiz / "sub" / "deep");
    fs::create_directories(dir / "raiz vieja");
    auto tono1 = tono(1.5, 440, 0.5, 2, 44100);
    escribir_mp3(raiz / "a.MP3", tono1, 2, 44100);
    etiquetar_mp3((raiz / "a.MP3").string(), "Tema A", " (7)salsa ");
    std::ofstream(raiz / "b.txt") << "no";
    std::string basura(5000, '\0');
    for (size_t i = 0; i < basura.size(); ++i) basura[i] = char((i * 7919) % 251);
    std::ofstream(raiz / "roto.mp3", std::ios::binary) << basura;
    escribir_con_ffmpeg(raiz / "sub" / "c.flac", tono1, 2, 44100, "flac", "flac");
    escribir_wav(raiz / "sub" / "deep" / "d.wav", silencio(1.0, 1, 8000), 1, 8000);
    fs::create_directory_symlink(raiz, raiz / "sub" / "bucle");
    mkfifo((raiz / "tubo.mp3").c_str(), 0600);
    escribir_wav(raiz / "\xff\xfe.mp3", silencio(0.2, 1, 8000), 1, 8000);
    escribir_wav(dir / "raiz vieja" / "x.wav", silencio(0.2, 1, 8000), 1, 8000);
  }
  std::string operator()(const std::string& rel) const { return (raiz / rel).string(); }
};

std::vector<json> eventos(const ContextoPrueba& p, const std::string& nombre) {
  std::vector<json> v;
  for (auto& e : p.eventos->eventos())
    if (e.nombre == nombre) v.push_back(e.carga);
  return v;
}

}  // namespace

// The songs of the library by path.
std::map<std::string, json> por_ruta(const json& canciones) {
  std::map<std::string, json> m;
  for (auto& c : canciones) m[c["ruta"].get<std::string>()] = c;
  return m;
}

TEST(Importacion, CarpetaConSubcarpetasDuplicadosBucleYArchivosMalos) {
  ContextoPrueba p;
  Arbol a;
  // roto.mp3 has no length to measure: it is left out, named with its reason; the rest goes in.
  const std::string e =
      p.error("importar_rutas", {{"rutas", {a.raiz.string(), a("a.MP3"), a("b.txt"), "/no/existe.mp3"}}});
  EXPECT_EQ(e.rfind("No se importaron 1 de 4 archivos porque no se pudo medir su duración: roto.mp3 (No se pudo "
                    "decodificar el audio: ",
                    0),
            0u)
      << e;
  EXPECT_TRUE(e.ends_with("). Los demás se importaron.")) << e;
  auto r = por_ruta(p.ok("obtener_biblioteca"));
  std::vector<std::string> rutas;
  for (auto& [ruta, c] : r) rutas.push_back(ruta);
  std::vector<std::string> esperadas = {a("a.MP3"), a("sub/c.flac"), a("sub/deep/d.wav")};
  EXPECT_EQ(rutas, esperadas);
  for (auto& [ruta, c] : r) EXPECT_EQ(c["origen"], "carpeta");

  const json& tema = r[a("a.MP3")];
  EXPECT_EQ(tema["titulo"], "Tema A");
  EXPECT_EQ(tema["artista"], "Grupo");
  EXPECT_EQ(tema["genero"], "salsa");  // "(7)salsa": the text after the number wins
  EXPECT_EQ(tema["categoria"], "Salsa");
  EXPECT_EQ(tema["analizado"], true);
  EXPECT_NEAR(tema["duracion"].get<double>(), 1.5, 0.05);
  EXPECT_NEAR(tema["loudness_lufs"].get<double>(), -7.0, 0.5);  // a -6 dBFS 440 Hz sine in both channels

  const json& d = r[a("sub/deep/d.wav")];
  EXPECT_EQ(d["analizado"], true);
  EXPECT_TRUE(d["loudness_lufs"].is_null());  // silence: -inf, written as null
  EXPECT_EQ(d["cue_out"], 1.0);

  auto ev = eventos(p, "orquil://progreso-importacion");
  ASSERT_EQ(ev.size(), 4u + 3u);
  EXPECT_EQ(a_texto(ev.front()), R"({"actual":0,"total":4,"archivo":"","etapa":"midiendo"})");
  std::multiset<std::string> nombres;
  for (size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(ev[i]["actual"], i);
    EXPECT_EQ(ev[i]["etapa"], "midiendo");
    nombres.insert(ev[i]["archivo"].get<std::string>());
  }
  EXPECT_EQ(nombres, (std::multiset<std::string>{"a.MP3", "roto.mp3", "c.flac", "d.wav"}));
  EXPECT_EQ(a_texto(ev[5]), R"({"actual":4,"total":4,"archivo":"","etapa":"guardando"})");
  EXPECT_EQ(a_texto(ev[6]), R"({"actual":4,"total":4,"archivo":"","etapa":"listo"})");
}

TEST(Importacion, ImportacionVaciaSoloAvisaListo) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("importar_rutas", {{"rutas", json::array()}}), json::array());
  auto ev = eventos(p, "orquil://progreso-importacion");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(a_texto(ev[0]), R"({"actual":0,"total":0,"archivo":"","etapa":"listo"})");
}

TEST(Importacion, ReimportarRespetaEdicionesYPasaASerDeCarpeta) {
  ContextoPrueba p;
  Arbol a;
  auto primera = p.ok("importar_rutas", {{"rutas", {a("a.MP3")}}});
  ASSERT_EQ(primera.size(), 1u);
  EXPECT_EQ(primera[0]["origen"], "suelta");
  auto bd = std::move(abrir_base(*p.ctx)).valor();
  bd.ejecutar(
      "UPDATE canciones SET titulo = 'Mío', editado = 1, caratula_data_uri = 'data:x', caratula_propia = 1, "
      "loudness_lufs = -30, duracion = 99");
  (void)p.error("importar_rutas", {{"rutas", {a.raiz.string()}}});  // roto.mp3 is left out
  auto c = por_ruta(p.ok("obtener_biblioteca"))[a("a.MP3")];
  EXPECT_EQ(c["ruta"], a("a.MP3"));
  EXPECT_EQ(c["titulo"], "Mío");
  EXPECT_EQ(c["origen"], "carpeta");
  EXPECT_EQ(c["loudness_lufs"], -30.0);  // known and analysed: not measured again
  EXPECT_NEAR(c["duracion"].get<double>(), 1.5, 0.05);
  EXPECT_EQ(p.ok("obtener_caratula", {{"cancionId", c["id"]}}), "data:x");
  EXPECT_EQ(p.ok("obtener_biblioteca").size(), 3u);
}

// A file whose length cannot be measured never stands in the catalogue as measured: a new one is
// left out, and a known one that became unreadable keeps the length it had; a length the tags do
// not give but decoding measures is stored. Whatever the reason, each is named in the answer.
TEST(Importacion, SinDuracionMedibleNoSeGuardaComoMedida) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  const auto bueno = (dir / "bueno.wav").string(), cambia = (dir / "cambia.wav").string(),
             vacio = (dir / "vacio.mp3").string();
  escribir_wav(bueno, tono(1.0, 440, 0.3, 2, 44100), 2, 44100);
  escribir_wav(cambia, tono(2.0, 440, 0.3, 2, 44100), 2, 44100);
  std::ofstream(vacio) << "";
  EXPECT_EQ(p.error("importar_rutas", {{"rutas", {bueno, cambia, vacio}}})
                .rfind("No se importaron 1 de 3 archivos porque no se pudo medir su duración: vacio.mp3 (", 0),
            0u);
  // cambia.wav is damaged afterwards: imported again, its row keeps its length.
  std::ofstream(cambia, std::ios::trunc) << "ya no es audio";
  const std::string e = p.error("importar_rutas", {{"rutas", {cambia}}});
  EXPECT_EQ(e.rfind("No se importó el archivo porque no se pudo medir su duración: cambia.wav (", 0), 0u) << e;
  auto r = por_ruta(p.ok("obtener_biblioteca"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[bueno]["duracion"].get<double>(), 1.0, 0.01);
  EXPECT_NEAR(r[cambia]["duracion"].get<double>(), 2.0, 0.01);
  EXPECT_FALSE(r.count(vacio));
  // The folder scan and the re-sync answer the same.
  EXPECT_NE(p.error("escanear_carpeta", {{"ruta", dir.ruta().string()}}).find("cambia.wav ("), std::string::npos);
  EXPECT_NE(p.error("actualizar_carpeta_biblioteca", {{"carpeta", dir.ruta().string()}}).find("vacio.mp3 ("),
            std::string::npos);
  EXPECT_NEAR(por_ruta(p.ok("obtener_biblioteca"))[cambia]["duracion"].get<double>(), 2.0, 0.01);
}

TEST(Importacion, CategoriaPorGeneroSoloParaCancionesSinCategoria) {
  ContextoPrueba p;
  auto bd = std::move(abrir_base(*p.ctx)).valor();
  bd.lote(
      "INSERT INTO canciones (ruta, titulo, artista, duracion, genero) VALUES ('/a', 'a', '', 1, 'pop '),"
      "('/b', 'b', '', 1, 'Desconocido'), ('/c', 'c', '', 1, '   '), ('/d', 'd', '', 1, 'POP');"
      "UPDATE canciones SET categoria_id = 1 WHERE ruta = '/d'");
  auto n = asignar_categoria_por_genero(bd);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  auto s = bd.consultar("SELECT c.ruta, cat.nombre FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id ORDER BY c.ruta");
  std::vector<std::string> v;
  while (s.paso()) v.push_back(s.texto(0) + "=" + s.opt_texto(1).value_or("-"));
  EXPECT_EQ(v, (std::vector<std::string>{"/a=Pop", "/b=-", "/c=-", "/d=Música"}));
}

TEST(Importacion, OrdenDeRutasPorComponentes) {
  std::vector<std::string> v = {"/m/b c.mp3", "/m/b/x.mp3", "/m/B.mp3", "/m/a.mp3"};
  std::sort(v.begin(), v.end(), ruta_menor);
  EXPECT_EQ(v, (std::vector<std::string>{"/m/B.mp3", "/m/a.mp3", "/m/b/x.mp3", "/m/b c.mp3"}));
}

// Blocks of floor(22050 / 20) = 1102 frames: the sound at 1 s starts in block 20.
constexpr double kCueIn = 20 * (1102.0 / 22050) - 0.05;

struct Pendientes : ::testing::Test {
  ContextoPrueba p;
  CarpetaTemporal dir;
  Bd bd = std::move(abrir_base(*p.ctx)).valor();

  int64_t pendiente(const std::string& nombre, bool existe = true) {
    auto r = (dir / nombre).string();
    if (existe) {
      auto m = silencio(1.0, 2, 22050);
      auto t = tono(2.0, 300, 0.5, 2, 22050);
      m.insert(m.end(), t.begin(), t.end());
      escribir_wav(r, m, 2, 22050);
    }
    bd.ejecutar("INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES (?1, ?2, '', 0)", r, nombre);
    return bd.ultimo_id();
  }
  json cancion(int64_t id) {
    for (auto& c : p.ok("obtener_biblioteca"))
      if (c["id"] == id) return c;
    return {};
  }
};

TEST_F(Pendientes, SinPendientesNoHayEventos) {
  EXPECT_EQ(p.ok("analizar_biblioteca"), 0);
  EXPECT_TRUE(p.eventos->eventos().empty());
}

TEST_F(Pendientes, SieteCancionesUnaSinArchivo) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(pendiente("t" + std::to_string(i) + ".wav"));
  auto falta = pendiente("falta.wav", false);
  auto editada = ids[0];
  bd.ejecutar("UPDATE canciones SET cue_in = 0.5, cue_out = 1.5, mix_out = NULL, puntos_editados = 1 WHERE id = ?1",
              editada);
  EXPECT_EQ(p.ok("analizar_biblioteca"), 7);
  std::vector<std::string> ev;
  for (auto& e : p.eventos->eventos()) ev.push_back(e.nombre + a_texto(e.carga));
  std::sort(ev.begin(), ev.end());
  EXPECT_EQ(ev, (std::vector<std::string>{R"(orquil://progreso-analisis{"actual":5,"total":7})",
                                          R"(orquil://progreso-analisis{"actual":7,"total":7})"}));
  auto f = cancion(falta);
  EXPECT_EQ(f["analizado"], true);
  EXPECT_EQ(f["recortes"], -1);
  auto e = cancion(editada);
  EXPECT_EQ(e["cue_in"], 0.5);
  EXPECT_EQ(e["cue_out"], 1.5);
  EXPECT_EQ(e["duracion"], 3.0);
  EXPECT_EQ(e["loudness_lufs"], -99.0);  // the background analysis never measures loudness
  auto o = cancion(ids[1]);
  EXPECT_NEAR(o["cue_in"].get<double>(), kCueIn, 1e-9);
  EXPECT_EQ(o["cue_out"], 3.0);
  EXPECT_EQ(p.ok("analizar_biblioteca"), 0);
}

TEST_F(Pendientes, ReanalizarUnaCancion) {
  EXPECT_EQ(p.error("reanalizar_cancion", {{"id", 12345}}), "Query returned no rows");
  auto falta = pendiente("falta.wav", false);
  bd.ejecutar("UPDATE canciones SET cue_in = 0.5, puntos_editados = 1 WHERE id = ?1", falta);
  EXPECT_EQ(p.error("reanalizar_cancion", {{"id", falta}}), "No se pudo leer el archivo");
  EXPECT_EQ(cancion(falta)["puntos_editados"], false);
  EXPECT_EQ(cancion(falta)["cue_in"], 0.5);

  auto id = pendiente("bien.wav");
  bd.ejecutar("UPDATE canciones SET cue_in = 0.5, cue_out = 1.0, puntos_editados = 1 WHERE id = ?1", id);
  auto lista = p.ok("reanalizar_cancion", {{"id", id}});
  EXPECT_EQ(lista.size(), 2u);
  auto c = cancion(id);
  EXPECT_EQ(c["puntos_editados"], false);
  EXPECT_NEAR(c["cue_in"].get<double>(), kCueIn, 1e-9);
  EXPECT_EQ(c["cue_out"], 3.0);
}

// The spoken-time placeholder has no file: analysis passes it over and leaves its row as it is.
TEST_F(Pendientes, MarcadorDeLaHoraSinArchivo) {
  bd.ejecutar(
      "INSERT INTO canciones (ruta, titulo, artista, duracion, analizado) VALUES ('orquil://hora', 'La hora', "
      "'ORQUIL', 5.0, 0)");
  const int64_t id = bd.ultimo_id();
  EXPECT_EQ(p.ok("analizar_biblioteca"), 0);
  EXPECT_EQ(p.ok("reanalizar_cancion", {{"id", id}}).size(), 1u);
  const json c = cancion(id);
  EXPECT_EQ(c["analizado"], false);
  EXPECT_TRUE(c["recortes"].is_null());
  EXPECT_EQ(c["duracion"], 5.0);
}

}  // namespace orquil::prueba
