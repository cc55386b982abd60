#pragma once
// The mixer: the one source an output plays. Every 480 frames it mixes the decks, the relay, the
// cartridges and the microphone of EstadoMotor into one block, applies the cartridge duck and the
// music level to the music, the local gain to what the card plays and the transmission gain to
// what it copies into every streaming tap. All lasting mix state lives in EstadoMotor, so a new
// output (a new FuenteMezcla) carries on where the old one stopped.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/estado_motor.hpp"

namespace orquil {

// Mixes `pista` into `mezcla` (480 stereo frames) with the block's gain ramp g0 -> g1, moving its
// fade and smoothed gain on; answers false when the slot has ended (its fade finished with
// parar_al_llegar, or its source ran out). `lectura` and `ganancias` are scratch space of 960 and
// 480 floats. Call with the mix lock held.
bool mezclar_pista(Pista& pista, float* mezcla, float g0, float g1, float* lectura, float* ganancias);

// Card conversion: clamped to -1..1, NaN as silence.
inline float a_salida(float v) {
  if (v > 1.0f) return 1.0f;
  if (v >= -1.0f) return v;
  return v < -1.0f ? -1.0f : 0.0f;
}
// Tap conversion: clamped, times 32767, truncated toward zero; NaN as silence.
inline int16_t a_toma(float v) { return static_cast<int16_t>(a_salida(v) * 32767.0f); }

class FuenteMezcla {
 public:
  explicit FuenteMezcla(std::shared_ptr<EstadoMotor> estado);

  // Mixes the next block into `salida()` and feeds the taps.
  void mezclar_bloque();
  const std::vector<float>& salida() const { return salida_; }

  // What the output's callback calls: `frames` interleaved stereo frames, mixing new blocks as
  // the previous one is used up. Never allocates.
  void rellenar(float* destino, size_t frames);

 private:
  std::shared_ptr<EstadoMotor> estado_;
  std::vector<float> mezcla_;
  std::vector<float> salida_;
  size_t posicion_ = 0;
  std::vector<float> lectura_;
  std::vector<float> ganancias_;
  std::array<int16_t, EstadoMotor::kMuestrasBloque> bloque_toma_{};
};

}  // namespace orquil
