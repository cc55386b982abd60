// The "internet" relay source: a download thread fetches the link (following playlists) and
// hands the body on chunk by chunk; a decode thread turns the bytes into samples. The decoder
// reads through our own byte reader with its demuxer whitelist, so a station's bytes cannot make
// FFmpeg open anything else.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/decodificador.hpp"
#include "core/hilos.hpp"
#include "audio/fuentes_relevo.hpp"
#include "audio/listas_reproduccion.hpp"
#include "audio/textos_relevo.hpp"
#include "core/http_cliente.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

// The download's one word to the decoder: the reply's headers, or why there is no stream.
struct AvisoDescarga {
  bool error = false;
  std::string texto;  // the error's text
  std::string tipo, nombre, br, url;
};

using Pieza = std::string;

// What the download has handed on and the decoder not yet taken. The download waits while this
// passes kMaximoEnCamino, so it reads no faster than the decoder takes, and the decoder no faster
// than the relay plays: a station that sends faster than real time is held back at the socket.
// Small, since it only fills while the decoder waits for room.
struct EnCamino {
  std::atomic<size_t> bytes{0};
};
constexpr size_t kMaximoEnCamino = 32 * 1024;

// The client's own texts for a failed connection already say "No se pudo conectar: …".
std::string texto_conexion(const std::string& error) {
  const std::string prefijo = "No se pudo conectar: ";
  return error.rfind(prefijo, 0) == 0 ? error : prefijo + error;
}

std::string cabecera(const RespuestaHttp& r, std::string_view nombre) {
  const std::string* v = r.cabecera(nombre);
  return v ? *v : std::string();
}

// The download thread.
void descargar_emisora(std::string enlace, std::stop_source parar, EnviadorCanal<AvisoDescarga> aviso,
                       EnviadorCanal<Pieza> bloques, std::shared_ptr<EnCamino> en_camino) {
  OpcionesHttp o;
  o.conexion = std::chrono::milliseconds(tiempos_relevo().conexion_ms.load());
  o.lectura = std::chrono::milliseconds(tiempos_relevo().lectura_ms.load());
  o.total = std::chrono::milliseconds(0);  // a stream never ends by itself
  o.max_bytes = 0;                         // the stream is passed on; a playlist is capped below
  auto cliente = ClienteHttp::crear(o);
  if (!cliente) {
    (void)aviso.enviar(AvisoDescarga{true, texto_conexion(cliente.error()), {}, {}, {}, {}});
    return;
  }
  auto token = parar.get_token();
  int listas = 0;
  while (true) {
    PeticionHttp p;
    p.url = enlace;
    p.cabeceras = {{"Icy-MetaData", "0"}, {"User-Agent", "ORQUIL/1.0"}};
    enum class Modo { Nada, Lista, Flujo } modo = Modo::Nada;
    std::optional<std::string> error;
    std::string lista;
    auto r = cliente->enviar_en_flujo(
        p,
        [&](const RespuestaHttp& c) {
          if (c.estado < 200 || c.estado > 299) {
            error = fmt::format("La emisora respondió con un error ({})", texto_estado_http(c.estado));
            return false;
          }
          std::string tipo = minusculas_ascii(cabecera(c, "content-type"));
          if (tipo.find("text/html") != std::string::npos) {
            error =
                "Ese link es de una página web, no del streaming. Busca el link directo, o usa 🖥 Sonido de la "
                "computadora y pon la página a sonar.";
            return false;
          }
          if (es_lista_reproduccion(tipo, enlace)) {
            modo = Modo::Lista;
            return true;
          }
          modo = Modo::Flujo;
          return aviso
              .enviar(AvisoDescarga{false,
                                    {},
                                    limpiar_cabecera(cabecera(c, "content-type")),
                                    limpiar_cabecera(cabecera(c, "icy-name")),
                                    limpiar_cabecera(cabecera(c, "icy-br")),
                                    enlace})
              .ok();
        },
        [&](std::string_view pieza) {
          if (modo == Modo::Lista) {
            lista.append(pieza);
            return lista.size() < kMaximoLista;
          }
          while (en_camino->bytes.load() > kMaximoEnCamino) {
            if (token.stop_requested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (token.stop_requested()) return false;
          if (pieza.empty()) return true;
          en_camino->bytes += pieza.size();
          return bloques.enviar(Pieza(pieza)).ok();
        },
        token);
    if (error) {
      (void)aviso.enviar(AvisoDescarga{true, *error, {}, {}, {}, {}});
      return;
    }
    if (modo == Modo::Flujo || token.stop_requested()) return;  // the body ended or broke: the decoder sees the end
    if (modo == Modo::Nada) {
      (void)aviso.enviar(AvisoDescarga{true, texto_conexion(r ? std::string("sin respuesta") : r.error()), {}, {}, {}, {}});
      return;
    }
    // A playlist: read whole, or stopped by us at the size cap.
    if (!r && lista.size() < kMaximoLista) {
      (void)aviso.enviar(AvisoDescarga{true, fmt::format("No se pudo leer la lista: {}", r.error()), {}, {}, {}, {}});
      return;
    }
    ++listas;
    auto siguiente = enlace_de_lista(lista);
    if (!siguiente) {
      (void)aviso.enviar(AvisoDescarga{true, siguiente.error(), {}, {}, {}, {}});
      return;
    }
    if (listas >= 4) {
      (void)aviso.enviar(
          AvisoDescarga{true, "La lista apunta a otra lista muchas veces; usa el link directo.", {}, {}, {}, {}});
      return;
    }
    enlace = *siguiente;
  }
}

// The decoder's byte input: the download's chunks in order. It gives up when the source is
// stopped, so a stalled station never holds the decode thread.
class LectorDescarga final : public LectorBytes {
 public:
  LectorDescarga(ReceptorCanal<Pieza> bloques, std::stop_token parar, std::shared_ptr<EnCamino> en_camino)
      : bloques_(std::move(bloques)), parar_(std::move(parar)), en_camino_(std::move(en_camino)) {}

  long leer(uint8_t* destino, size_t capacidad) override {
    while (posicion_ >= actual_.size()) {
      if (parar_.stop_requested()) return 0;
      auto e = bloques_.recibir(actual_, std::chrono::milliseconds(200));
      if (e == Recepcion::Cerrado) return 0;
      if (e == Recepcion::SinMensaje) actual_.clear();
      en_camino_->bytes -= actual_.size();
      posicion_ = 0;
    }
    size_t n = std::min(capacidad, actual_.size() - posicion_);
    std::copy_n(actual_.data() + posicion_, n, destino);
    posicion_ += n;
    return static_cast<long>(n);
  }

 private:
  ReceptorCanal<Pieza> bloques_;
  std::stop_token parar_;
  std::shared_ptr<EnCamino> en_camino_;
  Pieza actual_;
  size_t posicion_ = 0;
};

// Holds the decoder while the relay's buffer is full, whatever the source: one that arrives faster
// than real time (a file served at once, with or without a length, or a station sending at network
// speed) is decoded at the pace it plays, in order, instead of at full speed with the oldest
// samples thrown away. False once the source was stopped.
bool esperar_lugar(BufferAudio& b, size_t n, size_t maximo, const std::stop_token& parar) {
  while (!parar.stop_requested()) {
    {
      CerrojoTomado lk(b.m);
      if (b.cola.empty() || b.cola.size() + n <= maximo) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The stream has ended: what was decoded still plays out, and the relay stays on air (its end
// announced) until the consumer has taken the last sample. False when stopped meanwhile.
bool esperar_que_suene_lo_que_queda(BufferAudio& b, const std::stop_token& parar) {
  {
    CerrojoTomado lk(b.m);
    b.fin = true;
  }
  while (!parar.stop_requested()) {
    {
      CerrojoTomado lk(b.m);
      if (b.cola.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The decode thread.
void decodificar_emisora(std::string enlace, std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
                         EnviadorCanal<InformeFuente> informe, AvisoCaida aviso_caida,
                         ReceptorCanal<AvisoDescarga> avisos, ReceptorCanal<Pieza> bloques,
                         std::shared_ptr<EnCamino> en_camino) {
  auto informar_error = [&](std::string texto) { (void)informe.enviar(InformeFuente{std::nullopt, std::move(texto)}); };
  AvisoDescarga a;
  if (avisos.recibir(a, std::chrono::milliseconds(tiempos_relevo().aviso_ms.load())) != Recepcion::Mensaje) return informar_error("La emisora no contestó (se tardó más de 15 segundos).");
  if (a.error) return informar_error(a.texto);

  std::string url = a.url.empty() ? enlace : a.url;
  std::string pista = pista_formato(a.tipo, url);
  auto token = parar.get_token();
  EtapaApertura etapa;
  auto dec = Decodificador::abrir(std::make_unique<LectorDescarga>(std::move(bloques), token, en_camino), pista, &etapa);
  if (!dec) {
    if (etapa == EtapaApertura::pista) return informar_error("Esa emisora no manda audio.");
    if (etapa == EtapaApertura::decodificador)
      return informar_error(fmt::format("No se puede decodificar ese audio: {}", dec.error()));
    return informar_error(fmt::format("No se entiende el audio de esa emisora ({}): {}", pista, dec.error()));
  }
  if (token.stop_requested()) return;

  const InfoAudio& info = (*dec)->info();
  // The relay slot is stereo: more channels are folded in here (centre and surrounds kept), off the
  // audio callback, instead of losing all but the first two there.
  const bool mezclar = info.canales > 2;
  const int canales = mezclar ? 2 : info.canales;
  std::vector<int16_t> s16;
  std::vector<float> f32;
  bool informado = false;
  bool danada = false;
  std::string motivo;
  while (true) {
    Resultado<size_t> n = size_t{0};
    if (mezclar) {
      f32.clear();
      n = (*dec)->leer_estereo_f32(f32, info.frecuencia);
    } else {
      s16.clear();
      n = (*dec)->leer_s16(s16);
    }
    if (!n) {
      motivo = n.error();
      danada = (*dec)->senal_danada();
      break;
    }
    if (*n == 0) {
      motivo = "la transmisión terminó";
      break;
    }
    if (!mezclar) {
      f32.resize(*n);
      for (size_t i = 0; i < *n; ++i) f32[i] = static_cast<float>(s16[i]) * (1.0f / 32768.0f);
    }
    if (!esperar_lugar(*buffer, f32.size(), maximo_muestras_relevo(canales, info.frecuencia), token)) return;
    guardar_muestras(*buffer, f32.data(), f32.size(), canales, info.frecuencia);
    if (!informado) {
      informado = true;
      (void)informe.enviar(InformeFuente{
          InfoFuente{describir_emisora(pista, info.frecuencia, a.nombre, a.br), info.frecuencia, canales}, {}});
    }
    if (token.stop_requested()) return;
  }
  if (token.stop_requested()) return;
  // Before the first block the starter hears why at once instead of waiting out its 20 s.
  if (!informado) return informar_error(fmt::format("No llegó audio: {}", motivo));
  if (!esperar_que_suene_lo_que_queda(*buffer, token)) return;
  if (danada)
    aviso_caida(fmt::format("Se dañó la señal ({}).", motivo));
  else
    aviso_caida(fmt::format("Se cortó la señal de la emisora ({}).", motivo));
}

}  // namespace

void abrir_emisora(const std::string& url, std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
                   EnviadorCanal<InformeFuente> informe, AvisoCaida aviso_caida) {
  auto [tx_aviso, rx_aviso] = crear_canal<AvisoDescarga>();
  auto [tx_bloques, rx_bloques] = crear_canal<Pieza>();
  auto en_camino = std::make_shared<EnCamino>();
  try {
    lanzar_hilo_suelto("emisora-dec", [url, buffer = std::move(buffer), parar, informe = std::move(informe),
                                       aviso_caida = std::move(aviso_caida), rx_aviso = std::move(rx_aviso),
                                       rx_bloques = std::move(rx_bloques), en_camino]() mutable {
      decodificar_emisora(url, std::move(buffer), parar, std::move(informe), std::move(aviso_caida),
                          std::move(rx_aviso), std::move(rx_bloques), en_camino);
    });
    lanzar_hilo_suelto("emisora-red", [url, parar = std::move(parar), tx_aviso = std::move(tx_aviso),
                                       tx_bloques = std::move(tx_bloques), en_camino]() mutable {
      descargar_emisora(url, std::move(parar), std::move(tx_aviso), std::move(tx_bloques), en_camino);
    });
  } catch (const std::system_error& e) {
    // A decode thread without its download sees the channels closed and reports; a report that
    // never comes ends in the starter's time-out.
    std::fprintf(stderr, "[ORQUIL] No se pudo iniciar la retransmisión: %s\n", e.what());
  }
}

}  // namespace orquil
