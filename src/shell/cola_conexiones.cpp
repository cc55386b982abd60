/*
 * Runs connection tasks on detached threads that share one locked state. A task goes to a waiting
 * thread if enough are free, otherwise to a new one up to the ceiling, and shutdown waits for the
 * thread count to reach zero.
 */
#include "shell/cola_conexiones.hpp"

#include <system_error>
#include <thread>

namespace orquil {

ColaConexiones::ColaConexiones(size_t reserva, size_t maximo, std::chrono::milliseconds ocioso)
    : reserva_(reserva), maximo_(std::max(maximo, size_t(1))), ocioso_(ocioso) {}

ColaConexiones::~ColaConexiones() { shutdown(); }

void ColaConexiones::enqueue(std::function<void()> tarea) {
  std::lock_guard lk(e_->m);
  e_->tareas.push_back(std::move(tarea));
  // The new task is already counted: 2 free threads cover 2 queued tasks, but a third starts
  // another thread.
  if (e_->libres >= e_->tareas.size() || e_->hilos >= maximo_) {
    e_->hay_tarea.notify_one();
    return;
  }
  try {
    std::thread(trabajar, e_, reserva_, ocioso_).detach();
    // Counted after the thread exists, so a failed start leaves the number right; the lock still
    // held keeps the new thread from reading it sooner.
    ++e_->hilos;
  } catch (const std::system_error&) {
    // No thread to be had: the connection waits for one that is running to free itself.
  }
}

void ColaConexiones::trabajar(std::shared_ptr<Estado> e, size_t reserva, std::chrono::milliseconds ocioso) {
  std::unique_lock lk(e->m);
  for (;;) {
    ++e->libres;
    bool llego = e->hay_tarea.wait_for(lk, ocioso, [&] { return e->cerrando || !e->tareas.empty(); });
    --e->libres;
    if (e->tareas.empty()) {
      if (e->cerrando || (!llego && e->hilos > reserva)) break;
      continue;
    }
    auto tarea = std::move(e->tareas.front());
    e->tareas.pop_front();
    lk.unlock();
    tarea();
    lk.lock();
  }
  --e->hilos;
  e->sin_hilos.notify_all();
}

size_t ColaConexiones::hilos() const {
  std::lock_guard lk(e_->m);
  return e_->hilos;
}

void ColaConexiones::shutdown() {
  std::unique_lock lk(e_->m);
  e_->cerrando = true;
  e_->hay_tarea.notify_all();
  e_->sin_hilos.wait(lk, [&] { return e_->hilos == 0; });
}

}  // namespace orquil
