// The final log's song pool as the break builder and the generator read it, and a song's item.
#include "apoyo_trafico.hpp"
#include "log/cancion_log.hpp"

namespace orquil::prueba {
namespace {

// Writes songs straight into the table, loads them with cargar_canciones_log and checks the title,
// playing length and category each one ends up with. Two of the loaded songs then go through
// item_de_cancion to check the log item built from them. The pool is keyed by song id and the new
// database numbers rows from 1, so at(n) is the n-th entry of filas.
TEST(CancionLog, PoolConTitulosDuracionesYCategorias) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  const int64_t jingles = e.categoria("Cuñas", "jingle");
  auto bd = base_de(p);
  struct Fila {
    const char* ruta;
    const char* titulo;
    double duracion;
    json cue_in, cue_out, mix_out;
    json categoria;
  };
  const Fila filas[] = {
      {"/m/a.b.mp3", "  ", 200, nullptr, nullptr, nullptr, jingles},
      {"/m/.intro", "", 200, nullptr, nullptr, 0.4, nullptr},
      {"", " ", 200, 2.0, 150.0, nullptr, 9999},
      {"/m/tema.mp3", " Con espacios ", 200, 10.0, 190.0, 185.5, nullptr},
      {"/m/", "", 0.2, nullptr, nullptr, nullptr, nullptr},
      {"/m/ancho.mp3", "\u00a0\u3000", 200, nullptr, nullptr, nullptr, nullptr},
      {"/m/n.mp3", "Ñandú\u00a0", 200, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& f : filas) {
    // A null member is bound as an empty optional, which stores NULL instead of a zero cue.
    auto real = [](const json& j) { return j.is_null() ? std::optional<double>() : std::optional<double>(j.get<double>()); };
    bd.ejecutar(
        "INSERT INTO canciones (ruta, titulo, artista, duracion, cue_in, cue_out, mix_out, categoria_id) "
        "VALUES (?1, ?2, 'Art', ?3, ?4, ?5, ?6, ?7)",
        f.ruta, f.titulo, f.duracion, real(f.cue_in), real(f.cue_out), real(f.mix_out),
        f.categoria.is_null() ? std::optional<int64_t>() : std::optional<int64_t>(f.categoria.get<int64_t>()));
  }
  // SQLite keeps a blob as a blob even in a text column, so this title cannot be read as text.
  bd.ejecutar("INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES ('/m/rota.mp3', X'41', 'Art', 100)");

  auto pool = cargar_canciones_log(bd);
  ASSERT_TRUE(pool.ok()) << pool.error();
  ASSERT_EQ(pool->size(), 7u);  // the row with bytes for a title is skipped
  // A blank title falls back to the file name without its last extension: "a.b.mp3" gives "a.b",
  // while the leading dot of ".intro" starts no extension.
  EXPECT_EQ(pool->at(1).titulo, "a.b");
  EXPECT_EQ(pool->at(1).clase(), "jingle");
  EXPECT_EQ(pool->at(2).titulo, ".intro");
  // A mix point at 0.4 s would leave 0.4 s of play, raised to the minimum of 1.
  EXPECT_DOUBLE_EQ(pool->at(2).duracion, 1.0);
  EXPECT_EQ(pool->at(3).titulo, "Sin título");
  // Played from cue in to cue out: 150 - 2 = 148.
  EXPECT_DOUBLE_EQ(pool->at(3).duracion, 148.0);
  // The id is kept even though no such category exists; only the name is absent.
  EXPECT_EQ(pool->at(3).categoria_id, 9999);
  EXPECT_FALSE(pool->at(3).nombre_categoria());
  EXPECT_EQ(pool->at(4).titulo, " Con espacios ");
  // The mix point wins over the cue out: 185.5 - 10 = 175.5, not 180.
  EXPECT_DOUBLE_EQ(pool->at(4).duracion, 175.5);
  EXPECT_EQ(pool->at(5).titulo, "Sin título");
  EXPECT_DOUBLE_EQ(pool->at(5).duracion, 1.0);
  EXPECT_EQ(pool->at(5).uso, "normal");
  EXPECT_EQ(pool->at(6).titulo, "ancho");  // blank in spaces beyond ASCII too
  // A title with visible text is kept as stored, trailing space included.
  EXPECT_EQ(pool->at(7).titulo, "Ñandú\u00a0");

  ItemLog a = item_de_cancion(1, pool->at(1), 3 * 3600 + 5, 3, "Clock", {"aviso"}, "por qué");
  EXPECT_EQ(a.hora, "03:00:05");
  EXPECT_EQ(a.categoria, "Jingle");
  EXPECT_EQ(a.categoria_musical, "Cuñas");
  EXPECT_EQ(a.tipo, "cancion");
  EXPECT_EQ(a.ruta, "/m/a.b.mp3");
  EXPECT_EQ(a.avisos, std::vector<std::string>{"aviso"});
  EXPECT_FALSE(a.corte);
  ItemLog b = item_de_cancion(3, pool->at(3), 90000, 23, "", {}, "");
  // 90000 s lies past the 86400 of a day, so the time stops at the last second instead of wrapping
  // to 01:00:00.
  EXPECT_EQ(b.hora, "23:59:59");
  EXPECT_EQ(b.categoria, "Música");
  EXPECT_FALSE(b.categoria_musical);
}

}  // namespace
}  // namespace orquil::prueba
