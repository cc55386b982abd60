#include "log/cancion_log.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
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

// The categories met while reading songs, each kept once: a reading meets a handful, row after
// row, so the last one found is tried first.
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

 private:
  std::vector<std::shared_ptr<const CategoriaDeCancion>> vistas_;
  size_t ultima_ = 0;
};

// The position of a song's column `n`, counted from its first.
template <NombreColumna n>
constexpr int col = columna<kListaCancion, n>();

// One song from the columns at `primera`; false for a row of the wrong types.
bool leer_cancion(const Sentencia& s, int primera, CategoriasLeidas& categorias, CancionLog& c) {
  LectorFila f(s);
  c.id = f.entero(primera + col<"id">);
  f.texto(primera + col<"ruta">, c.ruta);
  f.texto(primera + col<"titulo">, c.titulo);
  f.texto(primera + col<"artista">, c.artista);
  c.duracion = f.real(primera + col<"duracion">);
  c.categoria_id = f.opt_entero(primera + col<"categoria_id">);
  const std::optional<std::string_view> nombre = f.opt_vista(primera + col<"categoria">);
  const std::optional<std::string_view> clase = f.opt_vista(primera + col<"clase">);
  f.texto(primera + col<"uso">, c.uso);
  const std::optional<double> real = f.opt_real(primera + col<"duracion_archivo">);
  if (!f.ok()) return false;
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
        if (!leer_cancion(s, 0, categorias, c)) return std::nullopt;
        return c.id;
      });
    return canciones;
  });
}

struct CancionesAdjuntas::Categorias : CategoriasLeidas {};

CancionesAdjuntas::CancionesAdjuntas() : categorias_(std::make_unique<Categorias>()) {}
CancionesAdjuntas::~CancionesAdjuntas() = default;

void CancionesAdjuntas::fila(const Sentencia& s, int primera) {
  canciones.agregar_leyendo([&](CancionLog& c) -> std::optional<int64_t> {
    if (!leer_cancion(s, primera, *categorias_, c)) return std::nullopt;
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
      if (leer_cancion(s, 1, categorias, c)) canciones.emplace_back(c.id, std::move(c));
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
