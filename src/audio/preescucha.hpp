#pragma once
// The pre-listen player: a file played on a second card (headphones) with its own thread, output
// and volume, never touching the on-air mix.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/capa_audio.hpp"
#include "audio/salida_elegida.hpp"
#include "core/canal.hpp"

#include "core/reglas_hilos.hpp"

namespace orquil {

namespace preescucha {
struct Reproducir {
  std::string ruta;
  float desde = 0;  // seconds, never negative
};
struct Volumen {
  float nivel = 1.0f;
};
struct Detener {};
}  // namespace preescucha

using ComandoPreescucha = std::variant<preescucha::Reproducir, preescucha::Volumen, preescucha::Detener>;

// Read by the player thread; written by the commands.
struct AjustesPreescucha {
  Cerrojo m{OrdenCerrojo::AjustesPreescucha};
  std::optional<std::string> tarjeta ORQUIL_GUARDADO_POR(m);  // none: the system's default output
  std::atomic<float> nivel{1.0f};                              // 0..1.5
  std::shared_ptr<SalidaElegida> aire ORQUIL_GUARDADO_POR(m);  // the engine's card, which the pre-listen never takes

  std::optional<std::string> leer_tarjeta() {
    CerrojoTomado lk(m);
    return tarjeta;
  }
  std::shared_ptr<SalidaElegida> leer_aire() {
    CerrojoTomado lk(m);
    return aire;
  }
};

// Process-wide (shared-state registry). The player thread starts with the first command that
// needs it and ends when this object goes away (its channel closes).
class Preescucha {
 public:
  std::shared_ptr<AjustesPreescucha> ajustes = std::make_shared<AjustesPreescucha>();

  // Starts the player if needed and queues the message; the error is "sending on a closed channel".
  Resultado<void> enviar(ComandoPreescucha c);

 private:
  Cerrojo m_{OrdenCerrojo::CanalPreescucha};
  std::optional<EnviadorCanal<ComandoPreescucha>> tx_ ORQUIL_GUARDADO_POR(m_);
};

// The operator's text for a pre-listen card that is named but not connected.
std::string texto_tarjeta_preescucha_ausente(const std::string& nombre);
// The operator's text for a pre-listen card that is the card on air.
std::string texto_tarjeta_preescucha_del_aire(const std::string& nombre);

// The output a pre-listen plays on: the named card (by unique name, or a friendly name no other
// card bears), or with none named the default; never the card on air. Fails with the operator's
// text when the named card is not there or cannot be told apart, or when it is the card on air.
Resultado<DispositivoAudio> salida_preescucha(CapaAudio& capa, const std::optional<std::string>& tarjeta,
                                              SalidaElegida* aire);

// The player thread's body; returns when every sender is gone.
void ejecutar_preescucha(ReceptorCanal<ComandoPreescucha> rx, std::shared_ptr<AjustesPreescucha> ajustes,
                         std::shared_ptr<CapaAudio> capa);

}  // namespace orquil
