// Opening a relay source, its start report, and the capture kinds ("tarjeta", "sistema").
#include "audio/fuentes_relevo.hpp"
#include "core/hilos.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "audio/listas_reproduccion.hpp"
#include "audio/textos_relevo.hpp"
#include "core/rutinas.hpp"

namespace orquil {

void abrir_emisora(const std::string& url, std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
                   EnviadorCanal<InformeFuente> informe, AvisoCaida aviso_caida);

// One instance for the whole process, built on first use, so a changed time applies to the next
// wait that loads it.
TiemposRelevo& tiempos_relevo() {
  static TiemposRelevo t;
  return t;
}

bool enlace_valido(const std::string& tipo, const std::string& url) {
  return tipo != "internet" || url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// A name made only of spaces counts as no name, which lets the default input be chosen.
bool entrada_nombrada(const std::optional<std::string>& nombre) {
  return nombre && !recortar_espacios(*nombre).empty();
}

// Kept in one function because `capturar_entrada` compares an error with this exact text to
// recognise an absent input.
std::string texto_entrada_ausente(const std::string& nombre) {
  return fmt::format("No se encontró la entrada \"{}\"", nombre);
}

Resultado<DispositivoAudio> elegir_entrada(const ListaDispositivos& lista, const std::optional<std::string>& nombre) {
  // A named input is that input or none: the default one in its place would put another
  // microphone (the computer's own) on air under the operator's choice.
  if (entrada_nombrada(nombre)) {
    if (auto d = buscar_dispositivo(lista.todos, *nombre)) return *d;
    return fallo(texto_entrada_ausente(*nombre));
  }
  if (lista.predeterminado) return *lista.predeterminado;
  return fallo("No se encontró ningún micrófono conectado a la computadora");
}

Resultado<DispositivoAudio> buscar_entrada(CapaAudio& capa, const std::optional<std::string>& nombre) {
  auto lista = capa.leer_entradas();
  if (!lista) return fallo(fmt::format("No se pudieron leer las entradas de sonido: {}", lista.error()));
  return elegir_entrada(*lista, nombre);
}

// Blocks the starter until the source reports or the start time runs out. Every failing path
// requests a stop, so a source that opens late does not go on capturing for a start already given
// up.
Resultado<InfoFuente> esperar_informe(ReceptorCanal<InformeFuente>& informe, std::stop_source& parar) {
  InformeFuente r;
  if (informe.recibir(r, std::chrono::milliseconds(tiempos_relevo().arranque_ms.load())) == Recepcion::Mensaje) {
    if (r.info) return *r.info;
    parar.request_stop();
    return fallo(r.error);
  }
  // Reached on anything but a message: the time ran out, or the sender was destroyed without
  // reporting.
  parar.request_stop();
  return fallo("La señal tardó demasiado en llegar.");
}

namespace {

void informar_error(const EnviadorCanal<InformeFuente>& informe, std::string texto) {
  (void)informe.enviar(InformeFuente{std::nullopt, std::move(texto)});
}

// The capture thread of "tarjeta" and "sistema".
void capturar_entrada(bool sistema, std::optional<std::string> dispositivo, std::shared_ptr<CapaAudio> capa,
                      std::shared_ptr<BufferAudio> buffer, std::stop_source parar, EnviadorCanal<InformeFuente> informe,
                      AvisoCaida aviso_caida) {
  // Each path through the opening steps sends one report, an error or the stream's format, and
  // only after a good one does the thread stay to watch the stream.
  std::optional<DispositivoAudio> d;
  if (sistema) {
    std::string nombre = dispositivo.value_or("");
    // As with inputs, a blank name means the default output, while a named output that is missing
    // is an error and is never replaced by the default.
    if (!recortar_espacios(nombre).empty()) {
      d = buscar_dispositivo(capa->salidas(), nombre);
      if (!d)
        return informar_error(informe, fmt::format("No se encontró la salida \"{}\". Dale a ↻ Buscar tarjetas.", nombre));
    } else {
      d = capa->salida_predeterminada();
      if (!d) return informar_error(informe, "No se encontró ninguna salida de sonido en la computadora");
    }
  } else {
    auto e = buscar_entrada(*capa, dispositivo);
    if (!e) {
      // The hint to search for cards again is added only when a named input is absent. A failure
      // to read the device list, or having no input at all, keeps its own text.
      const bool ausente = entrada_nombrada(dispositivo) && e.error() == texto_entrada_ausente(*dispositivo);
      return informar_error(informe, ausente ? e.error() + ". Dale a ↻ Buscar tarjetas." : e.error());
    }
    d = *e;
  }
  std::string nombre = d->nombre.empty() ? "Entrada" : d->nombre;

  // The error callback only raises this flag, and the loop below closes the stream, so it is never
  // destroyed from inside its own callback. Shared ownership keeps the flag alive for as long as
  // the callback exists.
  auto error_entrada = std::make_shared<std::atomic<bool>>(false);
  RecibirCaptura recibir = [buffer](const float* m, size_t frames, int canales, int frecuencia) {
    // A negative channel count would become a huge size once cast, so it is taken as 0 and the
    // block counts as empty.
    guardar_muestras(*buffer, m, frames * static_cast<size_t>(std::max(canales, 0)), canales, frecuencia);
  };
  AvisarError error = [error_entrada](const std::string& texto) {
    std::fprintf(stderr, "[ORQUIL] Error de la entrada: %s\n", texto.c_str());
    error_entrada->store(true);
  };
  // "sistema" records what an output device is playing, so `d` is an output there and an input
  // otherwise.
  auto flujo = sistema ? capa->abrir_loopback(*d, recibir, error) : capa->abrir_captura(*d, recibir, error);
  if (!flujo) {
    return informar_error(
        informe, sistema ? fmt::format("No se pudo tomar el sonido de la computadora ({}). Esto funciona en Windows.",
                                       flujo.error())
                         : fmt::format("No se pudo abrir la entrada: {}", flujo.error()));
  }
  int frecuencia = (*flujo)->frecuencia(), canales = (*flujo)->canales();
  if (canales <= 0 || frecuencia <= 0) {
    // Nothing downstream can place samples without channels or a rate.
    return informar_error(informe, std::string(sistema ? "La salida no responde: " : "La entrada no responde: ") +
                                       "no entrega ningún canal de audio");
  }
  (void)informe.enviar(InformeFuente{InfoFuente{describir_captura(sistema, nombre, frecuencia), frecuencia, canales}, {}});

  // The stream lives in this function's `flujo`, so the thread must stay here while it captures;
  // returning closes it. A requested stop is noticed within about 200 ms and ends the thread
  // without calling `aviso_caida`, which is kept for a lost device.
  auto token = parar.get_token();
  while (!token.stop_requested()) {
    if (error_entrada->load()) {
      // The stream is closed before the notice goes out, so whoever handles it does not find the
      // old capture still open.
      flujo->reset();
      aviso_caida(sistema ? "se perdió la salida de sonido" : "se desconectó la entrada");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

void abrir_fuente_relevo(const std::string& tipo, const std::string& url, const std::optional<std::string>& dispositivo,
                         std::shared_ptr<CapaAudio> capa, std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
                         EnviadorCanal<InformeFuente> informe, AvisoCaida aviso_caida) {
  // Any kind other than these two goes to `abrir_emisora`, not just "internet".
  if (tipo != "tarjeta" && tipo != "sistema")
    return abrir_emisora(url, std::move(buffer), std::move(parar), std::move(informe), std::move(aviso_caida));
  if (!capa) return informar_error(informe, "No se encontró ningún micrófono conectado a la computadora");
  try {
    // Returns without waiting for the device: the outcome comes back through `informe`, and
    // `parar` ends the capture. The lambda is mutable so that its captures can be moved into
    // `capturar_entrada`, whose return then releases the report's sender.
    lanzar_hilo_suelto("captura", [sistema = tipo == "sistema", dispositivo, capa = std::move(capa),
                                   buffer = std::move(buffer), parar = std::move(parar), informe = std::move(informe),
                                   aviso_caida = std::move(aviso_caida)]() mutable {
      capturar_entrada(sistema, dispositivo, std::move(capa), std::move(buffer), std::move(parar), std::move(informe),
                       std::move(aviso_caida));
    });
  } catch (const std::system_error& e) {
    // The report's sender went with the failed thread: the starter's wait sees it gone.
    std::fprintf(stderr, "[ORQUIL] No se pudo iniciar la entrada: %s\n", e.what());
  }
}

}  // namespace orquil
