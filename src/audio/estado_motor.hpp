#pragma once
// What the engine thread, the mixer, the commands and the live-input and streaming threads share:
// the mixer slots, the cartridges, the gains and the streaming taps.
//
// The locks nest as OrdenCerrojo says, checked where they are taken: inside the mix lock (`mezcla`)
// only a playing source's own locks (a BufferAudio it pulls from, a file's decoder); the taps lock
// (`m_tomas`) never under the mix lock; a tap's own lock inside the taps lock (mixer) or alone (its
// stream).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/fuente_audio.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

class CapaAudio;
class RegistroEstados;

// Monotonic milliseconds; the engine's only notion of time, so tests can drive it by hand.
using RelojMs = std::function<int64_t()>;
RelojMs reloj_monotonico();

enum class EstadoPista : uint8_t { sonando = 0, pausada = 1, vacia = 2 };

// One mixer slot. Every operation below runs under the mix lock. None of them frees a source: the
// source a slot lets go of is handed back, so the caller can drop it after releasing the lock (the
// engine thread) or leave it in the `papelera` (the mixer, which must not free on the audio thread).
struct Pista {
  std::shared_ptr<FuenteAudio> fuente;  // present exactly when estado != vacia
  float volumen = 1.0f;                 // the item's own gain
  float nivel = 1.0f;                   // fade level, normally 0..1
  float paso = 0.0f;                    // change of nivel per frame; 0 when no fade runs
  float objetivo = 1.0f;                // where the fade stops
  float ganancia_suave = 1.0f;          // gain actually applied, smoothed toward volumen x nivel
  bool parar_al_llegar = false;         // empty the slot when the fade reaches objetivo
  EstadoPista estado = EstadoPista::vacia;

  bool vacia() const { return estado == EstadoPista::vacia; }

  // Puts a source in, playing; answers the source it replaced (or null).
  [[nodiscard]] std::shared_ptr<FuenteAudio> poner(std::shared_ptr<FuenteAudio> nueva, float volumen,
                                                   float nivel, float paso, float objetivo,
                                                   float ganancia_suave);
  // Empties the slot at once; answers its source (or null).
  [[nodiscard]] std::shared_ptr<FuenteAudio> vaciar();
  // Fades to 0 over `segundos` and then the mixer empties the slot.
  void desvanecer(float segundos, uint32_t frecuencia);
  // Fades in from 0 to 1 over `segundos`.
  void fundir_entrada(float segundos, uint32_t frecuencia);
};

// Frames of a fade of `segundos` (at least 1), in float as the fade steps are.
float frames_de_fundido(float segundos, uint32_t frecuencia);

struct CartuchoSonando {
  Pista pista;              // always sonando
  uint64_t id = 0;
  float nivel_musica = 1;   // the music level wanted while this cartridge sounds, 0..1
};

// The tap of one running stream: the mix as interleaved signed 16-bit stereo at the engine rate,
// scaled by the transmission gain. The mixer appends one block after every mix and keeps only the
// newest 12 x frecuencia samples; the stream's thread takes from the front.
class TomaStreaming {
 public:
  explicit TomaStreaming(uint32_t frecuencia);

  // Consumer side: moves up to `maximo` samples from the front into `destino`.
  size_t tomar(int16_t* destino, size_t maximo);
  size_t disponibles();
  // The sender's step, in one lock hold so the mixer cannot slip a block in between: moves up to
  // `maximo` samples from the front, then, when more than `umbral` remain, drops from the front
  // until exactly `dejar` remain. Answers what was taken and what stays queued.
  std::pair<size_t, size_t> tomar_y_recortar(int16_t* destino, size_t maximo, size_t umbral, size_t dejar);
  // Drops everything queued.
  void vaciar();

  // Mixer side: appends `n` samples, then drops from the front all but the newest `retener`
  // (one more when the length is odd), so a consumer taking pairs stays on left/right.
  // Never allocates: the ring was sized at creation.
  void agregar(const int16_t* muestras, size_t n);

 private:
  size_t sacar(int16_t* destino, size_t maximo) ORQUIL_REQUIERE(m_);
  Cerrojo m_{OrdenCerrojo::TomaStreaming};
  size_t retener_;
  std::vector<int16_t> anillo_ ORQUIL_GUARDADO_POR(m_);
  size_t inicio_ ORQUIL_GUARDADO_POR(m_) = 0, largo_ ORQUIL_GUARDADO_POR(m_) = 0;
};

class EstadoMotor {
 public:
  static constexpr size_t kFramesBloque = 480;
  static constexpr size_t kMuestrasBloque = kFramesBloque * 2;

  explicit EstadoMotor(uint32_t frecuencia, RelojMs reloj = reloj_monotonico());
  EstadoMotor(const EstadoMotor&) = delete;

  const RelojMs reloj;
  const int64_t inicio;  // reloj() at creation: origin of ultimo_bloque_ms
  const uint32_t frecuencia;

  int64_t ms_desde_inicio() const;

  // ---- guarded by `mezcla` (the mix lock) ----
  Cerrojo mezcla{OrdenCerrojo::MezclaMotor};
  std::vector<CartuchoSonando> cartuchos ORQUIL_GUARDADO_POR(mezcla);  // in the order they were started
  std::array<Pista, 2> pistas ORQUIL_GUARDADO_POR(mezcla);             // deck 0 and deck 1
  Pista microfono ORQUIL_GUARDADO_POR(mezcla);                         // live microphone source
  Pista relevo ORQUIL_GUARDADO_POR(mezcla);                            // relay source
  uint64_t sesion_relevo ORQUIL_GUARDADO_POR(mezcla) = 0;              // relay session whose source is in `relevo`
  uint64_t generacion_microfono ORQUIL_GUARDADO_POR(mezcla) = 0;       // raised each time a microphone source is put in
  float atenuacion ORQUIL_GUARDADO_POR(mezcla) = 1.0f;     // cartridge duck gain on the music (moved by the mixer)
  float volumen_local ORQUIL_GUARDADO_POR(mezcla) = 1.0f;  // 0..1.5
  float nivel_musica ORQUIL_GUARDADO_POR(mezcla) = 1.0f;   // 0..1
  float volumen_transmision ORQUIL_GUARDADO_POR(mezcla) = 1.0f;  // 0..2
  float local_previo ORQUIL_GUARDADO_POR(mezcla) = 1.0f;
  float musica_previa ORQUIL_GUARDADO_POR(mezcla) = 1.0f;
  float transmision_previa ORQUIL_GUARDADO_POR(mezcla) = 1.0f;
  bool silenciar_local ORQUIL_GUARDADO_POR(mezcla) = false;
  // Sources the mixer let go of. The audio thread must not free them (a decoder, its file, its
  // buffers); the engine thread empties this regularly, outside the lock.
  std::vector<std::shared_ptr<FuenteAudio>> papelera ORQUIL_GUARDADO_POR(mezcla);

  // ---- guarded by `m_tomas`, never taken with `mezcla` held ----
  Cerrojo m_tomas{OrdenCerrojo::TomasMotor};
  std::vector<std::pair<uint64_t, std::shared_ptr<TomaStreaming>>> tomas ORQUIL_GUARDADO_POR(m_tomas);

  std::atomic<uint64_t> siguiente_toma{1};
  std::atomic<uint64_t> ultimo_bloque_ms{0};  // ms from inicio when the mixer last began a block

  // Tap contract for streaming: register before sending, remove when the stream ends.
  std::pair<uint64_t, std::shared_ptr<TomaStreaming>> registrar_toma();
  void quitar_toma(uint64_t id);

  // Frees what the mixer dropped, outside the mix lock. Called by the engine thread.
  void vaciar_papelera();

 private:
  std::vector<std::shared_ptr<FuenteAudio>> recogidas_;  // swapped with papelera; engine thread only
};

// The engine rate for a default output of `frecuencia_predeterminada` Hz (0 = none): 44100 when
// it is exactly that, else 48000.
uint32_t elegir_frecuencia_motor(int frecuencia_predeterminada);

// The process's engine state, created on first use with the rate of the system's default output.
std::shared_ptr<EstadoMotor> estado_motor(RegistroEstados& estados);

}  // namespace orquil
