#pragma once
// The lanes' threads (the lanes themselves are described in core/carriles.hpp). A lane starts its
// threads as jobs arrive: a one-command run uses one or none of them, and a server holds a thread
// only for the lanes whose work has come.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/carriles.hpp"
#include "core/llamada_hilo.hpp"
#include "core/reglas_hilos.hpp"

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

// Withdraws the calling thread's offer while it lives, and puts it back after: a job sent meanwhile
// goes to its lane's own thread. A request with a long body is parsed and answered there, never on
// the server's loop thread, whose next requests would otherwise wait for another thread to take
// the loop over while a list of tens of thousands of songs is read.
class SinTraspaso {
 public:
  SinTraspaso();
  ~SinTraspaso();
  SinTraspaso(const SinTraspaso&) = delete;
  SinTraspaso& operator=(const SinTraspaso&) = delete;

 private:
  Traspaso* ofrecido_;
};

// Up to `maximo` named threads taking jobs in arrival order. A new thread starts only when a job
// arrives and none is idle. A lane that `acepta_traspaso` runs a job on the sender's own thread when
// that thread is offered (see Traspaso) and the lane has nothing running or queued; jobs that
// arrive meanwhile wait for it, so the order and the one-at-a-time of a one-thread lane hold.
class Carril {
 public:
  Carril(const char* nombre, unsigned maximo, bool acepta_traspaso = false,
         PrioridadCarril prioridad = PrioridadCarril::Normal)
      : nombre_(nombre), maximo_(maximo), acepta_traspaso_(acepta_traspaso), prioridad_(prioridad) {}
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
  // Runs `f` on the calling thread if the lane is idle and the thread could hand its duty over;
  // the lock is let go while `f` runs, and held again on return.
  bool correr_en_traspaso(std::function<void()>& f) ORQUIL_REQUIERE(m_);
  // As a job starts: counts it and checks the lane's one-at-a-time.
  void empieza_trabajo() ORQUIL_REQUIERE(m_);

  const char* const nombre_;
  const unsigned maximo_;
  const bool acepta_traspaso_;
  const PrioridadCarril prioridad_;  // a Fondo lane's threads lower themselves as they start
  Cerrojo m_{OrdenCerrojo::Carril};
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> cola_ ORQUIL_GUARDADO_POR(m_);
  std::vector<std::thread> hilos_ ORQUIL_GUARDADO_POR(m_);
  unsigned ociosos_ ORQUIL_GUARDADO_POR(m_) = 0;
  bool parado_ ORQUIL_GUARDADO_POR(m_) = false;
  // The idle thread was held to the sender's processor for its wake-up.
  bool fijado_ ORQUIL_GUARDADO_POR(m_) = false;
  bool fuera_ ORQUIL_GUARDADO_POR(m_) = false;      // a job of this lane runs on a sender's thread
  unsigned corriendo_ ORQUIL_GUARDADO_POR(m_) = 0;  // jobs running, here or on a sender's thread
};

// Marks the calling thread as one that hands each job to a lane and goes back to waiting at once
// (the server's loop). A lane's only thread, woken idle by it, then starts on this thread's
// processor, which is about to be free, and is let go to any processor as soon as it runs: on a
// busy machine a thread woken elsewhere can wait a whole time slice (milliseconds) for a
// processor, which made every small command's slowest answers many times nginx's. `false` unmarks
// it (the thread went on to other work).
void ceder_procesador_a_los_carriles(bool si = true);

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;

  // Runs `f` on lane `t` (see kCarriles). Throws std::system_error when the lane had no thread
  // yet and the system refused one: the job then never runs.
  void en_carril(TipoComando t, std::function<void()> f) {
    carriles_[static_cast<size_t>(t)].post(envolver(std::move(f)));
  }

  // Once a batch of threads that end is done (an import's workers, an analysis'): the pools they
  // leave behind give their free pages back, on the station's own thread for it, at the program's
  // own priority and off the on-air lanes (core/memoria.hpp). Only wakes that thread, so a lowered
  // caller starts nothing. A request while one waits is that one.
  void soltar_memoria_libre();

 private:
  static std::function<void()> envolver(std::function<void()> f);
  template <size_t... I>
  static std::array<Carril, kNumCarriles> construir_carriles(std::index_sequence<I...>);

  void soltar_cuando_se_pida();

  std::array<Carril, kNumCarriles> carriles_;
  LlamadaHilo suelta_llamada_{OrdenCerrojo::SueltaMemoria};
  std::thread suelta_;  // last: started once the rest is built
};

// A batch of threads that end (an import's workers, an analysis'), declared before them: once it
// goes, after them and what they built, their pools' free pages go back (Runtime::soltar_memoria_libre).
class TandaDeHilos {
 public:
  explicit TandaDeHilos(Runtime& r) : r_(r) {}
  TandaDeHilos(const TandaDeHilos&) = delete;
  TandaDeHilos& operator=(const TandaDeHilos&) = delete;
  ~TandaDeHilos() { r_.soltar_memoria_libre(); }

 private:
  Runtime& r_;
};

// Worker count for scoped pools: the processor count capped at `maximo`, 2 when unknown.
unsigned hilos_para(unsigned maximo);

}  // namespace orquil
