// Commands of the running order, its batch edits, its template and the wholesale replacements.
// Every write that touches a row together with its list songs, and every replacement of the whole
// running order, is one transaction: a failure leaves the previous state whole on air.
#include "log/comandos_pauta.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/registro_json.hpp"
#include "log/pauta.hpp"

namespace orquil {
namespace {

struct CambioHoraPauta {
  int64_t id = 0;
  std::string hora;
};

struct NuevoBloqueCancion {
  std::string hora, titulo, artista, categoria, ruta;
  int64_t cancion_id = 0;
  double duracion = 0;
};

void from_json(const json& j, CambioHoraPauta& c) {
  CamposRegistro r(j, "CambioHoraPauta", {"id", "hora"});
  c.id = r.req<int64_t>("id");
  c.hora = r.req<std::string>("hora");
}

void from_json(const json& j, NuevoBloqueCancion& n) {
  CamposRegistro r(j, "NuevoBloqueCancion",
                   {"hora", "titulo", "artista", "categoria", "ruta", "cancion_id", "duracion"});
  n.hora = r.req<std::string>("hora");
  n.titulo = r.req<std::string>("titulo");
  n.artista = r.req<std::string>("artista");
  n.categoria = r.req<std::string>("categoria");
  n.ruta = r.req<std::string>("ruta");
  n.cancion_id = r.req<int64_t>("cancion_id");
  n.duracion = r.req<double>("duracion");
}

// The row arguments of the create and update commands, in the page's camelCase.
std::vector<ArgSpec> args_fila() {
  return {arg::texto("hora"),
          arg::texto("titulo"),
          arg::texto("artista"),
          arg::texto("categoria"),
          arg::texto("tipo"),
          arg::opcional(arg::ruta("ruta")),
          arg::opcional(arg::entero("cancionId")),
          arg::opcional(arg::numero64("duracion")),
          arg::opcional(arg::ruta("listaCarpeta")),
          arg::opcional(arg::enteros("listaCancionIds")),
          arg::texto("modoTransicion")};
}

ItemPauta fila_de_args(const Args& a) {
  ItemPauta f;
  f.hora = a.texto("hora");
  f.titulo = a.texto("titulo");
  f.artista = a.texto("artista");
  f.categoria = a.texto("categoria");
  f.tipo = a.texto("tipo");
  f.ruta = a.opt<std::string>("ruta");
  f.cancion_id = a.opt<int64_t>("cancionId");
  f.duracion = a.opt<double>("duracion");
  f.lista_carpeta = a.opt<std::string>("listaCarpeta");
  f.modo_transicion = a.texto("modoTransicion");
  return f;
}

struct SentenciasFila {
  std::string actualizar;
  const char* borrar_canciones;
  const char* borrar;
};

const SentenciasFila& sentencias_fila(TablaFilas t) {
  static const SentenciasFila pauta{sql_actualizar("pauta", kCamposItemPauta),
                                    "DELETE FROM pauta_lista_items WHERE pauta_id = ?1",
                                    "DELETE FROM pauta WHERE id = ?1"};
  static const SentenciasFila plantilla{sql_actualizar("plantilla_pauta", kCamposItemPauta),
                                        "DELETE FROM plantilla_lista_items WHERE plantilla_id = ?1",
                                        "DELETE FROM plantilla_pauta WHERE id = ?1"};
  return t == TablaFilas::Pauta ? pauta : plantilla;
}

// Runs `escribir` on a fresh connection inside one transaction, then answers the table as read
// afresh on a connection of its own.
template <class F>
Resultado<json> escribir_y_responder(Contexto& ctx, TablaFilas tabla, F escribir) {
  {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    auto r = capturar_bd([&] {
      Transaccion tx(*bd);
      escribir(*bd);
      tx.confirmar();
    });
    if (!r) return fallo(r.error());
  }
  return responder_pauta(leer_filas(ctx, tabla));
}

void registrar_filas(TablaComandos& t, TablaFilas tabla, const char* obtener, const char* crear,
                     const char* actualizar, const char* eliminar) {
  t.registrar(obtener, TipoComando::Sincrono, {},
              [tabla](const Args&, Contexto& ctx) { return responder_pauta(leer_filas(ctx, tabla)); });

  // The running order's rows are announced; the template's are read afresh by the one page that edits it.
  const Cambia cambios = tabla == TablaFilas::Pauta ? cambia("pauta") : Cambia{};
  t.registrar(crear, TipoComando::Sincrono, cambios, args_fila(), [tabla](const Args& a, Contexto& ctx) {
    return escribir_y_responder(ctx, tabla, [&](Bd& bd) {
      int64_t id = insertar_fila(bd, tabla, fila_de_args(a));
      reemplazar_canciones_de_fila(bd, tabla, id, a.opt<std::vector<int64_t>>("listaCancionIds"));
    });
  });

  auto args_actualizar = args_fila();
  args_actualizar.insert(args_actualizar.begin(), arg::entero("id"));
  t.registrar(actualizar, TipoComando::Sincrono, cambios, std::move(args_actualizar), [tabla](const Args& a, Contexto& ctx) {
    return escribir_y_responder(ctx, tabla, [&](Bd& bd) {
      ItemPauta f = fila_de_args(a);
      int64_t id = a.entero("id");
      int cambiadas = bd.ejecutar(sentencias_fila(tabla).actualizar, f.hora, f.titulo, f.artista, f.categoria,
                                  f.tipo, f.ruta, f.cancion_id, f.duracion, f.lista_carpeta, f.modo_transicion, id);
      // List songs under an id without a row would belong to nothing and never be seen.
      if (cambiadas == 0) return;
      reemplazar_canciones_de_fila(bd, tabla, id, a.opt<std::vector<int64_t>>("listaCancionIds"));
    });
  });

  t.registrar(eliminar, TipoComando::Sincrono, cambios, {arg::entero("id")}, [tabla](const Args& a, Contexto& ctx) {
    return escribir_y_responder(ctx, tabla, [&](Bd& bd) {
      bd.ejecutar(sentencias_fila(tabla).borrar_canciones, a.entero("id"));
      bd.ejecutar(sentencias_fila(tabla).borrar, a.entero("id"));
    });
  });
}

Resultado<json> intercambiar_hora(Contexto& ctx, int64_t id_a, int64_t id_b) {
  return escribir_y_responder(ctx, TablaFilas::Pauta, [&](Bd& bd) {
    auto hora_de = [&](int64_t id) {
      auto s = bd.consultar("SELECT hora FROM pauta WHERE id = ?1", id);
      if (!s.paso()) throw ErrorBd(kSinFilas);
      return s.texto(0);
    };
    std::string hora_a = hora_de(id_a);
    std::string hora_b = hora_de(id_b);
    bd.ejecutar("UPDATE pauta SET hora = ?1 WHERE id = ?2", hora_b, id_a);
    bd.ejecutar("UPDATE pauta SET hora = ?1 WHERE id = ?2", hora_a, id_b);
  });
}

ItemPauta fila_de_bloque(const NuevoBloqueCancion& n) {
  ItemPauta f;
  f.hora = n.hora;
  f.titulo = n.titulo;
  f.artista = n.artista;
  f.categoria = n.categoria;
  f.tipo = "cancion";
  f.ruta = n.ruta;
  f.cancion_id = n.cancion_id;
  f.duracion = n.duracion;
  f.modo_transicion = "esperar_fin";
  return f;
}

// A batch that takes out the row on air and adds its song again within the hour (an undo, a
// rebuilt stretch) moves that row rather than making a new one: what plays is the same airing.
// The rows it takes out and the blocks it adds are one order's, so they pair on one day. Answers
// the index in `nuevos` that the row on air becomes, if any.
std::optional<size_t> bloque_que_sigue(Bd& bd, const std::optional<FilaQueSuena>& sonando,
                                       const std::vector<int64_t>& eliminar,
                                       const std::vector<NuevoBloqueCancion>& nuevos) {
  if (!sonando || std::find(eliminar.begin(), eliminar.end(), sonando->id) == eliminar.end()) return std::nullopt;
  // Only a song row can come back as a new block: its time and its audio are all that count.
  std::vector<ItemPauta> quitadas;
  std::optional<size_t> al_aire;
  for (int64_t id : eliminar) {
    auto s = bd.consultar("SELECT hora, tipo, ruta, cancion_id, lista_carpeta FROM pauta WHERE id = ?1", id);
    if (!s.paso()) continue;
    ItemPauta f;
    f.id = id;
    f.hora = s.texto(0);
    f.tipo = s.texto(1);
    if (!s.nulo(2)) f.ruta = s.texto(2);
    if (!s.nulo(3)) f.cancion_id = s.entero(3);
    if (!s.nulo(4)) f.lista_carpeta = s.texto(4);
    if (id == sonando->id) al_aire = quitadas.size();
    quitadas.push_back(std::move(f));
  }
  if (!al_aire) return std::nullopt;
  std::vector<ItemPauta> filas;
  filas.reserve(nuevos.size());
  for (const auto& n : nuevos) filas.push_back(fila_de_bloque(n));
  return misma_emision(quitadas, *al_aire, 0, filas, 0);
}

Resultado<json> aplicar_cambios(Contexto& ctx, const std::vector<int64_t>& eliminar,
                                const std::vector<CambioHoraPauta>& horas,
                                const std::vector<NuevoBloqueCancion>& nuevos,
                                const std::vector<CambioHoraPauta>& transiciones) {
  auto sonando = fila_que_suena(ctx);
  return escribir_y_responder(ctx, TablaFilas::Pauta, [&](Bd& bd) {
    const auto sigue = bloque_que_sigue(bd, sonando, eliminar, nuevos);
    for (const auto& c : transiciones)
      bd.ejecutar("UPDATE pauta SET modo_transicion = ?1 WHERE id = ?2", c.hora == "corte" ? "corte" : "esperar_fin",
                  c.id);
    for (int64_t id : eliminar) {
      if (sigue && id == sonando->id) continue;
      bd.ejecutar(sentencias_fila(TablaFilas::Pauta).borrar_canciones, id);
      bd.ejecutar(sentencias_fila(TablaFilas::Pauta).borrar, id);
    }
    for (const auto& c : horas) bd.ejecutar("UPDATE pauta SET hora = ?1 WHERE id = ?2", c.hora, c.id);
    for (size_t i = 0; i < nuevos.size(); ++i) {
      const auto& n = nuevos[i];
      if (sigue == i) {
        bd.ejecutar("UPDATE pauta SET hora = ?1, titulo = ?2, artista = ?3, categoria = ?4 WHERE id = ?5", n.hora,
                    n.titulo, n.artista, n.categoria, sonando->id);
        continue;
      }
      bd.ejecutar(
          "INSERT INTO pauta (hora, titulo, artista, categoria, tipo, ruta, cancion_id, duracion, lista_carpeta, "
          "modo_transicion) VALUES (?1, ?2, ?3, ?4, 'cancion', ?5, ?6, ?7, NULL, 'esperar_fin')",
          n.hora, n.titulo, n.artista, n.categoria, n.ruta, n.cancion_id, n.duracion);
    }
  });
}

// The template as the running order: the template's ids are not carried over (a row of today's
// order that the template repeats stays as it is), and only the list songs that the template
// answers (those of "lista" rows without a folder) are copied.
Resultado<json> generar_desde_plantilla(Contexto& ctx) {
  auto plantilla = leer_plantilla(ctx);
  if (!plantilla) return fallo(plantilla.error());
  auto sonando = fila_que_suena(ctx);
  return escribir_y_responder(ctx, TablaFilas::Pauta, [&](Bd& bd) { reemplazar_pauta(bd, *plantilla, sonando); });
}

}  // namespace

void registrar_comandos_pauta(TablaComandos& t) {
  registrar_filas(t, TablaFilas::Pauta, "obtener_pauta", "crear_item_pauta", "actualizar_item_pauta",
                  "eliminar_item_pauta");
  registrar_filas(t, TablaFilas::Plantilla, "obtener_plantilla", "crear_item_plantilla", "actualizar_item_plantilla",
                  "eliminar_item_plantilla");

  t.registrar("intercambiar_hora_pauta", TipoComando::Sincrono, cambia("pauta"), {arg::entero("idA"), arg::entero("idB")},
              [](const Args& a, Contexto& ctx) { return intercambiar_hora(ctx, a.entero("idA"), a.entero("idB")); });

  t.registrar("aplicar_cambios_pauta", TipoComando::Sincrono, cambia("pauta"),
              {arg::enteros("eliminar"), arg::registro<std::vector<CambioHoraPauta>>("horas"),
               arg::registro<std::vector<NuevoBloqueCancion>>("nuevos"),
               arg::opcional(arg::registro<std::vector<CambioHoraPauta>>("transiciones"))},
              [](const Args& a, Contexto& ctx) {
                return aplicar_cambios(ctx, a.enteros("eliminar"), a.get<std::vector<CambioHoraPauta>>("horas"),
                                       a.get<std::vector<NuevoBloqueCancion>>("nuevos"),
                                       a.opt<std::vector<CambioHoraPauta>>("transiciones")
                                           .value_or(std::vector<CambioHoraPauta>{}));
              });

  t.registrar("generar_pauta_desde_plantilla", TipoComando::Sincrono, cambia("pauta"), {},
              [](const Args&, Contexto& ctx) { return generar_desde_plantilla(ctx); });

  t.registrar("aplicar_pauta_generada", TipoComando::Sincrono, cambia("pauta"),
              {arg::registro<std::vector<ItemPauta>>("items")}, [](const Args& a, Contexto& ctx) {
                auto sonando = fila_que_suena(ctx);
                return escribir_y_responder(ctx, TablaFilas::Pauta, [&](Bd& bd) {
                  reemplazar_pauta(bd, a.get<std::vector<ItemPauta>>("items"), sonando);
                });
              });
}

}  // namespace orquil
