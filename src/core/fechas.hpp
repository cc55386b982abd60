#pragma once
// Civil dates (proleptic Gregorian, over <chrono>'s calendar) and the station's local offset.
#include <cstdint>

namespace orquil {

// Days since 1970-01-01 of a date (negative before it). The day is not checked against the
// month, so it runs on into the next one. Years -32767..32767, what <chrono> holds.
int64_t calcular_dias_civiles(int64_t anio, unsigned mes, unsigned dia);

struct FechaCivil {
  int64_t anio;
  unsigned mes;
  unsigned dia;
};
// The date of a day count; counts before 1970 give the dates before it (floor, not truncation).
FechaCivil fecha_civil(int64_t dias);

// The local time offset the page reports, in minutes east of UTC (clamped to -900..900).
void fijar_desfase_local(int64_t minutos);
int desfase_local();

}  // namespace orquil
