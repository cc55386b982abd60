// The engine through the real program: server mode and the one-command mode, with a fake provider,
// a fake credit service and a config folder of their own.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "apoyo_ia.hpp"
#include "audio_fixturas.hpp"
#include "binario_prueba.hpp"

namespace orquil::prueba {
namespace {

std::string leer_todo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs `orquil --comando` and answers its standard output and error together.
std::string comando(const std::filesystem::path& datos, const std::filesystem::path& config, const std::string& nombre,
                    const std::string& args, const std::string& entorno = "") {
  const std::string linea = "ORQUIL_AUDIO=nulo ORQUIL_DATOS='" + datos.string() + "' XDG_CONFIG_HOME='" +
                            config.string() + "' " + entorno + " '" + ORQUIL_BINARIO + "' --comando " + nombre +
                            " '" + args + "' 2>&1";
  std::string salida;
  FILE* p = popen(linea.c_str(), "r");
  if (!p) return salida;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) salida.append(buf, n);
  pclose(p);
  return salida;
}

TEST(ServidorIA, ClavesPruebaGastoYTopeDeExtremoAExtremo) {
  const std::string secreto = "sk-ant-e2e-0123456789abcdef";
  ServicioFalso proveedor;
  proveedor.responder(200, respuesta_anthropic("OK", 12, 3));
  CarpetaTemporal config;
  ServidorPrueba s({{"ORQUIL_IA_URL_ANTHROPIC", proveedor.url("/v1")},
                    {"ORQUIL_CREDITO_URL", proveedor.url("/credito")},
                    {"XDG_CONFIG_HOME", config.ruta().string()}});

  EXPECT_EQ(s.comando("tiene_api_key_anthropic")["valor"], false);
  EXPECT_EQ(s.comando("guardar_api_key_ia", {{"proveedor", "anthropic"}, {"valor", secreto}})["ok"], true);
  EXPECT_EQ(s.comando("claves_ia_guardadas")["valor"], json::array({"anthropic"}));
  EXPECT_EQ(s.comando("tiene_api_key_anthropic")["valor"], true);

  const json prueba = s.comando("probar_ia");
  ASSERT_EQ(prueba["ok"], true) << prueba.dump();
  EXPECT_TRUE(std::regex_match(prueba["valor"].get<std::string>(), std::regex(R"(claude-haiku-4-5 respondió en \d+\.\d s)")))
      << prueba.dump();
  ASSERT_EQ(proveedor.vistas().size(), 1u);
  EXPECT_EQ(proveedor.vistas()[0].cabecera("x-api-key"), secreto);
  EXPECT_EQ(json::parse(proveedor.vistas()[0].cuerpo)["max_tokens"], 16);

  const json gasto = s.comando("obtener_gasto_ia")["valor"];
  EXPECT_EQ(gasto["pedidos_hoy"], 1);
  EXPECT_EQ(gasto["tokens_hoy"], 15);
  EXPECT_DOUBLE_EQ(gasto["hoy"].get<double>(), (12 * 1.0 + 3 * 5.0) / 1e6);
  EXPECT_EQ(gasto["tiene_clave"], true);

  EXPECT_EQ(s.comando("fijar_zona_horaria", {{"offsetMin", -300}})["ok"], true);
  EXPECT_EQ(s.comando("guardar_config_app", {{"clave", "ia_limites"}, {"valor", R"({"pedidosDia":1})"}})["ok"], true);
  const json tope = s.comando("probar_ia");
  EXPECT_EQ(tope["ok"], false);
  EXPECT_EQ(tope["error"], "Se llegó al tope de 1 pedidos a la IA de hoy. Súbelo en Configuración → Inteligencia Artificial.");
  EXPECT_EQ(proveedor.vistas().size(), 1u);

  // The secret is nowhere on disk in the clear: not in the database, not in its log.
  const auto datos = s.carpeta / "datos";
  EXPECT_EQ((leer_todo(datos / "orquil.db") + leer_todo(datos / "orquil.db-wal")).find(secreto), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(config / "com.talleresondia.orquil" / "clave-sellado"));
  EXPECT_FALSE(std::filesystem::exists(datos / "clave-sellado"));
}

TEST(ServidorIA, UnComandoSueltoYUnaBaseCopiadaAOtraCuenta) {
  const std::string secreto = "sk-ant-suelto-9876543210";
  ServicioFalso proveedor;
  proveedor.responder(200, respuesta_anthropic("OK"));
  CarpetaTemporal carpeta;
  const auto datos = carpeta / "datos";
  const auto config = carpeta / "config";
  const std::string entorno = "ORQUIL_IA_URL_ANTHROPIC='" + proveedor.url("/v1") + "'";

  std::string salida = comando(datos, config, "guardar_api_key_anthropic", json{{"valor", secreto}}.dump(), entorno);
  EXPECT_EQ(salida, "null\n");
  salida = comando(datos, config, "probar_ia", "{}", entorno);
  EXPECT_NE(salida.find("respondió en"), std::string::npos) << salida;
  salida += comando(datos, config, "obtener_gasto_ia", "{}", entorno);
  EXPECT_EQ(salida.find(secreto), std::string::npos) << "the key was printed";

  // The same database under another user's config folder opens no secret.
  const auto otra = carpeta / "otra-config";
  EXPECT_EQ(comando(datos, otra, "claves_ia_guardadas", "{}", entorno), "[]\n");
  EXPECT_EQ(comando(datos, config, "claves_ia_guardadas", "{}", entorno), "[\"anthropic\"]\n");
}

// The features through the real program: an AI-built running order, a voice spoken offline by the
// built-in synthesiser into a temporary Documents folder and filed into the library, the voice
// status through the one-command mode, a chat turn and the spoken time.
TEST(ServidorIA, PautaYVozDeExtremoAExtremo) {
  ServicioFalso proveedor;
  CarpetaTemporal config, docs;
  ServidorPrueba s({{"ORQUIL_IA_URL_ANTHROPIC", proveedor.url("/v1")},
                    {"ORQUIL_CREDITO_URL", ""},
                    {"XDG_CONFIG_HOME", config.ruta().string()},
                    {"XDG_DOCUMENTS_DIR", docs.ruta().string()}});
  const auto datos = s.carpeta / "datos";
  ASSERT_EQ(s.comando("guardar_api_key_ia", {{"proveedor", "anthropic"}, {"valor", "sk-ant-e2e"}})["ok"], true);
  {
    auto bd = abrir_base(datos).valor();
    bd.ejecutar("INSERT INTO canciones (id, ruta, titulo, artista, duracion) VALUES (5, '/m/a.mp3', 'A', 'B', 200)");
  }
  proveedor.responder(200, respuesta_anthropic(
                               R"([{"hora":"6:00","titulo":"A","artista":"B","categoria":"Música","tipo":"cancion","cancion_id":5,"modo_transicion":"corte"}])"));
  const json pauta = s.comando("generar_pauta_con_ia", {{"instruccion", "mañana"}});
  ASSERT_EQ(pauta["ok"], true) << pauta.dump();
  EXPECT_EQ(pauta["valor"][0]["hora"], "06:00:00");
  EXPECT_EQ(pauta["valor"][0]["ruta"], "/m/a.mp3");

  const json voz = s.comando("generar_voz", {{"texto", "Buenas tardes, amigos."},
                                            {"voz", "es-AR-ElenaNeural"},
                                            {"velocidad", 10},
                                            {"titulo", "Saludo"}});
  ASSERT_EQ(voz["ok"], true) << voz.dump();
  const std::string ruta = (docs / "ORQUIL" / "Voces IA" / "Saludo.mp3").string();
  EXPECT_EQ(voz["valor"]["ruta"], ruta);
  EXPECT_EQ(voz["valor"]["proveedor"], "local");
  EXPECT_GT(voz["valor"]["duracion"].get<double>(), 0.5);
  const json id = s.comando("guardar_voz_en_musica", {{"ruta", ruta}, {"titulo", ""}});
  ASSERT_EQ(id["ok"], true) << id.dump();

  const std::string estado = comando(datos, config.ruta(), "estado_voz", "{}", "ORQUIL_CREDITO_URL=");
  const json e = json::parse(estado);
  EXPECT_EQ(e["proveedor"], "local");
  EXPECT_EQ(e["audios_mes"], 1);
  EXPECT_EQ(e["caracteres_mes"], 22);

  // A chat turn and the spoken time composed on the on-air path.
  proveedor.responder(200, respuesta_anthropic("Todo en orden."));
  const json chat = s.comando("ia_chat", {{"mensajes", json::array({{{"rol", "user"}, {"texto", "¿Cómo va?"}}})},
                                          {"herramientas", json::array()},
                                          {"contexto", "lunes 9:00"}});
  ASSERT_EQ(chat["ok"], true) << chat.dump();
  EXPECT_EQ(chat["valor"]["texto"], "Todo en orden.");
  const auto piezas = s.carpeta / "piezas";
  std::filesystem::create_directories(piezas);
  for (const char* n : {"HRS13.mp3", "MIN05.mp3"}) escribir_mp3(piezas / n, tono(0.5, 440, 0.3, 1, 44100), 1, 44100, 64);
  const json hora_config = {{"voces", json::array({{{"id", "a"}, {"nombre", "A"}, {"carpeta", piezas.string()}}})},
                            {"decir", "minutos"}};
  ASSERT_EQ(s.comando("guardar_config_app", {{"clave", "hora_config"}, {"valor", hora_config.dump()}})["ok"], true);
  const json hora = s.comando("componer_hora", {{"hora", 13}, {"minuto", 5}, {"segundo", 0}, {"vozId", nullptr}});
  ASSERT_EQ(hora["ok"], true) << hora.dump();
  EXPECT_EQ(hora["valor"]["partes"], json::array({"HRS13.mp3", "MIN05.mp3"}));
  EXPECT_EQ(std::filesystem::path(hora["valor"]["ruta"].get<std::string>()).parent_path(), datos / "hora");
}

}  // namespace
}  // namespace orquil::prueba
