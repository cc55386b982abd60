// Tag reading across the formats the catalogue imports, with files made here: audio by LAME and
// FFmpeg's encoders, tags by the tag library itself.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/codificacion.hpp"
#include "library/etiquetas.hpp"

namespace orquil::prueba {
namespace {

// Makes short audio files in a temporary folder, tags them the way each container does, and checks
// what the two tag readers return. The helpers write the same title, artist and album, so one
// shared check serves the formats and a test states only the genre, year and image type it
// expects. Each TagLib file object lives in its own braces, so the file is saved and closed before
// a reader opens the path. The last tests feed the genre, year and image rules directly, with no
// files.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "datos-png";
// The marker bytes need a literal of their own: joined to the text, the \xE0 escape would swallow
// the `da` of `datos` as more hex digits.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "datos-jpeg";
const std::string kGif = "GIF89a-datos";

TagLib::ByteVector bytes(const std::string& s) { return TagLib::ByteVector(s.data(), unsigned(s.size())); }
// The sources hold UTF-8, while TagLib takes a plain char pointer as Latin-1, which would garble
// the accents.
TagLib::String u(const char* s) { return TagLib::String(s, TagLib::String::UTF8); }

// Title and album carry outer spaces on purpose, since the check expects them trimmed. Genre and
// date go in as raw frames so that texts such as "(17)" or a full date can be given as they are.
// The tag takes ownership of each frame added, so nothing is deleted here.
void id3_textos(TagLib::ID3v2::Tag* t, const char* genero, const char* anio) {
  t->setTitle(u("  Canción título "));
  t->setArtist(u("Artista Ñ"));
  t->setAlbum(u(" Álbum "));
  auto* g = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
  g->setText(genero);
  t->addFrame(g);
  auto* y = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::UTF8);
  y->setText(anio);
  t->addFrame(y);
}

void id3_imagen(TagLib::ID3v2::Tag* t, const std::string& img) {
  auto* p = new TagLib::ID3v2::AttachedPictureFrame;
  p->setPicture(bytes(img));
  p->setMimeType("image/jpeg");  // deliberately wrong: the bytes decide
  p->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  t->addFrame(p);
}

void xiph_textos(TagLib::Ogg::XiphComment* x) {
  x->setTitle(u("Canción título"));
  x->setArtist(u("Artista Ñ"));
  x->setAlbum(u("Álbum"));
  x->addField("GENRE", "(17)Rock and Roll");
  x->addField("DATE", "2019-05-03");
}

// The caller hands the pointer to a TagLib object that takes ownership of it. The declared type is
// PNG whatever the bytes are; the callers pass GIF and JPEG data, so a reader that believed the
// declaration would fail.
TagLib::FLAC::Picture* imagen_flac(const std::string& img) {
  auto* p = new TagLib::FLAC::Picture;
  p->setData(bytes(img));
  p->setMimeType("image/png");
  p->setType(TagLib::FLAC::Picture::FrontCover);
  return p;
}

// An empty `anio` means the reader must report no year, and an empty `mime` that it must report no
// cover.
struct Esperado {
  std::string genero;
  std::optional<int64_t> anio;
  std::optional<std::string> mime;
};

struct Etiquetas : ::testing::Test {
  CarpetaTemporal dir;
  std::vector<int16_t> audio = tono(1.0, 440, 0.5, 2, 44100);

  std::string mp3(const std::string& nombre) {
    auto r = (dir / nombre).string();
    escribir_mp3(r, audio, 2, 44100);
    return r;
  }
  // Title, artist and album are fixed here, so only files tagged with those texts can go through
  // it.
  void comprobar(const std::string& ruta, const Esperado& e) {
    SCOPED_TRACE(ruta);
    auto t = leer_etiquetas(ruta);
    EXPECT_EQ(t.titulo, "Canción título");
    EXPECT_EQ(t.artista, "Artista Ñ");
    // Lossy encoders pad the audio, so the length is only near one second.
    EXPECT_NEAR(t.duracion, 1.0, 0.1);
    if (e.mime) {
      // A failed ASSERT leaves this method only: album, genre and year then go unchecked, but the
      // calling test continues.
      ASSERT_TRUE(t.caratula);
      // Keeps the text up to and including the comma. With no comma, npos + 1 wraps to 0 and the
      // comparison fails on an empty string.
      EXPECT_EQ(t.caratula->substr(0, t.caratula->find(',') + 1), "data:" + *e.mime + ";base64,");
    } else {
      EXPECT_FALSE(t.caratula);
    }
    auto x = leer_album_genero_anio(ruta);
    EXPECT_EQ(x.album, "Álbum");
    EXPECT_EQ(x.genero, e.genero);
    EXPECT_EQ(x.anio, e.anio);
  }
};

}  // namespace

TEST_F(Etiquetas, Mp3ConId3v24YSinImagen) {
  auto r = mp3("a.mp3");
  {
    TagLib::MPEG::File f(r.c_str());
    id3_textos(f.ID3v2Tag(true), "(17)", "2019-05-03");
    // StripOthers drops the other tag kinds, so what is read can come only from the ID3v2 tag.
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
  }
  comprobar(r, {"Rock", 2019, std::nullopt});
}

TEST_F(Etiquetas, Mp3ConId3v23ImagenYGeneroConNumeroYTexto) {
  auto r = mp3("b.mp3");
  {
    TagLib::MPEG::File f(r.c_str());
    id3_textos(f.ID3v2Tag(true), "(17)Rock and Roll", "2024");
    id3_imagen(f.ID3v2Tag(), kPng);
    // ID3v2.3 has no TDRC frame, so TagLib stores the year as TYER on saving and the reader must
    // find it there.
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
  }
  comprobar(r, {"Rock and Roll", 2024, "image/png"});
  EXPECT_EQ(*leer_etiquetas(r).caratula, "data:image/png;base64," + codificar_base64(kPng));
}

// The two readers treat ID3v1 differently: title and artist ignore it and fall back to the file
// name without extension and "Desconocido", while album, genre and year are taken from it.
TEST_F(Etiquetas, Mp3ConSoloId3v1UsaLaRaizEnTituloPeroLeeAlbumGeneroYAnio) {
  auto r = mp3("Mi tema.mp3");
  {
    TagLib::MPEG::File f(r.c_str());
    auto* t = f.ID3v1Tag(true);
    t->setTitle("No cuenta");
    t->setAlbum("Disco");
    t->setGenre("Pop");
    t->setYear(1999);
    f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers);
  }
  auto t = leer_etiquetas(r);
  EXPECT_EQ(t.titulo, "Mi tema");
  EXPECT_EQ(t.artista, "Desconocido");
  EXPECT_NEAR(t.duracion, 1.0, 0.1);
  auto x = leer_album_genero_anio(r);
  EXPECT_EQ(x.album, "Disco");
  EXPECT_EQ(x.genero, "Pop");
  EXPECT_EQ(x.anio, 1999);
}

TEST_F(Etiquetas, FlacConImagenEnBloqueDeMetadatos) {
  auto r = (dir / "c.flac").string();
  escribir_con_ffmpeg(r, audio, 2, 44100, "flac", "flac");
  {
    TagLib::FLAC::File f(r.c_str());
    xiph_textos(f.xiphComment(true));
    f.addPicture(imagen_flac(kGif));
    f.save();
  }
  comprobar(r, {"Rock and Roll", 2019, "image/gif"});
}

// Ogg has no picture block of its own, so the image travels as base64 text inside the Vorbis
// comment, another route than the FLAC one.
TEST_F(Etiquetas, OggVorbisConImagenEnElComentario) {
  auto r = (dir / "d.ogg").string();
  escribir_con_ffmpeg(r, audio, 2, 44100, "libvorbis", "ogg");
  {
    TagLib::Ogg::Vorbis::File f(r.c_str());
    xiph_textos(f.tag());
    f.tag()->addPicture(imagen_flac(kJpeg));
    f.save();
  }
  comprobar(r, {"Rock and Roll", 2019, "image/jpeg"});
}

TEST_F(Etiquetas, M4aConPortada) {
  auto r = (dir / "e.m4a").string();
  escribir_con_ffmpeg(r, audio, 2, 44100, "aac", "mp4");
  {
    TagLib::MP4::File f(r.c_str());
    auto* t = f.tag();
    t->setTitle(u("Canción título"));
    t->setArtist(u("Artista Ñ"));
    t->setAlbum(u("Álbum"));
    // \251 is the byte A9 that opens these MP4 atom names. An octal escape stops after three
    // digits, whereas a hex one would swallow the `da` of `day`.
    t->setItem("\251gen", TagLib::StringList("Salsa"));
    // 0999 has four digits but lies below 1000, so no year is expected.
    t->setItem("\251day", TagLib::StringList("0999"));
    TagLib::MP4::CoverArtList portadas;
    portadas.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, bytes(kPng)));
    t->setItem("covr", portadas);
    f.save();
  }
  comprobar(r, {"Salsa", std::nullopt, "image/png"});
}

TEST_F(Etiquetas, WavConId3v2YWavSinEtiquetas) {
  auto r = (dir / "f.wav").string();
  escribir_wav(r, audio, 2, 44100);
  {
    TagLib::RIFF::WAV::File f(r.c_str());
    // 3000 is one past the last year accepted, 2999.
    id3_textos(f.ID3v2Tag(), "Salsa", "3000");
    f.save();
  }
  comprobar(r, {"Salsa", std::nullopt, std::nullopt});

  auto s = (dir / "Sin etiquetas.wav").string();
  escribir_wav(s, audio, 2, 44100);
  auto t = leer_etiquetas(s);
  EXPECT_EQ(t.titulo, "Sin etiquetas");
  EXPECT_EQ(t.artista, "Desconocido");
  EXPECT_NEAR(t.duracion, 1.0, 1e-9);
  EXPECT_FALSE(t.caratula);
  auto x = leer_album_genero_anio(s);
  EXPECT_EQ(x.album, "");
  EXPECT_EQ(x.genero, "");
  EXPECT_FALSE(x.anio);
}

// Appends a LIST/INFO chunk written byte by byte, as Windows and recorders leave it, and fixes the
// RIFF length.
void agregar_info(const std::string& ruta, const std::vector<std::pair<std::string, std::string>>& items) {
  std::string lista = "INFO";
  // Appends the low byte first, as RIFF wants: 300 (0x12C) becomes 2C 01 00 00.
  auto u32 = [](std::string& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(char((v >> (8 * k)) & 0xFF));
  };
  for (const auto& [id, texto] : items) {
    std::string datos = texto + '\0';
    lista += id;
    u32(lista, uint32_t(datos.size()));
    lista += datos;
    // Chunks start on even offsets, and the pad byte is not counted in the size: "Merengue" plus
    // its NUL is 9 bytes, written as size 9 and followed by one pad.
    if (datos.size() % 2) lista.push_back('\0');
  }
  std::string bloque = "LIST";
  u32(bloque, uint32_t(lista.size()));
  bloque += lista;
  std::string wav;
  {
    std::ifstream in(ruta, std::ios::binary);
    wav.assign(std::istreambuf_iterator<char>(in), {});
  }
  wav += bloque;
  std::string largo;
  // The RIFF length, at offset 4, leaves out the 8 bytes of the "RIFF" mark and the length itself.
  u32(largo, uint32_t(wav.size() - 8));
  wav.replace(4, 4, largo);
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << wav;
}

TEST_F(Etiquetas, WavConTituloYArtistaEnRiffInfo) {
  auto r = (dir / "grabacion-07.wav").string();
  escribir_wav(r, audio, 2, 44100);
  agregar_info(r, {{"INAM", "  Canción título "}, {"IART", "Artista Ñ"}, {"IPRD", " Álbum "}, {"IGNR", "Merengue"}, {"ICRD", "2019-05-03"}});
  comprobar(r, {"Merengue", 2019, std::nullopt});

  // An ID3v2 tag says what it has; the INFO chunk fills only what it lacks.
  auto m = (dir / "mezcla.wav").string();
  escribir_wav(m, audio, 2, 44100);
  {
    TagLib::RIFF::WAV::File f(m.c_str());
    f.ID3v2Tag()->setTitle(u("Del ID3"));
    f.save();
  }
  agregar_info(m, {{"INAM", "Del INFO"}, {"IART", "Artista del INFO"}});
  auto t = leer_etiquetas(m);
  EXPECT_EQ(t.titulo, "Del ID3");
  EXPECT_EQ(t.artista, "Artista del INFO");

  // Blank INFO items are no title.
  auto b = (dir / "En blanco.wav").string();
  escribir_wav(b, audio, 2, 44100);
  agregar_info(b, {{"INAM", "   "}, {"IART", ""}});
  t = leer_etiquetas(b);
  EXPECT_EQ(t.titulo, "En blanco");
  EXPECT_EQ(t.artista, "Desconocido");
}

// An unreadable file gives the tags' fallbacks, and no length: the reason instead, never 0.
TEST_F(Etiquetas, ArchivoIlegibleDaLosValoresDeRespaldoYNingunaDuracion) {
  // The stream is a temporary, so the text is flushed and closed at the end of this statement.
  std::ofstream(dir / "roto.mp3") << "esto no es audio";
  const struct {
    std::string ruta, motivo;
  } casos[] = {{(dir / "roto.mp3").string(), "No se pudo decodificar el audio: "},
               {(dir / "no-existe.flac").string(), "No se pudo abrir el archivo: "},
               {dir.ruta().string(), "No se pudo abrir el archivo: "}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto t = leer_etiquetas(c.ruta);
    EXPECT_EQ(t.artista, "Desconocido");
    EXPECT_EQ(t.duracion, 0.0);
    EXPECT_FALSE(t.caratula);
    // Only the start of the message is fixed; rfind held at position 0 tests it as a prefix.
    EXPECT_EQ(t.sin_duracion.rfind(c.motivo, 0), 0u) << t.sin_duracion;
    auto d = leer_duracion_audio(c.ruta);
    ASSERT_FALSE(d) << *d;
    // Both ways of asking for the length must give the same reason.
    EXPECT_EQ(d.error(), t.sin_duracion);
  }
  EXPECT_EQ(leer_etiquetas((dir / "roto.mp3").string()).titulo, "roto");
  auto bueno = (dir / "bueno.wav").string();
  escribir_wav(bueno, tono(1.5, 440, 0.3, 2, 44100), 2, 44100);
  EXPECT_TRUE(leer_etiquetas(bueno).sin_duracion.empty());
  EXPECT_NEAR(leer_etiquetas(bueno).duracion, 1.5, 0.01);
  EXPECT_NEAR(*leer_duracion_audio(bueno), 1.5, 0.01);
}

// The file keeps its MP3 content under a .flac name, so the readers pass only if they go by the
// bytes and not the extension.
TEST_F(Etiquetas, Mp3RenombradoComoFlacSeLeePorSuContenido) {
  auto r = mp3("g.mp3");
  {
    TagLib::MPEG::File f(r.c_str());
    id3_textos(f.ID3v2Tag(true), "Salsa", "2001");
    f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
  }
  auto renombrado = (dir / "g.flac").string();
  std::filesystem::rename(r, renombrado);
  comprobar(renombrado, {"Salsa", 2001, std::nullopt});
}

// A number alone, bare or in parentheses, becomes its ID3v1 genre name, but text after the
// parentheses wins: "( 5 ) Funky " gives "Funky". 80 is one past the original ID3v1 list and gives
// nothing, and digits too long for an integer stay as text.
TEST(ReglasEtiquetas, Genero) {
  struct Caso {
    const char* texto;
    const char* genero;
  } casos[] = {{"(17)", "Rock"},
               {"17", "Rock"},
               {"(17)Rock and Roll", "Rock and Roll"},
               {"(12)", "Otro"},
               {"(25)", "Euro-Techno"},
               {"(80)", ""},
               {"Salsa", "Salsa"},
               {"  Salsa \t", "Salsa"},
               {"+3", "Dance"},
               {"((0))", "Blues"},
               {"( 5 ) Funky ", "Funky"},
               {"99999999999999999999999", "99999999999999999999999"},
               {"", ""}};
  for (auto& c : casos) EXPECT_EQ(normalizar_genero(c.texto), c.genero) << c.texto;
  // The explicit length of 6 keeps both NULs; without it the string would end at the first one and
  // be empty.
  EXPECT_EQ(normalizar_genero(std::string("\0(13)\0", 6)), "Pop");
}

// After leading blanks the first four characters must be ASCII digits between 1000 and 2999; what
// follows is ignored, so "20245" gives 2024. Arabic-Indic digits are several bytes each in UTF-8
// and do not count.
TEST(ReglasEtiquetas, Anio) {
  struct Caso {
    const char* texto;
    std::optional<int64_t> anio;
  } casos[] = {{"2019-05-03", 2019}, {"20245", 2024}, {"0999", std::nullopt}, {"3000", std::nullopt},
               {"05/2019", std::nullopt}, {"  1000", 1000}, {"2999", 2999}, {"", std::nullopt},
               {"19", std::nullopt}, {"١٩٩٩", std::nullopt}};
  for (auto& c : casos) EXPECT_EQ(anio_de_texto(c.texto), c.anio) << c.texto;
}

// JPEG is also the answer for bytes that match nothing, such as a cut PNG signature or a BMP,
// while "GIF8" alone is enough for GIF.
TEST(ReglasEtiquetas, TipoDeImagenPorSusPrimerosBytes) {
  EXPECT_EQ(tipo_imagen(kPng), "image/png");
  EXPECT_EQ(tipo_imagen(kGif), "image/gif");
  EXPECT_EQ(tipo_imagen(kJpeg), "image/jpeg");
  EXPECT_EQ(tipo_imagen("\x89PN"), "image/jpeg");
  EXPECT_EQ(tipo_imagen("BM...."), "image/jpeg");
  EXPECT_EQ(data_uri_imagen("GIF8"), "data:image/gif;base64,R0lGOA==");
}

}  // namespace orquil::prueba
