#pragma once
// A value that several commands may read at once without copying it: a loaded library kept
// between commands is lent this way. Reading goes through * and ->; `propio()` gives a writable
// value, copying it first when it is not this holder's alone, so a lender's value never changes.
#include <memory>
#include <utility>

namespace orquil {

template <class T>
class Compartido {
 public:
  Compartido() : Compartido(T{}) {}
  Compartido(T valor) {  // NOLINT: a plain value converts, as the field it replaces took one
    auto p = std::make_shared<T>(std::move(valor));
    propio_ = p.get();
    p_ = std::move(p);
  }
  // Lends `prestado`: the holder only reads it, and keeps its owner alive while it does.
  static Compartido prestado(std::shared_ptr<const T> prestado) {
    Compartido c;
    c.p_ = std::move(prestado);
    c.propio_ = nullptr;
    return c;
  }

  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  const std::shared_ptr<const T>& puntero() const { return p_; }

  T& propio() {
    if (!propio_ || p_.use_count() != 1) {
      auto p = std::make_shared<T>(*p_);
      propio_ = p.get();
      p_ = std::move(p);
    }
    return *propio_;
  }

 private:
  std::shared_ptr<const T> p_;
  T* propio_ = nullptr;  // set while the value is one this holder made
};

}  // namespace orquil
