#pragma once
// Outside stations as small HTTP servers on 127.0.0.1: an endless MP3 paced like a live stream,
// chains of M3U/PLS playlists, an HLS list, a web page, a body that stops, a missing page, and a
// port that accepts connections but never answers.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {

// One second of a 440 Hz tone at that level, stereo 44.1 kHz, 128 kbps.
inline std::string mp3_de_un_segundo(double amplitud) {
  CarpetaTemporal c;
  auto ruta = c / "tono.mp3";
  escribir_mp3(ruta, tono(1.0, 440, amplitud, 2, 44100), 2, 44100, 128);
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// At half scale.
inline const std::string& segundo_mp3() {
  static const std::string bytes = mp3_de_un_segundo(0.5);
  return bytes;
}

// One MP3 file of `segundos` seconds of the same tone (made once per length).
inline std::string mp3_de_segundos(int segundos) {
  static std::mutex m;
  static std::map<int, std::string> hechos;
  std::lock_guard lk(m);
  auto& bytes = hechos[segundos];
  if (bytes.empty()) {
    CarpetaTemporal c;
    auto ruta = c / "largo.mp3";
    escribir_mp3(ruta, tono(segundos, 440, 0.5, 2, 44100), 2, 44100, 128);
    std::ifstream f(ruta, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  return bytes;
}

// Three seconds of 5.1 FLAC at 48 kHz with a half-scale tone in the centre channel alone.
inline const std::string& centro_51_flac() {
  static const std::string bytes = [] {
    CarpetaTemporal c;
    auto ruta = c / "centro.flac";
    escribir_con_ffmpeg(ruta, tono_en_el_centro(3.0, 1000, 0.5, 48000), 6, 48000, "flac", "flac");
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

// A Matroska file with one second of video and no audio at all (made by the ffmpeg tool).
inline const std::string& solo_video_mkv() {
  static const std::string bytes = [] {
    CarpetaTemporal c;
    auto ruta = c / "video.mkv";
    std::string orden = "ffmpeg -nostdin -v error -f lavfi -i color=c=black:s=16x16:d=1 -c:v ffv1 -f matroska '" +
                        ruta.string() + "'";
    if (std::system(orden.c_str()) != 0) return std::string();
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

class EmisoraFalsa {
 public:
  EmisoraFalsa() {
    // Made before serving, so a slow ffmpeg under load never looks like a silent station.
    solo_video_mkv();
    // Live: two seconds at once (as a station's burst-on-connect), then one second per second.
    s_.Get("/vivo.mp3", [this](const httplib::Request&, httplib::Response& r) { flujo(r, -1); });
    // Live, after 700 ms without a word.
    s_.Get("/tarda.mp3", [this](const httplib::Request&, httplib::Response& r) {
      ++pedidos_lentos_;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      flujo(r, -1);
    });
    // Three seconds, then the body ends.
    s_.Get("/se-corta.mp3", [this](const httplib::Request&, httplib::Response& r) { flujo(r, 3); });
    // A finite file of that many seconds, sent at once (a recording behind a link).
    s_.Get(R"(/entero/(\d+)\.mp3)", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content(mp3_de_segundos(std::stoi(q.matches[1])), "audio/mpeg");
    });
    s_.Get("/centro.flac", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(centro_51_flac(), "audio/flac");
    });
    s_.Get(R"(/cadena/(\d+)\.(m3u|pls))", [this](const httplib::Request& q, httplib::Response& r) {
      int n = std::stoi(q.matches[1]);
      std::string destino = n > 1 ? url("/cadena/" + std::to_string(n - 1) + (n % 2 ? ".m3u" : ".pls")) : url("/vivo.mp3");
      if (q.matches[2] == "pls")
        r.set_content("[playlist]\nNumberOfEntries=1\nFile1=" + destino + "\nTitle1=Prueba\nLength1=-1\nVersion=2\n",
                      "audio/x-scpls");
      else
        r.set_content("#EXTM3U\n#EXTINF:-1,Prueba\n# comentario\n" + destino + "\n", "audio/x-mpegurl");
    });
    s_.Get("/hls.m3u8", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\nsegmento1.ts\n",
                    "application/vnd.apple.mpegurl");
    });
    s_.Get("/pagina", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<html><body>Escucha en vivo</body></html>", "text/html; charset=utf-8");
    });
    s_.Get("/solo-video", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(solo_video_mkv(), "video/x-matroska");
    });
    s_.Get("/ruido", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(20000, 'x'), "audio/mpeg");
    });
    puerto = s_.bind_to_any_port("127.0.0.1");
    hilo_ = std::thread([this] { s_.listen_after_bind(); });
    while (!s_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EmisoraFalsa() {
    cerrando_ = true;
    s_.stop();
    hilo_.join();
  }

  std::string url(const std::string& ruta) const { return "http://127.0.0.1:" + std::to_string(puerto) + ruta; }

  // How many requests for the slow station have come in.
  int pedidos_lentos() const { return pedidos_lentos_; }

  int puerto = 0;

 private:
  void flujo(httplib::Response& r, int segundos) {
    r.set_header("icy-name", "Radio|Prueba");
    r.set_header("icy-br", "128");
    r.set_chunked_content_provider("audio/mpeg", [this, segundos, enviados = 0](size_t, httplib::DataSink& sink) mutable {
      if (cerrando_ || (segundos >= 0 && enviados >= segundos)) {
        sink.done();
        return true;
      }
      if (enviados >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(900));
      ++enviados;
      const auto& mp3 = segundo_mp3();
      return sink.write(mp3.data(), mp3.size());
    });
  }

  httplib::Server s_;
  std::thread hilo_;
  std::atomic<bool> cerrando_{false};
  std::atomic<int> pedidos_lentos_{0};
};

// Accepts TCP connections (the kernel completes them) and never reads or answers.
class PuertoMudo {
 public:
  PuertoMudo() { fd_ = escuchar_en_loopback(8, puerto); }
  ~PuertoMudo() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto) + "/vivo.mp3"; }
  int puerto = 0;

 private:
  int fd_ = -1;
};

}  // namespace orquil::prueba
