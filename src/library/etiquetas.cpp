#include "library/etiquetas.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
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

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/decodificador.hpp"
#include "core/codificacion.hpp"
#include "core/errores_sistema.hpp"
#include "library/texto_biblioteca.hpp"

namespace orquil {
namespace {

const std::array<const char*, 26> kGeneros = {
    "Blues",  "Classic Rock", "Country", "Dance",      "Disco",  "Funk",        "Grunge",
    "Hip-Hop", "Jazz",        "Metal",   "New Age",    "Oldies", "Otro",        "Pop",
    "R&B",    "Rap",          "Reggae",  "Rock",       "Techno", "Industrial",  "Alternative",
    "Ska",    "Death Metal",  "Pranks",  "Soundtrack", "Euro-Techno"};

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

std::optional<uint64_t> decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The primary tag of a file's type, or null when the file has none of that kind.
TagLib::Tag* etiqueta_primaria(TagLib::File* f) {
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) return m->hasID3v2Tag() ? m->ID3v2Tag() : nullptr;
  if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) return w->hasID3v2Tag() ? w->ID3v2Tag() : nullptr;
  if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) return a->hasID3v2Tag() ? a->tag() : nullptr;
  if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) return fl->hasXiphComment() ? fl->xiphComment() : nullptr;
  if (auto* v = dynamic_cast<TagLib::Ogg::Vorbis::File*>(f)) return v->tag();
  if (auto* o = dynamic_cast<TagLib::Ogg::Opus::File*>(f)) return o->tag();
  if (auto* s = dynamic_cast<TagLib::Ogg::Speex::File*>(f)) return s->tag();
  if (auto* of = dynamic_cast<TagLib::Ogg::FLAC::File*>(f)) return of->hasXiphComment() ? of->tag() : nullptr;
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) return mp4->hasMP4Tag() ? mp4->tag() : nullptr;
  if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) return ape->hasAPETag() ? ape->APETag() : nullptr;
  if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f)) return mpc->hasAPETag() ? mpc->APETag() : nullptr;
  if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) return wv->hasAPETag() ? wv->APETag() : nullptr;
  return nullptr;
}

// The first tag the file has, in the order each type keeps its tags.
TagLib::Tag* primera_etiqueta(TagLib::File* f) {
  if (auto* t = etiqueta_primaria(f)) return t;
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
    if (m->hasAPETag()) return m->APETag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) return w->hasInfoTag() ? w->InfoTag() : nullptr;
  if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
    if (fl->hasID3v2Tag()) return fl->ID3v2Tag();
    if (fl->hasID3v1Tag()) return fl->ID3v1Tag();
    return nullptr;
  }
  if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) return ape->hasID3v1Tag() ? ape->ID3v1Tag() : nullptr;
  if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f)) return mpc->hasID3v1Tag() ? mpc->ID3v1Tag() : nullptr;
  if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) return wv->hasID3v1Tag() ? wv->ID3v1Tag() : nullptr;
  return nullptr;
}

std::optional<std::string> primera_imagen(TagLib::File* f, TagLib::Tag* t) {
  if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(t)) {
    for (auto* fr : id3->frameList("APIC"))
      if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(fr))
        return std::string(p->picture().data(), p->picture().size());
    return std::nullopt;
  }
  if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(t)) {
    // FLAC keeps its pictures in metadata blocks beside the comment; Ogg inside the comment.
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
      auto lista = fl->pictureList();
      if (!lista.isEmpty()) return std::string(lista.front()->data().data(), lista.front()->data().size());
    }
    auto lista = xiph->pictureList();
    if (!lista.isEmpty()) return std::string(lista.front()->data().data(), lista.front()->data().size());
    return std::nullopt;
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(t)) {
    if (!mp4->contains("covr")) return std::nullopt;
    auto lista = mp4->item("covr").toCoverArtList();
    if (lista.isEmpty()) return std::nullopt;
    return std::string(lista.front().data().data(), lista.front().data().size());
  }
  if (auto* ape = dynamic_cast<TagLib::APE::Tag*>(t)) {
    const auto& items = ape->itemListMap();
    auto it = items.find("COVER ART (FRONT)");
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary) return std::nullopt;
    // The binary value is a file name, a NUL, then the image bytes.
    auto datos = it->second.binaryData();
    int cero = datos.find('\0');
    if (cero < 0) return std::nullopt;
    return std::string(datos.data() + cero + 1, datos.size() - unsigned(cero) - 1);
  }
  return std::nullopt;
}

// The genre text as it stands in the tag, before any number-to-name mapping.
std::optional<std::string> genero_crudo(TagLib::Tag* t) {
  if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(t)) {
    const auto& frames = id3->frameList("TCON");
    if (frames.isEmpty()) return std::nullopt;
    auto* tf = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
    if (!tf) return std::nullopt;
    // The reader splits old "(17)Rock" texts into the fields "17" and "Rock": put them back.
    auto campos = tf->fieldList();
    if (campos.size() == 1) return utf8(campos.front());
    std::string r;
    bool texto_antes = false;
    for (const auto& c : campos) {
      std::string s = utf8(c);
      if (decimal(s)) {
        r += "(" + s + ")";
        texto_antes = false;
      } else {
        if (texto_antes) r += " / ";
        r += s;
        texto_antes = true;
      }
    }
    return r;
  }
  if (auto* id31 = dynamic_cast<TagLib::ID3v1::Tag*>(t)) {
    unsigned n = id31->genreNumber();
    if (n == 255) return std::nullopt;
    return "(" + std::to_string(n) + ")";
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(t)) {
    if (!mp4->contains("\251gen")) return std::nullopt;
    return utf8(mp4->item("\251gen").toStringList().toString(", "));
  }
  auto g = t->genre();
  if (g.isEmpty()) return std::nullopt;
  return utf8(g);
}

std::optional<std::string> campo_xiph(TagLib::Ogg::XiphComment* x, const char* clave) {
  const auto& m = x->fieldListMap();
  auto it = m.find(clave);
  if (it == m.end() || it->second.isEmpty()) return std::nullopt;
  return utf8(it->second.front());
}

// The year item's text, else the recording date's; a present but empty year item wins.
std::optional<std::string> texto_anio(TagLib::Tag* t) {
  if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(t)) {
    for (const char* id : {"TYER", "TDRC"}) {
      const auto& frames = id3->frameList(id);
      if (!frames.isEmpty()) return utf8(frames.front()->toString());
    }
    return std::nullopt;
  }
  if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(t)) {
    if (auto y = campo_xiph(x, "YEAR")) return y;
    return campo_xiph(x, "DATE");
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(t)) {
    if (!mp4->contains("\251day")) return std::nullopt;
    return utf8(mp4->item("\251day").toStringList().toString(" "));
  }
  if (auto* ape = dynamic_cast<TagLib::APE::Tag*>(t)) {
    const auto& items = ape->itemListMap();
    auto it = items.find("YEAR");
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Text) return std::nullopt;
    return utf8(it->second.toString());
  }
  if (auto* info = dynamic_cast<TagLib::RIFF::Info::Tag*>(t)) {
    auto v = info->fieldText("ICRD");
    if (v.isEmpty()) return std::nullopt;
    return utf8(v);
  }
  unsigned y = t->year();
  if (y == 0) return std::nullopt;
  return std::to_string(y);
}

double duracion_de(TagLib::File* f) {
  auto* p = f->audioProperties();
  return p ? double(p->lengthInMilliseconds()) / 1000.0 : 0.0;
}

// A file opened by the tag reader, or why it could not be; and the length the decoder's container
// gives, for a file whose tags state none.
struct Abierto {
  TagLib::FileRef ref;
  std::string error;  // empty: `ref` is readable
  bool error_del_proceso = false;  // the process was short of descriptors or memory, not the file at fault
  double contenedor = 0;
};

// Whether the file opens now: the tag reader says only that it could not read it, and a reader
// short of descriptors fails like one given a damaged file.
bool falta_para_abrir(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return es_falta_del_proceso(errno);
}

// The type is taken from the name and, failing that, from the content. Only regular files are
// handed over: opening a FIFO would wait for a writer forever. Nor is a file whose beginning the
// decoder does not recognise as audio: the tag reader would search all of it for a frame (a 200 MB
// file of zeros named .mp3 took it 22 s), and such a file has no tags.
Abierto abrir(const std::string& ruta) {
  Abierto a;
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) {
    const int e = errno;
    a.error = "No se pudo abrir el archivo: " + texto_error_sistema(e);
    a.error_del_proceso = es_falta_del_proceso(e);
    return a;
  }
  if (!S_ISREG(st.st_mode)) {
    a.error = "No se pudo abrir el archivo: " + texto_error_sistema(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return a;
  }
  {
    auto d = Decodificador::abrir_archivo(ruta, &a.error_del_proceso);
    if (!d) {
      a.error = d.error();
      return a;
    }
    a.contenedor = (*d)->info().duracion;
  }
  a.ref = TagLib::FileRef(ruta.c_str(), true, TagLib::AudioProperties::Average);
  if (a.ref.isNull() || !a.ref.file() || !a.ref.file()->isValid()) {
    a.ref = TagLib::FileRef();
    a.error = "No se pudo leer el archivo como audio";
    a.error_del_proceso = falta_para_abrir(ruta);
  }
  return a;
}

// The length in seconds, from the stream properties, else from the container; never a made-up 0.
Resultado<double> duracion_medida(const Abierto& a) {
  if (!a.error.empty()) return fallo(a.error);
  double d = duracion_de(a.ref.file());
  if (!(d > 0) || !std::isfinite(d)) d = a.contenedor;
  if (!(d > 0) || !std::isfinite(d)) return fallo("No se pudo medir la duración del audio");
  return d;
}

}  // namespace

std::string normalizar_genero(std::string_view texto) {
  std::string g = recortar_espacios(texto);
  size_t a = 0, b = g.size();
  while (a < b && g[a] == '\0') ++a;
  while (b > a && g[b - 1] == '\0') --b;
  g = recortar_espacios(std::string_view(g).substr(a, b - a));

  std::string_view resto = g;
  while (!resto.empty() && resto.front() == '(') resto.remove_prefix(1);
  resto = resto.substr(0, resto.find(')'));
  std::string interior = recortar_espacios(resto);
  auto n = decimal(interior);
  if (!n) return g;
  std::string despues;
  size_t cierre = g.find(')');
  if (cierre != std::string::npos) {
    std::string_view tras = std::string_view(g).substr(cierre + 1);
    despues = recortar_espacios(tras.substr(0, tras.find(')')));
  }
  if (!despues.empty()) return despues;
  return *n < kGeneros.size() ? kGeneros[*n] : "";
}

std::optional<int64_t> anio_de_texto(std::string_view texto) {
  // Trimming the end as well changes nothing: white space is never one of the four digits.
  std::string s = recortar_espacios(texto);
  if (s.size() < 4) return std::nullopt;
  int64_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  if (v < 1000 || v > 2999) return std::nullopt;
  return v;
}

std::string tipo_imagen(std::string_view b) {
  if (b.size() >= 4 && std::memcmp(b.data(), "\x89PNG", 4) == 0) return "image/png";
  if (b.size() >= 4 && std::memcmp(b.data(), "GIF8", 4) == 0) return "image/gif";
  return "image/jpeg";
}

std::string data_uri_imagen(std::string_view bytes) {
  return "data:" + tipo_imagen(bytes) + ";base64," + codificar_base64(bytes);
}

EtiquetasArchivo leer_etiquetas(const std::string& ruta) {
  auto raiz = es_utf8_valido(ruta) ? raiz_nombre(ruta) : std::nullopt;
  EtiquetasArchivo r{raiz.value_or("Desconocido"), "Desconocido", 0, std::nullopt, ""};
  r.sin_duracion = "No se pudo leer el archivo como audio";
  try {
    auto a = abrir(ruta);
    auto d = duracion_medida(a);
    if (d) r.duracion = *d, r.sin_duracion.clear();
    else r.sin_duracion = d.error(), r.sin_duracion_del_proceso = a.error_del_proceso;
    if (!a.error.empty()) return r;
    auto& ref = a.ref;
    TagLib::Tag* t = etiqueta_primaria(ref.file());
    // Windows tools and most recorders name a WAV in its RIFF INFO chunk and never write ID3v2 to
    // it, so there the INFO items stand in for the missing ones.
    TagLib::Tag* info = nullptr;
    if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file()); w && w->hasInfoTag()) info = w->InfoTag();
    auto leer = [&](TagLib::String (TagLib::Tag::*item)() const, std::string& destino) {
      for (TagLib::Tag* de : {t, info})
        if (de) {
          if (auto s = recortar_espacios(utf8((de->*item)())); !s.empty()) {
            destino = std::move(s);
            return;
          }
        }
    };
    leer(&TagLib::Tag::title, r.titulo);
    leer(&TagLib::Tag::artist, r.artista);
    if (t)
      if (auto img = primera_imagen(ref.file(), t)) r.caratula = data_uri_imagen(*img);
  } catch (const std::exception&) {
    // Out of memory on a damaged length field and the like: keep what was read.
  }
  return r;
}

EtiquetasExtra leer_album_genero_anio(const std::string& ruta) {
  EtiquetasExtra r;
  try {
    auto a = abrir(ruta);
    if (!a.error.empty()) return r;
    TagLib::Tag* t = primera_etiqueta(a.ref.file());
    if (!t) return r;
    r.album = recortar_espacios(utf8(t->album()));
    if (auto g = genero_crudo(t)) r.genero = normalizar_genero(*g);
    if (auto y = texto_anio(t)) r.anio = anio_de_texto(*y);
  } catch (const std::exception&) {
  }
  return r;
}

Resultado<double> leer_duracion_audio(const std::string& ruta) {
  try {
    return duracion_medida(abrir(ruta));
  } catch (const std::exception&) {
    return fallo("No se pudo leer el archivo como audio");
  }
}

}  // namespace orquil
