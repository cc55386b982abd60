// Hand edits of songs and points, removals and the library review, through the command table.
#include <gtest/gtest.h>

#include <fstream>

#include "apoyo.hpp"
#include "catalogo_prueba.hpp"

namespace orquil {
namespace {

using prueba::cancion_de;
using prueba::ContextoPrueba;
using prueba::insertar_cancion;

// Two songs are edited in one call to see how each field is cleaned, a third shows the limits of
// category, priority and use, and the refused inputs come last.
TEST(EditarCanciones, TextosAnioCategoriaPrioridadYUso) {
  ContextoPrueba p;
  int64_t a = insertar_cancion(p, "/m/a.mp3", "Uno", "X", 10, {{"album", "'Viejo'"}, {"anio", "1999"}});
  int64_t b = insertar_cancion(p, "/m/b.mp3", "Dos", "Y");

  // One set of changes goes to both songs, and each field is cleaned separately: the title of
  // three spaces is skipped, the album is trimmed to "Nuevo", and year 0 clears the stored 1999 to
  // null.
  json l = p.ok("editar_canciones", {{"ids", {a, b}}, {"cambios", {{"titulo", "   "}, {"album", "  Nuevo  "}, {"anio", 0}}}});
  EXPECT_EQ(cancion_de(l, a)["titulo"], "Uno") << "un título en blanco no se escribe";
  EXPECT_EQ(cancion_de(l, a)["album"], "Nuevo");
  EXPECT_TRUE(cancion_de(l, a)["anio"].is_null());
  EXPECT_EQ(cancion_de(l, b)["editado"], true);

  // Category, priority and use alone do not mark a song as edited.
  int64_t c = insertar_cancion(p, "/m/c.mp3", "Tres", "Z");
  // Category 1 has to exist in a fresh catalogue, because an unknown id is refused further down.
  // Priority 7 is stored as 2, and the use "Bloqueada" reads back as "normal" instead of raising
  // an error.
  l = p.ok("editar_canciones", {{"ids", {c}}, {"cambios", {{"categoria_id", 1}, {"prioridad", 7}, {"uso", "Bloqueada"}}}});
  EXPECT_EQ(cancion_de(l, c)["categoria_id"], 1);
  EXPECT_EQ(cancion_de(l, c)["prioridad"], 2);
  EXPECT_EQ(cancion_de(l, c)["uso"], "normal");
  EXPECT_EQ(cancion_de(l, c)["editado"], false);
  // Category 0 means no category and reads back as null. Priority -3 is raised to 0, so together
  // with the 7 above the stored range is 0 to 2.
  l = p.ok("editar_canciones", {{"ids", {c}}, {"cambios", {{"categoria_id", 0}, {"prioridad", -3}, {"uso", "respaldo"}}}});
  EXPECT_TRUE(cancion_de(l, c)["categoria_id"].is_null());
  EXPECT_EQ(cancion_de(l, c)["prioridad"], 0);
  EXPECT_EQ(cancion_de(l, c)["uso"], "respaldo");

  // These two years lie just outside the accepted range, and 1000 and 2999 in the next loop are
  // its two ends. Year 0 is the exception, since it clears the field.
  for (int anio : {999, 3000})
    EXPECT_EQ(p.error("editar_canciones", {{"ids", {a}}, {"cambios", {{"anio", anio}}}}),
              "El año debe tener 4 números (por ejemplo 2024)");
  for (int anio : {1000, 2999}) p.ok("editar_canciones", {{"ids", {a}}, {"cambios", {{"anio", anio}}}});
  EXPECT_EQ(p.error("editar_canciones", {{"ids", {a}}, {"cambios", {{"categoria_id", 9999}}}}), "Esa categoría ya no existe");
  // An empty list answers the list, whatever the changes say.
  EXPECT_EQ(p.ok("editar_canciones", {{"ids", json::array()}, {"cambios", {{"anio", 5}}}}).size(), 3u);
  EXPECT_EQ(p.error("editar_canciones", {{"ids", {a}}, {"cambios", "x"}}),
            "invalid args `cambios` for command `editar_canciones`: invalid type: string, expected struct CambiosCanciones");
}

// Points are saved as a whole set and limited by the song's stored duration, here 180 s.
TEST(PuntosCancion, LimitesYFinDespuesDelInicio) {
  ContextoPrueba p;
  int64_t id = insertar_cancion(p, "/m/a.mp3", "Uno", "X", 180, {{"intro_fin", "4"}});
  // A range of one second, 10 to 11, is already refused, and the refusal leaves the song as it was
  // for the next call.
  EXPECT_EQ(p.error("guardar_puntos_cancion", {{"id", id}, {"puntos", {{"cue_in", 10}, {"cue_out", 11}}}}),
            "El final tiene que quedar después del inicio");
  // The end of 500 s is cut to the 180 s of the song and the level 1.5 to 1.0. The voice-over id
  // 77 is stored as given, although no song with that id was inserted here.
  json l = p.ok("guardar_puntos_cancion",
                {{"id", id}, {"puntos", {{"cue_in", 10}, {"cue_out", 500}, {"pisador_nivel", 1.5}, {"pisador_id", 77}}}});
  json c = cancion_de(l, id);
  EXPECT_EQ(c["cue_out"], 180.0);
  EXPECT_EQ(c["pisador_nivel"], 1.0);
  EXPECT_EQ(c["pisador_id"], 77);
  EXPECT_TRUE(c["intro_fin"].is_null()) << "lo que no llega se borra";
  EXPECT_EQ(c["puntos_editados"], true);
  EXPECT_EQ(p.error("guardar_puntos_cancion", {{"id", 999}, {"puntos", json::object()}}), "Query returned no rows");

  int64_t cero = insertar_cancion(p, "/m/cero.mp3", "Cero", "X", 0);
  // With a stored duration of 0 even a gap of 5 s is refused. That agrees with the cut above: the
  // end drops to 0 and is no longer after the start.
  EXPECT_EQ(p.error("guardar_puntos_cancion", {{"id", cero}, {"puntos", {{"cue_in", 0}, {"cue_out", 5}}}}),
            "El final tiene que quedar después del inicio");
}

TEST(QuitarCanciones, SoloLasFilasYSinErrorPorIdsDesconocidos) {
  ContextoPrueba p;
  std::ofstream(p.carpeta / "queda.mp3") << "x";
  int64_t a = insertar_cancion(p, (p.carpeta / "queda.mp3").string());
  int64_t b = insertar_cancion(p, "/m/b.mp3", "Dos");
  // Id 4242 has no row and is passed over without an error, while the known id in the same list is
  // still removed. The answer is the list that remains.
  json l = p.ok("quitar_canciones_biblioteca", {{"ids", {a, 4242}}});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["id"], b);
  EXPECT_TRUE(std::filesystem::exists(p.carpeta / "queda.mp3"));
}

// Each case is a song whose columns sit on or beside a limit. All are inserted first, one call
// checks the whole catalogue, and the answers are matched back to the cases by id.
TEST(RevisarCanciones, CadaProblemaEnSuUmbral) {
  ContextoPrueba p;
  // The file has to exist, because a missing one is reported as "no_existe" and hides the other
  // problems. Its content is not audio, so the expected codes must come from the columns alone.
  auto archivo = [&](const std::string& n) {
    std::ofstream(p.carpeta / n) << "audio";
    return (p.carpeta / n).string();
  };
  struct Caso {
    std::string nombre;
    std::vector<std::pair<std::string, std::string>> columnas;
    // Expected codes in the order they are reported; an empty list means the song must not show
    // any problem.
    std::vector<std::string> codigos;
    std::string texto;  // of the first problem, when it carries a number
  };
  // Neighbouring rows enclose each limit: a start of 0.95 s passes and 1.0 s is reported, a tail
  // of 200 - 198.5 = 1.5 s passes and 2.0 s is reported, 500 clipped samples pass and 501 do not.
  // The loudness of -90 is not reported as low, though it is far below -25.4.
  std::vector<Caso> casos = {
      {"cue095", {{"cue_in", "0.95"}}, {}, ""},
      {"cue1", {{"cue_in", "1.0"}}, {"silencio_inicio"}, "Tiene 1.0 s de silencio al principio (ORQUIL lo salta solo)"},
      {"fin198", {{"duracion", "200"}, {"cue_out", "198"}}, {"silencio_fin"}, "Tiene 2.0 s de silencio al final (ORQUIL lo salta solo)"},
      {"fin198_5", {{"duracion", "200"}, {"cue_out", "198.5"}}, {}, ""},
      {"menos90", {{"loudness_lufs", "-90"}}, {}, ""},
      {"bajo", {{"loudness_lufs", "-25.4"}}, {"volumen_bajo"}, "Está grabada muy bajita (-25 LUFS); ORQUIL la sube, pero puede sonar con ruido"},
      {"alto", {{"loudness_lufs", "-6.4"}}, {"volumen_alto"}, "Está grabada muy fuerte (-6 LUFS)"},
      {"justos", {{"loudness_lufs", "-24"}}, {}, ""},
      {"rec500", {{"recortes", "500"}}, {}, ""},
      {"rec501", {{"recortes", "501"}}, {"recortes"}, "Tiene partes saturadas (el sonido se \"rompe\" en los picos)"},
      {"ilegible", {{"recortes", "-1"}}, {"danada"}, ""},
      {"corta", {{"analizado", "1"}, {"duracion", "0.5"}}, {"danada"}, ""},
      {"corta051", {{"analizado", "1"}, {"duracion", "0.51"}}, {}, ""},
  };
  // The pointers lead into `casos`, so that vector must not grow after this map is filled.
  std::map<int64_t, Caso*> por_id;
  // Each case gets its own title and artist, otherwise the songs would also be reported as
  // repeated.
  for (auto& c : casos) por_id[insertar_cancion(p, archivo(c.nombre + ".mp3"), c.nombre, "Artista " + c.nombre, 10, c.columnas)] = &c;
  // The file is never created, and the -1 alone would give "danada", so this row shows which of
  // the two problems wins.
  int64_t borrada = insertar_cancion(p, (p.carpeta / "borrada.mp3").string(), "Borrada", "B", 10, {{"recortes", "-1"}});
  // This pair differs only in letter case and outer spaces, which the comparison for repeated
  // songs has to ignore.
  int64_t r1 = insertar_cancion(p, archivo("r1.mp3"), " Igual ", "ARTISTA R");
  int64_t r2 = insertar_cancion(p, archivo("r2.mp3"), "igual", "artista r");
  int64_t sin = insertar_cancion(p, archivo("sin.mp3"), "Sin", "  ");
  int64_t hora = insertar_cancion(p, "orquil://hora", "Hora", "");

  json todo = p.ok("revisar_canciones");
  std::map<int64_t, json> vistos;
  for (auto& e : todo) vistos[e["id"]] = e;
  for (auto& [id, caso] : por_id) {
    std::vector<std::string> codigos;
    // Songs without problems are left out of the answer, so a missing id counts as an empty list
    // of codes.
    if (vistos.count(id))
      for (auto& pr : vistos[id]["problemas"]) codigos.push_back(pr["codigo"]);
    EXPECT_EQ(codigos, caso->codigos) << caso->nombre;
    if (!caso->texto.empty() && vistos.count(id)) {
      EXPECT_EQ(vistos[id]["problemas"][0]["texto"], caso->texto) << caso->nombre;
    }
  }
  EXPECT_EQ(vistos[borrada]["problemas"][0]["codigo"], "no_existe");
  EXPECT_EQ(vistos[borrada]["problemas"].size(), 1u) << "nunca dañada si ya no está";
  EXPECT_EQ(vistos[r1]["problemas"][0]["codigo"], "repetida");
  EXPECT_EQ(vistos[sin]["problemas"][0]["codigo"], "sin_datos") << "el artista en blanco se lista como Desconocido";
  EXPECT_FALSE(vistos.count(hora));

  // Only the songs asked for, but the duplicate count still covers the whole catalogue.
  json uno = p.ok("revisar_canciones", {{"ids", {r2, hora}}});
  ASSERT_EQ(uno.size(), 1u);
  EXPECT_EQ(uno[0]["id"], r2);
  EXPECT_EQ(uno[0]["problemas"][0]["texto"], "Hay otra canción con el mismo título y artista");
  // An empty list of ids selects nothing, unlike leaving `ids` out, which selects the whole
  // catalogue.
  EXPECT_EQ(p.ok("revisar_canciones", {{"ids", json::array()}}), json::array());
}

}  // namespace
}  // namespace orquil
