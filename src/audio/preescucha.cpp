#include "audio/preescucha.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/decodificador.hpp"
#include "core/hilos.hpp"

namespace orquil {

namespace {

void linea(const std::string& texto) { std::fprintf(stderr, "[ORQUIL] Pre-escucha: %s\n", texto.c_str()); }

// Decoded samples between the player thread (the only writer) and the output callback (the only
// reader), without a lock: the callback never waits for the disk or the decoder.
class Anillo {
 public:
  explicit Anillo(size_t capacidad) : datos_(capacidad + 1) {}

  size_t libre() const {
    size_t l = lectura_.load(std::memory_order_acquire), e = escritura_.load(std::memory_order_relaxed);
    return (l + datos_.size() - e - 1) % datos_.size();
  }
  size_t escribir(const float* s, size_t n) {
    n = std::min(n, libre());
    size_t e = escritura_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) datos_[(e + i) % datos_.size()] = s[i];
    escritura_.store((e + n) % datos_.size(), std::memory_order_release);
    return n;
  }
  size_t leer(float* d, size_t n) {
    size_t l = lectura_.load(std::memory_order_relaxed), e = escritura_.load(std::memory_order_acquire);
    n = std::min(n, (e + datos_.size() - l) % datos_.size());
    for (size_t i = 0; i < n; ++i) d[i] = datos_[(l + i) % datos_.size()];
    lectura_.store((l + n) % datos_.size(), std::memory_order_release);
    return n;
  }

 private:
  std::vector<float> datos_;
  std::atomic<size_t> lectura_{0}, escritura_{0};
};

// One file on one output: the "stream with its playback sink".
class Reproductor {
 public:
  explicit Reproductor(int frecuencia) : frecuencia_(frecuencia), anillo_(static_cast<size_t>(frecuencia) * 2) {}
  // The output stops before anything its callbacks use goes.
  ~Reproductor() {
    if (aire_) aire_->soltar_preescucha();
    flujo_.reset();
  }

  // The output is opened before the file, so the card's error wins when both fail.
  static Resultado<std::unique_ptr<Reproductor>> abrir_salida(CapaAudio& capa,
                                                              const std::optional<std::string>& tarjeta,
                                                              std::shared_ptr<SalidaElegida> aire) {
    auto d = salida_preescucha(capa, tarjeta, aire.get());
    if (!d) return fallo(d.error());
    int hz = d->frecuencia > 0 ? d->frecuencia : 48000;
    auto r = std::make_unique<Reproductor>(hz);
    Reproductor* p = r.get();
    RellenarSalida rellenar = [p](float* bloque, size_t frames) { p->rellenar(bloque, frames); };
    AvisarError error = [p](const std::string& e) {
      linea(e);
      p->caido_.store(true);
    };
    // Held on its card, the default one too (opened by its unique name): unplugged while it plays,
    // the sound stops instead of the server moving it to its next card, which may be the one on air.
    auto f = capa.abrir_salida_fija(*d, hz, 2, std::move(rellenar), std::move(error));
    if (!f) return fallo(f.error());
    if (!aire) {
      r->flujo_ = std::move(f).valor();
      return r;
    }
    // Kept where the engine closes it before the air opens on this card. The air may have taken it
    // while it opened: then it is closed before anything was put in it.
    if (auto devuelto = aire->guardar_preescucha(d->id, std::move(f).valor())) {
      devuelto.reset();
      return fallo(texto_tarjeta_preescucha_del_aire(d->nombre));
    }
    r->aire_ = std::move(aire);
    return r;
  }

  // The output failed after it opened (its card went away), or the air took its card: nothing more
  // will sound.
  bool caido() const { return caido_.load() || (aire_ && !aire_->preescucha_guardada()); }

  void poner(std::unique_ptr<Decodificador> d) {
    dec_ = std::move(d);
    llenar();
  }
  void fijar_volumen(float v) { volumen_.store(v); }

  // Tops the buffer up to about half a second ahead; false once the whole file is in it.
  bool llenar() {
    const size_t objetivo = static_cast<size_t>(frecuencia_);  // floats: 0.5 s of stereo
    while (true) {
      if (pendiente_inicio_ < pendiente_.size()) {
        pendiente_inicio_ += anillo_.escribir(pendiente_.data() + pendiente_inicio_, pendiente_.size() - pendiente_inicio_);
        if (pendiente_inicio_ < pendiente_.size()) return true;  // the ring is full
      }
      if (!dec_) return false;
      if (en_anillo() >= objetivo) return true;
      pendiente_.clear();
      pendiente_inicio_ = 0;
      auto r = dec_->leer_estereo_f32(pendiente_, frecuencia_);
      if (!r) linea(r.error());
      // At the end (or on a failure) the sink plays what it has, then stays silent.
      if (!r || *r == 0) dec_.reset();
    }
  }

 private:
  size_t en_anillo() const { return static_cast<size_t>(frecuencia_) * 2 - anillo_.libre(); }

  void rellenar(float* bloque, size_t frames) {
    size_t n = anillo_.leer(bloque, frames * 2);
    std::fill(bloque + n, bloque + frames * 2, 0.0f);
    float v = volumen_.load();
    if (v != 1.0f)
      for (size_t i = 0; i < n; ++i) bloque[i] *= v;
  }

  int frecuencia_;
  Anillo anillo_;
  std::atomic<float> volumen_{1.0f};
  std::atomic<bool> caido_{false};
  std::unique_ptr<Decodificador> dec_;
  std::vector<float> pendiente_;  // decoded, not yet in the ring
  size_t pendiente_inicio_ = 0;
  std::shared_ptr<SalidaElegida> aire_;  // keeps the output while there is one
  std::unique_ptr<FlujoAudio> flujo_;    // the output, when there is no air to keep it
};

std::unique_ptr<Reproductor> reproducir(CapaAudio& capa, AjustesPreescucha& a, const preescucha::Reproducir& m) {
  auto r = Reproductor::abrir_salida(capa, a.leer_tarjeta(), a.leer_aire());
  if (!r) {
    linea(r.error());
    return nullptr;
  }
  auto l = abrir_lector_archivo(m.ruta);
  if (!l) {
    linea(l.error());
    return nullptr;
  }
  auto d = Decodificador::abrir(std::move(l).valor(), m.ruta.substr(m.ruta.find_last_of('.') + 1));
  if (!d) {
    linea(d.error());
    return nullptr;
  }
  if (m.desde > 0.05f) (void)(*d)->buscar(m.desde);  // a failed jump plays from the start
  (*r)->fijar_volumen(a.nivel.load());
  (*r)->poner(std::move(d).valor());
  return std::move(r).valor();
}

}  // namespace

std::string texto_tarjeta_preescucha_ausente(const std::string& nombre) {
  return fmt::format(
      "No se encontró la tarjeta de pre-escucha \"{}\". Conéctala o elige otra en 🎙 Micrófono y audio; la "
      "pre-escucha no sale por la tarjeta del aire.",
      nombre);
}

std::string texto_tarjeta_preescucha_del_aire(const std::string& nombre) {
  return fmt::format(
      "La tarjeta de pre-escucha \"{}\" es la del aire. Elige otra en 🎙 Micrófono y audio; la pre-escucha no sale "
      "por la tarjeta del aire.",
      nombre);
}

Resultado<DispositivoAudio> salida_preescucha(CapaAudio& capa, const std::optional<std::string>& tarjeta,
                                              SalidaElegida* aire) {
  auto salidas = capa.salidas();
  auto predeterminada = capa.salida_predeterminada();
  // A named card that is absent is never replaced by another: the default output is usually the
  // one on air. Only with no card named does the pre-listen use the default.
  std::optional<DispositivoAudio> d = tarjeta ? buscar_dispositivo(salidas, *tarjeta) : predeterminada;
  if (!d) {
    if (!tarjeta) return fallo("no hay ninguna tarjeta de salida");
    bool repetida = std::count_if(salidas.begin(), salidas.end(), [&](auto& s) { return s.nombre == *tarjeta; }) > 1;
    if (!repetida) return fallo(texto_tarjeta_preescucha_ausente(*tarjeta));
    return fallo(fmt::format(
        "Hay varias tarjetas llamadas \"{}\" y no se sabe cuál es la de pre-escucha. Elígela de nuevo en 🎙 "
        "Micrófono y audio; la pre-escucha no sale por la tarjeta del aire.",
        *tarjeta));
  }
  auto del_aire = tarjetas_del_aire(salidas, predeterminada, aire);
  if (std::find(del_aire.begin(), del_aire.end(), d->id) != del_aire.end()) {
    if (!tarjeta)
      return fallo(
          "No hay tarjeta de pre-escucha: la predeterminada es la del aire. Elige una tarjeta de pre-escucha en 🎙 "
          "Micrófono y audio; la pre-escucha no sale por la tarjeta del aire.");
    return fallo(texto_tarjeta_preescucha_del_aire(d->nombre));
  }
  return *d;
}

Resultado<void> Preescucha::enviar(ComandoPreescucha c) {
  CerrojoTomado lk(m_);
  if (!tx_) {
    auto [tx, rx] = crear_canal<ComandoPreescucha>();
    lanzar_hilo_suelto("preescucha", [rx = std::move(rx), a = ajustes, capa = capa_audio_del_sistema()]() mutable {
      ejecutar_preescucha(std::move(rx), std::move(a), std::move(capa));
    });
    tx_.emplace(tx);
  }
  return tx_->enviar(std::move(c));
}

void ejecutar_preescucha(ReceptorCanal<ComandoPreescucha> rx, std::shared_ptr<AjustesPreescucha> ajustes,
                         std::shared_ptr<CapaAudio> capa) {
  std::unique_ptr<Reproductor> reproductor;
  bool alimentando = false;
  while (true) {
    ComandoPreescucha c;
    // While a file plays the thread wakes often to keep the output's buffer full; once the output
    // holds the rest of it, once a second to let go of a failed output; with nothing to play, only
    // for a message.
    auto espera = alimentando   ? std::chrono::milliseconds(20)
                  : reproductor ? std::chrono::milliseconds(1000)
                                : std::chrono::milliseconds(std::chrono::hours(24));
    auto r = rx.recibir(c, espera);
    if (r == Recepcion::Cerrado) return;  // reproductor goes with the thread
    if (r == Recepcion::Mensaje) {
      if (auto* m = std::get_if<preescucha::Reproducir>(&c)) {
        reproductor.reset();  // the previous sound stops before the card is opened again
        try {
          reproductor = reproducir(*capa, *ajustes, *m);
        } catch (const std::exception& e) {
          linea(e.what());
        }
      } else if (auto* v = std::get_if<preescucha::Volumen>(&c)) {
        if (reproductor) reproductor->fijar_volumen(v->nivel);
      } else {
        reproductor.reset();
      }
    }
    if (reproductor && reproductor->caido()) reproductor.reset();
    alimentando = reproductor && reproductor->llenar();
  }
}

}  // namespace orquil
