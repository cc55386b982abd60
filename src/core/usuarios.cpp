// Users and PINs: the user list and the commands that create, edit, re-key and delete users.
#include "core/usuarios.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "core/aleatorio.hpp"
#include "core/auditoria.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/registro_core.hpp"
#include "core/rutinas.hpp"
#include "core/sesion.hpp"

namespace orquil {

namespace {

// Mixed into every PIN and recovery-code hash. Stored hashes depend on them: never change them.
constexpr std::string_view kPrefijoHash = "ORQ-PIN";
// Marks where the salt ends and the secret begins in the first hashed text: prefix, salt, '|',
// secret.
constexpr char kSeparadorHash = '|';
// Rounds that follow the first digest, so one hash costs 20001 SHA-256 calls.
constexpr int kVueltasHash = 20000;
// Raw bytes. The salt is stored and hashed as hexadecimal text, so 16 bytes become 32 characters.
constexpr size_t kBytesSalPin = 16;

// All or nothing: text that is not a JSON array, or an array holding one element that is not a
// string, gives an empty list. ["a", 3] gives nothing, not just "a".
std::vector<std::string> leer_funciones(const std::string& texto) {
  auto doc = parsear_json(texto);
  if (!doc || !doc->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& f : *doc) {
    if (!f.is_string()) return {};
    out.push_back(f.get<std::string>());
  }
  return out;
}

}  // namespace

// The record carries neither the PIN hash nor the salt, so no answer built from it can show them.
// The key "ultimo_ms" is present even without a value, as null.
json usuario_a_json(const Usuario& u) {
  return json{{"id", u.id},
              {"nombre", u.nombre},
              {"rol", u.rol},
              {"funciones_apagadas", u.funciones_apagadas},
              {"puede_config", u.puede_config},
              {"panel_arreglo", u.panel_arreglo},
              {"activo", u.activo},
              {"creado_ms", u.creado_ms},
              {"ultimo_ms", u.ultimo_ms ? json(*u.ultimo_ms) : json(nullptr)}};
}

json usuarios_a_json(const std::vector<Usuario>& us) {
  json a = json::array();
  for (const auto& u : us) a.push_back(usuario_a_json(u));
  return a;
}

// Trims a copy and answers only whether it passes. The caller must trim the PIN itself before
// hashing it, as crear_usuario and cambiar_pin_usuario do, or the stored hash would include the
// spaces.
Resultado<void> validar_clave(std::string_view pin) {
  std::string p = recortar_espacios(pin);
  // The length counts bytes, which equals digits for whatever passes the loop below: a byte of an
  // accented letter or a space in the middle ("12 34") is outside '0' to '9' and fails.
  bool ok = p.size() >= 4 && p.size() <= 12;
  for (char c : p) ok = ok && c >= '0' && c <= '9';
  if (!ok) return fallo("La clave tiene que ser de 4 a 12 números.");
  return {};
}

// The first digest covers prefix, salt, separator and secret; each round then hashes the last
// digest with the salt again. The salt goes in as the text it is stored as, so pass the column's
// value without decoding it. Throws std::runtime_error when libsodium cannot start.
std::string calcular_hash_clave(std::string_view secreto, std::string_view sal) {
  // sodium_init answers 1 when the library was already started, so calling it for each hash is
  // fine and only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium no se pudo iniciar");
  std::string texto;
  // The exact final length (the 1 is the separator), so the appends below never reallocate and
  // leave a copy of the secret in freed memory that the wipe would not reach.
  texto.reserve(kPrefijoHash.size() + sal.size() + 1 + secreto.size());
  texto.append(kPrefijoHash).append(sal).push_back(kSeparadorHash);
  texto.append(secreto);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
  // From here on only the digest is needed, so the joined text holding the secret is wiped.
  sodium_memzero(texto.data(), texto.size());
  // Each round hashes the previous digest followed by the salt's hexadecimal text.
  std::string vuelta(sizeof d + sal.size(), '\0');
  // The salt is written once, after the digest's 32 bytes; the loop overwrites only those first
  // 32. With a 32-character salt each round hashes 64 bytes.
  std::copy(sal.begin(), sal.end(), vuelta.begin() + sizeof d);
  auto* buf = reinterpret_cast<unsigned char*>(vuelta.data());
  for (int i = 0; i < kVueltasHash; ++i) {
    std::copy(d, d + sizeof d, buf);
    crypto_hash_sha256(d, buf, vuelta.size());
  }
  return bytes_a_hex(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// The lengths must match before sodium_memcmp, which reads the same number of bytes from both
// sides. Two empty texts count as different, so an empty stored hash matches nothing.
bool hashes_iguales(std::string_view calculado, std::string_view guardado) {
  if (calculado.size() != guardado.size() || calculado.empty()) return false;
  return sodium_memcmp(calculado.data(), guardado.data(), calculado.size()) == 0;
}

// The text is twice as long as `bytes`. A failure of the random source is passed on, and callers
// stop there before writing a row.
Resultado<std::string> nueva_sal(size_t bytes) {
  auto r = generar_bytes_aleatorios(bytes);
  if (!r) return fallo(r.error());
  return bytes_a_hex(*r);
}

std::vector<Usuario> listar_usuarios(Bd& bd) {
  // The columns are read below by position, so a change in the order of this SELECT must be
  // carried to the indices 0 to 8.
  auto s = bd.consultar(
      "SELECT id, nombre, rol, funciones_apagadas, puede_config, panel_arreglo, activo, creado_ms, "
      "ultimo_ms FROM usuarios ORDER BY (rol = 'admin') DESC, nombre COLLATE NOCASE");
  std::vector<Usuario> out;
  while (s.paso()) {
    Usuario u;
    u.id = s.entero(0);
    u.nombre = s.texto(1);
    u.rol = s.texto(2);
    u.funciones_apagadas = leer_funciones(s.texto(3));
    u.puede_config = s.entero(4) != 0;
    u.panel_arreglo = s.texto(5);
    u.activo = s.entero(6) != 0;
    u.creado_ms = s.entero(7);
    u.ultimo_ms = s.opt_entero(8);
    out.push_back(std::move(u));
  }
  return out;
}

// The pointer aims into `us`: it is valid only while that list lives and does not change. Null
// when no user has the id.
const Usuario* buscar_usuario_por_id(const std::vector<Usuario>& us, int64_t id) {
  for (const auto& u : us)
    if (u.id == id) return &u;
  return nullptr;
}

// Answers a copy, which may outlive the list, and turns a missing id into an error to show.
Resultado<Usuario> exigir_usuario(const std::vector<Usuario>& us, int64_t id) {
  const Usuario* u = buscar_usuario_por_id(us, id);
  if (!u) return fallo(kUsuarioNoExiste);
  return *u;
}

// Without an actor it answers false and runs no query. An administrator who was deactivated does
// not count.
bool es_admin_activo(Bd& bd, std::optional<int64_t> actor) {
  if (!actor) return false;
  auto r = capturar_bd([&] {
    auto s = bd.consultar("SELECT COUNT(*) FROM usuarios WHERE id = ?1 AND rol = 'admin' AND activo = 1", *actor);
    return s.paso() && s.entero(0) > 0;
  });
  return r && *r;
}

// Callers refuse a change when this is below 2, so the 0 given on a database error blocks the
// change instead of letting the last administrator go.
int64_t contar_admins_activos(Bd& bd) {
  auto r = capturar_bd([&] {
    auto s = bd.consultar("SELECT COUNT(*) FROM usuarios WHERE rol = 'admin' AND activo = 1");
    return s.paso() ? s.entero(0) : int64_t{0};
  });
  return r ? *r : 0;
}

namespace {

// An absent field leaves its column as it is, which differs from an empty value: an empty
// panel_arreglo or an empty list is a change and gets stored.
struct CambiosUsuario {
  std::optional<std::string> nombre;
  std::optional<std::string> rol;
  std::optional<std::vector<std::string>> funciones_apagadas;
  std::optional<bool> puede_config;
  std::optional<std::string> panel_arreglo;
  std::optional<bool> activo;
};

// Reader of the "cambios" argument. It checks only JSON types and stops at the first wrong one;
// what the values mean is checked in editar_usuario. Keys it does not know are ignored.
Resultado<CambiosUsuario> leer_cambios(const json& j) {
  if (!j.is_object()) return fallo(texto_tipo_invalido(j, "struct CambiosUsuario"));
  CambiosUsuario c;
  // A null member counts as missing, so {"activo": null} changes nothing.
  auto miembro = [&](const char* k) -> const json* {
    auto it = j.find(k);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  auto texto = [&](const char* k, std::optional<std::string>& destino) -> Resultado<void> {
    if (const json* v = miembro(k)) {
      if (!v->is_string()) return fallo(texto_tipo_invalido(*v, "a string"));
      destino = v->get<std::string>();
    }
    return {};
  };
  auto logico = [&](const char* k, std::optional<bool>& destino) -> Resultado<void> {
    if (const json* v = miembro(k)) {
      if (!v->is_boolean()) return fallo(texto_tipo_invalido(*v, "a boolean"));
      destino = v->get<bool>();
    }
    return {};
  };
  if (auto r = texto("nombre", c.nombre); !r) return fallo(r.error());
  if (auto r = texto("rol", c.rol); !r) return fallo(r.error());
  if (const json* v = miembro("funciones_apagadas")) {
    if (!v->is_array()) return fallo(texto_tipo_invalido(*v, "a sequence"));
    // Filled apart and moved in once every element has passed. An empty array still sets the
    // field, which clears the user's list.
    std::vector<std::string> fs;
    for (const auto& f : *v) {
      if (!f.is_string()) return fallo(texto_tipo_invalido(f, "a string"));
      fs.push_back(f.get<std::string>());
    }
    c.funciones_apagadas = std::move(fs);
  }
  if (auto r = logico("puede_config", c.puede_config); !r) return fallo(r.error());
  if (auto r = texto("panel_arreglo", c.panel_arreglo); !r) return fallo(r.error());
  if (auto r = logico("activo", c.activo); !r) return fallo(r.error());
  return c;
}

// No value means either no such user or a failed query; callers answer both as a user that does
// not exist.
std::optional<std::string> leer_rol(Bd& bd, int64_t id) {
  auto r = capturar_bd([&]() -> std::optional<std::string> {
    auto s = bd.consultar("SELECT rol FROM usuarios WHERE id = ?1", id);
    if (!s.paso()) return std::nullopt;
    return s.texto(0);
  });
  return r ? *r : std::nullopt;
}

// The separator goes before each piece but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives empty text.
std::string unir(const std::vector<std::string>& piezas, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < piezas.size(); ++i) {
    if (i) out.append(sep);
    out.append(piezas[i]);
  }
  return out;
}

// Everything that can refuse the name, the PIN or the caller runs before the INSERT. The first
// user takes a path of its own: no permission asked, the administrator role, the turn at the desk
// and a recovery code.
Resultado<json> crear_usuario(const Args& a, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  std::string nombre(recortar_espacios(a.texto("nombre")));
  if (nombre.empty() || contar_caracteres(nombre) > 40) return fallo("Escribe un nombre (hasta 40 letras).");
  std::string pin = recortar_espacios(a.texto("pin"));
  if (auto v = validar_clave(pin); !v) return fallo(v.error());

  // COUNT(*) yields a row even on an empty table, so the result of paso() is not needed.
  auto cuenta = bd.consultar("SELECT COUNT(*) FROM usuarios");
  cuenta.paso();
  const bool primero = cuenta.entero(0) == 0;
  auto turno = ctx.estados().perezoso<UsuarioDeTurno>();
  const auto actor = turno->actor(a.opt<int64_t>("actorId"));
  // With no users there is no administrator to give permission, so the first one becomes
  // administrator whatever "rol" says.
  std::string rol = kRolAdmin;
  if (!primero) {
    rol = normalizar_rol(a.texto("rol"));
    // Asked before the duplicate check, so a caller without permission gets this answer whether or
    // not the name is taken.
    if (!es_admin_activo(bd, actor)) return fallo("Solo el administrador puede crear usuarios.");
  }
  // NOCASE folds ASCII letters only: "CABINA" clashes with "cabina", but "Ñ" and "ñ" count as
  // different.
  auto dup = bd.consultar("SELECT COUNT(*) FROM usuarios WHERE nombre = ?1 COLLATE NOCASE", nombre);
  if (dup.paso() && dup.entero(0) > 0) return fallo("Ya hay un usuario con ese nombre.");

  auto sal = nueva_sal(kBytesSalPin);
  if (!sal) return fallo(sal.error());
  std::string hash = calcular_hash_clave(pin, *sal);
  // Only the hash and its salt are stored, never the PIN. An administrator starts with
  // puede_config at 1, a locutor at 0; columns not named here take the table's defaults.
  bd.ejecutar(
      "INSERT INTO usuarios (nombre, rol, pin_hash, sal, puede_config, creado_ms) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6)",
      nombre, rol, hash, *sal, int64_t{rol == kRolAdmin ? 1 : 0}, ahora_ms());
  // Read right after the INSERT, before another insert on this connection can replace the last id.
  const int64_t nuevo = bd.ultimo_id();
  // The actor can be missing only for the first user, who is then logged as its own creator; later
  // creations have passed es_admin_activo, which needs one.
  escribir_registro_usuarios(bd, actor ? *actor : nuevo, "Creó un usuario", fmt::format("{} ({})", nombre, rol));

  // Stays null for later users, so the answer has the same keys in both cases.
  json codigo = nullptr;
  if (primero) {
    // Whoever creates the first administrator is at the desk as that administrator.
    turno->fijar(nuevo);
    auto c = generar_codigo_recuperacion(bd);
    if (!c) return fallo(c.error());
    codigo = *c;
  }
  return json{{"usuarios", usuarios_a_json(listar_usuarios(bd))}, {"codigo_recuperacion", codigo}};
}

// One UPDATE for each field present, then a single log entry for the whole edit. The checks that
// can refuse come before the first write, and the name goes first because it has a check of its
// own: a refusal leaves the row untouched.
Resultado<json> editar_usuario(const Args& a, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  const int64_t id = a.entero("id");
  const auto& cambios = a.get<CambiosUsuario>("cambios");
  const auto actor = ctx.estados().perezoso<UsuarioDeTurno>()->actor(a.opt<int64_t>("actorId"));
  if (!es_admin_activo(bd, actor)) return fallo("Solo el administrador puede cambiar usuarios.");
  auto rol_actual = leer_rol(bd, id);
  if (!rol_actual) return fallo(kUsuarioNoExiste);
  // Comparing the raw text agrees with normalizar_rol, which stores anything but "admin" as
  // locutor: "Admin" counts as a demotion here too.
  const bool degrada = (cambios.rol && *cambios.rol != kRolAdmin) || (cambios.activo && !*cambios.activo);
  // The count includes the user being edited when active, so 2 means that one other administrator
  // remains after the change.
  if (*rol_actual == kRolAdmin && degrada && contar_admins_activos(bd) < 2)
    return fallo("Tiene que quedar al menos un administrador activo.");

  std::vector<std::string> frases;
  if (cambios.nombre) {
    std::string nombre(recortar_espacios(*cambios.nombre));
    if (nombre.empty()) return fallo("El nombre no puede quedar vacío.");
    bd.ejecutar("UPDATE usuarios SET nombre = ?1 WHERE id = ?2", nombre, id);
    frases.push_back(fmt::format("nombre: {}", nombre));
  }
  if (cambios.rol) {
    // Normalised before both the write and the log, so the entry names the role really stored.
    std::string rol = normalizar_rol(*cambios.rol);
    bd.ejecutar("UPDATE usuarios SET rol = ?1 WHERE id = ?2", rol, id);
    frases.push_back(fmt::format("tipo: {}", rol));
  }
  if (cambios.funciones_apagadas) {
    // Stored as JSON text, the form leer_funciones reads back.
    bd.ejecutar("UPDATE usuarios SET funciones_apagadas = ?1 WHERE id = ?2", a_texto(json(*cambios.funciones_apagadas)),
                id);
    frases.push_back(fmt::format("{} funciones quitadas", cambios.funciones_apagadas->size()));
  }
  if (cambios.puede_config) {
    bd.ejecutar("UPDATE usuarios SET puede_config = ?1 WHERE id = ?2", *cambios.puede_config, id);
    frases.push_back(fmt::format("configuración: {}", *cambios.puede_config ? "sí" : "no"));
  }
  if (cambios.panel_arreglo) {
    bd.ejecutar("UPDATE usuarios SET panel_arreglo = ?1 WHERE id = ?2", *cambios.panel_arreglo, id);
    frases.push_back(fmt::format("panel: {}", cambios.panel_arreglo->empty() ? "el suyo" : *cambios.panel_arreglo));
  }
  if (cambios.activo) {
    bd.ejecutar("UPDATE usuarios SET activo = ?1 WHERE id = ?2", *cambios.activo, id);
    frases.push_back(*cambios.activo ? "activado" : "desactivado");
  }
  // The name is looked up after the updates, so a renamed user appears under the new name.
  escribir_registro_usuarios(bd, actor, "Cambió un usuario",
                             fmt::format("{}: {}", buscar_nombre_usuario(bd, id), unir(frases, ", ")));
  return usuarios_a_json(listar_usuarios(bd));
}

// Two ways in: users change their own PIN by giving the current one, and an active administrator
// changes someone else's without it. The id is compared first, so an administrator must also give
// the current PIN for their own account.
Resultado<json> cambiar_pin_usuario(const Args& a, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  const int64_t id = a.entero("id");
  const auto pin_actual = a.opt<std::string>("pinActual");
  std::string pin_nuevo = recortar_espacios(a.texto("pinNuevo"));
  if (auto v = validar_clave(pin_nuevo); !v) return fallo(v.error());

  std::string hash_guardado, sal_guardada;
  {
    // Copies both columns out of the query. A missing row and a database error end in the same
    // answer.
    auto r = capturar_bd([&] {
      auto s = bd.consultar("SELECT pin_hash, sal FROM usuarios WHERE id = ?1", id);
      if (!s.paso()) return false;
      hash_guardado = s.texto(0);
      sal_guardada = s.texto(1);
      return true;
    });
    if (!r || !*r) return fallo(kUsuarioNoExiste);
  }

  constexpr const char* kSoloAdmin = "Solo el administrador puede cambiar la clave de otro.";
  const auto actor = ctx.estados().perezoso<UsuarioDeTurno>()->actor(a.opt<int64_t>("actorId"));
  // Settles the missing actor here, so the code below can read *actor.
  if (!actor) return fallo(kSoloAdmin);
  if (*actor == id) {
    // Guessing someone's PIN here is as throttled as guessing it at sign-in.
    auto intentos = ctx.estados().perezoso<IntentosFallidos>();
    const int64_t ahora = intentos->ahora();
    // Checked before any hash is computed: while the wait lasts, even the right PIN is refused.
    // The same `ahora` serves this check and the failure noted below.
    if (auto s = intentos->bloquear().espera_segundos(id, ahora)) return fallo(texto_demasiados_intentos(*s));
    // Answered like a wrong PIN but not noted as a failure, since no PIN was tried.
    if (!pin_actual) return fallo("La clave actual no es correcta.");
    auto acceso = intentos->bloquear();
    // Trimmed because the stored hash was made from a trimmed PIN, and hashed with the stored
    // salt, without which the two could not match.
    if (!hashes_iguales(calcular_hash_clave(recortar_espacios(*pin_actual), sal_guardada), hash_guardado)) {
      acceso.anotar_fallo(id, ahora);
      return fallo("La clave actual no es correcta.");
    }
    acceso.olvidar(id);
  } else if (!es_admin_activo(bd, actor)) {
    return fallo(kSoloAdmin);
  }

  // A new salt at each change, so setting the same PIN again still gives a different hash.
  auto sal = nueva_sal(kBytesSalPin);
  if (!sal) return fallo(sal.error());
  // Hash and salt go in one UPDATE: a new hash beside the old salt would match no PIN.
  bd.ejecutar("UPDATE usuarios SET pin_hash = ?1, sal = ?2 WHERE id = ?3", calcular_hash_clave(pin_nuevo, *sal),
              *sal, id);
  escribir_registro_usuarios(bd, actor, "Cambió una clave", buscar_nombre_usuario(bd, id));
  return json(nullptr);
}

// Permission comes first, then the actor's own id, then whether the user exists; the row is
// deleted only after all the refusals.
Resultado<json> eliminar_usuario(const Args& a, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  const int64_t id = a.entero("id");
  const auto actor = ctx.estados().perezoso<UsuarioDeTurno>()->actor(a.opt<int64_t>("actorId"));
  if (!es_admin_activo(bd, actor)) return fallo("Solo el administrador puede borrar usuarios.");
  // Reading *actor is valid here because es_admin_activo answers false without one.
  if (*actor == id) return fallo("No te puedes borrar a ti mismo.");
  auto rol = leer_rol(bd, id);
  if (!rol) return fallo(kUsuarioNoExiste);
  if (*rol == kRolAdmin && contar_admins_activos(bd) < 2) return fallo("Tiene que quedar al menos un administrador.");
  // Read before the DELETE, since afterwards there is no row to take the name from for the log.
  std::string nombre = buscar_nombre_usuario(bd, id);
  bd.ejecutar("DELETE FROM usuarios WHERE id = ?1", id);
  escribir_registro_usuarios(bd, actor, "Borró un usuario", nombre);
  return usuarios_a_json(listar_usuarios(bd));
}

}  // namespace

// Ties each command name to its arguments and handler. The argument names and types must match
// what the handler asks for, and those marked `opcional` are the ones it reads with `opt`.
void registrar_comandos_usuarios(TablaComandos& t) {
  using arg::opcional;
  t.registrar("obtener_usuarios", TipoComando::Sincrono, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
    return usuarios_a_json(listar_usuarios(bd));
  });
  t.registrar("crear_usuario", TipoComando::Sincrono,
              {arg::texto("nombre"), arg::texto("rol"), arg::texto("pin"), opcional(arg::entero("actorId"))},
              crear_usuario);
  // leer_cambios turns the "cambios" object into the CambiosUsuario that editar_usuario takes with
  // `get`.
  t.registrar("editar_usuario", TipoComando::Sincrono,
              {arg::entero("id"), arg::registro<CambiosUsuario>("cambios", leer_cambios),
               opcional(arg::entero("actorId"))},
              editar_usuario);
  t.registrar("cambiar_pin_usuario", TipoComando::Sincrono,
              {arg::entero("id"), opcional(arg::texto("pinActual")), arg::texto("pinNuevo"),
               opcional(arg::entero("actorId"))},
              cambiar_pin_usuario);
  t.registrar("eliminar_usuario", TipoComando::Sincrono, {arg::entero("id"), opcional(arg::entero("actorId"))},
              eliminar_usuario);
}

}  // namespace orquil
