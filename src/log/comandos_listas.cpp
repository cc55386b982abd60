// The page's playlist commands; every one answers all playlists as read afresh.
#include "log/comandos_listas.hpp"

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "log/listas.hpp"

namespace orquil {
namespace {

constexpr const char* kSinNombre = "La lista necesita un nombre";

// Runs one write and answers with all playlists. `escribir` returns nothing: a database failure
// inside it is caught by capturar_bd and becomes the error answered here, and the playlists are
// then not read.
template <class F>
Resultado<json> escribir_y_responder(const Contexto& ctx, F escribir) {
  {
    // The inner block ends the life of this connection before the playlists are read again through
    // `ctx`, so the answer is built from what was written.
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    auto r = capturar_bd([&] { escribir(*bd); });
    if (!r) return fallo(r.error());
  }
  return responder_listas_reproduccion(leer_listas_reproduccion(ctx));
}

Resultado<json> crear(const Contexto& ctx, const std::string& nombre) {
  // The trimmed name is both tested and stored: "  Noche " is saved as "Noche", and a name of only
  // spaces is refused before the database is opened.
  std::string limpio = recortar_espacios(nombre);
  if (limpio.empty()) return fallo(kSinNombre);
  return escribir_y_responder(ctx, [&](Bd& bd) { bd.ejecutar("INSERT INTO listas_reproduccion (nombre) VALUES (?1)", limpio); });
}

// Follows the same name rule as crear. An id with no row matches nothing in the UPDATE, which SQL
// does not count as an error.
Resultado<json> renombrar(const Contexto& ctx, int64_t id, const std::string& nombre) {
  std::string limpio = recortar_espacios(nombre);
  if (limpio.empty()) return fallo(kSinNombre);
  return escribir_y_responder(
      ctx, [&](Bd& bd) { bd.ejecutar("UPDATE listas_reproduccion SET nombre = ?1 WHERE id = ?2", limpio, id); });
}

// The playlist, its items and its pending scheduled plays go together or not at all; applied and
// expired plays stay as the record of what was aired.
Resultado<json> eliminar(const Contexto& ctx, int64_t id) {
  return escribir_y_responder(ctx, [&](Bd& bd) {
    // The three deletes count only once confirmar is reached. If one of them throws, the lambda is
    // left before that call and the playlist keeps its items and plays.
    Transaccion tx(bd);
    bd.ejecutar("DELETE FROM listas_reproduccion_items WHERE lista_id = ?1", id);
    // The filter on `estado` is what spares the record of past plays; without it, deleting a
    // playlist would erase that too.
    bd.ejecutar("DELETE FROM listas_programadas WHERE lista_id = ?1 AND estado = 'pendiente'", id);
    bd.ejecutar("DELETE FROM listas_reproduccion WHERE id = ?1", id);
    tx.confirmar();
  });
}

// Without `formato` the text stays unset and the UPDATE still runs, so leaving it out clears the
// stored format instead of keeping it.
Resultado<json> guardar_formato(const Contexto& ctx, int64_t id, const std::optional<FormatoLista>& formato) {
  std::optional<std::string> texto;
  if (formato) texto = serializar_formato_lista(*formato);
  return escribir_y_responder(
      ctx, [&](Bd& bd) { bd.ejecutar("UPDATE listas_reproduccion SET formato = ?1 WHERE id = ?2", texto, id); });
}

}  // namespace

// Commands that write name in `cambia` the data they alter, while the plain read declares none. A
// new command that touches another kind of data has to name it as well, as the delete does with
// "programadas".
void registrar_comandos_listas(TablaComandos& t) {
  t.registrar("obtener_listas_reproduccion", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) {
    return responder_listas_reproduccion(leer_listas_reproduccion(ctx));
  });
  t.registrar("crear_lista_reproduccion", TipoComando::Sincrono, cambia("listas"), {arg::texto("nombre")},
              [](const Args& a, Contexto& ctx) { return crear(ctx, a.texto("nombre")); });
  t.registrar("renombrar_lista_reproduccion", TipoComando::Sincrono, cambia("listas"), {arg::entero("id"), arg::texto("nombre")},
              [](const Args& a, Contexto& ctx) { return renombrar(ctx, a.entero("id"), a.texto("nombre")); });
  // A deleted playlist takes its pending schedules with it.
  t.registrar("eliminar_lista_reproduccion", TipoComando::Sincrono, cambia("listas", "programadas"), {arg::entero("id")},
              [](const Args& a, Contexto& ctx) { return eliminar(ctx, a.entero("id")); });
  // This one bypasses escribir_y_responder: guardar_items_de_lista does the saving, and its result
  // goes straight to the same responder, so the page gets the same form of answer.
  t.registrar("guardar_items_lista_reproduccion", TipoComando::Sincrono, cambia("listas"),
              {arg::entero("id"), arg::registro<std::vector<ItemListaReproduccion>>("items")},
              [](const Args& a, Contexto& ctx) {
                return responder_listas_reproduccion(
                    guardar_items_de_lista(a.entero("id"), a.get<std::vector<ItemListaReproduccion>>("items"), ctx));
              });
  // `formato` is optional here so that the page can remove a playlist's format by omitting it.
  t.registrar("guardar_formato_lista", TipoComando::Sincrono, cambia("listas"),
              {arg::entero("id"), arg::opcional(arg::registro<FormatoLista>("formato"))},
              [](const Args& a, Contexto& ctx) { return guardar_formato(ctx, a.entero("id"),
                                                                        a.opt<FormatoLista>("formato")); });
}

}  // namespace orquil
