// Small commands over one kept-alive connection while eight clients that do not take gzip ask for
// the page's largest file again and again: latency of each command (median, p99, worst). Goal:
// p99 at most 20 ms, so no client fetching the page can hold up the commands of the others.
//   bench_pagina_sin_gzip [commands]
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/pagina.hpp"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 400;
  using Reloj = std::chrono::steady_clock;
  // The largest file the build compressed.
  std::string ruta;
  size_t mayor = 0;
  for (const auto& r : orquil::recursos_embebidos())
    if (r.gzip && r.tamano > mayor) {
      mayor = r.tamano;
      ruta = "/" + std::string(r.ruta);
    }
  if (ruta.empty()) {
    std::fprintf(stderr, "la página no tiene archivos comprimidos\n");
    return 1;
  }
  auto datos = carpeta_temporal();
  std::vector<double> ms;
  std::atomic<long> paginas{0};
  {
    ServidorBench s(datos);
    std::atomic<bool> fin{false};
    std::vector<std::thread> lectores;
    for (int i = 0; i < 8; ++i)
      lectores.emplace_back([&] {
        auto c = s.cliente();
        c.set_decompress(false);
        while (!fin) {
          auto r = c.Get(ruta.c_str(), {{"Accept-Encoding", "identity"}});
          if (!r || r->status != 200 || r->body.size() != mayor) {
            std::fprintf(stderr, "la página no llegó entera\n");
            std::exit(1);
          }
          ++paginas;
        }
      });
    auto c = s.cliente();
    const std::string args = R"({"clave":"emisora_nombre"})";
    for (int i = 0; i < n + 20; ++i) {
      auto t0 = Reloj::now();
      auto r = s.pedir(c, "obtener_config_app", args);
      if (!r || r->status != 200) {
        std::fprintf(stderr, "el comando no contestó\n");
        return 1;
      }
      if (i >= 20) ms.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - t0).count());
    }
    fin = true;
    for (auto& t : lectores) t.join();
  }
  std::filesystem::remove_all(datos);
  std::sort(ms.begin(), ms.end());
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%d comandos mientras 8 clientes sin gzip piden %s (%zu bytes): %ld copias servidas\n", n,
              ruta.c_str(), mayor, paginas.load());
  std::printf("  mediana %.2f ms  p99 %.2f ms  peor %.2f ms\n", ms[ms.size() / 2], p99, ms.back());
  metas::como_maximo("comando pequeño con 8 clientes pidiendo la página sin gzip, percentil 99", p99, 20.0, "ms");
  return metas::informar(argv[0]) ? 0 : 1;
}
