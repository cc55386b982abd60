#pragma once
// A song's decoder wrapped so that every sample it yields is counted into the silence meter:
// consecutive quiet samples (magnitude below 200 on the 16-bit scale), published every 1024.
// Channels, rate, duration and seeking are the decoder's own.
#include <memory>

#include "audio/decodificador.hpp"
#include "audio/medidor_silencio.hpp"

namespace orquil {

class FuenteVigilada : public Decodificador {
 public:
  FuenteVigilada(std::unique_ptr<Decodificador> decodificador, std::shared_ptr<MedidorSilencio> medidor);

  const InfoAudio& info() const override { return dec_->info(); }
  Resultado<size_t> leer_s16(std::vector<int16_t>& destino) override;
  Resultado<size_t> leer_estereo_f32(std::vector<float>& destino, int frecuencia_salida) override;
  Resultado<void> buscar(double segundos) override { return dec_->buscar(segundos); }

  // Counts samples as if the decoder had just yielded them.
  void contar(const int16_t* muestras, size_t n);

 private:
  std::unique_ptr<Decodificador> dec_;
  std::shared_ptr<MedidorSilencio> medidor_;
  uint64_t silencio_ = 0;
  uint32_t contador_ = 0;
};

}  // namespace orquil
