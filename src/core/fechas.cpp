/*
 * Converts between civil dates and day counts through <chrono>'s calendar, and keeps the local
 * offset in one process-wide atomic that threads can set and read without a lock.
 */
#include "core/fechas.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace orquil {

namespace {

std::atomic<int> g_desfase_min{0};

}  // namespace

int64_t calcular_dias_civiles(int64_t anio, unsigned mes, unsigned dia) {
  using namespace std::chrono;
  const sys_days primero{year{static_cast<int>(anio)} / month{mes} / 1};
  // Added as an offset from the first: 2023, 2, 30 is February 1 plus 29 days, March 2.
  return (primero + days{static_cast<int64_t>(dia) - 1}).time_since_epoch().count();
}

FechaCivil fecha_civil(int64_t dias) {
  using namespace std::chrono;
  const year_month_day f{sys_days{days{dias}}};
  return {static_cast<int>(f.year()), static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day())};
}

void fijar_desfase_local(int64_t minutos) {
  g_desfase_min.store(static_cast<int>(std::clamp<int64_t>(minutos, -900, 900)));
}
int desfase_local() { return g_desfase_min.load(); }

}  // namespace orquil
