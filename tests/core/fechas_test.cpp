/*
 * Checks the conversion between dates and counts of days from 1970-01-01, and the limits of the
 * local offset. A table of boundary dates pins absolute values; the sweep over some fourteen
 * centuries then shows that the two conversions undo each other and that no date is skipped. The
 * offset outlives the test that sets it, so that test puts the old value back.
 */
#include "core/fechas.hpp"
#include "apoyo.hpp"
#include "core/rutinas.hpp"

namespace orquil::prueba {

TEST(Fechas, DiasCivilesDeLasFechasLimite) {
  struct Caso {
    int64_t anio;
    unsigned mes, dia;
    int64_t dias;
  };
  const Caso casos[] = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},    {1900, 2, 28, -25509}, {1900, 3, 1, -25508},  // 1900: no 29 Feb
      {2000, 2, 29, 11016},  {2000, 3, 1, 11017},   {2100, 3, 1, 47541},   {2999, 12, 31, 376199},
      {1600, 3, 1, -135080}, {2400, 2, 29, 157113}, {2023, 2, 29, 19417},  {2024, 4, 31, 19844},  // runs on
  };
  for (const auto& c : casos) {
    EXPECT_EQ(calcular_dias_civiles(c.anio, c.mes, c.dia), c.dias) << c.anio << "-" << c.mes << "-" << c.dia;
  }
}

TEST(Fechas, FechaCivilEsLaInversaYRedondeaHaciaAbajo) {
  int64_t anterior = calcular_dias_civiles(1599, 12, 31);
  for (int64_t d = anterior + 1; d <= calcular_dias_civiles(3001, 1, 1); ++d) {
    const FechaCivil f = fecha_civil(d);
    ASSERT_EQ(calcular_dias_civiles(f.anio, f.mes, f.dia), d) << d;
    // Consecutive counts are consecutive dates: the day is 1 exactly when the month changes.
    const FechaCivil a = fecha_civil(d - 1);
    ASSERT_EQ(f.dia == 1, a.mes != f.mes) << d;
  }
  EXPECT_EQ(dias_a_fecha(-25509), "1900-02-28");
  EXPECT_EQ(dias_a_fecha(-25508), "1900-03-01");
  EXPECT_EQ(dias_a_fecha(-719468), "0000-03-01");
  EXPECT_EQ(dias_a_fecha(376200), "3000-01-01");
}

TEST(Fechas, DesfaseLocalLimitado) {
  const int antes = desfase_local();
  struct Caso {
    int64_t pedido;
    int queda;
  };
  // The limit must be applied before narrowing to int: INT64_MAX cut to 32 bits would be -1, which
  // is within range and would pass unnoticed.
  const Caso casos[] = {{0, 0},       {-240, -240},     {900, 900},       {901, 900},
                        {-901, -900}, {INT64_MAX, 900}, {INT64_MIN, -900}};
  for (const auto& c : casos) {
    fijar_desfase_local(c.pedido);
    EXPECT_EQ(desfase_local(), c.queda) << c.pedido;
  }
  fijar_desfase_local(antes);
}

}  // namespace orquil::prueba
