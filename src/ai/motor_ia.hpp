#pragma once
// The one way every AI feature asks a model: caps, provider, the request in the provider's style
// (or through the maker's credit), the reply read back, priced and recorded in `ia_uso`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ai/registros_ia.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

struct PedidoIA {
  std::string sistema;
  std::vector<MensajeIA> mensajes;
  std::vector<HerramientaIA> herramientas;
  uint32_t max_tokens = 1024;
  std::string origen;  // "prueba", "chat", "programacion", "ubicar", "locucion"
};

struct RespuestaIA {
  std::string texto;
  std::vector<LlamadaIA> llamadas;
  int64_t tokens_entrada = 0;
  int64_t tokens_salida = 0;
  double costo = 0;
  std::string modelo;
  std::string proveedor;
};

// What tests and benchmarks may change; the program uses the defaults.
struct AjustesLlamadaIA {
  std::function<int64_t()> reloj;  // Unix ms; empty = ahora_ms
  std::chrono::milliseconds conexion{15'000};
  std::chrono::milliseconds total{180'000};
};

// No database connection is held while the request travels (up to 180 s).
Resultado<RespuestaIA> llamar_ia(const std::filesystem::path& carpeta_datos, const PedidoIA& pedido,
                                 const AjustesLlamadaIA& ajustes = {});
Resultado<RespuestaIA> llamar_ia(const Contexto& ctx, const PedidoIA& pedido);

}  // namespace orquil
