// A relay of a link that arrives faster than real time (a recording served at network speed, with
// a length, in chunks, ended by closing the connection, or never ended): it is read no faster than
// it plays, and what plays is all of it, in order.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "apoyo.hpp"
#include "audio/fuente_relevo.hpp"
#include "audio/fuente_vivo.hpp"
#include "audio/fuentes_relevo.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {
namespace {

// Segments of the recording, each its own tone (a whole number of cycles in 50 ms).
constexpr int kSegmentos = 8;
constexpr int kSegundosPorSegmento = 15;
constexpr int kKbps = 128;
constexpr double kBytesPorSegundo = kKbps * 1000 / 8.0;
double tono_del_segmento(int i) { return 400 + 200 * i; }

// The recording: every segment's tone in turn, as one MP3 made by LAME.
const std::string& grabacion_mp3() {
  static const std::string bytes = [] {
    std::vector<int16_t> pcm;
    for (int i = 0; i < kSegmentos; ++i) {
      auto t = tono(kSegundosPorSegmento, tono_del_segmento(i), 0.5, 2, 44100);
      pcm.insert(pcm.end(), t.begin(), t.end());
    }
    CarpetaTemporal c;
    escribir_mp3(c / "grabacion.mp3", pcm, 2, 44100, kKbps);
    std::ifstream f(c / "grabacion.mp3", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

// How the body's end is told; or never (the connection stays open, as a live station's).
enum class Entrega { ConLargo, PorPedazos, HastaCerrar, SinFin };
const char* nombre(Entrega e) {
  switch (e) {
    case Entrega::ConLargo:
      return "Content-Length";
    case Entrega::PorPedazos:
      return "chunked";
    case Entrega::HastaCerrar:
      return "closed at the end";
    case Entrega::SinFin:
      return "never ended";
  }
  return "";
}

// The local TCP socket of this process whose port is `puerto` (network order), or -1.
int socket_local_con_puerto(uint16_t puerto) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in a{};
    socklen_t largo = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo) == 0 && a.sin_family == AF_INET &&
        a.sin_port == puerto)
      return fd;
  }
  return -1;
}

// A station on 127.0.0.1 that writes the recording as fast as the connection takes it.
class EmisoraDeArchivo {
 public:
  EmisoraDeArchivo(std::string cuerpo, Entrega entrega) : cuerpo_(std::move(cuerpo)), entrega_(entrega) {
    fd_ = escuchar_en_loopback(4, puerto_);
    hilo_ = std::thread([this] { servir(); });
  }
  ~EmisoraDeArchivo() {
    cerrando_ = true;
    shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lk(m_);
      if (cliente_ >= 0) shutdown(cliente_, SHUT_RDWR);
    }
    hilo_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/grabacion.mp3"; }

  // Bytes the relay has taken from its socket: what was sent, less what still waits in the
  // kernel on either side (the client is in this process). Seconds of the recording, roughly.
  double segundos_leidos() {
    std::lock_guard lk(m_);
    if (cliente_ < 0) return double(enviados_) / kBytesPorSegundo;
    int en_salida = 0, en_entrada = 0;
    ioctl(cliente_, SIOCOUTQ, &en_salida);
    sockaddr_in par{};
    socklen_t largo = sizeof par;
    getpeername(cliente_, reinterpret_cast<sockaddr*>(&par), &largo);
    sockaddr_in local{};
    largo = sizeof local;
    if (local_ < 0 || getsockname(local_, reinterpret_cast<sockaddr*>(&local), &largo) != 0 ||
        local.sin_port != par.sin_port)
      local_ = socket_local_con_puerto(par.sin_port);
    if (local_ >= 0) ioctl(local_, SIOCINQ, &en_entrada);
    return double(enviados_ - en_salida - en_entrada) / kBytesPorSegundo;
  }

 private:
  bool escribir(int c, const char* p, size_t n) {
    while (n > 0 && !cerrando_) {
      ssize_t k = send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= size_t(k);
      enviados_ += k;
    }
    return n == 0;
  }
  void servir() {
    while (!cerrando_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      {
        std::lock_guard lk(m_);
        cliente_ = c;
      }
      atender(c);
      {
        std::lock_guard lk(m_);
        cliente_ = -1;
      }
      close(c);
    }
  }
  void atender(int c) {
    std::string pedido;
    char b[1024];
    while (pedido.find("\r\n\r\n") == std::string::npos) {
      ssize_t k = recv(c, b, sizeof b, 0);
      if (k <= 0) return;
      pedido.append(b, size_t(k));
    }
    std::string cabeza = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n";
    if (entrega_ == Entrega::ConLargo) cabeza += "Content-Length: " + std::to_string(cuerpo_.size()) + "\r\n";
    const bool pedazos = entrega_ == Entrega::PorPedazos || entrega_ == Entrega::SinFin;
    if (pedazos) cabeza += "Transfer-Encoding: chunked\r\n";
    if (entrega_ == Entrega::HastaCerrar) cabeza += "Connection: close\r\n";
    cabeza += "\r\n";
    if (!escribir(c, cabeza.data(), cabeza.size())) return;
    for (size_t i = 0; i < cuerpo_.size(); i += 16384) {
      size_t n = std::min<size_t>(16384, cuerpo_.size() - i);
      if (pedazos) {
        char t[32];
        int k = std::snprintf(t, sizeof t, "%zx\r\n", n);
        if (!escribir(c, t, size_t(k))) return;
      }
      if (!escribir(c, cuerpo_.data() + i, n)) return;
      if (pedazos && !escribir(c, "\r\n", 2)) return;
    }
    if (entrega_ != Entrega::SinFin) {
      if (pedazos) escribir(c, "0\r\n\r\n", 5);
      shutdown(c, SHUT_WR);
    }
    // Kept until the relay lets go: the kernel may hold the whole body, and what it holds is not
    // what the relay has read.
    while (!cerrando_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && recv(c, b, sizeof b, 0) <= 0) return;
    }
  }

  std::string cuerpo_;
  Entrega entrega_;
  int fd_ = -1;
  int puerto_ = 0;
  std::mutex m_;
  int cliente_ = -1;
  int local_ = -1;                 // the relay's end of that connection
  std::atomic<long> enviados_{0};  // the response, headers and framing included
  std::atomic<bool> cerrando_{false};
  std::thread hilo_;
};

// What was played, as 50 ms windows of its left channel: the segment heard alone in each, or -1.
class Ventanas {
 public:
  void agregar(const float* estereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
      izq_.push_back(estereo[2 * i]);
      if (izq_.size() < kFrames) continue;
      int oido = -1, cuantos = 0;
      for (int s = 0; s < kSegmentos; ++s)
        if (amplitud(izq_.data(), kFrames, tono_del_segmento(s), 44100) > 0.1) oido = s, ++cuantos;
      v_.push_back(cuantos == 1 ? oido : -1);
      if (cuantos == 1) ++con_tono_;
      izq_.clear();
    }
  }
  // Seconds of the recording played so far (windows of one tone).
  double segundos_con_tono() const { return con_tono_ * 0.05; }
  // The segments in the order they were heard, one entry per run, with the run's length.
  std::vector<std::pair<int, int>> corridas() const {
    std::vector<std::pair<int, int>> r;
    for (int s : v_) {
      if (s < 0) continue;
      if (!r.empty() && r.back().first == s) ++r.back().second;
      else r.push_back({s, 1});
    }
    return r;
  }
  std::string resumen() const {
    std::string t;
    for (auto [s, n] : corridas()) t += std::to_string(s) + "×" + std::to_string(n) + " ";
    return t;
  }

 private:
  static constexpr size_t kFrames = 2205;
  std::vector<float> izq_;
  std::vector<int> v_;
  long con_tono_ = 0;
};

// Every way of ending the body, and none: the relay plays the whole recording, segment after
// segment, and at no moment has it read more than its 20 s (plus what is in transit) ahead of what
// has played. A finite one ends after its last second.
TEST(RelevoRapido, UnaGrabacionServidaDeGolpeSuenaEnteraEnOrdenYSeLeeAlRitmoQueSuena) {
  const std::string& mp3 = grabacion_mp3();
  ASSERT_GT(mp3.size(), size_t(kSegmentos * kSegundosPorSegmento * kBytesPorSegundo * 0.95));
  for (Entrega entrega : {Entrega::ConLargo, Entrega::PorPedazos, Entrega::HastaCerrar, Entrega::SinFin}) {
    SCOPED_TRACE(nombre(entrega));
    EmisoraDeArchivo emisora(mp3, entrega);
    auto buffer = std::make_shared<BufferAudio>();
    std::stop_source parar;
    auto [tx, rx] = crear_canal<InformeFuente>();
    auto termino = std::make_shared<std::atomic<bool>>(false);
    abrir_fuente_relevo("internet", emisora.url(), std::nullopt, nullptr, buffer, parar, std::move(tx),
                        [termino, parar](const std::string&) mutable {
                          termino->store(true);
                          parar.request_stop();
                        });
    auto info = esperar_informe(rx, parar);
    ASSERT_TRUE(info) << info.error();
    FuenteVivo fuente(
        std::make_unique<FuenteRelevo>(buffer, parar, std::make_shared<std::atomic<float>>(0.0f), info->canales,
                                       info->frecuencia, calcular_prellenado(info->frecuencia, info->canales, true)),
        uint32_t(info->frecuencia));
    // Pulled a second at a time, as a mixer far faster than real time would: the relay's reading is
    // judged against what has played, not against the clock.
    Ventanas oido;
    std::vector<float> bloque(2 * 44100);
    double peor_adelanto = 0;  // seconds of the recording read beyond what had played
    bool fin = false;
    const double total = kSegmentos * kSegundosPorSegmento;
    bool a_tiempo = esperar(
        [&] {
          // Measured before the pull, so what the pull lets the relay read next is not yet counted.
          peor_adelanto = std::max(peor_adelanto, emisora.segundos_leidos() - oido.segundos_con_tono());
          size_t n = fuente.leer(bloque.data(), 44100, fin);
          oido.agregar(bloque.data(), n);
          // A link that never ends is followed until its last segment has played whole.
          return fin || (entrega == Entrega::SinFin && oido.segundos_con_tono() >= total - 0.2);
        },
        120000);
    parar.request_stop();
    ASSERT_TRUE(a_tiempo) << "the relay never ended; heard: " << oido.resumen();
    // (A station that goes quiet for good ends too, once its read time runs out.)
    EXPECT_TRUE(termino->load() || entrega == Entrega::SinFin);
    // The 20 s the relay keeps decoded, and what travels between the socket and the decoder (the
    // decoder's 64 KiB read-ahead and the download's hand-over: under 10 s at this rate).
    EXPECT_LE(peor_adelanto, 20 + 10) << "the relay read ahead of what played";
    EXPECT_GT(peor_adelanto, 15) << "the relay did not keep its 20 s ahead";
    auto corridas = oido.corridas();
    ASSERT_EQ(corridas.size(), size_t(kSegmentos)) << oido.resumen();
    for (int s = 0; s < kSegmentos; ++s) {
      EXPECT_EQ(corridas[size_t(s)].first, s) << oido.resumen();
      // A segment's 300 windows, less the ones its edges share with its neighbours.
      EXPECT_GE(corridas[size_t(s)].second, kSegundosPorSegmento * 20 - 3) << oido.resumen();
    }
  }
}

}  // namespace
}  // namespace orquil::prueba
