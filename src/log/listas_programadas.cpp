#include "log/listas_programadas.hpp"

#include <fmt/format.h>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"

namespace orquil {
namespace {

// Decimal digits, optionally after one "+", that fit in 32 bits.
std::optional<uint32_t> numero_estricto(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + uint64_t(ch - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(v);
}

std::vector<std::string_view> partir(std::string_view t, char sep) {
  std::vector<std::string_view> partes;
  size_t ini = 0;
  for (;;) {
    size_t p = t.find(sep, ini);
    partes.push_back(t.substr(ini, p == std::string_view::npos ? std::string_view::npos : p - ini));
    if (p == std::string_view::npos) return partes;
    ini = p + 1;
  }
}

// The Part's own date check; the stored spelling is the zero-padded day it names, so the page's
// byte-for-byte comparison with today's date finds it whichever way it was written.
std::optional<std::string> fecha_valida(const std::string& fecha) {
  auto partes = partir(fecha, '-');
  if (partes.size() != 3 || partes[0].size() != 4) return std::nullopt;
  auto anio = numero_estricto(partes[0]);
  auto mes = numero_estricto(partes[1]);
  auto dia = numero_estricto(partes[2]);
  if (!anio || !mes || !dia || *mes < 1 || *mes > 12 || *dia < 1 || *dia > 31) return std::nullopt;
  if (auto dias = fecha_a_dias(fecha)) return dias_a_fecha(*dias);
  return fecha;
}

Resultado<json> responder(Bd& bd) {
  auto r = leer_listas_programadas(bd);
  if (!r) return fallo(r.error());
  json a = json::array();
  for (const auto& p : *r) a.push_back(lista_programada_a_json(p));
  return a;
}

Resultado<json> guardar(const Contexto& ctx, const ListaProgramada& p) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  int64_t ahora = ahora_ms();
  auto fecha = fecha_valida(p.fecha);
  if (!fecha) return fallo("La fecha no es válida.");
  auto hora = normalizar_hora_texto(p.hora);
  if (!hora) return fallo("La hora de entrada no es válida.");
  std::optional<std::string> salida;
  if (p.salida && !recortar_espacios(*p.salida).empty()) {
    salida = normalizar_hora_texto(*p.salida);
    if (!salida) return fallo("La hora de salida no es válida.");
    if (*salida <= *hora) return fallo("La hora de salida tiene que ser después de la de entrada.");
  }
  std::string modo = p.modo == "meter" || p.modo == "limpiar" ? p.modo : "reemplazar";
  {
    auto existe = bd->consultar("SELECT COUNT(*) FROM listas_reproduccion WHERE id = ?1", p.lista_id);
    if (!existe.paso() || existe.entero(0) == 0) return fallo("Esa lista ya no existe.");
    if (p.id) {
      bd->ejecutar(
          "UPDATE listas_programadas SET lista_id = ?1, fecha = ?2, hora = ?3, salida = ?4, modo = ?5, en_punto = ?6, "
          "salida_en_punto = ?7, estado = 'pendiente', nota = '', aplicada_ms = NULL WHERE id = ?8",
          p.lista_id, *fecha, *hora, salida, modo, p.en_punto, p.salida_en_punto, *p.id);
    } else {
      bd->ejecutar(
          "INSERT INTO listas_programadas (lista_id, fecha, hora, salida, modo, en_punto, salida_en_punto, estado, "
          "nota, creado_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pendiente', '', ?8)",
          p.lista_id, *fecha, *hora, salida, modo, p.en_punto, p.salida_en_punto, ahora);
    }
  }
  return responder(*bd);
}

Resultado<json> eliminar(const Contexto& ctx, int64_t id) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  bd->ejecutar("DELETE FROM listas_programadas WHERE id = ?1", id);
  return responder(*bd);
}

Resultado<json> marcar(const Contexto& ctx, int64_t id, const std::string& estado, const std::optional<std::string>& nota) {
  if (estado != "pendiente" && estado != "aplicada" && estado != "vencida") return fallo("Estado no válido.");
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  std::optional<int64_t> aplicada;
  if (estado == "aplicada") aplicada = ahora_ms();
  bd->ejecutar("UPDATE listas_programadas SET estado = ?1, nota = ?2, aplicada_ms = ?3 WHERE id = ?4", estado,
               nota.value_or(""), aplicada, id);
  return responder(*bd);
}

}  // namespace

void from_json(const json& j, ListaProgramada& p) {
  CamposRegistro r(j, "ListaProgramada",
                   {"id", "lista_id", "lista_nombre", "fecha", "hora", "salida", "modo", "en_punto", "salida_en_punto",
                    "estado", "nota", "creado_ms", "aplicada_ms"});
  p.id = r.opt<int64_t>("id");
  p.lista_id = r.req<int64_t>("lista_id");
  p.fecha = r.req<std::string>("fecha");
  p.hora = r.req<std::string>("hora");
  p.salida = r.opt<std::string>("salida");
  p.modo = r.o<std::string>("modo", "reemplazar");
  p.en_punto = r.o<bool>("en_punto", false);
  p.salida_en_punto = r.o<bool>("salida_en_punto", false);
  // Read only so that a member of the wrong type refuses the record; the stored values come from
  // the program itself.
  (void)r.opt<std::string>("lista_nombre");
  (void)r.opt<std::string>("estado");
  (void)r.opt<std::string>("nota");
  (void)r.opt<int64_t>("creado_ms");
  (void)r.opt<int64_t>("aplicada_ms");
}

json lista_programada_a_json(const ListaProgramada& p) {
  json j = json::object();
  j["id"] = valor_o_nulo(p.id);
  j["lista_id"] = p.lista_id;
  j["lista_nombre"] = p.lista_nombre;
  j["fecha"] = p.fecha;
  j["hora"] = p.hora;
  j["salida"] = valor_o_nulo(p.salida);
  j["modo"] = p.modo;
  j["en_punto"] = p.en_punto;
  j["salida_en_punto"] = p.salida_en_punto;
  j["estado"] = p.estado;
  j["nota"] = p.nota;
  j["creado_ms"] = p.creado_ms;
  j["aplicada_ms"] = valor_o_nulo(p.aplicada_ms);
  return j;
}

std::optional<std::string> normalizar_hora_texto(std::string_view texto) {
  std::string limpio = recortar_espacios(texto);
  auto partes = partir(limpio, ':');
  if (partes.size() != 2 && partes.size() != 3) return std::nullopt;
  uint32_t v[3] = {0, 0, 0};
  for (size_t i = 0; i < partes.size(); ++i) {
    auto n = numero_estricto(partes[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return std::nullopt;
  return fmt::format("{:02}:{:02}:{:02}", v[0], v[1], v[2]);
}

Resultado<std::vector<ListaProgramada>> leer_listas_programadas(Bd& bd) {
  try {
    std::vector<ListaProgramada> lista;
    auto s = bd.preparar(
        "SELECT p.id, p.lista_id, COALESCE(l.nombre, '(lista borrada)'), p.fecha, p.hora, p.salida, p.modo, "
        "p.en_punto, p.salida_en_punto, p.estado, p.nota, p.creado_ms, p.aplicada_ms FROM listas_programadas p "
        "LEFT JOIN listas_reproduccion l ON l.id = p.lista_id ORDER BY p.fecha ASC, p.hora ASC, p.id ASC");
    while (s.paso()) {
      LectorFila f(s);
      ListaProgramada p;
      p.id = f.entero(0);
      p.lista_id = f.entero(1);
      p.lista_nombre = f.texto(2);
      p.fecha = f.texto(3);
      p.hora = f.texto(4);
      p.salida = f.opt_texto(5);
      p.modo = f.texto(6);
      p.en_punto = f.entero(7) != 0;
      p.salida_en_punto = f.entero(8) != 0;
      p.estado = f.texto(9);
      p.nota = f.texto(10);
      p.creado_ms = f.entero(11);
      p.aplicada_ms = f.opt_entero(12);
      if (!f.ok()) return fallo(f.error());
      lista.push_back(std::move(p));
    }
    return lista;
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

void registrar_comandos_listas_programadas(TablaComandos& t) {
  t.registrar("obtener_listas_programadas", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    return responder(*bd);
  });
  t.registrar("guardar_lista_programada", TipoComando::Sincrono, cambia("programadas"), {arg::registro<ListaProgramada>("programada")},
              [](const Args& a, Contexto& ctx) { return guardar(ctx, a.get<ListaProgramada>("programada")); });
  t.registrar("eliminar_lista_programada", TipoComando::Sincrono, cambia("programadas"), {arg::entero("id")},
              [](const Args& a, Contexto& ctx) { return eliminar(ctx, a.entero("id")); });
  t.registrar("marcar_lista_programada", TipoComando::Sincrono, cambia("programadas"),
              {arg::entero("id"), arg::texto("estado"), arg::opcional(arg::texto("nota"))},
              [](const Args& a, Contexto& ctx) { return marcar(ctx, a.entero("id"), a.texto("estado"),
                                                               a.opt<std::string>("nota")); });
}

}  // namespace orquil
