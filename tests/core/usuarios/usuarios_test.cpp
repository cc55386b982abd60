/*
 * Runs the user commands as the page would and checks their JSON replies, exact refusal texts,
 * audit rows and, in places, the columns stored in the database. State carries over from call to
 * call inside a test: whoever is on duty decides whether an `actorId` counts, so sign-ins and
 * sign-outs must come before the calls that depend on them. `ok` is for calls that must succeed,
 * `error` gives the text of a refusal, and `llamar` hands back the result for either case. The
 * audit log reads newest first, so a check on entry 0 has to follow the call that wrote it.
 */
#include <regex>

#include "apoyo_usuarios.hpp"
#include "core/usuarios.hpp"

namespace orquil::prueba {

// Expected from `validar_clave` itself and from the commands that create a user or change a PIN,
// so the three must keep the same wording. Both limits are inclusive.
constexpr const char* kClaveInvalida = "La clave tiene que ser de 4 a 12 números.";

// The request asks for a locutor, yet an empty user table makes its first user an administrator
// and puts that user on duty without a sign-in. The second creation at the end depends on this.
TEST(Usuarios, ElPrimeroEsAdministradorRecibeCodigoYQuedaDeTurno) {
  ContextoPrueba p;
  // Asks for a presenter and names an actor that does not exist: neither matters for the first.
  json r = p.ok("crear_usuario", {{"nombre", "  Ana  "}, {"rol", "locutor"}, {"pin", " 1234 "}, {"actorId", 99}});
  // Fatal on purpose: the next line indexes element 0, which an empty list does not have.
  ASSERT_EQ(r["usuarios"].size(), 1u);
  json u = r["usuarios"][0];
  // The comparison is sensitive to order as well as content, so adding, dropping or moving a field
  // in the reply fails here. The PIN hash and salt are columns of the table but must not show up
  // among these keys.
  std::vector<std::string> claves;
  for (auto& [k, v] : u.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"id", "nombre", "rol", "funciones_apagadas", "puede_config",
                                              "panel_arreglo", "activo", "creado_ms", "ultimo_ms"}));
  EXPECT_EQ(u["nombre"], "Ana");
  EXPECT_EQ(u["rol"], "admin");
  EXPECT_EQ(u["puede_config"], true);
  EXPECT_EQ(u["activo"], true);
  EXPECT_EQ(u["funciones_apagadas"], json::array());
  // Being put on duty by creation does not fill this field; it stays null.
  EXPECT_EQ(u["ultimo_ms"], nullptr);
  EXPECT_GT(u["creado_ms"].get<int64_t>(), 0);
  std::string codigo = r["codigo_recuperacion"];
  // `regex_match` must cover the whole text, so the code is exactly 14 characters: three groups of
  // four upper-case hex digits and two dashes.
  EXPECT_TRUE(std::regex_match(codigo, std::regex("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}"))) << codigo;

  // Only the salt and hash of the code are kept.
  auto bd = abrir_base(*p.ctx);
  std::string guardado = leer_config(*bd, "usuarios_recuperacion").value();
  // Sixteen hex digits are an 8-byte salt and sixty-four a 32-byte hash, joined by a colon in a
  // single setting.
  EXPECT_TRUE(std::regex_match(guardado, std::regex("[0-9a-f]{16}:[0-9a-f]{64}"))) << guardado;
  EXPECT_EQ(guardado.find(codigo), std::string::npos);
  auto s = bd->consultar("SELECT pin_hash, sal FROM usuarios");
  ASSERT_TRUE(s.paso());
  EXPECT_TRUE(std::regex_match(s.texto(0), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(s.texto(1), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(s.texto(0), calcular_hash_clave("1234", s.texto(1)));  // hashed without the spaces

  // The first user's own id and name sign the audit row; the creator is on duty and may go on.
  json reg = p.ok("obtener_registro_usuarios");
  // The time stamp is copied from the reply because the clock can't be predicted; the other fields
  // must match exactly.
  EXPECT_EQ(reg[0], (json{{"ts_ms", reg[0]["ts_ms"]}, {"usuario", "Ana"}, {"accion", "Creó un usuario"},
                          {"detalle", "Ana (admin)"}}));
  json r2 = p.ok("crear_usuario", {{"nombre", "Beto"}, {"rol", "locutor"}, {"pin", "5555"}, {"actorId", u["id"]}});
  // The recovery code comes with the first user; this later creation answers null in its place.
  EXPECT_EQ(r2["codigo_recuperacion"], nullptr);
  EXPECT_EQ(r2["usuarios"][1]["puede_config"], false);
}

TEST(Usuarios, SoloElTextoExactoAdminHaceAdministrador) {
  Mesa m;
  int n = 0;
  // A role that isn't exactly "admin" is not refused but stored as locutor, so a typing slip gives
  // fewer rights, not more. Unlike names and PINs, the role is not trimmed: "admin " with its
  // trailing blank loses the match.
  for (auto [rol, esperado] : std::vector<std::pair<const char*, const char*>>{
           {"admin", "admin"}, {"Admin", "locutor"}, {"ADMIN", "locutor"}, {"admin ", "locutor"},
           {"locutor", "locutor"}, {"jefe", "locutor"}, {"", "locutor"}}) {
    // The counter names the users U1 to U7, since a repeated name would be refused at creation.
    int64_t id = m.crear("U" + std::to_string(++n), rol);
    EXPECT_EQ(m.usuario(id)["rol"], esperado) << "'" << rol << "'";
  }
}

TEST(Usuarios, NombresAlCrear) {
  Mesa m;
  // Each ñ takes two bytes in UTF-8, so this name is 80 bytes long but 40 characters. A limit
  // counted in bytes would refuse it.
  const std::string cuarenta_enies = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "ñ";
    return s;
  }();
  struct Caso {
    std::string nombre;
    std::string error;  // empty: accepted
  };
  // The cases share one desk and accepted names stay in it, so order matters: "Ñandú" has to be
  // stored before "ñandú" can show that the two don't clash. "ANA" and " ana " clash with the
  // administrator Ana, who is there from the start.
  for (const Caso& c : std::vector<Caso>{
           {std::string(40, 'a'), ""},
           {cuarenta_enies, ""},  // characters, not bytes
           {"  " + std::string(40, 'b') + "  ", ""},
           {std::string(41, 'c'), "Escribe un nombre (hasta 40 letras)."},
           {cuarenta_enies + "ñ", "Escribe un nombre (hasta 40 letras)."},
           {"   ", "Escribe un nombre (hasta 40 letras)."},
           {"", "Escribe un nombre (hasta 40 letras)."},
           {"ANA", "Ya hay un usuario con ese nombre."},
           {" ana ", "Ya hay un usuario con ese nombre."},
           {"Ñandú", ""},
           {"ñandú", ""},  // NOCASE folds ASCII letters only
       }) {
    // Counted anew for each case because the accepted ones make the list grow; a refusal must
    // leave the count where it was.
    size_t antes = m.ok("obtener_usuarios").size();
    auto r = m.llamar("crear_usuario", {{"nombre", c.nombre}, {"rol", "locutor"}, {"pin", "1111"}, {"actorId", m.admin}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.nombre << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.nombre;
      EXPECT_EQ(r.error(), c.error) << c.nombre;
      EXPECT_EQ(m.ok("obtener_usuarios").size(), antes);
    }
  }
  // The name of forty b's was sent with two blanks on each side, 44 characters in all. Finding it
  // at exactly 40 shows that the trimmed form is stored, not just measured.
  json nombres = json::array();
  for (auto& u : m.ok("obtener_usuarios")) nombres.push_back(u["nombre"]);
  EXPECT_TRUE(std::find(nombres.begin(), nombres.end(), std::string(40, 'b')) != nombres.end());
}

TEST(Usuarios, ReglaDeLaClave) {
  struct Caso {
    std::string pin;
    bool valida;
  };
  // Blanks around the PIN are trimmed, blanks inside refuse it, and 4 to 12 ASCII digits must
  // remain. The four Arabic-Indic digits take 8 bytes and the four full-width ones 12, both within
  // the limits if bytes were counted, so their refusal rests on the kind of character and not on
  // length. A sign is refused too, although "+1234" would parse as a number.
  for (const Caso& c : std::vector<Caso>{
           {"1234", true}, {"123456789012", true}, {" 1234 ", true}, {"\t0000\n", true},
           {"123", false}, {"1234567890123", false}, {"12 34", false}, {"12a4", false}, {"", false},
           {"١٢٣٤", false},      // Arabic-Indic digits
           {"１２３４", false},  // full-width digits
           {"-1234", false}, {"+1234", false}}) {
    auto r = validar_clave(c.pin);
    EXPECT_EQ(r.ok(), c.valida) << "'" << c.pin << "'";
    if (!r.ok()) {
      EXPECT_EQ(r.error(), kClaveInvalida);
    }
  }
}

TEST(Usuarios, ClaveInvalidaNoCreaNiCambiaNada) {
  Mesa m;
  for (const char* pin : {"12 34", "١٢٣٤", "123", "1234567890123"}) {
    EXPECT_EQ(m.error("crear_usuario", {{"nombre", "Beto"}, {"rol", "locutor"}, {"pin", pin}, {"actorId", m.admin}}),
              kClaveInvalida);
    // The current PIN given here is right, so the refusal can only come from the new one.
    EXPECT_EQ(m.error("cambiar_pin_usuario", {{"id", m.admin}, {"pinActual", "1234"}, {"pinNuevo", pin}, {"actorId", m.admin}}),
              kClaveInvalida);
  }
  EXPECT_EQ(m.ok("obtener_usuarios").size(), 1u);
  // Signing in with the old PIN shows that none of the refused changes reached the stored hash.
  m.ok("entrar_usuario", {{"id", m.admin}, {"pin", "1234"}});
}

TEST(Usuarios, ListaAdministradoresPrimeroYLuegoPorNombre) {
  Mesa m;
  m.crear("carla");
  m.crear("Bruno", "admin");
  m.crear("alba");
  m.crear("Zoe", "admin");
  json nombres = json::array();
  for (auto& u : m.ok("obtener_usuarios")) nombres.push_back(u["nombre"]);
  // Creation order was Ana, carla, Bruno, alba, Zoe, so returning rows as inserted would fail. Zoe
  // comes before alba because the role is compared before the name.
  EXPECT_EQ(nombres, (json{"Ana", "Bruno", "Zoe", "alba", "carla"}));
}

TEST(Usuarios, FuncionesApagadasIlegiblesSeLeenComoListaVacia) {
  Mesa m;
  int64_t id = m.crear("Beto");
  auto bd = m.base();
  // The stored text must be, as a whole, an array of strings; blanks around it are fine. Nothing
  // is salvaged from a bad value: `["a"] x` gives an empty list, not "a", and a single element of
  // another type would empty the list as well.
  for (auto [guardado, esperado] : std::vector<std::pair<const char*, json>>{
           {"[\"a\",\"b\"]", json{"a", "b"}},
           {"  [\"a\"]  ", json{"a"}},
           {"no es json", json::array()},
           {"[\"a\"] x", json::array()},
           {"[1,2]", json::array()},
           {"{\"a\":1}", json::array()}}) {
    // Written straight to the table, since the command refuses lists of the wrong type and could
    // not store these values.
    bd.ejecutar("UPDATE usuarios SET funciones_apagadas = ?1 WHERE id = ?2", guardado, id);
    EXPECT_EQ(m.usuario(id)["funciones_apagadas"], esperado) << guardado;
  }
}

TEST(Usuarios, EditarAplicaCadaCambioYLoAnota) {
  Mesa m;
  int64_t id = m.crear("Beto");
  // The name is trimmed while the panel keeps its blanks, and the unknown key "otro" is ignored
  // without an error or a trace in the log.
  json lista = m.ok("editar_usuario", {{"id", id},
                                       {"cambios",
                                        {{"nombre", "  Roberto  "},
                                         {"rol", "admin"},
                                         {"funciones_apagadas", {"ia", "cartuchos", "dj\"x"}},
                                         {"puede_config", true},
                                         {"panel_arreglo", " mañana "},
                                         {"activo", false},
                                         {"otro", 5}}},
                                       {"actorId", m.admin}});
  // Index 1 holds because the edit made him an administrator: he sorts after Ana within that
  // group.
  json u = lista[1];
  EXPECT_EQ(u["nombre"], "Roberto");
  EXPECT_EQ(u["rol"], "admin");
  EXPECT_EQ(u["funciones_apagadas"], (json{"ia", "cartuchos", "dj\"x"}));
  EXPECT_EQ(u["puede_config"], true);
  EXPECT_EQ(u["panel_arreglo"], " mañana ");
  EXPECT_EQ(u["activo"], false);
  auto s = m.base().consultar("SELECT funciones_apagadas FROM usuarios WHERE id = ?1", id);
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.texto(0), R"(["ia","cartuchos","dj\"x"])");
  // The three switched-off functions are logged as a count, not by name. The double blank after
  // "panel:" is the separator plus the untrimmed blank of the value.
  EXPECT_EQ(m.registro()[0]["detalle"],
            "Roberto: nombre: Roberto, tipo: admin, 3 funciones quitadas, configuración: sí, panel:  mañana , "
            "desactivado");
  EXPECT_EQ(m.registro()[0]["usuario"], "Ana");

  // Fields left out of the change set are neither touched nor logged, and an empty panel is logged
  // as "el suyo".
  m.ok("editar_usuario", {{"id", id}, {"cambios", {{"puede_config", false}, {"panel_arreglo", ""}, {"activo", true}}},
                          {"actorId", m.admin}});
  EXPECT_EQ(m.registro()[0]["detalle"], "Roberto: configuración: no, panel: el suyo, activado");
  // An empty change set is accepted and still writes an audit row, with nothing after the name.
  m.ok("editar_usuario", {{"id", id}, {"cambios", json::object()}, {"actorId", m.admin}});
  EXPECT_EQ(m.registro()[0]["detalle"], "Roberto: ");
  // Null means "not sent" rather than "clear it": the null name is not refused as empty and the
  // role stays admin.
  m.ok("editar_usuario", {{"id", id}, {"cambios", {{"nombre", nullptr}, {"rol", nullptr}}}, {"actorId", m.admin}});
  EXPECT_EQ(m.usuario(id)["rol"], "admin");
}

TEST(Usuarios, RenombrarAceptaLargosYRepetidosPeroNoVacios) {
  Mesa m;
  int64_t id = m.crear("Beto");
  // The limit of 40 characters and the ban on repeated names hold at creation but not here: 60
  // characters pass, and so does "ANA" next to the existing Ana.
  m.ok("editar_usuario", {{"id", id}, {"cambios", {{"nombre", std::string(60, 'x')}}}, {"actorId", m.admin}});
  EXPECT_EQ(m.usuario(id)["nombre"], std::string(60, 'x'));
  m.ok("editar_usuario", {{"id", id}, {"cambios", {{"nombre", "ANA"}}}, {"actorId", m.admin}});
  EXPECT_EQ(m.usuario(id)["nombre"], "ANA");
  EXPECT_EQ(m.error("editar_usuario", {{"id", id}, {"cambios", {{"nombre", "  "}, {"activo", false}}}, {"actorId", m.admin}}),
            "El nombre no puede quedar vacío.");
  EXPECT_EQ(m.usuario(id)["activo"], true);  // nothing after the refused name was applied
}

TEST(Usuarios, CambiosMalFormadosLosRechazaElDespachador) {
  Mesa m;
  int64_t id = m.crear("Beto");
  for (const json& cambios : {json{{"activo", "no"}}, json{{"funciones_apagadas", {1}}}, json{{"nombre", 3}},
                              json("nombre"), json::array()}) {
    // `rfind` with position 0 can match only at the start, which makes this a prefix test; the
    // rest of the message varies with the offending type.
    std::string e = m.error("editar_usuario", {{"id", id}, {"cambios", cambios}, {"actorId", m.admin}});
    EXPECT_EQ(e.rfind("invalid args `cambios` for command `editar_usuario`: invalid type: ", 0), 0u) << e;
  }
  // The newest row is still Beto's creation, so none of the refused calls was logged. The refusal
  // comes before the command does any work.
  EXPECT_EQ(m.registro()[0]["accion"], "Creó un usuario");
}

TEST(Usuarios, SiempreQuedaUnAdministradorActivo) {
  Mesa m;
  const char* kActivo = "Tiene que quedar al menos un administrador activo.";
  auto editar = [&](int64_t id, json cambios, int64_t actor) {
    return m.llamar("editar_usuario", {{"id", id}, {"cambios", cambios}, {"actorId", actor}});
  };
  EXPECT_EQ(editar(m.admin, {{"activo", false}}, m.admin).error(), kActivo);
  EXPECT_EQ(editar(m.admin, {{"rol", "locutor"}}, m.admin).error(), kActivo);
  // "Admin" is read as locutor, so this counts as a demotion and meets the same rule.
  EXPECT_EQ(editar(m.admin, {{"rol", "Admin"}}, m.admin).error(), kActivo);
  // Sending the values he already has passes, although he is the only administrator.
  EXPECT_TRUE(editar(m.admin, {{"rol", "admin"}, {"activo", true}}, m.admin).ok());

  // An inactive administrator cannot be demoted either while only one is active.
  int64_t beto = m.crear("Beto", "admin");
  EXPECT_TRUE(editar(beto, {{"activo", false}}, m.admin).ok());
  EXPECT_EQ(editar(beto, {{"rol", "locutor"}}, m.admin).error(), kActivo);
  EXPECT_EQ(m.usuario(beto)["rol"], "admin");

  // With two active administrators either may step down.
  EXPECT_TRUE(editar(beto, {{"activo", true}}, m.admin).ok());
  EXPECT_TRUE(editar(m.admin, {{"rol", "locutor"}}, m.admin).ok());
  EXPECT_EQ(m.usuario(m.admin)["rol"], "locutor");
  // Ana is still on duty, but her role is looked up at the time of the call and she is now a
  // locutor. Beto is the last active administrator, so the other rule would refuse this too; the
  // permission text shows which check runs first.
  EXPECT_EQ(editar(beto, {{"activo", false}}, m.admin).error(), "Solo el administrador puede cambiar usuarios.");
}

TEST(Usuarios, BorrarUsuarios) {
  Mesa m;
  int64_t locutor = m.crear("Beto");
  int64_t dormido = m.crear("Carla", "admin");
  m.ok("editar_usuario", {{"id", dormido}, {"cambios", {{"activo", false}}}, {"actorId", m.admin}});

  // Ana is also the only active administrator at this point; the text shows that deleting oneself
  // is checked before that rule.
  EXPECT_EQ(m.error("eliminar_usuario", {{"id", m.admin}, {"actorId", m.admin}}), "No te puedes borrar a ti mismo.");
  EXPECT_EQ(m.error("eliminar_usuario", {{"id", 999}, {"actorId", m.admin}}), "Ese usuario no existe.");
  // Carla is inactive, so deleting her would still leave Ana active, yet it is refused while just
  // one administrator is active. Dora, created active below, raises the count to two and can be
  // deleted.
  EXPECT_EQ(m.error("eliminar_usuario", {{"id", dormido}, {"actorId", m.admin}}),
            "Tiene que quedar al menos un administrador.");

  int64_t otro = m.crear("Dora", "admin");
  json lista = m.ok("eliminar_usuario", {{"id", otro}, {"actorId", m.admin}});
  EXPECT_EQ(lista.size(), 3u);
  EXPECT_EQ(m.registro()[0]["accion"], "Borró un usuario");
  // The row is gone by now, so the log carries the name itself rather than a reference to the
  // user.
  EXPECT_EQ(m.registro()[0]["detalle"], "Dora");

  m.ok("entrar_usuario", {{"id", locutor}, {"pin", "1111"}});
  // Carla could not be deleted by Ana either; a locutor gets the permission text because that
  // check comes first.
  EXPECT_EQ(m.error("eliminar_usuario", {{"id", dormido}, {"actorId", locutor}}),
            "Solo el administrador puede borrar usuarios.");
  EXPECT_EQ(m.ok("obtener_usuarios").size(), 3u);
}

TEST(Usuarios, CambiarClave) {
  Mesa m;
  int64_t beto = m.crear("Beto", "locutor", "1111");
  const char* kSoloAdmin = "Solo el administrador puede cambiar la clave de otro.";
  const char* kActual = "La clave actual no es correcta.";
  // The current PIN and the actor are `json` so that a case can pass null for them.
  auto cambiar = [&](int64_t id, json actual, const char* nuevo, json actor) {
    return m.llamar("cambiar_pin_usuario", {{"id", id}, {"pinActual", actual}, {"pinNuevo", nuevo}, {"actorId", actor}});
  };
  // The administrator re-keys another user without the current PIN, but not himself.
  EXPECT_TRUE(cambiar(beto, nullptr, "2222", m.admin).ok());
  EXPECT_EQ(m.registro()[0]["accion"], "Cambió una clave");
  EXPECT_EQ(m.registro()[0]["detalle"], "Beto");
  EXPECT_EQ(cambiar(m.admin, nullptr, "4321", m.admin).error(), kActual);
  EXPECT_EQ(cambiar(m.admin, "9999", "4321", m.admin).error(), kActual);
  // The current PIN is trimmed before it is compared, just as a new one is.
  EXPECT_TRUE(cambiar(m.admin, " 1234 ", "4321", m.admin).ok());
  EXPECT_EQ(m.error("entrar_usuario", {{"id", m.admin}, {"pin", "1234"}}), "Clave equivocada.");
  m.ok("entrar_usuario", {{"id", m.admin}, {"pin", "4321"}});

  // With no actor, even the right current PIN does not help: knowing it is no substitute for being
  // on duty.
  EXPECT_EQ(cambiar(beto, "2222", "3333", nullptr).error(), kSoloAdmin);
  EXPECT_EQ(cambiar(999, nullptr, "3333", m.admin).error(), "Ese usuario no existe.");
  // The PIN is still "2222", so the refused change to "3333" left it alone. This sign-in also puts
  // Beto on duty for the calls below.
  m.ok("entrar_usuario", {{"id", beto}, {"pin", "2222"}});
  EXPECT_EQ(cambiar(m.admin, "4321", "3333", beto).error(), kSoloAdmin);
  EXPECT_TRUE(cambiar(beto, "2222", "3333", beto).ok());
  m.ok("entrar_usuario", {{"id", beto}, {"pin", "3333"}});
}

// Only the user who signed in here acts; an id the page names otherwise counts as nobody.
TEST(Usuarios, UnActorQueNoEstaDeTurnoNoCuenta) {
  Mesa m;
  int64_t beto = m.crear("Beto");
  int64_t carla = m.crear("Carla", "admin");
  // Leaves nobody on duty. Without this step the cases that name `m.admin` would be accepted.
  m.ok("salir_usuario", {{"id", m.admin}});
  struct Caso {
    const char* comando;
    json args;
    const char* error;
  };
  // The actors are real administrators, so only their absence from the desk explains the refusals.
  // In the last case Ana gives her own id and right PIN and is still told about "otro", because an
  // actor who counts as nobody can't match the user being changed.
  for (const Caso& c : std::vector<Caso>{
           {"crear_usuario", {{"nombre", "Dora"}, {"rol", "admin"}, {"pin", "1111"}, {"actorId", m.admin}},
            "Solo el administrador puede crear usuarios."},
           {"editar_usuario", {{"id", beto}, {"cambios", {{"rol", "admin"}}}, {"actorId", m.admin}},
            "Solo el administrador puede cambiar usuarios."},
           {"eliminar_usuario", {{"id", beto}, {"actorId", carla}}, "Solo el administrador puede borrar usuarios."},
           {"cambiar_pin_usuario", {{"id", beto}, {"pinNuevo", "9999"}, {"actorId", carla}},
            "Solo el administrador puede cambiar la clave de otro."},
           {"cambiar_pin_usuario", {{"id", m.admin}, {"pinActual", "1234"}, {"pinNuevo", "9999"}, {"actorId", m.admin}},
            "Solo el administrador puede cambiar la clave de otro."},
       }) {
    EXPECT_EQ(m.error(c.comando, c.args), c.error) << c.comando;
  }
  // Signing another user in hands the desk over to that user.
  m.ok("entrar_usuario", {{"id", carla}, {"pin", "1111"}});
  EXPECT_EQ(m.error("eliminar_usuario", {{"id", beto}, {"actorId", m.admin}}), "Solo el administrador puede borrar usuarios.");
  m.ok("eliminar_usuario", {{"id", beto}, {"actorId", carla}});
  // Signing out someone who is not on duty leaves the desk as it is.
  m.ok("salir_usuario", {{"id", m.admin}});
  // Success here proves that Carla is still on duty after the sign-out of Ana.
  m.ok("crear_usuario", {{"nombre", "Dora"}, {"rol", "locutor"}, {"pin", "1111"}, {"actorId", carla}});
  // Ana, Carla and Dora. Beto was deleted, and the Dora refused in the loop left no row behind.
  EXPECT_EQ(m.ok("obtener_usuarios").size(), 3u);
}

}  // namespace orquil::prueba
