// Channel-count and rate conversion to the engine's stereo float.
#include <utility>

#include "audio/decodificador.hpp"
#include "audio/ffmpeg_diferido.hpp"

namespace orquil {

Resultado<ConversorEstereo> ConversorEstereo::crear(int canales, int frecuencia_entrada, int frecuencia_salida,
                                                    uint64_t mascara) {
  if (canales <= 0 || canales > kMaxCanalesAudio) return fallo("número de canales no admitido");
  if (frecuencia_entrada <= 0 || frecuencia_salida <= 0) return fallo("frecuencia de muestreo no admitida");
  if (auto av = cargar_ffmpeg(); !av) return fallo(av.error());
  ConversorEstereo c;
  c.canales_ = canales;
  c.entrada_ = frecuencia_entrada;
  c.salida_ = frecuencia_salida;
  AVChannelLayout in{}, out{};
  // A mask that does not name exactly `canales` positions cannot describe this audio.
  if (mascara == 0 || ff().av_channel_layout_from_mask(&in, mascara) < 0 || in.nb_channels != canales) {
    ff().av_channel_layout_uninit(&in);
    ff().av_channel_layout_default(&in, canales);
    mascara = 0;
  }
  c.mascara_ = mascara;
  ff().av_channel_layout_default(&out, 2);
  int r = ff().swr_alloc_set_opts2(&c.swr_, &out, AV_SAMPLE_FMT_FLT, frecuencia_salida, &in, AV_SAMPLE_FMT_S16,
                                   frecuencia_entrada, 0, nullptr);
  ff().av_channel_layout_uninit(&in);
  ff().av_channel_layout_uninit(&out);
  if (r < 0 || !c.swr_) return fallo("no se pudo preparar la conversión de audio");
  if (canales == 1) {
    // The resampler's own rule lowers a mono centre by 3 dB on each side; a station expects a mono
    // file as loud as it was recorded, on both channels.
    const double matriz[2] = {1.0, 1.0};
    ff().swr_set_matrix(c.swr_, matriz, 1);
  }
  if (ff().swr_init(c.swr_) < 0) return fallo("no se pudo preparar la conversión de audio");
  return c;
}

ConversorEstereo::ConversorEstereo(ConversorEstereo&& o) noexcept
    : swr_(std::exchange(o.swr_, nullptr)),
      canales_(o.canales_),
      entrada_(o.entrada_),
      salida_(o.salida_),
      mascara_(o.mascara_) {}

ConversorEstereo& ConversorEstereo::operator=(ConversorEstereo&& o) noexcept {
  if (this != &o) {
    ff().swr_free(&swr_);
    swr_ = std::exchange(o.swr_, nullptr);
    canales_ = o.canales_;
    entrada_ = o.entrada_;
    salida_ = o.salida_;
    mascara_ = o.mascara_;
  }
  return *this;
}

ConversorEstereo::~ConversorEstereo() { ff().swr_free(&swr_); }

size_t ConversorEstereo::convertir(const int16_t* muestras, size_t frames, std::vector<float>& destino) {
  if (!swr_) return 0;
  size_t total = 0;
  // In slices so one call never asks swresample for more than an int of frames.
  constexpr size_t kTrozo = 1 << 16;
  do {
    int n = static_cast<int>(frames < kTrozo ? frames : kTrozo);
    int cabe = ff().swr_get_out_samples(swr_, n);
    if (cabe <= 0 && n == 0) break;
    size_t antes = destino.size();
    destino.resize(antes + static_cast<size_t>(cabe) * 2);
    auto* out = reinterpret_cast<uint8_t*>(destino.data() + antes);
    auto* in = reinterpret_cast<const uint8_t*>(muestras);
    int hechos = ff().swr_convert(swr_, &out, cabe, n ? &in : nullptr, n);
    if (hechos < 0) hechos = 0;
    destino.resize(antes + static_cast<size_t>(hechos) * 2);
    total += static_cast<size_t>(hechos) * 2;
    muestras += static_cast<size_t>(n) * canales_;
    frames -= static_cast<size_t>(n);
  } while (frames > 0);
  return total;
}

size_t ConversorEstereo::vaciar(std::vector<float>& destino) {
  if (!swr_) return 0;
  size_t total = 0;
  while (true) {
    int cabe = ff().swr_get_out_samples(swr_, 0);
    if (cabe <= 0) break;
    size_t antes = destino.size();
    destino.resize(antes + static_cast<size_t>(cabe) * 2);
    auto* out = reinterpret_cast<uint8_t*>(destino.data() + antes);
    int hechos = ff().swr_convert(swr_, &out, cabe, nullptr, 0);
    if (hechos < 0) hechos = 0;
    destino.resize(antes + static_cast<size_t>(hechos) * 2);
    total += static_cast<size_t>(hechos) * 2;
    if (hechos == 0) break;
  }
  return total;
}

void ConversorEstereo::reiniciar() {
  // A fresh context drops the delay line and any buffered input, and keeps the mono rule.
  if (!swr_) return;
  auto nuevo = crear(canales_, entrada_, salida_, mascara_);
  if (nuevo) *this = std::move(nuevo).valor();
}

}  // namespace orquil
