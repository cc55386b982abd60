#pragma once
// The server mode's connection threads. The HTTP library serves each connection on one thread for
// as long as it stays open, and the page keeps its connections open between polls (and one for
// its event stream): a fixed pool would leave a newly opened page waiting until some other
// page's connection falls quiet. This queue keeps a reserve of threads and starts one more
// whenever every thread is busy, up to a ceiling; threads above the reserve end after a while idle.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orquil {

class ColaConexiones : public httplib::TaskQueue {
 public:
  ColaConexiones(size_t reserva, size_t maximo, std::chrono::milliseconds ocioso = std::chrono::seconds(30));
  ~ColaConexiones() override;
  void enqueue(std::function<void()> tarea) override;
  // Runs what is queued, then waits for every thread to end.
  void shutdown() override;
  // Threads running now, busy or waiting.
  size_t hilos() const;

 private:
  // Shared with the threads, which may outlive this object by the instant it takes them to leave.
  struct Estado {
    std::mutex m;
    std::condition_variable hay_tarea, sin_hilos;
    std::deque<std::function<void()>> tareas;
    size_t hilos = 0, libres = 0;
    bool cerrando = false;
  };
  static void trabajar(std::shared_ptr<Estado> e, size_t reserva, std::chrono::milliseconds ocioso);

  std::shared_ptr<Estado> e_ = std::make_shared<Estado>();
  const size_t reserva_, maximo_;
  const std::chrono::milliseconds ocioso_;
};

}  // namespace orquil
