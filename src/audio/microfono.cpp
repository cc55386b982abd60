// The live microphone: a capture thread per switch-on that installs the microphone source in the
// engine's microphone slot and removes it when told to stop.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "audio/capa_audio.hpp"
#include "core/hilos.hpp"
#include "audio/entradas.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_microfono.hpp"
#include "audio/fuentes_relevo.hpp"
#include "core/canal.hpp"

namespace orquil {

namespace {

// Takes the running microphone's stop out of `estado` and stops it.
void parar_microfono(EstadoMicrofono& estado) {
  std::function<void()> parada;
  {
    std::lock_guard lk(estado.m);
    parada = std::move(estado.parada);
    estado.parada = nullptr;
    ++estado.pedidos;
  }
  if (parada) parada();
}

using InformeMicrofono = std::optional<std::string>;  // the error text, none on success

void ejecutar_microfono(EnviadorCanal<InformeMicrofono> informe, std::stop_token parar,
                        std::optional<std::string> entrada, std::shared_ptr<AjustesMicrofono> ajustes,
                        std::shared_ptr<EstadoMotor> motor, std::shared_ptr<CapaAudio> capa) {
  auto fallar = [&](std::string texto) {
    ajustes->nivel.store(0.0f);
    (void)informe.enviar(InformeMicrofono(std::move(texto)));
  };
  if (!capa) return fallar("No se encontró ningún micrófono conectado a la computadora");
  auto d = buscar_entrada(*capa, entrada);
  if (!d) return fallar(d.error());

  auto buffer = std::make_shared<BufferAudio>();
  auto flujo = capa->abrir_captura(
      *d,
      [buffer](const float* m, size_t frames, int canales, int frecuencia) {
        recibir_muestras_microfono(*buffer, m, frames, canales, frecuencia);
      },
      [](const std::string& texto) { std::fprintf(stderr, "[ORQUIL] Error del micrófono: %s\n", texto.c_str()); });
  if (!flujo) return fallar(fmt::format("No se pudo abrir el micrófono: {}", flujo.error()));
  int canales = (*flujo)->canales(), frecuencia = (*flujo)->frecuencia();
  if (canales <= 0 || frecuencia <= 0) return fallar("El micrófono no responde: no entrega ningún canal de audio");
  {
    std::lock_guard lk(buffer->m);
    buffer->cola.reservar(static_cast<size_t>(frecuencia) * static_cast<size_t>(canales));
  }

  std::shared_ptr<FuenteAudio> fuente =
      std::make_shared<FuenteVivo>(std::make_unique<FuenteMicrofono>(buffer, ajustes, canales, frecuencia), motor->frecuencia);
  uint64_t generacion;
  std::shared_ptr<FuenteAudio> previa;
  {
    CerrojoTomado lk(motor->mezcla);
    generacion = ++motor->generacion_microfono;
    previa = motor->microfono.poner(std::move(fuente), 1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
  }
  previa.reset();
  (void)informe.enviar(InformeMicrofono());

  {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, parar, [] { return false; });
  }

  {
    CerrojoTomado lk(motor->mezcla);
    // A newer microphone may own the slot by now; only our own source is taken out.
    if (motor->generacion_microfono == generacion) previa = motor->microfono.vaciar();
  }
  previa.reset();
  flujo->reset();
  ajustes->nivel.store(0.0f);
}

}  // namespace

Resultado<json> encender_microfono(EstadoMicrofono& estado, std::shared_ptr<EstadoMotor> motor,
                                   std::shared_ptr<CapaAudio> capa, std::optional<std::string> entrada) {
  std::lock_guard arranque(estado.arranque);
  parar_microfono(estado);
  uint64_t pedido;
  {
    std::lock_guard lk(estado.m);
    pedido = ++estado.pedidos;
  }
  auto [tx, rx] = crear_canal<InformeMicrofono>();
  std::stop_source parada;
  try {
    lanzar_hilo_suelto("microfono", [tx = std::move(tx), token = parada.get_token(), entrada = std::move(entrada),
                                     ajustes = estado.ajustes, motor = std::move(motor), capa = std::move(capa)]() mutable {
      ejecutar_microfono(std::move(tx), std::move(token), std::move(entrada), std::move(ajustes), std::move(motor),
                         std::move(capa));
    });
  } catch (const std::system_error& e) {
    return fallo(texto_hilo_negado(e));
  }
  InformeMicrofono informe;
  Recepcion r = rx.recibir(informe, std::chrono::seconds(5));
  if (r != Recepcion::Mensaje || informe) {
    // A thread that succeeds after this finds its stop already given and tears itself down.
    parada.request_stop();
    return fallo(r == Recepcion::Mensaje ? *informe : std::string("El micrófono tardó demasiado en responder"));
  }
  {
    std::lock_guard lk(estado.m);
    if (estado.pedidos == pedido) {
      estado.parada = [parada]() mutable { parada.request_stop(); };
      return json(nullptr);
    }
  }
  // Switched off (or on again) while this one was starting: the later wish wins.
  parada.request_stop();
  return json(nullptr);
}

void apagar_microfono(EstadoMicrofono& estado) { parar_microfono(estado); }

}  // namespace orquil
