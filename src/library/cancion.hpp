#pragma once
// The song record handed to the page and to other subsystems, and the one query it is built from.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/respuesta.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

using Vacio = std::pair<double, double>;  // [inicio, fin] in seconds

struct Cancion {
  int64_t id = 0;
  std::string ruta;
  std::string titulo;
  std::string artista;
  double duracion = 0;
  double loudness_lufs = -99.0;
  float ganancia = 1.0f;
  std::string origen = "carpeta";
  std::string album;
  std::string genero;
  std::optional<int64_t> anio;
  std::optional<int64_t> categoria_id;
  std::optional<std::string> categoria;
  std::optional<std::string> categoria_clase;
  bool editado = false;
  int64_t prioridad = 1;
  std::string uso = "normal";
  std::optional<double> cue_in;
  std::optional<double> cue_out;
  std::optional<double> mix_out;
  std::optional<double> intro_fin;
  std::vector<Vacio> vacios;
  std::optional<double> pico;
  std::optional<int64_t> recortes;
  bool analizado = false;
  bool puntos_editados = false;
  std::optional<int64_t> pisador_id;
  std::optional<double> pisador_seg;
  std::optional<double> pisador_nivel;
  std::optional<double> categoria_mezcla;
  std::optional<double> pico_muestra;  // largest |sample| of any channel; none before it was measured
};

// The song query, the record's columns in its order; callers append " ORDER BY ..." or " WHERE ...".
extern const std::string kConsultaCanciones;
// Paths are unique, so the order is total: two readings of one snapshot give the rows alike.
inline constexpr const char* kOrdenCanciones = " ORDER BY c.titulo COLLATE NOCASE ASC, c.ruta";
inline constexpr const char* kFiltroRuta = " WHERE c.ruta = ?1";

// One row of the song query; the error names the first column that is not of its type.
Resultado<Cancion> leer_fila_cancion(const Sentencia& fila);

// The highest sample a song's gain may bring it to: -1 dBFS.
inline constexpr double kPicoMaximoAlAire = 0.8912509381337456;

// The linear factor that brings a song to -16 LUFS, held to 0.3 .. 3.0 (1.0 when unmeasured), and
// held so that the song's largest sample stays at or under -1 dBFS: a quiet, dynamic recording
// plays quieter than the target rather than clipped. A song whose sample peak was never measured
// is never raised.
float ganancia_para(double loudness_lufs, std::optional<double> pico_muestra);

// The stored `vacios` text; anything but an array of [number, number] pairs reads as no gaps.
std::vector<Vacio> parsear_vacios(const std::optional<std::string>& texto);

// The whole catalogue, read fresh on its own connection, in list order.
Resultado<std::vector<Cancion>> listar_canciones(const Contexto& ctx);
Resultado<std::vector<Cancion>> listar_canciones(Bd& bd);

// The list order: stable, by the Unicode lower-case title, byte by byte.
void ordenar_por_titulo(std::vector<Cancion>& canciones);

// The songs whose file lies under `carpeta` (that folder itself, never a sibling that merely
// shares the prefix), sorted by path.
std::vector<Cancion> canciones_de_carpeta(std::vector<Cancion> todas, const std::string& carpeta);

json cancion_a_json(const Cancion& c);
json serializar_canciones(const std::vector<Cancion>& canciones);
// The same list as JSON text, written without building the value: byte for byte the text of
// serializar_canciones. Lists of the whole catalogue are answered this way.
TextoJson texto_canciones(const std::vector<Cancion>& canciones);
// The whole catalogue as that text, written row by row as the query gives them, without the list:
// byte for byte texto_canciones(listar_canciones()).
Resultado<TextoJson> texto_biblioteca(Bd& bd);
Resultado<TextoJson> texto_biblioteca(const Contexto& ctx);
// The same text appended to `destino`; with `entregar`, handed to it a piece at a time as the rows
// are read (what the page's song list is sent as: the whole text is never held at once).
Resultado<void> escribir_biblioteca(Bd& bd, std::string& destino, const Entregar* entregar);
// The whole catalogue written that way on its own connection, each time it is sent.
FuenteJson fuente_biblioteca(const Contexto& ctx);
// The songs under `carpeta` the same way: byte for byte texto_canciones(canciones_de_carpeta(...)).
Resultado<void> escribir_canciones_carpeta(Bd& bd, const std::string& carpeta, std::string& destino,
                                           const Entregar* entregar);
FuenteJson fuente_canciones_carpeta(const Contexto& ctx, std::string carpeta);

}  // namespace orquil
