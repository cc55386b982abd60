#pragma once
// The program's threads for commands: one command thread (synchronous commands, in arrival
// order), one thread for long synchronous work (a rotation choice or a day's generation on a large
// library, in arrival order among themselves, so they never hold the thread that answers the
// page's other reads), a worker pool (asynchronous commands), a pool for blocking file/audio/device work and a
// small pool for AI requests. Each pool starts its threads with its first job: a one-command run
// uses one or none of them, and thirty threads started for nothing are a good part of its start.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <mutex>

namespace orquil {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;

  void en_hilo_comandos(std::function<void()> f) { comandos_.post(envolver(std::move(f))); }
  void en_hilo_largo(std::function<void()> f) { largos_.post(envolver(std::move(f))); }
  void en_trabajador(std::function<void()> f) { trabajadores_.post(envolver(std::move(f))); }
  void en_bloqueante(std::function<void()> f) { bloqueantes_.post(envolver(std::move(f))); }
  void en_ia(std::function<void()> f) { ia_.post(envolver(std::move(f))); }

 private:
  class Pool {
   public:
    explicit Pool(unsigned hilos) : hilos_(hilos) {}
    void post(std::function<void()> f) {
      std::unique_lock l(m_);
      if (parado_) return;  // as a stopped pool does: the job never runs
      if (!pool_) pool_ = std::make_unique<asio::thread_pool>(hilos_);
      asio::thread_pool& p = *pool_;
      l.unlock();
      asio::post(p, std::move(f));
    }
    void parar() {
      std::lock_guard l(m_);
      parado_ = true;
      if (pool_) pool_->stop();
    }
    void esperar() {
      asio::thread_pool* p = nullptr;
      {
        std::lock_guard l(m_);
        p = pool_.get();
      }
      if (p) p->join();  // without the lock: a running job may still post here
    }

   private:
    const unsigned hilos_;
    std::mutex m_;
    bool parado_ = false;
    std::unique_ptr<asio::thread_pool> pool_;
  };

  static std::function<void()> envolver(std::function<void()> f);
  Pool comandos_;
  Pool largos_;
  Pool trabajadores_;
  Pool bloqueantes_;
  Pool ia_;
};

// Worker count for scoped pools: the processor count capped at `maximo`, 2 when unknown.
unsigned hilos_para(unsigned maximo);

}  // namespace orquil
