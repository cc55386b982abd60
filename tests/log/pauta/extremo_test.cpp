// The running order and the playlists through the real program in server mode, as the page
// drives them: songs imported from real files, a template copied, a batch, a day put on air, a
// playlist saved, scheduled and filled by category.
#include <algorithm>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

// Plays one page session against a single server, where each answer feeds the next command: the
// ids given by the import go on into the template list, the batch, the day put on air, the
// playlist items and the category change. This helper checks that a command answered ok and hands
// on its `valor`, or null when there is none. A refusal is reported with the whole answer but does
// not stop the test, so the size checks that guard later indexing are ASSERTs.
json valor(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << respuesta.dump();
  return respuesta.value("valor", json());
}

TEST(ServidorPauta, ThePagesRunningOrderFlowThroughTheServer) {
  CarpetaTemporal dir;
  for (const char* n : {"uno", "dos", "tres"})
    escribir_wav(dir / (std::string(n) + ".wav"), tono(1.0, 440, 0.5, 2, 44100), 2, 44100);
  ServidorPrueba s;
  // The import gets the folder, not the three paths, and must find the three WAV files in it;
  // ids[0] to ids[2] are used from here on.
  json canciones = valor(s.comando("importar_rutas", {{"rutas", {dir.ruta().string()}}}));
  ASSERT_EQ(canciones.size(), 3u);
  std::vector<int64_t> ids;
  for (const auto& c : canciones) ids.push_back(c["id"].get<int64_t>());

  json lista = {{"hora", "06:00"}, {"titulo", "Mañana"}, {"artista", ""}, {"categoria", "Música"},
                {"tipo", "lista"}, {"modoTransicion", "esperar_fin"}, {"listaCancionIds", ids}};
  valor(s.comando("crear_item_plantilla", lista));
  json p = valor(s.comando("generar_pauta_desde_plantilla"));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["lista_cancion_ids"].get<std::vector<int64_t>>(), ids);

  // No `tipo` is sent for this row; it must come back as "cancion".
  json nuevo = {{"hora", "07:00"},   {"titulo", canciones[0]["titulo"]}, {"artista", canciones[0]["artista"]},
                {"categoria", "Música"}, {"ruta", canciones[0]["ruta"]},  {"cancion_id", ids[0]},
                {"duracion", canciones[0]["duracion"]}};
  // One command moves the template row from 06:00 to 05:00 and adds the 07:00 song, so the moved
  // row is p[0] and the new one p[1].
  p = valor(s.comando("aplicar_cambios_pauta", {{"eliminar", json::array()},
                                                 {"horas", {{{"id", p[0]["id"]}, {"hora", "05:00"}}}},
                                                 {"nuevos", {nuevo}}}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["hora"], "05:00");
  EXPECT_EQ(p[1]["tipo"], "cancion");
  EXPECT_EQ(p[1]["cancion_id"], ids[0]);

  const char* horas[] = {"08:00:00", "09:00:00", "10:00:00"};
  json dia = json::array();
  // The rows carry ids -1, -2 and -3, and just the last, where i + 1 equals 3, gets "corte". The
  // answer has 3 rows, not 5: the day replaces the two that were there.
  for (size_t i = 0; i < ids.size(); ++i)
    dia.push_back({{"id", -int64_t(i) - 1}, {"hora", horas[i]}, {"titulo", canciones[i]["titulo"]},
                   {"artista", canciones[i]["artista"]}, {"categoria", "Música"}, {"tipo", "cancion"},
                   {"ruta", canciones[i]["ruta"]}, {"cancion_id", ids[i]}, {"duracion", canciones[i]["duracion"]},
                   {"lista_carpeta", nullptr}, {"lista_cancion_ids", json::array()},
                   {"modo_transicion", i + 1 == ids.size() ? "corte" : "esperar_fin"}});
  p = valor(s.comando("aplicar_pauta_generada", {{"items", dia}}));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2]["modo_transicion"], "corte");
  // Reading the order again must give exactly what the write answered.
  EXPECT_EQ(valor(s.comando("obtener_pauta")), p);

  // No row has id 999, and the database's own text reaches the page unchanged.
  json r = s.comando("intercambiar_hora_pauta", {{"idA", p[0]["id"]}, {"idB", 999}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "Query returned no rows");

  json listas = valor(s.comando("crear_lista_reproduccion", {{"nombre", " Tarde "}}));
  int64_t lista_id = listas[0]["id"].get<int64_t>();
  json items = json::array();
  for (int64_t id : ids) items.push_back({{"cancion_id", id}, {"categoria", "Música"}});
  listas = valor(s.comando("guardar_items_lista_reproduccion", {{"id", lista_id}, {"items", items}}));
  EXPECT_EQ(listas[0]["nombre"], "Tarde");
  EXPECT_EQ(listas[0]["items"].size(), 3u);
  json programadas = valor(s.comando("guardar_lista_programada",
                                     {{"programada", {{"lista_id", lista_id}, {"fecha", "2030-1-5"}, {"hora", "18:00"}}}}));
  EXPECT_EQ(programadas[0]["fecha"], "2030-01-05");
  EXPECT_EQ(programadas[0]["lista_nombre"], "Tarde");

  // The same playlist filled by category: two songs of a music category, once each.
  int64_t musica = 0;
  for (const auto& c : valor(s.comando("obtener_categorias")))
    if (c["nombre"] == "Música") musica = c["id"].get<int64_t>();
  ASSERT_NE(musica, 0);
  // Two of the three songs move to the category, so a count of 2 has to take both. Their order is
  // up to the fill, hence the sort before comparing.
  valor(s.comando("editar_canciones", {{"ids", {ids[0], ids[1]}}, {"cambios", {{"categoria_id", musica}}}}));
  json formato = {{"filas", json::array({{{"categoria_id", musica}, {"cantidad", 2}}})}};
  valor(s.comando("guardar_formato_lista", {{"id", lista_id}, {"formato", formato}}));
  listas = valor(s.comando("llenar_formato_lista", {{"id", lista_id}, {"offsetMin", -300}}));
  std::vector<int64_t> elegidas;
  for (const auto& i : listas[0]["items"]) elegidas.push_back(i["cancion_id"].get<int64_t>());
  std::sort(elegidas.begin(), elegidas.end());
  EXPECT_EQ(elegidas, (std::vector<int64_t>{std::min(ids[0], ids[1]), std::max(ids[0], ids[1])}));
  EXPECT_EQ(listas[0]["items"][0]["categoria"], "Música");
}

}  // namespace
}  // namespace orquil::prueba
