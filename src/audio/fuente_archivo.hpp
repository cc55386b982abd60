#pragma once
// A file being played in a mixer slot. The output's callback must never wait on the disk, so the
// file is decoded ahead, off the audio thread, into a ring that the callback only reads: the
// engine thread decodes the first second before the source goes into a slot, and a reader thread
// (LectorFuentes) keeps about a second ready from then on.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/decodificador.hpp"
#include "audio/fuente_audio.hpp"
#include "audio/fuente_vigilada.hpp"

#include "core/reglas_hilos.hpp"

namespace orquil {

class FuenteArchivo : public FuenteAudio {
 public:
  // A song's source is given the silence meter: its samples are counted as the output takes them.
  static Resultado<std::shared_ptr<FuenteArchivo>> crear(std::unique_ptr<Decodificador> decodificador,
                                                         uint32_t frecuencia,
                                                         std::shared_ptr<MedidorSilencio> medidor = nullptr);

  // Callback side: single consumer, lock-free.
  size_t leer(float* destino, size_t frames, bool& fin) override;

  // Producer side (engine thread, reader thread). Seeking drops what was decoded ahead and
  // decodes the new position at once.
  Resultado<void> buscar(double segundos) override;
  // Decodes until about a second is ready; false once the file is done (end or failure).
  bool rellenar();
  // The file ended (almost) where it was asked to start: under a tenth of a second left to play,
  // so a start there would sound nothing.
  bool sin_nada_que_sonar();

 private:
  FuenteArchivo(std::unique_ptr<Decodificador> dec, ConversorEstereo conv, uint32_t frecuencia,
                std::shared_ptr<MedidorSilencio> medidor);
  bool rellenar_bloqueado() ORQUIL_REQUIERE(m_);

  // ---- producer state, under m_ ----
  Cerrojo m_{OrdenCerrojo::FuenteDecodificada};
  std::unique_ptr<Decodificador> dec_ ORQUIL_GUARDADO_POR(m_);
  ConversorEstereo conv_ ORQUIL_GUARDADO_POR(m_);
  int canales_;
  std::vector<int16_t> s16_ ORQUIL_GUARDADO_POR(m_);
  std::vector<float> pendiente_ ORQUIL_GUARDADO_POR(m_);  // converted, not yet in the ring
  size_t pos_pendiente_ ORQUIL_GUARDADO_POR(m_) = 0;
  bool decodificado_ ORQUIL_GUARDADO_POR(m_) = false;  // the decoder has nothing more

  // ---- the ring: positions in samples since creation; written by the producer only ----
  const size_t adelanto_;  // samples to keep ready
  static std::vector<float> anillo_propio(size_t muestras);
  std::vector<float> anillo_;
  std::atomic<uint64_t> escritos_{0};
  std::atomic<uint64_t> leidos_{0};     // written by the consumer only
  std::atomic<uint64_t> descartar_{0};  // the consumer skips everything before this (a seek)
  std::atomic<bool> terminado_{false};  // nothing will be written after escritos_
  std::optional<FuenteVigilada> vigilada_;  // the consumer's
};

// Keeps file sources decoded ahead. Sources are held weakly: a source nobody plays any more is
// forgotten. With `hilo_propio` false nothing runs by itself and tests call rellenar_todas().
class LectorFuentes {
 public:
  explicit LectorFuentes(bool hilo_propio = true);
  ~LectorFuentes();
  LectorFuentes(const LectorFuentes&) = delete;

  void vigilar(const std::shared_ptr<FuenteArchivo>& f);
  void rellenar_todas();

 private:
  Cerrojo m_{OrdenCerrojo::LectorFuentes};
  std::condition_variable_any cv_;
  bool parar_ ORQUIL_GUARDADO_POR(m_) = false;
  std::vector<std::weak_ptr<FuenteArchivo>> fuentes_ ORQUIL_GUARDADO_POR(m_);
  std::thread hilo_;
};

}  // namespace orquil
