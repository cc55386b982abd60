#pragma once
// The engine: applies the play-out messages to EstadoMotor, opens the files it is asked to play
// and keeps an output open on the chosen card. `ejecutar_motor` (hilos_motor.hpp) runs one of these
// on its own thread; tests drive one by hand with a pumped device layer and a clock of their own.
//
// Files are opened off the engine thread, one open at a time per way: the decks (songs and what
// acts on them) and the cartridges. A message waits only for earlier messages of its own way, so a
// file that is slow to open delays neither a cartridge nor a level change, and a pause still comes
// after the song it pauses.
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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
  // Opens a file to play; empty = Decodificador::abrir_archivo. Tests slow it down.
  std::function<Resultado<std::unique_ptr<Decodificador>>(const std::string&)> abrir_archivo = {};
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
  // After every wait of the loop: reopens a missing or stalled output, and moves it when the sound
  // server came or went; tells the page whether the air plays on the null output for want of one.
  void vigilar_salida();
  void aplicar(ComandoMotor c);
  // Applies the opens that have finished, and the messages that waited behind them.
  void atender_aperturas();
  // Whether an open is running (the thread then looks back soon instead of sleeping).
  bool abriendo() const;
  // How long the thread may wait for a message before it must look again: 5 ms while a file opens,
  // half a second while the sound server may come or go, else until the output, pulling no more,
  // would count as stalled, or a missing one may be opened again. Nothing else changes by itself.
  std::chrono::milliseconds espera() const;
  // Waits for every open running or queued and applies it (tests, and messages that must follow).
  void esperar_aperturas();
  // (Re)opens the output on the chosen card, else the default one. Never fails to the caller.
  void abrir_salida_audio();
  // Frees, outside the mix lock, the sources the mixer let go of.
  void recoger();

  int pista_actual() const { return pista_actual_; }
  bool hay_salida() const { return salida_ != nullptr; }
  LectorFuentes& lector() { return lector_; }

 private:
  // A file opened for a deck (counted by the silence meter, from `inicio`) or a cartridge, decoded
  // ahead; runs off the engine thread and touches no engine state.
  struct Abierta {
    std::shared_ptr<FuenteArchivo> fuente;
    uint64_t muestras_por_segundo = 0;
  };
  Resultado<Abierta> abrir_archivo(const std::string& ruta, float inicio, bool cancion);
  // Messages of one way, in order; at most one open runs for it.
  struct ColaVia {
    std::deque<ComandoMotor> cola;
    std::optional<ComandoMotor> esperando;  // the message whose file is opening
    std::future<Resultado<Abierta>> apertura;
    std::jthread abre;  // the `abre-archivo` thread behind `apertura`: a pending one is joined
  };
  void avanzar(ColaVia& c);
  void ejecutar(ComandoMotor c, Resultado<Abierta>* abierta);
  void reportar(const char* evento, const std::string& ruta, const std::string& mensaje);
  // `orquil://servidor-sonido` {conectado} when the sound server's absence changed since last said.
  void avisar_servidor();

  PiezasMotor p_;
  EstadoMotor& e_;
  int pista_actual_ = 0;
  std::unique_ptr<FlujoAudio> salida_;
  int64_t ultima_apertura_;
  uint64_t generacion_ = 0;            // the layer's seguir_servidor() when the output was opened
  bool sin_servidor_avisado_ = false;  // the page starts out assuming a sound server
  LectorFuentes lector_;
  // Last, so that a pending open (which uses the members above) is waited for first.
  ColaVia pistas_, cartuchos_;
};

// Error events of the engine: `orquil://error-cancion` and `orquil://error-cartucho`.
struct ErrorAudio {
  std::string ruta;
  std::string mensaje;
};
void emitir_error_audio(Emisor& emisor, const std::string& evento, const ErrorAudio& error);

}  // namespace orquil
