#pragma once
// The engine: applies the play-out messages to EstadoMotor, opens the files it is asked to play
// and keeps an output open on the chosen card. `ejecutar_motor` (hilos_motor.hpp) runs one of these
// on its own thread; tests drive one by hand with a pumped device layer and a clock of their own.
#include <memory>
#include <optional>
#include <string>

#include "audio/capa_audio.hpp"
#include "audio/comando_motor.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_archivo.hpp"
#include "audio/medidor_silencio.hpp"
#include "audio/mezclador.hpp"
#include "audio/salida_elegida.hpp"
#include "core/eventos.hpp"

namespace orquil {

struct PiezasMotor {
  std::shared_ptr<EstadoMotor> estado;
  std::shared_ptr<CapaAudio> capa;
  std::shared_ptr<SalidaElegida> salida;
  std::shared_ptr<MedidorSilencio> medidor;
  std::shared_ptr<Emisor> emisor;
};

class Motor {
 public:
  // The output is reopened when none is open, or when no block was begun for more than this...
  static constexpr int64_t kSalidaParadaMs = 2000;
  // ...but not more often than this.
  static constexpr int64_t kEntreAperturasMs = 3000;

  // With `lector_propio` false no reader thread runs: the caller decodes ahead with lector().
  explicit Motor(PiezasMotor piezas, bool lector_propio = true);
  ~Motor();
  Motor(const Motor&) = delete;

  // Thread start: opens the output once.
  void arrancar();
  // After every wait of the loop: reopens a missing or stalled output.
  void vigilar_salida();
  void aplicar(ComandoMotor c);
  // (Re)opens the output on the chosen card, else the default one. Never fails to the caller.
  void abrir_salida_audio();
  // Frees, outside the mix lock, the sources the mixer let go of.
  void recoger();

  // A song ready for a deck (decoded ahead, counted by the silence meter), or the message.
  Resultado<std::shared_ptr<FuenteArchivo>> abrir_cancion(const std::string& ruta, float inicio);
  // A cartridge: the same without the meter and without a start position.
  Resultado<std::shared_ptr<FuenteArchivo>> abrir_cartucho(const std::string& ruta);

  int pista_actual() const { return pista_actual_; }
  bool hay_salida() const { return salida_ != nullptr; }
  LectorFuentes& lector() { return lector_; }

 private:
  Resultado<std::unique_ptr<Decodificador>> abrir_decodificador(const std::string& ruta);
  void reportar(const char* evento, const std::string& ruta, const std::string& mensaje);

  PiezasMotor p_;
  EstadoMotor& e_;
  int pista_actual_ = 0;
  std::unique_ptr<FlujoAudio> salida_;
  int64_t ultima_apertura_;
  LectorFuentes lector_;
};

// Error events of the engine: `orquil://error-cancion` and `orquil://error-cartucho`.
struct ErrorAudio {
  std::string ruta;
  std::string mensaje;
};
void emitir_error_audio(Emisor& emisor, const std::string& evento, const ErrorAudio& error);

}  // namespace orquil
