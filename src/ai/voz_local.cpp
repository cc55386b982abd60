#include "ai/voz_local.hpp"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/biblioteca_diferida.hpp"
#include "core/una_vez.hpp"
#include "library/calculo_mp3_editado.hpp"

namespace orquil {

namespace {

constexpr int kKbpsVozLocal = 64;

// The synthesiser and its dictionaries are opened on the first spoken text.
#define FUNCIONES_ESPEAK(F)                                                                   \
  F(espeak_Initialize) F(espeak_SetSynthCallback) F(espeak_SetVoiceByName) F(espeak_SetParameter) \
  F(espeak_Synth) F(espeak_Synchronize)
ORQUIL_TABLA_DIFERIDA(FuncionesEspeak, FUNCIONES_ESPEAK)

// espeak-ng keeps its voice, parameters and output callback in globals: one synthesis at a time in
// the whole process.
std::mutex g_espeak;
// The synthesiser's start, once it succeeded, and the rate it answered. A start that failed (its
// data unreadable for a moment) is tried again by the next voice.
UnaVezLograda g_inicio_espeak;
int g_tasa_espeak = 0;
std::vector<int16_t>* g_destino = nullptr;

int recibir_muestras(short* muestras, int cantidad, espeak_EVENT*) {
  if (muestras && cantidad > 0 && g_destino) g_destino->insert(g_destino->end(), muestras, muestras + cantidad);
  return 0;
}

std::string fallo_local(const std::string& detalle) {
  return fmt::format("No se pudo generar la voz en esta computadora: {}", detalle);
}

}  // namespace

std::string voz_espeak_para(const std::string& voz_id, const std::string& genero) {
  std::string voz = voz_id.starts_with("es-ES-") ? "es" : "es-419";
  if (genero == "mujer") voz += "+f3";
  return voz;
}

int palabras_por_minuto(int velocidad) {
  const int v = std::clamp(velocidad, -50, 50);
  return int(std::lround(175.0 * (1.0 + v / 100.0)));
}

Resultado<std::string> sintetizar_voz_local(const std::string& texto, const std::string& voz_id,
                                            const std::string& genero, int velocidad) {
  std::vector<int16_t> pcm;
  int tasa = 0;
  {
    auto cargada = cargar_tabla<FuncionesEspeak>("de voz", {"libespeak-ng.so.1"});
    if (!cargada) return fallo(fallo_local(cargada.error()));
    const FuncionesEspeak* es = *cargada;
    std::lock_guard l(g_espeak);
    auto iniciado = g_inicio_espeak.lograr([es]() -> Resultado<void> {
      // Synchronous output: samples come back through the callback, no sound device is opened.
      const int r = es->espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
      if (r <= 0) return fallo(fallo_local("no se encontraron los datos de espeak-ng"));
      g_tasa_espeak = r;
      es->espeak_SetSynthCallback(recibir_muestras);
      return {};
    });
    if (!iniciado) return fallo(iniciado.error());
    tasa = g_tasa_espeak;
    const std::string nombre = voz_espeak_para(voz_id, genero);
    if (es->espeak_SetVoiceByName(nombre.c_str()) != EE_OK)
      return fallo(fallo_local(fmt::format("falta la voz «{}» de espeak-ng", nombre)));
    es->espeak_SetParameter(espeakRATE, palabras_por_minuto(velocidad), 0);
    g_destino = &pcm;
    // Plain UTF-8 text: no SSML and no phoneme input, so the operator's text is only ever spoken.
    const espeak_ERROR e =
        es->espeak_Synth(texto.c_str(), texto.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    const espeak_ERROR s = e == EE_OK ? es->espeak_Synchronize() : e;
    g_destino = nullptr;
    if (e != EE_OK || s != EE_OK) return fallo(fallo_local(fmt::format("espeak-ng falló (código {})", int(e))));
  }
  if (pcm.empty()) return fallo(fallo_local("espeak-ng no produjo audio"));
  auto mp3 = codificar_mp3(pcm, tasa, kKbpsVozLocal, 1);
  if (!mp3) return fallo(fallo_local(mp3.error()));
  return mp3;
}

}  // namespace orquil
