// The live microphone: a thread per switch-on that keeps the microphone's capture in the engine's
// microphone slot while the operator has it on. It converges as the air does: the capture should
// be on the input the operator chose (the default one when none was named), in the mix, and live;
// when it is not (the sound server restarted, the card was unplugged, it stopped delivering) the
// source leaves the mix, the page is told why, and the capture is opened again as soon as it can
// be. A named input that is gone is never stood in for by another: the computer's own microphone
// on air in place of the studio's is worse than no microphone.
//
// The slot has one owner at a time: a thread puts its source in only while it has not been told to
// stop, decided under the mix lock, where the switch-on that gives up on a slow start decides too.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "audio/capa_audio.hpp"
#include "audio/entradas.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_microfono.hpp"
#include "audio/fuentes_relevo.hpp"
#include "core/canal.hpp"
#include "core/reglas_hilos.hpp"
#include "core/eventos.hpp"
#include "core/hilos.hpp"

namespace orquil {

namespace {

using Reloj = std::chrono::steady_clock;

// A capture whose samples stop coming for this long counts as not live.
constexpr auto kSinMuestras = std::chrono::milliseconds(2500);
// How often the thread looks while nothing wakes it; a capture that cannot be opened is tried again
// as often.
constexpr auto kMirar = std::chrono::milliseconds(500);
// The inputs are read again at least this often while the sound server changes nothing.
constexpr auto kMirarEntradas = std::chrono::seconds(5);

json escribir_situacion(const SituacionMicrofono& s) ORQUIL_REQUIERE(s.m) {
  json j = json::object();
  j["encendido"] = s.encendido;
  j["vivo"] = s.vivo;
  j["motivo"] = s.motivo.empty() ? json(nullptr) : json(s.motivo);
  return j;
}

// Emitted under the lock, so the page gets the changes in the order they were made.
void avisar(SituacionMicrofono& s) ORQUIL_REQUIERE(s.m) {
  if (!s.emisor) return;
  try {
    s.emisor->emitir("orquil://microfono", escribir_situacion(s));
  } catch (...) {
    // The page reads estado_microfono again when its events come back.
  }
}

// Changes the situation only while `dueno` owns it, and tells the page when it changed.
void fijar_situacion(SituacionMicrofono& s, uint64_t dueno, bool encendido, bool vivo, std::string motivo) {
  CerrojoTomado lk(s.m);
  if (s.dueno != dueno) return;
  if (s.encendido == encendido && s.vivo == vivo && s.motivo == motivo) return;
  s.encendido = encendido;
  s.vivo = vivo;
  s.motivo = std::move(motivo);
  if (!encendido) s.dueno = 0;
  avisar(s);
}

// Takes the running microphone's stop out of `estado` and stops it; the page hears it is off.
void parar_microfono(EstadoMicrofono& estado) {
  std::function<void()> parada;
  {
    CerrojoTomado lk(estado.m);
    parada = std::move(estado.parada);
    estado.parada = nullptr;
    ++estado.pedidos;
  }
  {
    auto& s = *estado.situacion;
    CerrojoTomado lk(s.m);
    s.dueno = 0;
    if (s.encendido || s.vivo || !s.motivo.empty()) {
      s.encendido = s.vivo = false;
      s.motivo.clear();
      avisar(s);
    }
  }
  if (parada) parada();
}

using InformeMicrofono = std::optional<std::string>;  // the error text, none on success

// Wakes the microphone's thread when its capture fails, instead of at its next look.
struct Despertador {
  Cerrojo m{OrdenCerrojo::DespertadorMicrofono};
  std::condition_variable_any cv;
  bool despierto ORQUIL_GUARDADO_POR(m) = false;
  void despertar() {
    {
      CerrojoTomado lk(m);
      despierto = true;
    }
    cv.notify_all();
  }
};

// One opened capture and its source in the mix.
struct Captura {
  std::unique_ptr<FlujoAudio> flujo;
  std::string id;           // the input it captures
  uint64_t servidor = 0;    // the layer's seguir_servidor() when it was opened
  uint64_t generacion = 0;  // the microphone slot's generation it put its source in with
  std::shared_ptr<std::atomic<bool>> caida = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> muestras = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t muestras_vistas = 0;
  Reloj::time_point ultima_muestra = Reloj::now();
};

// Whether a switch-on's source went into the mix: written by its thread and read by the switch-on
// that gave up waiting, both under the mix lock.
using Puesta = std::shared_ptr<std::atomic<bool>>;

class HiloMicrofono {
 public:
  HiloMicrofono(std::optional<std::string> entrada, std::shared_ptr<AjustesMicrofono> ajustes,
                std::shared_ptr<EstadoMotor> motor, std::shared_ptr<CapaAudio> capa, std::stop_token parar,
                Puesta puesta)
      : entrada_(std::move(entrada)),
        ajustes_(std::move(ajustes)),
        motor_(std::move(motor)),
        capa_(std::move(capa)),
        parar_(std::move(parar)),
        puesta_(std::move(puesta)) {}

  // Opens the capture on `d` and puts its source in the mix in place of whatever was there (the
  // new capture comes before the old one goes). A thread told to stop puts nothing: whoever stopped
  // it may own the slot with a newer microphone by now, or has answered that this one failed.
  Resultado<void> abrir(const DispositivoAudio& d, uint64_t servidor) {
    if (parar_.stop_requested()) return fallo(kApagado);
    Captura c;
    c.id = d.id;
    c.servidor = servidor;
    auto buffer = std::make_shared<BufferAudio>();
    auto flujo = capa_->abrir_captura(
        d,
        [buffer, muestras = c.muestras](const float* m, size_t frames, int canales, int frecuencia) {
          recibir_muestras_microfono(*buffer, m, frames, canales, frecuencia);
          muestras->fetch_add(frames, std::memory_order_relaxed);
        },
        [caida = c.caida, despertador = despertador_](const std::string& texto) {
          std::fprintf(stderr, "[ORQUIL] Error del micrófono: %s\n", texto.c_str());
          caida->store(true);
          despertador->despertar();
        });
    if (!flujo) return fallo(fmt::format("No se pudo abrir el micrófono: {}", flujo.error()));
    int canales = (*flujo)->canales(), frecuencia = (*flujo)->frecuencia();
    if (canales <= 0 || frecuencia <= 0) return fallo("El micrófono no responde: no entrega ningún canal de audio");
    {
      CerrojoTomado lk(buffer->m);
      buffer->cola.reservar(static_cast<size_t>(frecuencia) * static_cast<size_t>(canales));
    }
    c.flujo = std::move(*flujo);
    std::shared_ptr<FuenteAudio> fuente = std::make_shared<FuenteVivo>(
        std::make_unique<FuenteMicrofono>(buffer, ajustes_, canales, frecuencia), motor_->frecuencia);
    std::shared_ptr<FuenteAudio> previa;
    {
      CerrojoTomado lk(motor_->mezcla);
      // A stop given before this is seen here; one given after finds the source in (the stopper
      // looks under this lock too) and this thread takes it out.
      if (parar_.stop_requested()) return fallo(kApagado);
      c.generacion = ++motor_->generacion_microfono;
      previa = motor_->microfono.poner(std::move(fuente), 1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
      puesta_->store(true);
    }
    previa.reset();
    cerrar_flujo();
    captura_ = std::move(c);
    return {};
  }

  // Takes our source out of the mix (a newer microphone may own the slot by now) and closes it.
  void cerrar() {
    if (!captura_) return;
    std::shared_ptr<FuenteAudio> previa;
    {
      CerrojoTomado lk(motor_->mezcla);
      if (motor_->generacion_microfono == captura_->generacion) previa = motor_->microfono.vaciar();
    }
    previa.reset();
    cerrar_flujo();
    ajustes_->nivel.store(0.0f);
  }

  // Where the capture should be: the named input, or the default one when none was named.
  // `ausente` tells an input that is not there (what is open elsewhere must go) from lists that
  // could not be read (a capture that still delivers is still the right one).
  Resultado<DispositivoAudio> destino(bool& ausente) {
    ausente = true;
    if (!capa_) return fallo("No se encontró ningún micrófono conectado a la computadora");
    auto lista = capa_->leer_entradas();
    if (!lista) {
      ausente = false;
      return fallo(fmt::format("No se pudieron leer las entradas de sonido: {}", lista.error()));
    }
    auto d = elegir_entrada(*lista, entrada_);
    if (!d) {
      // Named as the operator knows it, once it has been seen.
      if (entrada_nombrada(entrada_)) return fallo(texto_entrada_ausente(visto_.empty() ? *entrada_ : visto_));
      return fallo(d.error());
    }
    ausente = false;
    visto_ = d->nombre.empty() ? d->id : d->nombre;
    return d;
  }

  // Why the microphone is not live, in the operator's words.
  std::string motivo(const std::string& error) const {
    if (capa_ && capa_->sin_servidor()) return "No hay servidor de sonido";
    return error;
  }

  // One look: the capture is brought where it should be, in the mix and live. Answers the reason
  // when it is not live, empty when it is.
  std::string mirar() {
    if (parar_.stop_requested()) return {};
    const uint64_t servidor = capa_ ? capa_->seguir_servidor() : 0;
    const uint64_t cambios = capa_ ? capa_->cambios_dispositivos() : 0;
    const auto ahora = Reloj::now();
    if (captura_ && (captura_->caida->load() || captura_->servidor != servidor || !en_la_mezcla())) {
      // Its stream is gone (the card was unplugged, or the sound server went or came back), or its
      // source no longer sounds: counting its samples would call live what nobody hears.
      soltar();
    }
    const bool cambio = cambios != cambios_vistos_ || ahora - ultima_lectura_ >= kMirarEntradas;
    if (!captura_ || cambio) {
      cambios_vistos_ = cambios;
      ultima_lectura_ = ahora;
      bool ausente = false;
      auto d = destino(ausente);
      if (!d) {
        if (ausente) soltar();
        if (!captura_) return motivo(d.error());
      } else if (!captura_ || captura_->id != d->id) {
        if (auto r = abrir(*d, servidor); !r) {
          // What is open, if anything, is not where the microphone should be.
          soltar();
          return motivo(r.error());
        }
      }
    }
    // Open but silent in the strict sense: no samples at all, not even silence, for a while.
    const uint64_t n = captura_->muestras->load(std::memory_order_relaxed);
    if (n != captura_->muestras_vistas) {
      captura_->muestras_vistas = n;
      captura_->ultima_muestra = ahora;
    } else if (ahora - captura_->ultima_muestra >= kSinMuestras) {
      ajustes_->nivel.store(0.0f);
      return "El micrófono no entrega sonido";
    }
    return {};
  }

  // Waits until the next look is due, the capture fails or the stop comes; false on the stop.
  bool esperar(std::stop_token& parar) {
    CerrojoTomado lk(despertador_->m);
    despertador_->cv.wait_for(lk, parar, kMirar, [&] {
      despertador_->m.afirmar_sostenido();
      return despertador_->despierto;
    });
    despertador_->despierto = false;
    return !parar.stop_requested();
  }

  std::shared_ptr<Despertador> despertador_ = std::make_shared<Despertador>();
  std::optional<Captura> captura_;

 private:
  // Never answered: only a thread already stopped meets it.
  static constexpr const char* kApagado = "El micrófono se apagó";

  void cerrar_flujo() {
    if (captura_) captura_->flujo.reset();
  }
  void soltar() {
    cerrar();
    captura_.reset();
  }
  // Whether the slot still holds this capture's source.
  bool en_la_mezcla() {
    CerrojoTomado lk(motor_->mezcla);
    return motor_->generacion_microfono == captura_->generacion && !motor_->microfono.vacia();
  }

  std::optional<std::string> entrada_;
  std::shared_ptr<AjustesMicrofono> ajustes_;
  std::shared_ptr<EstadoMotor> motor_;
  std::shared_ptr<CapaAudio> capa_;
  std::stop_token parar_;
  Puesta puesta_;
  std::string visto_;  // the chosen input's friendly name, once found
  uint64_t cambios_vistos_ = 0;
  Reloj::time_point ultima_lectura_ = Reloj::now();
};

void ejecutar_microfono(EnviadorCanal<InformeMicrofono> informe, std::stop_token parar,
                        std::optional<std::string> entrada, std::shared_ptr<AjustesMicrofono> ajustes,
                        std::shared_ptr<EstadoMotor> motor, std::shared_ptr<CapaAudio> capa,
                        std::shared_ptr<SituacionMicrofono> situacion, uint64_t pedido, Puesta puesta) {
  HiloMicrofono h(std::move(entrada), ajustes, std::move(motor), capa, parar, std::move(puesta));
  // The switch-on itself: a microphone that cannot be opened now is answered as such, and stays off.
  bool ausente = false;
  auto d = h.destino(ausente);
  Resultado<void> abierta = d ? h.abrir(*d, capa ? capa->seguir_servidor() : 0) : Resultado<void>(fallo(d.error()));
  if (!abierta) {
    ajustes->nivel.store(0.0f);
    (void)informe.enviar(InformeMicrofono(abierta.error()));
    return;
  }
  fijar_situacion(*situacion, pedido, true, true, {});
  (void)informe.enviar(InformeMicrofono());

  while (h.esperar(parar)) {
    std::string motivo = h.mirar();
    const bool vivo = motivo.empty();
    fijar_situacion(*situacion, pedido, true, vivo, std::move(motivo));
  }
  h.cerrar();
  ajustes->nivel.store(0.0f);
}

}  // namespace

Resultado<json> encender_microfono(EstadoMicrofono& estado, std::shared_ptr<EstadoMotor> motor,
                                   std::shared_ptr<CapaAudio> capa, std::optional<std::string> entrada,
                                   std::shared_ptr<Emisor> emisor) {
  CerrojoTomado arranque(estado.arranque);
  parar_microfono(estado);
  uint64_t pedido;
  {
    CerrojoTomado lk(estado.m);
    pedido = ++estado.pedidos;
  }
  {
    CerrojoTomado lk(estado.situacion->m);
    estado.situacion->dueno = pedido;
    if (emisor) estado.situacion->emisor = std::move(emisor);
  }
  auto [tx, rx] = crear_canal<InformeMicrofono>();
  std::stop_source parada;
  auto puesta = std::make_shared<std::atomic<bool>>(false);
  try {
    lanzar_hilo_suelto("microfono", [tx = std::move(tx), token = parada.get_token(), entrada = std::move(entrada),
                                     ajustes = estado.ajustes, motor, capa = std::move(capa),
                                     situacion = estado.situacion, pedido, puesta]() mutable {
      ejecutar_microfono(std::move(tx), std::move(token), std::move(entrada), std::move(ajustes), std::move(motor),
                         std::move(capa), std::move(situacion), pedido, std::move(puesta));
    });
  } catch (const std::system_error& e) {
    fijar_situacion(*estado.situacion, pedido, false, false, {});
    return fallo(texto_hilo_negado(e));
  }
  InformeMicrofono informe;
  Recepcion r = rx.recibir(informe, std::chrono::seconds(5));
  if (r == Recepcion::Mensaje && informe) {
    parada.request_stop();
    fijar_situacion(*estado.situacion, pedido, false, false, {});
    return fallo(*informe);
  }
  if (r != Recepcion::Mensaje) {
    // Too slow, or the thread gone. Settled where the thread puts its source: its source is in the
    // mix already (the start made it, just now: it stands), or it never will be, and what is
    // answered is what the air carries.
    bool puesto = false;
    {
      CerrojoTomado lk(motor->mezcla);
      puesto = puesta->load();
      if (!puesto) parada.request_stop();
    }
    if (!puesto) {
      fijar_situacion(*estado.situacion, pedido, false, false, {});
      return fallo("El micrófono tardó demasiado en responder");
    }
  }
  {
    CerrojoTomado lk(estado.m);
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

json estado_microfono(EstadoMicrofono& estado) {
  CerrojoTomado lk(estado.situacion->m);
  return escribir_situacion(*estado.situacion);
}

}  // namespace orquil
