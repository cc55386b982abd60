#pragma once
// The microphone's three-band equaliser: second-order filters from the shelving and peaking
// formulas of the Audio EQ Cookbook (R. Bristow-Johnson), computed in double, stored as float.
#include <array>

namespace orquil {

struct Coeficientes {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // already divided by a0; the default is the identity
};

// Direct form I; the history survives a change of coefficients so an adjustment does not click.
struct FiltroBiquad {
  Coeficientes c;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  float procesar(float x) {
    float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

enum class Estante { Grave, Agudo };

inline constexpr double kFrecuenciaGraves = 180.0;
inline constexpr double kFrecuenciaMedios = 1500.0;
inline constexpr double kFrecuenciaBrillo = 5000.0;

// A band whose frequency is at or above half the sample rate cannot be represented (at 8 kHz the
// 5 kHz shelf would make an unstable filter), so it stays flat; so does any band with no rate.
Coeficientes calcular_estante(Estante tipo, double f0, double db, double fs);
// Peaking band with Q 0.9.
Coeficientes calcular_pico(double f0, double db, double fs);

// Low shelf, peaking band and high shelf of one channel, in processing order.
std::array<Coeficientes, 3> calcular_bandas(float graves, float medios, float brillo, double fs);

}  // namespace orquil
