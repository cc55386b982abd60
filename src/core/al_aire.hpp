#pragma once
// The controlling page's last snapshot of what is on air (mode, row and track on air, manual
// player, relay phase). The page owns what sounds; the program keeps its word for the pages that
// only watch and for the writers of today's order, which must not make the row on air a new row.
#include <mutex>

#include "core/json.hpp"

namespace orquil {

class AlAire {
 public:
  void fijar(json estado) {
    std::lock_guard lk(m_);
    estado_ = std::move(estado);
  }
  json leer() const {
    std::lock_guard lk(m_);
    return estado_;
  }

 private:
  mutable std::mutex m_;
  json estado_ = nullptr;
};

}  // namespace orquil
