// - The history of one account with half a million rows: reading the newest 500 must stay a short
//   walk of the (cuenta, id) index, whatever the table holds.
// - The whole program playing crossfading MP3s with and without one 128 kbit/s stream to a source
//   sink on loopback (an Icecast login answered, then every byte read and dropped): CPU per core and
//   peak memory of each, so the stream's own share shows.
// - The same play-out with its 128 kbit/s stream to a real icecast2 on loopback against
//   `ffmpeg -re` encoding the same file to the same server, timed in turn (goal: at most half its CPU).
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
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

// A real icecast2 on 127.0.0.1, its configuration and logs in a temporary folder; killed on destruction.
class IcecastBench {
 public:
  static constexpr const char* kClave = "fuente-bench";
  IcecastBench() {
    // icecast2 drops to nobody: the folder must be reachable and its log folder writable by it.
    chmod(carpeta_.c_str(), 0755);
    std::filesystem::create_directories(carpeta_ / "log");
    chmod((carpeta_ / "log").c_str(), 0777);
    std::random_device azar;
    for (int i = 0; i < 200 && puerto == 0; ++i) {
      int p = 20000 + int(azar() % 12000);
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(p));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) puerto = p;
      close(fd);
    }
    std::ofstream(carpeta_ / "icecast.xml")
        << "<icecast><location>bench</location><admin>a@b</admin>"
        << "<limits><clients>10</clients><sources>4</sources><burst-on-connect>0</burst-on-connect></limits>"
        << "<authentication><source-password>" << kClave << "</source-password>"
        << "<admin-user>admin</admin-user><admin-password>admin-bench</admin-password></authentication>"
        << "<hostname>127.0.0.1</hostname><listen-socket><port>" << puerto
        << "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
        << "<paths><basedir>/usr/share/icecast2</basedir><logdir>" << (carpeta_ / "log").string()
        << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
        << "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>"
        << "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
        << "</icecast>";
    proceso_.emplace(std::vector<std::string>{"icecast2", "-c", (carpeta_ / "icecast.xml").string()});
    listo = hasta([&] { return estado().is_object(); }, 15);
  }
  ~IcecastBench() {
    proceso_.reset();
    std::filesystem::remove_all(carpeta_);
  }
  json estado() const {
    httplib::Client c("127.0.0.1", puerto);
    c.set_connection_timeout(0, 300000);
    auto r = c.Get("/status-json.xsl");
    if (!r || r->status != 200) return nullptr;
    auto j = json::parse(r->body, nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
  }
  // Whether a source is sending to `montaje`.
  bool en_el_aire(const std::string& montaje) const {
    json e = estado();
    if (!e.is_object() || !e["icestats"].contains("source")) return false;
    json f = e["icestats"]["source"];
    if (f.is_object()) f = json::array({f});
    for (auto& s : f)
      if (s.value("listenurl", "").ends_with(montaje)) return true;
    return false;
  }
  // Polls `condicion` until it holds or `segundos` pass.
  template <class F>
  static bool hasta(F&& condicion, double segundos) {
    auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
    while (std::chrono::steady_clock::now() < limite) {
      if (condicion()) return true;
      dormir(0.2);
    }
    return false;
  }
  int puerto = 0;
  bool listo = false;

 private:
  std::filesystem::path carpeta_ = carpeta_temporal();
  std::optional<ProcesoBench> proceso_;
};

// Our server playing a 30-s MP3 with its 128 kbit/s stream, and ffmpeg -re encoding the same file
// at the same rate to the same icecast2, each on a process started afresh and measured over 15 s
// once its source is on the server, three times in turn.
void BM_StreamingFrenteAFfmpeg(benchmark::State& st) {
  const std::string meta = "CPU reproduciendo con un stream de 128 kbit/s / ffmpeg -re del mismo archivo a icecast";
  auto dir = carpeta_temporal();
  const auto mp3 = (dir / "tono.mp3").string();
  prueba::escribir_mp3(mp3, prueba::tono(30, 440, 0.5, 2, 44100), 2, 44100);
  IcecastBench ice;
  if (!ice.listo) st.SkipWithError("icecast2 no arrancó");
  const double ventana = 15;
  auto nuestro = [&] {
    ServidorBench p(dir / "datos");
    auto c = p.cliente();
    json cuenta = {{"tipo", "icecast"}, {"servidor", "127.0.0.1"}, {"puerto", ice.puerto}, {"montaje", "/orquil"},
                   {"usuario", ""}, {"clave", IcecastBench::kClave}, {"sid", 0}, {"bitrate", 128}, {"nombre", "B"},
                   {"genero", ""}, {"url", ""}, {"publico", false}};
    orden(p, c, "reproducir_audio", {{"ruta", mp3}, {"ganancia", 1}});
    orden(p, c, "iniciar_streaming", {{"id", "b"}, {"config", cuenta}, {"reconectar", true}});
    if (!IcecastBench::hasta([&] { return ice.en_el_aire("/orquil"); }, 15)) st.SkipWithError("el stream no llegó");
    return cpu_durante([&] { return p.cpu(); }, [&] { dormir(ventana); });
  };
  auto ffmpeg = [&]() -> std::optional<double> {
    ProcesoBench f({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-i", mp3, "-c:a", "libmp3lame", "-b:a", "128k",
                    "-content_type", "audio/mpeg", "-f", "mp3",
                    "icecast://source:" + std::string(IcecastBench::kClave) + "@127.0.0.1:" +
                        std::to_string(ice.puerto) + "/ffmpeg"});
    if (!IcecastBench::hasta([&] { return ice.en_el_aire("/ffmpeg"); }, 15)) return std::nullopt;
    double cpu = cpu_durante([&] { return f.cpu(); }, [&] { dormir(ventana); });
    if (!f.vivo()) return std::nullopt;
    return cpu;
  };
  for (auto _ : st)
    meta_cpu(st, meta, ice.listo ? cpu_intercalada(3, nuestro, ffmpeg) : std::nullopt, "ffmpeg",
             "ffmpeg no llegó a icecast2");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StreamingFrenteAFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

ORQUIL_BENCH_MAIN()
