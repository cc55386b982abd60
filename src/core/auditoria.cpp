// The users' audit log and its two commands.
#include "core/auditoria.hpp"

#include <algorithm>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "core/usuarios_comandos.hpp"

namespace orquil {

std::string buscar_nombre_usuario(Bd& bd, std::optional<int64_t> usuario_id) {
  if (!usuario_id) return "";
  auto r = capturar_bd([&] {
    auto s = bd.consultar("SELECT nombre FROM usuarios WHERE id = ?1", *usuario_id);
    return s.paso() ? s.texto(0) : std::string();
  });
  return r ? *r : std::string();
}

void escribir_registro_usuarios(Bd& bd, std::optional<int64_t> usuario_id, std::string_view accion,
                                std::string_view detalle) noexcept {
  try {
    const int64_t ts = ahora_ms();
    std::string nombre = buscar_nombre_usuario(bd, usuario_id);
    // The row and the trim are one commit, so a sign-in or any other action waits on the disk once
    // for its record rather than twice; inside the caller's own transaction they simply join it.
    std::optional<Transaccion> propia;
    if (sqlite3_get_autocommit(bd.crudo()) != 0) propia.emplace(bd, Bloqueo::Inmediato);
    (void)capturar_bd([&] {
      bd.ejecutar(
          "INSERT INTO registro_usuarios (ts_ms, usuario_id, usuario, accion, detalle) VALUES (?1, ?2, ?3, ?4, ?5)",
          ts, usuario_id, nombre, accion, detalle);
    });
    // Trimmed even when the insert failed, so the bound holds whatever happened before.
    (void)capturar_bd([&] {
      bd.ejecutar("DELETE FROM registro_usuarios WHERE id <= (SELECT MAX(id) FROM registro_usuarios) - ?1",
                  kFilasRegistroUsuarios);
    });
    if (propia) propia->confirmar();
  } catch (...) {
    // An audit row is never worth failing the command that did the work.
  }
}

void registrar_comandos_auditoria(TablaComandos& t) {
  t.registrar("anotar_en_registro", TipoComando::Sincrono,
              {arg::opcional(arg::entero("usuarioId")), arg::texto("accion"), arg::texto("detalle")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                escribir_registro_usuarios(*bd, a.opt<int64_t>("usuarioId"), primeros_caracteres(a.texto("accion"), 80),
                                           primeros_caracteres(a.texto("detalle"), 300));
                return json(nullptr);
              });
  t.registrar("obtener_registro_usuarios", TipoComando::Sincrono, {arg::opcional(arg::entero("limite"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                const int64_t limite = std::clamp<int64_t>(a.opt<int64_t>("limite").value_or(200), 1, 2000);
                auto s = bd->consultar(
                    "SELECT ts_ms, usuario, accion, detalle FROM registro_usuarios ORDER BY id DESC LIMIT ?1", limite);
                json filas = json::array();
                while (s.paso())
                  filas.push_back(
                      {{"ts_ms", s.entero(0)}, {"usuario", s.texto(1)}, {"accion", s.texto(2)}, {"detalle", s.texto(3)}});
                return filas;
              });
}

}  // namespace orquil
