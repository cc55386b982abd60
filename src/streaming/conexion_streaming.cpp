/*
 * Opens the source connection to a Shoutcast or Icecast server and prepares the stereo MP3 encoder
 * for it. conectar_servidor_streaming resolves the host, connects, sets the socket's times and
 * calls iniciar_sesion, which sends the login text and has the reply judged. The functions that
 * build login text and judge replies touch no socket. A failed step comes back as a Resultado with
 * text for the operator.
 */
#include "streaming/conexion_streaming.hpp"

#include <fmt/format.h>

#include <climits>

#include "audio/listas_reproduccion.hpp"
#include "core/codificacion.hpp"
#include "core/rutinas.hpp"

namespace orquil {

Resultado<CodificadorMp3> preparar_codificador_mp3(uint32_t frecuencia, uint32_t bitrate) {
  lame_t l = lame_init();
  if (!l) return fallo(kTextoCodificador);
  // The handle gets its owner before the first setting, so the failing return below closes it too.
  CodificadorMp3 cod(l);
  // LAME takes the rate as an int; a larger value is capped instead of turning negative in the
  // cast.
  int hz = frecuencia > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(frecuencia);
  // lame_init_params has to come last, because it fixes the encoder from the settings made before
  // it.
  if (lame_set_num_channels(l, 2) < 0 || lame_set_in_samplerate(l, hz) < 0 ||
      lame_set_brate(l, bitrate_codificador(bitrate)) < 0 || lame_set_quality(l, 5) < 0 || lame_init_params(l) < 0)
    return fallo(kTextoCodificador);
  return cod;
}

double medir_latencia_servidor(const std::string& servidor, uint16_t puerto, const TiemposConexion& t) {
  std::string host = recortar_espacios(servidor);
  for (uint16_t p : {uint16_t(443), uint16_t(80), puerto}) {
    auto b = buscar_direccion(host, p);
    if (!b.encontrada) continue;
    // The clock starts after the name lookup and anew for each port, so neither the lookup nor an
    // earlier refused port counts in the latency.
    auto inicio = std::chrono::steady_clock::now();
    auto s = conectar_tcp(b.direccion, t.sondeo);
    if (s) return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
  }
  return -1;
}

std::string linea_clave_shoutcast(const ConfigStreaming& c) {
  // With clave "abc" and sid 0 this gives "abc:#1".
  if (es_shoutcast2(c.tipo)) return fmt::format("{}:#{}\r\n", c.clave, sid_efectivo(c.sid));
  return c.clave + "\r\n";
}

std::string cabeceras_shoutcast(const ConfigStreaming& c) {
  // The fields go in unescaped, so they must hold no line break; the empty line at the end closes
  // the headers.
  return fmt::format("content-type:audio/mpeg\r\nicy-name:{}\r\nicy-genre:{}\r\nicy-url:{}\r\nicy-pub:{}\r\nicy-br:{}\r\n\r\n",
                     c.nombre, c.genero, c.url, c.publico ? 1 : 0, c.bitrate);
}

std::string pedido_source_icecast(const ConfigStreaming& c) {
  return fmt::format(
      "SOURCE {} HTTP/1.0\r\nAuthorization: Basic {}\r\nUser-Agent: ORQUIL/1.0\r\nContent-Type: audio/mpeg\r\n"
      "ice-name: {}\r\nice-genre: {}\r\nice-url: {}\r\nice-public: {}\r\nice-audio-info: bitrate={}\r\n\r\n",
      montaje_icecast(c.montaje), codificar_base64(usuario_fuente(c.usuario) + ":" + c.clave), c.nombre, c.genero,
      c.url, c.publico ? 1 : 0, c.bitrate);
}

Resultado<void> juzgar_respuesta_shoutcast(std::string_view recibido) {
  std::string texto = utf8_con_reemplazo(recibido);
  // Only the first two bytes decide, so "OK2" passes too; an empty reply is a refusal.
  if (texto.size() >= 2 && texto.compare(0, 2, "OK") == 0) return {};
  return fallo(fmt::format("El servidor rechazó la conexión (¿contraseña incorrecta?): {}", recortar_espacios(texto)));
}

Resultado<void> juzgar_respuesta_icecast(std::string_view recibido) {
  std::string texto = utf8_con_reemplazo(recibido);
  // Without a line break find gives npos and the whole text is judged.
  std::string linea = texto.substr(0, texto.find('\n'));
  // The leading space ties the match to the start of a number: "HTTP/1.0 200 OK" passes, "1200"
  // does not.
  if (linea.find(" 200") != std::string::npos) return {};
  std::string razon = linea.find("401") != std::string::npos   ? "usuario o contraseña incorrectos"
                      : linea.find("403") != std::string::npos ? "el punto de montaje ya está en uso o no está permitido"
                                                               : linea;
  return fallo(fmt::format("El servidor rechazó la conexión: {}", razon));
}

namespace {

Resultado<void> iniciar_sesion(SocketTcp& s, const ConfigStreaming& c) {
  if (es_shoutcast(c.tipo)) {
    // Shoutcast logs in by turns: the key goes first and the headers follow only after its OK.
    // Icecast gets key and headers in one request.
    if (auto r = s.enviar_todo(linea_clave_shoutcast(c)); !r) return r;
    auto rx = s.recibir(256);
    if (!rx) return fallo(fmt::format("El servidor no respondió: {}", rx.error()));
    if (auto r = juzgar_respuesta_shoutcast(*rx); !r) return r;
    return s.enviar_todo(cabeceras_shoutcast(c));
  }
  if (auto r = s.enviar_todo(pedido_source_icecast(c)); !r) return r;
  auto rx = s.recibir(512);
  if (!rx) return fallo(fmt::format("El servidor no respondió: {}", rx.error()));
  return juzgar_respuesta_icecast(*rx);
}

}  // namespace

Resultado<SocketTcp> conectar_servidor_streaming(const ConfigStreaming& c, const TiemposConexion& t) {
  std::string host = recortar_espacios(c.servidor);
  uint16_t puerto = puerto_fuente(c);
  auto b = buscar_direccion(host, puerto);
  if (!b.error.empty()) return fallo(fmt::format("No se encontró el servidor '{}': {}", c.servidor, b.error));
  if (!b.encontrada) return fallo(fmt::format("No se encontró el servidor '{}'", c.servidor));
  auto s = conectar_tcp(b.direccion, t.conectar);
  if (!s) return fallo(fmt::format("No se pudo conectar con {}:{} ({})", c.servidor, puerto, s.error()));
  s->tiempo_recepcion(t.recibir);
  s->tiempo_envio(t.enviar);
  s->sin_retardo();
  if (auto r = iniciar_sesion(*s, c); !r) return fallo(r.error());
  // The receive time was for the login reply only; the send time stays set for the stream's
  // writes.
  s->tiempo_recepcion(std::chrono::milliseconds(0));
  return std::move(s).valor();
}

}  // namespace orquil
