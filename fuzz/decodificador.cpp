// Arbitrary bytes through the decoder's open-and-decode path, as a file (seekable, with a jump)
// and as a stream that cannot seek (a relay's download).
#include <cstring>

#include "audio/decodificador.hpp"

namespace {

class Memoria : public orquil::LectorBytes {
 public:
  Memoria(const uint8_t* d, size_t n, bool buscable) : d_(d), n_(n), buscable_(buscable) {}
  long leer(uint8_t* destino, size_t cap) override {
    size_t k = std::min(cap, n_ - pos_);
    std::memcpy(destino, d_ + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }
  bool puede_buscar() const override { return buscable_; }
  int64_t buscar(int64_t p) override {
    if (p < 0 || static_cast<size_t>(p) > n_) return -1;
    pos_ = static_cast<size_t>(p);
    return p;
  }
  int64_t tamano() override { return static_cast<int64_t>(n_); }

 private:
  const uint8_t* d_;
  size_t n_, pos_ = 0;
  bool buscable_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  for (bool buscable : {true, false}) {
    auto d = orquil::Decodificador::abrir(std::make_unique<Memoria>(datos, n, buscable), buscable ? "" : "mp3");
    if (!d) continue;
    std::vector<float> salida;
    // Bounded: a tiny input may describe hours of audio.
    for (int i = 0; i < 200; ++i) {
      salida.clear();
      auto r = (*d)->leer_estereo_f32(salida, 48000);
      if (!r || *r == 0) break;
      if (i == 3 && buscable) (void)(*d)->buscar(0.5);
    }
  }
  return 0;
}
