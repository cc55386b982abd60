/*
 * Stores and reads a day's final log, whose items and hourly summaries are kept as JSON texts in
 * one row per date. Two tuples of field descriptions serve the JSON tree, the direct text writer
 * and the strict reader, which keeps the three forms alike. Writing checks the lengths, serialises
 * both lists and replaces the row. Reading parses the texts back, but first looks for the items
 * among a few recently handled texts, a memory that guardar_y_responder_log_final also feeds, so
 * that a save followed by a read need not parse them again.
 */
#include "log/log_final.hpp"

#include <fmt/format.h>

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <limits>
#include <set>

#include "core/campos_registro.hpp"
#include "core/lector_fila.hpp"
#include "core/memorias_base.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

json entero_o_null(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }
// A record read member by member with the stored form's rules. The first fault is kept as the
// reader's reason and every later read is skipped.
class LectorMiembros {
 public:
  // Keeps a reference to the JSON value, which must outlive the reader. A value that is not an
  // object records its fault here, so the later reads do nothing.
  LectorMiembros(const json& j, const char* registro) : j_(j), registro_(registro) {
    if (!j.is_object()) fallar(fmt::format("invalid type: {}, expected struct {}", j.type_name(), registro_));
  }

  bool ok() const { return !error_; }
  // Only valid once ok() has returned false; otherwise there is no text to dereference.
  const std::string& error() const { return *error_; }

  // One field of a record description into its member.
  template <class T>
  void campo(const char* k, Lectura lectura, T& destino) {
    // A member with has_value is an optional, and its type decides here, whatever lectura says: an
    // absent key and a null both leave it empty.
    if constexpr (requires { destino.has_value(); }) {
      destino = leer<typename T::value_type>(k, Modo::Nulable);
    } else if (lectura == Lectura::Requerido) {
      if (auto v = leer<T>(k, Modo::Requerido)) destino = std::move(*v);
    } else if (auto v = leer<T>(k, Modo::ConDefecto)) {
      destino = std::move(*v);
    }
  }

 private:
  enum class Modo { Requerido, ConDefecto, Nulable };

  // An empty result means either "nothing there" or "refused"; error_ tells the two apart. Callers
  // can therefore skip the assignment in both cases and check ok() once at the end.
  template <class T>
  std::optional<T> leer(const char* k, Modo modo) {
    // Without this, later fields would still be converted after a fault, for a record that is
    // going to be discarded.
    if (error_) return std::nullopt;
    auto it = j_.find(k);
    if (it == j_.end()) {
      if (modo == Modo::Requerido) fallar(fmt::format("missing field `{}` in {}", k, registro_));
      return std::nullopt;
    }
    const json& v = *it;
    if (v.is_null()) {
      if (modo != Modo::Nulable) fallar(fmt::format("invalid type: null for field `{}` in {}", k, registro_));
      return std::nullopt;
    }
    // Records the mismatch and returns the empty optional, so each branch below can refuse in a
    // single statement.
    auto malo = [&](const char* esperado) {
      fallar(fmt::format("invalid type: {} for field `{}` in {}, expected {}", v.type_name(), k, registro_, esperado));
      return std::optional<T>();
    };
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return malo("a string");
      return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
      // 7.0 is not an integer; neither is a value beyond the signed 64-bit range.
      if (v.is_number_unsigned()) {
        // The unsigned case comes first because the library also reports unsigned numbers as
        // integers, and converting a large one would wrap to a negative: 9223372036854775808 is
        // refused here instead.
        if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return malo("an integer in range");
        return static_cast<int64_t>(v.get<uint64_t>());
      }
      if (!v.is_number_integer()) return malo("an integer");
      return v.get<int64_t>();
    } else if constexpr (std::is_same_v<T, double>) {
      // Whole numbers are accepted too, so a length written as 180 reads as 180.0.
      if (!v.is_number()) return malo("a number");
      return v.get<double>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return malo("a boolean");
      return v.get<bool>();
    } else {
      // The one type left is the list of strings. A single element of another type refuses the
      // whole field.
      if (!v.is_array()) return malo("a sequence");
      std::vector<std::string> r;
      r.reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_string()) return malo("a sequence of strings");
        r.push_back(e.get<std::string>());
      }
      return r;
    }
  }

  void fallar(std::string texto) {
    // Later faults are dropped, so the reason reported is the first one found.
    if (!error_) error_ = std::move(texto);
  }

  const json& j_;
  const char* registro_;
  std::optional<std::string> error_;
};

// Both stored lists' records, described once for their writers and their reader.
constexpr auto kCamposItemLog = std::tuple{
    campo("hora", &ItemLog::hora),
    campo("bloque_hora", &ItemLog::bloque_hora),
    campo("titulo", &ItemLog::titulo),
    campo("artista", &ItemLog::artista),
    campo("categoria", &ItemLog::categoria),
    campo("categoria_musical", &ItemLog::categoria_musical, Lectura::Opcional),
    campo("tipo", &ItemLog::tipo),
    campo("ruta", &ItemLog::ruta, Lectura::Opcional),
    campo("cancion_id", &ItemLog::cancion_id, Lectura::Opcional),
    campo("duracion", &ItemLog::duracion),
    campo("clock", &ItemLog::clock, Lectura::ConDefecto),
    campo("avisos", &ItemLog::avisos, Lectura::ConDefecto),
    campo("motivo", &ItemLog::motivo, Lectura::ConDefecto),
    campo("evento", &ItemLog::evento, Lectura::ConDefecto),
    campo("hora_fija", &ItemLog::hora_fija, Lectura::Opcional),
    campo("modo", &ItemLog::modo, Lectura::ConDefecto),
    campo("corte", &ItemLog::corte, Lectura::Opcional),
    campo("campana_id", &ItemLog::campana_id, Lectura::Opcional),
    campo("campana", &ItemLog::campana, Lectura::Opcional),
    campo("cliente", &ItemLog::cliente, Lectura::Opcional),
};

constexpr auto kCamposResumenHora = std::tuple{
    campo("hora", &ResumenHora::hora),
    campo("clock", &ResumenHora::clock, Lectura::Opcional),
    campo("color", &ResumenHora::color, Lectura::Opcional),
    campo("objetivo_seg", &ResumenHora::objetivo_seg),
    campo("real_seg", &ResumenHora::real_seg),
    campo("avisos", &ResumenHora::avisos),
    campo("programa", &ResumenHora::programa, Lectura::Opcional),
    campo("programa_color", &ResumenHora::programa_color, Lectura::Opcional),
    campo("desfase_seg", &ResumenHora::desfase_seg, Lectura::ConDefecto),
};

// Walks the description and reads each member by its key. The description's order decides which
// fault is reported when there are several, and keys it does not name are ignored.
template <class R, class Campos>
Resultado<R> leer_almacenado(const json& j, const char* nombre, const Campos& campos) {
  LectorMiembros m(j, nombre);
  R r;
  cada_campo(campos, [&](const auto& c) { m.campo(c.clave, c.lectura, r.*c.miembro); });
  if (!m.ok()) return fallo(m.error());
  return r;
}

// All or nothing: the first element that cannot be read fails the list with that element's reason,
// and the elements before it are discarded. An empty array gives an empty list.
template <class T, class F>
Resultado<std::vector<T>> leer_lista(const json& j, F leer_uno) {
  if (!j.is_array()) return fallo(fmt::format("invalid type: {}, expected a sequence", j.type_name()));
  std::vector<T> r;
  r.reserve(j.size());
  for (const auto& e : j) {
    auto uno = leer_uno(e);
    if (!uno) return fallo(uno.error());
    r.push_back(std::move(*uno));
  }
  return r;
}

template <class T, class F>
Resultado<std::vector<T>> leer_lista_texto(std::string_view texto, F leer_uno) {
  auto j = parsear_json_estricto(texto);
  if (!j) return fallo(j.error());
  return leer_lista<T>(*j, leer_uno);
}

// The log with its two lists already written.
TextoJson log_final_con_listas(const LogFinal& log, std::string_view items, std::string_view resumen) {
  // Both lists are inserted as they come, without parsing, so each must already be a complete JSON
  // array. The reserve covers them plus some room for the other fields, to avoid regrowing a long
  // text.
  TextoJson t;
  t.texto.reserve(items.size() + resumen.size() + 160);
  EscritorJson w(t.texto);
  w.abrir_objeto();
  w.campo("fecha", log.fecha);
  w.campo("generado_ms", log.generado_ms);
  w.campo("editado", log.editado);
  w.clave("items");
  w.escrito(items);
  w.clave("resumen");
  w.escrito(resumen);
  w.campo("aprobado", log.aprobado);
  w.campo("aprobado_ms", log.aprobado_ms);
  w.cerrar_objeto();
  return t;
}

// The items of the last few logs written or read with the database's memories, by their exact
// stored text. Reading is a pure function of that text, so a text found here gives what reading it
// again would, whoever changed the row meanwhile.
class ItemsRecordados {
 public:
  // Puts the text at the front and drops the oldest beyond three. After A, B, C and A again the
  // order is A, C, B, and adding D then drops B.
  void recordar(std::string texto, std::vector<ItemLog> items) {
    // Built before the lock is taken, so the other threads wait only for the list update.
    auto guardados = std::make_shared<const std::vector<ItemLog>>(std::move(items));
    std::lock_guard lock(m_);
    // Removing an equal text first keeps one entry per text; a repeat would otherwise push out a
    // different log. It also has to run before texto is moved from.
    std::erase_if(recientes_, [&](const Entrada& r) { return r.texto == texto; });
    recientes_.push_front({std::move(texto), std::move(guardados)});
    if (recientes_.size() > kRecordados) recientes_.pop_back();
  }

  // The shared pointer keeps the items alive after the lock is released, even if another thread
  // drops the entry meanwhile. A hit does not move the entry to the front; only recordar does
  // that.
  std::shared_ptr<const std::vector<ItemLog>> buscar(const std::string& texto) {
    std::lock_guard lock(m_);
    for (const auto& r : recientes_)
      if (r.texto == texto) return r.items;
    return nullptr;
  }

 private:
  struct Entrada {
    std::string texto;
    std::shared_ptr<const std::vector<ItemLog>> items;
  };
  static constexpr size_t kRecordados = 3;
  std::mutex m_;
  std::deque<Entrada> recientes_;
};

// None for a connection opened without the memories: it reads every text.
std::shared_ptr<ItemsRecordados> items_recordados(Bd& bd) {
  return bd.memorias() ? bd.memorias()->memoria<ItemsRecordados>() : nullptr;
}

}  // namespace

json item_log_a_json(const ItemLog& i) { return registro_a_json(kCamposItemLog, i); }

json resumen_hora_a_json(const ResumenHora& r) { return registro_a_json(kCamposResumenHora, r); }

json items_log_a_json(const std::vector<ItemLog>& items) {
  json a = json::array();
  for (const auto& i : items) a.push_back(item_log_a_json(i));
  return a;
}

json resumenes_hora_a_json(const std::vector<ResumenHora>& resumen) {
  json a = json::array();
  for (const auto& r : resumen) a.push_back(resumen_hora_a_json(r));
  return a;
}

void serializar_campo_items(json& objeto, const std::vector<ItemLog>& items) {
  objeto["items"] = items_log_a_json(items);
}

json log_final_a_json(const LogFinal& log) {
  json j = json::object();
  j["fecha"] = log.fecha;
  j["generado_ms"] = log.generado_ms;
  j["editado"] = log.editado;
  serializar_campo_items(j, log.items);
  j["resumen"] = resumenes_hora_a_json(log.resumen);
  j["aprobado"] = log.aprobado;
  j["aprobado_ms"] = entero_o_null(log.aprobado_ms);
  return j;
}

void escribir_item_log(EscritorJson& w, const ItemLog& i) { escribir_registro(w, kCamposItemLog, i); }

void escribir_resumen_hora(EscritorJson& w, const ResumenHora& r) { escribir_registro(w, kCamposResumenHora, r); }

std::string serializar_items_log(const std::vector<ItemLog>& items) {
  std::string s;
  // A rough size per item, only to save reallocations; a longer text still grows as needed.
  s.reserve(items.size() * 640);
  EscritorJson(s).lista(items, escribir_item_log);
  return s;
}

std::string serializar_resumenes_hora(const std::vector<ResumenHora>& resumen) {
  std::string s;
  EscritorJson(s).lista(resumen, escribir_resumen_hora);
  return s;
}

// Writes straight to text without building a JSON tree, unlike log_final_a_json. The two must
// carry the same fields.
TextoJson log_final_a_texto(const LogFinal& log) {
  return log_final_con_listas(log, serializar_items_log(log.items), serializar_resumenes_hora(log.resumen));
}

std::string serializar_log_final(const LogFinal& log) { return log_final_a_texto(log).texto; }

Resultado<ItemLog> leer_item_log(const json& j) { return leer_almacenado<ItemLog>(j, "ItemLog", kCamposItemLog); }

Resultado<ResumenHora> leer_resumen_hora(const json& j) {
  return leer_almacenado<ResumenHora>(j, "ResumenHora", kCamposResumenHora);
}

Resultado<std::vector<ItemLog>> leer_items_log(const json& j) { return leer_lista<ItemLog>(j, leer_item_log); }
Resultado<std::vector<ItemLog>> leer_items_log_texto(std::string_view texto) {
  return leer_lista_texto<ItemLog>(texto, leer_item_log);
}
Resultado<std::vector<ResumenHora>> leer_resumenes_hora_texto(std::string_view texto) {
  return leer_lista_texto<ResumenHora>(texto, leer_resumen_hora);
}

// Has three outcomes: a failure when the row cannot be read, a success holding no value when the
// date has no log, and a log. A log whose lists do not parse is still returned, with a flag for
// each list, so the caller can decide what to do with it.
Resultado<std::optional<LogFinalLeido>> leer_log_final(Bd& bd, const std::string& fecha) {
  try {
    auto s = bd.consultar(
        "SELECT generado_ms, editado, items, resumen, COALESCE(aprobado, 0), aprobado_ms FROM logs_finales "
        "WHERE fecha = ?1",
        fecha);
    if (!s.paso()) return std::optional<LogFinalLeido>();
    LectorFila f(s);
    LogFinalLeido l;
    l.log.fecha = fecha;
    l.log.generado_ms = f.entero(0);
    l.log.editado = f.entero(1) != 0;
    std::string items = f.texto(2);
    l.resumen_crudo = f.texto(3);
    l.log.aprobado = f.entero(4) != 0;
    l.log.aprobado_ms = f.opt_entero(5);
    // The column reads above are checked together here, before any text is parsed.
    if (!f.ok()) return fallo(f.error());
    const auto recordados = items_recordados(bd);
    if (auto hallados = recordados ? recordados->buscar(items) : nullptr) {
      // Copies the items, since the remembered list is shared and constant.
      l.log.items = *hallados;
    } else if (auto r = leer_items_log_texto(items)) {
      l.log.items = std::move(*r);
      // The text is moved away as the key, which is possible only because nothing below uses it;
      // the items are copied, as the log still needs them.
      if (recordados) recordados->recordar(std::move(items), l.log.items);  // the text is not read again
    } else {
      l.items_legibles = false;
    }
    // The summary is parsed on each read, for only the items are remembered. Its original text
    // stays in resumen_crudo either way, so a caller can store it back unchanged even when it does
    // not parse.
    if (auto r = leer_resumenes_hora_texto(l.resumen_crudo)) {
      l.log.resumen = std::move(*r);
    } else {
      l.resumen_legible = false;
    }
    return std::optional<LogFinalLeido>(std::move(l));
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

namespace {

void escribir_fila(Bd& bd, const LogFinal& log, const std::string& items, const std::string& resumen) {
  // One row per date: a second save for the same fecha overwrites the other columns. The numbered
  // parameters are shared by the insert and the update, so each value is bound once.
  bd.consultar_guardada(
        "INSERT INTO logs_finales (fecha, generado_ms, editado, items, resumen, aprobado, aprobado_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(fecha) DO UPDATE SET generado_ms = ?2, editado = ?3, "
        "items = ?4, resumen = ?5, aprobado = ?6, aprobado_ms = ?7",
        log.fecha, log.generado_ms, log.editado, items, resumen, log.aprobado, log.aprobado_ms)
      .ejecutar();
}

}  // namespace

namespace {

// A length that is not a number would be stored as null, which no reader takes back: the log
// would read as damaged from then on.
Resultado<void> comprobar_duraciones(const std::vector<ItemLog>& items) {
  // Refuses infinities as well as NaN, and names the first item at fault so the user can find it.
  for (const ItemLog& i : items)
    if (!std::isfinite(i.duracion))
      return fallo(fmt::format("No se guardó el Final Log: \"{}\" ({}) tiene una duración que no es un número "
                               "válido; revisa sus puntos de entrada y salida.",
                               i.titulo, i.hora));
  return {};
}

// Whether the items read back from their text exactly as they are: texts that are not UTF-8 are
// written with replacement characters.
bool items_fieles(const std::vector<ItemLog>& items) {
  // An absent optional text has nothing to alter, so it passes.
  auto fiel = [](const std::optional<std::string>& t) { return !t || es_utf8_valido(*t); };
  for (const ItemLog& i : items) {
    if (!es_utf8_valido(i.hora) || !es_utf8_valido(i.titulo) || !es_utf8_valido(i.artista) ||
        !es_utf8_valido(i.categoria) || !fiel(i.categoria_musical) || !es_utf8_valido(i.tipo) || !fiel(i.ruta) ||
        !es_utf8_valido(i.clock) || !es_utf8_valido(i.motivo) || !es_utf8_valido(i.modo) || !fiel(i.corte) ||
        !fiel(i.campana) || !fiel(i.cliente))
      return false;
    for (const auto& a : i.avisos)
      if (!es_utf8_valido(a)) return false;
  }
  return true;
}

}  // namespace

Resultado<void> escribir_log_final_con_resumen(Bd& bd, const LogFinal& log, const std::string& resumen_texto) {
  // Checked before anything is serialised or written, so a refused log leaves the stored row as it
  // was.
  if (auto r = comprobar_duraciones(log.items); !r) return r;
  const std::string items = serializar_items_log(log.items);
  // The summary text is stored exactly as given; log.resumen is not looked at here.
  return capturar_bd([&] { escribir_fila(bd, log, items, resumen_texto); });
}

Resultado<void> escribir_log_final(Bd& bd, const LogFinal& log) {
  return escribir_log_final_con_resumen(bd, log, serializar_resumenes_hora(log.resumen));
}

// Saves the log and builds the answer from the same serialised items. It takes the log by value
// because its items end up in the memory. With resumen_crudo given, that text goes into the row
// while the answer carries log.resumen, so the two can differ.
Resultado<TextoJson> guardar_y_responder_log_final(Bd& bd, LogFinal log, const std::string* resumen_crudo) {
  if (auto r = comprobar_duraciones(log.items); !r) return fallo(r.error());
  std::string items = serializar_items_log(log.items);
  const std::string resumen = serializar_resumenes_hora(log.resumen);
  auto r = capturar_bd([&] { escribir_fila(bd, log, items, resumen_crudo ? *resumen_crudo : resumen); });
  if (!r) return fallo(r.error());
  // Built while items is still intact; the text is moved into the memory at the end.
  TextoJson respuesta = log_final_con_listas(log, items, resumen);
  // What the next command gets must be what reading the stored text gives.
  if (!items_fieles(log.items)) {
    auto leidos = leer_items_log_texto(items);
    // The row is already saved, so this is not a failure: the items are just not remembered, and a
    // later read will parse the text itself.
    if (!leidos) return respuesta;
    log.items = std::move(*leidos);
  }
  // Runs only after the write has succeeded, and last, because it moves both the text and the
  // items away.
  if (auto recordados = items_recordados(bd)) recordados->recordar(std::move(items), std::move(log.items));
  return respuesta;
}

}  // namespace orquil
