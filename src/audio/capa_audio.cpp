// Which device layer the process uses.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "audio/capa_audio.hpp"
#include "audio/capa_nula.hpp"
#include "audio/capa_pulse.hpp"

namespace orquil {

namespace {

std::mutex m_capa;
std::shared_ptr<CapaAudio> capa_proceso;

std::shared_ptr<CapaAudio> elegir_capa() {
  const char* forzada = std::getenv("ORQUIL_AUDIO");
  if (forzada && std::string(forzada) == "nulo") {
    std::fprintf(stderr, "[ORQUIL] ORQUIL_AUDIO=nulo: se usa la salida de audio nula; no suena ninguna tarjeta\n");
    return CapaNula::crear();
  }
  auto pulse = conectar_pulseaudio();
  if (pulse) return *pulse;
  std::fprintf(stderr,
               "[ORQUIL] No hay servidor de sonido (%s): se usa la salida de audio nula; no suena ninguna tarjeta\n",
               pulse.error().c_str());
  // Without a sound server there is nothing to capture either: a microphone that came on here
  // would stay at level 0 on the air while the presenter spoke into nothing.
  CapaNula::Ajustes sin_servidor;
  sin_servidor.entradas.clear();
  return CapaNula::crear(std::move(sin_servidor));
}

}  // namespace

std::shared_ptr<CapaAudio> capa_audio_del_sistema() {
  std::lock_guard lk(m_capa);
  if (!capa_proceso) capa_proceso = elegir_capa();
  return capa_proceso;
}

void usar_capa_audio(std::shared_ptr<CapaAudio> capa) {
  std::lock_guard lk(m_capa);
  capa_proceso = std::move(capa);
}

}  // namespace orquil
