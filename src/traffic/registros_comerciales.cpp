#include "traffic/registros_comerciales.hpp"

#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"
#include "scheduling/dias_semana.hpp"

namespace orquil {

namespace {

json id_o_nulo(const std::optional<int64_t>& id) { return id ? json(*id) : json(nullptr); }

}  // namespace

void from_json(const json& j, Cliente& c) {
  CamposRegistro r(j, "Cliente", {"id", "nombre", "empresa", "contacto", "telefono", "correo", "notas", "activo"});
  c.id = r.opt<int64_t>("id");
  c.nombre = r.req<std::string>("nombre");
  c.empresa = r.o<std::string>("empresa", "");
  c.contacto = r.o<std::string>("contacto", "");
  c.telefono = r.o<std::string>("telefono", "");
  c.correo = r.o<std::string>("correo", "");
  c.notas = r.o<std::string>("notas", "");
  c.activo = r.o<bool>("activo", true);
}

void from_json(const json& j, Campana& c) {
  CamposRegistro r(j, "Campana",
                   {"id", "cliente_id", "nombre", "fecha_inicio", "fecha_fin", "dias", "hora_desde", "hora_hasta",
                    "por_dia", "total", "posicion", "prioridad", "audios", "activa", "notas"});
  c.id = r.opt<int64_t>("id");
  c.cliente_id = r.req<int64_t>("cliente_id");
  c.nombre = r.req<std::string>("nombre");
  c.fecha_inicio = r.req<std::string>("fecha_inicio");
  c.fecha_fin = r.req<std::string>("fecha_fin");
  const json* dias = r.campo("dias");
  c.dias = dias && !dias->is_null() ? decodificar_dias(*dias, "dias") : std::vector<int64_t>{};
  c.hora_desde = r.o<int64_t>("hora_desde", 0);
  c.hora_hasta = r.o<int64_t>("hora_hasta", 24);
  c.por_dia = r.o<int64_t>("por_dia", 0);
  c.total = r.o<int64_t>("total", 0);
  c.posicion = r.o<std::string>("posicion", "cualquiera");
  c.prioridad = r.o<int64_t>("prioridad", 1);
  c.audios = r.o<std::vector<int64_t>>("audios", {});
  c.activa = r.o<bool>("activa", true);
  c.notas = r.o<std::string>("notas", "");
}

void from_json(const json& j, PlantillaCorte& p) {
  CamposRegistro r(j, "PlantillaCorte",
                   {"id", "nombre", "duracion_max_seg", "max_comerciales", "apertura_id", "cierre_id", "color"});
  p.id = r.opt<int64_t>("id");
  p.nombre = r.req<std::string>("nombre");
  p.duracion_max_seg = r.o<int64_t>("duracion_max_seg", 0);
  p.max_comerciales = r.o<int64_t>("max_comerciales", 0);
  p.apertura_id = r.opt<int64_t>("apertura_id");
  p.cierre_id = r.opt<int64_t>("cierre_id");
  p.color = r.o<std::string>("color", "");
}

json cliente_a_json(const Cliente& c) {
  return json{{"id", id_o_nulo(c.id)}, {"nombre", c.nombre},     {"empresa", c.empresa}, {"contacto", c.contacto},
              {"telefono", c.telefono}, {"correo", c.correo}, {"notas", c.notas},     {"activo", c.activo}};
}

json campana_a_json(const Campana& c) {
  json audios = json::array();
  for (auto a : c.audios) audios.push_back(a);
  return json{{"id", id_o_nulo(c.id)},
              {"cliente_id", c.cliente_id},
              {"nombre", c.nombre},
              {"fecha_inicio", c.fecha_inicio},
              {"fecha_fin", c.fecha_fin},
              {"dias", dias_a_json(c.dias)},
              {"hora_desde", c.hora_desde},
              {"hora_hasta", c.hora_hasta},
              {"por_dia", c.por_dia},
              {"total", c.total},
              {"posicion", c.posicion},
              {"prioridad", c.prioridad},
              {"audios", std::move(audios)},
              {"activa", c.activa},
              {"notas", c.notas}};
}

json plantilla_corte_a_json(const PlantillaCorte& p) {
  return json{{"id", id_o_nulo(p.id)},
              {"nombre", p.nombre},
              {"duracion_max_seg", p.duracion_max_seg},
              {"max_comerciales", p.max_comerciales},
              {"apertura_id", id_o_nulo(p.apertura_id)},
              {"cierre_id", id_o_nulo(p.cierre_id)},
              {"color", p.color}};
}

json serializar_clientes(const std::vector<Cliente>& lista) {
  json j = json::array();
  for (const auto& c : lista) j.push_back(cliente_a_json(c));
  return j;
}

json serializar_plantillas_corte(const std::vector<PlantillaCorte>& lista) {
  json j = json::array();
  for (const auto& p : lista) j.push_back(plantilla_corte_a_json(p));
  return j;
}

Resultado<std::vector<Cliente>> leer_clientes(Bd& bd) {
  return capturar_bd([&] {
    std::vector<Cliente> lista;
    auto s = bd.preparar(
        "SELECT id, nombre, empresa, contacto, telefono, correo, notas, activo FROM clientes "
        "ORDER BY nombre COLLATE NOCASE");
    while (s.paso()) {
      LectorFila f(s);
      Cliente c;
      c.id = f.entero(0);
      c.nombre = f.texto(1);
      c.empresa = f.texto(2);
      c.contacto = f.texto(3);
      c.telefono = f.texto(4);
      c.correo = f.texto(5);
      c.notas = f.texto(6);
      c.activo = f.entero(7) != 0;
      if (f.ok()) lista.push_back(std::move(c));
    }
    return lista;
  });
}

Resultado<std::vector<Campana>> leer_campanas(Bd& bd) {
  return capturar_bd([&] {
    std::vector<Campana> lista;
    auto s = bd.preparar(
        "SELECT id, cliente_id, nombre, fecha_inicio, fecha_fin, dias, hora_desde, hora_hasta, por_dia, total, "
        "posicion, prioridad, activa, notas FROM campanas ORDER BY fecha_fin DESC, nombre COLLATE NOCASE");
    while (s.paso()) {
      LectorFila f(s);
      Campana c;
      c.id = f.entero(0);
      c.cliente_id = f.entero(1);
      c.nombre = f.texto(2);
      c.fecha_inicio = f.texto(3);
      c.fecha_fin = f.texto(4);
      c.dias = dias_de_texto(f.texto(5));
      c.hora_desde = f.entero(6);
      c.hora_hasta = f.entero(7);
      c.por_dia = f.entero(8);
      c.total = f.entero(9);
      c.posicion = f.texto(10);
      c.prioridad = f.entero(11);
      c.activa = f.entero(12) != 0;
      c.notas = f.texto(13);
      if (f.ok()) lista.push_back(std::move(c));
    }
    // One prepared statement for every campaign's spots.
    auto a = bd.preparar("SELECT cancion_id FROM campana_audios WHERE campana_id = ?1 ORDER BY orden");
    for (auto& c : lista) {
      a.reiniciar();
      a.bind(1, *c.id);
      while (a.paso()) {
        LectorFila f(a);
        int64_t id = f.entero(0);
        if (f.ok()) c.audios.push_back(id);
      }
    }
    return lista;
  });
}

Resultado<std::vector<PlantillaCorte>> leer_plantillas_corte(Bd& bd) {
  return capturar_bd([&] {
    std::vector<PlantillaCorte> lista;
    auto s = bd.preparar(
        "SELECT id, nombre, duracion_max_seg, max_comerciales, apertura_id, cierre_id, color FROM plantillas_corte "
        "ORDER BY nombre COLLATE NOCASE");
    while (s.paso()) {
      LectorFila f(s);
      PlantillaCorte p;
      p.id = f.entero(0);
      p.nombre = f.texto(1);
      p.duracion_max_seg = f.entero(2);
      p.max_comerciales = f.entero(3);
      p.apertura_id = f.opt_entero(4);
      p.cierre_id = f.opt_entero(5);
      p.color = f.texto(6);
      if (f.ok()) lista.push_back(std::move(p));
    }
    return lista;
  });
}

Resultado<int64_t> existe_cliente(Bd& bd, int64_t cliente_id) {
  return capturar_bd([&] {
    auto s = bd.consultar("SELECT COUNT(*) FROM clientes WHERE id = ?1", cliente_id);
    return s.paso() ? s.entero(0) : int64_t{0};
  });
}

}  // namespace orquil
