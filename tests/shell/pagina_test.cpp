/*
 * Checks what a running server sends for the page: the embedded files, a folder on disk served
 * when ORQUIL_UI_DIST names it, and the refusals by host, origin, token and command. Those tests
 * start a ServidorPrueba and compare its HTTP answers with fixed values or with
 * recursos_embebidos, tipo_mime and descomprimir_gzip, called directly in the test's own process.
 * The last two tests call these functions with no server at all.
 */
#include <fstream>

#include "apoyo.hpp"
#include "shell/pagina.hpp"

namespace orquil::prueba {
namespace {

// Parent folders come first because ofstream does not create them. The temporary stream closes at
// the end of its statement, so the text is in the file before the next request, and an existing
// file is replaced whole.
void escribir(const std::filesystem::path& p, const std::string& texto) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texto;
}

}  // namespace

TEST(PaginaServidor, CadaArchivoEmbebidoSaleConSuTipoYComprimidoSoloSiElNavegadorLoAcepta) {
  ServidorPrueba s;
  auto c = s.cliente();
  c->set_decompress(false);  // see the bytes exactly as sent
  ASSERT_FALSE(recursos_embebidos().empty());
  bool hay_indice = false;
  for (const auto& r : recursos_embebidos()) {
    SCOPED_TRACE(std::string(r.ruta));
    hay_indice = hay_indice || r.ruta == "index.html";
    std::string ruta = "/" + std::string(r.ruta);
    auto gz = c->Get(ruta.c_str(), {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->status, 200);
    EXPECT_EQ(gz->get_header_value("Content-Type"), tipo_mime(r.ruta));
    EXPECT_EQ(gz->get_header_value("Content-Encoding"), r.gzip ? "gzip" : "");
    EXPECT_EQ(gz->body, r.datos);

    // The header still contains the word gzip, but q=0 refuses it: a server that only searched for
    // the name would compress here.
    auto crudo = c->Get(ruta.c_str(), {{"Accept-Encoding", "gzip;q=0, identity"}});
    ASSERT_TRUE(crudo);
    EXPECT_EQ(crudo->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(crudo->body.size(), r.tamano);
    // A compressed resource has to be unpacked to know its plain bytes; for the others only the
    // length is compared in this second request.
    if (r.gzip) {
      EXPECT_EQ(crudo->body, descomprimir_gzip(r.datos).valor());
    }
  }
  EXPECT_TRUE(hay_indice);
  // The root is the page itself, and the start-up link (with its token) too.
  auto raiz = c->Get("/");
  auto enlace = c->Get(("/?t=" + s.token).c_str());
  auto indice = c->Get("/index.html");
  ASSERT_TRUE(raiz && enlace && indice);
  EXPECT_EQ(raiz->body, indice->body);
  EXPECT_EQ(enlace->body, indice->body);
  EXPECT_NE(indice->body.find("<html"), std::string::npos);
  EXPECT_NE(enlace->get_header_value("Set-Cookie").find("orquil_token=" + s.token), std::string::npos);
}

TEST(PaginaServidor, LaCarpetaDeDesarrolloSeLeeEnCadaPeticionYNadaFueraDeEllaSale) {
  CarpetaTemporal t;
  auto dist = t / "dist";
  escribir(dist / "index.html", "<!doctype html><p>uno</p>");
  escribir(dist / "assets/app-1a2b3c.js", "console.log(1)");
  escribir(dist / "assets/estilo-9f.css", "body{}");
  escribir(dist / "favicon.svg", "<svg/>");
  escribir(dist / "assets/logo.png", std::string("\x89PNG\r\n", 6));
  escribir(t / "secreto.txt", "no");
  // The link's own path lies inside dist and only its target is outside, so the 404 expected below
  // depends on where the link leads, not on how the request is spelled.
  std::filesystem::create_symlink(t / "secreto.txt", dist / "enlace.txt");
  ServidorPrueba s({{"ORQUIL_UI_DIST", dist.string()}});
  auto c = s.cliente();

  struct Caso {
    const char* ruta;
    int estado;
    const char* tipo;
  };
  // %2e is an escaped dot and %5c an escaped backslash, so those rows try the climb out of dist in
  // another spelling. Rows with a null tipo skip the Content-Type check.
  for (const Caso& k : std::initializer_list<Caso>{
           {"/", 200, "text/html; charset=utf-8"},
           {"/assets/app-1a2b3c.js", 200, "text/javascript; charset=utf-8"},
           {"/assets/estilo-9f.css", 200, "text/css; charset=utf-8"},
           {"/favicon.svg", 200, "image/svg+xml"},
           {"/assets/logo.png", 200, "image/png"},
           {"/assets/", 404, nullptr},
           {"/assets", 404, nullptr},
           {"/no-existe.js", 404, nullptr},
           {"/enlace.txt", 404, nullptr},
           {"/../secreto.txt", 404, nullptr},
           {"/assets/../../secreto.txt", 404, nullptr},
           {"/%2e%2e/secreto.txt", 404, nullptr},
           {"/assets//app-1a2b3c.js", 404, nullptr},
           {"/assets%5c..%5c..%5csecreto.txt", 404, nullptr},
       }) {
    auto r = c->Get(k.ruta);
    ASSERT_TRUE(r) << k.ruta;
    EXPECT_EQ(r->status, k.estado) << k.ruta;
    if (k.tipo) {
      EXPECT_EQ(r->get_header_value("Content-Type"), k.tipo) << k.ruta;
    }
    // On a 200 both sides are the same search, so served files may contain "no", as "uno" in the
    // index does. With any other status the text of secreto.txt must not appear in the body.
    EXPECT_EQ(r->body.find("no"), r->status == 200 ? r->body.find("no") : std::string::npos) << k.ruta;
  }
  EXPECT_EQ(c->Get("/")->body, "<!doctype html><p>uno</p>");
  escribir(dist / "index.html", "<!doctype html><p>dos</p>");
  EXPECT_EQ(c->Get("/")->body, "<!doctype html><p>dos</p>");
}

TEST(PaginaServidor, HostOrigenYTokenSiguenVigilados) {
  ServidorPrueba s;
  auto c = s.cliente();
  const std::string propio = "http://127.0.0.1:" + std::to_string(s.puerto);
  auto ajeno_host = c->Get("/", {{"Host", "evil.example:" + std::to_string(s.puerto)}});
  ASSERT_TRUE(ajeno_host);
  EXPECT_EQ(ajeno_host->status, 421);
  auto ajeno_origen = c->Get("/", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(ajeno_origen);
  EXPECT_EQ(ajeno_origen->status, 403);
  auto sin_token = c->Post("/api/cmd/shell:version", "{}", "application/json");
  ASSERT_TRUE(sin_token);
  EXPECT_EQ(sin_token->status, 403);
  // The server's own origin is accepted, which shows that the 403 above comes from the origin's
  // value and not from the mere presence of the header.
  auto propio_origen = c->Get("/", {{"Origin", propio}});
  ASSERT_TRUE(propio_origen);
  EXPECT_EQ(propio_origen->status, 200);
}

TEST(PaginaServidor, LasFuncionesDelShellQueUnNavegadorNoTieneSeNieganConTexto) {
  ServidorPrueba s;
  EXPECT_EQ(s.comando("shell:version"), (json{{"ok", true}, {"valor", "0.10.0"}}));
  for (const char* n : {"shell:dialogo_abrir", "shell:abrir_url", "shell:salir", "shell:otra"}) {
    EXPECT_EQ(s.comando(n), (json{{"ok", false}, {"error", "Esta función solo está disponible en la ventana de ORQUIL"}}))
        << n;
  }
}

TEST(Pagina, TipoMimePorExtension) {
  EXPECT_EQ(tipo_mime("index.html"), "text/html; charset=utf-8");
  // The last extension decides: this is .map, not .js. A name with no dot, such as LEEME, gets the
  // generic binary type.
  EXPECT_EQ(tipo_mime("assets/app.js.map"), "application/json; charset=utf-8");
  EXPECT_EQ(tipo_mime("icons/icon.ico"), "image/x-icon");
  EXPECT_EQ(tipo_mime("assets/cabecera-microfono.jpg"), "image/jpeg");
  EXPECT_EQ(tipo_mime("LEEME"), "application/octet-stream");
}

TEST(Pagina, GzipDanadoEsUnErrorNoUnArchivoCortado) {
  auto bueno = recursos_embebidos().front();
  // Half of a gzip stream exists only if the first resource is stored compressed; otherwise this
  // part is skipped and the plain text below is the one check left.
  if (bueno.gzip) {
    std::string cortado(bueno.datos.substr(0, bueno.datos.size() / 2));
    EXPECT_FALSE(descomprimir_gzip(cortado).ok());
  }
  EXPECT_FALSE(descomprimir_gzip("no es gzip").ok());
}

}  // namespace orquil::prueba
