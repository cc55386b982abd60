#include "core/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "core/hilos.hpp"
#include "core/memoria.hpp"
#include "core/prioridad_hilo.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

unsigned hilos_para(unsigned maximo) {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return std::min(2u, maximo);
  return std::clamp(n, 1u, maximo);
}

namespace {

thread_local bool g_cede_procesador = false;
thread_local Traspaso* g_traspaso = nullptr;

// Holds `hilo` to the calling thread's processor; false when it could not be done.
bool fijar_al_procesador_propio(std::thread& hilo) {
  int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t uno;
  CPU_ZERO(&uno);
  CPU_SET(cpu, &uno);
  return pthread_setaffinity_np(hilo.native_handle(), sizeof uno, &uno) == 0;
}

}  // namespace

void ceder_procesador_a_los_carriles(bool si) { g_cede_procesador = si; }

void ofrecer_traspaso(Traspaso* t) { g_traspaso = t; }

SinTraspaso::SinTraspaso() : ofrecido_(std::exchange(g_traspaso, nullptr)) {}
SinTraspaso::~SinTraspaso() { g_traspaso = ofrecido_; }

bool Carril::correr_en_traspaso(std::function<void()>& f) {
  if (!acepta_traspaso_ || !g_traspaso || fuera_ || !cola_.empty() || ociosos_ != hilos_.size()) return false;
  ORQUIL_REGLA(!hilo_actual_bajado(), "un trabajo rápido nunca corre en un hilo bajado de prioridad");
  fuera_ = true;
  empieza_trabajo();
  m_.unlock();
  if (!std::exchange(g_traspaso, nullptr)->ceder()) {
    m_.lock();
    fuera_ = false;
    --corriendo_;
    return false;
  }
  f();  // wrapped by the Runtime: never throws
  f = nullptr;
  m_.lock();
  fuera_ = false;
  --corriendo_;
  return true;
}

void Carril::empieza_trabajo() {
  ++corriendo_;
  ORQUIL_REGLA(corriendo_ <= maximo_, "un carril corre a la vez tantos trabajos como hilos tiene (uno, el de un hilo)");
}

void Carril::post(std::function<void()> f) {
  CerrojoTomado l(m_);
  if (parado_) return;  // as a stopped pool does: the job never runs
  if (correr_en_traspaso(f)) {
    // Jobs that arrived while it ran waited for it.
    const bool despertar = !cola_.empty() && !parado_;
    l.unlock();
    if (despertar) cv_.notify_one();
    return;
  }
  if (parado_) return;
  cola_.push_back(std::move(f));
  if (g_cede_procesador && maximo_ == 1 && ociosos_ == 1 && cola_.size() == 1 && !fijado_ && !hilos_.empty())
    fijado_ = fijar_al_procesador_propio(hilos_.front());
  if (cola_.size() > ociosos_ && hilos_.size() < maximo_) {
    try {
      hilos_.push_back(prioridad_ == PrioridadCarril::Fondo ? lanzar_hilo_de_fondo(nombre_, [this] { atender(); })
                                                            : lanzar_hilo(nombre_, [this] { atender(); }));
    } catch (...) {
      if (!hilos_.empty()) return;  // the lane's threads take it in turn
      cola_.pop_back();
      throw;
    }
    return;
  }
  l.unlock();
  cv_.notify_one();
}

void Carril::atender() {
  // Planning reads the whole library into memory. Not the on-air lanes: a 2 MB page may make its
  // fault wait while the system compacts memory for it.
  if (nombre_ == nombre_carril(TipoComando::SincronoLargo)) pool_del_hilo_en_paginas_grandes();
  // The processors this thread may use, to go back to after a wake-up held it to one.
  cpu_set_t propios;
  const bool con_propios = pthread_getaffinity_np(pthread_self(), sizeof propios, &propios) == 0;
  CerrojoTomado l(m_);
  for (;;) {
    ++ociosos_;
    while (!parado_ && (cola_.empty() || fuera_)) cv_.wait(l);
    --ociosos_;
    const bool soltar = std::exchange(fijado_, false);
    if (parado_) return;
    auto f = std::move(cola_.front());
    cola_.pop_front();
    empieza_trabajo();
    l.unlock();
    if (soltar && con_propios) pthread_setaffinity_np(pthread_self(), sizeof propios, &propios);
    f();
    f = nullptr;  // what the job held goes before the lane waits again
    l.lock();
    --corriendo_;
  }
}

void Carril::parar() {
  {
    CerrojoTomado l(m_);
    parado_ = true;
    cola_.clear();
  }
  cv_.notify_all();
}

void Carril::esperar() {
  std::vector<std::thread> hilos;
  {
    CerrojoTomado l(m_);
    hilos.swap(hilos_);
  }
  for (auto& h : hilos)
    if (h.joinable() && h.get_id() != std::this_thread::get_id()) h.join();
    else if (h.joinable()) h.detach();
}

template <size_t... I>
std::array<Carril, kNumCarriles> Runtime::construir_carriles(std::index_sequence<I...>) {
  auto maximo = [](unsigned m) { return m == kPorProcesador ? std::max(2u, std::thread::hardware_concurrency()) : m; };
  return {
      Carril(kCarriles[I].hilo, maximo(kCarriles[I].maximo), kCarriles[I].en_el_servidor, kCarriles[I].prioridad)...};
}

Runtime::Runtime() : carriles_(construir_carriles(std::make_index_sequence<kNumCarriles>{})) {
  try {
    suelta_ = lanzar_hilo("memoria", [this] { soltar_cuando_se_pida(); });
  } catch (const std::system_error& e) {
    // The station runs without it: the pools keep what they hold, as they would with no trim.
    std::fprintf(stderr, "[ORQUIL] %s\n", texto_hilo_negado(e).c_str());
  }
}

Runtime::~Runtime() {
  suelta_llamada_.terminar();
  if (suelta_.joinable()) suelta_.join();
  for (Carril& c : carriles_) c.parar();
  for (Carril& c : carriles_) c.esperar();
}

void Runtime::soltar_memoria_libre() { suelta_llamada_.llamar(); }

void Runtime::soltar_cuando_se_pida() {
  while (suelta_llamada_.esperar_llamada()) soltar_memoria_libre_de_los_pools();
}

std::function<void()> Runtime::envolver(std::function<void()> f) {
  // A job that throws must never take a lane's thread (and the program) down with it.
  return [f = std::move(f)] {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[ORQUIL] Error en una tarea de fondo: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[ORQUIL] Error desconocido en una tarea de fondo\n");
    }
  };
}

}  // namespace orquil
