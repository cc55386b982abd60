// Title updates and listener counts against small servers on 127.0.0.1 that answer as the real
// ones do.
#include <gtest/gtest.h>

#include <future>

#include "apoyo.hpp"
#include "cuenta_prueba.hpp"
#include "streaming/oyentes_streaming.hpp"
#include "streaming/titulo_streaming.hpp"
#include "streaming/url_streaming.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

// One fake web server: a route table the test fills, and every request line it received. Routes
// whose answer a case sets are given to the constructor, so they are there before it can serve.
class WebFalsa {
 public:
  explicit WebFalsa(const std::function<void(httplib::Server&)>& rutas = {}) {
    if (rutas) rutas(s_);
    s_.set_logger([this](const httplib::Request& q, const httplib::Response&) {
      std::lock_guard lk(m_);
      std::string linea = q.path;
      if (!q.params.empty()) {
        linea += "?";
        for (auto& [k, v] : q.params) linea += k + "=" + v + "&";
      }
      pedidos_.push_back(q.method + " " + linea);
      cabeceras_.push_back(q.headers);
    });
    puerto = s_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { s_.listen_after_bind(); });
  }
  ~WebFalsa() {
    s_.stop();
    hilo_.join();
  }
  httplib::Server& s() { return s_; }
  std::vector<std::string> pedidos() {
    std::lock_guard lk(m_);
    return pedidos_;
  }
  httplib::Headers cabeceras(size_t i) {
    std::lock_guard lk(m_);
    return cabeceras_.at(i);
  }
  int puerto = 0;

 private:
  httplib::Server s_;
  std::thread hilo_;
  std::mutex m_;
  std::vector<std::string> pedidos_;
  std::vector<httplib::Headers> cabeceras_;
};

ConfigStreaming cuenta(std::string tipo, int puerto) { return cuenta_de_prueba(std::move(tipo), puerto); }

TEST(UrlStreaming, FormularioYDirecciones) {
  EXPECT_EQ(codificar_formulario("Canción de prueba"), "Canci%C3%B3n+de+prueba");
  EXPECT_EQ(codificar_formulario("a*b-c.d_e/f~g&h=i+j"), "a*b-c.d_e%2Ff%7Eg%26h%3Di%2Bj");
  EXPECT_EQ(armar_url("http", "radio.test", 8000, "/admin.cgi", {{"pass", "a b"}, {"mode", "updinfo"}}).valor(),
            "http://radio.test:8000/admin.cgi?pass=a+b&mode=updinfo");
  for (const char* host : {"host@otro", "host/x?", "host#x", "ho st", "h\nx", ""}) {
    auto r = armar_url("http", host, 8000, "/admin.cgi", {{"pass", "secreta"}});
    ASSERT_FALSE(r.ok()) << host;
    EXPECT_EQ(r.error().find("secreta"), std::string::npos);
    EXPECT_EQ(r.error().find("admin.cgi"), std::string::npos);
  }
}

TEST(TituloStreaming, PedidosDeCadaServidor) {
  struct Caso {
    const char* tipo;
    uint32_t sid;
    const char* url;
  } casos[] = {
      {"shoutcast2", 0, "http://127.0.0.1:8000/admin.cgi?pass=p%40ss+word&mode=updinfo&song=Canci%c3%b3n+A&sid=1"},
      {"shoutcast1", 4, "http://127.0.0.1:8000/admin.cgi?pass=p%40ss+word&mode=updinfo&song=Canci%c3%b3n+A"},
      {"icecast", 4, "http://127.0.0.1:8000/admin/metadata?mount=%2flive&mode=updinfo&song=Canci%c3%b3n+A&charset=UTF-8"},
  };
  // libcurl writes percent-escapes in lower case; servers read both.
  for (auto c : casos) {
    auto cfg = cuenta(c.tipo, 8000);
    cfg.sid = c.sid;
    auto p = pedido_titulo_streaming(cfg, "Canción A");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->url, c.url);
  }
  auto p = pedido_titulo_streaming(cuenta("icecast", 8000), "x").valor();
  // base64("source:p@ss word")
  EXPECT_EQ(p.cabeceras, (CabecerasHttp{{"Authorization", "Basic c291cmNlOnBAc3Mgd29yZA=="}}));
}

TEST(TituloStreaming, RespuestasDelServidor) {
  WebFalsa w;
  w.s().Get("/admin.cgi", [](const httplib::Request& q, httplib::Response& r) {
    r.status = q.get_param_value("pass") == "p@ss word" ? 200 : 401;
  });
  w.s().Get("/lento/admin.cgi", [](const httplib::Request&, httplib::Response&) {});
  auto c = cuenta("shoutcast2", w.puerto);
  EXPECT_TRUE(actualizar_titulo_streaming(c, "Tema").ok());
  ASSERT_TRUE(esperar([&] { return !w.pedidos().empty(); }));  // the log line may follow the answer
  EXPECT_EQ(w.cabeceras(0).find("User-Agent")->second, "Mozilla/5.0 (ORQUIL)");
  c.clave = "otra";
  EXPECT_EQ(actualizar_titulo_streaming(c, "Tema").error(), "El servidor no aceptó el título (401 Unauthorized)");
  auto i = cuenta("icecast", w.puerto);
  auto r = actualizar_titulo_streaming(i, "Tema");
  EXPECT_EQ(r.error(), "El servidor no aceptó el título (404 Not Found)");

  // A server that accepts and never answers.
  int puerto = 0;
  int fd = escuchar_en_loopback(4, puerto);
  auto mudo = cuenta("shoutcast1", puerto);
  r = actualizar_titulo_streaming(mudo, "Tema", 300ms);
  ::close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("No se pudo mandar el título: ")) << r.error();
  EXPECT_EQ(r.error().find("pass"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("word"), std::string::npos) << r.error();

  auto fuera = cuenta("shoutcast1", w.puerto);
  fuera.servidor = "127.0.0.1@evil.test";
  r = actualizar_titulo_streaming(fuera, "Tema");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("word"), std::string::npos);
  EXPECT_TRUE(esperar([&] { return w.pedidos().size() == 3; }));
  EXPECT_EQ(w.pedidos().size(), 3u);
}

TEST(OyentesStreaming, LecturaDeNumerosYMontajes) {
  struct Caso {
    json v;
    std::optional<uint64_t> esperado;
  } casos[] = {{12, 12},      {" 12 ", 12},   {"+7", 7},    {-3, 0},        {7.9, 7},
               {-2.5, 0},     {"-3", {}},     {"1.5", {}},  {nullptr, {}},  {true, {}},
               {json::array(), {}}, {"99999999999999999999", {}}, {1.2e30, UINT64_MAX}, {"", {}}};
  for (auto& c : casos) EXPECT_EQ(leer_entero_json(c.v), c.esperado) << c.v.dump();
  std::pair<const char*, const char*> m[] = {{"live/", "/live"}, {"/live/", "/live"}, {"", "/"},
                                             {"//live", "//live"}, {" live ", "/live"}, {"///", "/"}};
  for (auto [a, b] : m) EXPECT_EQ(normalizar_montaje(a), b) << a;
  using V = std::vector<std::string>;
  EXPECT_EQ(metodos_oyentes("shoutcast1", "icecast"), (V{"icecast", "shoutcast1", "shoutcast2", "azuracast"}));
  EXPECT_EQ(metodos_oyentes("shoutcast2", std::nullopt), (V{"shoutcast2", "shoutcast1", "icecast", "azuracast"}));
  EXPECT_EQ(metodos_oyentes("icecast", "shoutcast1"), (V{"icecast", "icecast-5", "azuracast", "shoutcast2"}));
  EXPECT_EQ(metodos_oyentes("", "azuracast"), (V{"azuracast", "icecast", "icecast-5", "shoutcast2"}));
}

// Icecast's status page, answering `pagina`.
auto icecast_con(std::string pagina) {
  return [pagina = std::move(pagina)](httplib::Server& s) {
    s.Get("/status-json.xsl", [pagina](const httplib::Request&, httplib::Response& r) {
      r.set_content(pagina, "application/json");
    });
  };
}

TEST(OyentesStreaming, CadaMetodoLeeSuPagina) {
  WebFalsa w(icecast_con(R"({"icestats":{"source":[
      {"listenurl":"http://h:8000/backup","listeners":5,"listener_peak":9},
      {"listenurl":"http://h:8000/live/","listeners":"3","listener_peak":4}]}})"));
  w.s().Get("/7.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<html><body>17,1,33,100,12,128,Tema</body></html>", "text/html");
  });
  w.s().Get("/stats", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  w.s().Get("/statistics", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"streams":[{"id":1,"currentlisteners":1},{"id":2,"currentlisteners":22,"peaklisteners":30}]})",
                  "application/json");
  });
  auto ice = cuenta("icecast", w.puerto);
  ice.montaje = "live/";
  auto r = obtener_oyentes(ice, std::nullopt).valor();
  EXPECT_EQ(a_json(r), (json{{"oyentes", 3}, {"pico", 4}, {"metodo", "icecast"}}));
  ice.montaje = "/";
  EXPECT_EQ(a_json(obtener_oyentes(ice, std::nullopt).valor()), (json{{"oyentes", 8}, {"pico", 9}, {"metodo", "icecast"}}));
  ice.montaje = "otro";
  EXPECT_EQ(obtener_oyentes(ice, std::nullopt)->oyentes, 8u);
  {
    WebFalsa sin_fuentes(icecast_con(R"({"icestats":{"host":"x"}})"));
    auto vacia = ice;
    vacia.puerto = sin_fuentes.puerto;
    EXPECT_EQ(a_json(obtener_oyentes(vacia, std::nullopt).valor()),
              (json{{"oyentes", 0}, {"pico", nullptr}, {"metodo", "icecast"}}));
  }

  auto s1 = cuenta("shoutcast1", w.puerto);
  EXPECT_EQ(a_json(obtener_oyentes(s1, std::nullopt).valor()), (json{{"oyentes", 17}, {"pico", 33}, {"metodo", "shoutcast1"}}));
  auto s2 = cuenta("shoutcast2", w.puerto);
  s2.sid = 2;
  EXPECT_EQ(a_json(obtener_oyentes(s2, std::nullopt).valor()), (json{{"oyentes", 22}, {"pico", 30}, {"metodo", "shoutcast2"}}));
}

TEST(OyentesStreaming, OrdenDeMetodosYFallos) {
  WebFalsa w;  // only Icecast's page, on the port 5 below
  w.s().Get("/status-json.xsl", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"icestats":{"source":{"listenurl":"http://h/live","listeners":2}}})", "application/json");
  });
  auto c = cuenta("icecast", w.puerto + 5);
  OpcionesOyentes o;
  int cerrado = 0;
  ::close(escuchar_en_loopback(1, cerrado));
  o.puerto_https = o.puerto_http = static_cast<uint16_t>(cerrado);
  auto r = obtener_oyentes(c, std::nullopt, o);
  EXPECT_EQ(a_json(r.valor()), (json{{"oyentes", 2}, {"pico", nullptr}, {"metodo", "icecast-5"}}));

  WebFalsa vacia;
  auto nada = obtener_oyentes(cuenta("shoutcast1", vacia.puerto), std::nullopt, o);
  ASSERT_FALSE(nada.ok());
  // The last method tried was AzuraCast's.
  EXPECT_EQ(nada.error(), "El servidor no da la cantidad de oyentes (no es AzuraCast)");
  c.servidor = "  ";
  EXPECT_EQ(obtener_oyentes(c, std::nullopt, o).error(), "Falta el servidor");
}

TEST(OyentesStreaming, AzuraCastEligeLaEmisora) {
  OpcionesOyentes o;
  int cerrado = 0;
  ::close(escuchar_en_loopback(1, cerrado));
  o.puerto_https = static_cast<uint16_t>(cerrado);
  auto c = cuenta("shoutcast1", 8005);  // AzuraCast is its last method: its failure text is the answer
  c.nombre = "  RADIO UNO ";
  struct Caso {
    std::string cuerpo;
    std::string esperado;
  } casos[] = {
      {R"({"station":{"name":"Otra"},"listeners":{"current":4}})", "4"},
      {R"([{"station":{"name":"Otra"},"listeners":{"current":4}},{"station":{"name":"radio uno"},"listeners":{"total":6}}])", "6"},
      {R"([{"station":{"listen_url":"http://x:9000/a"},"listeners":{"current":1}},{"station":{"listen_url":"http://x:8000/radio"},"listeners":{"current":7}}])", "7"},
      {R"([{"station":{"name":"a"}},{"station":{"name":"b","mounts":[{"path":"/live/"}]},"listeners":{"current":"8"}}])", "8"},
      {R"([{"station":{"name":"a"}},{"station":{"name":"b"}}])", "no se encontró la emisora en AzuraCast"},
      {R"({"otra":1})", "no es AzuraCast"},
      {"<html>", "no es AzuraCast"},
  };
  for (auto& caso : casos) {
    // A server of its own per case, its answer set before it can serve: a request of the case
    // before that a loaded machine left pending can neither read nor answer this one's.
    WebFalsa w([&](httplib::Server& s) {
      s.Get("/api/nowplaying", [cuerpo = caso.cuerpo](const httplib::Request&, httplib::Response& r) {
        r.set_content(cuerpo, "application/json");
      });
    });
    o.puerto_http = static_cast<uint16_t>(w.puerto);
    auto r = obtener_oyentes(c, std::nullopt, o);
    std::string visto = r.ok() ? std::to_string(r->oyentes) : r.error();
    if (r.ok()) { EXPECT_EQ(r->metodo, "azuracast"); }
    EXPECT_NE(visto.find(caso.esperado), std::string::npos) << caso.cuerpo << " → " << visto;
  }
}

TEST(OyentesStreaming, DosConsultasALaVezHacenUnSoloPedido) {
  WebFalsa w;
  std::atomic<int> pedidos{0};
  std::promise<void> soltar;
  auto soltado = soltar.get_future().share();
  w.s().Get("/status-json.xsl", [&](const httplib::Request&, httplib::Response& r) {
    ++pedidos;
    soltado.wait_for(10s);
    r.set_content(R"({"icestats":{"source":{"listenurl":"http://h/live","listeners":5}}})", "application/json");
  });
  VuelosOyentes vuelos;
  auto c = cuenta("icecast", w.puerto);
  auto a = std::async(std::launch::async, [&] { return vuelos.obtener(c, std::nullopt); });
  ASSERT_TRUE(esperar([&] { return pedidos.load() == 1; }));
  auto otra = c;
  otra.servidor = "127.0.0.1";  // the same server written without blanks
  otra.montaje = "/live/";
  auto b = std::async(std::launch::async, [&] { return vuelos.obtener(otra, "icecast"); });
  // b is waiting on a's request; a different server would not wait.
  auto distinta = c;
  distinta.montaje = "otra";
  auto d = std::async(std::launch::async, [&] { return vuelos.obtener(distinta, std::nullopt); });
  ASSERT_TRUE(esperar([&] { return pedidos.load() == 2 && vuelos.en_espera() == 1; }));
  soltar.set_value();
  EXPECT_EQ(a.get()->oyentes, 5u);
  EXPECT_EQ(b.get()->oyentes, 5u);
  EXPECT_EQ(d.get()->oyentes, 5u);
  EXPECT_EQ(pedidos.load(), 2);
}

}  // namespace
}  // namespace orquil::prueba
