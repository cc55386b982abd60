#pragma once
// The program's lanes for commands, each its own threads, so work of one kind can only ever wait
// behind work of the same kind (the lanes are described with TipoComando). A lane starts its
// threads as jobs arrive: a one-command run uses one or none of them, and thirty threads started
// for nothing are a good part of its start.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orquil {

// Up to `maximo` named threads taking jobs in arrival order. A new thread starts only when a job
// arrives and none is idle.
class Carril {
 public:
  Carril(const char* nombre, unsigned maximo) : nombre_(nombre), maximo_(maximo) {}
  ~Carril() { parar(); esperar(); }
  Carril(const Carril&) = delete;

  // From a thread marked with ceder_procesador_a_los_carriles() to a lane of one thread that is
  // idle, the thread wakes on the sender's processor (see there).
  void post(std::function<void()> f);
  // No more jobs; those still queued never run.
  void parar();
  // Waits for the running jobs to end (a running job may still post to this lane).
  void esperar();

 private:
  void atender();

  const char* const nombre_;
  const unsigned maximo_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  std::vector<std::thread> hilos_;
  unsigned ociosos_ = 0;
  bool parado_ = false;
  bool fijado_ = false;  // the idle thread was held to the sender's processor for its wake-up
};

// Marks the calling thread as one that hands each job to a lane and goes back to waiting at once
// (the server's loop). A lane's only thread, woken idle by it, then starts on this thread's
// processor, which is about to be free, and is let go to any processor as soon as it runs: on a
// busy machine a thread woken elsewhere can wait a whole time slice (milliseconds) for a
// processor, which made every small command's slowest answers many times nginx's.
void ceder_procesador_a_los_carriles();

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;

  void en_hilo_comandos(std::function<void()> f) { comandos_.post(envolver(std::move(f))); }
  void en_hilo_largo(std::function<void()> f) { largos_.post(envolver(std::move(f))); }
  // A read a planning command hands to a second processor, beside its own load, instead of
  // making it in turn. Whoever posts here never waits for a job that has not started.
  void en_apoyo_largo(std::function<void()> f) { apoyo_largos_.post(envolver(std::move(f))); }
  void en_al_aire(std::function<void()> f) { al_aire_.post(envolver(std::move(f))); }
  void en_dispositivos(std::function<void()> f) { dispositivos_.post(envolver(std::move(f))); }
  void en_dispositivos_espera(std::function<void()> f) { dispositivos_espera_.post(envolver(std::move(f))); }
  void en_trabajador(std::function<void()> f) { trabajadores_.post(envolver(std::move(f))); }
  void en_bloqueante(std::function<void()> f) { bloqueantes_.post(envolver(std::move(f))); }
  void en_ia(std::function<void()> f) { ia_.post(envolver(std::move(f))); }

 private:
  static std::function<void()> envolver(std::function<void()> f);
  Carril comandos_;
  Carril largos_;
  Carril apoyo_largos_;
  Carril al_aire_;
  Carril dispositivos_;
  Carril dispositivos_espera_;
  Carril trabajadores_;
  Carril bloqueantes_;
  Carril ia_;
};

// Worker count for scoped pools: the processor count capped at `maximo`, 2 when unknown.
unsigned hilos_para(unsigned maximo);

}  // namespace orquil
