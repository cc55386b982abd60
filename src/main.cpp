// Entry: picks the mode (window, server or one command) and starts it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/auxv.h>
#include <unistd.h>

#include "core/errores_sistema.hpp"
#include "core/memoria.hpp"
#include "shell/comando_unico.hpp"
#include "shell/servidor.hpp"
#ifdef ORQUIL_CON_VENTANA
#include "shell/ventana/ventana.hpp"
#endif
#ifdef ORQUIL_PROGRAMA_VENTANA
#include <cerrno>
#include <filesystem>
#endif

namespace {

void uso() {
  std::fprintf(stderr,
               "Uso: orquil [--ventana | --servidor [--puerto N] [--token-nuevo]] | --comando NOMBRE ['{json}' | -]\n");
}

// A server's first commands load the library into memory: tens of megabytes at once, and on a
// fresh process every 4 kB page of them is a fault (about half of a first day's log). The C library
// marks what it maps for its pools and for the blocks it maps on their own for 2 MB pages. It reads
// these settings only when a program starts, so the server starts itself once more with them;
// anyone who set them otherwise keeps theirs, and if the restart fails the program goes on as it is.
// The pools keep the library's own padding: a pool padded to its whole 64 MB gives back nothing its
// threads free at its top (it trims only beyond the padding), so song lists served side by side left
// their pools' memory held for good, and first days measured slower with it, not faster.
// The one-command mode, brief and small, is left alone.
void pedir_paginas_grandes(char** argv) {
  constexpr const char* kAjuste = "glibc.malloc.hugetlb";
  const char* actuales = std::getenv("GLIBC_TUNABLES");
  const std::string antes = actuales ? actuales : "";
  std::string ajustes = antes;
  // A privileged start drops the setting from the environment: restarting would never end.
  if (ajustes.find(kAjuste) != std::string::npos || getauxval(AT_SECURE)) return;
  // Under its own path and not /proc/self/exe, which would rename the process "exe" in ps and top.
  char propio[4096];
  const ssize_t n = readlink("/proc/self/exe", propio, sizeof propio - 1);
  if (n <= 0) return;
  propio[n] = '\0';
  if (!ajustes.empty()) ajustes += ':';
  ajustes += std::string(kAjuste) + "=1";
  if (setenv("GLIBC_TUNABLES", ajustes.c_str(), 1) != 0) return;
  execv(propio, argv);
  if (actuales)
    setenv("GLIBC_TUNABLES", antes.c_str(), 1);
  else
    unsetenv("GLIBC_TUNABLES");
}

bool hay_pantalla() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* d = std::getenv(v);
    if (d && *d) return true;
  }
  return false;
}

#ifdef ORQUIL_PROGRAMA_VENTANA
// Hands this process over to the window program beside this executable, with the same arguments
// (it decides the mode again, and falls back to the server mode itself without a display). Comes
// back only when that program could not be started, having said why.
void pasar_a_la_ventana(char** argv) {
  std::error_code ec;
  auto propio = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "[ORQUIL] No se pudo saber dónde está el programa: %s\n", orquil::texto_error_sistema(ec).c_str());
    return;
  }
  auto ventana = propio.parent_path() / ORQUIL_PROGRAMA_VENTANA;
  execv(ventana.c_str(), argv);
  std::fprintf(stderr, "[ORQUIL] No se pudo abrir el programa de la ventana (%s): %s\n", ventana.c_str(),
               orquil::texto_error_sistema(errno).c_str());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool un_comando = false;
  for (int i = 1; i < argc; ++i) un_comando = un_comando || std::strcmp(argv[i], "--comando") == 0;
  if (!un_comando) pedir_paginas_grandes(argv);
  orquil::ajustar_memoria_del_proceso();
  // A peer that closes a connection must be an error value where it happens, never a signal that
  // ends the station's play-out.
  std::signal(SIGPIPE, SIG_IGN);
  std::string modo;
  long puerto = 0;
  bool token_nuevo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--servidor" || a == "--ventana") {
      modo = a.substr(2);
    } else if (a == "--token-nuevo") {
      token_nuevo = true;
    } else if (a == "--puerto" && i + 1 < argc) {
      char* fin = nullptr;
      puerto = std::strtol(argv[++i], &fin, 10);
      if (*fin != '\0' || puerto < 0 || puerto > 65535) {
        uso();
        return 2;
      }
    } else if (a == "--comando" && i + 1 < argc) {
      std::string nombre = argv[++i];
      std::string args = i + 1 < argc ? argv[++i] : "";
      return orquil::ejecutar_modo_comando(nombre, args);
    } else {
      uso();
      return 2;
    }
  }
  if (modo == "ventana" || (modo.empty() && hay_pantalla())) {
#ifdef ORQUIL_CON_VENTANA
    int rc = orquil::ejecutar_modo_ventana(argc, argv);
    if (rc >= 0) return rc;
    if (modo == "ventana") {
      std::fprintf(stderr, "No se pudo abrir la pantalla\n");
      return 1;
    }
    std::fprintf(stderr, "[ORQUIL] No se pudo abrir la pantalla; se usa el modo servidor\n");
#elif defined(ORQUIL_PROGRAMA_VENTANA)
    pasar_a_la_ventana(argv);
    if (modo == "ventana") return 1;
    std::fprintf(stderr, "[ORQUIL] Se usa el modo servidor\n");
#else
    if (modo == "ventana") {
      std::fprintf(stderr, "Esta copia de ORQUIL se construyó sin la ventana\n");
      return 3;
    }
#endif
  }
  return orquil::ejecutar_modo_servidor(static_cast<uint16_t>(puerto), token_nuevo);
}
