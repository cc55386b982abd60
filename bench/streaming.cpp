// - The history of one account with half a million rows: reading the newest 500 must stay a short
//   walk of the (cuenta, id) index, whatever the table holds.
// - The whole program playing crossfading MP3s with and without one 128 kbit/s stream to a source
//   sink on loopback (an Icecast login answered, then every byte read and dropped): CPU per core and
//   peak memory of each, so the stream's own share shows.
// - The same play-out with its 128 kbit/s stream to a real icecast2 on loopback, timed in turn with
//   its floor (the same file decoded to the engine rate and LAME called as the stream calls it, on one
//   thread of this process) and with `ffmpeg -re` sending the same file as the same stream (128
//   kbit/s at the engine rate) to the same server, once with ffmpeg's own encoder settings and once
//   with the program's; the file is music-like audio, not a tone.
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "../tests/audio_fixturas.hpp"

#include "audio/capa_nula.hpp"
#include "audio/estado_motor.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "shell/app.hpp"
#include "streaming/conexion_streaming.hpp"
#include "streaming/historial_streaming.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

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


void dormir(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Interleaved stereo 16-bit audio that an MP3 encoder meets on air, not a pure tone: a pure tone,
// the same in both channels, leaves the encoder's side channel empty and its quantization nothing
// to search, so it hides much of what encoding costs and most of what one encoder setting costs over
// another. Chords of harmonic voices panned apart, changing every second, over a bass line, a kick
// on every beat, a snare on every other and a hi-hat on every eighth; peaks near −1 dBFS. The same
// audio every call (a fixed seed).
std::vector<int16_t> musica(double segundos, int frecuencia) {
  const size_t n = size_t(segundos * frecuencia);
  std::vector<float> l(n), r(n);
  std::mt19937 azar(7);
  std::uniform_real_distribution<float> ruido(-1, 1);
  constexpr int kAcordes[4][4] = {{0, 4, 7, 11}, {9, 12, 16, 19}, {5, 9, 12, 16}, {7, 11, 14, 17}};
  constexpr double kPulso = 0.5;
  double fase[5] = {0, 0, 0, 0, 0};
  float ruido_previo = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / frecuencia;
    const int pulso = int(t / kPulso);
    const double en_pulso = t - pulso * kPulso;
    const int* acorde = kAcordes[(pulso / 2) % 4];
    float izq = 0, der = 0;
    for (int v = 0; v < 4; ++v) {
      fase[v] += 2 * M_PI * 220.0 * std::pow(2.0, acorde[v] / 12.0) * (1 + 0.002 * v) / frecuencia;
      float x = 0;
      for (int h = 1; h <= 10; ++h) x += float(std::sin(h * fase[v]) / (h * 1.3));
      const float envolvente = float(0.6 + 0.4 * std::exp(-en_pulso * 6)), lado = 0.2f + 0.2f * float(v);
      izq += x * envolvente * (1 - lado) * 0.12f;
      der += x * envolvente * lado * 0.12f;
    }
    fase[4] += 2 * M_PI * 55.0 * std::pow(2.0, acorde[0] / 12.0) / frecuencia;
    const float bajo = float((std::sin(fase[4]) + 0.3 * std::sin(2 * fase[4])) * 0.25 * std::exp(-en_pulso * 3));
    izq += bajo;
    der += bajo;
    if (en_pulso < 0.15) {
      const float bombo =
          float(std::sin(2 * M_PI * (50 + 80 * std::exp(-en_pulso * 30)) * en_pulso) * std::exp(-en_pulso * 20) * 0.5);
      izq += bombo;
      der += bombo;
    }
    const double en_caja = std::fmod(t + kPulso / 2, kPulso);
    if (en_caja < 0.12 && pulso % 2 == 1) {
      const float caja = ruido(azar) * float(std::exp(-en_caja * 35)) * 0.3f;
      izq += caja * 0.9f;
      der += caja * 1.1f;
    }
    const float r0 = ruido(azar),
                platillo = (r0 - ruido_previo) * float(std::exp(-std::fmod(t, kPulso / 4) * 80)) * 0.08f;
    ruido_previo = r0;
    izq += platillo * 1.2f;
    der += platillo * 0.8f;
    l[i] = izq;
    r[i] = der;
  }
  float pico = 1e-9f;
  for (size_t i = 0; i < n; ++i) pico = std::max({pico, std::fabs(l[i]), std::fabs(r[i])});
  const float g = 0.89f * 32767 / pico;
  std::vector<int16_t> v(n * 2);
  for (size_t i = 0; i < n; ++i) {
    v[2 * i] = int16_t(std::lround(l[i] * g));
    v[2 * i + 1] = int16_t(std::lround(r[i] * g));
  }
  return v;
}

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

// The file `ruta` decoded and resampled to interleaved 16-bit stereo at `frecuencia`, frames handed
// out as asked, from the start again at its end.
class DecodificacionMinima {
 public:
  DecodificacionMinima(const std::string& ruta, int frecuencia) : frecuencia_(frecuencia) {
    if (avformat_open_input(&fmt_, ruta.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt_, nullptr) < 0)
      return;
    const AVCodec* codec = nullptr;
    flujo_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (flujo_ < 0 || !codec) return;
    cod_ = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(cod_, fmt_->streams[flujo_]->codecpar) < 0 ||
        avcodec_open2(cod_, codec, nullptr) < 0)
      return;
    paquete_ = av_packet_alloc();
    cuadro_ = av_frame_alloc();
    listo = true;
  }
  ~DecodificacionMinima() {
    swr_free(&swr_);
    av_frame_free(&cuadro_);
    av_packet_free(&paquete_);
    avcodec_free_context(&cod_);
    avformat_close_input(&fmt_);
  }
  DecodificacionMinima(const DecodificacionMinima&) = delete;

  // `frames` frames into `destino` (2 × frames samples); false when the file gives nothing.
  bool sacar(int16_t* destino, size_t frames) {
    while (pcm_.size() - pos_ < frames * 2) {
      if (pos_ > 0) {
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
      }
      if (!decodificar()) return false;
    }
    std::copy_n(pcm_.begin() + static_cast<std::ptrdiff_t>(pos_), frames * 2, destino);
    pos_ += frames * 2;
    return true;
  }
  bool listo = false;

 private:
  bool decodificar() {
    for (int intentos = 0; intentos < 1000; ++intentos) {
      int r = avcodec_receive_frame(cod_, cuadro_);
      if (r == 0) {
        if (!swr_) {
          AVChannelLayout estereo = AV_CHANNEL_LAYOUT_STEREO;
          if (swr_alloc_set_opts2(&swr_, &estereo, AV_SAMPLE_FMT_S16, frecuencia_, &cuadro_->ch_layout,
                                  AVSampleFormat(cuadro_->format), cuadro_->sample_rate, 0, nullptr) < 0 ||
              swr_init(swr_) < 0)
            return false;
        }
        int cabe = swr_get_out_samples(swr_, cuadro_->nb_samples);
        size_t antes = pcm_.size();
        pcm_.resize(antes + size_t(cabe) * 2);
        auto* out = reinterpret_cast<uint8_t*>(pcm_.data() + antes);
        int hechos =
            swr_convert(swr_, &out, cabe, const_cast<const uint8_t**>(cuadro_->extended_data), cuadro_->nb_samples);
        pcm_.resize(antes + size_t(std::max(hechos, 0)) * 2);
        av_frame_unref(cuadro_);
        if (hechos > 0) return true;
        continue;
      }
      if (r != AVERROR(EAGAIN)) return false;
      int leido = av_read_frame(fmt_, paquete_);
      if (leido == AVERROR_EOF) {  // again from the start, as a station plays one song after another
        av_seek_frame(fmt_, flujo_, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(cod_);
        continue;
      }
      if (leido < 0) return false;
      if (paquete_->stream_index == flujo_) avcodec_send_packet(cod_, paquete_);
      av_packet_unref(paquete_);
    }
    return false;
  }

  int frecuencia_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* cod_ = nullptr;
  AVPacket* paquete_ = nullptr;
  AVFrame* cuadro_ = nullptr;
  SwrContext* swr_ = nullptr;
  int flujo_ = -1;
  std::vector<int16_t> pcm_;
  size_t pos_ = 0;
};

// The least any play-out with this stream must spend: the file decoded to the engine rate and LAME
// called as the stream calls it (quality 5, 128 kbit/s) every 40 ms, a sound server's period, on one
// thread of this process, nothing mixed, nothing sent. Its CPU over `segundos`, % of one core.
std::optional<double> cpu_piso_stream(const std::string& mp3, uint32_t frecuencia, double segundos) {
  std::optional<double> cpu;
  av_log_set_level(AV_LOG_QUIET);  // the file's encoder padding is no news
  std::thread([&] {
    DecodificacionMinima audio(mp3, int(frecuencia));
    auto cod = preparar_codificador_mp3(frecuencia, 128);
    if (!audio.listo || !cod) return;
    std::vector<int16_t> bloque(size_t(frecuencia) * 2);
    std::vector<unsigned char> mp3_salida(1 << 16);
    auto cpu_hilo = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double c0 = cpu_hilo();
    const auto t0 = std::chrono::steady_clock::now();
    const auto fin = t0 + std::chrono::duration<double>(segundos);
    uint64_t hechos = 0;
    for (auto siguiente = t0 + std::chrono::milliseconds(40); siguiente <= fin;
         siguiente += std::chrono::milliseconds(40)) {
      std::this_thread::sleep_until(siguiente);
      auto debido = uint64_t(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * frecuencia);
      size_t frames = std::min<size_t>(debido - hechos, frecuencia);
      if (!audio.sacar(bloque.data(), frames)) return;
      if (lame_encode_buffer_interleaved(cod->crudo(), bloque.data(), int(frames), mp3_salida.data(),
                                         int(mp3_salida.size())) < 0)
        return;
      hechos += frames;
    }
    double pared = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = 100.0 * (cpu_hilo() - c0) / pared;
  }).join();
  return cpu;
}

// Our server playing a 30-s MP3 of music-like audio with its 128 kbit/s stream, its floor at the
// engine rate, and ffmpeg -re sending the same file as the same stream (128 kbit/s at the engine
// rate, which ffmpeg would otherwise leave at the file's 44.1 kHz and so encode a twelfth fewer
// samples, resampling none) to the same icecast2, each measured over 15 s (the program and ffmpeg
// once their source is on the server, each on a process started afresh), in turn, five rounds.
// ffmpeg runs twice a round: as it comes (its encoder at LAME's own default quality, which searches
// harder than the quality the stream uses) for the goal, and with the stream's quality, so the
// figures show what the same work costs each and how close the floor itself comes to the goal.
// Each goal is judged on the median of its rounds' ratios, printed with their range.
void BM_StreamingFrenteAFfmpeg(benchmark::State& st) {
  const std::string meta_piso =
      "CPU reproduciendo con un stream de 128 kbit/s / su piso (decodificar + LAME al mismo paso)";
  const std::string meta_ffmpeg =
      "CPU reproduciendo con un stream de 128 kbit/s / ffmpeg -re del mismo archivo a icecast";
  auto dir = carpeta_temporal();
  const auto mp3 = (dir / "musica.mp3").string();
  prueba::escribir_mp3(mp3, musica(30, 44100), 2, 44100);
  // The rate of the null output the benchmark's server plays on, and so of its engine and stream.
  const uint32_t frecuencia = elegir_frecuencia_motor(CapaNula::Ajustes{}.salidas.front().frecuencia);
  IcecastBench ice;
  if (!ice.listo) st.SkipWithError("icecast2 no arrancó");
  const double ventana = 15;
  auto nuestro = [&](const char* binario) -> std::optional<double> {
    ServidorBench p(dir / "datos", binario);
    auto c = p.cliente();
    json cuenta = {{"tipo", "icecast"}, {"servidor", "127.0.0.1"}, {"puerto", ice.puerto}, {"montaje", "/orquil"},
                   {"usuario", ""}, {"clave", IcecastBench::kClave}, {"sid", 0}, {"bitrate", 128}, {"nombre", "B"},
                   {"genero", ""}, {"url", ""}, {"publico", false}};
    orden(p, c, "reproducir_audio", {{"ruta", mp3}, {"ganancia", 1}});
    orden(p, c, "iniciar_streaming", {{"id", "b"}, {"config", cuenta}, {"reconectar", true}});
    if (!IcecastBench::hasta([&] { return ice.en_el_aire("/orquil"); }, 15)) return std::nullopt;
    return cpu_durante([&] { return cpu_fina(p.pid()); }, [&] { dormir(ventana); });
  };
  // `calidad`: LAME's quality for ffmpeg to use, or none for ffmpeg's own choice.
  auto ffmpeg = [&](std::optional<int> calidad) -> std::optional<double> {
    const std::string montaje = calidad ? "/ffmpeg-q" + std::to_string(*calidad) : "/ffmpeg";
    std::vector<std::string> orden_ffmpeg = {"ffmpeg",
                                             "-nostdin",
                                             "-loglevel",
                                             "quiet",
                                             "-re",
                                             "-i",
                                             mp3,
                                             "-c:a",
                                             "libmp3lame",
                                             "-b:a",
                                             "128k",
                                             "-ar",
                                             std::to_string(frecuencia)};
    if (calidad) orden_ffmpeg.insert(orden_ffmpeg.end(), {"-compression_level", std::to_string(*calidad)});
    orden_ffmpeg.insert(orden_ffmpeg.end(), {"-content_type", "audio/mpeg", "-f", "mp3",
                                             "icecast://source:" + std::string(IcecastBench::kClave) +
                                                 "@127.0.0.1:" + std::to_string(ice.puerto) + montaje});
    ProcesoBench f(orden_ffmpeg);
    if (!IcecastBench::hasta([&] { return ice.en_el_aire(montaje); }, 15)) return std::nullopt;
    double cpu = cpu_durante([&] { return cpu_fina(f.pid()); }, [&] { dormir(ventana); });
    if (!f.vivo()) return std::nullopt;
    return cpu;
  };
  for (auto _ : st) {
    if (!ice.listo) {
      metas::no_medida(meta_piso, 1.2, "×", "icecast2 no arrancó");
      metas::no_medida(meta_ffmpeg, 0.75, "×", "icecast2 no arrancó");
      continue;
    }
    // ORQUIL_BINARIO_ANTES: another build, measured in every round too, against the same floor.
    const char* antes = std::getenv("ORQUIL_BINARIO_ANTES");
    if (antes && !*antes) antes = nullptr;
    std::vector<double> programa, piso, referencia, de_antes, antes_piso, mismos_ajustes, piso_ffmpeg,
        piso_mismos_ajustes, programa_mismos_ajustes;
    for (int ronda = 0; ronda < 5; ++ronda) {
      auto f = ffmpeg(std::nullopt);
      auto s = cpu_piso_stream(mp3, frecuencia, ventana);
      auto p = nuestro(nullptr);
      auto q = ffmpeg(5);
      std::optional<double> a;
      if (antes) a = nuestro(antes);
      if (!p) {
        st.SkipWithError("el stream no llegó");
        break;
      }
      programa.push_back(*p);
      if (s) piso.push_back(*s), metas::como_maximo(meta_piso, *p / *s, 1.2, "×");
      if (f) referencia.push_back(*f), metas::como_maximo(meta_ffmpeg, *p / *f, 0.75, "×");
      if (f && s) piso_ffmpeg.push_back(*s / *f);
      if (q) mismos_ajustes.push_back(*q), programa_mismos_ajustes.push_back(*p / *q);
      if (q && s) piso_mismos_ajustes.push_back(*s / *q);
      if (a) {
        de_antes.push_back(*a);
        if (s) antes_piso.push_back(*a / *s);
      }
    }
    if (!de_antes.empty()) st.counters["cpu_%_nucleo_antes"] = metas::mediana(de_antes);
    if (!antes_piso.empty()) st.counters["razon_piso_antes"] = metas::mediana(antes_piso);
    if (piso.empty()) metas::no_medida(meta_piso, 1.2, "×", "el piso no se pudo medir");
    if (referencia.empty()) metas::no_medida(meta_ffmpeg, 0.75, "×", "ffmpeg no llegó a icecast2");
    if (!programa.empty()) st.counters["cpu_%_nucleo"] = metas::mediana(programa);
    if (!piso.empty()) st.counters["cpu_%_nucleo_piso"] = metas::mediana(piso);
    if (!referencia.empty()) st.counters["cpu_%_nucleo_ffmpeg"] = metas::mediana(referencia);
    if (!mismos_ajustes.empty()) st.counters["cpu_%_nucleo_ffmpeg_q5"] = metas::mediana(mismos_ajustes);
    // The least the goal against ffmpeg could read: the floor alone over ffmpeg, per round.
    auto rango = [](const char* que, const std::vector<double>& v) {
      if (v.empty()) return;
      auto [menor, mayor] = std::minmax_element(v.begin(), v.end());
      std::printf("%s: %.3g × [%.3g–%.3g en %zu vueltas]\n", que, metas::mediana(v), *menor, *mayor, v.size());
    };
    rango("piso / ffmpeg -re", piso_ffmpeg);
    rango("piso / ffmpeg -re con la calidad del stream", piso_mismos_ajustes);
    rango("programa / ffmpeg -re con la calidad del stream", programa_mismos_ajustes);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StreamingFrenteAFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

ORQUIL_BENCH_MAIN()
