/*
 * Turns a stream's state and metrics into JSON, the metrics nested under "metricas", and emits
 * them as one event; anything thrown while converting or emitting is dropped, so the caller
 * carries on.
 */
#include "streaming/estado_streaming.hpp"

namespace orquil {

json a_json(const MetricasStreaming& m) {
  return json{{"kbps_real", m.kbps_real},       {"latencia_ms", m.latencia_ms},   {"envio_ms", m.envio_ms},
              {"cola_ms", m.cola_ms},           {"cortes_audio", m.cortes_audio}, {"reconexiones", m.reconexiones},
              {"sesion_seg", m.sesion_seg},     {"envio_lento", m.envio_lento}};
}

json a_json(const EstadoStreaming& e) {
  return json{{"id", e.id}, {"estado", e.estado}, {"mensaje", e.mensaje}, {"bytes", e.bytes},
              {"metricas", a_json(e.metricas)}};
}

void emitir_estado_streaming(Emisor& emisor, const EstadoStreaming& e) {
  try {
    emisor.emitir(kEventoEstadoStreaming, a_json(e));
  } catch (...) {
  }
}

}  // namespace orquil
