#pragma once
// A start the process needs once and that may fail: a library opened on first use, a library's
// global initialisation. Only a success is kept; a failure is tried again at the next use, since
// what made it fail (no descriptor free for a moment, a file installed since) may have passed.
// An attempt never runs under the lock: a caller that comes while one runs waits for its outcome
// on a condition, and a thread that lowered itself, slowed down on a busy machine, holds nothing
// that a caller at the program's priority must take to get on.
//
//   static UnaVezLograda inicio;
//   if (auto r = inicio.lograr([] { return iniciar_algo(); }); !r) return fallo(r.error());
#include <atomic>
#include <condition_variable>
#include <utility>

#include "core/prioridad_hilo.hpp"
#include "core/reglas_hilos.hpp"
#include "core/resultado.hpp"

namespace orquil {

class UnaVezLograda {
 public:
  // Runs `intento` (a callable answering Resultado<void>) unless a run of it already succeeded, and
  // answers its outcome; once one has succeeded, answers success at once, without a lock. One run
  // at a time: a caller that comes meanwhile waits for it and shares its success, or tries once
  // more after its failure. For an attempt that nothing may run twice at once (a library's global
  // start); a caller of any priority waits for it.
  template <class Intento>
  Resultado<void> lograr(Intento&& intento) {
    if (lograda()) return {};
    {
      CerrojoTomado l(m_);
      cambio_.wait(l, [&]() ORQUIL_REQUIERE(m_) { return hecha_.load(std::memory_order_relaxed) || corren_ == 0; });
      if (hecha_.load(std::memory_order_relaxed)) return {};
      ++corren_;
    }
    Corriendo c(*this, false);
    Resultado<void> r = std::forward<Intento>(intento)();
    c.terminar(r.ok(), [] {});
    return r;
  }

  // The same, in two steps: `preparar` (a callable answering Resultado<T>) does the slow part,
  // outside every lock, and `guardar` (taking the T) keeps what the first successful preparation
  // made, under the lock, before any caller can read the success. A caller at the program's priority
  // never waits for a preparation on a lowered thread, which a busy machine may starve for as long
  // as it likes: it prepares beside it, and whichever finishes first is kept. Callers of the same
  // rank, and every lowered caller, wait for the one under way. So `preparar` must be harmless
  // when it runs twice at once, and `guardar` short.
  template <class Preparar, class Guardar>
  Resultado<void> lograr(Preparar&& preparar, Guardar&& guardar) {
    if (lograda()) return {};
    const bool bajado = hilo_actual_bajado();
    {
      CerrojoTomado l(m_);
      cambio_.wait(l, [&]() ORQUIL_REQUIERE(m_) {
        return hecha_.load(std::memory_order_relaxed) || (bajado ? corren_ + corren_bajados_ : corren_) == 0;
      });
      if (hecha_.load(std::memory_order_relaxed)) return {};
      ++(bajado ? corren_bajados_ : corren_);
    }
    Corriendo c(*this, bajado);
    auto hecho = std::forward<Preparar>(preparar)();
    if (!hecho) {
      c.terminar(false, [] {});
      return fallo(hecho.error());
    }
    c.terminar(true, [&] { std::forward<Guardar>(guardar)(std::move(*hecho)); });
    return {};
  }

  // Whether a run succeeded; what it did is visible to the caller that reads true.
  bool lograda() const { return hecha_.load(std::memory_order_acquire); }

 private:
  // A run under way, counted until it ends (an exception thrown by the attempt ends it as a
  // failure), when the callers that wait are told.
  class Corriendo {
   public:
    Corriendo(UnaVezLograda& u, bool bajado) : u_(u), bajado_(bajado) {}
    ~Corriendo() {
      if (!terminado_) terminar(false, [] {});
    }
    Corriendo(const Corriendo&) = delete;
    Corriendo& operator=(const Corriendo&) = delete;
    template <class Guardar>
    void terminar(bool bien, Guardar&& guardar) {
      terminado_ = true;
      {
        CerrojoTomado l(u_.m_);
        --(bajado_ ? u_.corren_bajados_ : u_.corren_);
        if (bien && !u_.hecha_.load(std::memory_order_relaxed)) {
          guardar();
          u_.hecha_.store(true, std::memory_order_release);
        }
      }
      u_.cambio_.notify_all();
    }

   private:
    UnaVezLograda& u_;
    const bool bajado_;
    bool terminado_ = false;
  };

  Cerrojo m_;
  std::condition_variable_any cambio_;
  // Runs under way: at the program's priority (every run of the one-step form counts here), and on
  // lowered threads.
  int corren_ ORQUIL_GUARDADO_POR(m_) = 0;
  int corren_bajados_ ORQUIL_GUARDADO_POR(m_) = 0;
  std::atomic<bool> hecha_{false};
};

}  // namespace orquil
