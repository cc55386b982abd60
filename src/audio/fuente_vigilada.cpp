#include "audio/fuente_vigilada.hpp"

namespace orquil {

FuenteVigilada::FuenteVigilada(std::unique_ptr<Decodificador> decodificador,
                               std::shared_ptr<MedidorSilencio> medidor)
    : dec_(std::move(decodificador)), medidor_(std::move(medidor)) {}

void FuenteVigilada::contar(const int16_t* muestras, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int16_t s = muestras[i];
    silencio_ = (s > -200 && s < 200) ? silencio_ + 1 : 0;
    if (++contador_ == 1024) {
      contador_ = 0;
      medidor_->muestras_silencio.store(silencio_, std::memory_order_relaxed);
    }
  }
}

Resultado<size_t> FuenteVigilada::leer_s16(std::vector<int16_t>& destino) {
  size_t antes = destino.size();
  auto r = dec_->leer_s16(destino);
  if (r && *r > 0) contar(destino.data() + antes, *r);
  return r;
}

Resultado<size_t> FuenteVigilada::leer_estereo_f32(std::vector<float>&, int) {
  // The meter counts the decoder's own samples; the conversion comes after it (FuenteArchivo).
  return fallo("la fuente vigilada entrega solo muestras de 16 bits");
}

}  // namespace orquil
