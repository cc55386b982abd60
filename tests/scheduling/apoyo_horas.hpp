#pragma once
// Support for the hour-structure suites: a direct connection to the test's own database, for
// reading what the commands stored and for writing rows the commands would never write.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "binario_prueba.hpp"

namespace orquil::prueba {

inline Bd base_de(ContextoPrueba& p) {
  auto bd = abrir_base(p.carpeta.ruta() / "datos");
  if (!bd) throw std::runtime_error(bd.error());
  return std::move(bd).valor();
}

// One integer of a single-row query.
inline int64_t contar(Bd& bd, const std::string& sql) {
  auto s = bd.preparar(sql);
  if (!s.paso()) return -1;
  return s.entero(0);
}

// The record `base` with the members of `cambios` replaced or added.
inline json con(json base, const json& cambios) {
  for (auto& [k, v] : cambios.items()) base[k] = v;
  return base;
}

// Each argument is refused by the decoder, before the command runs.
inline void esperar_rechazos(ContextoPrueba& p, const std::string& comando, const std::string& clave,
                             std::initializer_list<json> malos) {
  const std::string texto = "invalid args `" + clave + "` for command `" + comando + "`";
  for (const auto& m : malos) {
    SCOPED_TRACE(m.dump());
    EXPECT_NE(p.error(comando, {{clave, m}}).find(texto), std::string::npos);
  }
}

// One case of a save command's table: `cambios` over a valid record; `error` empty when the save
// must succeed, and then `esperado` holds members of the one record listed.
struct CasoGuardado {
  const char* caso;
  json cambios;
  std::string error;
  json esperado;
};

// Runs the case on a fresh data folder. A refused save answers its text and leaves every table of
// `tablas` empty; an accepted one lists one record, the same list the read command `lectura`
// answers, and `despues` may look further at the stored rows.
inline void probar_guardado(const CasoGuardado& c, const json& valido, const std::string& comando,
                            const std::string& clave, const std::string& lectura,
                            std::initializer_list<const char*> tablas,
                            const std::function<void(Bd&, const json&)>& despues = {}) {
  SCOPED_TRACE(c.caso);
  ContextoPrueba p;
  const json registro = con(valido, c.cambios);
  if (!c.error.empty()) {
    EXPECT_EQ(p.error(comando, {{clave, registro}}), c.error);
    auto bd = base_de(p);
    for (const char* t : tablas) EXPECT_EQ(contar(bd, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
    return;
  }
  json lista = p.ok(comando, {{clave, registro}});
  ASSERT_EQ(lista.size(), 1u);
  for (auto& [k, v] : c.esperado.items()) EXPECT_EQ(lista[0][k], v) << k;
  EXPECT_EQ(p.ok(lectura), lista);
  if (despues) {
    auto bd = base_de(p);
    despues(bd, lista);
  }
}

// The value of a server answer that must be a success.
inline json valor_de(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << respuesta;
  return respuesta.value("valor", json());
}

// `orquil --comando NOMBRE ['{json}']` on a data folder: its standard output and exit status.
inline std::pair<std::string, int> comando_suelto(const std::filesystem::path& datos, const std::string& nombre,
                                                  const std::string& args = "") {
  std::string linea = "ORQUIL_DATOS='" + datos.string() + "' ORQUIL_AUDIO=nulo '" + std::string(ORQUIL_BINARIO) + "' --comando " + nombre;
  if (!args.empty()) linea += " '" + args + "'";
  FILE* f = popen(linea.c_str(), "r");
  if (!f) return {"", -1};
  std::string salida;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) salida.append(buf, n);
  int estado = pclose(f);
  return {salida, WIFEXITED(estado) ? WEXITSTATUS(estado) : -1};
}

}  // namespace orquil::prueba
