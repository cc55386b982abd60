#pragma once
// Who is on duty at the desk, the throttle of wrong PINs, and the administrator recovery code.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"

namespace orquil {

// The user signed in at the desk. The page names an actor in every user command; only the one
// that really signed in here (or was just created first, or recovered) is believed.
class UsuarioDeTurno {
 public:
  void fijar(int64_t id);
  // Clears the user on duty when it is `id`; another id changes nothing.
  void salir(int64_t id);
  std::optional<int64_t> actual() const;
  // The actor the page named, when it is the user on duty; anyone else counts as no actor.
  std::optional<int64_t> actor(std::optional<int64_t> nombrado) const;

 private:
  mutable std::mutex m_;
  std::optional<int64_t> id_;
};

// Failed sign-ins per user, for the whole process and never stored. Time is read from a monotonic
// clock so that setting the wall clock back cannot lift or stretch a block.
class IntentosFallidos {
 public:
  static constexpr uint32_t kFallosQueBloquean = 5;
  static constexpr int64_t kBloqueoMs = 30000;

  using Reloj = std::function<int64_t()>;  // milliseconds, never going back
  IntentosFallidos();
  explicit IntentosFallidos(Reloj reloj) : reloj_(std::move(reloj)) {}

  int64_t ahora() const { return reloj_(); }

  struct Entrada {
    int64_t usuario_id;
    uint32_t fallos;
    int64_t ultimo_ms;
  };

  // Access to the list while the lock is held.
  class Acceso {
   public:
    // Seconds still to wait when the user is blocked at `ahora`, else nothing.
    std::optional<int64_t> espera_segundos(int64_t usuario_id, int64_t ahora) const;
    void anotar_fallo(int64_t usuario_id, int64_t ahora);
    void olvidar(int64_t usuario_id);
    const std::vector<Entrada>& entradas() const { return t_.entradas_; }

   private:
    friend class IntentosFallidos;
    explicit Acceso(IntentosFallidos& t) : lk_(t.m_), t_(t) {}
    std::unique_lock<std::mutex> lk_;
    IntentosFallidos& t_;
  };
  Acceso bloquear() { return Acceso(*this); }

 private:
  Reloj reloj_;
  std::mutex m_;
  std::vector<Entrada> entradas_;
};

std::string texto_demasiados_intentos(int64_t segundos);

// A new recovery code "XXXX-XXXX-XXXX"; only its salt and hash are stored (setting
// usuarios_recuperacion), replacing the previous one.
Resultado<std::string> generar_codigo_recuperacion(Bd& bd);

}  // namespace orquil
