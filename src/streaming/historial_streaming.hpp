#pragma once
// The history of each account's streams: one row per thing that happened, never changed afterwards.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"

namespace orquil {

struct EventoStreaming {
  int64_t fecha = 0;
  std::string tipo;
  std::string mensaje;
  int64_t duracion_seg = 0;
};
json a_json(const EventoStreaming& e);

// The table is not part of the opening schema: every user creates it when missing.
void asegurar_tabla_eventos_streaming(Bd& bd);

// Writes one row with its own connection. Never reports: a lost history row must not stop a stream.
void anotar_evento_streaming(const std::filesystem::path& carpeta_datos, std::string_view cuenta,
                             std::string_view tipo, std::string_view mensaje, int64_t duracion_seg);

// Newest first, at most min(limite, 2000). Database failures throw ErrorBd.
std::vector<EventoStreaming> leer_eventos_streaming(Bd& bd, const std::string& cuenta, uint32_t limite);

// A stored `fecha`: optional sign and digits fitting 64 bits; anything else reads as 0.
int64_t leer_fecha_evento(std::string_view texto);

}  // namespace orquil
