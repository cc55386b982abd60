#pragma once
// Process-wide shared objects by type. The first value registered for a type stays: a second
// registration drops the new value (so a command always sees the first one).
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace orquil {

class RegistroEstados {
 public:
  // Returns the value that is registered after the call (the first one if there already was one).
  template <class T>
  std::shared_ptr<T> registrar(std::shared_ptr<T> valor) {
    std::lock_guard lk(m_);
    auto [it, nuevo] = v_.emplace(std::type_index(typeid(T)), valor);
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  std::shared_ptr<T> buscar() const {
    std::lock_guard lk(m_);
    auto it = v_.find(std::type_index(typeid(T)));
    return it == v_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The registered value; a missing one is a start-up fault the dispatcher reports as an error.
  template <class T>
  T& obtener() const {
    auto p = buscar<T>();
    if (!p) throw std::logic_error(std::string("estado no registrado: ") + typeid(T).name());
    return *p;
  }

  // Lazily created process-wide objects (created on first use, then shared).
  template <class T, class F>
  std::shared_ptr<T> perezoso(F crear) {
    std::lock_guard lk(m_);
    auto it = v_.find(std::type_index(typeid(T)));
    if (it != v_.end()) return std::static_pointer_cast<T>(it->second);
    std::shared_ptr<T> p = crear();
    v_.emplace(std::type_index(typeid(T)), p);
    return p;
  }
  template <class T>
  std::shared_ptr<T> perezoso() {
    return perezoso<T>([] { return std::make_shared<T>(); });
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> v_;
};

}  // namespace orquil
