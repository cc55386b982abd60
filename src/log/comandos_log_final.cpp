#include "log/comandos_log_final.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "log/log_final.hpp"
#include "log/validacion_log.hpp"

namespace orquil {

namespace {

json resumen_lista_a_json(const std::string& fecha, bool editado, uint64_t elementos, bool aprobado) {
  return json{{"fecha", fecha}, {"editado", editado}, {"elementos", elementos}, {"aprobado", aprobado}};
}

// Counts the elements of a stored items list without building them. The text is held to the
// rules the JSON reader reads it by, so a text the reader refuses counts 0 here as well: one JSON
// list (an optional byte-order mark before it, a NUL byte ending the text as the reader takes it),
// strings of well-formed UTF-8 with paired surrogate escapes, numbers within a double's range,
// nesting no deeper than kProfundidadMaximaJson. One pass over the bytes with a stack of open
// containers: a list of 400 items costs what reading its bytes costs.
class ContadorElementos {
 public:
  explicit ContadorElementos(std::string_view t)
      : p_(reinterpret_cast<const unsigned char*>(t.data())), fin_(p_ + t.size()) {}

  uint64_t contar() {
    if (p_ < fin_ && *p_ == 0xEF) {
      if (fin_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return 0;
      p_ += 3;
    }
    espacios();
    if (p_ == fin_ || *p_ != '[') return 0;  // whatever else it is, it is not a list
    uint64_t elementos = 0;
    int profundidad = 0;
  valor:
    espacios();
    if (p_ == fin_) return 0;
    if (profundidad == 1) ++elementos;
    switch (*p_) {
      case '[':
      case '{': {
        if (profundidad >= kProfundidadMaximaJson) return 0;
        const unsigned char abre = *p_++;
        abiertos_[profundidad++] = abre;
        espacios();
        if (p_ < fin_ && *p_ == (abre == '[' ? ']' : '}')) {
          ++p_;
          --profundidad;
          goto tras_valor;
        }
        if (abre == '[') goto valor;
        goto clave;
      }
      case '"':
        if (!cadena()) return 0;
        goto tras_valor;
      case 't':
        if (!literal("true")) return 0;
        goto tras_valor;
      case 'f':
        if (!literal("false")) return 0;
        goto tras_valor;
      case 'n':
        if (!literal("null")) return 0;
        goto tras_valor;
      default:
        if (!numero()) return 0;
        goto tras_valor;
    }
  clave:
    espacios();
    if (p_ == fin_ || *p_ != '"' || !cadena()) return 0;
    espacios();
    if (p_ == fin_ || *p_ != ':') return 0;
    ++p_;
    goto valor;
  tras_valor:
    espacios();
    if (profundidad == 0) return p_ == fin_ || *p_ == '\0' ? elementos : 0;
    if (p_ == fin_) return 0;
    if (*p_ == ',') {
      ++p_;
      if (abiertos_[profundidad - 1] == '[') goto valor;
      goto clave;
    }
    if (*p_ != (abiertos_[profundidad - 1] == '[' ? ']' : '}')) return 0;
    ++p_;
    --profundidad;
    goto tras_valor;
  }

 private:
  void espacios() {
    while (p_ < fin_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view l) {
    if (size_t(fin_ - p_) < l.size() || std::memcmp(p_, l.data(), l.size()) != 0) return false;
    p_ += l.size();
    return true;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int codigo() {
    if (fin_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // From the opening quote to past the closing one.
  bool cadena() {
    ++p_;
    for (;;) {
      while (p_ < fin_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == fin_) return false;
      const unsigned char c = *p_++;
      if (c == '"') return true;
      if (c == '\\') {
        if (p_ == fin_) return false;
        switch (*p_++) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            continue;
          case 'u': {
            const int alto = codigo();
            if (alto < 0 || (alto >= 0xDC00 && alto <= 0xDFFF)) return false;
            if (alto >= 0xD800 && alto <= 0xDBFF) {
              if (fin_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              const int bajo = codigo();
              if (bajo < 0xDC00 || bajo > 0xDFFF) return false;
            }
            continue;
          }
          default:
            return false;
        }
      }
      if (c < 0x20) return false;
      // A well-formed UTF-8 sequence from the byte just taken.
      const size_t n = largo_utf8(std::string_view(reinterpret_cast<const char*>(p_ - 1), size_t(fin_ - p_) + 1), 0);
      if (n == 0) return false;
      p_ += n - 1;
    }
  }

  uint64_t digitos() {
    const unsigned char* inicio = p_;
    while (p_ < fin_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return uint64_t(p_ - inicio);
  }

  // The reader refuses a number beyond a double's range, so one whose size could reach it is
  // converted as the reader converts it; the rest cannot.
  bool numero() {
    const unsigned char* inicio = p_;
    if (*p_ == '-') ++p_;
    if (p_ == fin_ || *p_ < '0' || *p_ > '9') return false;
    const uint64_t enteros = *p_ == '0' ? (++p_, 0) : digitos();
    if (p_ < fin_ && *p_ == '.') {
      ++p_;
      if (digitos() == 0) return false;
    }
    int64_t exponente = 0;
    if (p_ < fin_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negativo = false;
      if (p_ < fin_ && (*p_ == '+' || *p_ == '-')) negativo = *p_++ == '-';
      const unsigned char* cifras = p_;
      for (; p_ < fin_ && *p_ >= '0' && *p_ <= '9'; ++p_)
        if (exponente < 100000) exponente = exponente * 10 + (*p_ - '0');
      if (p_ == cifras) return false;
      if (negativo) exponente = -exponente;
    }
    // Below 10^(enteros + exponente), which stays under a double's largest value up to 10^308.
    if (int64_t(std::min<uint64_t>(enteros, 100000)) + exponente <= 308) return true;
    const std::string copia(reinterpret_cast<const char*>(inicio), size_t(p_ - inicio));
    return std::isfinite(std::strtod(copia.c_str(), nullptr));
  }

  const unsigned char* p_;
  const unsigned char* fin_;
  unsigned char abiertos_[kProfundidadMaximaJson];
};

uint64_t contar_elementos(std::string_view texto) { return ContadorElementos(texto).contar(); }

Resultado<TextoJson> obtener_log_final(const Args& a, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto leido = leer_log_final(*bd, a.texto("fecha"));
  if (!leido) return fallo(leido.error());
  if (!*leido) return TextoJson{"null"};
  // An empty list in its place would read as a day with nothing planned: at midnight the station
  // would go on with yesterday's rows instead of making the new day.
  if (!(*leido)->items_legibles || !(*leido)->resumen_legible) return fallo(kLogFinalDanado);
  return log_final_a_texto((*leido)->log);
}

Resultado<json> listar_logs_finales(const Args&, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  return capturar_bd([&] {
    json lista = json::array();
    auto s = bd->preparar(
        "SELECT fecha, editado, items, COALESCE(aprobado, 0) FROM logs_finales ORDER BY fecha DESC LIMIT 60");
    try {
      while (s.paso()) {
        LectorFila f(s);
        const std::optional<std::string_view> items = f.opt_vista(2);
        const std::string fecha = f.texto(0);
        const int64_t editado = f.entero(1);
        const int64_t aprobado = f.entero(3);
        if (!f.ok() || !items) continue;
        lista.push_back(resumen_lista_a_json(fecha, editado != 0, contar_elementos(*items), aprobado != 0));
      }
    } catch (const ErrorBd&) {
      // A failure while stepping ends the list where it stands.
    }
    return lista;
  });
}

Resultado<TextoJson> aprobar_log_final(const Args& a, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto leido = leer_log_final(*bd, a.texto("fecha"));
  if (!leido) return fallo(leido.error());
  if (!*leido) return fallo("Ese día todavía no tiene Final Log");
  LogFinalLeido& l = **leido;
  // Writing back a list that could not be read would replace the stored log with an empty one.
  if (!l.items_legibles || !l.resumen_legible) return fallo(kLogFinalDanado);
  if (a.booleano("aprobar")) {
    if (l.log.items.empty()) return fallo("No se puede aprobar un Final Log vacío");
    l.log.aprobado = true;
    l.log.aprobado_ms = ahora_ms();
  } else {
    l.log.aprobado = false;
    l.log.aprobado_ms.reset();
  }
  return guardar_y_responder_log_final(*bd, std::move(l.log));
}

Resultado<TextoJson> guardar_log_final(const Args& a, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  const std::string& fecha = a.texto("fecha");
  auto leido = leer_log_final(*bd, fecha);
  if (!leido) return fallo(leido.error());
  const int64_t ahora = ahora_ms();

  // Only the stored hour summaries carry over; the operator's items replace the rest.
  LogFinal log;
  log.fecha = fecha;
  log.generado_ms = ahora;
  log.editado = true;
  log.items = a.get<std::vector<ItemLog>>("items");
  const bool resumen_danado = *leido && !(*leido)->resumen_legible;
  if (*leido) log.resumen = std::move((*leido)->log.resumen);
  if (auto r = revisar_log_final(ctx, *bd, log, a.opt<int64_t>("offsetMin").value_or(0),
                                 ahora); !r) return fallo(r.error());
  // A stored summary that cannot be read is kept as it is rather than replaced by an empty list.
  return guardar_y_responder_log_final(*bd, std::move(log), resumen_danado ? &(*leido)->resumen_crudo : nullptr);
}

Resultado<TextoJson> validar_log_final(const Args& a, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto leido = leer_log_final(*bd, a.texto("fecha"));
  if (!leido) return fallo(leido.error());
  if (!*leido) return fallo("Ese día todavía no tiene Final Log");
  LogFinalLeido& l = **leido;
  if (!l.items_legibles || !l.resumen_legible) return fallo(kLogFinalDanado);
  if (auto r = revisar_log_final(ctx, *bd, l.log, a.entero("offsetMin"), ahora_ms()); !r) return fallo(r.error());
  return guardar_y_responder_log_final(*bd, std::move(l.log));
}

}  // namespace

void registrar_comandos_log_final(TablaComandos& t) {
  t.registrar_texto("obtener_log_final", TipoComando::Sincrono, {arg::texto("fecha")}, obtener_log_final);
  t.registrar("listar_logs_finales", TipoComando::Sincrono, {}, listar_logs_finales);
  t.registrar_texto("aprobar_log_final", TipoComando::Sincrono, {arg::texto("fecha"), arg::booleano("aprobar")},
              aprobar_log_final);
  // Saving or checking a log borrows the rotation memory for the whole library: planning work.
  t.registrar_texto("guardar_log_final", TipoComando::SincronoLargo,
              {arg::texto("fecha"), arg::registro<std::vector<ItemLog>>("items", leer_items_log),
               arg::opcional(arg::entero("offsetMin"))},
              guardar_log_final);
  t.registrar_texto("validar_log_final", TipoComando::SincronoLargo, {arg::texto("fecha"), arg::entero("offsetMin")},
              validar_log_final);
}

}  // namespace orquil
