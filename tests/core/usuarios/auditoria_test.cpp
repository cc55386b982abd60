/*
 * Checks the users' activity log from two sides: the commands a Mesa runs, and the writer function
 * and plain SQL on a database handle from m.base(). Bulk rows go straight through the writer,
 * while the tests of names and lengths use the commands and then read back what was stored. Most
 * checks lean on the log being read newest first, so row 0 is the last thing done.
 */
#include "apoyo_usuarios.hpp"
#include "core/auditoria.hpp"

namespace orquil::prueba {

namespace {

int64_t contar_filas(Bd& bd) {
  auto s = bd.consultar("SELECT COUNT(*) FROM registro_usuarios");
  s.paso();
  return s.entero(0);
}

// n rows through the writer itself, inside one transaction so the test does not wait on disk.
void escribir_filas(Bd& bd, int n, std::optional<int64_t> id = std::nullopt) {
  Transaccion t(bd);
  // The detail is the loop index, so a test can tell which rows came back: after 2100 rows the
  // newest one reads "2099".
  for (int i = 0; i < n; ++i) escribir_registro_usuarios(bd, id, "fila", std::to_string(i));
  t.confirmar();
}

}  // namespace

TEST(Registro, LimiteDeFilasLeidas) {
  Mesa m;
  auto bd = m.base();
  escribir_filas(bd, 2100);
  struct Caso {
    json limite;
    size_t filas;
  };
  // A null here means the argument is left out, which gives 200 rows. Values below 1 are raised to
  // 1 and 5000 is lowered to 2000; the 2100 rows written above make sure it is the cap that cuts,
  // not the size of the table.
  for (const Caso& c : std::vector<Caso>{{nullptr, 200}, {0, 1}, {-7, 1}, {1, 1}, {150, 150}, {2000, 2000}, {5000, 2000}}) {
    json args = json::object();
    if (!c.limite.is_null()) args["limite"] = c.limite;
    EXPECT_EQ(m.ok("obtener_registro_usuarios", args).size(), c.filas) << c.limite;
  }
  json todas = m.ok("obtener_registro_usuarios", {{"limite", 3}});
  EXPECT_EQ(todas[0]["detalle"], "2099");  // newest first
  EXPECT_EQ(todas[2]["detalle"], "2097");
  EXPECT_EQ(m.error("obtener_registro_usuarios", {{"limite", "10"}}).rfind("invalid args `limite`", 0), 0u);
}

TEST(Registro, AnotarCortaPorCaracteres) {
  Mesa m;
  std::string acentos;
  // Each "é" takes two bytes in UTF-8, so these 81 letters are 162 bytes and the 80 that must
  // survive are 160. A cut made at 80 bytes would keep only 40 letters.
  for (int i = 0; i < 81; ++i) acentos += "é";
  struct Caso {
    std::string accion, detalle, accion_guardada, detalle_guardado;
  };
  for (const Caso& c : std::vector<Caso>{
           {std::string(81, 'a'), std::string(300, 'd'), std::string(80, 'a'), std::string(300, 'd')},
           {acentos, std::string(301, 'd'), acentos.substr(0, 160), std::string(300, 'd')},
           {"Abrió la botonera", "", "Abrió la botonera", ""}}) {
    m.ok("anotar_en_registro", {{"usuarioId", m.admin}, {"accion", c.accion}, {"detalle", c.detalle}});
    json fila = m.registro(1)[0];
    EXPECT_EQ(fila["accion"], c.accion_guardada);
    EXPECT_EQ(fila["detalle"], c.detalle_guardado);
    EXPECT_EQ(fila["usuario"], "Ana");
  }
}

TEST(Registro, UsuarioNuloODesconocido) {
  Mesa m;
  m.ok("anotar_en_registro", {{"accion", "sin usuario"}, {"detalle", ""}});
  m.ok("anotar_en_registro", {{"usuarioId", nullptr}, {"accion", "nulo"}, {"detalle", ""}});
  m.ok("anotar_en_registro", {{"usuarioId", 4242}, {"accion", "nadie"}, {"detalle", ""}});
  auto bd = m.base();
  // The command's answer does not show the user id, so the rows are read by SQL. A missing id and
  // a null one are both stored as NULL, while the unknown 4242 is kept as given with an empty
  // name.
  auto s = bd.consultar("SELECT usuario_id, usuario, accion FROM registro_usuarios ORDER BY id DESC LIMIT 3");
  std::vector<std::tuple<std::optional<int64_t>, std::string, std::string>> filas;
  while (s.paso()) filas.emplace_back(s.opt_entero(0), s.texto(1), s.texto(2));
  EXPECT_EQ(filas, (decltype(filas){{4242, "", "nadie"}, {std::nullopt, "", "nulo"}, {std::nullopt, "", "sin usuario"}}));
}

TEST(Registro, GuardaLasCincoMilMasNuevas) {
  Mesa m;
  auto bd = m.base();
  int64_t antes = contar_filas(bd);  // the first user's creation
  // Fills the log to exactly its limit, counting the rows already there, so that the single row
  // added next is the first to push one out.
  escribir_filas(bd, static_cast<int>(kFilasRegistroUsuarios - antes));
  EXPECT_EQ(contar_filas(bd), kFilasRegistroUsuarios);
  escribir_filas(bd, 1);
  EXPECT_EQ(contar_filas(bd), kFilasRegistroUsuarios);
  auto s = bd.consultar("SELECT accion FROM registro_usuarios ORDER BY id LIMIT 1");
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.texto(0), "fila");  // "Creó un usuario", the first row, is gone
  escribir_filas(bd, 300);
  EXPECT_EQ(contar_filas(bd), kFilasRegistroUsuarios);
}

TEST(Registro, LosNombresQuedanComoEran) {
  Mesa m;
  int64_t beto = m.crear("Beto");
  m.ok("anotar_en_registro", {{"usuarioId", beto}, {"accion", "antes"}, {"detalle", ""}});
  m.ok("editar_usuario", {{"id", beto}, {"cambios", {{"nombre", "Roberto"}}}, {"actorId", m.admin}});
  m.ok("anotar_en_registro", {{"usuarioId", beto}, {"accion", "despues"}, {"detalle", ""}});
  m.ok("eliminar_usuario", {{"id", beto}, {"actorId", m.admin}});
  m.ok("anotar_en_registro", {{"usuarioId", beto}, {"accion", "borrado"}, {"detalle", ""}});
  // Newest first: the note after the deletion, the deletion, the note after the rename, the
  // rename, the note before it, the creation. Each row keeps the name of its moment, so the rename
  // leaves "Beto" in row 4 and only the note written after the deletion has no name.
  json r = m.registro(6);
  EXPECT_EQ(r[0]["usuario"], "");
  EXPECT_EQ(r[1]["detalle"], "Roberto");
  EXPECT_EQ(r[2]["usuario"], "Roberto");
  EXPECT_EQ(r[3]["detalle"], "Roberto: nombre: Roberto");
  EXPECT_EQ(r[4]["usuario"], "Beto");
  EXPECT_EQ(r[5]["detalle"], "Beto (locutor)");
}

TEST(Registro, EscribirNuncaFalla) {
  Mesa m;
  auto bd = m.base();
  bd.ejecutar("DROP TABLE registro_usuarios");
  escribir_registro_usuarios(bd, m.admin, "x", "y");  // no table: swallowed
  EXPECT_EQ(buscar_nombre_usuario(bd, m.admin), "Ana");
  EXPECT_EQ(buscar_nombre_usuario(bd, std::nullopt), "");
  bd.ejecutar("DROP TABLE usuarios");
  EXPECT_EQ(buscar_nombre_usuario(bd, m.admin), "");
}

}  // namespace orquil::prueba
