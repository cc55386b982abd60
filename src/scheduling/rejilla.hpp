#pragma once
// The grid of clocks: which clock shapes each weekday-hour, and the exceptions of single dates.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct CeldaRejilla {
  int64_t dia = 0;   // 0 = Sunday .. 6 = Saturday
  int64_t hora = 0;  // 0..23
  int64_t clock_id = 0;
};

struct CeldaFecha {
  std::string fecha;  // YYYY-MM-DD, zero-padded
  int64_t hora = 0;
  int64_t clock_id = 0;
};

struct Rejilla {
  std::vector<CeldaRejilla> semana;  // by weekday, then hour
  std::vector<CeldaFecha> fechas;    // by date text, then hour
};

void from_json(const json& j, CeldaRejilla& c);
void from_json(const json& j, CeldaFecha& c);
json rejilla_a_json(const Rejilla& r);

// Both grids. Rows whose values are not of the field's type are left out.
Resultado<Rejilla> leer_rejilla(Bd& bd);

// Hour (0..23) -> clock id of the weekly grid for one weekday, and of the dated grid for one date
// text (compared byte for byte: pass the zero-padded date). Hours outside 0..23 and unreadable rows
// are skipped.
Resultado<std::map<int, int64_t>> clocks_de_dia_semana(Bd& bd, int dia);
Resultado<std::map<int, int64_t>> clocks_de_fecha(Bd& bd, const std::string& fecha);

void registrar_comandos_rejilla(TablaComandos& t);

}  // namespace orquil
