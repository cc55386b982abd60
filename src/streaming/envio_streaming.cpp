/*
 * Moves audio from the tap through the encoder to the server at the pace of an injected clock.
 * correr repeats paso, which sleeps, works out how many frames are due since the session began,
 * takes them, encodes and writes them. enviados_ is the session's place on that timeline, and the
 * counters behind k_ belong to the caller and outlive the session.
 */
#include "streaming/envio_streaming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orquil {

std::string texto_error_lame(int codigo) {
  std::string razon;
  switch (codigo) {
    case -1: razon = "BufferTooSmall"; break;
    case -2: razon = "NoMem"; break;
    case -3: razon = "InvalidState"; break;
    case -4: razon = "PsychoAcoustic"; break;
    default: razon = fmt::format("Other({})", codigo);
  }
  return fmt::format("Error al convertir el audio a MP3: {}", razon);
}

// At 44100 Hz retraso_ is 44100 * 7 / 10 = 30870 frames. The members are initialised in
// declaration order, so reloj_ must stay declared before inicio_, which already reads it.
SesionEnvio::SesionEnvio(ContadoresStreaming& k, TomaStreaming& toma, CodificadorMp3& cod, uint32_t frecuencia,
                         uint32_t bitrate, RelojEnvio reloj, SalidaEnvio salida)
    : k_(k),
      toma_(toma),
      cod_(cod),
      frecuencia_(frecuencia),
      bitrate_(bitrate),
      reloj_(std::move(reloj)),
      salida_(std::move(salida)),
      retraso_(uint64_t(frecuencia) * 7 / 10),
      retraso_ms_(frecuencia ? double(retraso_) * 1000.0 / frecuencia : 0),
      inicio_(reloj_.ahora()),
      ultima_metrica_(inicio_),
      inicio_periodo_(inicio_),
      ultimo_sondeo_(inicio_),
      mp3_(65536) {}

std::optional<std::string> SesionEnvio::correr(const std::atomic<bool>& parar) {
  for (;;) {
    if (auto fallo_sesion = paso()) return fallo_sesion;
    // The flag is read after a whole tick, so a stop waits for the sleep and write in progress.
    if (parar.load()) return std::nullopt;
  }
}

std::optional<std::string> SesionEnvio::paso() {
  reloj_.dormir(kSegundosPorEnvio);
  double ahora = reloj_.ahora();
  double transcurrido = ahora - inicio_;
  // The due count comes from the total time elapsed, so uneven sleeps do not add up to drift.
  // After 1 s at 44100 Hz, 44100 - 30870 = 13230 frames are due; in the first 0.7 s, none.
  double ideal = std::floor(transcurrido * frecuencia_);
  uint64_t debido = ideal > double(retraso_) ? static_cast<uint64_t>(ideal) - retraso_ : 0;
  if (enviados_ >= debido) return std::nullopt;
  const uint64_t falta = debido - enviados_;

  bloque_.resize(static_cast<size_t>(falta) * 2);
  // What waits above 3 s is cut back to the newest second: a stalled network costs a jump, not memory.
  auto [tomadas, quedan] =
      toma_.tomar_y_recortar(bloque_.data(), bloque_.size(), size_t(3) * frecuencia_ * 2, size_t(frecuencia_) * 2);
  // The tap counts samples, two per stereo frame; `quedan` is halved below for the same reason.
  const uint64_t frames_tomados = tomadas / 2;

  bool completo = frames_tomados == falta;
  if (frames_tomados == 0) {
    if (!silencio_desde_) silencio_desde_ = ahora;
  } else {
    ultimo_audio_ = ahora;
    // A partial take restarts the silence clock, so padding needs half a second of ticks without a
    // whole frame.
    silencio_desde_ = completo ? std::nullopt : std::optional<double>(ahora);
  }
  uint64_t frames = frames_tomados;
  if (!completo && silencio_desde_ && ahora - *silencio_desde_ >= 0.5) {
    // A cut counts only if audio arrived within the last 1.5 s; the reset makes one gap count
    // once.
    if (ultimo_audio_ && ahora - *ultimo_audio_ < 1.5) {
      ++k_.m.cortes_audio;
      ultimo_audio_.reset();
    }
    std::fill(bloque_.begin() + static_cast<std::ptrdiff_t>(tomadas), bloque_.end(), int16_t(0));
    frames = falta;
  }
  k_.m.cola_ms = double(quedan / 2) * 1000.0 / frecuencia_ + retraso_ms_;
  // enviados_ stays put here, so the next tick asks for these frames again.
  if (frames == 0) return std::nullopt;

  // LAME's worst case is 1.25 times the frames plus 7200 bytes: 8820 frames need 8820 + 2205 +
  // 7200 = 18225.
  size_t capacidad = static_cast<size_t>(frames + (frames + 3) / 4 + 7200);
  if (mp3_.size() < capacidad) mp3_.resize(capacidad);
  int n = lame_encode_buffer_interleaved(cod_.crudo(), bloque_.data(), static_cast<int>(frames), mp3_.data(),
                                         static_cast<int>(mp3_.size()));
  if (n < 0) return texto_error_lame(n);
  // Zero bytes is normal: LAME holds samples back until an MP3 frame is full.
  if (n > 0) {
    double antes = reloj_.ahora();
    auto r = salida_.escribir(std::string_view(reinterpret_cast<const char*>(mp3_.data()), static_cast<size_t>(n)));
    if (!r) return fmt::format("Se perdió la conexión con el servidor ({})", r.error());
    suma_escritura_ms_ += (reloj_.ahora() - antes) * 1000.0;
    ++escrituras_;
    k_.bytes += static_cast<uint64_t>(n);
    bytes_periodo_ += static_cast<uint64_t>(n);
  }

  ahora = reloj_.ahora();
  if (std::floor(ahora - ultimo_sondeo_) >= 30) {
    ultimo_sondeo_ = ahora;
    if (salida_.sondear) salida_.sondear();
  }
  if (std::floor(ahora - ultima_metrica_) >= 2) {
    double periodo = ahora - inicio_periodo_;
    // 32000 bytes in 2 s give 128 kbps; the floor of 0.5 s keeps the divisor away from zero.
    k_.m.kbps_real = double(bytes_periodo_) * 8.0 / std::max(periodo, 0.5) / 1000.0;
    k_.m.envio_ms = escrituras_ ? suma_escritura_ms_ / escrituras_ : 0;
    auto sesion = static_cast<uint64_t>(std::floor(ahora - inicio_));
    // From second 7 on, a rate under three quarters of the configured one also counts as slow:
    // below 96 for 128.
    k_.m.envio_lento = k_.m.envio_ms > 35 || (sesion >= 7 && k_.m.kbps_real < bitrate_ * 0.75);
    k_.m.sesion_seg = sesion;
    inicio_periodo_ = ahora;
    ultima_metrica_ = ahora;
    // Called before the period's sums are cleared and after the metrics are filled in.
    if (salida_.al_medir) salida_.al_medir();
    suma_escritura_ms_ = 0;
    escrituras_ = 0;
    bytes_periodo_ = 0;
  }
  enviados_ += frames;
  return std::nullopt;
}

}  // namespace orquil
