/*
 * Stores, lists and deletes the events, and checks what the page sends before it is kept. One
 * field table drives the JSON in both directions, the reading of rows and the saving, so these
 * share names and order. Each command that succeeds answers with the whole list read again from
 * the database, so the page needs no second request after a change.
 */
#include "scheduling/eventos.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "scheduling/dias_semana.hpp"

namespace orquil {

namespace {

// The names serve both as JSON keys and as columns of `eventos`: a field added here needs its
// column in the schema too.
constexpr auto kCamposEvento = std::tuple{
    campo("id", &Evento::id, Lectura::Opcional),
    campo("nombre", &Evento::nombre),
    campo("hora_seg", &Evento::hora_seg),
    campo<FormaDias>("dias", &Evento::dias),
    campo("fecha", &Evento::fecha, Lectura::Opcional),
    campo("tipo", &Evento::tipo),
    campo("cancion_id", &Evento::cancion_id, Lectura::Opcional),
    campo("duracion_seg", &Evento::duracion_seg),
    campo("modo", &Evento::modo),
    campo("activo", &Evento::activo),
};

}  // namespace

void from_json(const json& j, Evento& e) { e = registro_de_json<Evento>(j, "Evento", kCamposEvento); }

json evento_a_json(const Evento& e) { return registro_a_json(kCamposEvento, e); }

Resultado<std::vector<Evento>> leer_eventos(Bd& bd) {
  return capturar_bd([&] {
    // The text starts at FROM because the column list comes from `kCamposEvento`.
    return leer_registros<Evento>(bd, kCamposEvento, " FROM eventos ORDER BY hora_seg, nombre COLLATE NOCASE");
  });
}

namespace {

Resultado<json> responder_eventos(Bd& bd) {
  auto lista = leer_eventos(bd);
  if (!lista) return fallo(lista.error());
  json j = json::array();
  for (const auto& e : *lista) j.push_back(evento_a_json(e));
  return j;
}

// All checks run before the database is opened, so a refused event leaves nothing written.
Resultado<json> guardar_evento(const Args& a, Contexto& ctx) {
  const auto& e = a.get<Evento>("evento");
  const std::string nombre = recortar_espacios(e.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del evento");

  // A date of blanks counts as none, and the event then needs weekdays.
  std::optional<std::string> fecha;
  if (e.fecha && !recortar_espacios(*e.fecha).empty()) {
    auto dia = fecha_a_dias(*e.fecha);
    if (!dia) return fallo("Fecha no válida");
    // The generator compares the date byte for byte with the zero-padded one it builds, so a date
    // kept in another spelling ("2030-1-5") would be listed and never air.
    fecha = dias_a_fecha(*dia);
  }
  const auto dias = normalizar_dias(e.dias);
  if (!fecha && dias.empty()) return fallo("Escoge los días del evento o una fecha");

  // Whatever is not "manual" is taken as a song and must name one; a manual slot has no audio to
  // give its length, so it needs at least one second.
  std::string tipo;
  if (e.tipo == "manual") {
    if (e.duracion_seg < 1) return fallo("Escribe cuánto dura el evento");
    tipo = "manual";
  } else {
    if (!e.cancion_id) return fallo("Escoge el audio del evento");
    tipo = "cancion";
  }
  // An unknown mode becomes "esperar", the one that does not cut what sounds.
  const std::string modo = e.modo == "corte" ? "corte" : "esperar";
  // The hour is held within one day: 90000 becomes 86399, which is 23:59:59.
  const int64_t hora = std::clamp<int64_t>(e.hora_seg, 0, 86399);
  const int64_t duracion = std::max<int64_t>(e.duracion_seg, 0);

  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  // The copy carries over `id`, `cancion_id` and `activo` as they came; the other fields are
  // replaced by their checked values.
  Evento limpio = e;
  limpio.nombre = nombre;
  limpio.hora_seg = hora;
  limpio.dias = dias;
  limpio.fecha = fecha;
  limpio.tipo = tipo;
  limpio.duracion_seg = duracion;
  limpio.modo = modo;
  guardar_fila(*base, "eventos", kCamposEvento, limpio);
  return responder_eventos(*base);
}

}  // namespace

void registrar_comandos_eventos(TablaComandos& t) {
  t.registrar("obtener_eventos", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto base = abrir_base(ctx);
    if (!base) return fallo(base.error());
    return responder_eventos(*base);
  });
  t.registrar("guardar_evento", TipoComando::Sincrono, {arg::registro<Evento>("evento")}, guardar_evento);
  t.registrar("eliminar_evento", TipoComando::Sincrono, {arg::entero("id")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto base = abrir_base(ctx);
                if (!base) return fallo(base.error());
                // An id that matches no row deletes nothing, and the answer is still the current
                // list.
                base->ejecutar("DELETE FROM eventos WHERE id = ?1", a.entero("id"));
                return responder_eventos(*base);
              });
}

}  // namespace orquil
