/*
 * Keeps a log of assistant actions in the ia_registro table and offers it as three commands: add
 * an entry, list the newest, and mark one as undone. A single field list drives the insert, the
 * select and the JSON sent back, so the three stay in step. Adding an entry also trims old ones,
 * and the undo text is stored and returned as given, without being run here. Each command opens
 * the database for itself and turns a failed opening into an error result.
 */
#include "ai/acciones_ia.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {
constexpr size_t kMaxDetalle = 2000;
constexpr int64_t kEntradasGuardadas = 2000;
constexpr int64_t kLimitePorDefecto = 100;
constexpr int64_t kLimiteMaximo = 500;
}  // namespace

// Each name is paired with the member it fills and is used for the table as well as the JSON.
// Renaming one therefore changes the SQL and what the page receives, and a new field needs a
// matching column.
constexpr auto kCamposEntradaRegistroIA = std::tuple{
    campo("id", &EntradaRegistroIA::id),
    campo("ts_ms", &EntradaRegistroIA::ts_ms),
    campo("usuario", &EntradaRegistroIA::usuario),
    campo("herramienta", &EntradaRegistroIA::herramienta),
    campo("detalle", &EntradaRegistroIA::detalle),
    campo("deshacer", &EntradaRegistroIA::deshacer),
    campo("deshecho", &EntradaRegistroIA::deshecho),
};

void to_json(json& j, const EntradaRegistroIA& e) { j = registro_a_json(kCamposEntradaRegistroIA, e); }

Resultado<int64_t> guardar_registro_ia(Bd& bd, const std::string& usuario, const std::string& herramienta,
                                       const std::string& detalle, const std::string& deshacer) {
  try {
    // The 0 is not the id the caller gets; that is read back after the insert. deshecho is left at
    // its default, false, so a new entry starts as not undone.
    const EntradaRegistroIA entrada{0, ahora_ms(), usuario, herramienta, primeros_caracteres(detalle, kMaxDetalle),
                                    deshacer};
    auto s = bd.preparar(sql_insertar("ia_registro", kCamposEntradaRegistroIA));
    enlazar_columnas(s, kCamposEntradaRegistroIA, entrada);
    s.ejecutar();
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  // Read right after the insert, because both the trimming bound and the returned value depend on
  // it.
  const int64_t id = bd.ultimo_id();
  // Trimming is housekeeping: the entry is already stored, so a failure here must not hide it.
  try {
    // The cut goes by id, not by counting rows: storing id 2001 deletes ids up to 1 and leaves 2
    // to 2001. With id 1500 the bound is -500, so no positive id matches. Gaps in the ids mean
    // fewer than 2000 rows may remain.
    bd.ejecutar("DELETE FROM ia_registro WHERE id <= ?1", id - kEntradasGuardadas);
  } catch (const ErrorBd&) {
  }
  return id;
}

void registrar_comandos_acciones_ia(TablaComandos& t) {
  t.registrar("anotar_ia_registro", TipoComando::Sincrono,
              {arg::texto("usuario"), arg::texto("herramienta"), arg::texto("detalle"), arg::texto("deshacer")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                auto id = guardar_registro_ia(*bd, a.texto("usuario"), a.texto("herramienta"), a.texto("detalle"),
                                              a.texto("deshacer"));
                if (!id) return fallo(id.error());
                return json(*id);
              });
  t.registrar("obtener_ia_registro", TipoComando::Sincrono, {arg::opcional(arg::natural32("limite"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                // A missing limit gives 100, 30 stays 30 and 800 is lowered to 500. Zero is passed
                // on as it is and lists nothing.
                const int64_t limite =
                    a.tiene("limite") ? std::min<int64_t>(a.natural32("limite"), kLimiteMaximo) : kLimitePorDefecto;
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                return json(leer_registros<EntradaRegistroIA>(*bd, kCamposEntradaRegistroIA,
                                                              " FROM ia_registro ORDER BY id DESC LIMIT ?1", limite));
              });
  t.registrar("marcar_ia_deshecho", TipoComando::Sincrono, {arg::entero("id")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                // An id that matches no row changes nothing and still answers null, and marking an
                // entry twice has the same result as marking it once.
                bd->ejecutar("UPDATE ia_registro SET deshecho = 1 WHERE id = ?1", a.entero("id"));
                return json(nullptr);
              });
}

}  // namespace orquil
