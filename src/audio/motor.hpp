#pragma once
// The engine: applies the play-out messages to EstadoMotor, opens the files it is asked to play
// and keeps an output open on the chosen card. `ejecutar_motor` (hilos_motor.hpp) runs one of these
// on its own thread; tests drive one by hand with a pumped device layer and a clock of their own.
//
// Files are opened off the engine thread, one open at a time per way: the decks (songs and what
// acts on them) and the cartridges. A message waits only for earlier messages of its own way, so a
// file that is slow to open delays neither a cartridge nor a level change, and a pause still comes
// after the song it pauses.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/capa_audio.hpp"
#include "audio/comando_motor.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_archivo.hpp"
#include "audio/medidor_silencio.hpp"
#include "audio/mezclador.hpp"
#include "audio/pletinas.hpp"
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
  // Ends the thread's wait for a message, so it looks at the output at once (an output that
  // failed, a new card chosen). Empty: the engine looks at its own pace.
  std::function<void()> despertar = {};
  // Who writes down each start that carries a record; none: nothing is written.
  std::shared_ptr<AnotadorArranques> anotador = {};
  // What plays on the decks, for the page; none: kept by the engine for itself.
  std::shared_ptr<EstadoPletinas> pletinas = {};
  // Unix ms of a start; empty = the system's clock. Tests fix it.
  std::function<int64_t()> reloj_pared = {};
};

class Motor {
 public:
  // The output is reopened when none is open, or when no block was begun for more than this...
  static constexpr int64_t kSalidaParadaMs = 2000;
  // ...but not more often than this; a card that could not be opened is tried again as often.
  static constexpr int64_t kEntreAperturasMs = 3000;
  // While it follows a sound server the engine reads the cards again at least this often, besides
  // whenever the server says they changed.
  static constexpr int64_t kMirarTarjetasMs = 5000;

  // With `lector_propio` false no reader thread runs: the caller decodes ahead with lector().
  explicit Motor(PiezasMotor piezas, bool lector_propio = true);
  ~Motor();
  Motor(const Motor&) = delete;

  // Thread start: opens the output once.
  void arrancar();
  // After every wait of the loop: compares where the air should be (the chosen card when it is
  // there, else the default one, else nowhere) with where it is, and moves it when they differ,
  // whatever made them differ (a card plugged or unplugged, switched on late, renamed, the default
  // switched, the sound server come, gone or back, a new choice); reopens a missing or stalled
  // output. Tells the page where the air is, and whether it plays on the null output for want of a
  // sound server.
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
  // (Re)opens the output on the chosen card, else the default one, even on the card it is on.
  // Never fails to the caller.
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
  // A track went into the mix: its start is written down (when it carries a record) and, for a
  // deck, the decks say what plays; the page hears it as "orquil://pletinas".
  void empezo(const std::string& ruta, const Emision& e, float inicio, const std::shared_ptr<FuenteAudio>& fuente,
              bool cartucho, bool cruzando);
  void avisar_pletinas();
  int64_t ahora_pared() const;
  // `orquil://servidor-sonido` {conectado} when the sound server's absence changed since last said.
  void avisar_servidor();
  // Where the air should be now, in order: the chosen card when it is there, then the default one
  // (the air's place when the chosen card is missing or will not open); empty when there is no
  // card. Fails when the cards could not be read: nothing is moved on that.
  struct Candidata {
    DispositivoAudio d;
    bool elegida = false;  // the chosen card (or, with none chosen, the default)
  };
  struct Destino {
    std::vector<Candidata> tarjetas;
    std::optional<std::string> elegida;  // the choice as stored
  };
  Resultado<Destino> destino(const std::optional<std::string>& elegida);
  // Reads where the air should be and moves it there; `forzar` opens anew even on the card it is
  // on (its output is gone, or belongs to a sound server that is no more).
  void mirar(bool forzar);
  // Moves the output to the first candidate that opens, the new output opened before the old one
  // closes: a card that cannot be opened leaves the air where it was. Answers whether it is on one.
  bool mover(const Destino& d, bool forzar);
  // What an output plays and how it is told apart: the mixer it pulls, whether it may pull it
  // (silence until then), and whether it failed after it opened (its card went away).
  struct Salida {
    std::shared_ptr<FuenteMezcla> mezcla;
    std::shared_ptr<std::atomic<bool>> activa = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> caida = std::make_shared<std::atomic<bool>>(false);
  };
  // Opens an output on `d` for `nueva`, having taken the card from the pre-listen.
  Resultado<std::unique_ptr<FlujoAudio>> abrir_en(const DispositivoAudio& d, const Salida& nueva);
  void soltar_salida();
  // Where the air is, to the page (`orquil://salida-audio`) when it changed, and to those who read it.
  void publicar_aire();
  // One line on standard error for each thing gone wrong, not one per look; said again once the
  // air has been where it should.
  void decir(const std::string& texto);

  PiezasMotor p_;
  EstadoMotor& e_;
  int pista_actual_ = 0;
  std::unique_ptr<FlujoAudio> salida_;
  std::optional<DispositivoAudio> en_;  // the device the output is open on
  Salida mezcla_;                       // the open output's mixer and flags
  int64_t ultima_apertura_;
  uint64_t generacion_ = 0;            // the layer's seguir_servidor() when the output was opened
  bool sin_servidor_avisado_ = false;  // the page starts out assuming a sound server
  // What the last look at the cards saw: another look comes when any of it moves.
  struct Visto {
    uint64_t generacion = UINT64_MAX, cambios = 0;
    std::optional<std::string> elegida;
    int64_t cuando = 0;
  } visto_;
  bool fuera_de_destino_ = false;  // the last move could not reach where the air should be
  bool elegida_presente_ = false;  // the chosen card was there at the last look
  std::optional<EstadoAire> aire_publicado_;
  std::set<std::string> dicho_;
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
