#pragma once
// A start the process needs once and that may fail: a library opened on first use, a library's
// global initialisation. Only a success is kept; a failure is tried again at the next use, since
// what made it fail (no descriptor free for a moment, a file installed since) may have passed.
// Callers that come while one tries wait for its outcome instead of trying beside it.
//
//   static UnaVezLograda inicio;
//   if (auto r = inicio.lograr([] { return iniciar_algo(); }); !r) return fallo(r.error());
#include <atomic>
#include <mutex>
#include <utility>

#include "core/resultado.hpp"

namespace orquil {

class UnaVezLograda {
 public:
  // Runs `intento` (a callable answering Resultado<void>) unless a run of it already succeeded, and
  // answers its outcome; once one has succeeded, answers success at once, without a lock.
  template <class Intento>
  Resultado<void> lograr(Intento&& intento) {
    if (lograda()) return {};
    std::lock_guard l(m_);
    if (hecha_.load(std::memory_order_relaxed)) return {};
    Resultado<void> r = std::forward<Intento>(intento)();
    if (r) hecha_.store(true, std::memory_order_release);
    return r;
  }

  // Whether a run succeeded; what it did is visible to the caller that reads true.
  bool lograda() const { return hecha_.load(std::memory_order_acquire); }

 private:
  std::mutex m_;
  std::atomic<bool> hecha_{false};
};

}  // namespace orquil
