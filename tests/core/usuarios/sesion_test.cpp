/*
 * Covers signing in and out, the lock after five wrong PINs, and the recovery of the administrator
 * with a code. The Entrada tests run on a clock that moves only when a test advances it, so waits
 * can be checked to the millisecond without sleeping. The lock arithmetic is also tested directly
 * on the throttle, with the times passed in. The Recuperacion tests break the stored code and the
 * roles by SQL to reach each refusal.
 */
#include "apoyo_usuarios.hpp"

#include <filesystem>
#include <fstream>

#include "core/usuarios.hpp"

namespace orquil::prueba {

constexpr const char* kEquivocada = "Clave equivocada.";

std::string espera(int s) { return "Demasiados intentos. Espera " + std::to_string(s) + " segundos."; }

class Entrada : public ::testing::Test {
 protected:
  Entrada() {
    // Installed before any sign-in, so that every failure the tests count is timed by the manual
    // clock.
    m.reloj_manual();
    beto = m.crear("Beto", "locutor", "2468");
  }
  // Answer of one sign-in at the current clock: the error text, or "" when it succeeded.
  std::string entrar(int64_t id, const std::string& pin) {
    auto r = m.llamar("entrar_usuario", {{"id", id}, {"pin", pin}});
    return r.ok() ? "" : r.error();
  }
  void avanzar(int64_t ms) { m.reloj_ms += ms; }
  void fallar(int veces) {
    // ASSERT leaves only this function, not the test that called it, and it needs a function that
    // returns void.
    for (int i = 0; i < veces; ++i) ASSERT_EQ(entrar(beto, "0000"), kEquivocada);
  }
  Mesa m;
  int64_t beto = 0;
};

TEST_F(Entrada, CorrectaAnotaLaHoraYElRegistro) {
  // Spaces around the PIN are dropped, so this one is right. The inner space in "2468 0" further
  // down is not.
  json u = m.ok("entrar_usuario", {{"id", beto}, {"pin", " 2468 "}});
  EXPECT_EQ(u["nombre"], "Beto");
  EXPECT_GT(u["ultimo_ms"].get<int64_t>(), 0);
  EXPECT_EQ(m.usuario(beto)["ultimo_ms"], u["ultimo_ms"]);
  EXPECT_EQ(m.registro()[0]["accion"], "Entró de turno");
  EXPECT_EQ(m.registro()[0]["usuario"], "Beto");
  EXPECT_EQ(entrar(beto, "2468 0"), kEquivocada);
  EXPECT_EQ(m.registro()[0]["accion"], "Clave equivocada");
}

// Commits the database's write-ahead log holds from byte `desde` on: each one is a wait on the disk.
int commits_en_el_diario(const std::filesystem::path& datos, uintmax_t desde) {
  std::ifstream f(datos / "orquil.db-wal", std::ios::binary);
  auto be32 = [](const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  unsigned char cab[32];
  // Without a readable header the answer is -1, which can never match the one commit the test
  // expects.
  if (!f.read(reinterpret_cast<char*>(cab), sizeof cab)) return -1;
  const uint32_t pagina = be32(cab + 8) == 1 ? 65536 : be32(cab + 8);
  int commits = 0;
  // Frames start after the 32-byte file header, and each is a 24-byte header followed by one page.
  // With pages of 4096 bytes they begin at 32, 4152, 8272 and so on.
  for (uintmax_t marco = 32;; marco += 24 + pagina) {
    unsigned char m[24];
    f.seekg(std::streamoff(marco));
    if (!f.read(reinterpret_cast<char*>(m), sizeof m)) break;
    // A frame written by this log's present round carries its salts; a commit's names the size.
    if (marco >= desde && std::equal(m + 8, m + 16, cab + 16) && be32(m + 4) != 0) ++commits;
  }
  return commits;
}

TEST_F(Entrada, CadaEntradaYSalidaEsperaAlDiscoUnaSolaVez) {
  const auto datos = m.carpeta.ruta() / "datos";
  const std::pair<const char*, std::function<void()>> casos[] = {
      {"entrada", [&] { EXPECT_EQ(entrar(beto, "2468"), ""); }},
      {"clave equivocada", [&] { EXPECT_EQ(entrar(beto, "0000"), kEquivocada); }},
      {"salida",
       [&] {
         m.ok("salir_usuario", {{"id", beto}});
       }},
  };
  for (const auto& [que, hacer] : casos) {
    // The size before the action tells old frames from new ones. This relies on the log growing:
    // if it started over from its beginning, the new frames would lie below this mark and not be
    // counted.
    const uintmax_t antes = std::filesystem::file_size(datos / "orquil.db-wal");
    hacer();
    // One commit means that the time of the sign-in and its log row are saved in the same
    // transaction. Two separate writes would give 2.
    EXPECT_EQ(commits_en_el_diario(datos, antes), 1) << que;
  }
  EXPECT_EQ(m.registro()[0]["accion"], "Salió de turno");
  EXPECT_EQ(m.registro()[1]["accion"], "Clave equivocada");
  EXPECT_EQ(m.registro()[2]["accion"], "Entró de turno");
}

TEST_F(Entrada, CincoFallosBloqueanTreintaSegundosExactos) {
  fallar(5);
  EXPECT_EQ(entrar(beto, "2468"), espera(31));  // same millisecond as the fifth failure
  avanzar(999);
  EXPECT_EQ(entrar(beto, "0000"), espera(30));
  // Brings the clock to 29 999 ms after the fifth failure, the last millisecond of the lock.
  avanzar(29999 - 999);
  EXPECT_EQ(entrar(beto, "2468"), espera(1));
  size_t filas = m.registro().size();
  avanzar(1);  // 30 000 ms after the fifth failure: the PIN is compared again
  EXPECT_EQ(entrar(beto, "2468"), "");
  EXPECT_EQ(m.registro().size(), filas + 1);  // refused attempts wrote nothing
}

TEST_F(Entrada, ElBloqueoNoCreceConMasIntentos) {
  fallar(5);
  for (int i = 0; i < 20; ++i) {
    avanzar(1000);
    EXPECT_FALSE(entrar(beto, "0000").empty());
  }
  // Twenty refused attempts, one second apart, and then the remaining 10 seconds: exactly 30 000
  // ms since the fifth failure. If a refused attempt renewed the lock, this sign-in would fail.
  avanzar(30000 - 20000);
  EXPECT_EQ(entrar(beto, "2468"), "");
}

TEST_F(Entrada, LosFallosSeSumanAunqueEstenLejos) {
  for (int i = 0; i < 4; ++i) {
    fallar(1);
    // Three hours between failures, to show that the count does not fade with time.
    avanzar(3 * 3600 * 1000);
  }
  fallar(1);
  EXPECT_EQ(entrar(beto, "2468"), espera(31));
  // A right PIN in between starts the count again.
  avanzar(30000);
  // Four failures are one short of a lock. Were they not cleared by the right PIN, the next four
  // would bring the count to eight.
  fallar(4);
  EXPECT_EQ(entrar(beto, "2468"), "");
  fallar(4);
  EXPECT_EQ(entrar(beto, "2468"), "");
}

TEST_F(Entrada, TrasUnBloqueoVencidoLaCuentaEmpiezaDeNuevo) {
  fallar(5);
  avanzar(30000);
  fallar(1);  // answers the wrong PIN, not the block, and counts 1
  // With the one before it makes four, still below the limit, so the right PIN goes in. Had the
  // old five been kept, these attempts would have been locked out.
  fallar(3);
  EXPECT_EQ(entrar(beto, "2468"), "");
  avanzar(30000);
  fallar(5);
  EXPECT_EQ(entrar(beto, "2468"), espera(31));
}

TEST_F(Entrada, DesactivadosEInexistentesNoCuentan) {
  m.ok("editar_usuario", {{"id", beto}, {"cambios", {{"activo", false}}}, {"actorId", m.admin}});
  size_t filas = m.registro().size();
  // Six rounds are more than the five that lock. Beto still gets in at once when he is active
  // again, so attempts on an inactive user are neither counted nor logged.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(entrar(beto, "0000"), "Este usuario está desactivado. Habla con el administrador.");
    EXPECT_EQ(entrar(777, "0000"), "Ese usuario no existe.");
  }
  EXPECT_EQ(m.registro().size(), filas);
  m.ok("editar_usuario", {{"id", beto}, {"cambios", {{"activo", true}}}, {"actorId", m.admin}});
  EXPECT_EQ(entrar(beto, "2468"), "");
}

TEST_F(Entrada, CadaUsuarioTieneSuPropioBloqueo) {
  fallar(5);
  EXPECT_EQ(entrar(beto, "2468"), espera(31));
  EXPECT_EQ(entrar(m.admin, "1234"), "");
}

TEST_F(Entrada, ClavesActualesEquivocadasCuentanComoEntradasFallidas) {
  ASSERT_EQ(entrar(beto, "2468"), "");  // Beto on duty, changing his own PIN
  auto cambiar = [&](const char* actual) {
    auto r = m.llamar("cambiar_pin_usuario", {{"id", beto}, {"pinActual", actual}, {"pinNuevo", "1357"}, {"actorId", beto}});
    return r.ok() ? "" : r.error();
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cambiar("0000"), "La clave actual no es correcta.");
  // Three wrong PINs while changing it and two while signing in add up to five in the same count.
  // The lock then covers both commands, even with the right PIN.
  fallar(2);
  EXPECT_EQ(entrar(beto, "2468"), espera(31));
  EXPECT_EQ(cambiar("2468"), espera(31));
  avanzar(30000);
  EXPECT_EQ(cambiar("2468"), "");
  EXPECT_EQ(entrar(beto, "1357"), "");
}

TEST(Salida, AnotaAunqueElUsuarioNoExista) {
  Mesa m;
  EXPECT_EQ(m.ok("salir_usuario", {{"id", m.admin}}), nullptr);
  EXPECT_EQ(m.registro()[0]["accion"], "Salió de turno");
  EXPECT_EQ(m.registro()[0]["usuario"], "Ana");
  EXPECT_EQ(m.ok("salir_usuario", {{"id", 4242}}), nullptr);
  // The time is copied from the row itself because it cannot be known here. Comparing the whole
  // object also shows that a row has these four fields and no others.
  EXPECT_EQ(m.registro()[0], (json{{"ts_ms", m.registro()[0]["ts_ms"]}, {"usuario", ""}, {"accion", "Salió de turno"},
                                   {"detalle", ""}}));
}

TEST(Intentos, LasFronterasDelBloqueo) {
  // The clock is never consulted in this test, as each call is given its time.
  IntentosFallidos t([] { return 0; });
  auto a = t.bloquear();
  for (int i = 0; i < 4; ++i) a.anotar_fallo(7, 1000 * i);
  EXPECT_FALSE(a.espera_segundos(7, 4000));
  // The fifth failure starts the lock, and the 30 000 ms run from it, not from the first one.
  a.anotar_fallo(7, 10'000);
  struct Caso {
    int64_t ahora;
    std::optional<int64_t> espera;
  };
  // The wait is the remaining milliseconds divided by 1000, rounded down, plus one. At 10 000
  // there are 30 000 left, giving 31; at 11 000 there are 29 000, giving 30; at 39 001 there are
  // 999, giving 1; at 40 000 the lock is over.
  for (const Caso& c : std::vector<Caso>{{10'000, 31}, {10'001, 30}, {10'999, 30}, {11'000, 30}, {11'001, 29},
                                         {39'000, 2}, {39'001, 1}, {39'999, 1}, {40'000, std::nullopt}}) {
    EXPECT_EQ(a.espera_segundos(7, c.ahora), c.espera) << c.ahora;
  }
  EXPECT_FALSE(a.espera_segundos(8, 10'000));
  a.olvidar(7);
  // Forgetting removes the entry instead of setting it to zero. Asking about user 8 above did not
  // leave one behind either.
  EXPECT_TRUE(a.entradas().empty());
}

class Recuperacion : public ::testing::Test {
 protected:
  // Answers the result object on success and the error text as a JSON string otherwise, so tests
  // either check is_object() or compare the text.
  json recuperar(const std::string& codigo, const std::string& pin = "8642") {
    auto r = m.llamar("recuperar_admin", {{"codigo", codigo}, {"pinNuevo", pin}});
    return r.ok() ? *r : json(r.error());
  }
  Mesa m;
};

TEST_F(Recuperacion, ElCodigoSeEscribeComoSeaPeroConGuiones) {
  std::string minusculas = m.codigo;
  for (auto& c : minusculas) c = static_cast<char>(std::tolower(c));
  // Lower case, a space in the middle and blanks at both ends are all forgiven; only the missing
  // dashes made the first attempt fail.
  std::string con_espacios = "  " + minusculas.substr(0, 7) + " " + minusculas.substr(7) + "\t";
  std::string sin_guiones = m.codigo;
  std::erase(sin_guiones, '-');
  EXPECT_EQ(recuperar(sin_guiones), "Ese código de recuperación no es el correcto.");
  json r = recuperar(con_espacios);
  ASSERT_TRUE(r.is_object()) << r;
  std::string nuevo = r["codigo_recuperacion"];
  EXPECT_NE(nuevo, m.codigo);
  // A recovery replaces the code, so the old one no longer works and the next recovery needs the
  // new one.
  EXPECT_EQ(recuperar(m.codigo), "Ese código de recuperación no es el correcto.");
  EXPECT_TRUE(recuperar(nuevo, "1111").is_object());
}

TEST_F(Recuperacion, ReponeAlAdministradorMasAntiguoAunqueEsteDesactivado) {
  int64_t carla = m.crear("Carla", "admin");
  m.ok("editar_usuario", {{"id", m.admin}, {"cambios", {{"activo", false}}}, {"actorId", m.admin}});
  // Carla is still an active administrator, yet the recovery picks Ana, the older one, makes her
  // active again and gives her the new PIN.
  json r = recuperar(m.codigo, " 8642 ");
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["usuarios"][0]["nombre"], "Ana");
  EXPECT_EQ(r["usuarios"][0]["activo"], true);
  EXPECT_EQ(m.registro()[0]["accion"], "Recuperó la clave del administrador");
  EXPECT_EQ(m.registro()[0]["usuario"], "Ana");
  EXPECT_EQ(m.error("entrar_usuario", {{"id", m.admin}, {"pin", "1234"}}), kEquivocada);
  m.ok("entrar_usuario", {{"id", m.admin}, {"pin", "8642"}});
  EXPECT_EQ(m.usuario(carla)["activo"], true);
}

TEST_F(Recuperacion, QuienRecuperaQuedaDeTurno) {
  int64_t beto = m.crear("Beto");
  m.ok("entrar_usuario", {{"id", beto}, {"pin", "1111"}});
  ASSERT_TRUE(recuperar(m.codigo).is_object());
  // Beto was on duty before. This is accepted with Ana as the actor although she never signed in,
  // so the recovery itself put her on duty.
  m.ok("crear_usuario", {{"nombre", "Dora"}, {"rol", "locutor"}, {"pin", "1111"}, {"actorId", m.admin}});
}

TEST_F(Recuperacion, NoLevantaUnBloqueoDeEntrada) {
  m.reloj_manual();
  for (int i = 0; i < 5; ++i) m.error("entrar_usuario", {{"id", m.admin}, {"pin", "0000"}});
  ASSERT_TRUE(recuperar(m.codigo).is_object());
  // The new PIN is right but the lock stays, and the manual clock has not moved, so the full 31
  // seconds are reported.
  EXPECT_EQ(m.error("entrar_usuario", {{"id", m.admin}, {"pin", "8642"}}), espera(31));
  m.reloj_ms += 30000;
  m.ok("entrar_usuario", {{"id", m.admin}, {"pin", "8642"}});
}

TEST_F(Recuperacion, CasosRechazados) {
  auto bd = m.base();
  // The PIN rule comes before the code is even looked at.
  bd.ejecutar("DELETE FROM configuracion WHERE clave = 'usuarios_recuperacion'");
  EXPECT_EQ(recuperar("x", "12"), "La clave tiene que ser de 4 a 12 números.");
  EXPECT_EQ(recuperar(m.codigo), "No hay código de recuperación guardado.");
  guardar_config(bd, "usuarios_recuperacion", "sin-dos-puntos");
  EXPECT_EQ(recuperar(m.codigo), "Código de recuperación dañado.");
  // More than one colon: split at the first, so the rest never matches a hash.
  std::string sal = "0123456789abcdef";
  // The stored value is a salt and a hash joined by a colon. The hash is the right one for this
  // code, so only the added ":x" makes it fail.
  guardar_config(bd, "usuarios_recuperacion", sal + ":" + calcular_hash_clave(m.codigo, sal) + ":x");
  EXPECT_EQ(recuperar(m.codigo), "Ese código de recuperación no es el correcto.");
  guardar_config(bd, "usuarios_recuperacion", sal + ":" + calcular_hash_clave(m.codigo, sal));
  bd.ejecutar("UPDATE usuarios SET rol = 'locutor'");
  EXPECT_EQ(recuperar(m.codigo), "No hay administrador.");
  bd.ejecutar("UPDATE usuarios SET rol = 'admin'");
  // The same code works here after the refusal above, so a recovery that finds no administrator
  // does not use it up.
  EXPECT_TRUE(recuperar(m.codigo).is_object());
}

}  // namespace orquil::prueba
