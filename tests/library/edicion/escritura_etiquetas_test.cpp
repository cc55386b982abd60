// Writing the catalogue's data into audio files: every main tag kind, the year and picture rules,
// other tags left byte for byte, and the copy-then-rename that keeps a file on air intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <fstream>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "library/archivos_seguros.hpp"
#include "library/escritura_etiquetas.hpp"

namespace orquil {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;

// JPEG start bytes followed by plain text. It is not a picture that can be decoded, but the tests
// only compare its bytes with what ends up in the tag.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "portada-propia";

// A file that cannot be opened reads as an empty string, so a comparison with real content fails
// instead of throwing.
std::string leer_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sorted because directory iteration has no defined order. Leftover temporary files would show up
// here as extra names.
std::vector<std::string> nombres_en(const fs::path& carpeta) {
  std::vector<std::string> v;
  for (auto& e : fs::directory_iterator(carpeta)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// The argument asks TagLib for UTF-8; with its default of Latin-1 the accented texts would not
// equal the literals in this file.
std::string s(const TagLib::String& t) { return t.to8Bit(true); }

// Title, artist, album, genre and year, in that order. The last three are optional, and a test
// resets them to say "leave what the file has".
DatosEtiquetas datos_completos() {
  return {"Canción de prueba ñ", "Los Artistas", std::string("Álbum Uno"), std::string("Cumbia"), 2021};
}

// One second of stereo tone. The signature matches `CasoFormato::crear`, so the function can stand
// in that table directly.
void mp3(const fs::path& p) { prueba::escribir_mp3(p, prueba::tono(1.0, 440, 0.3, 2, 44100), 2, 44100); }

struct CasoFormato {
  const char* archivo;
  // A plain function pointer, so only functions and lambdas without captures fit.
  void (*crear)(const fs::path&);
};

// Every format takes the same path: create the file, note its length, write the tags and the
// cover, then read all back through TagLib's generic interface.
TEST(EscrituraEtiquetas, IdaYVueltaEnCadaFormato) {
  const auto t = prueba::tono(1.0, 440, 0.3, 2, 44100);
  // Static because the lambdas below may not capture anything; they can name a static local but
  // not an automatic one such as `t`.
  static std::vector<int16_t> muestras;
  muestras = t;
  CasoFormato casos[] = {
      {"tema.mp3", mp3},
      {"tema.flac", [](const fs::path& p) { prueba::escribir_con_ffmpeg(p, muestras, 2, 44100, "flac", "flac"); }},
      {"tema.ogg", [](const fs::path& p) { prueba::escribir_con_ffmpeg(p, muestras, 2, 44100, "libvorbis", "ogg"); }},
      {"tema.m4a", [](const fs::path& p) { prueba::escribir_con_ffmpeg(p, muestras, 2, 44100, "aac", "ipod"); }},
      {"tema.wav", [](const fs::path& p) { prueba::escribir_wav(p, muestras, 2, 44100); }},
  };
  for (auto& c : casos) {
    // A new folder for each format, so the listing at the end must hold exactly the one file.
    CarpetaTemporal tmp;
    fs::path ruta = tmp / c.archivo;
    c.crear(ruta);
    // The length is read before writing and compared afterwards, which would reveal audio cut off
    // or headers that no longer fit.
    int largo_antes = TagLib::FileRef(ruta.c_str()).audioProperties()->lengthInMilliseconds();
    auto r = escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), kJpeg);
    ASSERT_TRUE(r.ok()) << c.archivo << ": " << r.error();

    TagLib::FileRef f(ruta.c_str());
    ASSERT_FALSE(f.isNull()) << c.archivo;
    EXPECT_EQ(s(f.tag()->title()), "Canción de prueba ñ") << c.archivo;
    EXPECT_EQ(s(f.tag()->artist()), "Los Artistas") << c.archivo;
    EXPECT_EQ(s(f.tag()->album()), "Álbum Uno") << c.archivo;
    EXPECT_EQ(s(f.tag()->genre()), "Cumbia") << c.archivo;
    EXPECT_EQ(f.tag()->year(), 2021u) << c.archivo;
    EXPECT_EQ(f.audioProperties()->lengthInMilliseconds(), largo_antes) << c.archivo;
    EXPECT_EQ(nombres_en(tmp.ruta()), std::vector<std::string>{c.archivo}) << "sin restos temporales";
  }
}

// An ID3v1 tag fills the last 128 bytes of the file. The writer has to put a new ID3v2 tag in
// front and leave everything behind it, old tag included, as it was.
TEST(EscrituraEtiquetas, Mp3ConSoloId3v1LoConservaIntacto) {
  CarpetaTemporal tmp;
  fs::path ruta = tmp / "viejo.mp3";
  mp3(ruta);
  {
    TagLib::MPEG::File f(ruta.c_str());
    // The argument creates the missing tag, so the following call can fetch it without one.
    f.ID3v1Tag(true)->setTitle("Titulo viejo");
    f.ID3v1Tag()->setArtist("Artista viejo");
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripNone));
  }
  std::string antes = leer_bytes(ruta);
  ASSERT_EQ(antes.substr(antes.size() - 128, 3), "TAG");

  ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), std::nullopt).ok());

  std::string despues = leer_bytes(ruta);
  EXPECT_EQ(despues.substr(despues.size() - 128), antes.substr(antes.size() - 128));
  EXPECT_EQ(despues.substr(0, 3), "ID3");
  EXPECT_EQ(int(despues[3]), 4) << "ID3v2.4";
  // The audio between the tags is the same bytes.
  size_t cabecera = 10 + ((size_t(despues[6]) << 21) | (size_t(despues[7]) << 14) | (size_t(despues[8]) << 7) | size_t(despues[9]));
  // The tag size is stored in four bytes of seven bits each: 0, 0, 2, 1 would mean 2 x 128 + 1 =
  // 257, and with the ten header bytes the old content would begin at 267. From there on the whole
  // previous file must follow.
  EXPECT_EQ(despues.substr(cabecera), antes);
  TagLib::MPEG::File f(ruta.c_str());
  EXPECT_EQ(s(f.ID3v2Tag()->title()), "Canción de prueba ñ");
  EXPECT_EQ(s(f.ID3v1Tag()->title()), "Titulo viejo");
  EXPECT_FALSE(f.hasAPETag());
}

TEST(EscrituraEtiquetas, AnioYFechaDeGrabacion) {
  struct {
    const char* fecha;  // TDRC before, or null
    const char* esperado;
  } casos[] = {{"2019-05-03", "2021-05-03"}, {"19", "2021"}, {nullptr, "2021"}, {"2019", "2021"}};
  // A stored date keeps what follows its first four characters, so "2019-05-03" becomes
  // "2021-05-03". "19" is too short to hold a year and is replaced whole.
  for (auto c : casos) {
    CarpetaTemporal tmp;
    fs::path ruta = tmp / "a.mp3";
    mp3(ruta);
    if (c.fecha) {
      TagLib::MPEG::File f(ruta.c_str());
      auto* fr = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
      fr->setText(c.fecha);
      // The tag takes ownership of the frame, which is why it is created with `new` and not
      // deleted here.
      f.ID3v2Tag(true)->addFrame(fr);
      f.save();
    }
    ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), std::nullopt).ok());
    TagLib::MPEG::File f(ruta.c_str());
    auto l = f.ID3v2Tag()->frameList("TDRC");
    // Exactly one date frame may remain; a second one added beside the old would leave readers to
    // choose between two years.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(s(l.front()->toString()), c.esperado) << (c.fecha ? c.fecha : "(sin fecha)");
  }

  // Vorbis comments have a year field: YEAR when there is no DATE, else DATE keeps its rest.
  for (const char* fecha : {(const char*)nullptr, "2019"}) {
    CarpetaTemporal tmp;
    fs::path ruta = tmp / "a.flac";
    prueba::escribir_con_ffmpeg(ruta, prueba::tono(0.5, 440, 0.3, 2, 44100), 2, 44100, "flac", "flac");
    {
      TagLib::FLAC::File f(ruta.c_str());
      // Drops whatever fields the encoder wrote, so that DATE exists only in the round that adds
      // it.
      f.xiphComment(true)->removeAllFields();
      if (fecha) f.xiphComment()->addField("DATE", fecha);
      f.save();
    }
    ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), std::nullopt).ok());
    TagLib::FLAC::File f(ruta.c_str());
    const auto& m = f.xiphComment()->fieldListMap();
    if (fecha) {
      EXPECT_EQ(s(m["DATE"].front()), "2021");
      EXPECT_FALSE(m.contains("YEAR"));
    } else {
      EXPECT_EQ(s(m["YEAR"].front()), "2021");
      EXPECT_FALSE(m.contains("DATE"));
    }
  }
}

// The picture belongs to the tag after `addFrame`. Nothing reaches the disk until the caller saves
// the file.
void poner_foto(TagLib::ID3v2::Tag* t, TagLib::ID3v2::AttachedPictureFrame::Type tipo, const std::string& datos) {
  auto* p = new TagLib::ID3v2::AttachedPictureFrame();
  p->setMimeType("image/png");
  p->setType(tipo);
  p->setPicture(TagLib::ByteVector(datos.data(), unsigned(datos.size())));
  t->addFrame(p);
}

// Returns type and bytes of each picture in the order of the tag, or nothing when there is no
// ID3v2 tag. The bytes are copied into strings because the frames die with the local file object.
std::vector<std::pair<int, std::string>> fotos(const fs::path& ruta) {
  TagLib::MPEG::File f(ruta.c_str());
  std::vector<std::pair<int, std::string>> v;
  if (!f.ID3v2Tag()) return v;
  for (auto* fr : f.ID3v2Tag()->frameList("APIC")) {
    auto* p = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(fr);
    v.emplace_back(int(p->type()), std::string(p->picture().data(), p->picture().size()));
  }
  return v;
}

// The stages share one file and build on each other: first three pictures and two albums, then a
// write without a cover, then one with a cover, and finally one without album, genre or year.
TEST(EscrituraEtiquetas, ImagenesDelArchivo) {
  using T = TagLib::ID3v2::AttachedPictureFrame;
  CarpetaTemporal tmp;
  fs::path ruta = tmp / "fotos.mp3";
  mp3(ruta);
  {
    TagLib::MPEG::File f(ruta.c_str());
    auto* t = f.ID3v2Tag(true);
    poner_foto(t, T::FrontCover, "frente");
    poner_foto(t, T::Other, "otra");
    poner_foto(t, T::BackCover, "atras");
    // Two album frames: a present album replaces both.
    t->addFrame(new TagLib::ID3v2::TextIdentificationFrame("TALB"));
    t->frameList("TALB").front()->setText("uno");
    auto* dos = new TagLib::ID3v2::TextIdentificationFrame("TALB");
    dos->setText("dos");
    t->addFrame(dos);
    f.save();
  }
  // Without an own cover the pictures are not touched.
  ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), std::nullopt).ok());
  EXPECT_EQ(fotos(ruta).size(), 3u);
  EXPECT_EQ(TagLib::MPEG::File(ruta.c_str()).ID3v2Tag()->frameList("TALB").size(), 1u);

  // With one, the front cover and "other" give way to it; the back cover stays.
  ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), kJpeg).ok());
  auto v = fotos(ruta);
  // Sorting by type number puts the front cover, 3, ahead of the back cover, 4, whatever their
  // order in the tag.
  std::sort(v.begin(), v.end());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], std::make_pair(int(T::FrontCover), kJpeg));
  EXPECT_EQ(v[1], std::make_pair(int(T::BackCover), std::string("atras")));

  // An absent album leaves the file's album.
  DatosEtiquetas sin_album = datos_completos();
  sin_album.album.reset();
  sin_album.genero.reset();
  sin_album.anio.reset();
  {
    TagLib::MPEG::File f(ruta.c_str());
    f.ID3v2Tag()->setAlbum("Queda");
    f.ID3v2Tag()->setGenre("Bolero");
    f.save();
  }
  ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), sin_album, std::nullopt).ok());
  TagLib::MPEG::File f(ruta.c_str());
  EXPECT_EQ(s(f.ID3v2Tag()->album()), "Queda");
  EXPECT_EQ(s(f.ID3v2Tag()->genre()), "Bolero");
  // No year was passed this time, so 2021 is what the earlier writes left behind.
  EXPECT_EQ(f.ID3v2Tag()->year(), 2021u);
}

// The third argument of `escribir_etiquetas` names a file whose pictures may be copied over. The
// source is a FLAC and the targets are MP3, so a picture also has to change from one container's
// form to the other's.
TEST(EscrituraEtiquetas, FotosDeOtroArchivoSoloSiNoTieneNinguna) {
  CarpetaTemporal tmp;
  fs::path fuente = tmp / "fuente.flac";
  prueba::escribir_con_ffmpeg(fuente, prueba::tono(0.5, 440, 0.3, 2, 44100), 2, 44100, "flac", "flac");
  {
    TagLib::FLAC::File f(fuente.c_str());
    auto* p = new TagLib::FLAC::Picture();
    p->setType(TagLib::FLAC::Picture::FrontCover);
    p->setMimeType("image/png");
    p->setData(TagLib::ByteVector("png-de-la-fuente"));
    f.addPicture(p);
    f.save();
  }
  fs::path nuevo = tmp / "nuevo.mp3";
  mp3(nuevo);
  ASSERT_TRUE(escribir_etiquetas(nuevo.string(), datos_completos(), fuente.string(), std::nullopt).ok());
  auto v = fotos(nuevo);
  ASSERT_EQ(v.size(), 1u);
  // Type 3 is the front cover, so the type survives the copy together with the bytes.
  EXPECT_EQ(v[0], std::make_pair(3, std::string("png-de-la-fuente")));

  // With an own cover, that one wins and the source's pictures are not added.
  fs::path otro = tmp / "otro.mp3";
  mp3(otro);
  ASSERT_TRUE(escribir_etiquetas(otro.string(), datos_completos(), fuente.string(), kJpeg).ok());
  v = fotos(otro);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].second, kJpeg);
}

// A descriptor opened before the write keeps pointing at the old file after a rename puts the new
// one at its path. Writing in place would change the bytes under that reader.
TEST(EscrituraEtiquetas, LaCopiaSeRenombraEncimaSinDanarAlLector) {
  CarpetaTemporal tmp;
  fs::path ruta = tmp / "al aire.mp3";
  mp3(ruta);
  ::chmod(ruta.c_str(), 0640);
  std::string antes = leer_bytes(ruta);
  // The engine has the file open while the tags are written.
  int lector = ::open(ruta.c_str(), O_RDONLY);
  ASSERT_GE(lector, 0);
  ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), kJpeg).ok());
  // Ten bytes longer than the old content, so a file that had grown would return more than `antes`
  // and fail the comparison.
  std::string visto(antes.size() + 10, '\0');
  ssize_t n = ::pread(lector, visto.data(), visto.size(), 0);
  ::close(lector);
  // A failed read returns -1, which is turned into 0 here; as an unsigned size it would ask for a
  // gigantic string.
  visto.resize(size_t(std::max<ssize_t>(n, 0)));
  EXPECT_EQ(visto, antes) << "el lector sigue viendo el archivo entero y sin cambios";
  struct stat st {};
  ::stat(ruta.c_str(), &st);
  // The new file has to take over the permissions of the one it replaces, here 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The path must now show new content, otherwise the unchanged reader above would prove nothing.
  EXPECT_NE(leer_bytes(ruta), antes);
}

// The name takes 206 of the 255 bytes that common file systems allow, so a temporary name made by
// adding more than 49 bytes to it could not be created.
TEST(EscrituraEtiquetas, NombreLargo) {
  CarpetaTemporal tmp;
  fs::path ruta = tmp / (std::string(200, 'n') + "ñ.mp3");  // 200 + 2 + 4 bytes: near the limit
  mp3(ruta);
  ASSERT_TRUE(escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), std::nullopt).ok());
  EXPECT_EQ(s(TagLib::FileRef(ruta.c_str()).tag()->title()), "Canción de prueba ñ");
}

// An unreadable file, a missing one and an error at each writing step must all give a message and
// leave the folder as it was.
TEST(EscrituraEtiquetas, FallasDejanElArchivoComoEstaba) {
  CarpetaTemporal tmp;
  fs::path texto = tmp / "no es audio.mp3";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the next
  // call.
  std::ofstream(texto) << "hola";
  auto r = escribir_etiquetas_en_archivo(texto.string(), datos_completos(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No se pudo abrir para escribir los datos: formato no reconocido o archivo dañado");
  EXPECT_EQ(leer_bytes(texto), "hola");

  auto falta = escribir_etiquetas_en_archivo((tmp / "falta.mp3").string(), datos_completos(), std::nullopt);
  EXPECT_EQ(falta.error(), "No se pudo abrir para escribir los datos: No existe ese archivo o carpeta");

  fs::path ruta = tmp / "tema.mp3";
  mp3(ruta);
  std::string antes = leer_bytes(ruta);
  for (const char* paso : {"crear", "escribir", "cerrar", "reemplazar"}) {
    // The hook returns an errno to make the matching step fail and 0 to let the others run. It
    // refers to local variables, so it is removed before the assertions, one of which may leave
    // the test early.
    instalar_inyector_fallas([&](std::string_view p, const std::string&) { return p == paso ? ENOSPC : 0; });
    auto f = escribir_etiquetas_en_archivo(ruta.string(), datos_completos(), std::nullopt);
    instalar_inyector_fallas(nullptr);
    ASSERT_FALSE(f.ok()) << paso;
    EXPECT_EQ(f.error(), "No se pudieron guardar los datos en el archivo: No queda espacio en el disco") << paso;
    EXPECT_EQ(leer_bytes(ruta), antes) << paso;
    // After each failure only the two known files may be there, so the temporary copy has to be
    // deleted whichever step stopped.
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::vector<std::string>{"no es audio.mp3", "tema.mp3"})) << paso;
  }
}

}  // namespace
}  // namespace orquil
