// The commands of this part of the library through the real program in server mode.
#include <gtest/gtest.h>

#include <fstream>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "imagenes_prueba.hpp"

namespace orquil {
namespace {

namespace fs = std::filesystem;

// Drives one song through the library's editing commands against a real server, from folder scan
// to removal. The scan gives the id that the later commands use, and the steps lean on what
// earlier ones left in the library or on disk: the cue points set the length of the MP3, and
// making it leaves the WAV in a backup folder that the rescan must skip. Replies are JSON with
// `ok` and either `valor` or `error`, and the error texts are compared word for word.
TEST(ServidorEdicion, DeLaCarpetaAlMp3Editado) {
  prueba::ServidorPrueba s;
  fs::path musica = s.carpeta / "Musica";
  fs::create_directories(musica);
  prueba::escribir_wav(musica / "Tema.wav", prueba::tono(3.0, 440, 0.5, 2, 44100), 2, 44100);
  std::ofstream(s.carpeta / "foto.png", std::ios::binary)
      << prueba::codificar_imagen(FormatoImagen::Png, 900, 300, [](int, int) { return prueba::Rgba{10, 20, 30, 255}; });

  json r = s.comando("escanear_carpeta", {{"ruta", musica.string()}});
  ASSERT_EQ(r["ok"], true) << r;
  ASSERT_EQ(r["valor"].size(), 1u);
  int64_t id = r["valor"][0]["id"];

  r = s.comando("editar_canciones", {{"ids", {id}}, {"cambios", {{"artista", "Banda"}, {"anio", 2020}}}});
  ASSERT_EQ(r["ok"], true) << r;
  r = s.comando("guardar_puntos_cancion", {{"id", id}, {"puntos", {{"cue_in", 0.5}, {"cue_out", 2.5}}}});
  ASSERT_EQ(r["ok"], true) << r;
  r = s.comando("poner_caratula", {{"ids", {id}}, {"rutaImagen", (s.carpeta / "foto.png").string()}});
  ASSERT_EQ(r["ok"], true) << r;
  // A PNG goes in and a JPEG comes back: `/9j/` is the base64 of FF D8 FF, and rfind held at
  // position 0 makes this a prefix test.
  EXPECT_EQ(r["valor"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(s.comando("poner_caratula", {{"ids", json::array()}})["error"], "No hay canciones escogidas");
  EXPECT_EQ(s.comando("guardar_datos_en_archivo", {{"id", id}})["ok"], true);
  EXPECT_EQ(s.comando("guardar_datos_en_archivo", {{"id", 999}})["error"], "La canción ya no está en la biblioteca");

  r = s.comando("crear_mp3_editado",
                {{"id", id}, {"opciones", {true, false, true, true}}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["valor"][0]["ruta"], (musica / "Tema.mp3").string());
  // The cue points stored above cut the 3 s tone to 2.5 - 0.5 = 2.0 s.
  EXPECT_NEAR(r["valor"][0]["duracion"].get<double>(), 2.0, 0.001);
  EXPECT_TRUE(fs::exists(musica / "ORQUIL originales" / "Tema.wav"));
  // The options went by position in the array above; as an object they go by name, and a lacking
  // field is refused.
  EXPECT_EQ(s.comando("crear_mp3_editado", {{"id", id}, {"opciones", {{"recortar", true}}}})["error"],
            "invalid args `opciones` for command `crear_mp3_editado`: missing field `pisador_encima`");

  r = s.comando("revisar_canciones", {{"ids", nullptr}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(s.comando("completar_etiquetas_biblioteca")["valor"], 0);
  r = s.comando("actualizar_carpeta_biblioteca", {{"carpeta", musica.string()}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["valor"].size(), 1u) << "el respaldo no entra en la biblioteca";
  r = s.comando("quitar_canciones_biblioteca", {{"ids", {id}}});
  EXPECT_EQ(r["valor"], json::array());
}

}  // namespace
}  // namespace orquil
