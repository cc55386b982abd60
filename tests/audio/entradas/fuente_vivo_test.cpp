// Conversion of a live input to stereo at the engine rate.
#include <gtest/gtest.h>

#include <vector>

#include "audio/fuente_vivo.hpp"

namespace orquil {
namespace {

// A fixed list of interleaved samples that ends when used up.
class Lista final : public MuestrasVivo {
 public:
  Lista(std::vector<float> v, int canales, int frecuencia) : v_(std::move(v)), canales_(canales), hz_(frecuencia) {}
  int canales() const override { return canales_; }
  int frecuencia() const override { return hz_; }
  bool siguiente(float& m) override {
    if (i_ >= v_.size()) return false;
    m = v_[i_++];
    return true;
  }

 private:
  std::vector<float> v_;
  size_t i_ = 0;
  int canales_, hz_;
};

std::vector<float> leer_todo(FuenteVivo& f, bool& fin) {
  std::vector<float> r(200);
  size_t n = f.leer(r.data(), 100, fin);
  r.resize(2 * n);
  return r;
}

TEST(FuenteVivo, MismaFrecuenciaEnEstereoPasaIgual) {
  FuenteVivo f(std::make_unique<Lista>(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 48000), 48000);
  bool fin = false;
  // The last frame is held back as the interpolation's right neighbour and goes with the end.
  EXPECT_EQ(leer_todo(f, fin), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(fin);
}

TEST(FuenteVivo, MonoVaALosDosLadosYSeInterpolaAlDobleDeFrecuencia) {
  FuenteVivo f(std::make_unique<Lista>(std::vector<float>{0, 1, 0}, 1, 24000), 48000);
  bool fin = false;
  EXPECT_EQ(leer_todo(f, fin), (std::vector<float>{0, 0, 0.5f, 0.5f, 1, 1, 0.5f, 0.5f}));
  EXPECT_TRUE(fin);
}

TEST(FuenteVivo, DeTresCanalesQuedanLosDosPrimeros) {
  FuenteVivo f(std::make_unique<Lista>(std::vector<float>{1, 2, 9, 3, 4, 9, 5, 6, 9}, 3, 1000), 500);
  bool fin = false;
  EXPECT_EQ(leer_todo(f, fin), (std::vector<float>{1, 2}));
  EXPECT_TRUE(fin);
}

TEST(FuenteVivo, UnaEntradaQueNoTerminaLlenaLoPedido) {
  class Constante final : public MuestrasVivo {
   public:
    int canales() const override { return 1; }
    int frecuencia() const override { return 44100; }
    bool siguiente(float& m) override {
      m = 0.25f;
      return true;
    }
  };
  FuenteVivo f(std::make_unique<Constante>(), 48000);
  std::vector<float> r(960);
  bool fin = true;
  EXPECT_EQ(f.leer(r.data(), 480, fin), 480u);
  EXPECT_FALSE(fin);
  for (float m : r) ASSERT_FLOAT_EQ(m, 0.25f);
}

}  // namespace
}  // namespace orquil
