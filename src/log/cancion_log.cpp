#include "log/cancion_log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "log/etiqueta_clase.hpp"
#include "log/tiempos_log.hpp"
#include "scheduling/candidatos.hpp"

namespace orquil {

std::string titulo_de_cancion(const std::string& titulo, const std::string& ruta) {
  if (!recortar_espacios(titulo).empty()) return titulo;
  const std::string nombre = std::filesystem::path(ruta).filename().string();
  if (nombre.empty() || nombre == "." || nombre == ".." || !es_utf8_valido(nombre)) return "Sin título";
  // Cut before the last dot, unless that dot is the name's first character (".intro").
  const auto punto = nombre.rfind('.');
  if (punto == std::string::npos || punto == 0) return nombre;
  return nombre.substr(0, punto);
}

namespace {

const std::optional<std::string> kSinTexto;

}  // namespace

const std::optional<std::string>& CancionLog::nombre_categoria() const { return categoria ? categoria->nombre : kSinTexto; }
const std::optional<std::string>& CancionLog::clase() const { return categoria ? categoria->clase : kSinTexto; }

namespace {

// The categories and uses met while reading songs, each kept once: a reading meets a handful,
// row after row, so the last category found is tried first.
class CategoriasLeidas {
 public:
  std::shared_ptr<const CategoriaDeCancion> de(std::optional<std::string_view> nombre,
                                               std::optional<std::string_view> clase) {
    if (!nombre && !clase) return nullptr;
    auto igual = [&](const CategoriaDeCancion& c) {
      return c.nombre.has_value() == nombre.has_value() && c.clase.has_value() == clase.has_value() &&
             (!nombre || *c.nombre == *nombre) && (!clase || *c.clase == *clase);
    };
    if (ultima_ < vistas_.size() && igual(*vistas_[ultima_])) return vistas_[ultima_];
    for (ultima_ = 0; ultima_ < vistas_.size(); ++ultima_)
      if (igual(*vistas_[ultima_])) return vistas_[ultima_];
    auto nueva = std::make_shared<const CategoriaDeCancion>(
        CategoriaDeCancion{nombre ? std::optional<std::string>(*nombre) : std::nullopt,
                           clase ? std::optional<std::string>(*clase) : std::nullopt});
    vistas_.push_back(nueva);
    return nueva;
  }
  // The shared copy of a use, found among those of this reading before the process's.
  TextoCompartido uso(std::string_view texto) {
    for (const TextoCompartido& u : usos_)
      if (u == texto) return u;
    usos_.emplace_back(texto);
    return usos_.back();
  }
  // The shared copy of an artist: a library names each many times, so each is found once among
  // the process's texts and then among this reading's, in a flat table whose slot is one probe
  // away (a node per artist would be a cache miss per song).
  TextoCompartido artista(std::string_view texto) {
    if (texto.empty()) return {};
    const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(texto));
    if (ranuras_.empty()) ranuras_.resize(1024);
    for (size_t i = hash & (ranuras_.size() - 1);; i = (i + 1) & (ranuras_.size() - 1)) {
      Ranura& r = ranuras_[i];
      if (r.artista == kVacia) {
        r = Ranura{hash, static_cast<uint32_t>(artistas_.size())};
        artistas_.emplace_back(texto);
        if (artistas_.size() * 2 > ranuras_.size()) crecer();
        return artistas_.back();
      }
      if (r.hash == hash && artistas_[r.artista] == texto) return artistas_[r.artista];
    }
  }

 private:
  static constexpr uint32_t kVacia = UINT32_MAX;
  struct Ranura {
    uint32_t hash = 0;
    uint32_t artista = kVacia;
  };
  void crecer() {
    std::vector<Ranura> viejas(ranuras_.size() * 2);
    viejas.swap(ranuras_);
    for (const Ranura& r : viejas)
      if (r.artista != kVacia) {
        size_t i = r.hash & (ranuras_.size() - 1);
        while (ranuras_[i].artista != kVacia) i = (i + 1) & (ranuras_.size() - 1);
        ranuras_[i] = r;
      }
  }
  std::vector<Ranura> ranuras_;
  std::vector<TextoCompartido> artistas_;
  std::vector<std::shared_ptr<const CategoriaDeCancion>> vistas_;
  size_t ultima_ = 0;
  std::vector<TextoCompartido> usos_;
};

// Where a row holds each column of a song.
struct PosicionesCancion {
  int id, ruta, titulo, artista, duracion, categoria_id, categoria, clase, uso, duracion_archivo;
};

// A song's own columns, from `primera` on.
template <NombreColumna n>
constexpr int col = columna<kListaCancion, n>();
constexpr PosicionesCancion propias(int primera) {
  return {primera + col<"id">,        primera + col<"ruta">,
          primera + col<"titulo">,    primera + col<"artista">,
          primera + col<"duracion">,  primera + col<"categoria_id">,
          primera + col<"categoria">, primera + col<"clase">,
          primera + col<"uso">,       primera + col<"duracion_archivo">};
}
// Beside a candidate's columns (from the row's first), with the song's own from `primera` on.
template <NombreColumna n>
constexpr int cand = columna<kCamposCandidato, n>();
template <NombreColumna n>
constexpr int adj = columna<kListaCancionAdjunta, n>();
constexpr PosicionesCancion adjuntas(int primera) {
  return {cand<"id">,
          primera + adj<"ruta">,
          cand<"titulo">,
          cand<"artista">,
          cand<"duracion">,
          cand<"categoria_id">,
          primera + adj<"categoria">,
          primera + adj<"clase">,
          cand<"uso">,
          primera + adj<"duracion_archivo">};
}

// One song from the columns at `p`; false for a row of the wrong types. `candidato`, when given, is
// the candidate read from the same row: the columns it shares with the song are taken from it, as
// read and checked already.
bool leer_cancion(const Sentencia& s, const PosicionesCancion& p, CategoriasLeidas& categorias, CancionLog& c,
                  const Candidato* candidato = nullptr) {
  LectorFila f(s);
  std::optional<std::string_view> uso;
  if (candidato) {
    c.id = candidato->id;
    c.titulo = candidato->titulo;
    c.duracion = candidato->duracion;
    c.categoria_id = candidato->categoria_id;
    c.uso = candidato->uso;
  } else {
    c.id = f.entero(p.id);
    f.texto(p.titulo, c.titulo);
    c.duracion = f.real(p.duracion);
    c.categoria_id = f.opt_entero(p.categoria_id);
    uso = f.opt_vista(p.uso);
  }
  f.texto(p.ruta, c.ruta);
  const std::optional<std::string_view> artista = f.opt_vista(p.artista);
  const std::optional<std::string_view> nombre = f.opt_vista(p.categoria);
  const std::optional<std::string_view> clase = f.opt_vista(p.clase);
  const std::optional<double> real = f.opt_real(p.duracion_archivo);
  // Neither is null in a song that is read: the artist is required and the use has its default.
  if (!f.ok() || !artista || (!candidato && !uso)) return false;
  c.artista = categorias.artista(*artista);
  if (!candidato) c.uso = categorias.uso(*uso);
  c.categoria = categorias.de(nombre, clase);
  // Cue points set by hand can make the played length infinite: the file's own length stands.
  if (!std::isfinite(c.duracion)) c.duracion = real && std::isfinite(*real) ? std::max(*real, 1.0) : 1.0;
  // Only a blank title is replaced: the usual one, starting with a printable ASCII character,
  // stays where it was read without being trimmed into a copy first.
  const unsigned char primer = c.titulo.empty() ? 0 : static_cast<unsigned char>(c.titulo[0]);
  if (primer <= 0x20 || primer >= 0x7f) c.titulo = titulo_de_cancion(c.titulo, c.ruta);
  return true;
}

}  // namespace

Resultado<CancionesLog> cargar_canciones_log(Bd& bd) {
  return capturar_bd([&] {
    CategoriasLeidas categorias;
    CancionesLog canciones;
    canciones.reserve(canciones_previstas(bd));
    // In id order, as the candidates are read: each song's place is at the end.
    auto s = bd.preparar(std::string("SELECT ") + kColumnasCancion +
                         " FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id ORDER BY c.id");
    while (s.paso())
      canciones.agregar_leyendo([&](CancionLog& c) -> std::optional<int64_t> {
        if (!leer_cancion(s, propias(0), categorias, c)) return std::nullopt;
        return c.id;
      });
    return canciones;
  });
}

struct CancionesAdjuntas::Categorias : CategoriasLeidas {};

CancionesAdjuntas::CancionesAdjuntas() : categorias_(std::make_unique<Categorias>()) {}
CancionesAdjuntas::~CancionesAdjuntas() = default;

void CancionesAdjuntas::fila(const Sentencia& s, int primera, const Candidato* candidato) {
  canciones.agregar_leyendo([&](CancionLog& c) -> std::optional<int64_t> {
    if (!leer_cancion(s, adjuntas(primera), *categorias_, c, candidato)) return std::nullopt;
    return c.id;
  });
}

Resultado<CancionesLog> cargar_canciones_log_cambiadas(Bd& bd, int64_t desde_version, std::vector<int64_t>& ids) {
  return capturar_bd([&] {
    CategoriasLeidas categorias;
    std::vector<CancionesLog::value_type> canciones;
    auto s = bd.consultar(std::string("SELECT k.cancion_id, ") + kColumnasCancion +
                              " FROM canciones_cambiadas k LEFT JOIN canciones c ON c.id = k.cancion_id "
                              "LEFT JOIN categorias cat ON cat.id = c.categoria_id WHERE k.version > ?1",
                          desde_version);
    while (s.paso()) {
      ids.push_back(s.entero(0));
      if (s.tipo(1) == SQLITE_NULL) continue;  // taken out of the library
      CancionLog c;
      if (leer_cancion(s, propias(1), categorias, c)) canciones.emplace_back(c.id, std::move(c));
    }
    return CancionesLog::de_filas(std::move(canciones));
  });
}

ItemLog item_de_cancion(int64_t cancion_id, const CancionLog& cancion, int64_t inicio_seg, int64_t hora,
                        std::string clock, std::vector<std::string> avisos, std::string motivo) {
  ItemLog i;
  i.hora = segundos_a_hora(inicio_seg);
  i.bloque_hora = hora;
  i.titulo = cancion.titulo;
  i.artista = cancion.artista;
  i.categoria = etiqueta_de_clase(cancion.clase());
  i.categoria_musical = cancion.nombre_categoria();
  i.tipo = "cancion";
  i.ruta = cancion.ruta;
  i.cancion_id = cancion_id;
  i.duracion = cancion.duracion;
  i.clock = std::move(clock);
  i.avisos = std::move(avisos);
  i.motivo = std::move(motivo);
  return i;
}

}  // namespace orquil
