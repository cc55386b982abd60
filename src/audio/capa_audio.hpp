#pragma once
// Our own small device layer: outputs, capture inputs, and the loopback of an output. Two
// backends: PulseAudio (also PipeWire through pipewire-pulse) and a null backend paced by a clock
// or pumped by tests. The null one serves while no sound server answers (the process's layer moves
// to the server as soon as it comes) or always with ORQUIL_AUDIO=nulo.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

struct DispositivoAudio {
  std::string nombre;     // what the operator sees; two cards may share it
  std::string id;         // backend's own unique name (the sink's name): what is stored and opened
  int frecuencia = 0;     // default rate
  int canales = 0;        // default channel count
  bool predeterminado = false;
};

// A kind of device as the layer lists it now: every one, in the system's order, and the default.
struct ListaDispositivos {
  std::vector<DispositivoAudio> todos;
  std::optional<DispositivoAudio> predeterminado;
};

// Fills `bloque` (interleaved float, `frames` x channels) from the audio thread: must not
// allocate, block on a device or touch the disk.
using RellenarSalida = std::function<void(float* bloque, size_t frames)>;
// Receives captured interleaved float samples on the capture thread.
using RecibirCaptura = std::function<void(const float* muestras, size_t frames, int canales, int frecuencia)>;
// A stream that failed after it opened (card unplugged, server gone); called from the audio thread.
using AvisarError = std::function<void(const std::string& texto)>;

class FlujoAudio {
 public:
  virtual ~FlujoAudio() = default;  // stops and closes; no callback runs after it returns
  virtual int frecuencia() const = 0;
  virtual int canales() const = 0;
};

class CapaAudio {
 public:
  virtual ~CapaAudio() = default;
  virtual std::string nombre_backend() const = 0;  // "pulseaudio" or "nulo"
  // In the system's order; empty when the enumeration fails.
  virtual std::vector<DispositivoAudio> salidas() = 0;
  virtual std::vector<DispositivoAudio> entradas() = 0;  // capture sources that are not monitors
  virtual std::optional<DispositivoAudio> salida_predeterminada() = 0;
  virtual std::optional<DispositivoAudio> entrada_predeterminada() = 0;
  // The same lists read together, failing when they could not be read (a server that does not
  // answer): what follows a card must tell "the card is not there" from "nothing could be asked".
  virtual Resultado<ListaDispositivos> leer_salidas() { return ListaDispositivos{salidas(), salida_predeterminada()}; }
  virtual Resultado<ListaDispositivos> leer_entradas() {
    return ListaDispositivos{entradas(), entrada_predeterminada()};
  }
  // A number that moves whenever the devices or the defaults may have changed (a card plugged or
  // unplugged, renamed, the default switched), so a follower reads the lists again only then. A
  // layer that is never told answers 0, and its followers look on their own from time to time.
  virtual uint64_t cambios_dispositivos() { return 0; }

  // An output of `canales` float channels at `frecuencia`; the backend converts to what the card
  // uses.
  virtual Resultado<std::unique_ptr<FlujoAudio>> abrir_salida(const DispositivoAudio& d, int frecuencia,
                                                              int canales, RellenarSalida rellenar,
                                                              AvisarError error) = 0;
  // The same, held on its card: when the card goes away the stream fails (`error` is called)
  // instead of the sound server moving it to another card (which may be the one on air, or not the
  // one the air should be on): whoever opened it decides where it goes next. A backend that never
  // moves streams opens a plain output.
  virtual Resultado<std::unique_ptr<FlujoAudio>> abrir_salida_fija(const DispositivoAudio& d, int frecuencia,
                                                                   int canales, RellenarSalida rellenar,
                                                                   AvisarError error) {
    return abrir_salida(d, frecuencia, canales, std::move(rellenar), std::move(error));
  }
  // A capture at the device's own rate and channel count.
  virtual Resultado<std::unique_ptr<FlujoAudio>> abrir_captura(const DispositivoAudio& d, RecibirCaptura recibir,
                                                               AvisarError error) = 0;
  // Captures what an output plays (its monitor).
  virtual Resultado<std::unique_ptr<FlujoAudio>> abrir_loopback(const DispositivoAudio& salida,
                                                                RecibirCaptura recibir, AvisarError error) = 0;

  // A layer that follows the sound server looks for it again while it is away (never waiting) and
  // answers a number that changes whenever what serves the devices changed (the server came, went,
  // or came back): outputs opened before then are gone or on the null output.
  virtual uint64_t seguir_servidor() { return 0; }
  // Whether the devices are the null ones because no sound server can be reached.
  virtual bool sin_servidor() { return false; }
  // Whether seguir_servidor() must be called regularly (twice a second) to notice the sound server
  // coming and going. A layer that never changes what serves its devices needs no such look.
  virtual bool sigue_un_servidor() { return false; }
};

// The device a stored name designates: the one whose unique name it is, else the one whose friendly
// name it is when no other device bears that name (settings kept before cards were stored by their
// unique names). Two cards that share a friendly name are told apart only by their unique names.
std::optional<DispositivoAudio> buscar_dispositivo(const std::vector<DispositivoAudio>& lista,
                                                   const std::string& nombre);

// The process's device layer, created on first use: PulseAudio when a server answers (short
// time-out, no autospawn), else the null backend until one does (looked for again by
// seguir_servidor); ORQUIL_AUDIO=nulo forces the null one for good. Says on standard error when
// the null one is used, and when the server comes or goes.
std::shared_ptr<CapaAudio> capa_audio_del_sistema();
// Replaces the process's device layer (tests; before anything has used it).
void usar_capa_audio(std::shared_ptr<CapaAudio> capa);

}  // namespace orquil
