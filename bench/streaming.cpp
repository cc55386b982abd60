// - The history of one account with half a million rows: reading the newest 500 must stay a short
//   walk of the (cuenta, id) index, whatever the table holds.
// - The whole program playing crossfading MP3s with and without one 128 kbit/s stream to a source
//   sink on loopback (an Icecast login answered, then every byte read and dropped): CPU per core and
//   peak memory of each, so the stream's own share shows.
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../tests/audio_fixturas.hpp"

#include "core/base.hpp"
#include "core/despacho.hpp"
#include "shell/app.hpp"
#include "streaming/historial_streaming.hpp"

using namespace orquil;

namespace {

void BM_HistorialStreaming500de500000(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  {
    auto bd = abrir_base(carpeta).valor();
    asegurar_tabla_eventos_streaming(bd);
    bd.lote("BEGIN");
    auto ins = bd.preparar(
        "INSERT INTO streaming_eventos (cuenta, fecha, tipo, mensaje, duracion_seg) VALUES (?1, ?2, 'conectado', "
        "'Conectado a radio.test:8000 (128 kbps)', 0)");
    for (int i = 0; i < 500000; ++i) {
      ins.bind(1, i % 10 == 0 ? "otra" : "cuenta-1").bind(2, std::to_string(1700000000 + i));
      ins.ejecutar();
      ins.reiniciar();
    }
    bd.lote("COMMIT");
  }
  auto ctx = crear_contexto(carpeta, std::make_shared<HubEventos>());
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>(), false);
  json args = {{"cuenta", "cuenta-1"}, {"limite", 500}};
  for (auto _ : st) {
    auto r = ejecutar_comando(*ctx, "obtener_eventos_streaming", args);
    if (!r || r->size() != 500) st.SkipWithError("no answer");
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_HistorialStreaming500de500000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

class SumideroFuente {
 public:
  SumideroFuente() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto = ntohs(a.sin_port);
    hilo_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!parar_ && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & POLLIN)) continue;
        int c = accept(fd_, nullptr, nullptr);
        char b[8192];
        std::string pedido;
        bool respondido = false;
        pollfd q{c, POLLIN, 0};
        while (!parar_ && poll(&q, 1, 100) >= 0) {
          if (!(q.revents & POLLIN)) continue;
          ssize_t n = recv(c, b, sizeof b, 0);
          if (n <= 0) break;
          bytes += size_t(n);
          if (!respondido) {
            pedido.append(b, size_t(n));
            if (pedido.find("\r\n\r\n") != std::string::npos) {
              send(c, "HTTP/1.0 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
              respondido = true;
            }
          }
        }
        close(c);
      }
    });
  }
  ~SumideroFuente() {
    parar_ = true;
    hilo_.join();
    close(fd_);
  }
  int puerto = 0;
  std::atomic<size_t> bytes{0};

 private:
  int fd_ = -1;
  std::atomic<bool> parar_{false};
  std::thread hilo_;
};

void dormir(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

void orden(const ServidorBench& p, httplib::Client& c, const std::string& nombre, const json& args) {
  (void)p.pedir(c, nombre, args.dump());
}

// CPU share of one core and peak memory while playing for `segundos`, with or without the stream.
void BM_ReproduccionConStreaming(benchmark::State& st) {
  const bool con_stream = st.range(0) == 1;
  auto dir = carpeta_temporal();
  std::vector<std::string> mp3;
  for (double hz : {440.0, 660.0}) {
    mp3.push_back((dir / ("tono" + std::to_string(int(hz)) + ".mp3")).string());
    prueba::escribir_mp3(mp3.back(), prueba::tono(30, hz, 0.5, 2, 44100), 2, 44100);
  }
  SumideroFuente sumidero;
  double kbit_s = 0, cpu = 0;
  for (auto _ : st) {
    ServidorBench p(dir / ("datos" + std::to_string(st.range(0))));
    auto c = p.cliente();
    dormir(1);
    orden(p, c, "reproducir_audio", {{"ruta", mp3[0]}, {"ganancia", 1}});
    if (con_stream) {
      json cuenta = {{"tipo", "icecast"}, {"servidor", "127.0.0.1"}, {"puerto", sumidero.puerto}, {"montaje", "/b"},
                     {"usuario", ""}, {"clave", "x"}, {"sid", 0}, {"bitrate", 128}, {"nombre", "B"},
                     {"genero", ""}, {"url", ""}, {"publico", false}};
      orden(p, c, "iniciar_streaming", {{"id", "b"}, {"config", cuenta}, {"reconectar", true}});
    }
    dormir(5);  // steady state: the stream logged in and the first second encoded
    double c0 = p.cpu();
    const size_t bytes0 = sumidero.bytes;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= 4; ++i) {
      dormir(5);
      orden(p, c, "cruzar_a_cancion", {{"ruta", mp3[i % 2]}, {"duracion", 3}, {"ganancia", 1}});
    }
    dormir(5);
    double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(segundos);
    cpu = 100.0 * (p.cpu() - c0) / segundos;
    kbit_s = double(sumidero.bytes - bytes0) * 8 / 1000 / segundos;
    st.counters["cpu_%_nucleo"] = cpu;
    st.counters["pico_mib"] = double(p.estado("VmHWM")) / 1024.0;
  }
  st.counters["kbit_s_recibidos"] = con_stream ? kbit_s : 0;
  if (!con_stream) metas::guardar_referencia("cpu_sin_stream", cpu);
  if (con_stream) {
    // The stream keeps its rate: within 5 % of 128 kbit/s over the measured time.
    metas::como_minimo("stream de 128 kbit/s: recibido", kbit_s, 128 * 0.95, "kbit/s");
    metas::como_maximo("stream de 128 kbit/s: recibido", kbit_s, 128 * 1.05, "kbit/s");
    if (auto sin = metas::referencia_de("cpu_sin_stream"))
      metas::como_maximo("lo que cuesta un stream (CPU con él − sin él)", cpu - *sin, 5.0, "% de un núcleo");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReproduccionConStreaming)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

ORQUIL_BENCH_MAIN()
