#pragma once
// The turn-taking of the server's loop, apart from what the loop does: one thread at a time leads
// it; the leader may hand the lead over (ceder) to run a quick lane's job itself, and takes it back
// when it comes back from the job before anyone else took it; if it stays away longer than a
// moment, a spare thread standing guard takes the lead instead, so the other connections never wait
// behind one job. Only the leading thread touches the loop's own state: the hand-over, under the
// turn's lock, passes that right on.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <condition_variable>

#include "core/reglas_hilos.hpp"
#include "core/runtime.hpp"

namespace orquil {

class TurnoBucle : public Traspaso {
 public:
  // How long the lead may wait for the thread that stepped aside to run a job before a spare
  // thread takes it. Nearly every job is over well before: the spare is not even woken, and the
  // connections that wait meanwhile wait no longer than this.
  static constexpr std::chrono::nanoseconds kEsperaTraspaso = std::chrono::milliseconds(2);

  // `guiar` leads the loop on the calling thread, and returns once that thread handed the lead over
  // (ceder() answered true inside it) or ended the loop (terminar()). `guardia` is a timer
  // descriptor (timerfd) the spare on guard waits on; the caller keeps it open while correr() runs.
  TurnoBucle(int guardia, std::function<void()> guiar, std::chrono::nanoseconds espera = kEsperaTraspaso)
      : guardia_(guardia), espera_(espera), guiar_(std::move(guiar)) {}
  TurnoBucle(const TurnoBucle&) = delete;

  // Leads the loop on the calling thread first, with one spare thread started beside it; returns
  // once the loop is over and every thread that took a turn has ended (each after the job it may
  // still be running).
  void correr();
  // From the leader: hands the lead over; false when no thread could take it (the leader keeps it).
  bool ceder() override;
  // From the leader: the loop is over; nobody leads it again.
  void terminar();
  // Whether the calling thread leads this loop.
  bool al_frente() const { return t_al_frente == this; }

 private:
  void liderar();
  void esperar_turnos(bool recien_lanzado = false);
  bool lanzar_suplente() ORQUIL_REQUIERE(m_);
  void armar_guardia(std::chrono::nanoseconds tras);

  const int guardia_;  // fires when the lead waited too long
  const std::chrono::nanoseconds espera_;
  const std::function<void()> guiar_;
  Cerrojo m_;
  std::condition_variable_any cv_;
  bool vacante_ ORQUIL_GUARDADO_POR(m_) = false;       // the lead waits for a thread to take it
  bool liderado_ ORQUIL_GUARDADO_POR(m_) = false;    // a thread leads
  bool terminado_ ORQUIL_GUARDADO_POR(m_) = false;   // the loop is over
  bool de_guardia_ ORQUIL_GUARDADO_POR(m_) = false;  // a spare thread waits on the guard's timer
  // The guard's timer runs (set by whoever turned this on, read back by the guard). Its expiry is
  // never later than the vacant lead's deadline: an earlier hand-over's timer may wake the guard
  // early, and it then sleeps out the rest.
  bool armada_ ORQUIL_GUARDADO_POR(m_) = false;
  std::chrono::steady_clock::time_point vacante_desde_ ORQUIL_GUARDADO_POR(m_);
  unsigned esperan_ ORQUIL_GUARDADO_POR(m_) = 0;     // spare threads waiting to stand guard
  unsigned arrancan_ ORQUIL_GUARDADO_POR(m_) = 0;    // threads started that have not waited yet
  std::vector<std::thread> hilos_ ORQUIL_GUARDADO_POR(m_);
  static thread_local const TurnoBucle* t_al_frente;  // the loop the calling thread leads
};

}  // namespace orquil
