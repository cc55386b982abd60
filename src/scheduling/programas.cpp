/*
 * Stores programmes in the database and answers commands about them in JSON. One field table
 * drives both the JSON and the row conversions, so a record keeps the same fields on both routes.
 * Saving checks and adjusts the received record before opening the database, then writes the row.
 * Every command that succeeds ends by reading the whole list again, so its answer shows the table
 * after the change.
 */
#include "scheduling/programas.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "scheduling/dias_semana.hpp"

namespace orquil {

namespace {

constexpr auto kCamposPrograma = std::tuple{
    campo("id", &Programa::id, Lectura::Opcional),
    campo("nombre", &Programa::nombre),
    campo("color", &Programa::color),
    campo<FormaDias>("dias", &Programa::dias),
    campo("desde_hora", &Programa::desde_hora),
    campo("hasta_hora", &Programa::hasta_hora),
    campo("clock_id", &Programa::clock_id, Lectura::Opcional),
    campo("activo", &Programa::activo),
};

}  // namespace

void from_json(const json& j, Programa& p) { p = registro_de_json<Programa>(j, "Programa", kCamposPrograma); }

json programa_a_json(const Programa& p) { return registro_a_json(kCamposPrograma, p); }

Resultado<std::vector<Programa>> leer_programas(Bd& bd) {
  return capturar_bd([&] {
    return leer_registros<Programa>(bd, kCamposPrograma, " FROM programas ORDER BY desde_hora, nombre COLLATE NOCASE");
  });
}

// Hours come in airing order, not sorted: 22 to 2 gives 22, 23, 0, 1. Equal hours take the second
// branch, so 5 to 5 gives 5..23 and then 0..4, all 24 without repeats.
std::vector<int> horas_cubiertas(const Programa& p) {
  std::vector<int> horas;
  auto anadir = [&](int64_t desde, int64_t hasta) {
    // Clipping to 0..23 keeps out-of-range stored hours from producing an hour that does not
    // exist.
    for (int64_t h = std::max<int64_t>(desde, 0); h < std::min<int64_t>(hasta, 24); ++h) horas.push_back(static_cast<int>(h));
  };
  if (p.desde_hora < p.hasta_hora) {
    anadir(p.desde_hora, p.hasta_hora);
  } else {
    anadir(p.desde_hora, 24);
    anadir(0, p.hasta_hora);
  }
  return horas;
}

namespace {

Resultado<json> responder_programas(Bd& bd) {
  auto lista = leer_programas(bd);
  if (!lista) return fallo(lista.error());
  json j = json::array();
  for (const auto& p : *lista) j.push_back(programa_a_json(p));
  return j;
}

Resultado<json> guardar_programa(const Args& a, Contexto& ctx) {
  const auto& p = a.get<Programa>("programa");
  const std::string nombre = recortar_espacios(p.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del programa");
  const auto dias = normalizar_dias(p.dias);
  if (dias.empty()) return fallo("Escoge al menos un día");
  const int64_t desde = std::clamp<int64_t>(p.desde_hora, 0, 23);
  const int64_t hasta = std::clamp<int64_t>(p.hasta_hora, 1, 24);
  // Compared after clamping, so 30 and 23 are refused too, as both become 23. A whole day is saved
  // as 0 to 24.
  if (desde == hasta) return fallo("La hora de inicio y la de fin no pueden ser iguales");

  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  // The copy carries over the id, colour, clock and active flag as received; only the four checked
  // fields are replaced.
  Programa limpio = p;
  limpio.nombre = nombre;
  limpio.dias = dias;
  limpio.desde_hora = desde;
  limpio.hasta_hora = hasta;
  guardar_fila(*base, "programas", kCamposPrograma, limpio);
  return responder_programas(*base);
}

}  // namespace

void registrar_comandos_programas(TablaComandos& t) {
  t.registrar("obtener_programas", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto base = abrir_base(ctx);
    if (!base) return fallo(base.error());
    return responder_programas(*base);
  });
  t.registrar("guardar_programa", TipoComando::Sincrono, {arg::registro<Programa>("programa")}, guardar_programa);
  t.registrar("eliminar_programa", TipoComando::Sincrono, {arg::entero("id")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto base = abrir_base(ctx);
                if (!base) return fallo(base.error());
                // An id with no row deletes nothing and still answers with the list.
                base->ejecutar("DELETE FROM programas WHERE id = ?1", a.entero("id"));
                return responder_programas(*base);
              });
}

}  // namespace orquil
