#pragma once
// The null device layer: devices that exist only in memory. Its outputs are pulled and its captures
// fed by a real-time clock (20 ms ticks), so the engine runs at its real pace on a machine with no
// sound at all; or, in manual mode, by the test, block by block with bombear(). Failures can be
// injected: devices that refuse to open, an enumeration that fails, a card that stops pulling.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "audio/capa_audio.hpp"

#include "core/reglas_hilos.hpp"

namespace orquil {

class CapaNula : public CapaAudio, public std::enable_shared_from_this<CapaNula> {
 public:
  struct Ajustes {
    std::vector<DispositivoAudio> salidas{{"Salida nula", "nula", 48000, 2, true}};
    std::vector<DispositivoAudio> entradas{{"Entrada nula", "nula-entrada", 48000, 2, true}};
    bool manual = false;  // true: no clock; the test pumps with bombear()
  };
  // What a capture hears: sample of `frame` (counted from its opening) on `canal`.
  using Senal = std::function<float(uint64_t frame, int canal)>;

  static std::shared_ptr<CapaNula> crear(Ajustes a);
  static std::shared_ptr<CapaNula> crear() { return crear(Ajustes{}); }
  ~CapaNula() override;

  std::string nombre_backend() const override { return "nulo"; }
  std::vector<DispositivoAudio> salidas() override;
  std::vector<DispositivoAudio> entradas() override;
  std::optional<DispositivoAudio> salida_predeterminada() override;
  std::optional<DispositivoAudio> entrada_predeterminada() override;
  Resultado<ListaDispositivos> leer_salidas() override;
  Resultado<ListaDispositivos> leer_entradas() override;
  uint64_t cambios_dispositivos() override;
  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida(const DispositivoAudio& d, int frecuencia, int canales,
                                                      RellenarSalida rellenar, AvisarError error) override;
  // Held on its card as the sound server holds one: unplugging the card ends it (its `error` is
  // called and it is pulled no more). A plain output goes on being pulled, as if moved.
  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida_fija(const DispositivoAudio& d, int frecuencia, int canales,
                                                           RellenarSalida rellenar, AvisarError error) override;
  Resultado<std::unique_ptr<FlujoAudio>> abrir_captura(const DispositivoAudio& d, RecibirCaptura recibir,
                                                       AvisarError error) override;
  Resultado<std::unique_ptr<FlujoAudio>> abrir_loopback(const DispositivoAudio& salida, RecibirCaptura recibir,
                                                        AvisarError error) override;

  // Plugging and unplugging cards (and switching the default, by the flags). Held outputs and
  // captures of a card no longer listed end as described above.
  void fijar_dispositivos(std::vector<DispositivoAudio> salidas, std::vector<DispositivoAudio> entradas);
  // Injected failures.
  void fallar_apertura(std::vector<std::string> nombres, std::string texto = "dispositivo ocupado");
  void fallar_enumeracion(bool falla);
  // The next capture takes this long to open (a slow sound server); the ones after it, none.
  void demorar_proxima_captura(std::chrono::milliseconds demora);
  // A card that stops asking for sound: its outputs are no longer pulled (clock and bombear alike).
  void detener_salidas(bool detenidas);
  void fijar_senal_captura(Senal s);

  // Names of the devices opened, in order (a failed attempt is not listed), and every attempt.
  std::vector<std::string> aperturas() const;
  int intentos() const;
  size_t flujos_abiertos() const;
  // The unique names of the devices whose outputs are open and pulled, in opening order.
  std::vector<std::string> salidas_abiertas() const;

  // Manual mode (also usable with the clock): pulls `frames` from every open output and feeds
  // `frames` to every open capture and loopback. Answers what the most recently opened output
  // still open produced (zeros when none), interleaved with its channel count.
  std::vector<float> bombear(size_t frames);

 private:
  struct Flujo;
  class FlujoNulo;
  explicit CapaNula(Ajustes a);
  void reloj();
  void avanzar(Flujo& f, size_t frames) ORQUIL_REQUIERE(m_);
  Resultado<std::unique_ptr<FlujoAudio>> abrir(const DispositivoAudio& d, bool salida, int frecuencia, int canales,
                                               RellenarSalida rellenar, RecibirCaptura recibir,
                                               const std::vector<DispositivoAudio>& lista, AvisarError error = {},
                                               bool fija = false) ORQUIL_REQUIERE(m_);

  mutable Cerrojo m_{OrdenCerrojo::CapaNula};
  std::condition_variable_any cv_;
  Ajustes ajustes_ ORQUIL_GUARDADO_POR(m_);
  std::vector<std::string> fallan_ ORQUIL_GUARDADO_POR(m_);
  std::string texto_fallo_ ORQUIL_GUARDADO_POR(m_);
  bool enumeracion_falla_ ORQUIL_GUARDADO_POR(m_) = false;
  std::chrono::milliseconds demora_captura_ ORQUIL_GUARDADO_POR(m_){0};
  uint64_t cambios_ ORQUIL_GUARDADO_POR(m_) = 0;
  bool detenidas_ ORQUIL_GUARDADO_POR(m_) = false;
  Senal senal_ ORQUIL_GUARDADO_POR(m_);
  std::vector<std::string> aperturas_ ORQUIL_GUARDADO_POR(m_);
  int intentos_ ORQUIL_GUARDADO_POR(m_) = 0;
  std::vector<Flujo*> flujos_ ORQUIL_GUARDADO_POR(m_);
  uint64_t siguiente_id_ ORQUIL_GUARDADO_POR(m_) = 1;
  bool parar_ ORQUIL_GUARDADO_POR(m_) = false;
  std::thread hilo_;
};

}  // namespace orquil
