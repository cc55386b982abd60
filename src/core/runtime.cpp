#include "core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

namespace orquil {

unsigned hilos_para(unsigned maximo) {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return std::min(2u, maximo);
  return std::clamp(n, 1u, maximo);
}

Runtime::Runtime()
    : comandos_(1),
      largos_(1),
      trabajadores_(std::max(2u, std::thread::hardware_concurrency())),
      bloqueantes_(16),
      ia_(4) {}

Runtime::~Runtime() {
  for (Pool* p : {&comandos_, &largos_, &trabajadores_, &bloqueantes_, &ia_}) p->parar();
  for (Pool* p : {&comandos_, &largos_, &trabajadores_, &bloqueantes_, &ia_}) p->esperar();
}

std::function<void()> Runtime::envolver(std::function<void()> f) {
  // A job that throws must never take a pool thread (and the program) down with it.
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
