#pragma once
// Import of files and folders into the catalogue: tags, cover and first measurement of every
// file on a few worker threads, written in batches as results arrive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/respuesta.hpp"
#include "core/resultado.hpp"
#include "library/analisis.hpp"
#include "library/cancion.hpp"
#include "library/etiquetas.hpp"

namespace orquil {

class Contexto;

inline constexpr const char* kOrigenCarpeta = "carpeta";
inline constexpr const char* kOrigenSuelta = "suelta";
inline constexpr unsigned kMaxHilosImportacion = 6;
// Rows per transaction; a cap on the covers held also closes a batch early.
inline constexpr size_t kLoteImportacion = 200;
inline constexpr size_t kBytesLoteImportacion = 32u << 20;

struct ArchivoImportacion {
  std::string ruta;
  std::string origen;  // "carpeta" or "suelta"
};

struct EntradaImportacion {
  EtiquetasArchivo etiquetas;
  EtiquetasExtra extra;
  double loudness = -99.0;
  std::optional<ResultadoAnalisis> analisis;
  std::string rechazo;               // why the file is not stored: its name, or its length could not be measured
  bool rechazo_del_proceso = false;  // see ArchivoRechazado::propio
};

// Why a file whose path is not UTF-8 (a name copied from an older system, say) is left out.
inline constexpr const char* kMotivoNombreNoUtf8 =
    "Su nombre no está escrito en UTF-8 (quizá viene de una copia antigua); cámbiale el nombre para importarlo";

// A file of the list left out of the catalogue (its row, if it had one, untouched), and why.
struct ArchivoRechazado {
  std::string ruta;
  std::string motivo;
  // The reason is the file's (its content, gone meanwhile), not this process's (no descriptor
  // free, no memory, the decoder's libraries not loaded), which says nothing of the file.
  bool propio = true;
};

// A file's name as the operator reads it: the bytes that are not UTF-8 shown as U+FFFD.
std::string nombre_para_mostrar(const std::string& ruta);

// What the operator reads of the files an import left out: each by name with its reason (the first
// few, then how many more), and whether the others went in.
std::string texto_rechazos(const std::vector<ArchivoRechazado>& rechazados, size_t total);

// An import of `total` files fails only when it stored none of them and some were left out for a
// reason not their own: then its answer is that error. Files refused for their own reasons, or
// beside files that went in, are answered with the songs, never as a failure.
Resultado<void> fallo_si_nada_entro(const std::vector<ArchivoRechazado>& rechazados, size_t total);

// The answer of an import, a folder scan or a re-sync: the list of songs it answers (`canciones`,
// already JSON) as it is when every file went in; beside files left out,
// {"canciones": that list, "rechazados": [{"ruta", "archivo", "motivo"}, ...]} in list order, so a
// caller that reads the list goes on working whenever it did.
TextoJson respuesta_importacion(TextoJson canciones, const std::vector<ArchivoRechazado>& rechazados);

struct ProgresoImportacion {
  uint64_t actual = 0;
  uint64_t total = 0;
  std::string archivo;
  std::string etapa;  // "midiendo", "guardando" or "listo"
};
json a_json(const ProgresoImportacion& p);

// "mp3", "wav", "flac", "ogg" or "m4a", whatever the letter case.
bool es_extension_audio(const std::string& ruta);

// Appends every audio file under the folder (links followed, each folder visited once), names that
// are not valid UTF-8 included: the import names those among the files it leaves out. Never fails.
void buscar_audios_en_carpeta(const std::string& carpeta, std::vector<std::string>& salida);

// Path order: component by component, each by its bytes.
bool ruta_menor(const std::string& a, const std::string& b);

// The import list of the given files and folders: folders' audio files in path order, loose audio
// files by themselves, duplicates dropped (the first occurrence keeps its place and origin).
std::vector<ArchivoImportacion> construir_lista_importacion(const std::vector<std::string>& rutas);

// Imports a list: reads and measures on up to 6 workers, writes as results arrive, emits the
// progress events. Batches committed before a failure stay. A file whose length cannot be measured
// (its content, a library missing, no descriptor free) is not stored as if it had been: it is left
// out and answered, the rest goes in. `num_hilos` 0 takes the usual count (benchmarks compare
// other counts).
Resultado<std::vector<ArchivoRechazado>> importar_archivos(Contexto& ctx, const std::vector<ArchivoImportacion>& lista,
                                                           unsigned num_hilos = 0);

struct ResultadoImportacion {
  std::vector<Cancion> canciones;  // the songs of the list, read back after the import, in list order
  std::vector<ArchivoRechazado> rechazados;
};

// The body of `importar_rutas`: the list, the import, then every imported song read back, and the
// files left out with their reasons (an error only as fallo_si_nada_entro says).
Resultado<ResultadoImportacion> procesar_rutas_importacion(Contexto& ctx, const std::vector<std::string>& rutas);

// Gives every song without a category the category named like its trimmed genre (NOCASE); runs
// on the caller's connection and transaction. Answers the number of songs changed.
Resultado<int64_t> asignar_categoria_por_genero(Bd& bd);

void emitir_progreso_importacion(Contexto& ctx, const ProgresoImportacion& p);

}  // namespace orquil
