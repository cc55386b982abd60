/*
 * Runs one stream account from switch-on to stop. Each attempt registers an audio tap, prepares an
 * MP3 encoder, connects, and then hands all three to a sending session until it ends. Failures
 * lead back to a new attempt when reconnecting is enabled, with events for the page and rows for
 * the history along the way. The stop flag is shared with the outside and checked between steps
 * and during waits. Clock, connection and latency probe come in as functions, with the real ones
 * built near the end.
 */
#include "streaming/transmision_streaming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "streaming/estado_streaming.hpp"
#include "streaming/historial_streaming.hpp"
#include "core/hilos.hpp"

namespace orquil {

namespace {

// Owns the socket, so destroying the channel closes the connection.
class CanalSocket : public CanalFuente {
 public:
  explicit CanalSocket(SocketTcp s) : s_(std::move(s)) {}
  Resultado<void> escribir(std::string_view datos) override { return s_.enviar_todo(datos); }
  void apagar() override { s_.apagar(); }

 private:
  SocketTcp s_;
};

// One tap per attempt, removed whatever way the attempt ends.
class TomaRegistrada {
 public:
  explicit TomaRegistrada(std::shared_ptr<EstadoMotor> motor) : motor_(std::move(motor)) {
    std::tie(id_, toma_) = motor_->registrar_toma();
  }
  ~TomaRegistrada() { soltar(); }
  TomaRegistrada(const TomaRegistrada&) = delete;
  // Dropping the motor pointer makes a second call do nothing, so the destructor may safely follow
  // an explicit release. The tap must not be used afterwards.
  void soltar() {
    if (motor_) motor_->quitar_toma(id_);
    motor_.reset();
    toma_.reset();
  }
  TomaStreaming& toma() { return *toma_; }

 private:
  std::shared_ptr<EstadoMotor> motor_;
  uint64_t id_ = 0;
  std::shared_ptr<TomaStreaming> toma_;
};

// An exception is one more way for an attempt or a session to fail, never the end of the process.
template <class F>
auto protegido(F f) -> decltype(f()) {
  // The callable's return type must accept an error value, since both handlers turn the exception
  // into one.
  try {
    return f();
  } catch (const std::exception& e) {
    return fallo(fmt::format("Error interno de la transmisión: {}", e.what()));
  } catch (...) {
    return fallo("Error interno de la transmisión");
  }
}

class Hilo {
 public:
  explicit Hilo(PiezasTransmision p) : p_(std::move(p)) {}

  void correr() {
    const auto& c = p_.config;
    anotar("encendido", fmt::format("Se prendió la transmisión a {}", c.servidor), 0);
    if (!parado()) intentos();
    // Comes after whatever the attempts emitted, so a requested stop ends on "desconectado" even
    // if an error was reported just before.
    if (parado()) emitir("desconectado", "Transmisión detenida", false);
  }

 private:
  bool parado() const { return p_.parar->load(); }

  void anotar(std::string_view tipo, std::string_view mensaje, int64_t duracion) {
    anotar_evento_streaming(p_.carpeta_datos, p_.id, tipo, mensaje, duracion);
  }

  // `en_cero` clears the rate and session time in the outgoing copy only; the running counters
  // keep their values. Latency is read under the lock because a background probe may be writing
  // it.
  void emitir(std::string estado, std::string mensaje, bool en_cero) {
    EstadoStreaming e{p_.id, std::move(estado), std::move(mensaje), k_.bytes, k_.m};
    {
      std::lock_guard lk(*latencia_m_);
      e.metricas.latencia_ms = k_.m.latencia_ms = *latencia_;
    }
    if (en_cero) {
      e.metricas.kbps_real = 0;
      e.metricas.sesion_seg = 0;
    }
    emitir_estado_streaming(*p_.emisor, e);
  }

  void fijar_latencia(double ms) {
    std::lock_guard lk(*latencia_m_);
    *latencia_ = ms;
  }

  // Waits in 100 ms steps; answers false when the stop flag cut the wait short.
  bool esperar_reintento(int segundos) {
    // A 5-second wait makes 50 checks of the stop flag, so a stop is noticed within about a tenth
    // of a second.
    for (int i = 0; i < segundos * 10; ++i) {
      if (parado()) return false;
      p_.entorno.reloj.dormir(0.1);
    }
    return true;
  }

  // Each pass is one full attempt with its own tap, encoder and connection. It returns when
  // stopped, when the encoder cannot be prepared, or on a failure without reconnecting.
  void intentos() {
    const auto& c = p_.config;
    int espera = 5;
    for (;;) {
      emitir("conectando", fmt::format("Conectando con {}...", c.servidor), true);
      TomaRegistrada toma(p_.motor);
      // Read once per attempt and used for both encoder and session, so the two agree even if the
      // engine's rate changes meanwhile. A new rate is picked up by the next attempt.
      const uint32_t frecuencia = p_.motor->frecuencia;
      auto cod = preparar_codificador_mp3(frecuencia, c.bitrate);
      // Not retried, unlike a connection failure.
      if (!cod) {
        emitir("error", cod.error(), true);
        return;
      }
      auto canal = protegido([&]() -> Resultado<std::unique_ptr<CanalFuente>> {
        // Measured before connecting, so the first "conectado" event already carries a latency.
        fijar_latencia(p_.entorno.medir_latencia(c));
        return p_.entorno.conectar(c);
      });
      if (!canal) {
        // Released before the wait, which can last a minute, so the engine does not go on feeding
        // a tap nobody reads.
        toma.soltar();
        anotar("error", canal.error(), 0);
        if (p_.reconectar && !parado()) {
          ++k_.m.reconexiones;
          emitir("error", fmt::format("{}. Reintentando en {} segundos...", canal.error(), espera), true);
          if (!esperar_reintento(espera)) return;
          // Doubles after the wait, not before: the first retry comes after 5 s, the next after
          // 10. From 40 the double would be 80 and is cut to 60.
          espera = std::min(2 * espera, 60);
          if (parado()) return;
          continue;
        }
        emitir("error", canal.error(), true);
        return;
      }

      espera = 5;
      anotar("conectado", fmt::format("Conectado a {}:{} ({} kbps)", c.servidor, c.puerto, c.bitrate), 0);
      emitir("conectado", fmt::format("Transmitiendo a {} ({} kbps)", c.servidor, c.bitrate), true);
      // The tap has been registered since before the login; emptying it makes the session start
      // with current sound instead of audio queued during the connection.
      toma.toma().vaciar();
      std::optional<std::string> fin;
      double inicio = 0;
      auto r = protegido([&]() -> Resultado<bool> {
        SesionEnvio sesion(k_, toma.toma(), *cod, frecuencia, c.bitrate, p_.entorno.reloj,
                           SalidaEnvio{[&](std::string_view d) { return (*canal)->escribir(d); },
                                       [&] { sondear(); },
                                       [&] {
                                         emitir("conectado",
                                                fmt::format("Transmitiendo a {} ({} kbps)", c.servidor, c.bitrate),
                                                false);
                                       }});
        inicio = sesion.inicio();
        // No value means the session ended without a failure; a text is the reason it dropped. An
        // exception caught by the wrapper is turned into such a reason below.
        fin = sesion.correr(*p_.parar);
        return true;
      });
      if (!r) fin = r.error();
      toma.soltar();
      (*canal)->apagar();
      // Whole seconds, rounded down and never negative: 12.9 s is recorded as 12.
      auto duracion = static_cast<int64_t>(std::max(0.0, std::floor(p_.entorno.reloj.ahora() - inicio)));
      if (!fin) {
        anotar("detenido", "Se apagó la transmisión", duracion);
        return;
      }
      anotar("caida", *fin, duracion);
      // The counters are kept in this event, so the page sees the figures of the session that just
      // ended.
      if (!p_.reconectar || parado()) {
        emitir("error", *fin, false);
        return;
      }
      ++k_.m.reconexiones;
      emitir("error", fmt::format("{}. Reconectando...", *fin), false);
      // A dropped session waits a flat 3 s instead of the growing delay used for failed
      // connections. This wait is not cut short; the stop flag is checked after it.
      p_.entorno.reloj.dormir(3);
      espera = 5;
      if (parado()) return;
    }
  }

  void sondear() {
    if (!p_.entorno.en_segundo_plano) return;
    // The exchange sets the flag and reads its old value in one step, so a probe still running
    // makes this call return at once.
    if (sondeo_en_curso_->exchange(true)) return;  // one probe at a time
    auto medir = p_.entorno.medir_latencia;
    auto config = p_.config;
    // Captures copies and shared pointers, never `this`, because the probe can outlive the object.
    // The measurement runs outside the lock, so a slow server does not block `emitir`.
    p_.entorno.en_segundo_plano([medir, config, en_curso = sondeo_en_curso_, m = latencia_m_, l = latencia_] {
      double ms = medir(config);
      {
        std::lock_guard lk(*m);
        *l = ms;
      }
      en_curso->store(false);
    });
  }

  PiezasTransmision p_;
  // Lives outside the retry loop, so the reconnection count carries on from one attempt to the
  // next.
  ContadoresStreaming k_;
  // The probe may finish after the thread has gone: it writes into shared storage.
  std::shared_ptr<std::mutex> latencia_m_ = std::make_shared<std::mutex>();
  // Holds -1 until the first measurement is stored.
  std::shared_ptr<double> latencia_ = std::make_shared<double>(-1);
  std::shared_ptr<std::atomic<bool>> sondeo_en_curso_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// The time limits are captured by value, so the functions stay valid after this call returns.
EntornoTransmision entorno_transmision_real(TiemposConexion t) {
  EntornoTransmision e;
  // A steady clock keeps durations right when the system time is adjusted.
  e.reloj.ahora = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  e.reloj.dormir = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  e.conectar = [t](const ConfigStreaming& c) -> Resultado<std::unique_ptr<CanalFuente>> {
    auto s = conectar_servidor_streaming(c, t);
    if (!s) return fallo(s.error());
    return std::unique_ptr<CanalFuente>(std::make_unique<CanalSocket>(std::move(s).valor()));
  };
  e.medir_latencia = [t](const ConfigStreaming& c) { return medir_latencia_servidor(c.servidor, c.puerto, t); };
  // Two layers of protection: the inner one stops an exception from leaving the detached thread,
  // which would end the process; the outer one covers a thread that cannot be started.
  e.en_segundo_plano = [](std::function<void()> f) {
    try {
      lanzar_hilo_suelto("flujo-cierre", [f = std::move(f)] {
        try {
          f();
        } catch (...) {
        }
      });
    } catch (...) {
    }
  };
  return e;
}

void transmitir_streaming(PiezasTransmision p) {
  try {
    Hilo(std::move(p)).correr();
  } catch (...) {
    // Nothing may leave a detached thread; the last event already told the page what it knew.
  }
}

}  // namespace orquil
