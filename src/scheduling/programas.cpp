#include "scheduling/programas.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"
#include "scheduling/dias_semana.hpp"

namespace orquil {

void from_json(const json& j, Programa& p) {
  CamposRegistro r(j, "Programa", {"id", "nombre", "color", "dias", "desde_hora", "hasta_hora", "clock_id", "activo"});
  p.id = r.opt<int64_t>("id");
  p.nombre = r.req<std::string>("nombre");
  p.color = r.req<std::string>("color");
  p.dias = decodificar_dias(r.req<json>("dias"), "dias");
  p.desde_hora = r.req<int64_t>("desde_hora");
  p.hasta_hora = r.req<int64_t>("hasta_hora");
  p.clock_id = r.opt<int64_t>("clock_id");
  p.activo = r.req<bool>("activo");
}

json programa_a_json(const Programa& p) {
  return json{{"id", p.id ? json(*p.id) : json(nullptr)},
              {"nombre", p.nombre},
              {"color", p.color},
              {"dias", dias_a_json(p.dias)},
              {"desde_hora", p.desde_hora},
              {"hasta_hora", p.hasta_hora},
              {"clock_id", p.clock_id ? json(*p.clock_id) : json(nullptr)},
              {"activo", p.activo}};
}

Resultado<std::vector<Programa>> leer_programas(Bd& bd) {
  return capturar_bd([&] {
    std::vector<Programa> lista;
    auto s = bd.preparar(
        "SELECT id, nombre, color, dias, desde_hora, hasta_hora, clock_id, activo FROM programas "
        "ORDER BY desde_hora, nombre COLLATE NOCASE");
    while (s.paso()) {
      LectorFila f(s);
      Programa p;
      p.id = f.entero(0);
      p.nombre = f.texto(1);
      p.color = f.texto(2);
      p.dias = dias_de_texto(f.texto(3));
      p.desde_hora = f.entero(4);
      p.hasta_hora = f.entero(5);
      p.clock_id = f.opt_entero(6);
      p.activo = f.entero(7) != 0;
      if (f.ok()) lista.push_back(std::move(p));
    }
    return lista;
  });
}

std::vector<int> horas_cubiertas(const Programa& p) {
  std::vector<int> horas;
  auto anadir = [&](int64_t desde, int64_t hasta) {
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
  if (desde == hasta) return fallo("La hora de inicio y la de fin no pueden ser iguales");

  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  const std::string texto_dias = dias_a_texto(dias);
  if (p.id)
    bd.ejecutar(
        "UPDATE programas SET nombre = ?1, color = ?2, dias = ?3, desde_hora = ?4, hasta_hora = ?5, clock_id = ?6, "
        "activo = ?7 WHERE id = ?8",
        nombre, p.color, texto_dias, desde, hasta, p.clock_id, p.activo, *p.id);
  else
    bd.ejecutar(
        "INSERT INTO programas (nombre, color, dias, desde_hora, hasta_hora, clock_id, activo) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        nombre, p.color, texto_dias, desde, hasta, p.clock_id, p.activo);
  return responder_programas(bd);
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
                base->ejecutar("DELETE FROM programas WHERE id = ?1", a.entero("id"));
                return responder_programas(*base);
              });
}

}  // namespace orquil
