// The server loop's turn-taking on its own, without sockets: the thread that steps aside takes the
// lead back, a spare takes it when that thread stays away, and a stop ends every thread after the
// job it runs, with nobody leading again.
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/hilos.hpp"
#include "shell/turno_bucle.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

// Who led the loop, in order, and what a job may wait for.
class Registro {
 public:
  // Notes the calling thread as the next leader; answers how many led before it.
  size_t liderar() {
    std::lock_guard l(m_);
    lideres_.push_back(std::this_thread::get_id());
    cv_.notify_all();
    return lideres_.size() - 1;
  }
  void anotar(const char* que) {
    std::lock_guard l(m_);
    hechos_.push_back(que);
    cv_.notify_all();
  }
  // Waits (at most a generous bound, for a loaded machine) until `que` was noted.
  bool esperar(const std::string& que) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 60s, [&] { return std::find(hechos_.begin(), hechos_.end(), que) != hechos_.end(); });
  }
  std::vector<std::thread::id> lideres() {
    std::lock_guard l(m_);
    return lideres_;
  }
  std::vector<std::string> hechos() {
    std::lock_guard l(m_);
    return hechos_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread::id> lideres_;
  std::vector<std::string> hechos_;
};

struct Guardia {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  ~Guardia() { ::close(fd); }
};

// Waits, at most a generous bound for a loaded machine, until `listo` holds.
template <class F>
bool esperar_que(F listo) {
  const auto hasta = std::chrono::steady_clock::now() + 60s;
  while (!listo()) {
    if (std::chrono::steady_clock::now() > hasta) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether a spare of the loop stands guard now: a thread named after the server, asleep reading
// the guard's timer.
bool suplente_de_guardia() {
  for (const auto& tarea : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream nombre(tarea.path() / "comm");
    std::string n;
    std::getline(nombre, n);
    if (n != "servidor") continue;
    std::ifstream llamada(tarea.path() / "syscall");
    std::string primera;
    llamada >> primera;
    if (primera == std::to_string(SYS_read)) return true;
  }
  return false;
}

// A thread that stepped aside, at a job that ends only once another thread leads.
void trabajo_hasta_que_otro_guie(TurnoBucle& t, Registro& r) {
  ASSERT_TRUE(t.ceder());
  EXPECT_TRUE(r.esperar("al frente otro")) << "ningún suplente tomó el frente";
  r.anotar("trabajo terminado");
}

// The spare that took the lead: leads until the thread that stepped aside is back from its job (it
// must not lead meanwhile), then ends the loop.
void guiar_hasta_el_fin_del_trabajo(TurnoBucle& t, Registro& r) {
  EXPECT_TRUE(t.al_frente());
  r.anotar("al frente otro");
  EXPECT_TRUE(r.esperar("trabajo terminado"));
  t.terminar();
}

// Back from a job before any spare took the lead, the thread that stepped aside leads again: the
// job cost the other connections no hand-over at all. So with the spare standing guard before the
// step aside, and with a spare that only starts as the leader steps aside and finds the lead free.
TEST(TurnoBucle, QuienCedeRecuperaElFrenteAlVolverDeSuTrabajo) {
  for (const bool suplente_al_ceder : {false, true}) {
    SCOPED_TRACE(suplente_al_ceder ? "suplente que arranca al ceder" : "suplente ya de guardia");
    Guardia g;
    Registro r;
    TurnoBucle* t = nullptr;
    TurnoBucle turno(
        g.fd,
        [&] {
          switch (r.liderar()) {
            case 0:
              if (suplente_al_ceder) permitir_hilos();
              else EXPECT_TRUE(esperar_que(suplente_de_guardia)) << "el suplente nunca hizo guardia";
              EXPECT_TRUE(t->ceder());
              EXPECT_FALSE(t->al_frente());
              // The job lasts until the spare has had its chance: it stands guard, or it leads.
              EXPECT_TRUE(esperar_que([&] { return suplente_de_guardia() || r.lideres().size() > 1; }));
              r.anotar("trabajo");
              return;
            default:
              EXPECT_TRUE(t->al_frente());
              t->terminar();
              EXPECT_FALSE(t->al_frente());
          }
        },
        std::chrono::hours(1));  // no spare takes the lead while the test runs
    t = &turno;
    // The loop's own spare refused, the step aside starts the one that takes over if need be.
    if (suplente_al_ceder) negar_hilos({"servidor"});
    turno.correr();
    permitir_hilos();
    const auto principal = std::this_thread::get_id();
    EXPECT_EQ(r.lideres(), (std::vector<std::thread::id>{principal, principal}));
    EXPECT_FALSE(turno.al_frente());
  }
}

// A thread that stays away with its job past the wait: a spare takes the lead while the job still
// runs, and the thread back from it does not lead beside that spare.
TEST(TurnoBucle, UnSuplenteTomaElFrenteSiQuienCedioTarda) {
  Guardia g;
  Registro r;
  TurnoBucle* t = nullptr;
  TurnoBucle turno(g.fd, [&] {
    switch (r.liderar()) {
      case 0:
        trabajo_hasta_que_otro_guie(*t, r);
        return;
      case 1:
        guiar_hasta_el_fin_del_trabajo(*t, r);
        return;
      default:
        ADD_FAILURE() << "guió alguien más";
        t->terminar();
    }
  });
  t = &turno;
  turno.correr();
  auto lideres = r.lideres();
  ASSERT_EQ(lideres.size(), 2u);
  EXPECT_EQ(lideres[0], std::this_thread::get_id());
  EXPECT_NE(lideres[1], std::this_thread::get_id());
}

// Quick jobs in a row set the guard's timer once, not once each: a timer set for an earlier
// hand-over that fires while a later one is away must not hand the lead over before that later
// one's whole wait.
TEST(TurnoBucle, ElTemporizadorDeUnTraspasoAnteriorNoAdelantaAlSuplente) {
  constexpr auto espera = 400ms;
  Guardia g;
  Registro r;
  TurnoBucle* t = nullptr;
  std::chrono::steady_clock::time_point segundo_traspaso;
  std::chrono::nanoseconds tras_el_segundo{};
  TurnoBucle turno(
      g.fd,
      [&] {
        switch (r.liderar()) {
          case 0:
            // Back at once: the timer set here still runs.
            ASSERT_TRUE(t->ceder());
            return;
          case 1:
            // Halfway through the first hand-over's wait (or later, on a loaded machine, when that
            // timer has fired already and this one sets its own).
            std::this_thread::sleep_for(espera / 2);
            segundo_traspaso = std::chrono::steady_clock::now();
            trabajo_hasta_que_otro_guie(*t, r);
            return;
          case 2:
            tras_el_segundo = std::chrono::steady_clock::now() - segundo_traspaso;
            guiar_hasta_el_fin_del_trabajo(*t, r);
            return;
          default:
            ADD_FAILURE() << "guió alguien más";
            t->terminar();
        }
      },
      espera);
  t = &turno;
  turno.correr();
  auto lideres = r.lideres();
  ASSERT_EQ(lideres.size(), 3u);
  EXPECT_EQ(lideres[1], std::this_thread::get_id());
  EXPECT_NE(lideres[2], std::this_thread::get_id());
  EXPECT_GE(tras_el_segundo, espera) << "el suplente tomó el frente antes de la espera del segundo traspaso";
}

// A stop while two threads are away with jobs: correr() ends only after both jobs did, and nobody
// leads after the stop.
TEST(TurnoBucle, LaParadaEsperaLosTrabajosEnCursoYNadieVuelveAGuiar) {
  Guardia g;
  Registro r;
  TurnoBucle* t = nullptr;
  TurnoBucle turno(g.fd, [&] {
    switch (r.liderar()) {
      case 0:
      case 1:
        // Each of the first two leaders steps aside into a job that lasts past the stop.
        ASSERT_TRUE(t->ceder());
        EXPECT_TRUE(r.esperar("parada"));
        r.anotar("trabajo terminado");
        return;
      case 2:
        t->terminar();
        r.anotar("parada");
        return;
      default:
        ADD_FAILURE() << "alguien guió tras la parada";
        t->terminar();
    }
  });
  t = &turno;
  turno.correr();
  auto hechos = r.hechos();
  EXPECT_EQ(std::count(hechos.begin(), hechos.end(), "trabajo terminado"), 2);
  EXPECT_EQ(r.lideres().size(), 3u);
}

// With no thread to be had, the leader keeps the lead (the job then goes to its lane), and the
// loop still stops.
TEST(TurnoBucle, SinHilosQuienGuiaSigueAlFrente) {
  Guardia g;
  Registro r;
  TurnoBucle* t = nullptr;
  TurnoBucle turno(g.fd, [&] {
    r.liderar();
    EXPECT_FALSE(t->ceder());
    EXPECT_TRUE(t->al_frente());
    t->terminar();
  });
  t = &turno;
  negar_hilos({"servidor"});
  turno.correr();
  permitir_hilos();
  EXPECT_EQ(r.lideres().size(), 1u);
}

// The turn's rules abort where they break, saying which.
TEST(TurnoBucleDeathTest, SoloQuienGuiaPuedeCederloOTerminarlo) {
  if (!reglas_hilos_vivas()) GTEST_SKIP() << "reglas de hilos no juzgadas en este proceso";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guardia g;
  TurnoBucle turno(g.fd, [] {});
  EXPECT_DEATH(turno.ceder(), "Regla de hilos rota: solo el hilo que guía el bucle puede traspasarlo");
  EXPECT_DEATH(turno.terminar(), "Regla de hilos rota: solo el hilo que guía el bucle puede terminarlo");
  // A leader that leaves without handing the lead over or ending the loop.
  TurnoBucle mal(g.fd, [] {});
  EXPECT_DEATH(mal.correr(), "lo dejó sin traspasarlo ni terminarlo");
}

}  // namespace
}  // namespace orquil::prueba
