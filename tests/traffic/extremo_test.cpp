// The commercial traffic through the real program in server mode, as the page drives it: spots
// imported from real files, a client, a template and a campaign, plays in the history, then the
// progress, today's breaks and the report; the one-command mode reads the same data folder.
#include <cstdio>

#include "apoyo_trafico.hpp"
#include "audio_fixturas.hpp"
#include "binario_prueba.hpp"

namespace orquil::prueba {
namespace {

// Drives a running server by commands and unwraps each successful reply here, taking the value out
// of its envelope and recording a failure if the reply is not ok. The ids one command returns feed
// the next: songs into the campaign, the template into the breaks. Plays are written straight into
// the server's database, and a second process finally reads the same folder, so the test also
// shows that the state lives on disk and not just in the server.
json valor(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << respuesta.dump();
  return respuesta.value("valor", json());
}

TEST(ExtremoTrafico, CampanaDePuntaAPuntaPorElServidor) {
  CarpetaTemporal dir;
  // Both files hold the same tone and differ by name, and the import must still yield two songs.
  for (const char* n : {"spot uno", "spot dos"})
    escribir_wav(dir / (std::string(n) + ".wav"), tono(2.0, 440, 0.5, 2, 44100), 2, 44100);
  ServidorPrueba s;
  json canciones = valor(s.comando("importar_rutas", {{"rutas", {dir.ruta().string()}}}));
  ASSERT_EQ(canciones.size(), 2u);
  std::vector<int64_t> spots;
  for (const auto& c : canciones) spots.push_back(c["id"]);
  // Fixes the campaign's audio order whatever order the import answered in; the breaks below
  // expect spots[0] first and spots[1] second.
  std::sort(spots.begin(), spots.end());

  json clientes = valor(s.comando("guardar_cliente", {{"cliente", {{"id", nullptr}, {"nombre", " Ferretería Sol "}}}}));
  const int64_t cliente = clientes.at(0)["id"];
  json plantillas = valor(s.comando("guardar_plantilla_corte", {{"plantilla", {{"id", nullptr}, {"nombre", "Tanda"}}}}));
  const int64_t corte = plantillas.at(0)["id"];
  // The server works with the real date, so the span is wide enough to include today whenever the
  // test runs. The unpadded "2000-1-1" must come back padded.
  json campanas = valor(s.comando(
      "guardar_campana", {{"campana", campana_json(cliente, "Todo el año", "2000-1-1", "2999-12-31", spots)},
                          {"offsetMin", 0}}));
  ASSERT_EQ(campanas.size(), 1u);
  EXPECT_EQ(campanas[0]["campana"]["fecha_inicio"], "2000-01-01");
  EXPECT_EQ(campanas[0]["cliente"], "Ferretería Sol");
  EXPECT_EQ(campanas[0]["aviso"], "0 emisiones hasta ahora.");
  // A name of blanks is refused. The whole reply is compared, without valor, because valor would
  // record the expected error as a failure.
  EXPECT_EQ(s.comando("guardar_campana", {{"campana", campana_json(cliente, " ")}, {"offsetMin", 0}}),
            json({{"ok", false}, {"error", "Escribe el nombre de la campaña"}}));

  {
    // Two plays as the page records them.
    auto bd = abrir_base(s.carpeta.ruta() / "datos");
    ASSERT_TRUE(bd.ok());
    for (const char* hora : {"08:00:00", "09:00:00"})
      bd->ejecutar(
          "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
          "cancion_id, duracion) VALUES ('2025-06-01', ?1, ?2, 'spot uno', '', 'Comercial', 'cancion', 'auto', ?3, 2.0)",
          hora, texto_a_segundos(hora), spots[0]);
  }
  // The server was already running when the plays were inserted through another connection, so its
  // next answer must pick them up.
  campanas = valor(s.comando("obtener_campanas", {{"offsetMin", -300}}));
  EXPECT_EQ(campanas[0]["emitidas"], 2);
  EXPECT_EQ(campanas[0]["aviso"], "2 emisiones hasta ahora.");

  // The hours go in out of order and the breaks come back by time: 3600 is 01:00:00, then 7200.
  // Each gets a single spot, the two audios taking turns.
  json cortes = valor(s.comando("armar_cortes_hoy", {{"corteId", corte}, {"horas", {7200, 3600}}, {"offsetMin", 0}}));
  ASSERT_EQ(cortes.size(), 2u);
  ASSERT_EQ(cortes[0].size(), 1u);
  ASSERT_EQ(cortes[1].size(), 1u);
  EXPECT_EQ(cortes[0][0]["hora"], "01:00:00");
  EXPECT_EQ(cortes[0][0]["cancion_id"], spots[0]);
  EXPECT_EQ(cortes[1][0]["hora"], "02:00:00");
  EXPECT_EQ(cortes[1][0]["cancion_id"], spots[1]);
  EXPECT_EQ(cortes[0][0]["categoria"], "Comercial");
  EXPECT_EQ(cortes[0][0]["corte"], "Tanda");
  // The count starts at 1 because the recorded plays are dated 2025-06-01 and do not count towards
  // today.
  EXPECT_EQ(cortes[0][0]["motivo"], "Campaña \"Todo el año\" de Ferretería Sol: con esta van 1 hoy.");
  std::vector<std::string> claves;
  // Collects the keys as stored, so the comparison fails if a field is renamed, added, dropped or
  // moved.
  for (auto& [k, v] : cortes[0][0].items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"hora", "bloque_hora", "titulo", "artista", "categoria",
                                              "categoria_musical", "tipo", "ruta", "cancion_id", "duracion", "clock",
                                              "avisos", "motivo", "evento", "hora_fija", "modo", "corte", "campana_id",
                                              "campana", "cliente"}));
  // With a template id other than the saved one the command still succeeds, giving one empty list
  // for the one hour asked.
  EXPECT_EQ(valor(s.comando("armar_cortes_hoy", {{"corteId", corte + 1}, {"horas", {3600}}, {"offsetMin", 0}})),
            json::parse("[[]]"));

  json reporte = valor(s.comando("reporte_comercial", {{"desde", "2025-06-01"}, {"hasta", "2025-06-30"}}));
  ASSERT_EQ(reporte["filas"].size(), 2u);
  EXPECT_EQ(a_texto(reporte["filas"][0]),
            R"({"fecha":"2025-06-01","hora":"08:00:00","comercial":"spot uno","campana":"Todo el año","cliente":"Ferretería Sol","duracion":2.0,"campana_id":1})");
  EXPECT_EQ(a_texto(reporte["resumen"]),
            R"([{"campana_id":1,"campana":"Todo el año","cliente":"Ferretería Sol","emisiones":2,"contratadas":0,"total_emitidas":2}])");

  // The one-command mode answers from the same folder.
  const std::string linea = "ORQUIL_DATOS='" + (s.carpeta.ruta() / "datos").string() + "' ORQUIL_AUDIO=nulo '" + std::string(ORQUIL_BINARIO) +
                            "' --comando obtener_clientes";
  FILE* f = popen(linea.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string salida;
  char buf[4096];
  // Reads until the output ends, however many buffers it takes, before pclose waits for the
  // process and returns the status that holds its exit code.
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) salida.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(pclose(f)), 0);
  // This mode prints the bare value without the envelope, so it equals the client list already
  // unwrapped above.
  EXPECT_EQ(json::parse(salida), clientes);
}

}  // namespace
}  // namespace orquil::prueba
