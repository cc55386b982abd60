#include "ai/credito.hpp"
#include "apoyo_ia.hpp"

namespace orquil::prueba {
namespace {

struct Credito : ::testing::Test {
  ContextoPrueba c;
  ServicioFalso falso;
  VariableEntorno url{"ORQUIL_CREDITO_URL", falso.url("/api")};
  // The token is set from the terminal only.
  void token(const std::string& t) {
    c.ctx->usar_en_linea_de_comando();
    c.ok("guardar_token_credito", {{"valor", t}});
  }
  Resultado<json> pedir() { return llamar_servicio_credito(c.ctx->carpeta_datos(), "saldo", json::object()); }
};

TEST_F(Credito, CodigosDeResultado) {
  token("tok");
  const std::string largo(300, 'm');
  struct Caso {
    int estado;
    std::string cuerpo;
    std::string error;  // empty: success
  };
  const Caso casos[] = {
      {200, R"({"resultado":" ok ","saldo":1})", ""},
      {200, R"({"resultado":"limite"})",
       "Se hicieron muchos pedidos de IA en el último minuto. Espera un minuto y vuelve a intentar."},
      {429, R"({"resultado":"limite"})",
       "Se hicieron muchos pedidos de IA en el último minuto. Espera un minuto y vuelve a intentar."},
      {200, R"({"resultado":"sin_saldo","saldo":0.5})",
       "Se acabó el crédito de IA (quedan US$0.50). Recarga en el portal de Talleres Ondia → Mi software."},
      {200, R"({"resultado":"sin_saldo","saldo":"0.5"})",
       "Se acabó el crédito de IA. Recarga en el portal de Talleres Ondia → Mi software."},
      {200, R"({"resultado":"hora_invalida"})",
       "La hora de la computadora está muy desfasada. Corrige la fecha y la hora del sistema y vuelve a intentar."},
      {200, R"({"resultado":"proveedor_error","mensaje_proveedor":""})",
       "El servicio de IA de Talleres Ondia dio un error. Intenta otra vez en un momento."},
      {200, R"({"resultado":"proveedor_error","mensaje_proveedor":")" + largo + R"("})",
       "El servicio de IA de Talleres Ondia dio un error: " + largo.substr(0, 200) + ". Intenta otra vez en un momento."},
      {200, R"({"resultado":"producto_inactivo"})",
       "El crédito de IA no está disponible para ORQUIL ahora mismo. Avísale a Talleres Ondia."},
      {200, R"({"resultado":"producto_incorrecto"})",
       "El crédito de IA no está disponible para ORQUIL ahora mismo. Avísale a Talleres Ondia."},
      {200, R"({"resultado":" mantenimiento "})", "mantenimiento"},
      {200, R"({"resultado":"  "})", "Talleres Ondia no pudo hacer el pedido."},
      {200, R"({"saldo":3})", "Talleres Ondia no pudo hacer el pedido."},
      {200, R"([1,2])", "No se pudo conectar con Talleres Ondia (respuesta no válida: no es un objeto JSON)"},
      {401, R"({"resultado":"ok"})", "Esta instalación no tiene acceso al crédito de Talleres Ondia."},
      {403, "prohibido", "Esta instalación no tiene acceso al crédito de Talleres Ondia."},
      {502, "<html>", "No se pudo conectar con Talleres Ondia (HTTP 502 Bad Gateway)"},
  };
  for (const auto& k : casos) {
    falso.responder(k.estado, k.cuerpo);
    auto r = pedir();
    if (k.error.empty()) {
      EXPECT_TRUE(r.ok()) << k.cuerpo << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << k.cuerpo;
      EXPECT_EQ(r.error(), k.error) << k.estado << " " << k.cuerpo;
    }
  }
  const auto v = falso.vistas().back();
  EXPECT_EQ(v.metodo, "POST");
  EXPECT_EQ(v.ruta, "/api/ia");
  EXPECT_EQ(v.cabecera("Authorization"), "Bearer tok");
  EXPECT_EQ(json::parse(v.cuerpo), json::parse(R"({"servicio":"ia","tipo":"saldo","datos":{}})"));
}

TEST_F(Credito, PortalDelMensajeSinSaldo) {
  token("tok");
  falso.responder(200, R"({"resultado":"sin_saldo"})");
  VariableEntorno portal("ORQUIL_PORTAL_URL", "https://portal.example/cuenta");
  EXPECT_EQ(pedir().error(), "Se acabó el crédito de IA. Recarga en https://portal.example/cuenta → Mi software.");
}

TEST_F(Credito, SinTokenOSinServicioNoSeEnviaNada) {
  EXPECT_EQ(pedir().error(), "Esta instalación no tiene acceso al crédito de Talleres Ondia.");
  token("tok");
  token("   ");  // blank deletes
  EXPECT_EQ(pedir().error(), "Esta instalación no tiene acceso al crédito de Talleres Ondia.");
  token("tok");
  {
    VariableEntorno sin("ORQUIL_CREDITO_URL", "");
    EXPECT_EQ(pedir().error(), "No se pudo conectar con Talleres Ondia (servicio no configurado)");
  }
  {
    // The token must never travel in the clear to a host on the network.
    VariableEntorno en_claro("ORQUIL_CREDITO_URL", "http://credito.example");
    EXPECT_EQ(pedir().error(), "No se pudo conectar con Talleres Ondia (servicio no configurado)");
  }
  EXPECT_TRUE(falso.vistas().empty());
  // Not a setting the page may read or write.
  EXPECT_EQ(c.error("obtener_config_app", {{"clave", "credito_token"}}), "Clave de configuración no permitida");
  EXPECT_EQ(c.error("guardar_config_app", {{"clave", "credito_token"}, {"valor", "x"}}),
            "Clave de configuración no permitida");
}

TEST_F(Credito, SaldoEnNumerosReales) {
  token("tok");
  falso.responder(200, R"({"resultado":"ok","saldo":3,"usado_mes":1.25})");
  const json r = c.ok("saldo_credito_ia");
  EXPECT_EQ(a_texto(r), R"({"saldo":3.0,"usado_mes":1.25})");
  falso.responder(200, R"({"resultado":"ok","saldo":"mucho"})");
  EXPECT_EQ(a_texto(c.ok("saldo_credito_ia")), R"({"saldo":0.0,"usado_mes":0.0})");
  falso.responder(200, R"({"resultado":"limite"})");
  EXPECT_EQ(c.error("saldo_credito_ia"),
            "Se hicieron muchos pedidos de IA en el último minuto. Espera un minuto y vuelve a intentar.");
}

TEST(CostoCredito, NuncaNegativo) {
  struct Caso {
    const char* respuesta;
    double costo;
  };
  const Caso casos[] = {{R"({"costo":0.25})", 0.25}, {R"({"costo":2})", 2.0}, {R"({"costo":-1})", 0.0},
                        {R"({"costo":"1"})", 0.0},  {R"({})", 0.0},           {R"([])", 0.0}};
  for (const auto& k : casos) EXPECT_EQ(costo_de_respuesta_credito(json::parse(k.respuesta)), k.costo) << k.respuesta;
}

}  // namespace
}  // namespace orquil::prueba
