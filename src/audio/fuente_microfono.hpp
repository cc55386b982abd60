#pragma once
// The microphone as a source of the mix: the captured samples, latency-trimmed, through the
// three-band equaliser and the gain, with a published peak level.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/buffer_audio.hpp"
#include "audio/ecualizador.hpp"
#include "audio/estado_microfono.hpp"
#include "audio/fuente_vivo.hpp"

namespace orquil {

class FuenteMicrofono final : public MuestrasVivo {
 public:
  FuenteMicrofono(std::shared_ptr<BufferAudio> buffer, std::shared_ptr<AjustesMicrofono> ajustes, int canales,
                  int frecuencia);

  int canales() const override { return canales_; }
  int frecuencia() const override { return frecuencia_; }

  // The next interleaved sample, on the audio callback: never ends (silence when nothing was
  // captured) and allocates nothing.
  float procesar();
  bool siguiente(float& muestra) override {
    muestra = procesar();
    return true;
  }

 private:
  void calcular_ecualizador();

  std::shared_ptr<BufferAudio> buffer_;
  std::shared_ptr<AjustesMicrofono> ajustes_;
  std::vector<std::array<FiltroBiquad, 3>> filtros_;  // per channel: low shelf, peaking, high shelf
  size_t canal_ = 0;
  int canales_;
  int frecuencia_;
  size_t segundo_;       // one second of samples
  uint32_t cambios_vistos_ = UINT32_MAX;
  float pico_ = 0.0f;
  uint32_t muestras_ = 0;
  uint32_t periodo_nivel_;
};

// The capture callback's side: appends a delivered block, keeping at most one second of whole
// frames, so the buffer stays bounded while no output pulls the mixer.
void recibir_muestras_microfono(BufferAudio& b, const float* muestras, size_t frames, int canales, int frecuencia);

}  // namespace orquil

namespace orquil {

// `ajustar_microfono`: gain clamped to 0..4, each band to -12..12 dB (non-finite values count as
// 0), then `cambios` raised so a running source picks them up at its next sample.
void aplicar_ajustes_microfono(AjustesMicrofono& a, float ganancia, float graves, float medios, float brillo);

}  // namespace orquil
