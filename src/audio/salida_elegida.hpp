#pragma once
// The output card the operator chose (by its unique name, or a friendly name no other card bears;
// none = the system's default), and where the engine's output is: the card it is open on, the
// cards it is taking or leaving, and what the page is told of it. Read by the engine thread, by the
// relay start and by the pre-listen, which never plays on a card of the air: the pre-listen's own
// output is kept here too, so the engine closes it before the air opens on its card.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/capa_audio.hpp"
#include "core/json.hpp"

#include "core/reglas_hilos.hpp"

namespace orquil {

// Where the air is, as the engine last left it.
struct EstadoAire {
  std::optional<std::string> id;       // unique name of the device the output is open on; none: no output
  std::string nombre;                  // that device's name as the system shows it
  bool nula = true;                    // no card sounds: the null output, or no output at all
  bool en_elegida = false;             // on the chosen card (with none chosen, on the default one)
  std::optional<std::string> elegida;  // the choice as stored
  bool operator==(const EstadoAire&) const = default;
};

// The answer of `estado_salida_audio` and the payload of `orquil://salida-audio`: {tarjeta (the
// name shown, or null), id, nula, en_elegida, elegida}.
json escribir_estado_aire(const EstadoAire& e);

class SalidaElegida {
 public:
  std::optional<std::string> leer();
  // Stores the choice and has the engine look at once.
  void elegir(std::optional<std::string> n);
  // What the engine calls to be woken (it waits for messages between its looks).
  void fijar_despertador(std::function<void()> f);

  // The unique name of the card the engine's output is open on; none while no output is open.
  std::optional<std::string> abierta();
  EstadoAire aire();
  void fijar_aire(EstadoAire e);

  // The cards of the air: the one it is on, and one it is moving to until the move is over.
  std::vector<std::string> tomadas();
  // The engine, before it opens the air on `id`: from now on the card is the air's, and a
  // pre-listen playing there is closed before this returns (its sound never meets the programme
  // there). Answers whether one was.
  bool tomar_para_el_aire(const std::string& id);
  // The engine, once the air has left `id` or could not open there.
  void dejar_del_aire(const std::string& id);

  // The pre-listen's output on `id`, kept here while it plays so the engine can close it. Refused
  // when the card is the air's or becoming it: the output is handed back, to be closed at once
  // (nothing was put in it yet). Answers none when kept.
  std::unique_ptr<FlujoAudio> guardar_preescucha(const std::string& id, std::unique_ptr<FlujoAudio> f);
  // Closes the pre-listen's output if it is still kept (the engine may have closed it meanwhile);
  // once this returns none of its callbacks runs.
  void soltar_preescucha();
  // Whether the output kept last is still kept (not closed by the engine).
  bool preescucha_guardada();

 private:
  Cerrojo m_{OrdenCerrojo::SalidaElegida};
  std::optional<std::string> nombre_ ORQUIL_GUARDADO_POR(m_);  // salida_elegida
  std::function<void()> despertar_ ORQUIL_GUARDADO_POR(m_);
  EstadoAire aire_ ORQUIL_GUARDADO_POR(m_);
  std::set<std::string> tomadas_ ORQUIL_GUARDADO_POR(m_);
  std::optional<std::string> id_preescucha_ ORQUIL_GUARDADO_POR(m_);
  // Closed with the lock held (the device layer's lock inside it), so none of its callbacks runs
  // once the air is asked for.
  std::unique_ptr<FlujoAudio> preescucha_ ORQUIL_GUARDADO_POR(m_);
};

// The unique names of the cards on air: the ones the engine's output is on or moving to, and the
// one it opens next (the chosen card when it is there, else the default). Empty when there is no
// output.
std::vector<std::string> tarjetas_del_aire(const std::vector<DispositivoAudio>& salidas,
                                           const std::optional<DispositivoAudio>& predeterminada, SalidaElegida* aire);

}  // namespace orquil
