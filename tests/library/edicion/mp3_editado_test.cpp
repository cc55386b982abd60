// The edited MP3: its sample arithmetic exactly, then whole renders through the command, including
// a failure at every file step with nothing of the operator's lost.
#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <cmath>
#include <fstream>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "catalogo_prueba.hpp"
#include "library/archivos_seguros.hpp"
#include "library/calculo_mp3_editado.hpp"

namespace orquil {
namespace {

namespace fs = std::filesystem;
using prueba::cancion_de;
using prueba::ContextoPrueba;
using prueba::insertar_cancion;

// A missing file reads as an empty string, so comparing it with expected content fails without an
// exception.
std::string leer_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Goes into subfolders and lists the folders themselves too, with paths relative to `carpeta`.
// Sorting makes two listings comparable.
std::vector<std::string> listado(const fs::path& carpeta) {
  std::vector<std::string> v;
  for (auto& e : fs::recursive_directory_iterator(carpeta)) v.push_back(fs::relative(e.path(), carpeta).string());
  std::sort(v.begin(), v.end());
  return v;
}

// Rates of 32000, 44100 and 48000 are kept and the others tried here become 44100. The rest checks
// the conversion of rate and channels on a few samples.
TEST(CalculoMp3Editado, TasaDeTrabajoYRemuestreoLineal) {
  for (auto [de, a] : {std::pair{22050, 44100}, {96000, 44100}, {48000, 48000}, {32000, 32000}, {44100, 44100}, {8000, 44100}})
    EXPECT_EQ(tasa_de_trabajo(de), a) << de;
  // Doubling the rate puts the midpoint (truncated) between neighbours; the last frame repeats.
  std::vector<int16_t> e = {0, 100, 10, -100, 11, 0};
  // The left channel 0, 10, 11 gains the midpoints 5 and 10, as 10.5 is truncated, and the right
  // channel 100, -100, 0 gains 0 and -50. Six output frames come from three.
  EXPECT_EQ(remuestrear_lineal(e, 22050, 44100), (std::vector<int16_t>{0, 100, 5, 0, 10, -100, 10, -50, 11, 0, 11, 0}));
  EXPECT_EQ(remuestrear_lineal(e, 44100, 44100), e);
  EXPECT_EQ(remuestrear_lineal(std::vector<int16_t>(2 * 96000), 96000, 44100).size(), 2u * 44100);
  // Mono is copied to both sides. With three channels, as in the next line, the first two are kept
  // and the third is dropped.
  EXPECT_EQ(a_estereo({1, 2, 3}, 1), (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(a_estereo({1, 2, 3, 4, 5, 6}, 3), (std::vector<int16_t>{1, 2, 4, 5}));
}

// The range is counted in frames, and `fin` is the first frame no longer kept.
TEST(CalculoMp3Editado, RangoDelRecorte) {
  const int64_t n = 200 * 44100;
  auto r = rango_recorte(n, 44100, 1.5, 181.5, 200);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->inicio, 66150);
  EXPECT_EQ(r->fin, 8004150) << "the last frame kept is 181.5 x 44100 - 1";
  r = rango_recorte(n, 44100, std::nullopt, std::nullopt, 150.0);
  EXPECT_EQ(r->inicio, 0);
  EXPECT_EQ(r->fin, 150 * 44100) << "without cue_out the stored duration ends the range";
  // An end before the start does not fail; it leaves a range of one frame.
  r = rango_recorte(n, 44100, 10.0, 5.0, 200);
  EXPECT_EQ(r->fin, r->inicio + 1);
  // Both ends are pulled into the file. The limit has to be applied before converting to an
  // integer, since 1e300 fits in none.
  EXPECT_EQ(rango_recorte(n, 44100, -3.0, 1e300, 200)->fin, n);
  // A start after the last frame is refused, as is a file without frames in the next line, because
  // nothing would be left to keep.
  EXPECT_FALSE(rango_recorte(n, 44100, 300.0, std::nullopt, 200).ok());
  EXPECT_FALSE(rango_recorte(0, 44100, std::nullopt, std::nullopt, 0).ok());
}

// The fade length is 0.015 times the rate, truncated: 44100 gives 661.5 and so 661 frames. Both
// ends of a constant signal are checked at their edge and halfway; the opening fade is also
// checked at its last frame and the one after.
TEST(CalculoMp3Editado, FundidosDe15ms) {
  for (auto [tasa, largo] : {std::pair{44100, 661}, {48000, 720}, {32000, 480}}) {
    std::vector<int16_t> e(size_t(tasa) * 2, 1000);
    aplicar_fundidos(e, tasa);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e.back(), 0);
    // The gain at frame i is i divided by the length: frame 330 of 661 gives 1000 x 330 / 661,
    // stored as 499.
    EXPECT_EQ(e[size_t(largo / 2) * 2], int16_t(1000.0f * (float(largo / 2) / float(largo))));
    EXPECT_EQ(e[e.size() - 1 - size_t(largo / 2) * 2], int16_t(1000.0f * (float(largo / 2) / float(largo))));
    EXPECT_EQ(e[2 * size_t(largo)], 1000) << "the fade is " << largo << " frames at " << tasa;
    EXPECT_EQ(e[2 * size_t(largo) - 2], int16_t(1000.0f * float(largo - 1) / float(largo)));
  }
  std::vector<int16_t> corto = {1000, 1000, 1000, 1000, 1000, 1000};  // 3 frames: L = 1
  // With a fade of a single frame the gain is 0 / 1, so the first and last frames go silent and
  // the middle one is untouched.
  aplicar_fundidos(corto, 44100);
  EXPECT_EQ(corto, (std::vector<int16_t>{0, 0, 1000, 1000, 0, 0}));
}

TEST(CalculoMp3Editado, PisadorInicioGananciaYNiveles) {
  EXPECT_DOUBLE_EQ(inicio_pisador(std::nullopt, 3.0, true), 2.0);
  // With the flag set, 0.5 against 3.0 gives 0.0 and not a negative start. With the flag off, 7.0
  // is kept as given.
  EXPECT_DOUBLE_EQ(inicio_pisador(0.5, 3.0, true), 0.0);
  EXPECT_DOUBLE_EQ(inicio_pisador(std::nullopt, std::nullopt, false), 2.0);
  EXPECT_DOUBLE_EQ(inicio_pisador(7.0, 3.0, false), 7.0);
  // The expected values match the first argument divided by the second, held between 0.2 and 4: 1
  // / 0.02 = 50 becomes 4, 0.3 / 3 = 0.1 becomes 0.2, and 1.5 / 1 passes unchanged.
  EXPECT_FLOAT_EQ(ganancia_pisador(1.0f, 0.02f), 4.0f);
  EXPECT_FLOAT_EQ(ganancia_pisador(0.3f, 3.0f), 0.2f);
  EXPECT_FLOAT_EQ(ganancia_pisador(1.5f, 1.0f), 1.5f);

  // 32000 Hz: ramps of 4800 frames. Music 10000, voice 100 x gain 2, level 0.25, from frame 10000.
  const int tasa = 32000;
  std::vector<int16_t> m(2 * 40000, 10000);
  std::vector<int16_t> v(2 * 5000, 100);
  mezclar_pisador(m, tasa, v, 10000, 0.25, 2.0f);
  // Reads the left sample of frame j. It refers to `m`, so it also sees the second mix further
  // down.
  auto en = [&](int64_t j) { return m[size_t(j) * 2]; };
  EXPECT_EQ(en(10000 - 4801), 10000);
  EXPECT_EQ(en(10000 - 4800), 10000);
  // Halfway down the ramp the music gain is 1 - 0.5 x 0.75 = 0.625, so 10000 becomes 6250. The
  // ramp ends exactly where the voice begins.
  EXPECT_EQ(en(10000 - 2400), int16_t(10000.0f * (1.0f - (1.0f - 0.5f) * 0.75f)));
  // The music at 2500 plus the voice at 100 x 2 = 200. The voice covers frames 10000 to 14999, and
  // from 15000 the music climbs back over another 4800 frames.
  EXPECT_EQ(en(10000), 2500 + 200);
  EXPECT_EQ(en(14999), 2500 + 200);
  EXPECT_EQ(en(15000), 2500);
  EXPECT_EQ(en(15000 + 2400), int16_t(10000.0f * (0.25f + 0.5f * 0.75f)));
  EXPECT_EQ(en(15000 + 4800), 10000);
  // A voice louder than the room clips at full scale instead of wrapping.
  std::vector<int16_t> fuerte(2 * 100, 30000);
  mezclar_pisador(m, tasa, fuerte, 0, 1.0, 4.0f);
  // 10000 + 30000 x 4 = 130000 is far above what 16 bits hold. Frame 0 lies outside the earlier
  // dip, so the music there was still 10000.
  EXPECT_EQ(en(0), 32767);
}

// Finds the first frame header in the encoded bytes and checks its fields bit by bit.
TEST(CalculoMp3Editado, Mp3DeLame) {
  auto mp3 = codificar_mp3(prueba::tono(1.0, 440, 0.5, 2, 48000), 48000);
  ASSERT_TRUE(mp3.ok()) << mp3.error();
  // MPEG-1 layer III, 256 kbit/s (index 13), 48 kHz (index 1).
  size_t i = mp3->find('\xFF');
  ASSERT_NE(i, std::string::npos);
  // The mask leaves out the lowest bit, which only tells whether a checksum follows. The rest must
  // be the end of the sync word, MPEG-1 and layer III.
  EXPECT_EQ(uint8_t((*mp3)[i + 1]) & 0xFE, 0xFA);
  EXPECT_EQ(uint8_t((*mp3)[i + 2]) >> 4, 13);
  EXPECT_EQ((uint8_t((*mp3)[i + 2]) >> 2) & 3, 1);
}

// The first choice is the plain name; after that numbers are tried from 2 upwards until one is
// free. With the plain name and 2 taken the answer is 3.
TEST(CalculoMp3Editado, NombresLibres) {
  prueba::CarpetaTemporal tmp;
  const std::string c = tmp.ruta().string();
  EXPECT_EQ(elegir_ruta_mp3_libre(c, "Tema (editada)"), c + "/Tema (editada).mp3");
  std::ofstream(tmp / "Tema (editada).mp3") << "x";
  std::ofstream(tmp / "Tema (editada) 2.mp3") << "x";
  EXPECT_EQ(elegir_ruta_mp3_libre(c, "Tema (editada)"), c + "/Tema (editada) 3.mp3");
  std::ofstream(tmp / "Tema.wav") << "x";
  EXPECT_EQ(elegir_ruta_respaldo(c, "Tema.wav", "Tema", "wav"), c + "/Tema 2.wav");
}

// ---- whole renders through the command ----

struct Estudio {
  ContextoPrueba p;
  // Initialised from `p`, so it has to stay declared after it: members are built in the order of
  // declaration.
  fs::path musica = p.carpeta / "Música";
  Estudio() { fs::create_directories(musica); }

  // Writes the stereo samples in the format given by the extension, with MP3 for anything except
  // .wav and .flac, and adds the file to the catalogue. `duracion` goes into the row as given and
  // is not measured from the samples.
  int64_t cancion(const std::string& nombre, const std::vector<int16_t>& m, int tasa, double duracion,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    fs::path r = musica / nombre;
    if (r.extension() == ".wav") prueba::escribir_wav(r, m, 2, tasa);
    else if (r.extension() == ".flac") prueba::escribir_con_ffmpeg(r, m, 2, tasa, "flac", "flac");
    else prueba::escribir_mp3(r, m, 2, tasa);
    return insertar_cancion(p, r.string(), "Tema", "Artista", duracion, extra);
  }
  // Answers the library list on success and the error text on failure, so callers tell them apart
  // by type. A failing command runs a second time to fetch its text, so the failure has to be
  // repeatable and an installed fault hook must still be there for both runs.
  json crear(int64_t id, bool recortar, bool pisador, bool datos, bool reemplazar) {
    return p.llamar("crear_mp3_editado", {{"id", id},
                                          {"opciones", {{"recortar", recortar}, {"pisador_encima", pisador},
                                                        {"escribir_datos", datos}, {"reemplazar", reemplazar}}}})
        .ok()
        ? p.ok("obtener_biblioteca")
        : json(p.error("crear_mp3_editado", {{"id", id},
                                              {"opciones", {{"recortar", recortar}, {"pisador_encima", pisador},
                                                            {"escribir_datos", datos}, {"reemplazar", reemplazar}}}}));
  }
};

struct Decodificado {
  int tasa = 0;
  std::vector<int16_t> s;  // stereo
};

// Decodes the whole file by appending blocks until one is empty or fails, so an error midway shows
// up as fewer samples. A file that does not open marks the test as failed and gives rate 0 without
// samples.
Decodificado decodificar(const std::string& ruta) {
  auto d = Decodificador::abrir_archivo(ruta);
  EXPECT_TRUE(d.ok()) << ruta << ": " << (d.ok() ? "" : d.error());
  Decodificado r;
  if (!d) return r;
  r.tasa = (*d)->info().frecuencia;
  while (true) {
    auto n = (*d)->leer_s16(r.s);
    if (!n || *n == 0) break;
  }
  return r;
}

// Root mean square over both channels between two moments in seconds. The factor 2 turns frames
// into interleaved samples, the end is cut to the data, and the divisor is at least 1 so an empty
// window gives 0.
double rms(const Decodificado& d, double desde, double hasta) {
  size_t a = size_t(desde * d.tasa) * 2, b = std::min(d.s.size(), size_t(hasta * d.tasa) * 2);
  double suma = 0;
  for (size_t i = a; i < b; ++i) suma += double(d.s[i]) * d.s[i];
  return std::sqrt(suma / double(std::max<size_t>(b - a, 1)));
}

// Renders a trimmed copy beside its source. The source and a file that already has the first
// choice of name must stay as they are, and the catalogue row must move to the new file.
TEST(Mp3Editado, CopiaRecortadaConNombreLibreYCatalogoAlDia) {
  Estudio e;
  auto m = prueba::tono(4.0, 440, 0.5, 2, 48000);
  // Keeping 1.0 to 3.0 of the four seconds should leave 2.0 s. The remaining columns show which
  // points a render clears and which it keeps.
  int64_t id = e.cancion("Tema.flac", m, 48000, 4.0, {{"cue_in", "1.0"}, {"cue_out", "3.0"}, {"intro_fin", "1.5"},
                                                      {"puntos_editados", "1"}, {"pisador_nivel", "0.3"}});
  std::ofstream(e.musica / "Tema (editada).mp3") << "del operador";
  std::string fuente = leer_bytes(e.musica / "Tema.flac");

  json l = e.crear(id, true, false, true, false);
  ASSERT_TRUE(l.is_array()) << l;
  json c = cancion_de(l, id);
  const std::string nueva = (e.musica / "Tema (editada) 2.mp3").string();
  EXPECT_EQ(c["ruta"], nueva);
  EXPECT_EQ(c["puntos_editados"], false);
  EXPECT_TRUE(c["intro_fin"].is_null());
  // The level survives although the points tied to positions in the old audio are cleared.
  EXPECT_EQ(c["pisador_nivel"], 0.3);
  EXPECT_NEAR(c["duracion"].get<double>(), 2.0, 0.001);
  // The song was inserted without a loudness, so a number here has to come from the render.
  EXPECT_GT(c["loudness_lufs"].get<double>(), -20);
  EXPECT_EQ(leer_bytes(e.musica / "Tema (editada).mp3"), "del operador");
  EXPECT_EQ(leer_bytes(e.musica / "Tema.flac"), fuente);
  // "2" comes first because a space sorts before a dot. Any temporary file left behind would be a
  // fourth entry.
  EXPECT_EQ(listado(e.musica), (std::vector<std::string>{"Tema (editada) 2.mp3", "Tema (editada).mp3", "Tema.flac"}));

  auto d = decodificar(nueva);
  EXPECT_EQ(d.tasa, 48000);
  TagLib::MPEG::File f(nueva.c_str());
  ASSERT_TRUE(f.ID3v2Tag());
  EXPECT_EQ(f.ID3v2Tag()->title().to8Bit(true), "Tema");
}

TEST(Mp3Editado, TasasFueraDeLasTresSeTrabajanA44100) {
  Estudio e;
  int64_t id = e.cancion("Lento.wav", prueba::tono(1.0, 440, 0.5, 2, 22050), 22050, 1.0);
  json l = e.crear(id, false, false, false, false);
  ASSERT_TRUE(l.is_array()) << l;
  auto d = decodificar(cancion_de(l, id)["ruta"]);
  EXPECT_EQ(d.tasa, 44100);
  // The tolerance of 1 ms is about 44 frames, far less than the 1152 of one MP3 frame, so encoder
  // padding may not show up in the decoded length.
  EXPECT_NEAR(double(d.s.size()) / 2 / 44100, 1.0, 0.001) << "sin recortar la duración se mantiene";
}

// The voice starts at 3 s and lasts 2 s, so the music should sit at a quarter of its level from 3
// to 5 s and be back soon after. Loudness is compared as a ratio, which cancels the level of the
// tone itself.
TEST(Mp3Editado, PisadorConSuMomentoYSuNivel) {
  Estudio e;
  int64_t id = e.cancion("Tema.wav", prueba::tono(8.0, 440, 0.5, 2, 44100), 44100, 8.0,
                         {{"pisador_seg", "3.0"}, {"pisador_nivel", "0.25"}});
  // A silent voice-over of 2 s leaves only the dip of the music to measure.
  fs::path voz = e.musica / "voz.wav";
  prueba::escribir_wav(voz, prueba::silencio(2.0, 2, 44100), 2, 44100);
  int64_t vid = insertar_cancion(e.p, voz.string(), "Voz", "Locutor", 2.0);
  auto bd = abrir_base(*e.p.ctx);
  // Set afterwards because the voice gets its id only when it is inserted, which happens after the
  // song.
  bd->ejecutar("UPDATE canciones SET pisador_id = ?1 WHERE id = ?2", vid, id);

  json l = e.crear(id, false, true, false, false);
  ASSERT_TRUE(l.is_array()) << l;
  json c = cancion_de(l, id);
  // The voice-over is now part of the audio, so the row must let go of it or it would sound twice.
  EXPECT_TRUE(c["pisador_id"].is_null());
  EXPECT_TRUE(c["pisador_seg"].is_null());
  auto d = decodificar(c["ruta"]);
  double lleno = rms(d, 1.0, 2.5);
  // This window and the next keep clear of the ramps of 150 ms, so each measures a steady level.
  EXPECT_NEAR(rms(d, 3.2, 4.8) / lleno, 0.25, 0.02);
  EXPECT_NEAR(rms(d, 5.5, 7.5) / lleno, 1.0, 0.02);
  // In the last 50 ms of the ramp the gain falls from 0.5 to 0.25, with a mean of 0.375, which is
  // what the formula gives. Without the early dip the ratio would be near 1.
  EXPECT_NEAR(rms(d, 2.95, 3.0) / lleno, 0.25 + 0.75 * 0.05 / 0.15 * 0.5, 0.15) << "la bajada empieza 150 ms antes";

  // Without a voice-over chosen: refused, and no file is written.
  int64_t sin = e.cancion("Otro.wav", prueba::tono(1.0, 440, 0.5, 2, 44100), 44100, 1.0);
  auto antes = listado(e.musica);
  EXPECT_EQ(e.crear(sin, false, true, false, false), "Esta canción no tiene pisador fijo escogido");
  EXPECT_EQ(listado(e.musica), antes);
}

TEST(Mp3Editado, ReemplazoDeUnWavGuardaElOriginal) {
  Estudio e;
  int64_t id = e.cancion("Tema.wav", prueba::tono(1.0, 440, 0.5, 2, 44100), 44100, 1.0);
  std::string original = leer_bytes(e.musica / "Tema.wav");
  fs::create_directories(e.musica / "ORQUIL originales");
  std::ofstream(e.musica / "ORQUIL originales" / "Tema.wav") << "respaldo anterior";
  std::ofstream(e.musica / "Tema.mp3") << "otro archivo del operador";

  json l = e.crear(id, false, false, false, true);
  ASSERT_TRUE(l.is_array()) << l;
  EXPECT_EQ(cancion_de(l, id)["ruta"], (e.musica / "Tema 2.mp3").string());
  EXPECT_EQ(leer_bytes(e.musica / "ORQUIL originales" / "Tema 2.wav"), original);
  EXPECT_EQ(leer_bytes(e.musica / "ORQUIL originales" / "Tema.wav"), "respaldo anterior");
  EXPECT_EQ(leer_bytes(e.musica / "Tema.mp3"), "otro archivo del operador");
  EXPECT_FALSE(fs::exists(e.musica / "Tema.wav"));

  // An MP3 source gives its own name to the new file.
  int64_t m = e.cancion("Canto.mp3", prueba::tono(1.0, 440, 0.5, 2, 44100), 44100, 1.0);
  std::string canto = leer_bytes(e.musica / "Canto.mp3");
  l = e.crear(m, false, false, true, true);
  ASSERT_TRUE(l.is_array()) << l;
  // Moving the source to the backup folder frees its name, so the new file needs no number.
  EXPECT_EQ(cancion_de(l, m)["ruta"], (e.musica / "Canto.mp3").string());
  EXPECT_EQ(leer_bytes(e.musica / "ORQUIL originales" / "Canto.mp3"), canto);
  EXPECT_NE(leer_bytes(e.musica / "Canto.mp3"), canto);
}

// Every file step fails once, in both modes: the answer is an error, the catalogue names the
// source where it always was, it still plays, and the folder holds exactly what it held.
TEST(Mp3Editado, FallaEnCadaPasoSinPerderNada) {
  struct Caso {
    const char* paso;
    const char* donde;  // a piece of the path the step must touch to fail, or "" for any
    int error;
    bool reemplazar;
    std::string mensaje;
  };
  const std::string lleno = "No queda espacio en el disco", negado = "Permiso denegado";
  // In replace mode there are two moves, the source into the backup folder and the new file into
  // its place, and `donde` selects which one fails. When the second fails, the first has already
  // happened and must be undone.
  std::vector<Caso> casos = {
      {"crear", "", ENOSPC, false, "No se pudo guardar el MP3 editado: " + lleno},
      {"escribir", "", ENOSPC, false, "No se pudo guardar el MP3 editado: " + lleno},
      {"cerrar", "", ENOSPC, true, "No se pudo guardar el MP3 editado: " + lleno},
      {"carpeta", "", EACCES, true, "No se pudo crear la carpeta de respaldo: " + negado},
      {"mover", "ORQUIL originales", EACCES, true, "No se pudo guardar el original en \"ORQUIL originales\": " + negado},
      {"mover", "Tema.mp3", EACCES, true, "No se pudo guardar el MP3 editado: " + negado},
      {"mover", "(editada)", EACCES, false, "No se pudo guardar el MP3 editado: " + negado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.paso) + " " + c.donde);
    // Each case starts with its own catalogue and folder, so nothing from an earlier failure can
    // leak in.
    Estudio e;
    int64_t id = e.cancion("Tema.wav", prueba::tono(1.0, 440, 0.5, 2, 44100), 44100, 1.0);
    const std::string ruta = (e.musica / "Tema.wav").string();
    std::string original = leer_bytes(ruta);
    auto antes = listado(e.musica);
    instalar_inyector_fallas([&](std::string_view paso, const std::string& r) {
      return paso == c.paso && r.find(c.donde) != std::string::npos ? c.error : 0;
    });
    json r = e.crear(id, true, false, true, c.reemplazar);
    // Removed before the checks, so that they run without injected errors.
    instalar_inyector_fallas(nullptr);
    EXPECT_EQ(r, c.mensaje);
    EXPECT_EQ(cancion_de(e.p.ok("obtener_biblioteca"), id)["ruta"], ruta);
    EXPECT_EQ(leer_bytes(ruta), original);
    // One second at 44100 Hz in stereo: the source must still decode in full.
    EXPECT_EQ(decodificar(ruta).s.size(), 2u * 44100);
    auto despues = listado(e.musica);
    // An empty backup folder may stay behind; nothing else may differ.
    despues.erase(std::remove(despues.begin(), despues.end(), "ORQUIL originales"), despues.end());
    EXPECT_EQ(despues, antes);
  }
}

// Here the files can all be moved and it is the catalogue that refuses, so every move has to be
// taken back.
TEST(Mp3Editado, ElCatalogoRechazaYSeDeshacenLosMovimientos) {
  Estudio e;
  int64_t id = e.cancion("Tema.wav", prueba::tono(1.0, 440, 0.5, 2, 44100), 44100, 1.0);
  const std::string ruta = (e.musica / "Tema.wav").string();
  std::string original = leer_bytes(ruta);
  // Another song already names the path the new file will take (its file is gone).
  insertar_cancion(e.p, (e.musica / "Tema.mp3").string(), "Fantasma");
  // Tema.mp3 is free on disk, so that name is chosen, and the clash with the other row appears
  // only when the catalogue is updated.
  EXPECT_EQ(e.crear(id, false, false, false, true), "Ya hay otra canción en la biblioteca con ese archivo");
  EXPECT_EQ(leer_bytes(ruta), original);
  // The backup folder stays, but it has to be empty: a file left inside would have its own entry
  // here.
  EXPECT_EQ(listado(e.musica), (std::vector<std::string>{"ORQUIL originales", "Tema.wav"}));
  EXPECT_EQ(cancion_de(e.p.ok("obtener_biblioteca"), id)["ruta"], ruta);

  // A source that decodes to no audio is refused before anything is written.
  std::ofstream(e.musica / "vacio.wav", std::ios::binary) << std::string(44, '\0');
  // Overwrites the zero bytes with a WAV that has a header but no samples.
  prueba::escribir_wav(e.musica / "vacio.wav", {}, 2, 44100);
  int64_t vacio = insertar_cancion(e.p, (e.musica / "vacio.wav").string(), "Vacío");
  auto antes = listado(e.musica);
  json r = e.crear(vacio, false, false, false, true);
  // Only the type is checked: a string means the command answered with an error, and its wording
  // is left open.
  EXPECT_TRUE(r.is_string()) << r;
  EXPECT_EQ(listado(e.musica), antes);
}

}  // namespace
}  // namespace orquil
