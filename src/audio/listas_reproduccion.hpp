#pragma once
// M3U and PLS playlists that stations publish instead of their stream's own link.
#include <string>
#include <string_view>

#include "core/resultado.hpp"
#include "core/rutinas.hpp"

namespace orquil {

// Bytes read from a playlist are cut at this size (the chunk that reaches it is kept whole).
inline constexpr size_t kMaximoLista = 65536;

// Whether a reply is a playlist: by its content type, or by the link's path before any "?" or "#".
bool es_lista_reproduccion(std::string_view tipo_contenido, std::string_view enlace);

// The first http:// or https:// link of a playlist's bytes (the File1= entries of PLS, the plain
// lines of M3U). Refuses HLS segment lists and lists without a stream link, with the operator's text.
Resultado<std::string> enlace_de_lista(std::string_view bytes);

}  // namespace orquil
