#pragma once
// One page drives the station. Every open page (the window, a browser) renews a lease with its
// own random id every few seconds; the first to ask while nobody holds a live lease becomes the
// controller, and only the controller runs the automation. A lease that is not renewed lapses
// (a closed or crashed page), so another page takes over at its next renewal. Taking over is
// also explicit (tomar_control). Every change of holder is announced as "orquil://controlador"
// with the state below, so the page that lost the role stops at once.
//
// The station's mode (Manual or Automático) belongs to the station, not to the page that drives it:
// the program keeps it for the whole run, so a page that takes control (a second page, a reload,
// the lease coming back) goes on in it; only a new run starts in Manual. Likewise the run keeps the
// last date whose daily log load ("Modo 24/7") was made, so a reload is not taken for an opening.
//
// Commands (asynchronous, so a slow synchronous command never makes a lease lapse):
//   renovar_control {paginaId, etiqueta?}  grant or renew; answers the state
//   tomar_control   {paginaId, etiqueta?}  take the role from whoever holds it
//   soltar_control  {paginaId}             give it up (page closing); others' leases untouched
//   estado_control  {}                     the state
//   fijar_modo_emisora {paginaId, modo}     "manual" or "automatico"; only the holder; announced as
//                                           "orquil://modo-emisora" {modo}
//   anotar_carga_diaria {paginaId, fecha}   the daily load of `fecha` was made (only the holder)
// State: {"paginaId": holder id or null, "etiqueta": holder's label or null, "venceEnMs": ms left,
// "modo": the station's mode, "cargaDiaria": the date of this run's last daily load, or null}.
// The page compares paginaId with its own id; renew every 5 s (the lease lasts 15 s).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

class ControlPagina {
 public:
  static constexpr int64_t kDuracionMs = 15000;
  using Reloj = std::function<int64_t()>;  // monotonic milliseconds

  ControlPagina();
  explicit ControlPagina(Reloj reloj) : reloj_(std::move(reloj)) {}

  struct Estado {
    std::optional<std::string> pagina;  // null when nobody holds a live lease
    std::string etiqueta;
    int64_t vence_en_ms = 0;
    bool cambio = false;  // the holder changed with this call
    std::string modo = "manual";
    std::optional<std::string> carga_diaria;
  };

  Estado renovar(const std::string& pagina, const std::string& etiqueta);
  Estado tomar(const std::string& pagina, const std::string& etiqueta);
  Estado soltar(const std::string& pagina);
  Estado estado();
  // True when this page holds a live lease: only it may act for the station.
  bool es_titular(const std::string& pagina);
  // The station's mode, set only by the page holding the lease; false when it does not.
  bool fijar_modo(const std::string& pagina, const std::string& modo);
  bool anotar_carga_diaria(const std::string& pagina, const std::string& fecha);

 private:
  Estado estado_sin_lock(bool cambio) const;
  bool vigente() const;

  Reloj reloj_;
  std::mutex m_;
  std::optional<std::string> titular_;
  std::string etiqueta_;
  int64_t vence_ = 0;
  std::string modo_ = "manual";
  std::optional<std::string> carga_diaria_;
};

json a_json(const ControlPagina::Estado& e);

// The commands of the controller role: renew, take, release and read who holds it.
void registrar_comandos_control(TablaComandos& t);

}  // namespace orquil
