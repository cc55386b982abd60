#pragma once
// The program's threads for commands: one command thread (synchronous commands, in arrival
// order), one thread for long synchronous work (a rotation choice or a day's generation on a large
// library, in arrival order among themselves, so they never hold the thread that answers the
// page's other reads), a worker pool (asynchronous commands), a pool for blocking file/audio/device work and a
// small pool for AI requests.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>

namespace orquil {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;

  void en_hilo_comandos(std::function<void()> f) { asio::post(comandos_, envolver(std::move(f))); }
  void en_hilo_largo(std::function<void()> f) { asio::post(largos_, envolver(std::move(f))); }
  void en_trabajador(std::function<void()> f) { asio::post(trabajadores_, envolver(std::move(f))); }
  void en_bloqueante(std::function<void()> f) { asio::post(bloqueantes_, envolver(std::move(f))); }
  void en_ia(std::function<void()> f) { asio::post(ia_, envolver(std::move(f))); }

 private:
  static std::function<void()> envolver(std::function<void()> f);
  asio::thread_pool comandos_;
  asio::thread_pool largos_;
  asio::thread_pool trabajadores_;
  asio::thread_pool bloqueantes_;
  asio::thread_pool ia_;
};

// Worker count for scoped pools: the processor count capped at `maximo`, 2 when unknown.
unsigned hilos_para(unsigned maximo);

}  // namespace orquil
