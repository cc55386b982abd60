#pragma once
// What a stream thread tells the page: the event "orquil://estado-streaming" and its counters.
#include <cstdint>
#include <string>

#include "core/eventos.hpp"
#include "core/json.hpp"

namespace orquil {

inline constexpr const char* kEventoEstadoStreaming = "orquil://estado-streaming";

struct MetricasStreaming {
  double kbps_real = 0;
  double latencia_ms = -1;
  double envio_ms = 0;
  double cola_ms = 0;
  uint32_t cortes_audio = 0;
  uint32_t reconexiones = 0;
  uint64_t sesion_seg = 0;
  bool envio_lento = false;
};

struct EstadoStreaming {
  std::string id;
  std::string estado;  // "conectando", "conectado", "error", "desconectado"
  std::string mensaje;
  uint64_t bytes = 0;
  MetricasStreaming metricas;
};

json a_json(const MetricasStreaming& m);
json a_json(const EstadoStreaming& e);

// Emission failures are nobody's business but the page's.
void emitir_estado_streaming(Emisor& emisor, const EstadoStreaming& e);

}  // namespace orquil
