#pragma once
// The program's lanes for commands, each its own threads, so work of one kind can only ever wait
// behind work of the same kind (the lanes are described with TipoComando). A lane starts its
// threads as jobs arrive: a one-command run uses one or none of them, and thirty threads started
// for nothing are a good part of its start.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orquil {

// A thread that waits on many kinds of work (the server's loop) and can hand its own duty to
// another thread at any moment. Offered with ofrecer_traspaso(), it runs a quick lane's job itself
// when that lane is idle: the job's answer then waits for no thread to be woken, as a
// single-threaded server's would, while another thread carries on with the duty.
class Traspaso {
 public:
  virtual ~Traspaso() = default;
  // Hands the calling thread's duty to another thread; false when none could take it (the job
  // then goes to its lane as any other).
  virtual bool ceder() = 0;
};

// Offers the calling thread to the quick lanes (nullptr withdraws it). A lane takes the offer at
// most once: the thread must offer itself again when its duty comes back to it.
void ofrecer_traspaso(Traspaso* t);

// Up to `maximo` named threads taking jobs in arrival order. A new thread starts only when a job
// arrives and none is idle. A lane that `acepta_traspaso` runs a job on the sender's own thread when
// that thread is offered (see Traspaso) and the lane has nothing running or queued; jobs that
// arrive meanwhile wait for it, so the order and the one-at-a-time of a one-thread lane hold.
class Carril {
 public:
  Carril(const char* nombre, unsigned maximo, bool acepta_traspaso = false)
      : nombre_(nombre), maximo_(maximo), acepta_traspaso_(acepta_traspaso) {}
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
  // Runs `f` on the calling thread if the lane is idle and the thread could hand its duty over.
  bool correr_en_traspaso(std::function<void()>& f, std::unique_lock<std::mutex>& l);
  // With the lock held, as a job starts: counts it and checks the lane's one-at-a-time.
  void empieza_trabajo();

  const char* const nombre_;
  const unsigned maximo_;
  const bool acepta_traspaso_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  std::vector<std::thread> hilos_;
  unsigned ociosos_ = 0;
  bool parado_ = false;
  bool fijado_ = false;  // the idle thread was held to the sender's processor for its wake-up
  bool fuera_ = false;   // a job of this lane runs on a sender's thread
  unsigned corriendo_ = 0;  // jobs running, here or on a sender's thread
};

// Marks the calling thread as one that hands each job to a lane and goes back to waiting at once
// (the server's loop). A lane's only thread, woken idle by it, then starts on this thread's
// processor, which is about to be free, and is let go to any processor as soon as it runs: on a
// busy machine a thread woken elsewhere can wait a whole time slice (milliseconds) for a
// processor, which made every small command's slowest answers many times nginx's. `false` unmarks
// it (the thread went on to other work).
void ceder_procesador_a_los_carriles(bool si = true);

// Whether a read worth a second processor (the one a planning command makes beside its own) is
// handed to one. The program's is `SegunCarga`: only while a processor sits idle, so a busy
// machine isn't asked for more than it has. Which path that takes depends on the machine's load
// at that moment, so tests force each one; `Siempre` also waits for the read to start, which the
// program never does (its command reads in turn rather than wait behind a busy lane).
enum class PoliticaApoyo { SegunCarga, Siempre, Nunca };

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
  // Whether such a read goes to en_apoyo_largo() now, by the policy.
  bool conviene_apoyo() const;
  void fijar_politica_apoyo(PoliticaApoyo p) { politica_apoyo_.store(p); }
  PoliticaApoyo politica_apoyo() const { return politica_apoyo_.load(); }
  void en_al_aire(std::function<void()> f) { al_aire_.post(envolver(std::move(f))); }
  void en_dispositivos(std::function<void()> f) { dispositivos_.post(envolver(std::move(f))); }
  void en_dispositivos_espera(std::function<void()> f) { dispositivos_espera_.post(envolver(std::move(f))); }
  void en_microfono(std::function<void()> f) { microfono_.post(envolver(std::move(f))); }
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
  Carril microfono_;
  Carril trabajadores_;
  Carril bloqueantes_;
  Carril ia_;
  std::atomic<PoliticaApoyo> politica_apoyo_{PoliticaApoyo::SegunCarga};
};

// Worker count for scoped pools: the processor count capped at `maximo`, 2 when unknown.
unsigned hilos_para(unsigned maximo);

}  // namespace orquil
