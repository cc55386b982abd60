// Entry: picks the mode (window, server or one command) and starts it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/comando_unico.hpp"
#include "shell/servidor.hpp"

namespace {

void uso() {
  std::fprintf(stderr,
               "Uso: orquil [--servidor [--puerto N]] | --comando NOMBRE ['{json}']\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string modo;
  long puerto = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--servidor") {
      modo = "servidor";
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
  // The window arrives with the page platform; until then a display also gets the server mode.
  return orquil::ejecutar_modo_servidor(static_cast<uint16_t>(puerto));
}
