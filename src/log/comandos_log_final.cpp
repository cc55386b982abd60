#include "log/comandos_log_final.hpp"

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

// Counts the elements of a stored items array without building them: a SAX pass that only tracks
// depth. Anything that is not one complete JSON array, or that nests deeper than any document is
// read, counts 0.
class ContadorElementos : public nlohmann::json_sax<json> {
 public:
  uint64_t elementos = 0;
  bool es_lista = false;

  bool null() override { return valor(); }
  bool boolean(bool) override { return valor(); }
  bool number_integer(number_integer_t) override { return valor(); }
  bool number_unsigned(number_unsigned_t) override { return valor(); }
  bool number_float(number_float_t, const string_t&) override { return valor(); }
  bool string(string_t&) override { return valor(); }
  bool binary(binary_t&) override { return valor(); }
  bool start_object(std::size_t) override { return abrir(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return cerrar(); }
  bool start_array(std::size_t) override {
    if (profundidad_ == 0) es_lista = true;
    return abrir();
  }
  bool end_array() override { return cerrar(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool valor() {
    if (profundidad_ == 1) ++elementos;
    return profundidad_ > 0;  // a bare scalar is not a list
  }
  bool abrir() {
    if (profundidad_ >= kProfundidadMaximaJson) return false;
    if (profundidad_ == 1) ++elementos;
    ++profundidad_;
    return true;
  }
  bool cerrar() {
    --profundidad_;
    return true;
  }
  int profundidad_ = 0;
};

uint64_t contar_elementos(const std::string& texto) {
  ContadorElementos c;
  const bool ok = json::sax_parse(texto, &c, json::input_format_t::json, true);
  return ok && c.es_lista ? c.elementos : 0;
}

Resultado<TextoJson> obtener_log_final(const Args& a, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto leido = leer_log_final(*bd, a.texto("fecha"));
  if (!leido) return fallo(leido.error());
  if (!*leido) return TextoJson{"null"};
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
        const std::string items = f.texto(2);
        const std::string fecha = f.texto(0);
        const int64_t editado = f.entero(1);
        const int64_t aprobado = f.entero(3);
        if (!f.ok()) continue;
        lista.push_back(resumen_lista_a_json(fecha, editado != 0, contar_elementos(items), aprobado != 0));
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
