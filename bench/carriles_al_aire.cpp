// The on-air commands through the page's server while every other lane and pool is held at once:
// clients that asked for the song list and the commercial report and stopped reading, tests of a
// station that takes the connection and never answers, sixteen voices, the AI requests, a planning
// command, a small read and the worker pool each held by work that does not end. Each on-air
// command (the fill choice with every song of a 35,000-song library as a candidate, the volume,
// the microphone on and off, a cartridge, a crossfade) is timed over its own kept-alive connection
// (goal: its slowest answer within 100 ms, the median of three runs). The first request of each, and
// each alone with nothing held, are printed beside it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/biblioteca_y_reporte.hpp"
#include "../tests/compuerta.hpp"
#include "../tests/emisora_muda.hpp"
#include "apoyo_bench.hpp"
#include "audio/fuentes_relevo.hpp"
#include "audio/medidor_silencio.hpp"
#include "core/base.hpp"
#include "core/bd.hpp"
#include "core/despacho.hpp"
#include "core/eventos.hpp"
#include "metas_bench.hpp"
#include "shell/app.hpp"
#include "shell/servidor.hpp"

using namespace orquil;

namespace {

constexpr int kCanciones = 35000;
constexpr const char* kPermiso = "permiso-de-banco";

int conectar(int puerto, int recepcion = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (recepcion > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recepcion, sizeof recepcion);
  timeval t{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

// A client that asks for an answer, sees it begin and stops reading (closed on destruction).
struct LectorParado {
  LectorParado(int puerto, const std::string& nombre, const std::string& cuerpo) : fd(conectar(puerto, 4096)) {
    const std::string p = "POST /api/cmd/" + nombre + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
                          "\r\nX-Orquil-Token: " + kPermiso +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) +
                          "\r\n\r\n" + cuerpo;
    (void)send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    char b[256];
    empezada = recv(fd, b, sizeof b, 0) > 0;
  }
  ~LectorParado() { close(fd); }
  int fd;
  bool empezada = false;
};

template <class F>
bool esperar(F listo, int ms) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!listo()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ids(int n) {
  std::string s = "[";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
  return s + "]";
}

void BM_OrdenesAlAireConTodoRetenido(benchmark::State& st) {
  setenv("ORQUIL_AUDIO", "nulo", 0);
  auto& tiempos = tiempos_relevo();
  const std::array<int64_t, 4> antes{tiempos.conexion_ms.load(), tiempos.lectura_ms.load(), tiempos.aviso_ms.load(),
                                     tiempos.arranque_ms.load()};
  // The station's tests wait for as long as the benchmark runs.
  for (auto* v : {&tiempos.conexion_ms, &tiempos.lectura_ms, &tiempos.aviso_ms, &tiempos.arranque_ms})
    v->store(600'000);
  auto carpeta = carpeta_temporal();
  prueba::llenar_biblioteca_y_reporte(carpeta, kCanciones, 100000);
  {
    auto hub = std::make_shared<HubEventos>();
    auto ctx = crear_contexto(carpeta, hub);
    preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>(), true);
    prueba::Compuerta compuerta;
    auto& t = ctx->tabla();
    compuerta.registrar(t, "banco_planifica", TipoComando::SincronoLargo);
    compuerta.registrar(t, "banco_lee", TipoComando::Sincrono);
    compuerta.registrar(t, "banco_trabaja", TipoComando::Asincrono);
    compuerta.registrar(t, "banco_voz", TipoComando::AsincronoBloqueante);
    compuerta.registrar(t, "banco_ia", TipoComando::AsincronoIA);
    ServidorPagina servidor(*ctx, hub, kPermiso);
    const int puerto = *servidor.abrir(0);
    std::thread bucle([&] { servidor.correr(); });
    const std::string candidatos = ids(kCanciones);
    const std::vector<std::pair<std::string, std::string>> ordenes = {
        {"elegir_por_reglas", R"({"candidatos":)" + candidatos + R"(,"excluir":[],"offsetMin":0})"},
        {"volumen_audio", R"({"nivel":0.8})"},
        {"encender_microfono", "{}"},
        {"apagar_microfono", "{}"},
        {"disparar_cartucho", R"({"ruta":"/no/existe.mp3","ganancia":1.0,"nivelMusica":0.5})"},
        {"cruzar_a_cancion", R"({"ruta":"/no/existe.mp3","duracion":3.0,"ganancia":1.0})"},
    };
    std::vector<std::unique_ptr<httplib::Client>> clientes;
    for (size_t i = 0; i < ordenes.size(); ++i) {
      clientes.push_back(std::make_unique<httplib::Client>("127.0.0.1", puerto));
      clientes.back()->set_keep_alive(true);
      clientes.back()->set_tcp_nodelay(true);
      clientes.back()->set_read_timeout(60, 0);
    }
    const httplib::Headers cabeceras = {{"X-Orquil-Token", kPermiso}};
    auto pedir = [&](size_t i) {
      auto r =
          clientes[i]->Post(("/api/cmd/" + ordenes[i].first).c_str(), cabeceras, ordenes[i].second, "application/json");
      if (!r || r->status != 200) st.SkipWithError(("sin respuesta de " + ordenes[i].first).c_str());
    };
    // The first of each loads what it keeps (the fill choice reads the whole library into its
    // memory once), timed apart; then each alone, with nothing else running.
    std::vector<metas::Vueltas> primera(ordenes.size()), sola(ordenes.size()), retenida(ordenes.size());
    for (size_t i = 0; i < ordenes.size(); ++i) primera[i].medir([&] { pedir(i); });
    for (int k = 0; k < 10; ++k)
      for (size_t i = 0; i < ordenes.size(); ++i) sola[i].medir([&] { pedir(i); });
    {
      // Real clients and stations first: the song list and the report to readers that stop.
      std::vector<std::unique_ptr<LectorParado>> parados;
      for (int i = 0; i < 8; ++i) parados.push_back(std::make_unique<LectorParado>(puerto, "obtener_biblioteca", "{}"));
      for (int i = 0; i < 2; ++i)
        parados.push_back(std::make_unique<LectorParado>(puerto, "reporte_comercial",
                                                         R"({"desde":"2026-01-01","hasta":"2026-12-31"})"));
      EmisoraMuda emisora;
      const std::string prueba = R"({"tipo":"internet","url":")" + emisora.enlace() + "\"}";
      for (int i = 0; i < 4; ++i)
        (void)despachar_comando(*ctx, "probar_retransmision", json::parse(prueba), [](Resultado<Respuesta>) {});
      // Then every other lane held by work that does not end.
      const int trabajadores = int(std::max(2u, std::thread::hardware_concurrency()));
      auto ocupar = [&](const char* nombre, int veces) {
        for (int i = 0; i < veces; ++i)
          (void)despachar_comando(*ctx, nombre, json::object(), [](Resultado<Respuesta>) {});
      };
      ocupar("banco_planifica", 1);
      ocupar("banco_lee", 1);
      ocupar("banco_trabaja", trabajadores);
      ocupar("banco_voz", 16);
      ocupar("banco_ia", 4);
      auto todo_retenido = [&] { return compuerta.dentro() == 2 + trabajadores + 16 + 4 && emisora.aceptadas() == 4; };
      const bool retenido = esperar(todo_retenido, 60000);
      bool empezadas = true;
      for (auto& l : parados) empezadas = empezadas && l->empezada;
      if (!retenido || !empezadas) st.SkipWithError("no se pudo retener cada carril");

      for (auto _ : st)
        for (size_t i = 0; i < ordenes.size(); ++i) retenida[i].medir([&] { pedir(i); });
      if (!todo_retenido()) st.SkipWithError("un carril se soltó durante la medida");
      compuerta.abrir();
    }
    for (size_t i = 0; i < ordenes.size(); ++i) {
      auto maximo = [](const metas::Vueltas& v) {
        return v.todas().empty() ? 0.0 : *std::max_element(v.todas().begin(), v.todas().end());
      };
      const auto& todas = retenida[i].todas();
      const double peor = maximo(retenida[i]);
      st.counters[ordenes[i].first + "_p50_ms"] = retenida[i].mediana();
      st.counters[ordenes[i].first + "_max_ms"] = peor;
      std::printf(
          "%-20s la primera %.2f ms; sola: mediana %.2f ms, peor %.2f ms; con todo lo demás retenido: mediana %.2f ms, "
          "peor %.2f ms (%zu vueltas)\n",
          ordenes[i].first.c_str(), primera[i].mediana(), sola[i].mediana(), maximo(sola[i]), retenida[i].mediana(),
          peor, todas.size());
      metas::como_maximo(ordenes[i].first + " con todos los demás carriles retenidos, peor respuesta", peor, 100.0,
                         "ms");
    }
    servidor.detener();
    bucle.join();
  }
  tiempos.conexion_ms.store(antes[0]);
  tiempos.lectura_ms.store(antes[1]);
  tiempos.aviso_ms.store(antes[2]);
  tiempos.arranque_ms.store(antes[3]);
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_OrdenesAlAireConTodoRetenido)->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);

}  // namespace

ORQUIL_BENCH_MAIN()
