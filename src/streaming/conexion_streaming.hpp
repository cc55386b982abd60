#pragma once
// One connection attempt of a stream: the MP3 encoder, the latency probe, the TCP connection and the
// source login of the server's kind.
#include <lame/lame.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/resultado.hpp"
#include "streaming/config_streaming.hpp"
#include "streaming/socket_tcp.hpp"

namespace orquil {

class CodificadorMp3 {
 public:
  explicit CodificadorMp3(lame_t l) : l_(l) {}
  CodificadorMp3(CodificadorMp3&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
  CodificadorMp3& operator=(CodificadorMp3&& o) noexcept {
    std::swap(l_, o.l_);
    return *this;
  }
  CodificadorMp3(const CodificadorMp3&) = delete;
  ~CodificadorMp3() {
    if (l_) lame_close(l_);  // never flushed: a half frame at the end of a session is not worth sending
  }
  lame_t crudo() const { return l_; }
  int bitrate() const { return lame_get_brate(l_); }

 private:
  lame_t l_ = nullptr;
};

inline constexpr const char* kTextoCodificador = "No se pudo preparar el codificador MP3";
Resultado<CodificadorMp3> preparar_codificador_mp3(uint32_t frecuencia, uint32_t bitrate);

struct TiemposConexion {
  std::chrono::milliseconds sondeo{3000};     // each port of the latency probe
  std::chrono::milliseconds conectar{8000};
  std::chrono::milliseconds recibir{8000};    // the login reply
  std::chrono::milliseconds enviar{10000};    // every write, also while streaming
};

// Connect time in ms to the first of 443, 80 and `puerto` that accepts; -1 when none does.
double medir_latencia_servidor(const std::string& servidor, uint16_t puerto, const TiemposConexion& t = {});

// A socket ready to carry MP3 data, or the operator's text of what failed.
Resultado<SocketTcp> conectar_servidor_streaming(const ConfigStreaming& c, const TiemposConexion& t = {});

// The login bytes and the reading of the replies, apart from the socket so they can be checked alone.
std::string linea_clave_shoutcast(const ConfigStreaming& c);
std::string cabeceras_shoutcast(const ConfigStreaming& c);
std::string pedido_source_icecast(const ConfigStreaming& c);
Resultado<void> juzgar_respuesta_shoutcast(std::string_view recibido);
Resultado<void> juzgar_respuesta_icecast(std::string_view recibido);

}  // namespace orquil
