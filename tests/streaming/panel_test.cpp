// The account panel client against an HTTPS fake on 127.0.0.1 whose certificate a test CA vouches for.
#include <gtest/gtest.h>

#include "streaming/panel_streaming.hpp"
#include "tls_prueba.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

struct Panel {
  AutoridadPrueba ca;
  ServidorHttpsPrueba srv{ca};
  OpcionesPanel o;
  std::mutex m;
  std::vector<std::string> vistos;  // method, path, authorization, body

  Panel() {
    o.archivo_ca = ca.archivo_ca();
    o.espera = 5s;
  }
  void anotar(const httplib::Request& q) {
    std::lock_guard lk(m);
    vistos.push_back(q.method + " " + q.target + " | " + q.get_header_value("Authorization") + " | " + q.body);
  }
};

TEST(PanelStreaming, DireccionesDelPanel) {
  EXPECT_EQ(armar_url_panel("  https://panel.test/// ", "login").valor(), "https://panel.test/api/orquil/v1/login");
  for (const char* malo : {"http://panel.test", "panel.test", "", "ftp://x", " HTTPS://x"})
    EXPECT_EQ(armar_url_panel(malo, "login").error(), "La dirección del panel debe empezar con https://") << malo;
  EXPECT_EQ(codificar_segmento("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(codificar_segmento("A-z_0.9~"), "A-z_0.9~");
}

TEST(PanelStreaming, EntrarListarConectarYSalir) {
  Panel p;
  p.srv.s().Post("/api/orquil/v1/login", [&](const httplib::Request& q, httplib::Response& r) {
    p.anotar(q);
    auto b = json::parse(q.body);
    if (b["password"] == "  clave con blancos ") {
      r.set_content(R"({"token":"tok-1","cliente":{"nombre":"Ana"}})", "application/json");
    } else {
      r.status = 401;
    }
  });
  p.srv.s().Get("/api/orquil/v1/streamings", [&](const httplib::Request& q, httplib::Response& r) {
    p.anotar(q);
    if (q.get_header_value("Authorization") != "Bearer tok-1") {
      r.status = 401;
      return;
    }
    r.set_content(R"({"streamings":[{"id":"a/b c"}],"comprar_url":"https://x"})", "application/json");
  });
  p.srv.s().Post(R"(/api/orquil/v1/streamings/(.+)/conectar)", [&](const httplib::Request& q, httplib::Response& r) {
    p.anotar(q);
    r.set_content(R"({"conexion":{"servidor":"s"}})", "application/json");
  });
  p.srv.s().Post("/api/orquil/v1/logout", [&](const httplib::Request& q, httplib::Response& r) {
    p.anotar(q);
    r.status = 500;
  });

  auto e = kadu_iniciar_sesion(p.srv.base() + "/ ", "  ana@radio.test \n", "  clave con blancos ", p.o);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ((*e)["token"], "tok-1");
  EXPECT_EQ(p.vistos.back(),
            "POST /api/orquil/v1/login |  | "
            R"({"app":"orquil","email":"ana@radio.test","password":"  clave con blancos ","version":"0.10.0"})");
  EXPECT_EQ(kadu_iniciar_sesion(p.srv.base(), "ana@radio.test", "mala", p.o).error(),
            "Correo o contraseña incorrectos, o la sesión venció");
  EXPECT_EQ(kadu_listar_streamings(p.srv.base(), "tok-1", p.o).valor()["comprar_url"], "https://x");
  EXPECT_EQ(kadu_listar_streamings(p.srv.base(), "vencido", p.o).error(),
            "Correo o contraseña incorrectos, o la sesión venció — la sesión venció, vuelve a entrar");
  EXPECT_TRUE(kadu_conectar_streaming(p.srv.base(), "tok-1", "a/b c", p.o).ok());
  EXPECT_EQ(p.vistos.back(), "POST /api/orquil/v1/streamings/a%2Fb%20c/conectar | Bearer tok-1 | ");
  EXPECT_EQ(kadu_cerrar_sesion(p.srv.base(), "tok-1", p.o).valor(), json(nullptr));
  EXPECT_EQ(p.vistos.back(), "POST /api/orquil/v1/logout | Bearer tok-1 | ");
}

TEST(PanelStreaming, RespuestasDeError) {
  Panel p;
  int estado = 200;
  std::string cuerpo, tipo = "application/json";
  p.srv.s().Get("/api/orquil/v1/streamings", [&](const httplib::Request&, httplib::Response& r) {
    r.status = estado;
    if (estado == 307) r.set_header("Location", "https://127.0.0.1:1/otro");
    r.set_content(cuerpo, tipo);
  });
  struct Caso {
    int estado;
    std::string cuerpo;
    std::string error;
  } casos[] = {
      {422, R"({"error":"Servicio vencido"})", "Servicio vencido"},
      {401, R"({"error":"Token raro"})", "Token raro — la sesión venció, vuelve a entrar"},
      {403, "", "Tu cuenta no tiene permiso para esto"},
      {404, "<html>", "El panel todavía no tiene activada la conexión con ORQUIL"},
      {500, R"({"error":5})", "El panel respondió con un error (500 Internal Server Error)"},
      {307, "", "El panel respondió con un error (307 Temporary Redirect)"},
      {200, "<html><body>hola</body></html>", "El panel respondió algo que ORQUIL no entiende"},
      {200, "null", "El panel respondió algo que ORQUIL no entiende"},
  };
  for (auto& c : casos) {
    estado = c.estado;
    cuerpo = c.cuerpo;
    auto r = kadu_listar_streamings(p.srv.base(), "tok", p.o);
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), c.error) << c.estado << " " << c.cuerpo;
  }
}

TEST(PanelStreaming, CertificadoSinAvalYPanelCaido) {
  Panel p;
  p.srv.s().Get("/api/orquil/v1/streamings", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content("{}", "application/json");
  });
  AutoridadPrueba otra;
  OpcionesPanel o = p.o;
  o.archivo_ca = otra.archivo_ca();
  auto r = kadu_listar_streamings(p.srv.base(), "tok", o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("No se pudo conectar con el panel de Talleres Ondia: ")) << r.error();
  EXPECT_EQ(r.error().find("tok"), std::string::npos);
  EXPECT_TRUE(kadu_listar_streamings(p.srv.base(), "tok", p.o).ok());

  int cerrado = 0;
  ::close(escuchar_en_loopback(1, cerrado));
  std::string muerto = "https://127.0.0.1:" + std::to_string(cerrado);
  EXPECT_EQ(kadu_cerrar_sesion(muerto, "tok", p.o).valor(), json(nullptr));
  EXPECT_TRUE(kadu_iniciar_sesion(muerto, "a", "b", p.o).error().starts_with("No se pudo conectar con el panel"));
  EXPECT_EQ(kadu_cerrar_sesion("http://127.0.0.1:1", "tok", p.o).error(), "La dirección del panel debe empezar con https://");
}

}  // namespace
}  // namespace orquil::prueba
