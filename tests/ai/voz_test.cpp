/*
 * Exercises speech generation from the text to a finished MP3, and the filing of that audio in the
 * music library. The first tests call the helpers for markup, file names, folders and provider
 * choice directly. The others run commands in a test context, with a fake Azure, a fake credit
 * service or the built-in voice doing the speaking. Environment variables steer which service is
 * called and send the audio to a temporary Documents folder, so they must be set before the
 * command runs. Usage is stored in the context's database, where estado_voz reads it back.
 */
#include "ai/voz.hpp"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "ai/voz_local.hpp"
#include "apoyo_ia.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "core/codificacion.hpp"
#include "library/archivos_seguros.hpp"
#include "library/calculo_mp3_editado.hpp"
#include "library/etiquetas.hpp"
#include "library/mp3_editado.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a comparison fails instead of throwing.
std::string leer_bytes(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// What Azure sends back: MP3, 24 kHz mono.
std::string mp3_azure(double segundos = 1.0) {
  // Several tests compare a written file with a fresh call of this function, so the same arguments
  // must encode to the same bytes.
  auto mp3 = codificar_mp3(tono(segundos, 300, 0.5, 1, 24000), 24000, 96, 1);
  if (!mp3) throw std::runtime_error(mp3.error());
  return *mp3;
}

// The decoder returns interleaved stereo, so two samples make one frame. At 44100 frames a second,
// files of different source rates can be compared by length.
size_t frames_de(const std::string& ruta) {
  auto pcm = decodificar_pcm_estereo_a_tasa(ruta, 44100);
  if (!pcm) throw std::runtime_error(pcm.error());
  return pcm->size() / 2;
}

TEST(Voz, SsmlEscapadoYVelocidadLimitada) {
  // The text is trimmed before escaping, and the language is taken from the start of the voice id.
  EXPECT_EQ(armar_ssml("  Tom & Jerry <b>  ", "es-MX-DaliaNeural", 50),
            "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='es-MX'><voice "
            "name='es-MX-DaliaNeural'><prosody rate='+50%'>Tom &amp; Jerry &lt;b&gt;</prosody></voice></speak>");
  // Speeds are held between -50 and 50, so 80 becomes +50% and -75 becomes -50%. Zero still
  // carries a plus sign.
  const std::pair<int, const char*> velocidades[] = {{80, "+50%"}, {-75, "-50%"}, {0, "+0%"}, {-20, "-20%"}, {15, "+15%"}};
  for (const auto& [v, texto] : velocidades)
    EXPECT_NE(armar_ssml("a", "es-DO-RamonaNeural", v).find(std::string("xml:lang='es-DO'><voice name='es-DO-RamonaNeural'><prosody rate='") + texto + "'>a<"),
              std::string::npos) << v;
  // Text that already looks escaped is escaped again, so the listener hears what was typed.
  EXPECT_NE(armar_ssml("\"a' &amp;", "es-AR-TomasNeural", 0).find(">&quot;a&apos; &amp;amp;<"), std::string::npos);
}

TEST(Voz, NombreDelArchivo) {
  const std::string largo(60, 'x');
  // A blank title falls back to the text, but a title of nothing but punctuation does not: it
  // gives "Voz". Letters and digits of any script in these cases survive, runs of blanks shrink to
  // one space, and a long word is cut. Dots and slashes go, so "../../etc/passwd" cannot lead out
  // of the folder.
  const std::tuple<const char*, std::string, const char*> casos[] = {
      {"¡Feliz día, mamá!", "texto", "Feliz día mamá"},
      {"   ", "Hola, Juan", "Hola Juan"},
      {"!!! ???", "texto", "Voz"},
      {"", "...", "Voz"},
      {"a-b\t\tc\n d_e", "", "a-b c d e"},
      {"", largo + " fin", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"Año ٣ 日本", "", "Año ٣ 日本"},
      {"../../etc/passwd", "", "etc passwd"},
  };
  for (const auto& [titulo, texto, esperado] : casos) EXPECT_EQ(nombre_base_voz(titulo, texto), esperado) << titulo;
}

TEST(Voz, VocesYProveedorEfectivo) {
  EXPECT_EQ(voces_disponibles().size(), 16u);
  EXPECT_TRUE(es_voz_conocida("es-DO-RamonaNeural"));
  // Voice ids are matched with exact case.
  EXPECT_FALSE(es_voz_conocida("es-do-ramonaneural"));
  EXPECT_FALSE(es_voz_conocida(""));
  {
    // The inner scope ends this setting before the second value is set below. An empty address
    // counts as no service, so an unset provider means the local voice.
    VariableEntorno sin_servicio("ORQUIL_CREDITO_URL", "");
    EXPECT_EQ(proveedor_voz_efectivo({"", ""}), "local");
    EXPECT_EQ(proveedor_voz_efectivo({"azure", ""}), "azure");
    EXPECT_EQ(proveedor_voz_efectivo({"local", ""}), "local");
    // Provider names are matched with exact case: "Azure" is not "azure" and lands on the service,
    // even with no address set.
    EXPECT_EQ(proveedor_voz_efectivo({"Azure", ""}), "talleresondia");
  }
  VariableEntorno con_servicio("ORQUIL_CREDITO_URL", "http://127.0.0.1:9/api");
  EXPECT_EQ(proveedor_voz_efectivo({"", ""}), "talleresondia");
  EXPECT_EQ(proveedor_voz_efectivo({"local", ""}), "local");
  // Spain's voices map to "es" and the Mexican one to "es-419"; a woman's voice adds the "+f3"
  // variant.
  EXPECT_EQ(voz_espeak_para("es-ES-ElviraNeural", "mujer"), "es+f3");
  EXPECT_EQ(voz_espeak_para("es-ES-AlvaroNeural", "hombre"), "es");
  EXPECT_EQ(voz_espeak_para("es-MX-JorgeNeural", "hombre"), "es-419");
  EXPECT_EQ(palabras_por_minuto(0), 175);
  // The speed is capped at 50 here too: 175 × 1.5 = 262.5 gives 263, and 175 × 0.5 = 87.5 gives
  // 88.
  EXPECT_EQ(palabras_por_minuto(80), 263);
  EXPECT_EQ(palabras_por_minuto(-80), 88);
}

TEST(Voz, CarpetaDeDocumentos) {
  CarpetaTemporal d;
  const fs::path datos = d / "datos";
  // Home and config both point into the temporary folder, so the real user's settings cannot
  // change the result.
  VariableEntorno home("HOME", (d / "casa").string());
  VariableEntorno config("XDG_CONFIG_HOME", (d / "config").string());
  {
    VariableEntorno docs("XDG_DOCUMENTS_DIR", (d / "Docs").string());
    EXPECT_EQ(carpeta_voces(datos), d / "Docs" / "ORQUIL" / "Voces IA");
  }
  // An empty variable counts as unset. With no user-dirs.dirs file yet, the folder falls back to
  // Documents under the home.
  VariableEntorno sin_docs("XDG_DOCUMENTS_DIR", "");
  EXPECT_EQ(carpeta_voces(datos), d / "casa" / "Documents" / "ORQUIL" / "Voces IA");
  fs::create_directories(d / "config");
  // The reader has to skip the comment and the music entry, and expand $HOME inside the quoted
  // value.
  std::ofstream(d / "config" / "user-dirs.dirs") << "# comentario\nXDG_MUSIC_DIR=\"$HOME/Música\"\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
  EXPECT_EQ(carpeta_voces(datos), d / "casa" / "Documentos" / "ORQUIL" / "Voces IA");
}

// The name is taken when the file is written; a failure before the file exists leaves nothing.
TEST(Voz, EscrituraEnNombreLibre) {
  CarpetaTemporal d;
  std::ofstream(d / "Saludo.mp3") << "del locutor";
  auto r = escribir_en_ruta_libre(d.ruta().string(), "Saludo", "mp3", "nuevo");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (d / "Saludo 2.mp3").string());
  EXPECT_EQ(leer_bytes(d / "Saludo.mp3"), "del locutor");
  EXPECT_EQ(leer_bytes(*r), "nuevo");
  // Each named step fails in turn as if the disk were full; the hook returns an errno value, or 0
  // to let the step go on.
  for (const char* paso : {"escribir", "reservar", "reemplazar"}) {
    SCOPED_TRACE(paso);
    instalar_inyector_fallas([&](std::string_view p, const std::string&) { return p == paso ? ENOSPC : 0; });
    auto f = escribir_en_ruta_libre(d.ruta().string(), "Otro", "mp3", "x");
    // Removed before the assertions, because a failed ASSERT leaves the test at once and the hook
    // would stay installed, holding a reference to a dead loop variable.
    instalar_inyector_fallas(nullptr);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), texto_errno(ENOSPC));
    // Still the two files from above: neither a reserved name nor a half-written file is left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.ruta()), {}), 2);
  }
}

// A context whose voice settings point at a fake Azure on this machine, writing into a temporary
// Documents folder.
struct VozConAzure : ::testing::Test {
  // Declaration order matters: the members below are built from the folder of `c` and the address
  // of `azure`, so those two must come first.
  ContextoPrueba c;
  ServicioFalso azure;
  // The {region} part is filled in from the settings, which lets a test read the region used from
  // the request path.
  VariableEntorno url{"ORQUIL_VOZ_AZURE_URL", azure.url("/{region}")};
  VariableEntorno docs{"XDG_DOCUMENTS_DIR", (c.carpeta / "Documentos").string()};
  fs::path voces = c.carpeta / "Documentos" / "ORQUIL" / "Voces IA";

  void SetUp() override {
    // The blanks and capitals in the region, the blanks around the key and the unknown field are
    // deliberate: requests must carry the cleaned values.
    configurar(R"({"proveedor":"azure","region":" EastUS ","otra":1})");
    c.ok("guardar_clave_voz", {{"valor", "  clave-azure  "}});
    azure.responder(200, mp3_azure(), "audio/mpeg");
  }
  // Writes the settings document straight into the database, so a test can store a malformed
  // region as it stands.
  void configurar(const std::string& doc) {
    auto b = abrir_base(*c.ctx).valor();
    guardar_config(b, "voz_config", doc);
  }
  // The speed of 80 is over the limit, so a request must show +50%.
  json pedido(const std::string& texto, const std::string& titulo = "") {
    return {{"texto", texto}, {"voz", "es-MX-DaliaNeural"}, {"velocidad", 80}, {"titulo", titulo}};
  }
};

TEST_F(VozConAzure, PedidoYArchivo) {
  const json r = c.ok("generar_voz", pedido("  Tom & Jerry <b>  ", "¡Feliz día, mamá!"));
  const auto vistas = azure.vistas();
  ASSERT_EQ(vistas.size(), 1u);
  const auto& v = vistas[0];
  EXPECT_EQ(v.metodo, "POST");
  // " EastUS " was trimmed and lowered before it went into the path.
  EXPECT_EQ(v.ruta, "/eastus/cognitiveservices/v1");
  EXPECT_EQ(v.cabecera("Ocp-Apim-Subscription-Key"), "clave-azure");
  EXPECT_EQ(v.cabecera("Content-Type"), "application/ssml+xml");
  EXPECT_EQ(v.cabecera("X-Microsoft-OutputFormat"), "audio-24khz-96kbitrate-mono-mp3");
  EXPECT_EQ(v.cabecera("User-Agent"), "ORQUIL");
  EXPECT_EQ(v.cuerpo,
            "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='es-MX'><voice "
            "name='es-MX-DaliaNeural'><prosody rate='+50%'>Tom &amp; Jerry &lt;b&gt;</prosody></voice></speak>");

  const std::string ruta = (voces / "Feliz día mamá.mp3").string();
  EXPECT_EQ(r["ruta"], ruta);
  // Without a bed, the bytes Azure sent are stored unchanged.
  EXPECT_EQ(leer_bytes(ruta), mp3_azure());
  EXPECT_NEAR(r["duracion"].get<double>(), 1.0, 0.1);
  // Counted after trimming and before escaping: "Tom & Jerry <b>" has 15 characters.
  EXPECT_EQ(r["caracteres"], 15);
  EXPECT_EQ(r["costo"], 0.0);
  EXPECT_TRUE(r["saldo"].is_null());
  EXPECT_EQ(r["proveedor"], "azure");
  std::vector<std::string> claves;
  for (const auto& [k, _] : r.items()) claves.push_back(k);
  // Comparing a vector also fixes the order of the fields in the answer.
  EXPECT_EQ(claves, (std::vector<std::string>{"ruta", "duracion", "caracteres", "costo", "saldo", "proveedor"}));

  // The same title again gets the next free name.
  EXPECT_EQ(c.ok("generar_voz", pedido("otra vez", "¡Feliz día, mamá!"))["ruta"],
            (voces / "Feliz día mamá 2.mp3").string());
  const json estado = c.ok("estado_voz");
  // The 23 characters are 15 from the first audio plus 8 from "otra vez". The region comes back as
  // it was saved, blanks included.
  EXPECT_EQ(estado, json::parse(R"({"proveedor":"azure","region":" EastUS ","tiene_clave":true,"caracteres_mes":23,
                                    "audios_mes":2,"costo_mes":0.0,"gratis_mes":500000})"));
}

TEST_F(VozConAzure, RespuestasDeAzure) {
  struct Caso {
    int estado;
    std::string cuerpo;
    const char* error;
  } casos[] = {
      {200, std::string(100, 'x'), "Azure no devolvió audio."},
      {401, "", "Azure no aceptó la clave. Revisa la clave y la región de tu recurso de Voz."},
      {429, "", "Azure dice que se pasó el límite (del plan gratis o de pedidos por minuto). Espera un poco o revisa tu plan."},
      {500, "falla \xff interna", "Azure respondió con un error (500): falla \xef\xbf\xbd interna"},
      {302, "", "Azure respondió con un error (302): "},
  };
  for (const auto& k : casos) {
    azure.responder(k.estado, k.cuerpo, "text/plain");
    EXPECT_EQ(c.error("generar_voz", pedido("hola")), k.error) << k.estado;
  }
  azure.responder(500, std::string(300, 'e'), "text/plain");
  // A long error body is cut at 200 characters, here from 300.
  EXPECT_EQ(c.error("generar_voz", pedido("hola")), "Azure respondió con un error (500): " + std::string(200, 'e'));
  // The folder may have been created, but no failed answer may leave a file in it. Failures are
  // not counted as usage either.
  EXPECT_FALSE(fs::exists(voces) && !fs::is_empty(voces));
  EXPECT_EQ(c.ok("estado_voz")["audios_mes"], 0);
}

TEST_F(VozConAzure, ArgumentosYConfiguracionRechazados) {
  // Each letter takes two bytes in UTF-8, so 3000 of them are 6000 bytes. This shows that the
  // limit counts letters, not bytes.
  const std::string tres_mil = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "á";
    return s;
  }();
  const size_t pedidos_antes = azure.vistas().size();
  EXPECT_EQ(c.error("generar_voz", pedido("  \n ")), "Escribe el texto que va a decir la voz.");
  EXPECT_EQ(c.error("generar_voz", pedido(tres_mil + "a")), "El texto es muy largo (máximo 3,000 letras por audio).");
  json mala_voz = pedido("hola");
  mala_voz["voz"] = "es-do-ramonaneural";
  EXPECT_EQ(c.error("generar_voz", mala_voz), "Escoge una voz de la lista.");
  // Trimming does not remove an inner space, so this region is refused before any request.
  configurar(R"({"proveedor":"azure","region":"East US"})");
  EXPECT_EQ(c.error("generar_voz", pedido("hola")),
            "Falta la región de Azure (por ejemplo: eastus). Está en la página de tu recurso de Voz.");
  // An empty value erases the saved key. The bad region is still stored, so the next error shows
  // that the key is checked first.
  c.ok("guardar_clave_voz", {{"valor", ""}});
  EXPECT_FALSE(c.ok("estado_voz")["tiene_clave"].get<bool>());
  EXPECT_EQ(c.error("generar_voz", pedido("hola")),
            "Pon la clave de tu recurso de Voz de Azure en Configuración → Voces con IA.");
  EXPECT_EQ(azure.vistas().size(), pedidos_antes);
  configurar(R"({"proveedor":"azure","region":"eastus"})");
  c.ok("guardar_clave_voz", {{"valor", "k"}});
  // Exactly 3000 letters pass; one more was refused above.
  EXPECT_EQ(c.ok("generar_voz", pedido(tres_mil))["caracteres"], 3000);
}

// Two generations with one title at the same time: each gets its own file.
TEST_F(VozConAzure, DosALaVezConElMismoTitulo) {
  std::atomic<int> llegados{0};
  const std::string audio = mp3_azure();
  azure.responder([&](const httplib::Request&, httplib::Response& r) {
    ++llegados;
    // Holds the first answer back until the second request arrives, so neither file is written
    // before both generations are under way. The 3 s limit lets the test go on and fail if the
    // second never comes.
    esperar([&] { return llegados.load() >= 2; }, 3000);  // both requests in flight together
    r.set_content(audio, "audio/mpeg");
  });
  // Each thread writes its own result, and both are joined before the results are read, so no lock
  // is needed.
  Resultado<json> a = fallo(""), b = fallo("");
  std::thread t1([&] { a = c.llamar("generar_voz", pedido("uno", "Promo")); });
  std::thread t2([&] { b = c.llamar("generar_voz", pedido("dos", "Promo")); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // A set, because either thread may be the one that gets the plain name.
  const std::set<std::string> rutas = {(*a)["ruta"].get<std::string>(), (*b)["ruta"].get<std::string>()};
  EXPECT_EQ(rutas, (std::set<std::string>{(voces / "Promo.mp3").string(), (voces / "Promo 2.mp3").string()}));
  for (const auto& r : rutas) EXPECT_EQ(leer_bytes(r), audio);
}

// With a bed, the file is the mix; a file of the operator beside it, named like the old
// temporary file, is never touched.
TEST_F(VozConAzure, ConFondoMusical) {
  fs::create_directories(voces);
  std::ofstream(voces / "Saludo.tmp.mp3") << "archivo del operador";
  const auto cama = c.carpeta / "cama.wav";
  escribir_wav(cama, tono(2.0, 220, 0.3, 2, 44100), 2, 44100);
  json p = pedido("hola", "Saludo");
  p["fondo"] = cama.string();
  p["nivelFondo"] = 1.0;
  const json r = c.ok("generar_voz", p);
  EXPECT_EQ(r["ruta"], (voces / "Saludo.mp3").string());
  const std::string voz = mp3_azure();
  auto v = decodificar_pcm_estereo_a_tasa(lector_de_memoria(voz), "voz", 44100);
  ASSERT_TRUE(v.ok());
  // The mix outlasts the speech by 154350 frames, which is 3.5 s at 44100 Hz.
  EXPECT_EQ(frames_de(r["ruta"].get<std::string>()), v->size() / 2 + 154350);
  EXPECT_EQ(leer_bytes(voces / "Saludo.tmp.mp3"), "archivo del operador");
  // A bed that is not there is ignored: the plain speech is written.
  p["fondo"] = (c.carpeta / "no-existe.mp3").string();
  // The title is taken by now, so the path comes from the answer rather than from a fixed name.
  EXPECT_EQ(leer_bytes(c.ok("generar_voz", p)["ruta"].get<std::string>()), voz);
}

// The maker's service: the kind "voz", the audio in either base64 alphabet, its cost and balance.
TEST(VozCredito, AudioEnAmbosAlfabetos) {
  ContextoPrueba c;
  ServicioFalso credito;
  VariableEntorno url("ORQUIL_CREDITO_URL", credito.url("/api"));
  VariableEntorno docs("XDG_DOCUMENTS_DIR", (c.carpeta / "Documentos").string());
  c.ctx->usar_en_linea_de_comando();  // the token is set from the terminal only
  c.ok("guardar_token_credito", {{"valor", "tok"}});
  std::string audio = mp3_azure();
  // Offset 501 is a multiple of 3, so these three bytes fill one base64 group: fb ff bf splits
  // into 62, 63, 62, 63, which is "+/+/".
  audio[501] = char(0xfb);  // bytes that give '+' and '/' in the standard alphabet
  audio[502] = char(0xff);
  audio[503] = char(0xbf);
  const std::string estandar = codificar_base64(audio);
  // Without these characters both alphabets would give the same text, and the loop below would
  // prove less.
  ASSERT_NE(estandar.find_first_of("+/"), std::string::npos);
  std::string url_segura = estandar;
  // Turns the standard text into the URL alphabet; the padding is then dropped, so the decoder
  // must also cope without it.
  for (char& ch : url_segura) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (url_segura.ends_with('=')) url_segura.pop_back();
  const json pedido = {{"texto", " hola "}, {"voz", "es-CO-SalomeNeural"}, {"velocidad", -90}, {"titulo", ""}};
  // The third form has blanks around it, which must not spoil the decoding.
  for (const auto& b64 : {estandar, url_segura, " " + estandar + "\n"}) {
    credito.responder(200, json{{"resultado", "ok"}, {"audio_b64", b64}, {"costo", 0.012}, {"saldo", 4}}.dump());
    const json r = c.ok("generar_voz", pedido);
    EXPECT_EQ(leer_bytes(r["ruta"].get<std::string>()), audio) << b64.substr(0, 10);
    EXPECT_EQ(r["costo"], 0.012);
    EXPECT_EQ(r["saldo"], 4.0);
    EXPECT_EQ(r["proveedor"], "talleresondia");
  }
  const json enviado = json::parse(credito.vistas().back().cuerpo);
  // The service gets the trimmed text and the capped speed, -50 for -90. The title stays here, as
  // it serves just to name the file.
  EXPECT_EQ(enviado, json::parse(R"({"servicio":"ia","tipo":"voz","datos":{"texto":"hola","voz":"es-CO-SalomeNeural","velocidad":-50}})"));
  // Missing, blank and undecodable audio all end in the same error.
  for (const char* malo : {R"({"resultado":"ok"})", R"({"resultado":"ok","audio_b64":"  "})",
                           R"({"resultado":"ok","audio_b64":"@@@"})"}) {
    credito.responder(200, malo);
    EXPECT_EQ(c.error("generar_voz", pedido), "Talleres Ondia no devolvió el audio.") << malo;
  }
  credito.responder(200, json{{"resultado", "ok"}, {"audio_b64", estandar}}.dump());
  const json sin_costo = c.ok("generar_voz", pedido);
  EXPECT_EQ(sin_costo["costo"], 0.0);
  EXPECT_TRUE(sin_costo["saldo"].is_null());
  // Three paid audios at 0.012 make 0.036; the one without a cost adds nothing.
  EXPECT_NEAR(c.ok("estado_voz")["costo_mes"].get<double>(), 0.036, 1e-9);
}

// Without any service: the built-in voice speaks, offline, and a longer text makes a longer audio.
TEST(VozLocal, VozIncorporadaSinRed) {
  ContextoPrueba c;
  VariableEntorno sin_servicio("ORQUIL_CREDITO_URL", "");
  VariableEntorno docs("XDG_DOCUMENTS_DIR", (c.carpeta / "Documentos").string());
  EXPECT_EQ(c.ok("estado_voz")["proveedor"], "local");
  const json corto =
      c.ok("generar_voz", {{"texto", "Hola."}, {"voz", "es-ES-ElviraNeural"}, {"velocidad", 0}, {"titulo", "corto"}});
  const json largo = c.ok("generar_voz", {{"texto", "Buenos días, esta es la emisora de la comunidad, con la mejor "
                                                    "música y las noticias de la mañana."},
                                          {"voz", "es-MX-JorgeNeural"},
                                          {"velocidad", 0},
                                          {"titulo", "largo"}});
  for (const json& r : {corto, largo}) {
    EXPECT_EQ(r["proveedor"], "local");
    EXPECT_EQ(r["costo"], 0.0);
    EXPECT_TRUE(r["saldo"].is_null());
    // 4410 frames are a tenth of a second at 44100 Hz, enough to tell speech from an empty file.
    EXPECT_GT(frames_de(r["ruta"].get<std::string>()), 4410u);
  }
  // Checks the reported duration and the decoded length separately, so a wrong figure in the
  // answer cannot hide behind a good file.
  EXPECT_GT(largo["duracion"].get<double>(), 2 * corto["duracion"].get<double>());
  EXPECT_GT(frames_de(largo["ruta"].get<std::string>()), 2 * frames_de(corto["ruta"].get<std::string>()));
  // A faster speed makes the same text shorter.
  const json rapido = c.ok("generar_voz", {{"texto", "Buenos días, esta es la emisora de la comunidad, con la mejor "
                                                     "música y las noticias de la mañana."},
                                           {"voz", "es-MX-JorgeNeural"},
                                           {"velocidad", 50},
                                           {"titulo", "largo"}});
  // Both audios share a title but have separate files, so the earlier one is still there to
  // compare.
  EXPECT_LT(frames_de(rapido["ruta"].get<std::string>()), frames_de(largo["ruta"].get<std::string>()));
  auto b = abrir_base(*c.ctx).valor();
  auto s = b.consultar("SELECT proveedor, costo FROM voz_uso ORDER BY id");
  int filas = 0;
  while (s.paso()) {
    EXPECT_EQ(s.texto(0), "local");
    EXPECT_EQ(s.real(1), 0.0);
    ++filas;
  }
  // One usage row for each of the three generations: free ones are recorded too.
  EXPECT_EQ(filas, 3);
}

// Every AI slot waits on a provider that does not answer; the built-in voice still speaks while
// the chats are pending.
struct VozConChatsEsperando : ConModeloFalso {};

TEST_F(VozConChatsEsperando, LaVozLocalNoEsperaAQueLosChatsTerminen) {
  VariableEntorno sin_servicio("ORQUIL_CREDITO_URL", "");
  VariableEntorno docs("XDG_DOCUMENTS_DIR", (c.carpeta / "Documentos").string());
  // Held by a shared pointer that the callbacks copy, because they may still run after a failed
  // check has ended the test.
  struct Estado {
    std::mutex m;
    std::condition_variable cv;
    bool soltar = false;
    std::atomic<int> chats{0};
    std::atomic<bool> voz{false};
    // Starts at -1, so a voice that never answered cannot be mistaken for one that spoke with no
    // chat finished.
    std::atomic<int> chats_al_hablar{-1};
    std::string error_voz;
  };
  auto e = std::make_shared<Estado>();
  auto soltar = [e] {
    {
      // Set under the lock, so a handler between its check and its wait cannot miss the notice.
      std::lock_guard l(e->m);
      e->soltar = true;
    }
    e->cv.notify_all();
  };
  falso.responder([e](const httplib::Request&, httplib::Response& r) {
    std::unique_lock l(e->m);
    // The time limit frees the server's threads even if the test never releases them.
    e->cv.wait_for(l, std::chrono::seconds(120), [&] { return e->soltar; });
    r.set_content(respuesta_anthropic("tarde"), "application/json");
  });
  const json chat = {{"mensajes", json::array({{{"rol", "user"}, {"texto", "hola"}}})},
                     {"herramientas", json::array()},
                     {"contexto", ""}};
  for (int i = 0; i < 4; ++i)
    despachar_comando(*c.ctx, "ia_chat", Carga(chat), [e](Resultado<Respuesta>) { ++e->chats; });
  // The voice is asked for once all four chats are held at the provider; earlier, a slot could
  // still be free and the test would prove nothing.
  if (!esperar([&] { return falso.vistas().size() == 4; }, 60000)) {
    // FAIL returns at once, so the chats must be released first or their handlers would wait out
    // the 120 s.
    soltar();
    FAIL() << "the four chats never reached the provider";
  }

  despachar_comando(*c.ctx, "generar_voz",
                    Carga(json{{"texto", "Son las nueve."}, {"voz", "es-ES-ElviraNeural"}, {"velocidad", 0},
                               {"titulo", "hora"}}),
                    [e](Resultado<Respuesta> r) {
                      // The count is taken first and `voz` is set last: the main thread waits for
                      // that flag, so the plain error string is complete when it is read.
                      e->chats_al_hablar = e->chats.load();
                      if (!r) e->error_voz = r.error();
                      e->voz = true;
                    });
  const bool hablo = esperar([&] { return e->voz.load(); }, 60000);
  // Released before any assertion, whether or not the voice spoke.
  soltar();
  // Waits for the remaining callbacks before the fixture goes away, with a limit longer than the
  // handlers' 120 s.
  ASSERT_TRUE(esperar([&] { return e->chats == 4 && e->voz; }, 150000));
  EXPECT_TRUE(hablo) << "the voice waited for the chats";
  EXPECT_EQ(e->chats_al_hablar, 0);
  EXPECT_EQ(e->error_voz, "");
}

TEST(VozEnMusica, ArchivaEnLaCategoriaVocesIA) {
  ContextoPrueba c;
  const auto ruta = c.carpeta / "Saludo de cumpleaños.mp3";
  escribir_mp3(ruta, tono(1.0, 300, 0.5, 1, 24000), 1, 24000);
  EXPECT_EQ(c.error("guardar_voz_en_musica", {{"ruta", (c.carpeta / "no.mp3").string()}, {"titulo", ""}}),
            "El audio ya no está.");
  // A folder exists but is not an audio file, so it gets the same answer as a missing path.
  EXPECT_EQ(c.error("guardar_voz_en_musica", {{"ruta", c.carpeta.ruta().string()}, {"titulo", ""}}),
            "El audio ya no está.");
  {
    auto b = abrir_base(*c.ctx).valor();
    // The name differs from "Voces IA" in case alone; the song must land in this category, under
    // its stored spelling.
    b.ejecutar("INSERT INTO categorias (nombre, clase, color, orden) VALUES ('voces ia', 'promo', '#000', 3)");
  }
  const json id = c.ok("guardar_voz_en_musica", {{"ruta", ruta.string()}, {"titulo", "  "}});
  // Filing the same path again updates the song and returns its id. The new title is cut from 130
  // to 120 characters.
  EXPECT_EQ(c.ok("guardar_voz_en_musica", {{"ruta", ruta.string()}, {"titulo", std::string(130, 'T')}}), id);
  auto b = abrir_base(*c.ctx).valor();
  auto s = b.consultar(
      "SELECT c.titulo, c.artista, c.duracion, k.nombre, c.analizado, c.loudness_lufs, c.editado, "
      "(SELECT COUNT(*) FROM canciones), (SELECT COUNT(*) FROM categorias WHERE nombre = 'Voces IA') "
      "FROM canciones c JOIN categorias k ON k.id = c.categoria_id WHERE c.id = ?1",
      id.get<int64_t>());
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.texto(0), std::string(120, 'T'));
  EXPECT_EQ(s.texto(1), "Voces IA");
  EXPECT_NEAR(s.real(2), 1.0, 0.1);
  EXPECT_EQ(s.texto(3), "voces ia");
  EXPECT_EQ(s.entero(4), 1);
  EXPECT_EQ(s.real(5), -16.0);
  EXPECT_EQ(s.entero(6), 1);
  // One song row after two calls: the second did not insert a copy.
  EXPECT_EQ(s.entero(7), 1);
  EXPECT_EQ(s.entero(8), 1);
}

TEST(VozEnMusica, CreaLaCategoriaYTomaElNombreDelArchivo) {
  ContextoPrueba c;
  const auto ruta = c.carpeta / "Promo del domingo.mp3";
  escribir_mp3(ruta, tono(1.0, 300, 0.5, 1, 24000), 1, 24000);
  const json id = c.ok("guardar_voz_en_musica", {{"ruta", ruta.string()}, {"titulo", ""}});
  auto b = abrir_base(*c.ctx).valor();
  auto s = b.consultar(
      "SELECT c.titulo, k.clase, k.color, k.orden = (SELECT MAX(orden) FROM categorias), k.mezcla_seg "
      "FROM canciones c JOIN categorias k ON k.id = c.categoria_id WHERE c.id = ?1",
      id.get<int64_t>());
  ASSERT_TRUE(s.paso());
  // With an empty title, the file name without its extension is used.
  EXPECT_EQ(s.texto(0), "Promo del domingo");
  EXPECT_EQ(s.texto(1), "promo");
  EXPECT_EQ(s.texto(2), "#b07cff");
  EXPECT_EQ(s.entero(3), 1);
  EXPECT_EQ(s.real(4), 0.0);
}

TEST(Voz, ListaDeVoces) {
  ContextoPrueba c;
  const json voces = c.ok("voces_disponibles");
  // Must stop the test on failure, since index 15 is read below. Checking the first and last
  // entries pins the ends of the list's order.
  ASSERT_EQ(voces.size(), 16u);
  EXPECT_EQ(voces[0], json::parse(R"({"id":"es-DO-EmilioNeural","nombre":"Emilio","pais":"República Dominicana","genero":"hombre"})"));
  EXPECT_EQ(voces[15], json::parse(R"({"id":"es-AR-ElenaNeural","nombre":"Elena","pais":"Argentina","genero":"mujer"})"));
}

}  // namespace
}  // namespace orquil::prueba
