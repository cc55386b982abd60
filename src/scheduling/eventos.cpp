#include "scheduling/eventos.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"
#include "scheduling/dias_semana.hpp"

namespace orquil {

void from_json(const json& j, Evento& e) {
  CamposRegistro r(j, "Evento",
                   {"id", "nombre", "hora_seg", "dias", "fecha", "tipo", "cancion_id", "duracion_seg", "modo", "activo"});
  e.id = r.opt<int64_t>("id");
  e.nombre = r.req<std::string>("nombre");
  e.hora_seg = r.req<int64_t>("hora_seg");
  e.dias = decodificar_dias(r.req<json>("dias"), "dias");
  e.fecha = r.opt<std::string>("fecha");
  e.tipo = r.req<std::string>("tipo");
  e.cancion_id = r.opt<int64_t>("cancion_id");
  e.duracion_seg = r.req<int64_t>("duracion_seg");
  e.modo = r.req<std::string>("modo");
  e.activo = r.req<bool>("activo");
}

json evento_a_json(const Evento& e) {
  return json{{"id", e.id ? json(*e.id) : json(nullptr)},
              {"nombre", e.nombre},
              {"hora_seg", e.hora_seg},
              {"dias", dias_a_json(e.dias)},
              {"fecha", e.fecha ? json(*e.fecha) : json(nullptr)},
              {"tipo", e.tipo},
              {"cancion_id", e.cancion_id ? json(*e.cancion_id) : json(nullptr)},
              {"duracion_seg", e.duracion_seg},
              {"modo", e.modo},
              {"activo", e.activo}};
}

Resultado<std::vector<Evento>> leer_eventos(Bd& bd) {
  return capturar_bd([&] {
    std::vector<Evento> lista;
    auto s = bd.preparar(
        "SELECT id, nombre, hora_seg, dias, fecha, tipo, cancion_id, duracion_seg, modo, activo FROM eventos "
        "ORDER BY hora_seg, nombre COLLATE NOCASE");
    while (s.paso()) {
      LectorFila f(s);
      Evento e;
      e.id = f.entero(0);
      e.nombre = f.texto(1);
      e.hora_seg = f.entero(2);
      e.dias = dias_de_texto(f.texto(3));
      e.fecha = f.opt_texto(4);
      e.tipo = f.texto(5);
      e.cancion_id = f.opt_entero(6);
      e.duracion_seg = f.entero(7);
      e.modo = f.texto(8);
      e.activo = f.entero(9) != 0;
      if (f.ok()) lista.push_back(std::move(e));
    }
    return lista;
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

Resultado<json> guardar_evento(const Args& a, Contexto& ctx) {
  const auto& e = a.get<Evento>("evento");
  const std::string nombre = recortar_espacios(e.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre del evento");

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

  std::string tipo;
  if (e.tipo == "manual") {
    if (e.duracion_seg < 1) return fallo("Escribe cuánto dura el evento");
    tipo = "manual";
  } else {
    if (!e.cancion_id) return fallo("Escoge el audio del evento");
    tipo = "cancion";
  }
  const std::string modo = e.modo == "corte" ? "corte" : "esperar";
  const int64_t hora = std::clamp<int64_t>(e.hora_seg, 0, 86399);
  const int64_t duracion = std::max<int64_t>(e.duracion_seg, 0);

  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  const std::string texto_dias = dias_a_texto(dias);
  if (e.id)
    bd.ejecutar(
        "UPDATE eventos SET nombre = ?1, hora_seg = ?2, dias = ?3, fecha = ?4, tipo = ?5, cancion_id = ?6, "
        "duracion_seg = ?7, modo = ?8, activo = ?9 WHERE id = ?10",
        nombre, hora, texto_dias, fecha, tipo, e.cancion_id, duracion, modo, e.activo, *e.id);
  else
    bd.ejecutar(
        "INSERT INTO eventos (nombre, hora_seg, dias, fecha, tipo, cancion_id, duracion_seg, modo, activo) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        nombre, hora, texto_dias, fecha, tipo, e.cancion_id, duracion, modo, e.activo);
  return responder_eventos(bd);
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
                base->ejecutar("DELETE FROM eventos WHERE id = ?1", a.entero("id"));
                return responder_eventos(*base);
              });
}

}  // namespace orquil
