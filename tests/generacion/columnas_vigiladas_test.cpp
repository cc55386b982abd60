// The rotation and generation memories take in only the songs the library's change log names, and
// a song is named there by the triggers on `canciones`. A column a memory reads but no trigger
// watches would leave the memory answering the old value after an edit of it, with no error
// anywhere: every song column the readers select must be one the edit trigger watches, and the
// category triggers must watch every column.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "log/cancion_log.hpp"
#include "scheduling/candidatos.hpp"

namespace orquil {
namespace {

// The columns of the alias `alias` a select list names ("c.titulo" -> "titulo").
std::set<std::string> columnas_de(const std::string& lista, const std::string& alias) {
  std::set<std::string> r;
  const std::regex columna("\\b" + alias + "\\.([a-z_]+)");
  for (std::sregex_iterator it(lista.begin(), lista.end(), columna), fin; it != fin; ++it) r.insert((*it)[1]);
  return r;
}

std::string sql_del_disparador(Bd& bd, const std::string& nombre) {
  auto s = bd.consultar("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", nombre);
  return s.paso() ? s.texto(0) : std::string();
}

// The columns an "AFTER UPDATE OF a, b ON tabla" trigger watches; empty when it watches them all.
std::set<std::string> vigiladas(const std::string& sql) {
  std::smatch m;
  if (!std::regex_search(sql, m, std::regex("UPDATE OF (.*?) ON ", std::regex::icase))) return {};
  std::set<std::string> r;
  const std::string lista = m[1];
  const std::regex nombre("[a-z_]+");
  for (std::sregex_iterator it(lista.begin(), lista.end(), nombre), fin; it != fin; ++it) r.insert(it->str());
  return r;
}

TEST(CambiosDeLaBiblioteca, ElDisparadorVigilaCadaColumnaQueLeenLasMemorias) {
  prueba::ContextoPrueba p;
  auto bd = std::move(abrir_base(*p.ctx)).valor();

  const std::string edicion = sql_del_disparador(bd, "cambios_canciones_edicion");
  ASSERT_NE(edicion.find("canciones_cambiadas"), std::string::npos) << edicion;
  const std::set<std::string> vigiladas_canciones = vigiladas(edicion);
  ASSERT_FALSE(vigiladas_canciones.empty()) << edicion;

  struct Lector {
    const char* nombre;
    const char* columnas;
  };
  for (const Lector& l : {Lector{"leer_candidatos", kColumnasCandidato}, Lector{"cargar_canciones_log", kColumnasCancion}}) {
    SCOPED_TRACE(l.nombre);
    const auto leidas = columnas_de(l.columnas, "c");
    ASSERT_FALSE(leidas.empty());
    for (const auto& columna : leidas) EXPECT_TRUE(vigiladas_canciones.count(columna)) << "c." << columna;
    // The categories' columns are read too: any change of a category must count.
    EXPECT_FALSE(columnas_de(l.columnas, "cat").empty());
  }
  for (const char* nombre : {"cambios_categorias_alta", "cambios_categorias_baja", "cambios_categorias_edicion"}) {
    const std::string sql = sql_del_disparador(bd, nombre);
    ASSERT_FALSE(sql.empty()) << nombre;
    EXPECT_TRUE(vigiladas(sql).empty()) << sql;
    EXPECT_NE(sql.find("'biblioteca'"), std::string::npos) << sql;
  }
}

// The check itself: a reader's column the trigger does not name is found.
TEST(CambiosDeLaBiblioteca, UnaColumnaNoVigiladaSeNota) {
  const auto v = vigiladas("CREATE TRIGGER t AFTER UPDATE OF id, titulo ON canciones BEGIN SELECT 1; END");
  EXPECT_EQ(v, (std::set<std::string>{"id", "titulo"}));
  const auto leidas = columnas_de("c.id, COALESCE(c.album, ''), cat.nombre", "c");
  EXPECT_EQ(leidas, (std::set<std::string>{"id", "album"}));
  EXPECT_FALSE(std::includes(v.begin(), v.end(), leidas.begin(), leidas.end()));
  EXPECT_TRUE(vigiladas("CREATE TRIGGER t AFTER UPDATE ON categorias BEGIN SELECT 1; END").empty());
}

}  // namespace
}  // namespace orquil
