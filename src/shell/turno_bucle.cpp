#include "shell/turno_bucle.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "core/hilos.hpp"

namespace orquil {

thread_local const TurnoBucle* TurnoBucle::t_al_frente = nullptr;

void TurnoBucle::correr() {
  {
    CerrojoTomado l(m_);
    // The first spare starts with the loop, not with the first job that needs it.
    lanzar_suplente();
    ORQUIL_REGLA(!liderado_ && !terminado_, "un bucle se corre una sola vez");
    liderado_ = true;
  }
  liderar();
  esperar_turnos();
  std::vector<std::thread> hilos;
  {
    CerrojoTomado l(m_);
    hilos.swap(hilos_);
  }
  for (auto& h : hilos) h.join();
}

bool TurnoBucle::ceder() {
  ORQUIL_REGLA(al_frente(), "solo el hilo que guía el bucle puede traspasarlo");
  bool armar = false;
  {
    CerrojoTomado l(m_);
    if (guardia_ < 0) return false;
    // With no thread to be had, this one keeps the lead.
    if (!de_guardia_ && esperan_ + arrancan_ == 0 && !lanzar_suplente()) return false;
    vacante_ = true;
    vacante_desde_ = std::chrono::steady_clock::now();
    liderado_ = false;
    t_al_frente = nullptr;
    // A timer already running was set for an earlier hand-over and ends sooner than this one's
    // wait: the guard, woken by it, sleeps out the rest. Setting it for every job cost two system
    // calls per request (set, and cleared when the job came back).
    armar = !armada_;
    armada_ = true;
  }
  ceder_procesador_a_los_carriles(false);
  if (armar) armar_guardia(espera_);
  return true;
}

void TurnoBucle::terminar() {
  ORQUIL_REGLA(al_frente(), "solo el hilo que guía el bucle puede terminarlo");
  {
    CerrojoTomado l(m_);
    terminado_ = true;
    liderado_ = false;
    t_al_frente = nullptr;
    armada_ = true;
  }
  cv_.notify_all();
  armar_guardia(std::chrono::nanoseconds(1));  // the guard, too, learns the loop is over
}

bool TurnoBucle::lanzar_suplente() {
  try {
    hilos_.push_back(lanzar_hilo("servidor", [this] { esperar_turnos(true); }));
  } catch (...) {
    return false;
  }
  ++arrancan_;
  return true;
}

void TurnoBucle::armar_guardia(std::chrono::nanoseconds tras) {
  itimerspec t{};
  t.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(tras).count();
  t.it_value.tv_nsec = (tras % std::chrono::seconds(1)).count();
  if (t.it_value.tv_sec == 0 && t.it_value.tv_nsec == 0) t.it_value.tv_nsec = 1;  // zero would disarm it
  timerfd_settime(guardia_, 0, &t, nullptr);
}

void TurnoBucle::liderar() {
  t_al_frente = this;
  // Every request is handed to a lane (or run here) while the loop goes back to waiting.
  ceder_procesador_a_los_carriles();
  guiar_();
  ORQUIL_REGLA(!al_frente(), "el hilo que guiaba el bucle lo dejó sin traspasarlo ni terminarlo");
}

// A thread that is not leading: takes the lead back when it is free (the thread that stepped
// aside, back from its job), else stands guard over the lead while it is away, else waits to
// stand guard; until the loop is over. A free lead goes only to a thread back from leading or to
// the guard once its timer fired: a spare that is just starting, or woken to stand guard, finds the
// lead free while its holder is still at its job, and taking it then would cost the hand-over the
// wait is there to spare.
void TurnoBucle::esperar_turnos(bool recien_lanzado) {
  CerrojoTomado l(m_);
  if (recien_lanzado) --arrancan_;
  bool puede_guiar = !recien_lanzado;
  for (;;) {
    if (terminado_) return;
    if (vacante_ && puede_guiar) {
      vacante_ = false;
      ORQUIL_REGLA(!liderado_, "un solo hilo guía el bucle a la vez");
      liderado_ = true;
      l.unlock();
      liderar();
      l.lock();
      continue;
    }
    if (de_guardia_) {
      ++esperan_;
      while (!terminado_ && de_guardia_) cv_.wait(l);
      --esperan_;
      puede_guiar = false;
      continue;
    }
    de_guardia_ = true;
    // Until the lead has been vacant for the whole wait (or the loop is over): a timer that fires
    // with the lead back, or vacant again since less than the wait, leaves this thread on guard.
    for (;;) {
      l.unlock();
      uint64_t veces;
      while (::read(guardia_, &veces, sizeof veces) < 0 && errno == EINTR) {
      }
      l.lock();
      armada_ = false;
      if (terminado_) break;
      if (!vacante_) continue;  // the next hand-over sets it again
      const auto resta = vacante_desde_ + espera_ - std::chrono::steady_clock::now();
      if (resta <= std::chrono::nanoseconds::zero()) break;
      // Under the lock, so a stop's own setting (terminar) cannot come before this one.
      armada_ = true;
      armar_guardia(resta);
    }
    de_guardia_ = false;
    puede_guiar = true;
    // Another spare stands guard while this one leads.
    if (vacante_ || terminado_) cv_.notify_one();
  }
}

}  // namespace orquil
