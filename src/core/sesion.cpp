// Sign-in and sign-out at the desk, the throttle of wrong PINs and the administrator recovery.
#include "core/sesion.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/aleatorio.hpp"
#include "core/auditoria.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "core/usuarios.hpp"
#include "core/usuarios_comandos.hpp"

namespace orquil {

void UsuarioDeTurno::fijar(int64_t id) {
  std::lock_guard lk(m_);
  id_ = id;
}

// Comparing first means a late sign-out of an earlier user cannot clear whoever has signed in
// since.
void UsuarioDeTurno::salir(int64_t id) {
  std::lock_guard lk(m_);
  if (id_ == id) id_.reset();
}

std::optional<int64_t> UsuarioDeTurno::actual() const {
  std::lock_guard lk(m_);
  return id_;
}

std::optional<int64_t> UsuarioDeTurno::actor(std::optional<int64_t> nombrado) const {
  std::lock_guard lk(m_);
  // The first test matters: with nobody on duty and nobody named, two empty optionals would
  // compare equal.
  if (nombrado && id_ == nombrado) return nombrado;
  return std::nullopt;
}

IntentosFallidos::IntentosFallidos()
    : reloj_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

// Rounds up so the user is never told 0 seconds. With the last failure at 100000 and now at
// 112500, 17500 ms remain and the answer is 17500 / 1000 + 1 = 18. The block ends once exactly
// kBloqueoMs has passed.
std::optional<int64_t> IntentosFallidos::Acceso::espera_segundos(int64_t usuario_id, int64_t ahora) const {
  for (const auto& e : t_.entradas_) {
    if (e.usuario_id != usuario_id) continue;
    if (e.fallos >= kFallosQueBloquean && ahora - e.ultimo_ms < kBloqueoMs)
      return (e.ultimo_ms + kBloqueoMs - ahora) / 1000 + 1;
    return std::nullopt;
  }
  return std::nullopt;
}

// Each failure also moves ultimo_ms, so the fifth starts a full 30 seconds. A sixth noted 30
// seconds or more after the fifth sets the count back to 1. The count stops at UINT32_MAX, because
// wrapping to 0 would lift the block.
void IntentosFallidos::Acceso::anotar_fallo(int64_t usuario_id, int64_t ahora) {
  for (auto& e : t_.entradas_) {
    if (e.usuario_id != usuario_id) continue;
    // Wrong PINs add up however far apart they are until a block; after a block has run out the
    // count starts again.
    if (ahora - e.ultimo_ms < kBloqueoMs || e.fallos < kFallosQueBloquean)
      e.fallos = e.fallos == UINT32_MAX ? e.fallos : e.fallos + 1;
    else
      e.fallos = 1;
    e.ultimo_ms = ahora;
    return;
  }
  t_.entradas_.push_back({usuario_id, 1, ahora});
}

// A user without an entry has no failures, so removing it resets the count.
void IntentosFallidos::Acceso::olvidar(int64_t usuario_id) {
  std::erase_if(t_.entradas_, [&](const Entrada& e) { return e.usuario_id == usuario_id; });
}

std::string texto_demasiados_intentos(int64_t segundos) {
  return fmt::format("Demasiados intentos. Espera {} segundos.", segundos);
}

namespace {

// Settings row holding "salt:hash" of the current recovery code, written by
// generar_codigo_recuperacion and split again in recuperar_admin.
constexpr const char* kClaveRecuperacion = "usuarios_recuperacion";

// Trimmed, upper-cased (full Unicode mapping) and without spaces, as the operator may type it.
std::string normalizar_codigo(std::string_view codigo) {
  std::string recortado = recortar_espacios(codigo);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(recortado.data(), static_cast<int32_t>(recortado.size())));
  std::string mayusculas;
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "i" would not become "I".
  u.toUpper(icu::Locale::getRoot()).toUTF8String(mayusculas);
  // Only spaces go. Hyphens stay because the stored hash covers them: " ab12-cd34-ef56 " becomes
  // "AB12-CD34-EF56".
  std::erase(mayusculas, ' ');
  return mayusculas;
}

// Signs a user in: throttle, row lookup, PIN check, then the record and the turn. The turn is set
// last, so any earlier failure leaves the user already at the desk in place.
Resultado<json> entrar_usuario(const Args& a, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  const int64_t id = a.entero("id");
  const int64_t ahora = ahora_ms();
  auto intentos = ctx.estados().perezoso<IntentosFallidos>();
  // Two clocks on purpose: wall time goes into the database as the time of entry, while the
  // throttle compares only times from its own monotonic clock.
  const int64_t ahora_mono = intentos->ahora();
  if (auto s = intentos->bloquear().espera_segundos(id, ahora_mono)) return fallo(texto_demasiados_intentos(*s));

  struct Fila {
    std::string hash, sal;
    bool activo;
  };
  auto fila = capturar_bd([&]() -> std::optional<Fila> {
    auto s = bd.consultar("SELECT pin_hash, sal, activo FROM usuarios WHERE id = ?1", id);
    if (!s.paso()) return std::nullopt;
    return Fila{s.texto(0), s.texto(1), s.entero(2) != 0};
  });
  // The outer test catches a database error, the inner one a missing row; both give the same
  // answer.
  if (!fila || !*fila) return fallo(kUsuarioNoExiste);
  if (!(*fila)->activo) return fallo("Este usuario está desactivado. Habla con el administrador.");

  bool correcta;
  {
    // The PIN is checked and its outcome counted under one hold of the lock. The scope ends before
    // the audit record, so database writes do not keep the list locked.
    auto acceso = intentos->bloquear();
    correcta = hashes_iguales(calcular_hash_clave(recortar_espacios(a.texto("pin")), (*fila)->sal), (*fila)->hash);
    if (correcta)
      acceso.olvidar(id);
    else
      acceso.anotar_fallo(id, ahora_mono);
  }
  if (!correcta) {
    escribir_registro_usuarios(bd, id, "Clave equivocada", "");
    return fallo("Clave equivocada.");
  }
  {
    // The time of entry and its record in one commit: the disk is waited on once per sign-in.
    Transaccion t(bd, Bloqueo::Inmediato);
    bd.ejecutar("UPDATE usuarios SET ultimo_ms = ?1 WHERE id = ?2", ahora, id);
    escribir_registro_usuarios(bd, id, "Entró de turno", "");
    // An audit row that failed never fails the sign-in: when its error took the transaction with
    // it (a full disk), the time of entry is written on its own, as it would be without the row.
    if (sqlite3_get_autocommit(bd.crudo()) == 0) t.confirmar();
    else bd.ejecutar("UPDATE usuarios SET ultimo_ms = ?1 WHERE id = ?2", ahora, id);
  }
  // Read again after the update so that the answer carries the new time of entry.
  auto u = exigir_usuario(listar_usuarios(bd), id);
  if (!u) return fallo(u.error());
  ctx.estados().perezoso<UsuarioDeTurno>()->fijar(id);
  return usuario_a_json(*u);
}

Resultado<json> salir_usuario(const Args& a, Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  escribir_registro_usuarios(*bd, a.entero("id"), "Salió de turno", "");
  // Does nothing when the named user is not the one on duty.
  ctx.estados().perezoso<UsuarioDeTurno>()->salir(a.entero("id"));
  return json(nullptr);
}

// Resets the administrator's PIN against the stored recovery code. The new PIN is validated first,
// so a bad one is refused before the code is looked at. On success generar_codigo_recuperacion
// overwrites the stored code, so the one just used stops working and the answer carries its
// replacement.
Resultado<json> recuperar_admin(const Args& a, Contexto& ctx) {
  auto base = abrir_base(ctx);
  if (!base) return fallo(base.error());
  Bd& bd = *base;
  std::string pin_nuevo = recortar_espacios(a.texto("pinNuevo"));
  if (auto v = validar_clave(pin_nuevo); !v) return fallo(v.error());

  auto guardado = leer_config(bd, kClaveRecuperacion);
  if (!guardado) return fallo("No hay código de recuperación guardado.");
  // Splits at the first colon, "a1b2:ff00" giving salt "a1b2" and hash "ff00", so a salt must not
  // contain one.
  auto dos_puntos = guardado->find(':');
  if (dos_puntos == std::string::npos) return fallo("Código de recuperación dañado.");
  std::string sal = guardado->substr(0, dos_puntos);
  std::string hash = guardado->substr(dos_puntos + 1);
  if (!hashes_iguales(calcular_hash_clave(normalizar_codigo(a.texto("codigo")), sal), hash))
    return fallo("Ese código de recuperación no es el correcto.");

  auto admin = capturar_bd([&]() -> std::optional<int64_t> {
    // With several administrators the one with the lowest id is recovered, even if deactivated;
    // the update below makes it active again.
    auto s = bd.consultar("SELECT id, nombre FROM usuarios WHERE rol = 'admin' ORDER BY id LIMIT 1");
    if (!s.paso()) return std::nullopt;
    return s.entero(0);
  });
  if (!admin || !*admin) return fallo("No hay administrador.");
  const int64_t admin_id = **admin;

  auto nueva = nueva_sal(16);
  if (!nueva) return fallo(nueva.error());
  bd.ejecutar("UPDATE usuarios SET pin_hash = ?1, sal = ?2, activo = 1 WHERE id = ?3",
              calcular_hash_clave(pin_nuevo, *nueva), *nueva, admin_id);
  escribir_registro_usuarios(bd, admin_id, "Recuperó la clave del administrador", "");
  // The administrator who just proved the code is the one at the desk.
  ctx.estados().perezoso<UsuarioDeTurno>()->fijar(admin_id);
  auto codigo = generar_codigo_recuperacion(bd);
  if (!codigo) return fallo(codigo.error());
  return json{{"usuarios", usuarios_a_json(listar_usuarios(bd))}, {"codigo_recuperacion", *codigo}};
}

}  // namespace

// Six random bytes give twelve hex digits: 0a 1b 2c 3d 4e 5f becomes "0A1B-2C3D-4E5F". The letters
// must be upper case before hashing, since normalizar_codigo upper-cases what is typed.
Resultado<std::string> generar_codigo_recuperacion(Bd& bd) {
  auto bytes = generar_bytes_aleatorios(6);
  if (!bytes) return fallo(bytes.error());
  std::string hex = bytes_a_hex(*bytes);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c; });
  std::string codigo = fmt::format("{}-{}-{}", hex.substr(0, 4), hex.substr(4, 4), hex.substr(8, 4));
  auto sal = nueva_sal(8);
  if (!sal) return fallo(sal.error());
  std::string valor = fmt::format("{}:{}", *sal, calcular_hash_clave(codigo, *sal));
  // The code is returned only once its hash is saved. It cannot be recovered from the row later,
  // so the caller has to show it now.
  auto r = capturar_bd([&] { guardar_config(bd, kClaveRecuperacion, valor); });
  if (!r) return fallo(r.error());
  return codigo;
}

// The argument names declared here must match the ones the handlers look up, such as "pinNuevo" in
// recuperar_admin.
void registrar_comandos_sesion(TablaComandos& t) {
  t.registrar("entrar_usuario", TipoComando::Sincrono, {arg::entero("id"), arg::texto("pin")}, entrar_usuario);
  t.registrar("salir_usuario", TipoComando::Sincrono, {arg::entero("id")}, salir_usuario);
  t.registrar("recuperar_admin", TipoComando::Sincrono, {arg::texto("codigo"), arg::texto("pinNuevo")},
              recuperar_admin);
}

}  // namespace orquil
