#pragma once
// The play history: one row per item the page started, stored exactly as the page reports it.
// Only ever inserted; every play count of planning is read from it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

class Bd;

struct NuevaEntradaHistorial {
  std::optional<std::string> usuario;  // "Admin" when absent
  std::string fecha;                   // local YYYY-MM-DD
  std::string hora;                    // local HH:MM:SS
  int64_t timestamp = 0;               // Unix ms
  std::string titulo;
  std::string artista;
  std::string categoria;  // a display text, not a category id
  std::string tipo;       // "cancion" or "manual"
  std::string origen;
  std::optional<int64_t> cancion_id;
  std::optional<double> duracion;
  std::optional<int64_t> fila_id;  // the row of today's order it aired, if any
  bool relleno = false;            // a fill of the automatic engine: no row's airing
};

Resultado<NuevaEntradaHistorial> leer_nueva_entrada_historial(const json& j);

void registrar_en_historial(Bd& bd, const NuevaEntradaHistorial& e);
// The rows of one date, by instant; a row of the wrong types fails the whole read.
json historial_de_fecha(Bd& bd, const std::string& fecha);
json resumen_de_fecha(Bd& bd, const std::string& fecha);
// The 60 greatest date texts that hold rows, greatest first.
json fechas_con_historial(Bd& bd);

void registrar_comandos_historial(TablaComandos& t);

}  // namespace orquil
