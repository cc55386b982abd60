#pragma once
// Unbounded first-in first-out channel: any number of senders, one receiver. Sending fails once
// the receiver is gone; the receiver sees the channel closed once every sender is gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/resultado.hpp"

namespace orquil {

namespace detalle {
template <class T>
struct EstadoCanal {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> cola;
  int enviadores = 0;
  bool receptor_vivo = true;
  bool despierto = false;  // a look asked for without a message
};
}  // namespace detalle

enum class Recepcion { Mensaje, SinMensaje, Cerrado };

template <class T>
class DespertadorCanal;

template <class T>
class EnviadorCanal {
 public:
  explicit EnviadorCanal(std::shared_ptr<detalle::EstadoCanal<T>> e) : e_(std::move(e)) { sumar(); }
  EnviadorCanal(const EnviadorCanal& o) : e_(o.e_) { sumar(); }
  EnviadorCanal& operator=(const EnviadorCanal&) = delete;
  ~EnviadorCanal() {
    if (!e_) return;
    std::lock_guard lk(e_->m);
    if (--e_->enviadores == 0) e_->cv.notify_all();
  }

  Resultado<void> enviar(T v) const {
    {
      std::lock_guard lk(e_->m);
      if (!e_->receptor_vivo) return fallo("sending on a closed channel");
      e_->cola.push_back(std::move(v));
    }
    e_->cv.notify_one();
    return {};
  }

 private:
  void sumar() {
    std::lock_guard lk(e_->m);
    ++e_->enviadores;
  }
  std::shared_ptr<detalle::EstadoCanal<T>> e_;
};

template <class T>
class ReceptorCanal {
 public:
  explicit ReceptorCanal(std::shared_ptr<detalle::EstadoCanal<T>> e) : e_(std::move(e)) {}
  ReceptorCanal(ReceptorCanal&& o) noexcept = default;
  ReceptorCanal(const ReceptorCanal&) = delete;
  ~ReceptorCanal() {
    if (!e_) return;
    std::lock_guard lk(e_->m);
    e_->receptor_vivo = false;
    e_->cola.clear();
  }

  // Waits up to `espera` for one message, or until a DespertadorCanal asks for a look.
  Recepcion recibir(T& destino, std::chrono::milliseconds espera) {
    std::unique_lock lk(e_->m);
    e_->cv.wait_for(lk, espera, [&] { return !e_->cola.empty() || e_->enviadores == 0 || e_->despierto; });
    e_->despierto = false;
    if (!e_->cola.empty()) {
      destino = std::move(e_->cola.front());
      e_->cola.pop_front();
      return Recepcion::Mensaje;
    }
    return e_->enviadores == 0 ? Recepcion::Cerrado : Recepcion::SinMensaje;
  }

 private:
  friend class DespertadorCanal<T>;
  std::shared_ptr<detalle::EstadoCanal<T>> e_;
};

// Ends the receiver's wait without a message, so it looks at once at what changed. It is no sender:
// a channel whose senders are all gone still closes while it lives.
template <class T>
class DespertadorCanal {
 public:
  explicit DespertadorCanal(const ReceptorCanal<T>& rx) : e_(rx.e_) {}
  void despertar() const {
    auto e = e_.lock();
    if (!e) return;
    {
      std::lock_guard lk(e->m);
      e->despierto = true;
    }
    e->cv.notify_one();
  }

 private:
  std::weak_ptr<detalle::EstadoCanal<T>> e_;
};

template <class T>
std::pair<EnviadorCanal<T>, ReceptorCanal<T>> crear_canal() {
  auto e = std::make_shared<detalle::EstadoCanal<T>>();
  return {EnviadorCanal<T>(e), ReceptorCanal<T>(e)};
}

}  // namespace orquil
