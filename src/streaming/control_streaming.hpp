#pragma once
// Shared state `control`: the running streams by account id, each with its thread's stop flag.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orquil {

struct ControlStreaming {
  std::mutex m;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flujos;
  // Stream threads still running (each holds the counter, not this object).
  std::shared_ptr<std::atomic<int>> hilos_vivos = std::make_shared<std::atomic<int>>(0);
};

// Removes the entry of `id` and raises its flag; nothing when there is none.
void detener_flujo(ControlStreaming& c, const std::string& id);

// Before the program leaves: raise every flag and give the threads up to `espera` to write their
// last history row.
void detener_todos_los_flujos(ControlStreaming& c, std::chrono::milliseconds espera);

}  // namespace orquil
