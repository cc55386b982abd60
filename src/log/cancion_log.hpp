#pragma once
// The library as a final log needs it: each song with what its items show, and the one builder of
// a song's item. Shared by the log generator and the commercial break builder, so this header
// includes nothing of either.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/columnas.hpp"
#include "core/resultado.hpp"
#include "core/tabla_por_id.hpp"
#include "log/log_final.hpp"
#include "scheduling/candidatos.hpp"

namespace orquil {

// A category's name and class as the items of its songs show them, none when the song's category
// has no row. Kept once per category and shared by its songs: a library of 200,000 songs would
// otherwise hold each category's texts 200,000 times, tens of megabytes a fresh start must fill.
struct CategoriaDeCancion {
  std::optional<std::string> nombre;
  std::optional<std::string> clase;
};

struct CancionLog {
  int64_t id = 0;
  std::string ruta;
  std::string titulo;  // never blank: the file name stands in for a blank title
  TextoCompartido artista;  // an artist's songs share one copy
  double duracion = 1.0;  // playable seconds, at least 1
  std::optional<int64_t> categoria_id;
  std::shared_ptr<const CategoriaDeCancion> categoria;  // null: no category row, as both texts none
  TextoCompartido uso = uso_normal();                   // a library has a handful: one copy each, not one per song

  const std::optional<std::string>& nombre_categoria() const;
  const std::optional<std::string>& clase() const;
};

// Song id -> song; iterated in ascending id.
using CancionesLog = TablaPorId<CancionLog>;

// The columns of a song, read from the songs `c` joined to their categories `cat`. The library's
// change log must note a song whenever one of its columns named here changes.
inline constexpr auto kListaCancion = std::to_array<Columna>({
    {"id", "c.id"},
    {"ruta", "c.ruta"},
    {"titulo", "c.titulo"},
    {"artista", "c.artista"},
    {"duracion", "MAX(1.0, COALESCE(c.mix_out, c.cue_out, c.duracion) - COALESCE(c.cue_in, 0))"},
    {"categoria_id", "c.categoria_id"},
    {"categoria", "cat.nombre"},
    {"clase", "cat.clase"},
    {"uso", "COALESCE(c.uso, 'normal')"},
    {"duracion_archivo", "c.duracion"},  // the file's own length, where cue points make the played one infinite
});
inline constexpr const char* kColumnasCancion = texto_columnas<kListaCancion>;

// What a song has beyond a rotation candidate's columns: read beside them, a song takes its id,
// title, artist, length, category and use from the candidate's own columns of the same row, so the
// one pass over the library neither computes nor copies them twice.
inline constexpr auto kListaCancionAdjunta = std::to_array<Columna>({
    {"ruta", "c.ruta"},
    {"categoria", "cat.nombre"},
    {"clase", "cat.clase"},
    {"duracion_archivo", "c.duracion"},
});
inline constexpr const char* kColumnasCancionAdjunta = texto_columnas<kListaCancionAdjunta>;

// Every readable row of the library with its category; rows of the wrong types are skipped.
Resultado<CancionesLog> cargar_canciones_log(Bd& bd);
// The library's songs read in the rotation candidates' own pass over the library (see
// LecturaAdjunta): what cargar_canciones_log gives, row for row, without a second scan.
class CancionesAdjuntas : public LecturaAdjunta {
 public:
  CancionesAdjuntas();
  ~CancionesAdjuntas() override;
  const char* columnas() const override { return kColumnasCancionAdjunta; }
  void reservar(size_t previstas) override { canciones.reserve(previstas); }
  void fila(const Sentencia& s, int primera, const Candidato* candidato) override;

  CancionesLog canciones;

 private:
  struct Categorias;
  std::unique_ptr<Categorias> categorias_;
};

// The songs the library's change log names after `desde_version`: every id named is added to
// `ids`, and the readable rows of those still in the library are the answer.
Resultado<CancionesLog> cargar_canciones_log_cambiadas(Bd& bd, int64_t desde_version, std::vector<int64_t>& ids);

// The item of a song starting `inicio_seg` seconds after midnight, in the hour block `hora`.
ItemLog item_de_cancion(int64_t cancion_id, const CancionLog& cancion, int64_t inicio_seg, int64_t hora,
                        std::string clock, std::vector<std::string> avisos, std::string motivo);

// The title shown for a song: the stored one unless blank, else the file name without extension,
// else "Sin título".
std::string titulo_de_cancion(const std::string& titulo, const std::string& ruta);

}  // namespace orquil
