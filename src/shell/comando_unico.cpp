#include "shell/comando_unico.hpp"

#include <cstdio>

#include "core/despacho.hpp"
#include "shell/app.hpp"

namespace orquil {

int ejecutar_modo_comando(const std::string& nombre, const std::string& args_json) {
  auto carpeta = resolver_carpeta_datos();
  if (!carpeta) {
    std::fprintf(stderr, "%s\n", carpeta.error().c_str());
    return 1;
  }
  auto hub = std::make_shared<HubEventos>();
  // Events of a single command have no page to go to; they are shown as diagnostics.
  hub->suscribir([](const std::string& n, const json& c) {
    std::fprintf(stderr, "[ORQUIL] evento %s %s\n", n.c_str(), a_texto(c).c_str());
  });
  auto ctx = crear_contexto(*carpeta, hub);
  ctx->usar_en_linea_de_comando();
  // Nothing could be heard before the process ends: no engine, no sound device.
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>(), false);

  Carga carga = json::object();
  std::string texto_args = args_json;
  if (args_json == "-") {
    // A whole day's log is longer than the system lets one argument be.
    texto_args.clear();
    char bloque[65536];
    size_t n;
    while ((n = std::fread(bloque, 1, sizeof bloque, stdin)) > 0) texto_args.append(bloque, n);
    if (std::ferror(stdin)) {
      std::fprintf(stderr, "No se pudieron leer los argumentos de la entrada estándar\n");
      return 1;
    }
  }
  if (!texto_args.empty()) {
    auto doc = parsear_json_estricto(texto_args);
    if (!doc) {
      std::fprintf(stderr, "JSON inválido: %s\n", doc.error().c_str());
      return 1;
    }
    carga = std::move(doc).valor();
  }
  auto r = ejecutar_comando_respuesta(*ctx, nombre, std::move(carga));
  cerrar_aplicacion(*ctx);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::string texto = r->texto();
  texto += '\n';
  std::fwrite(texto.data(), 1, texto.size(), stdout);
  std::fflush(stdout);
  // Detached threads (engine, watchdog) may still run: leave without tearing them down.
  std::_Exit(0);
}

}  // namespace orquil
