// The same commands through the real program: server mode and one-command mode.
#include "apoyo_usuarios.hpp"

namespace orquil::prueba {

// Runs the user commands against the real program, both as a server that lives through a whole
// test and as one process per command over a shared data folder. In server mode the two helpers
// here unwrap a reply: they check its "ok" flag and hand back the value or the error text, and a
// wrong flag marks the test as failed without stopping it. In one-command mode the exit code, the
// output and the error text are read directly. Only what is stored in the folder passes from one
// run to the next, so users and log persist but the turn does not.
json valor(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << respuesta;
  return respuesta.value("valor", json());
}
std::string error(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], false) << respuesta;
  return respuesta.value("error", "");
}

TEST(Extremo, TurnoBloqueoYRecuperacionEnModoServidor) {
  ServicioActualizaciones servicio;
  ServidorPrueba s(servicio.entorno("nueva"));
  json r = valor(s.comando("crear_usuario", {{"nombre", "Ana"}, {"rol", "admin"}, {"pin", "1234"}}));
  int64_t ana = r["usuarios"][0]["id"];
  std::string codigo = r["codigo_recuperacion"];
  // The program remembers who is on duty from one request to the next.
  valor(s.comando("crear_usuario", {{"nombre", "Beto"}, {"rol", "locutor"}, {"pin", "1111"}, {"actorId", ana}}));
  // Ana is still on duty, but this call names no actor, and that alone is enough to refuse it.
  EXPECT_EQ(error(s.comando("crear_usuario", {{"nombre", "Carla"}, {"rol", "admin"}, {"pin", "1111"}})),
            "Solo el administrador puede crear usuarios.");

  for (int i = 0; i < 5; ++i) EXPECT_EQ(error(s.comando("entrar_usuario", {{"id", ana}, {"pin", "9999"}})), "Clave equivocada.");
  // The PIN is right and still refused. The real clock runs here, so the wait is 31 seconds within
  // the same millisecond as the fifth failure and 30 just after it.
  std::string bloqueo = error(s.comando("entrar_usuario", {{"id", ana}, {"pin", "1234"}}));
  EXPECT_TRUE(bloqueo == "Demasiados intentos. Espera 31 segundos." || bloqueo == "Demasiados intentos. Espera 30 segundos.")
      << bloqueo;

  json rec = valor(s.comando("recuperar_admin", {{"codigo", codigo}, {"pinNuevo", "5678"}}));
  EXPECT_NE(rec["codigo_recuperacion"], codigo);
  // The number 1 is not accepted as a boolean. Only the start of the message is compared, as the
  // rest may vary.
  EXPECT_EQ(error(s.comando("editar_usuario", {{"id", ana}, {"cambios", {{"activo", 1}}}, {"actorId", ana}}))
                .rfind("invalid args `cambios`", 0),
            0u);
  json reg = valor(s.comando("obtener_registro_usuarios", {{"limite", 1}}));
  EXPECT_EQ(reg[0]["accion"], "Recuperó la clave del administrador");

  json v = valor(s.comando("buscar_version_nueva"));
  EXPECT_EQ(v["hay"], true);
  EXPECT_EQ(v["version"], "0.11.0");
}

TEST(Extremo, ModoDeUnComando) {
  CarpetaTemporal carpeta;
  auto datos = carpeta / "datos";
  auto r = correr_comando(datos, "crear_usuario", {{"nombre", "Ana"}, {"rol", "admin"}, {"pin", "1234"}});
  ASSERT_EQ(r.codigo, 0) << r.error;
  json creado = json::parse(r.salida);
  EXPECT_EQ(creado["usuarios"][0]["rol"], "admin");
  EXPECT_TRUE(creado["codigo_recuperacion"].is_string());

  // Each run is a new process: nobody is on duty, so a named actor is nobody.
  r = correr_comando(datos, "crear_usuario", {{"nombre", "Beto"}, {"rol", "locutor"}, {"pin", "1111"}, {"actorId", 1}});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.error, "Solo el administrador puede crear usuarios.");

  r = correr_comando(datos, "entrar_usuario", {{"id", 1}, {"pin", "1234"}});
  ASSERT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(json::parse(r.salida)["nombre"], "Ana");
  // An inner space makes the PIN wrong; it is not removed.
  r = correr_comando(datos, "entrar_usuario", {{"id", 1}, {"pin", "12 34"}});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.error, "Clave equivocada.");

  // Both rows were written by earlier processes, so this also shows that the log outlives each
  // run.
  r = correr_comando(datos, "obtener_registro_usuarios", {{"limite", 2}});
  ASSERT_EQ(r.codigo, 0) << r.error;
  json reg = json::parse(r.salida);
  EXPECT_EQ(reg[0]["accion"], "Clave equivocada");
  EXPECT_EQ(reg[1]["accion"], "Entró de turno");

  ServicioActualizaciones servicio;
  // The "forjada" answer is signed with the other key pair, while the environment hands the
  // program the public key of the first. A bad signature is reported as no new version, with exit
  // code 0, not as an error.
  r = correr_comando(datos, "buscar_version_nueva", json::object(), servicio.entorno("forjada"));
  ASSERT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(json::parse(r.salida)["hay"], false);
  r = correr_comando(datos, "buscar_version_nueva", json::object(), servicio.entorno("sin-tls"));
  EXPECT_EQ(json::parse(r.salida)["url"], "http://descargas.ejemplo/x.deb");
}

}  // namespace orquil::prueba
