// Which device layer the process uses, and how it follows the sound server.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/capa_audio.hpp"
#include "audio/capa_nula.hpp"
#include "audio/capa_pulse.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

std::optional<DispositivoAudio> buscar_dispositivo(const std::vector<DispositivoAudio>& lista,
                                                   const std::string& nombre) {
  for (const auto& d : lista)
    if (d.id == nombre) return d;
  std::optional<DispositivoAudio> unico;
  for (const auto& d : lista) {
    if (d.nombre != nombre) continue;
    if (unico) return std::nullopt;  // two cards by that name: neither can be the one meant
    unico = d;
  }
  return unico;
}

namespace {

Cerrojo m_capa{OrdenCerrojo::CapaDelProceso};
std::shared_ptr<CapaAudio> capa_proceso ORQUIL_GUARDADO_POR(m_capa);

// The sound server's devices while it is there, the null ones while it is not. Nothing to capture
// without a server: a microphone that came on here would stay at level 0 on the air while the
// presenter spoke into nothing.
class CapaSistema final : public CapaAudio {
 public:
  CapaSistema(std::shared_ptr<CapaPulseAudio> pulse, bool conectada)
      : pulse_(std::move(pulse)), conectada_(conectada) {}

  std::string nombre_backend() const override { return const_cast<CapaSistema*>(this)->actual().nombre_backend(); }
  std::vector<DispositivoAudio> salidas() override { return actual().salidas(); }
  std::vector<DispositivoAudio> entradas() override { return actual().entradas(); }
  std::optional<DispositivoAudio> salida_predeterminada() override { return actual().salida_predeterminada(); }
  std::optional<DispositivoAudio> entrada_predeterminada() override { return actual().entrada_predeterminada(); }
  Resultado<ListaDispositivos> leer_salidas() override { return actual().leer_salidas(); }
  Resultado<ListaDispositivos> leer_entradas() override { return actual().leer_entradas(); }
  // The server's own count while it serves; seguir_servidor() says when it came or went.
  uint64_t cambios_dispositivos() override { return actual().cambios_dispositivos(); }
  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida(const DispositivoAudio& d, int frecuencia, int canales,
                                                      RellenarSalida rellenar, AvisarError error) override {
    return actual().abrir_salida(d, frecuencia, canales, std::move(rellenar), std::move(error));
  }
  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida_fija(const DispositivoAudio& d, int frecuencia, int canales,
                                                           RellenarSalida rellenar, AvisarError error) override {
    return actual().abrir_salida_fija(d, frecuencia, canales, std::move(rellenar), std::move(error));
  }
  Resultado<std::unique_ptr<FlujoAudio>> abrir_captura(const DispositivoAudio& d, RecibirCaptura recibir,
                                                       AvisarError error) override {
    return actual().abrir_captura(d, std::move(recibir), std::move(error));
  }
  Resultado<std::unique_ptr<FlujoAudio>> abrir_loopback(const DispositivoAudio& salida, RecibirCaptura recibir,
                                                        AvisarError error) override {
    return actual().abrir_loopback(salida, std::move(recibir), std::move(error));
  }

  bool sin_servidor() override { return !hay_servidor(); }
  bool sigue_un_servidor() override { return true; }

  uint64_t seguir_servidor() override {
    std::shared_ptr<CapaPulseAudio> pulse;
    {
      CerrojoTomado lk(m_);
      pulse = pulse_;
    }
    const bool ahora = pulse && pulse->conectada();
    const auto reloj = std::chrono::steady_clock::now();
    bool buscar = false;
    {
      CerrojoTomado lk(m_);
      if (ahora != conectada_) {
        conectada_ = ahora;
        if (ahora) std::fprintf(stderr, "[ORQUIL] Llegó el servidor de sonido: se usan sus tarjetas\n");
        else
          std::fprintf(stderr,
                       "[ORQUIL] Se perdió el servidor de sonido (%s): se usa la salida de audio nula; no suena "
                       "ninguna tarjeta\n",
                       pulse->error_conexion().c_str());
      }
      // Looked for twice a second while away, so the air is back on its card within a second or
      // so of the server: an attempt only starts a connection, and the loop's callback tells when
      // it is made.
      if (!ahora && reloj - ultimo_intento_ >= std::chrono::milliseconds(500)) {
        ultimo_intento_ = reloj;
        buscar = true;
      }
    }
    if (buscar) {
      // Loading the client library (and its thirty-odd dependencies) takes the system loader, a
      // while on a busy machine: never under the lock every call of the engine takes.
      if (pulse) pulse->reintentar();
      else if (auto p = iniciar_pulseaudio(false)) {
        CerrojoTomado lk(m_);
        if (!pulse_) pulse_ = std::move(*p);  // only one caller looks at a time; the first kept wins
      }
    }
    CerrojoTomado lk(m_);
    const uint64_t n = pulse_ ? pulse_->conexiones() : 0;
    return 2 * n + (ahora ? 1 : 0);
  }

 private:
  bool hay_servidor() {
    std::shared_ptr<CapaPulseAudio> pulse;
    {
      CerrojoTomado lk(m_);
      pulse = pulse_;
    }
    return pulse && pulse->conectada();
  }
  CapaAudio& actual() {
    CerrojoTomado lk(m_);
    if (pulse_ && pulse_->conectada()) return *pulse_;
    // Made at its first need: its clock runs from then on.
    if (!nula_) {
      CapaNula::Ajustes sin_servidor;
      sin_servidor.entradas.clear();
      nula_ = CapaNula::crear(std::move(sin_servidor));
    }
    return *nula_;
  }

  Cerrojo m_{OrdenCerrojo::CapaSistema};
  // None while the client library cannot be had.
  std::shared_ptr<CapaPulseAudio> pulse_ ORQUIL_GUARDADO_POR(m_);
  // Never dropped: streams hold references into it.
  std::shared_ptr<CapaNula> nula_ ORQUIL_GUARDADO_POR(m_);
  bool conectada_ ORQUIL_GUARDADO_POR(m_);  // as last seen by seguir_servidor
  std::chrono::steady_clock::time_point ultimo_intento_ ORQUIL_GUARDADO_POR(m_) = std::chrono::steady_clock::now();
};

std::shared_ptr<CapaAudio> elegir_capa() {
  const char* forzada = std::getenv("ORQUIL_AUDIO");
  if (forzada && std::string(forzada) == "nulo") {
    std::fprintf(stderr, "[ORQUIL] ORQUIL_AUDIO=nulo: se usa la salida de audio nula; no suena ninguna tarjeta\n");
    // A second output besides the default one, which is the air: a machine without cards can still
    // try the pre-listen apart from the air.
    CapaNula::Ajustes forzada_nula;
    forzada_nula.salidas.push_back({"Audífonos nulos", "nula-audifonos", 48000, 2, false});
    return CapaNula::crear(std::move(forzada_nula));
  }
  auto pulse = iniciar_pulseaudio(true);
  if (pulse && (*pulse)->conectada()) return std::make_shared<CapaSistema>(std::move(*pulse), true);
  std::fprintf(stderr,
               "[ORQUIL] No hay servidor de sonido (%s): se usa la salida de audio nula; no suena ninguna tarjeta\n",
               pulse ? (*pulse)->error_conexion().c_str() : pulse.error().c_str());
  return std::make_shared<CapaSistema>(pulse ? std::move(*pulse) : nullptr, false);
}

}  // namespace

std::shared_ptr<CapaAudio> capa_audio_del_sistema() {
  CerrojoTomado lk(m_capa);
  if (!capa_proceso) capa_proceso = elegir_capa();
  return capa_proceso;
}

void usar_capa_audio(std::shared_ptr<CapaAudio> capa) {
  CerrojoTomado lk(m_capa);
  capa_proceso = std::move(capa);
}

}  // namespace orquil
