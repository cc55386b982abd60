/*
 * Turns three gains in decibels and a sample rate into the coefficients of three second-order
 * filters. Each band is checked against the rate, designed in double, then divided by its a0 and
 * narrowed to float. Nothing is kept between calls, so a new gain or rate means computing again.
 */
#include "audio/ecualizador.hpp"

#include <cmath>
#include <numbers>

namespace orquil {

namespace {

// Tested before any division by the rate; a NaN in either argument also fails.
bool representable(double f0, double fs) { return fs > 0 && f0 > 0 && f0 < fs / 2; }

Coeficientes normalizar(double b0, double b1, double b2, double a0, double a1, double a2) {
  return Coeficientes{static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
                      static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

}  // namespace

Coeficientes calcular_estante(Estante tipo, double f0, double db, double fs) {
  if (!representable(f0, fs)) return {};
  // Square root of the linear gain, since the band reaches a squared: 6 dB gives a = 1.41 and a
  // gain of about 2.
  double a = std::pow(10.0, db / 40.0);
  double w0 = 2.0 * std::numbers::pi * f0 / fs;
  double c = std::cos(w0);
  double alfa = std::sin(w0) / 2.0 * std::sqrt(2.0);  // shelf slope 1
  double k = 2.0 * std::sqrt(a) * alfa;
  if (tipo == Estante::Grave) {
    return normalizar(a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c),
                      a * ((a + 1) - (a - 1) * c - k), (a + 1) + (a - 1) * c + k, -2 * ((a - 1) + (a + 1) * c),
                      (a + 1) + (a - 1) * c - k);
  }
  // The low shelf mirrored: c changes sign throughout, and so do both middle coefficients.
  return normalizar(a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c),
                    a * ((a + 1) + (a - 1) * c - k), (a + 1) - (a - 1) * c + k, 2 * ((a - 1) - (a + 1) * c),
                    (a + 1) - (a - 1) * c - k);
}

Coeficientes calcular_pico(double f0, double db, double fs) {
  if (!representable(f0, fs)) return {};
  double a = std::pow(10.0, db / 40.0);
  double w0 = 2.0 * std::numbers::pi * f0 / fs;
  // The divisor is twice the Q.
  double alfa = std::sin(w0) / 1.8;
  double c = std::cos(w0);
  return normalizar(1 + alfa * a, -2 * c, 1 - alfa * a, 1 + alfa / a, -2 * c, 1 - alfa / a);
}

std::array<Coeficientes, 3> calcular_bandas(float graves, float medios, float brillo, double fs) {
  return {calcular_estante(Estante::Grave, kFrecuenciaGraves, graves, fs),
          calcular_pico(kFrecuenciaMedios, medios, fs),
          calcular_estante(Estante::Agudo, kFrecuenciaBrillo, brillo, fs)};
}

}  // namespace orquil
