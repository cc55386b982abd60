/*
 * Reads, saves and deletes the categories that library songs point to, and registers commands that
 * return them as JSON. One table of fields drives both the query and the JSON. A save checks and
 * normalises its input before opening the database, writes the row and then reads the list again;
 * a deletion detaches the songs first. Both changes answer with the whole fresh list, and the
 * first failing step ends the operation with its error.
 */
#include "scheduling/categorias.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "library/importacion.hpp"

namespace orquil {

namespace {

// The expressions rely on the alias `cat`, so a query using this table must select from
// `categorias cat`. The song count is worked out per row rather than stored, and has no filter on
// use: blocked songs count too.
constexpr auto kCamposCategoria = std::tuple{
    campo("id", &Categoria::id).con_columna("cat.id"),
    campo("nombre", &Categoria::nombre).con_columna("cat.nombre"),
    campo("clase", &Categoria::clase).con_columna("cat.clase"),
    campo("color", &Categoria::color).con_columna("cat.color"),
    campo("orden", &Categoria::orden).con_columna("cat.orden"),
    campo("canciones", &Categoria::canciones)
        .con_columna("(SELECT COUNT(*) FROM canciones c WHERE c.categoria_id = cat.id)"),
    campo("separacion_min", &Categoria::separacion_min).con_columna("cat.separacion_min"),
    campo("mezcla_seg", &Categoria::mezcla_seg).con_columna("cat.mezcla_seg"),
};

}  // namespace

Resultado<std::vector<Categoria>> leer_categorias(Bd& bd) {
  // A failing step throws: the caller gets the database's text rather than part of the list.
  return capturar_bd([&] {
    return leer_registros<Categoria>(bd, kCamposCategoria,
                                     " FROM categorias cat ORDER BY cat.orden, cat.nombre COLLATE NOCASE");
  });
}

// Starts from an explicit array so that an empty list becomes [] and not null.
json serializar_categorias(const std::vector<Categoria>& lista) {
  json a = json::array();
  for (const Categoria& c : lista) a.push_back(registro_a_json(kCamposCategoria, c));
  return a;
}

namespace {

// An unknown class is not an error: it becomes "otro". The comparison is exact, case included.
std::string clase_valida(const std::string& clase) {
  for (const char* c : kClasesCategoria)
    if (clase == c) return clase;
  return "otro";
}

std::string color_valido(const std::string& color) {
  // Told by the leading # and the length: 4 for the short form (#fff), 7 for the long one.
  // Anything else, empty text included, takes the default.
  if (!color.empty() && color[0] == '#' && (color.size() == 4 || color.size() == 7)) return color;
  return "#3d8bff";
}

Resultado<json> lista_o_error(Resultado<std::vector<Categoria>> r) {
  if (!r) return fallo(r.error());
  return serializar_categorias(*r);
}

}  // namespace

Resultado<std::vector<Categoria>> guardar_categoria_en_base(const Contexto& ctx, const DatosCategoria& d) {
  // A given time is held to 0 to 15 seconds: 20 becomes 15 and -3 becomes 0. Without one it stays
  // empty, and an update writes that too.
  std::optional<double> mezcla;
  // NaN cannot arrive through JSON; were it to, it must not be stored as a mix time.
  if (d.mezcla_seg) mezcla = std::isnan(*d.mezcla_seg) ? 0.0 : std::clamp(*d.mezcla_seg, 0.0, 15.0);
  std::string nombre = recortar_espacios(d.nombre);
  if (nombre.empty()) return fallo("Escribe el nombre de la categoría");
  if (contar_caracteres(nombre) > 40) return fallo("El nombre es muy largo (máximo 40 letras)");
  std::string clase = clase_valida(d.clase);
  std::string color = color_valido(d.color);

  auto abierta = abrir_base(ctx);
  if (!abierta) return fallo(abierta.error());
  Bd& bd = *abierta;
  // Two levels of outcome: the outer one fails on a database error, while the inner text is a
  // refusal to show the user and nullopt means written.
  auto escrito = capturar_bd([&]() -> std::optional<std::string> {
    // A new category has no id, and `id <> NULL` would match no row, hiding duplicates; hence the
    // -1. On an edit, the category's own row is left out, so it can keep its name.
    auto dup = bd.consultar("SELECT id FROM categorias WHERE nombre = ?1 COLLATE NOCASE AND id <> COALESCE(?2, -1)",
                            nombre, d.id);
    if (dup.paso()) return fmt::format("Ya existe una categoría llamada \"{}\"", nombre);
    if (d.id) {
      // Parameters bind by number, so the id goes fourth and the mix time fifth, whatever their
      // order in the text.
      bd.ejecutar("UPDATE categorias SET nombre = ?1, clase = ?2, color = ?3, mezcla_seg = ?5 WHERE id = ?4", nombre,
                  clase, color, *d.id, mezcla);
      return std::nullopt;
    }
    // A new category goes last: 0 in an empty table, 5 when the largest is 4. An aggregate without
    // grouping yields one row even then.
    auto pos = bd.consultar("SELECT COALESCE(MAX(orden), -1) + 1 FROM categorias");
    pos.paso();
    int64_t orden = pos.entero(0);
    bd.ejecutar("INSERT INTO categorias (nombre, clase, color, orden, mezcla_seg) VALUES (?1, ?2, ?3, ?4, ?5)", nombre,
                clase, color, orden, mezcla);
    return std::nullopt;
  });
  if (!escrito) return fallo(escrito.error());
  if (*escrito) return fallo(**escrito);
  // Only a new category gathers songs; renaming one moves none.
  if (!d.id) {
    auto unidas = asignar_categoria_por_genero(bd);
    if (!unidas) return fallo(unidas.error());
  }
  return leer_categorias(bd);
}

Resultado<std::vector<Categoria>> eliminar_categoria_en_base(const Contexto& ctx, int64_t id) {
  auto abierta = abrir_base(ctx);
  if (!abierta) return fallo(abierta.error());
  Bd& bd = *abierta;
  auto hecho = capturar_bd([&] {
    // One transaction for both statements, songs first, so no song is left pointing to a deleted
    // category.
    Transaccion tx(bd);
    bd.ejecutar("UPDATE canciones SET categoria_id = NULL WHERE categoria_id = ?1", id);
    bd.ejecutar("DELETE FROM categorias WHERE id = ?1", id);
    tx.confirmar();
  });
  if (!hecho) return fallo(hecho.error());
  return leer_categorias(bd);
}

void registrar_comandos_categorias(TablaComandos& t) {
  t.registrar("obtener_categorias", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    return lista_o_error(leer_categorias(*bd));
  });
  // The library's songs carry their category's name, class and mix time (and a new category takes
  // in the songs of its genre).
  t.registrar("guardar_categoria", TipoComando::Sincrono, cambia("biblioteca"),
              {arg::opcional(arg::entero("id")), arg::texto("nombre"), arg::texto("clase"), arg::texto("color"),
               arg::opcional(arg::numero64("mezclaSeg"))},
              [](const Args& a, Contexto& ctx) {
                // Filled by position: the values must follow the field order of DatosCategoria.
                return lista_o_error(guardar_categoria_en_base(
                    ctx, {a.opt<int64_t>("id"), a.texto("nombre"), a.texto("clase"), a.texto("color"),
                          a.opt<double>("mezclaSeg")}));
              });
  t.registrar("eliminar_categoria", TipoComando::Sincrono, cambia("biblioteca"), {arg::entero("id")},
              [](const Args& a, Contexto& ctx) { return lista_o_error(eliminar_categoria_en_base(ctx,
                                                                                                 a.entero("id"))); });
}

}  // namespace orquil
