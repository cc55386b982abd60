// The microphone's equaliser and per-sample path, driven without any device.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "audio/ecualizador.hpp"
#include "audio/fuente_microfono.hpp"

namespace orquil {
namespace {

// |H| of a biquad at frequency f.
double respuesta(const Coeficientes& c, double f, double fs) {
  std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  auto num = double(c.b0) + double(c.b1) * z + double(c.b2) * z * z;
  auto den = 1.0 + double(c.a1) * z + double(c.a2) * z * z;
  return std::abs(num / den);
}

double db_a_lineal(double db) { return std::pow(10.0, db / 20.0); }

TEST(Ecualizador, CeroDecibelesEsLaIdentidad) {
  for (double fs : {8000.0, 44100.0, 48000.0}) {
    for (const auto& c : calcular_bandas(0, 0, 0, fs)) {
      EXPECT_NEAR(c.b0, 1.0f, 1e-6);
      EXPECT_NEAR(c.b1, c.a1, 1e-6);
      EXPECT_NEAR(c.b2, c.a2, 1e-6);
    }
  }
}

TEST(Ecualizador, CadaBandaDaSuGananciaDondeCorresponde) {
  const double fs = 48000;
  for (double db : {-12.0, -6.0, 6.0, 12.0}) {
    auto [graves, medios, brillo] = calcular_bandas(float(db), float(db), float(db), fs);
    // Shelves: full gain at their own end of the spectrum, none at the other.
    EXPECT_NEAR(respuesta(graves, 0.0, fs), db_a_lineal(db), 1e-3);
    EXPECT_NEAR(respuesta(graves, fs / 2, fs), 1.0, 1e-3);
    EXPECT_NEAR(respuesta(brillo, fs / 2, fs), db_a_lineal(db), 1e-3);
    EXPECT_NEAR(respuesta(brillo, 0.0, fs), 1.0, 1e-3);
    // Peaking band: full gain at 1500 Hz, none at the ends.
    EXPECT_NEAR(respuesta(medios, 1500.0, fs), db_a_lineal(db), 1e-3);
    EXPECT_NEAR(respuesta(medios, 0.0, fs), 1.0, 1e-3);
  }
}

TEST(Ecualizador, UnaBandaPorEncimaDeLaMitadDeLaFrecuenciaQuedaPlana) {
  // At 8 kHz the 5 kHz shelf lies above Nyquist: without the guard its poles leave the unit circle.
  auto [graves, medios, brillo] = calcular_bandas(12, 12, 12, 8000);
  EXPECT_EQ(brillo.b0, 1.0f);
  EXPECT_EQ(brillo.b1, 0.0f);
  EXPECT_EQ(brillo.a1, 0.0f);
  EXPECT_EQ(brillo.a2, 0.0f);
  EXPECT_NE(graves.b1, 0.0f);
  EXPECT_NE(medios.b1, 0.0f);
  // Exactly at half the rate is not representable either.
  auto plano = calcular_estante(Estante::Agudo, 5000, 12, 10000);
  EXPECT_EQ(plano.b0, 1.0f);
  EXPECT_EQ(plano.a1, 0.0f);
}

struct Fuente {
  std::shared_ptr<BufferAudio> buffer = std::make_shared<BufferAudio>();
  std::shared_ptr<AjustesMicrofono> ajustes = std::make_shared<AjustesMicrofono>();
  void meter(const std::vector<float>& v) {
    std::lock_guard lk(buffer->m);
    buffer->cola.agregar(v.data(), v.size());
  }
  size_t guardadas() {
    std::lock_guard lk(buffer->m);
    return buffer->cola.size();
  }
};

TEST(FuenteMicrofono, ConTodoEnCeroLaSalidaEsLaEntrada) {
  Fuente f;
  FuenteMicrofono m(f.buffer, f.ajustes, 2, 48000);
  std::vector<float> entrada;
  for (int i = 0; i < 4000; ++i) entrada.push_back(float(0.9 * std::sin(i * 0.37)));
  entrada.push_back(1.7f);  // above full scale: clamped
  f.meter(entrada);
  for (size_t i = 0; i + 1 < entrada.size(); ++i) ASSERT_NEAR(m.procesar(), entrada[i], 1e-4) << i;  // float rounding only
  EXPECT_EQ(m.procesar(), 1.0f);
  EXPECT_NEAR(m.procesar(), 0.0f, 1e-4);  // nothing captured: silence, never an end
}

TEST(FuenteMicrofono, LaGananciaSeAplicaYSeRecortaAPlenaEscala) {
  Fuente f;
  aplicar_ajustes_microfono(*f.ajustes, 2.0f, 0, 0, 0);
  FuenteMicrofono m(f.buffer, f.ajustes, 1, 48000);
  f.meter({0.3f, -0.8f});
  EXPECT_NEAR(m.procesar(), 0.6f, 1e-6);
  EXPECT_EQ(m.procesar(), -1.0f);
  // A new adjustment reaches a running source at its next sample.
  aplicar_ajustes_microfono(*f.ajustes, 0.5f, 0, 0, 0);
  f.meter({0.4f});
  EXPECT_NEAR(m.procesar(), 0.2f, 1e-6);
}

TEST(FuenteMicrofono, PublicaElPicoCadaVeinteavoDeSegundo) {
  struct Caso {
    int canales, frecuencia;
    size_t periodo;
  };
  // Counted over all channels: mono publishes every 50 ms of audio, stereo every 25 ms.
  for (auto c : {Caso{1, 48000, 2400}, Caso{2, 48000, 2400}, Caso{1, 8000, 400}}) {
    Fuente f;
    FuenteMicrofono m(f.buffer, f.ajustes, c.canales, c.frecuencia);
    std::vector<float> v(c.periodo, 0.25f);
    v[7] = -0.5f;
    f.meter(v);
    for (size_t i = 0; i + 1 < c.periodo; ++i) m.procesar();
    EXPECT_EQ(f.ajustes->nivel.load(), 0.0f) << c.frecuencia;
    m.procesar();
    // (the flat filters leave only a float-rounding residue after the sound stops)
    EXPECT_FLOAT_EQ(f.ajustes->nivel.load(), 0.5f);
    // The next period heard nothing: the level falls to 0 at its publication.
    for (size_t i = 0; i < c.periodo; ++i) m.procesar();
    EXPECT_NEAR(f.ajustes->nivel.load(), 0.0f, 1e-4);
  }
}

TEST(FuenteMicrofono, MasDeUnCuartoDeSegundoEsperandoSeRecortaAFramesEnteros) {
  // Stereo 48 kHz: F = 96000, trim above 24000 back to 8000 plus what completes whole frames.
  for (size_t largo : {size_t{24000}, size_t{30000}, size_t{30001}}) {
    Fuente f;
    FuenteMicrofono m(f.buffer, f.ajustes, 2, 48000);
    std::vector<float> v(largo);
    for (size_t i = 0; i < largo; ++i) v[i] = float(i) / float(largo);
    f.meter(v);
    float primera = m.procesar();
    size_t quedan = f.guardadas() + 1;
    if (largo <= 24000) {
      EXPECT_EQ(quedan, largo);
      EXPECT_EQ(primera, 0.0f);
    } else {
      EXPECT_EQ(quedan, 8000 + (largo - 8000) % 2) << largo;
      EXPECT_FLOAT_EQ(primera, v[largo - quedan]) << "the oldest samples go";
    }
  }
}

TEST(FuenteMicrofono, ElBufferDeCapturaNoPasaDeUnSegundoSiNadieLoLee) {
  BufferAudio b;
  std::vector<float> bloque(480 * 2, 0.1f);
  for (int i = 0; i < 500; ++i) recibir_muestras_microfono(b, bloque.data(), 480, 2, 48000);
  EXPECT_EQ(b.cola.size(), 96000u);
  // A mono 8 kHz card the same way.
  BufferAudio c;
  for (int i = 0; i < 100; ++i) recibir_muestras_microfono(c, bloque.data(), 333, 1, 8000);
  EXPECT_EQ(c.cola.size(), 8000u);
}

TEST(FuenteMicrofono, UnMicrofonoA8kHzConBrilloAlMaximoSigueEstable) {
  Fuente f;
  aplicar_ajustes_microfono(*f.ajustes, 1.0f, 12, 12, 12);
  FuenteMicrofono m(f.buffer, f.ajustes, 1, 8000);
  std::vector<float> v(8000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(0.05 * std::sin(2 * std::numbers::pi * 3900 * i / 8000.0));
  float pico = 0;
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    f.meter(std::vector<float>(v.begin(), v.begin() + 1000));
    for (int i = 0; i < 1000; ++i) pico = std::max(pico, std::fabs(m.procesar()));
  }
  EXPECT_LT(pico, 0.5f);
  EXPECT_TRUE(std::isfinite(pico));
}

TEST(AjustesMicrofono, SeAcotanYSiempreCuentanComoCambio) {
  AjustesMicrofono a;
  aplicar_ajustes_microfono(a, 9, -40, 40, NAN);
  EXPECT_EQ(a.ganancia.load(), 4.0f);
  EXPECT_EQ(a.graves.load(), -12.0f);
  EXPECT_EQ(a.medios.load(), 12.0f);
  EXPECT_EQ(a.brillo.load(), 0.0f);
  EXPECT_EQ(a.cambios.load(), 1u);
  aplicar_ajustes_microfono(a, 9, -40, 40, NAN);
  EXPECT_EQ(a.cambios.load(), 2u);
  aplicar_ajustes_microfono(a, -1, 0, 0, INFINITY);
  EXPECT_EQ(a.ganancia.load(), 0.0f);
  EXPECT_EQ(a.brillo.load(), 0.0f);
}

}  // namespace
}  // namespace orquil
