#pragma once
// Shared state `control`: the running streams by account id, each with its thread's stop flag.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orquil {

struct ControlStreaming {
  std::mutex m;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flujos;
};

}  // namespace orquil
