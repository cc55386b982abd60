#pragma once
// The thread of one running stream account: attempts, login, the send loop, history rows, events and
// the waits between retries (5, 10, 20, 40, 60, 60 … s, back to 5 after a login).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/estado_motor.hpp"
#include "core/eventos.hpp"
#include "core/resultado.hpp"
#include "streaming/config_streaming.hpp"
#include "streaming/envio_streaming.hpp"

namespace orquil {

// The open source connection as the thread sees it.
class CanalFuente {
 public:
  virtual ~CanalFuente() = default;
  virtual Resultado<void> escribir(std::string_view datos) = 0;
  virtual void apagar() = 0;
};

// Everything of the outside world the thread touches, so tests can run it on a fake clock.
struct EntornoTransmision {
  RelojEnvio reloj;
  std::function<Resultado<std::unique_ptr<CanalFuente>>(const ConfigStreaming&)> conectar;
  std::function<double(const ConfigStreaming&)> medir_latencia;
  // Runs the periodic probe away from the send loop, so a dead port never stalls the audio.
  std::function<void(std::function<void()>)> en_segundo_plano;
};

EntornoTransmision entorno_transmision_real(TiemposConexion t = {});

// What the thread owns: shared copies only, never the context, so it may outlive every command.
struct PiezasTransmision {
  std::filesystem::path carpeta_datos;
  std::shared_ptr<Emisor> emisor;
  std::shared_ptr<EstadoMotor> motor;
  std::string id;
  ConfigStreaming config;
  std::shared_ptr<std::atomic<bool>> parar;
  bool reconectar = true;
  EntornoTransmision entorno;
};

void transmitir_streaming(PiezasTransmision p);

}  // namespace orquil
