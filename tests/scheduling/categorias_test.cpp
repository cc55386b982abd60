// Categories through their commands on a real database: the operator's checks in order, the
// clamps, the genre join after a create, the delete's transaction and the reader's honesty.
#include <gtest/gtest.h>

#include <cmath>

#include "apoyo.hpp"
#include "estacion_fixtura.hpp"
#include "scheduling/categorias.hpp"

namespace orquil::prueba {
namespace {

// Runs the category commands against a real database and compares the JSON list they answer. Each
// test starts from an emptied category table; rows the commands are not asked to write, such as
// songs, genres or malformed values, go in by direct SQL or through Estacion. Most tests save with
// guardar, find the row with por_nombre and check its members. The failure tests make the database
// itself raise an error, then check that its text comes back and, for a delete, that both tables
// are as they were.
json guardar(ContextoPrueba& p, json args) { return p.ok("guardar_categoria", std::move(args)); }

// Answers a pointer into `lista`, so the list must outlive it and must not be reassigned while it
// is in use. The comparison is exact, capitals included; null means no such name.
const json* por_nombre(const json& lista, const std::string& nombre) {
  for (const auto& c : lista)
    if (c["nombre"] == nombre) return &c;
  return nullptr;
}

class Categorias : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty table makes positions and lists easy to read.
    Estacion(*p.ctx).base().ejecutar("DELETE FROM categorias");
  }
  ContextoPrueba p;
};

TEST_F(Categorias, ElSembradoDaQuinceCategoriasEnSuOrden) {
  // A second context, because SetUp has emptied the fixture's own table.
  ContextoPrueba nuevo;
  json l = nuevo.ok("obtener_categorias");
  ASSERT_EQ(l.size(), 15u);
  EXPECT_EQ(l[0]["nombre"], "Música");
  EXPECT_EQ(l[14]["nombre"], "Programas");
  // Comparing the text also fixes the order of the keys and the explicit nulls. Ids start at 1 and
  // orden at 0, so index 9 holds id 10 with orden 9.
  EXPECT_EQ(a_texto(l[9]),
            R"({"id":10,"nombre":"Jingles","clase":"jingle","color":"#2ec27e","orden":9,"canciones":0,"separacion_min":null,"mezcla_seg":null})");
}

TEST_F(Categorias, LasComprobacionesDelNombreVanEnOrdenYSinAbrirNada) {
  struct Caso {
    std::string nombre;
    std::string error;
  };
  std::string cuarenta(38, 'a');
  cuarenta += "éñ";  // 40 characters, 42 bytes
  // The blank case mixes a tab, spaces and a no-break space, and all of them must count as blank.
  // The last name has 41 characters, one over the limit.
  for (const Caso& c : std::vector<Caso>{{"", "Escribe el nombre de la categoría"},
                                         {" \t\u00a0 ", "Escribe el nombre de la categoría"},
                                         {cuarenta + "x", "El nombre es muy largo (máximo 40 letras)"}})
    EXPECT_EQ(p.error("guardar_categoria", {{"nombre", c.nombre}, {"clase", "musica"}, {"color", "#fff"}}), c.error)
        << c.nombre;
  // With its four outer spaces the name has 44 characters, yet it is accepted: the limit applies
  // after trimming, and to characters, not bytes.
  json l = guardar(p, {{"nombre", "  " + cuarenta + "  "}, {"clase", "musica"}, {"color", "#fff"}});
  // One row also shows that the refused names above stored nothing.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["nombre"], cuarenta);
}

TEST_F(Categorias, ClaseColorYMezclaSeNormalizanAlGuardar) {
  struct Caso {
    std::string clase, color;
    double mezcla;  // NaN: sent as null
    std::string clase_guardada, color_guardado;
    double mezcla_guardada;  // NaN: stored as null
  };
  // Mix times are clamped to 0..15, so -2 becomes 0 and 40 becomes 15. A class must match exactly:
  // a capital or a leading space turns it into "otro". A colour is kept with its # and three or
  // six characters after it, even if they are not hex digits, as in "#zz9"; the other shapes here
  // become "#3d8bff".
  std::vector<Caso> casos = {
      {"jingle", "#abc", -2, "jingle", "#abc", 0.0},
      {"Musica", "#zz9", 40, "otro", "#zz9", 15.0},
      {"programa", "abcdef", 2.5, "programa", "#3d8bff", 2.5},
      {" promo", "#abcdef", NAN, "otro", "#abcdef", NAN},
      {"comercial", "", 7, "comercial", "#3d8bff", 7.0},
      {"sweeper", "#abcde", 0, "sweeper", "#3d8bff", 0.0},
  };
  int i = 0;
  for (const Caso& c : casos) {
    std::string nombre = "Cat " + std::to_string(i++);
    json args = {{"nombre", nombre}, {"clase", c.clase}, {"color", c.color}, {"mezclaSeg", std::isnan(c.mezcla) ? json(nullptr) : json(c.mezcla)}};
    json lista = guardar(p, args);
    const json* g = por_nombre(lista, nombre);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)["clase"], c.clase_guardada) << nombre;
    EXPECT_EQ((*g)["color"], c.color_guardado) << nombre;
    // NaN never equals itself, so both sides are turned into null before they are compared.
    EXPECT_EQ((*g)["mezcla_seg"], std::isnan(c.mezcla_guardada) ? json(nullptr) : json(c.mezcla_guardada)) << nombre;
  }
}

TEST_F(Categorias, NombresRepetidosSinImportarMayusculasAscii) {
  json l = guardar(p, {{"nombre", "Salsa"}, {"clase", "musica"}, {"color", "#fff"}});
  int64_t id = l[0]["id"];
  // The clash is found after trimming, and the message quotes the trimmed name as it was typed,
  // not the stored one.
  EXPECT_EQ(p.error("guardar_categoria", {{"nombre", " SALSA "}, {"clase", "musica"}, {"color", "#fff"}}),
            "Ya existe una categoría llamada \"SALSA\"");
  // Its own name in other capitals is no clash.
  l = guardar(p, {{"id", id}, {"nombre", "SALSA"}, {"clase", "musica"}, {"color", "#fff"}});
  EXPECT_EQ(l[0]["nombre"], "SALSA");
  // NOCASE folds ASCII letters only: "Á" and "á" are different names.
  guardar(p, {{"nombre", "Árbol"}, {"clase", "musica"}, {"color", "#fff"}});
  l = guardar(p, {{"nombre", "árbol"}, {"clase", "musica"}, {"color", "#fff"}});
  // The three are SALSA, Árbol and árbol; renaming the first added no row.
  EXPECT_EQ(l.size(), 3u);
}

TEST_F(Categorias, CrearDaElOrdenSiguienteYActualizarLoConservaConSuSeparacion) {
  Estacion e(*p.ctx);
  // Inserted directly to give the row a separation and an order that leaves a gap below it.
  e.base().ejecutar("INSERT INTO categorias (nombre, orden, separacion_min, mezcla_seg) VALUES ('Vieja', 7, 45, 3.0)");
  json l = guardar(p, {{"nombre", "Nueva"}, {"clase", "musica"}, {"color", "#fff"}});
  // The new order is one more than the highest, 7 + 1, not the number of rows.
  EXPECT_EQ((*por_nombre(l, "Nueva"))["orden"], 8);
  int64_t vieja = (*por_nombre(l, "Vieja"))["id"];
  // Neither a separation nor a mix time is sent: the first must survive the update, while the
  // second is cleared.
  l = guardar(p, {{"id", vieja}, {"nombre", "Vieja"}, {"clase", "jingle"}, {"color", "#000"}});
  const json& v = *por_nombre(l, "Vieja");
  EXPECT_EQ(v["orden"], 7);
  EXPECT_EQ(v["separacion_min"], 45);
  EXPECT_EQ(v["mezcla_seg"], nullptr);  // an absent mix time removes it, also on update
  EXPECT_EQ(v["clase"], "jingle");
  // An id without a row changes nothing and is no error.
  json antes = p.ok("obtener_categorias");
  EXPECT_EQ(guardar(p, {{"id", 9999}, {"nombre", "Fantasma"}, {"clase", "musica"}, {"color", "#fff"}}), antes);
}

TEST_F(Categorias, ListaPorOrdenYLuegoPorNombreSinMayusculas) {
  auto bd = Estacion(*p.ctx).base();
  bd.lote("INSERT INTO categorias (nombre, orden) VALUES ('beta', 1), ('Alfa', 1), ('zeta', 0), ('Gamma', 1)");
  json l = p.ok("obtener_categorias");
  std::vector<std::string> nombres;
  for (const auto& c : l) nombres.push_back(c["nombre"]);
  // With equal orden the names sort without regard to capitals; a byte order would put Gamma
  // before beta.
  EXPECT_EQ(nombres, (std::vector<std::string>{"zeta", "Alfa", "beta", "Gamma"}));
}

TEST_F(Categorias, CrearUneLasCancionesSinCategoriaPorSuGenero) {
  Estacion e(*p.ctx);
  int64_t otra = e.categoria("Salsa");
  int64_t a = e.cancion("A"), b = e.cancion("B"), c = e.cancion("C", otra), d = e.cancion("D");
  auto bd = e.base();
  // Both songs get a genre that matches only once trimmed and compared without capitals. They
  // differ in that `c` already has a category.
  bd.ejecutar("UPDATE canciones SET genero = '  bachata ' WHERE id IN (?1, ?2)", a, c);
  bd.ejecutar("UPDATE canciones SET genero = 'Rock' WHERE id = ?1", b);
  json l = guardar(p, {{"nombre", "Bachata"}, {"clase", "musica"}, {"color", "#fff"}});
  int64_t nueva = (*por_nombre(l, "Bachata"))["id"];
  // Only `a` is joined: `c` belongs to Salsa, `b` has another genre and `d` was given none.
  EXPECT_EQ((*por_nombre(l, "Bachata"))["canciones"], 1);
  // The statement comes back not yet stepped, so each caller must call paso() before reading the
  // column.
  auto cat = [&](int64_t id) { return bd.consultar("SELECT categoria_id FROM canciones WHERE id = ?1", id); };
  auto s = cat(a);
  s.paso();
  EXPECT_EQ(s.entero(0), nueva);
  auto sc = cat(c);
  sc.paso();
  EXPECT_EQ(sc.entero(0), otra);  // a song with a category keeps it
  for (int64_t id : {b, d}) {
    auto sx = cat(id);
    sx.paso();
    EXPECT_TRUE(sx.nulo(0));
  }
}

TEST_F(Categorias, BorrarDejaLasCancionesSinCategoriaYUnFalloNoDejaNadaAMedias) {
  Estacion e(*p.ctx);
  int64_t cat = e.categoria("Pop");
  auto ids = e.canciones(cat, 3);
  json l = p.ok("eliminar_categoria", {{"id", cat}});
  EXPECT_EQ(por_nombre(l, "Pop"), nullptr);
  auto bd = e.base();
  auto s = bd.consultar("SELECT COUNT(*) FROM canciones WHERE categoria_id IS NULL");
  s.paso();
  EXPECT_EQ(s.entero(0), 3);

  int64_t otra = e.categoria("Rock");
  e.canciones(otra, 2, "Roca");
  // Makes the delete of the category row fail, so songs already detached in the same operation
  // must get their category back.
  e.fallar_si("categorias", "DELETE", "OLD.nombre = 'Rock'", "borrado prohibido");
  // Both tables are compared, since a check on the categories alone would not notice songs left
  // detached.
  std::string antes = e.volcado("canciones") + e.volcado("categorias");
  EXPECT_EQ(p.error("eliminar_categoria", {{"id", otra}}), "borrado prohibido");
  EXPECT_EQ(e.volcado("canciones") + e.volcado("categorias"), antes);
}

TEST_F(Categorias, ElLectorSaltaFilasMalasPeroNoCallaUnFalloAlRecorrer) {
  auto bd = Estacion(*p.ctx).base();
  // SQLite lets a numeric column hold text it cannot convert, so 'diez' is stored as it is and the
  // reader has to cope with it.
  bd.lote(
      "INSERT INTO categorias (nombre, orden) VALUES ('Buena', 0);"
      "INSERT INTO categorias (nombre, orden, separacion_min) VALUES ('Mala', 1, 'diez');"
      "INSERT INTO categorias (nombre, orden) VALUES ('Otra', 2);");
  auto l = leer_categorias(bd);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[1].nombre, "Otra");

  // A function that fails on the second row makes stepping fail half-way: that is an error, not
  // a list of one.
  sqlite3_create_function(
      bd.crudo(), "falla_en", 1, SQLITE_UTF8, nullptr,
      [](sqlite3_context* c, int, sqlite3_value** v) {
        // Buena has orden 0 and passes, with 0 added to its order; Mala has orden 1 and raises the
        // error.
        if (sqlite3_value_int64(v[0]) >= 1)
          sqlite3_result_error(c, "lectura interrumpida", -1);
        else
          sqlite3_result_int64(c, 0);
      },
      nullptr, nullptr);
  // The temporary schema is searched first, so this view stands in for the table on this connection.
  bd.lote(
      "CREATE TEMP VIEW categorias AS SELECT id, nombre, clase, color, orden + falla_en(orden) AS orden, "
      "separacion_min, mezcla_seg FROM main.categorias");
  auto r = leer_categorias(bd);
  // A row with a bad value is skipped, but a failed step must fail the whole read: a shortened
  // list would look like a complete one.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "lectura interrumpida");
}

}  // namespace
}  // namespace orquil::prueba
