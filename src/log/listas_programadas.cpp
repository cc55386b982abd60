/*
 * Keeps the entries that say which playlist enters the running order and when, and answers the
 * page's commands on them. One tuple of field descriptions drives the JSON reading, the JSON
 * writing, the SELECT column list and the row reading, so a member added there reaches all four.
 * Saving first normalises the date and times to fixed-width text, because sorting and comparing
 * are done on the text itself. The commands that write finish through responder, which reads the
 * whole table again and returns it.
 */
#include "log/listas_programadas.hpp"

#include <fmt/format.h>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"

namespace orquil {
namespace {

// The stored members (list name, state, note, times) come from the program itself: the page's copy
// is only checked for its types.
constexpr auto kCamposListaProgramada = std::tuple{
    campo("id", &ListaProgramada::id, Lectura::Opcional).con_columna("p.id"),
    campo("lista_id", &ListaProgramada::lista_id).con_columna("p.lista_id"),
    campo("lista_nombre", &ListaProgramada::lista_nombre, Lectura::SoloComprobada)
        .con_columna("COALESCE(l.nombre, '(lista borrada)')"),
    campo("fecha", &ListaProgramada::fecha).con_columna("p.fecha"),
    campo("hora", &ListaProgramada::hora).con_columna("p.hora"),
    campo("salida", &ListaProgramada::salida, Lectura::Opcional).con_columna("p.salida"),
    campo("modo", &ListaProgramada::modo, Lectura::ConDefecto).con_columna("p.modo"),
    campo("en_punto", &ListaProgramada::en_punto, Lectura::ConDefecto).con_columna("p.en_punto"),
    campo("salida_en_punto", &ListaProgramada::salida_en_punto, Lectura::ConDefecto).con_columna("p.salida_en_punto"),
    campo("estado", &ListaProgramada::estado, Lectura::SoloComprobada).con_columna("p.estado"),
    campo("nota", &ListaProgramada::nota, Lectura::SoloComprobada).con_columna("p.nota"),
    campo("creado_ms", &ListaProgramada::creado_ms, Lectura::SoloComprobada).con_columna("p.creado_ms"),
    campo("aplicada_ms", &ListaProgramada::aplicada_ms, Lectura::SoloComprobada).con_columna("p.aplicada_ms"),
};

// Decimal digits, optionally after one "+", that fit in 32 bits.
std::optional<uint32_t> numero_estricto(std::string_view t) {
  // Only one sign is taken off: "+7" gives 7, while "++7" fails on the second sign in the loop and
  // a lone "+" is left empty and refused.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + uint64_t(ch - '0');
    // Checking after each digit also protects the 64-bit sum: v is at most 4294967295 before the
    // next multiplication, so even a very long run of digits is refused before it could wrap.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return uint32_t(v);
}

// Empty parts are kept: "7::5" gives "7", "" and "5", and an empty text gives one empty part, so
// callers can rely on the count. The parts are views into the argument, whose text must outlive
// them.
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
  // Only the year has a fixed width. Month and day may be written with one digit, as in
  // "2024-3-5", and are checked as numbers below.
  if (partes.size() != 3 || partes[0].size() != 4) return std::nullopt;
  auto anio = numero_estricto(partes[0]);
  auto mes = numero_estricto(partes[1]);
  auto dia = numero_estricto(partes[2]);
  if (!anio || !mes || !dia || *mes < 1 || *mes > 12 || *dia < 1 || *dia > 31) return std::nullopt;
  if (auto dias = fecha_a_dias(fecha)) return dias_a_fecha(*dias);
  // Reached when the numbers are in range but fecha_a_dias gives no day; the text is then kept as
  // it was written.
  return fecha;
}

Resultado<json> responder(Bd& bd) {
  auto r = leer_listas_programadas(bd);
  if (!r) return fallo(r.error());
  json a = json::array();
  for (const auto& p : *r) a.push_back(lista_programada_a_json(p));
  return a;
}

// Creates an entry when p has no id and rewrites the existing one otherwise. Everything is checked
// before the first write, so a refused entry leaves the table as it was.
Resultado<json> guardar(const Contexto& ctx, const ListaProgramada& p) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  int64_t ahora = ahora_ms();
  auto fecha = fecha_valida(p.fecha);
  if (!fecha) return fallo("La fecha no es válida.");
  auto hora = normalizar_hora_texto(p.hora);
  if (!hora) return fallo("La hora de entrada no es válida.");
  std::optional<std::string> salida;
  // An exit time of only spaces counts as none and is stored as NULL.
  if (p.salida && !recortar_espacios(*p.salida).empty()) {
    salida = normalizar_hora_texto(*p.salida);
    if (!salida) return fallo("La hora de salida no es válida.");
    // Both texts are "HH:MM:SS" by now, so comparing them as strings compares the times. The exit
    // must fall later on the same day: 23:00:00 to 01:00:00 is refused, and so are equal times.
    if (*salida <= *hora) return fallo("La hora de salida tiene que ser después de la de entrada.");
  }
  // An unknown mode is not an error: it becomes "reemplazar".
  std::string modo = p.modo == "meter" || p.modo == "limpiar" ? p.modo : "reemplazar";
  {
    auto existe = bd->consultar("SELECT COUNT(*) FROM listas_reproduccion WHERE id = ?1", p.lista_id);
    if (!existe.paso() || existe.entero(0) == 0) return fallo("Esa lista ya no existe.");
    // Editing puts the entry back to pending and clears its note and applied time, so what was
    // reported about the earlier version does not stick to the new one. The creation time is left
    // alone.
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
  // The state is checked first, so a wrong one is refused without opening the database.
  if (estado != "pendiente" && estado != "aplicada" && estado != "vencida") return fallo("Estado no válido.");
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  std::optional<int64_t> aplicada;
  // For the other two states the value stays empty and the update writes NULL, so an entry taken
  // back to pending loses its applied time.
  if (estado == "aplicada") aplicada = ahora_ms();
  bd->ejecutar("UPDATE listas_programadas SET estado = ?1, nota = ?2, aplicada_ms = ?3 WHERE id = ?4", estado,
               nota.value_or(""), aplicada, id);
  return responder(*bd);
}

}  // namespace

void from_json(const json& j, ListaProgramada& p) {
  p = registro_de_json<ListaProgramada>(j, "ListaProgramada", kCamposListaProgramada);
}

json lista_programada_a_json(const ListaProgramada& p) { return registro_a_json(kCamposListaProgramada, p); }

// Worked example: " 7:5 " is trimmed, split into 7 and 5, and comes out as "07:05:00", the seconds
// keeping their initial 0. "24:00" and "7" give no value.
std::optional<std::string> normalizar_hora_texto(std::string_view texto) {
  // The trimmed text needs a variable of its own, because the parts below are views into it.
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
    // The LEFT JOIN keeps entries whose playlist is gone; their name column is then null and the
    // field description supplies the substitute. The columns come from the same tuple that
    // leer_fila walks, so both agree on the order.
    auto s = bd.preparar("SELECT " + columnas(kCamposListaProgramada) +
                         " FROM listas_programadas p LEFT JOIN listas_reproduccion l ON l.id = p.lista_id "
                         "ORDER BY p.fecha ASC, p.hora ASC, p.id ASC");
    while (s.paso()) {
      LectorFila f(s);
      ListaProgramada p;
      leer_fila(f, kCamposListaProgramada, p);
      // One row that cannot be read fails the whole answer instead of dropping out of it silently.
      if (!f.ok()) return fallo(f.error());
      lista.push_back(std::move(p));
    }
    return lista;
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

// The three commands that write declare the change "programadas"; the one that only reads declares
// none.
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
