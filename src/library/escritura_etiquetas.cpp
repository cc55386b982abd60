/*
 * Writes a song's title and artist, and optionally its album, genre, year and cover, into an audio
 * file through TagLib. The file is opened by the type its extension names, its main tag is wrapped
 * in a Principal, and the setters switch on that Principal's class to change the tag in memory;
 * guardar then puts the result on disk in one save. Pictures travel between tag kinds as Foto
 * values that own their bytes. Both other writing functions go through escribir_etiquetas_como,
 * one of them on a temporary copy. The last function reads a song's own cover from the database.
 */
#include "library/escritura_etiquetas.hpp"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/codificacion.hpp"
#include "library/archivos_seguros.hpp"
#include "library/imagen_caratula.hpp"

namespace orquil {

namespace {

namespace TL = TagLib;

// A picture independent of the tag kind it came from.
struct Foto {
  std::string mime;
  int tipo = 3;  // ID3v2 picture type: 0 other, 3 front cover, 4 back cover...
  std::string descripcion;
  std::string datos;
};

// The encoding is named in both directions because TagLib otherwise takes 8-bit strings as
// Latin-1, which would garble accented titles.
TL::String u8(const std::string& s) { return TL::String(s, TL::String::UTF8); }
std::string de_u8(const TL::String& s) { return s.to8Bit(true); }
// Both byte conversions go by length, not by terminator, so the zero bytes inside an image
// survive.
TL::ByteVector bv(const std::string& s) { return TL::ByteVector(s.data(), unsigned(s.size())); }
std::string de_bv(const TL::ByteVector& b) { return std::string(b.data(), b.size()); }

// "Tema.MP3" gives "mp3"; a name without an extension gives an empty string, which matches no
// type. The lambda takes unsigned char because std::tolower is undefined for negative values, and
// bytes of a UTF-8 name are negative where char is signed.
std::string extension_minuscula(const std::string& ruta) {
  std::string e = std::filesystem::path(ruta).extension().string();
  if (!e.empty()) e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

// Opens `ruta` as the file type that `ruta_tipo`'s name says (they differ for a temporary copy).
std::unique_ptr<TL::File> abrir_por_tipo(const std::string& ruta, const std::string& ruta_tipo) {
  const std::string e = extension_minuscula(ruta_tipo);
  const char* r = ruta.c_str();
  std::unique_ptr<TL::File> f;
  if (e == "mp3" || e == "mp2" || e == "aac") f = std::make_unique<TL::MPEG::File>(r);
  else if (e == "wav") f = std::make_unique<TL::RIFF::WAV::File>(r);
  else if (e == "aif" || e == "aiff" || e == "aifc") f = std::make_unique<TL::RIFF::AIFF::File>(r);
  else if (e == "flac") f = std::make_unique<TL::FLAC::File>(r);
  else if (e == "m4a" || e == "mp4" || e == "m4b" || e == "m4p") f = std::make_unique<TL::MP4::File>(r);
  else if (e == "opus") f = std::make_unique<TL::Ogg::Opus::File>(r);
  else if (e == "spx") f = std::make_unique<TL::Ogg::Speex::File>(r);
  else if (e == "ape") f = std::make_unique<TL::APE::File>(r);
  else if (e == "wv") f = std::make_unique<TL::WavPack::File>(r);
  else if (e == "mpc") f = std::make_unique<TL::MPC::File>(r);
  else if (e == "ogg" || e == "oga") {
    // An .ogg may hold Vorbis, Opus, Speex or FLAC.
    f = std::make_unique<TL::Ogg::Vorbis::File>(r);
    // Each attempt reopens the file with another codec's parser, and only if the one before found
    // nothing valid. The objects share the Ogg base class, so etiqueta_principal handles whichever
    // one wins in a single branch.
    if (!f->isValid()) f = std::make_unique<TL::Ogg::Opus::File>(r);
    if (!f->isValid()) f = std::make_unique<TL::Ogg::Speex::File>(r);
    if (!f->isValid()) f = std::make_unique<TL::Ogg::FLAC::File>(r);
  }
  // An unlisted extension has left f null and a file that does not parse is dropped here, so
  // callers need a single null test for both.
  if (f && !f->isValid()) f.reset();
  // TagLib takes any bytes for an MP3; one without a single audio frame is not one.
  if (auto* m = dynamic_cast<TL::MPEG::File*>(f.get()); m && m->firstFrameOffset() < 0) f.reset();
  return f;
}

// ---- ID3v2 ----

void poner_texto_id3(TL::ID3v2::Tag* t, const char* id, const std::string& valor) {
  // Old frames go first because addFrame appends: without this the tag would hold two titles after
  // a second write.
  t->removeFrames(id);
  auto* fr = new TL::ID3v2::TextIdentificationFrame(id, TL::String::UTF8);
  fr->setText(u8(valor));
  // The tag takes ownership of the frame, which is why it is created with new and not deleted
  // here.
  t->addFrame(fr);
}

// Reads the first frame with this id. No frame gives nullopt, which differs from a frame whose
// text is empty.
std::optional<std::string> texto_id3(TL::ID3v2::Tag* t, const char* id) {
  const auto& l = t->frameList(id);
  if (l.isEmpty()) return std::nullopt;
  return de_u8(l.front()->toString());
}

// The bytes are copied out of the frames, so the result stays usable after the TagLib file that
// held them is closed.
std::vector<Foto> fotos_id3(TL::ID3v2::Tag* t) {
  std::vector<Foto> v;
  for (auto* fr : t->frameList("APIC")) {
    auto* p = dynamic_cast<TL::ID3v2::AttachedPictureFrame*>(fr);
    if (p) v.push_back({de_u8(p->mimeType()), int(p->type()), de_u8(p->description()), de_bv(p->picture())});
  }
  return v;
}

void agregar_foto_id3(TL::ID3v2::Tag* t, const Foto& f) {
  auto* p = new TL::ID3v2::AttachedPictureFrame();
  p->setTextEncoding(TL::String::UTF8);
  p->setMimeType(u8(f.mime));
  p->setType(static_cast<TL::ID3v2::AttachedPictureFrame::Type>(f.tipo));
  p->setDescription(u8(f.descripcion));
  p->setPicture(bv(f.datos));
  t->addFrame(p);
}

void quitar_fotos_id3(TL::ID3v2::Tag* t, bool (*quitar)(int)) {
  // A copy of the list, not a reference: removeFrame changes the tag's own list, which would upset
  // the loop. Its second argument also deletes the frame, so the type has to be read before the
  // call.
  auto lista = t->frameList("APIC");
  for (auto* fr : lista) {
    auto* p = dynamic_cast<TL::ID3v2::AttachedPictureFrame*>(fr);
    if (p && quitar(int(p->type()))) t->removeFrame(fr, true);
  }
}

// ---- Vorbis comments (pictures live in the comment for Ogg, in blocks of their own for FLAC) ----

std::optional<std::string> texto_xiph(TL::Ogg::XiphComment* x, const char* k) {
  // TagLib keeps field names in upper case in this map, so k must be given in upper case to be
  // found.
  const auto& m = x->fieldListMap();
  auto it = m.find(k);
  if (it == m.end() || it->second.isEmpty()) return std::nullopt;
  return de_u8(it->second.front());
}

Foto de_flac(const TL::FLAC::Picture* p) {
  return {de_u8(p->mimeType()), int(p->type()), de_u8(p->description()), de_bv(p->data())};
}

// Returns a picture that the caller must hand to addPicture, which takes ownership.
TL::FLAC::Picture* a_flac(const Foto& f) {
  auto* p = new TL::FLAC::Picture();
  p->setMimeType(u8(f.mime));
  p->setType(static_cast<TL::FLAC::Picture::Type>(f.tipo));
  p->setDescription(u8(f.descripcion));
  p->setData(bv(f.datos));
  return p;
}

// ---- the main tag of a file, whatever its kind ----

enum class Clase { Id3v2, Xiph, Mp4, Ape };

// A view of the open file's tag. The pointers belong to the TagLib file and die with it. The class
// says which one is set; for Xiph, xiph is set and flac is added just for native FLAC files. The
// ID3v2 branches below fill id3 by position, so it has to stay the second member.
struct Principal {
  Clase clase;
  TL::ID3v2::Tag* id3 = nullptr;
  TL::Ogg::XiphComment* xiph = nullptr;
  TL::FLAC::File* flac = nullptr;  // FLAC keeps its pictures outside the comment
  TL::MP4::Tag* mp4 = nullptr;
  TL::APE::Tag* ape = nullptr;
};

// With `crear` the tag is made where the type allows asking for it; the WAV, AIFF, Ogg and MP4
// branches take the tag the file object already has and ignore the flag. Returns nullopt when
// there is no tag to work on.
std::optional<Principal> etiqueta_principal(TL::File* f, bool crear) {
  if (auto* m = dynamic_cast<TL::MPEG::File*>(f)) {
    if (auto* t = m->ID3v2Tag(crear)) return Principal{Clase::Id3v2, t};
  } else if (auto* w = dynamic_cast<TL::RIFF::WAV::File*>(f)) {
    if (auto* t = w->ID3v2Tag()) return Principal{Clase::Id3v2, t};
  } else if (auto* a = dynamic_cast<TL::RIFF::AIFF::File*>(f)) {
    if (auto* t = a->tag()) return Principal{Clase::Id3v2, t};
  } else if (auto* fl = dynamic_cast<TL::FLAC::File*>(f)) {
    if (auto* t = fl->xiphComment(crear)) {
      Principal p{Clase::Xiph};
      p.xiph = t;
      p.flac = fl;
      return p;
    }
  } else if (auto* o = dynamic_cast<TL::Ogg::File*>(f)) {
    // Vorbis, Opus, Speex and FLAC inside Ogg all arrive here. The flac pointer stays null, which
    // sends their pictures to the comment.
    if (auto* t = dynamic_cast<TL::Ogg::XiphComment*>(o->tag())) {
      Principal p{Clase::Xiph};
      p.xiph = t;
      return p;
    }
  } else if (auto* m4 = dynamic_cast<TL::MP4::File*>(f)) {
    if (m4->tag()) {
      Principal p{Clase::Mp4};
      p.mp4 = m4->tag();
      return p;
    }
  } else if (auto* ap = dynamic_cast<TL::APE::File*>(f)) {
    if (auto* t = ap->APETag(crear)) {
      Principal p{Clase::Ape};
      p.ape = t;
      return p;
    }
  } else if (auto* wv = dynamic_cast<TL::WavPack::File*>(f)) {
    if (auto* t = wv->APETag(crear)) {
      Principal p{Clase::Ape};
      p.ape = t;
      return p;
    }
  } else if (auto* mpc = dynamic_cast<TL::MPC::File*>(f)) {
    if (auto* t = mpc->APETag(crear)) {
      Principal p{Clase::Ape};
      p.ape = t;
      return p;
    }
  }
  return std::nullopt;
}

// Collects the pictures as copies, whatever the tag kind. For an APE tag the list is always empty,
// and agregar_fotos likewise leaves that kind alone.
std::vector<Foto> fotos_de(const Principal& p) {
  std::vector<Foto> v;
  switch (p.clase) {
    case Clase::Id3v2: return fotos_id3(p.id3);
    case Clase::Xiph:
      if (p.flac) {
        for (auto* f : p.flac->pictureList()) v.push_back(de_flac(f));
      } else {
        for (auto* f : p.xiph->pictureList()) v.push_back(de_flac(f));
      }
      return v;
    case Clase::Mp4:
      if (p.mp4->contains("covr"))
        for (const auto& c : p.mp4->item("covr").toCoverArtList())
          v.push_back({c.format() == TL::MP4::CoverArt::PNG ? "image/png" : "image/jpeg", 3, "", de_bv(c.data())});
      return v;
    case Clase::Ape: return v;
  }
  return v;
}

// Type 0 counts as a cover as well as type 3; a back cover (4) gives false and so outlives a
// change of cover.
bool es_portada_u_otra(int tipo) { return tipo == 0 || tipo == 3; }

// Own cover: out go the front cover and "other" pictures, in comes the new front cover.
void poner_portada(const Principal& p, const std::string& jpeg) {
  Foto nueva{"image/jpeg", 3, "", jpeg};
  switch (p.clase) {
    case Clase::Id3v2:
      quitar_fotos_id3(p.id3, es_portada_u_otra);
      agregar_foto_id3(p.id3, nueva);
      break;
    case Clase::Xiph:
      if (p.flac) {
        // pictureList returns its list by value, so pictures can be removed while looping over it.
        // The true argument frees the removed picture too.
        for (auto* f : p.flac->pictureList())
          if (es_portada_u_otra(int(f->type()))) p.flac->removePicture(f, true);
        p.flac->addPicture(a_flac(nueva));
      } else {
        for (auto* f : p.xiph->pictureList())
          if (es_portada_u_otra(int(f->type()))) p.xiph->removePicture(f, true);
        p.xiph->addPicture(a_flac(nueva));
      }
      break;
    case Clase::Mp4: {
      // MP4 cover atoms carry no picture type: every one of them counts as the cover.
      TL::MP4::CoverArtList l;
      // setItem replaces the whole item, so a list of one leaves the new cover as the only
      // picture.
      l.append(TL::MP4::CoverArt(TL::MP4::CoverArt::JPEG, bv(jpeg)));
      p.mp4->setItem("covr", l);
      break;
    }
    case Clase::Ape:
      p.ape->removeItem("Cover Art (Front)");
      p.ape->removeItem("Cover Art (Other)");
      // The item's data is a description, a zero byte and then the image; the description is empty
      // here. The length 1 is needed because a plain "\0" would be read as an empty C string and
      // the separator would be lost.
      p.ape->setData("Cover Art (Front)", TL::ByteVector("\0", 1) + bv(jpeg));
      break;
  }
}

// Adds without removing anything, so it suits a tag that has no pictures yet.
void agregar_fotos(const Principal& p, const std::vector<Foto>& fotos) {
  for (const Foto& f : fotos) {
    switch (p.clase) {
      case Clase::Id3v2: agregar_foto_id3(p.id3, f); break;
      case Clase::Xiph:
        if (p.flac) p.flac->addPicture(a_flac(f));
        else p.xiph->addPicture(a_flac(f));
        break;
      case Clase::Mp4: {
        TL::MP4::CoverArtList l;
        // The stored list is read back for each picture because setItem overwrites: with two
        // pictures, the first pass stores one and the second reads that one, appends and stores
        // two. Starting from an empty list each time would keep just the last.
        if (p.mp4->contains("covr")) l = p.mp4->item("covr").toCoverArtList();
        l.append(TL::MP4::CoverArt(f.mime == "image/png" ? TL::MP4::CoverArt::PNG : TL::MP4::CoverArt::JPEG, bv(f.datos)));
        p.mp4->setItem("covr", l);
        break;
      }
      case Clase::Ape: break;
    }
  }
}

// Takes the field's name in each of the four tag kinds and uses the one that fits. Existing values
// are replaced, not joined by another: the true arguments ask for that, and setItem does it by
// itself.
void poner_texto(const Principal& p, const char* id3, const char* xiph, const char* mp4, const char* ape,
                 const std::string& valor) {
  switch (p.clase) {
    case Clase::Id3v2: poner_texto_id3(p.id3, id3, valor); break;
    case Clase::Xiph: p.xiph->addField(xiph, u8(valor), true); break;
    case Clase::Mp4: p.mp4->setItem(mp4, TL::StringList(u8(valor))); break;
    case Clase::Ape: p.ape->addValue(ape, u8(valor), true); break;
  }
}

// The year keeps the rest of a recording date that is already there (2019-05-03 with 2021 gives
// 2021-05-03). A date whose fifth byte falls inside a character counts as no date.
std::optional<std::string> fecha_con_anio(const std::optional<std::string>& fecha, const std::string& anio) {
  if (!fecha || fecha->size() < 4) return std::nullopt;
  // The size test guards the index. A byte of the form 10xxxxxx continues a UTF-8 character, and
  // cutting there would leave broken text after the year.
  if (fecha->size() > 4 && (static_cast<unsigned char>((*fecha)[4]) & 0xC0) == 0x80) return std::nullopt;
  // A bare "2019" has nothing after its fourth byte, so with 2021 the result is "2021".
  return anio + fecha->substr(4);
}

// ID3v2 and MP4 keep the month and day of an existing date and fall back to the bare year. Vorbis
// comments use DATE if it can be kept and YEAR otherwise. APE gets the bare year.
void poner_anio(const Principal& p, int64_t valor) {
  const std::string anio = std::to_string(valor);
  switch (p.clase) {
    case Clase::Id3v2: {
      auto f = fecha_con_anio(texto_id3(p.id3, "TDRC"), anio);
      poner_texto_id3(p.id3, "TDRC", f.value_or(anio));
      break;
    }
    case Clase::Xiph: {
      if (auto f = fecha_con_anio(texto_xiph(p.xiph, "DATE"), anio)) p.xiph->addField("DATE", u8(*f), true);
      else p.xiph->addField("YEAR", u8(anio), true);
      break;
    }
    case Clase::Mp4: {
      std::optional<std::string> dia;
      // The octal escape stops after three digits, so the letters that follow stay separate. A
      // hexadecimal one would swallow the "da" of "day" as more digits.
      if (p.mp4->contains("\251day")) {
        auto l = p.mp4->item("\251day").toStringList();
        if (!l.isEmpty()) dia = de_u8(l.front());
      }
      p.mp4->setItem("\251day", TL::StringList(u8(fecha_con_anio(dia, anio).value_or(anio))));
      break;
    }
    case Clase::Ape: p.ape->addValue("Year", u8(anio), true); break;
  }
}

// The save call differs by type because MP3, WAV and AIFF let the ID3v2 version be chosen, and
// StripNone keeps a save from dropping the tags it was not asked to write.
bool guardar(TL::File* f) {
  if (auto* m = dynamic_cast<TL::MPEG::File*>(f))
    // Only the ID3v2 tag is rewritten: an ID3v1 or APE tag stays byte for byte, and nothing is
    // copied from one tag into another.
    return m->save(TL::MPEG::File::ID3v2, TL::File::StripNone, TL::ID3v2::v4, TL::File::DoNotDuplicate);
  if (auto* w = dynamic_cast<TL::RIFF::WAV::File*>(f))
    return w->save(TL::RIFF::WAV::File::AllTags, TL::File::StripNone, TL::ID3v2::v4);
  if (auto* a = dynamic_cast<TL::RIFF::AIFF::File*>(f)) return a->save(TL::ID3v2::v4);
  return f->save();
}

}  // namespace

Resultado<void> escribir_etiquetas_como(const std::string& ruta, const std::string& ruta_tipo,
                                        const DatosEtiquetas& d, const std::optional<std::string>& ruta_fotos,
                                        const std::optional<std::string>& caratula) {
  // Everything up to guardar changes memory only, so an early return leaves the file on disk as it
  // was.
  auto f = abrir_por_tipo(ruta, ruta_tipo);
  if (!f) {
    struct stat st {};
    // TagLib gives no reason for a failed open, so stat is asked: if it fails, errno explains why;
    // if it works, the content or the extension was the problem.
    std::string razon = ::stat(ruta.c_str(), &st) != 0 ? texto_errno(errno) : "formato no reconocido o archivo dañado";
    return fallo(fmt::format("No se pudo abrir para escribir los datos: {}", razon));
  }
  std::vector<Foto> fotos_segundo;
  if (ruta_fotos) {
    // The second file is optional help: if it does not open or has no tag, the list stays empty
    // and the write goes on. It is asked for its tag without creating one, as it is only read.
    if (auto g = abrir_por_tipo(*ruta_fotos, *ruta_fotos))
      if (auto pg = etiqueta_principal(g.get(), false)) fotos_segundo = fotos_de(*pg);
  }
  auto p = etiqueta_principal(f.get(), true);
  if (!p) return fallo("No se pudieron escribir los datos");

  poner_texto(*p, "TIT2", "TITLE", "\251nam", "Title", d.titulo);
  poner_texto(*p, "TPE1", "ARTIST", "\251ART", "Artist", d.artista);
  if (d.album) poner_texto(*p, "TALB", "ALBUM", "\251alb", "Album", *d.album);
  if (d.genero) poner_texto(*p, "TCON", "GENRE", "\251gen", "Genre", *d.genero);
  if (d.anio) poner_anio(*p, *d.anio);
  // A given cover wins, and the second file's pictures are then ignored. Without one they are
  // added only if the target has no picture of any type, so existing artwork is never mixed with
  // them.
  if (caratula) poner_portada(*p, *caratula);
  else if (fotos_de(*p).empty() && !fotos_segundo.empty()) agregar_fotos(*p, fotos_segundo);

  // TagLib falls back to read-only access when it cannot open a file for writing. Testing that
  // before the save lets the message tell a protected file from a failed save.
  if (f->readOnly())
    return fallo("No se pudieron guardar los datos en el archivo: el archivo no se puede modificar");
  if (!guardar(f.get()))
    return fallo("No se pudieron guardar los datos en el archivo: el formato no admite estas etiquetas");
  return {};
}

Resultado<void> escribir_etiquetas(const std::string& ruta, const DatosEtiquetas& datos,
                                   const std::optional<std::string>& ruta_fotos,
                                   const std::optional<std::string>& caratula) {
  return escribir_etiquetas_como(ruta, ruta, datos, ruta_fotos, caratula);
}

Resultado<void> escribir_etiquetas_en_archivo(const std::string& ruta, const DatosEtiquetas& datos,
                                              const std::optional<std::string>& caratula) {
  struct stat st {};
  // Anything but a regular file is refused, since the final step puts a new file in its place.
  if (::stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EISDIR;
    return fallo(fmt::format("No se pudo abrir para escribir los datos: {}", texto_errno(e)));
  }
  // The copy goes beside the original because a rename cannot cross file systems.
  auto carpeta = std::filesystem::path(ruta).parent_path().string();
  auto tmp = ArchivoTemporal::crear(carpeta, std::filesystem::path(ruta).filename().string());
  if (!tmp) return fallo(fmt::format("No se pudieron guardar los datos en el archivo: {}", tmp.error()));
  if (auto c = tmp->copiar_de(ruta); !c)
    return fallo(fmt::format("No se pudieron guardar los datos en el archivo: {}", c.error()));
  // The copy is closed before tagging, since TagLib opens it by path with a handle of its own.
  if (auto c = tmp->cerrar(); !c)
    return fallo(fmt::format("No se pudieron guardar los datos en el archivo: {}", c.error()));
  // The original's name supplies the type. No second picture file is passed: the copy already
  // carries the original's pictures.
  auto r = escribir_etiquetas_como(tmp->ruta(), ruta, datos, std::nullopt, caratula);
  if (!r) return r;
  // The first step that touches the original; every failure above returns before it.
  if (auto c = tmp->reemplazar(ruta); !c)
    return fallo(fmt::format("No se pudieron guardar los datos en el archivo: {}", c.error()));
  return {};
}

// Gives a cover only if the song is marked as having its own; COALESCE counts a null mark as 0. A
// database error also ends as nullopt, so callers cannot tell it from a song without a cover.
std::optional<std::string> leer_caratula_propia(Bd& bd, int64_t id) {
  try {
    auto s = bd.consultar(
        "SELECT caratula_data_uri FROM canciones WHERE id = ?1 AND COALESCE(caratula_propia, 0) = 1", id);
    if (!s.paso()) return std::nullopt;
    auto uri = s.opt_texto(0);
    if (!uri) return std::nullopt;
    // The image follows the first comma of the data URI: in "data:image/jpeg;base64,QUJD" the
    // comma is at index 22 and decoding starts at 23, giving "ABC". Text without a comma is
    // treated as no cover.
    auto coma = uri->find(',');
    if (coma == std::string::npos) return std::nullopt;
    return decodificar_base64_estandar(std::string_view(*uri).substr(coma + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orquil
