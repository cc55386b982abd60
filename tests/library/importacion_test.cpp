// Import of files and folders and the background analysis, in process on a real database file.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <random>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "core/base.hpp"
#include "core/errores_sistema.hpp"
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
  // roto.mp3 has no length to measure, and the name that is not UTF-8 cannot be carried: each is
  // left out, named with its reason; the rest goes in.
  const json e = p.ok("importar_rutas", {{"rutas", {a.raiz.string(), a("a.MP3"), a("b.txt"), "/no/existe.mp3"}}});
  ASSERT_EQ(e["rechazados"].size(), 2u) << e;
  EXPECT_EQ(e["rechazados"][0]["archivo"], "roto.mp3");
  EXPECT_EQ(e["rechazados"][0]["motivo"].get<std::string>().rfind("No se pudo decodificar el audio: ", 0), 0u) << e;
  EXPECT_EQ(e["rechazados"][1]["archivo"], "\uFFFD\uFFFD.mp3");
  EXPECT_EQ(e["rechazados"][1]["motivo"], kMotivoNombreNoUtf8);
  EXPECT_EQ(e["canciones"].size(), 3u);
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
  ASSERT_EQ(ev.size(), 5u + 3u);
  EXPECT_EQ(a_texto(ev.front()), R"({"actual":0,"total":5,"archivo":"","etapa":"midiendo"})");
  std::multiset<std::string> nombres;
  for (size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(ev[i]["actual"], i);
    EXPECT_EQ(ev[i]["etapa"], "midiendo");
    nombres.insert(ev[i]["archivo"].get<std::string>());
  }
  EXPECT_EQ(nombres, (std::multiset<std::string>{"a.MP3", "roto.mp3", "c.flac", "d.wav", "\uFFFD\uFFFD.mp3"}));
  EXPECT_EQ(a_texto(ev[6]), R"({"actual":5,"total":5,"archivo":"","etapa":"guardando"})");
  EXPECT_EQ(a_texto(ev[7]), R"({"actual":5,"total":5,"archivo":"","etapa":"listo"})");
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
  EXPECT_EQ(p.ok("importar_rutas", {{"rutas", {a.raiz.string()}}})["rechazados"].size(),
            2u);  // roto.mp3 and the name that is not UTF-8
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
  auto nombres = [](const json& respuesta) {
    std::vector<std::string> v;
    for (auto& x : respuesta["rechazados"]) v.push_back(x["archivo"]);
    return v;
  };
  EXPECT_EQ(nombres(p.ok("importar_rutas", {{"rutas", {bueno, cambia, vacio}}})),
            std::vector<std::string>{"vacio.mp3"});
  // cambia.wav is damaged afterwards: imported again, its row keeps its length, and it is not
  // answered as imported.
  std::ofstream(cambia, std::ios::trunc) << "ya no es audio";
  const json e = p.ok("importar_rutas", {{"rutas", {cambia}}});
  EXPECT_EQ(nombres(e), std::vector<std::string>{"cambia.wav"});
  EXPECT_EQ(e["canciones"], json::array());
  auto r = por_ruta(p.ok("obtener_biblioteca"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[bueno]["duracion"].get<double>(), 1.0, 0.01);
  EXPECT_NEAR(r[cambia]["duracion"].get<double>(), 2.0, 0.01);
  EXPECT_FALSE(r.count(vacio));
  // The folder scan and the re-sync answer the same.
  EXPECT_EQ(nombres(p.ok("escanear_carpeta", {{"ruta", dir.ruta().string()}})),
            (std::vector<std::string>{"cambia.wav", "vacio.mp3"}));
  EXPECT_EQ(nombres(p.ok("actualizar_carpeta_biblioteca", {{"carpeta", dir.ruta().string()}})),
            (std::vector<std::string>{"cambia.wav", "vacio.mp3"}));
  EXPECT_NEAR(por_ruta(p.ok("obtener_biblioteca"))[cambia]["duracion"].get<double>(), 2.0, 0.01);
}

// A folder of eight files, one of random bytes and one empty: the six that can be measured go in,
// and the import, the folder scan and the re-sync each answer ok with the songs and, beside them,
// the two files left out by name with the reason the program had. A folder of nothing but broken
// files answers them too, with no song: the files' own reasons are never a failure of the import.
TEST(Importacion, UnaCarpetaConArchivosRotosGuardaLosDemasYNombraLosRechazados) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  const fs::path carpeta = dir / "Musica";
  fs::create_directories(carpeta / "rotos");
  const auto pcm = tono(1.0, 440, 0.4, 2, 44100);
  escribir_wav(carpeta / "1 uno.wav", pcm, 2, 44100);
  escribir_mp3(carpeta / "2 dos.mp3", pcm, 2, 44100);
  escribir_con_ffmpeg(carpeta / "3 tres.flac", pcm, 2, 44100, "flac", "flac");
  escribir_con_ffmpeg(carpeta / "4 cuatro.ogg", pcm, 2, 44100, "libvorbis", "ogg");
  escribir_con_ffmpeg(carpeta / "5 cinco.m4a", pcm, 2, 44100, "aac", "ipod");
  escribir_wav(carpeta / "6 seis.wav", tono(2.0, 660, 0.3, 1, 22050), 1, 22050);
  std::string basura(20000, '\0');
  std::mt19937 gen(134);
  for (auto& c : basura) c = char(gen());
  std::ofstream(carpeta / "7 roto.mp3", std::ios::binary) << basura;
  std::ofstream(carpeta / "8 vacio.wav") << "";
  const std::vector<std::string> buenas = {"1 uno.wav",    "2 dos.mp3",   "3 tres.flac",
                                           "4 cuatro.ogg", "5 cinco.m4a", "6 seis.wav"};
  const std::vector<std::string> rotos = {"7 roto.mp3", "8 vacio.wav"};

  auto rechazados = [](const json& r) {
    std::vector<std::string> v;
    for (auto& x : r.at("rechazados")) {
      EXPECT_TRUE(x.at("ruta").get<std::string>().ends_with("/" + x.at("archivo").get<std::string>())) << x;
      const std::string motivo = x.at("motivo");
      // The program's own Spanish sentence, not an empty or a made-up one.
      EXPECT_TRUE(motivo.starts_with("No se pudo ")) << motivo;
      v.push_back(x.at("archivo"));
    }
    return v;
  };
  auto nombres = [&](const json& canciones) {
    std::vector<std::string> v;
    for (auto& c : canciones) v.push_back(fs::path(c.at("ruta").get<std::string>()).filename().string());
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Caso {
    const char* comando;
    json args;
  };
  for (const Caso& c :
       {Caso{"importar_rutas", {{"rutas", {carpeta.string()}}}}, Caso{"escanear_carpeta", {{"ruta", carpeta.string()}}},
        Caso{"actualizar_carpeta_biblioteca", {{"carpeta", carpeta.string()}}}}) {
    SCOPED_TRACE(c.comando);
    const json r = p.ok(c.comando, c.args);
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(rechazados(r), rotos);
    EXPECT_EQ(r["rechazados"][0]["ruta"], (carpeta / "7 roto.mp3").string());
    // The import answers the songs it stored; the scans, as ever, the whole library.
    EXPECT_EQ(nombres(r["canciones"]), buenas);
    EXPECT_EQ(nombres(p.ok("obtener_biblioteca")), buenas);
  }
  // Every file went in: the answer is the list of songs, as it always was.
  const json solo_buenas = p.ok("importar_rutas", {{"rutas", {(carpeta / "1 uno.wav").string()}}});
  ASSERT_TRUE(solo_buenas.is_array()) << solo_buenas;
  EXPECT_EQ(nombres(solo_buenas), std::vector<std::string>{"1 uno.wav"});

  fs::rename(carpeta / "7 roto.mp3", carpeta / "rotos" / "7 roto.mp3");
  fs::rename(carpeta / "8 vacio.wav", carpeta / "rotos" / "8 vacio.wav");
  const json nada = p.ok("importar_rutas", {{"rutas", {(carpeta / "rotos").string()}}});
  EXPECT_EQ(rechazados(nada), rotos);
  EXPECT_EQ(nada["canciones"], json::array());
}

// A folder copied from an older system: a good file whose name is Latin-1 bytes (not UTF-8), one in
// a subfolder named so, beside a good file and a broken one. The import, the folder scan and the
// re-sync each store the good one and name the other three with their reasons, in an answer that
// is valid UTF-8 (the name shown with U+FFFD for the bytes that are not).
TEST(Importacion, UnArchivoCuyoNombreNoEsUtf8SeNombraEntreLosRechazados) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  const fs::path carpeta = dir / "Copia";
  fs::create_directories(carpeta / "Versi\xf3n");
  const auto pcm = tono(1.0, 440, 0.4, 2, 44100);
  escribir_wav(carpeta / "1 buena.wav", pcm, 2, 44100);
  escribir_wav(carpeta / "Canci\xf3n.wav", pcm, 2, 44100);
  escribir_mp3(carpeta / "Versi\xf3n" / "otra.mp3", pcm, 2, 44100);
  std::ofstream(carpeta / "Roto.mp3") << "esto no es audio";
  struct Caso {
    const char* comando;
    json args;
  };
  for (const Caso& c :
       {Caso{"importar_rutas", {{"rutas", {carpeta.string()}}}}, Caso{"escanear_carpeta", {{"ruta", carpeta.string()}}},
        Caso{"actualizar_carpeta_biblioteca", {{"carpeta", carpeta.string()}}}}) {
    SCOPED_TRACE(c.comando);
    const json r = p.ok(c.comando, c.args);
    ASSERT_TRUE(r.is_object()) << r;
    std::vector<std::pair<std::string, std::string>> fuera;
    for (const auto& x : r["rechazados"]) {
      EXPECT_TRUE(x["ruta"].get<std::string>().ends_with(x["archivo"].get<std::string>())) << x;
      fuera.emplace_back(x["archivo"], x["motivo"]);
    }
    ASSERT_EQ(fuera.size(), 3u) << r;
    EXPECT_EQ(fuera[0].first, "Canci\uFFFDn.wav");
    EXPECT_EQ(fuera[0].second, kMotivoNombreNoUtf8);
    EXPECT_EQ(fuera[1].first, "Roto.mp3");
    EXPECT_TRUE(fuera[1].second.starts_with("No se pudo ")) << fuera[1].second;
    EXPECT_EQ(fuera[2].first, "otra.mp3");
    EXPECT_EQ(fuera[2].second, kMotivoNombreNoUtf8);
    EXPECT_EQ(r["rechazados"][2]["ruta"], (carpeta / "Versi\uFFFDn" / "otra.mp3").string());
    auto rutas = por_ruta(p.ok("obtener_biblioteca"));
    ASSERT_EQ(rutas.size(), 1u);
    EXPECT_EQ(rutas.begin()->first, (carpeta / "1 buena.wav").string());
  }
}

namespace {

// While alive, no descriptor is free: the process's limit is lowered to the lowest one not in use.
struct SinDescriptores {
  rlimit antes{};
  SinDescriptores() {
    getrlimit(RLIMIT_NOFILE, &antes);
    const int libre = ::dup(0);
    ::close(libre);
    rlimit ahora = antes;
    ahora.rlim_cur = rlim_t(libre);
    setrlimit(RLIMIT_NOFILE, &ahora);
  }
  ~SinDescriptores() { setrlimit(RLIMIT_NOFILE, &antes); }
};

}  // namespace

// Whether a file is left out for its own reason or the process's is told where the reason is met:
// a real lack of descriptors makes a good file unreadable for the process's reason, a damaged file
// and a name that is not UTF-8 are their own. Nothing stored is an error only when a file was left
// out for a reason of the process's (no descriptor, no memory, the decoder's libraries), which
// says nothing of the files.
TEST(Importacion, SoloLoQueNoEsDelArchivoHaceFallarUnaImportacionSinNada) {
  CarpetaTemporal dir;
  const auto bueno = (dir / "bueno.wav").string(), roto_ruta = (dir / "roto.mp3").string();
  escribir_wav(bueno, tono(1.0, 440, 0.3, 2, 44100), 2, 44100);
  std::ofstream(roto_ruta) << "esto no es audio";
  ASSERT_TRUE(leer_etiquetas(bueno).sin_duracion.empty());  // the decoder's libraries are loaded now
  const EtiquetasArchivo roto_leido = leer_etiquetas(roto_ruta);
  EXPECT_FALSE(roto_leido.sin_duracion.empty());
  EXPECT_FALSE(roto_leido.sin_duracion_del_proceso) << roto_leido.sin_duracion;
  EtiquetasArchivo sin_descriptor_leido;
  bool abierto = true, decodificador_del_proceso = false;
  {
    SinDescriptores sin;
    sin_descriptor_leido = leer_etiquetas(bueno);
    abierto = Decodificador::abrir_archivo(bueno, &decodificador_del_proceso).ok();
  }
  EXPECT_FALSE(sin_descriptor_leido.sin_duracion.empty());
  EXPECT_TRUE(sin_descriptor_leido.sin_duracion_del_proceso) << sin_descriptor_leido.sin_duracion;
  EXPECT_FALSE(abierto);
  EXPECT_TRUE(decodificador_del_proceso);
  bool roto_del_proceso = true;
  EXPECT_FALSE(Decodificador::abrir_archivo(roto_ruta, &roto_del_proceso).ok());
  EXPECT_FALSE(roto_del_proceso);
  EXPECT_FALSE(leer_etiquetas((dir / "no-existe.wav").string()).sin_duracion_del_proceso);

  auto r = [](const std::string& m, bool del_proceso) { return ArchivoRechazado{"/m/a.mp3", m, !del_proceso}; };
  const auto roto = r(roto_leido.sin_duracion, false), nombre = r(kMotivoNombreNoUtf8, false),
             sin_descriptor = r(sin_descriptor_leido.sin_duracion, true);
  struct Caso {
    std::vector<ArchivoRechazado> rechazados;
    size_t total;
    bool falla;
  } casos[] = {
      {{}, 0, false},
      {{roto}, 1, false},
      {{roto, nombre}, 2, false},
      {{sin_descriptor}, 1, true},
      {{roto, sin_descriptor}, 2, true},
      {{sin_descriptor}, 3, false},  // two went in: the third is named beside them
  };
  for (const auto& c : casos) {
    auto f = fallo_si_nada_entro(c.rechazados, c.total);
    EXPECT_EQ(!f.ok(), c.falla) << c.rechazados.size() << " de " << c.total;
    if (!f.ok()) {
      EXPECT_EQ(f.error(), texto_rechazos(c.rechazados, c.total));
    }
  }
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
