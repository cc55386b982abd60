#include "audio/fuente_archivo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/hilos.hpp"
#include "core/memoria.hpp"

namespace orquil {

FuenteArchivo::FuenteArchivo(std::unique_ptr<Decodificador> dec, ConversorEstereo conv, uint32_t frecuencia,
                             std::shared_ptr<MedidorSilencio> medidor)
    : dec_(std::move(dec)),
      conv_(std::move(conv)),
      canales_(dec_->info().canales),
      adelanto_(size_t(frecuencia) * 2),
      // twice the read-ahead, so a seek can decode its first second while the old one is unread
      anillo_(anillo_propio(size_t(frecuencia) * 4)) {
  if (medidor) vigilada_.emplace(std::move(medidor));
}

std::vector<float> FuenteArchivo::anillo_propio(size_t muestras) {
  // Its own mapping, given back whole when the song ends: three quarters of a megabyte made in
  // the pool of the thread that opened the file and freed by the engine a song later left the
  // small blocks made around it stranded above it, and that pool grew a little with every song
  // played, for good.
  std::vector<float> v;
  v.reserve(std::max(muestras, kBloqueDelSistema / sizeof(float)));
  v.resize(muestras);
  return v;
}

Resultado<std::shared_ptr<FuenteArchivo>> FuenteArchivo::crear(std::unique_ptr<Decodificador> dec,
                                                               uint32_t frecuencia,
                                                               std::shared_ptr<MedidorSilencio> medidor) {
  const InfoAudio& info = dec->info();
  auto conv = ConversorEstereo::crear(info.canales, info.frecuencia, int(frecuencia), info.mascara_canales);
  if (!conv) return fallo(conv.error());
  return std::shared_ptr<FuenteArchivo>(new FuenteArchivo(std::move(dec), std::move(*conv), frecuencia, std::move(medidor)));
}

size_t FuenteArchivo::leer(float* destino, size_t frames, bool& fin) {
  uint64_t r = leidos_.load(std::memory_order_relaxed);
  uint64_t d = descartar_.load(std::memory_order_acquire);
  if (r < d) r = d;
  bool terminado = terminado_.load(std::memory_order_acquire);
  uint64_t w = escritos_.load(std::memory_order_acquire);
  size_t disponibles = size_t(w - r) / 2;
  size_t n = std::min(frames, disponibles);
  const size_t cap = anillo_.size();
  size_t desde = size_t(r % cap);
  size_t muestras = n * 2;
  size_t primera = std::min(muestras, cap - desde);
  std::memcpy(destino, anillo_.data() + desde, primera * sizeof(float));
  std::memcpy(destino + primera, anillo_.data(), (muestras - primera) * sizeof(float));
  leidos_.store(r + muestras, std::memory_order_release);
  if (vigilada_) vigilada_->contar(destino, muestras);
  fin = terminado && n == disponibles;
  return n;
}

bool FuenteArchivo::rellenar() {
  CerrojoTomado lk(m_);
  return rellenar_bloqueado();
}

bool FuenteArchivo::sin_nada_que_sonar() {
  CerrojoTomado lk(m_);
  rellenar_bloqueado();
  if (!terminado_.load(std::memory_order_acquire)) return false;
  const uint64_t w = escritos_.load(std::memory_order_acquire);
  const uint64_t base = std::max(leidos_.load(std::memory_order_acquire), descartar_.load(std::memory_order_acquire));
  return w <= base || w - base < adelanto_ / 10;
}

bool FuenteArchivo::rellenar_bloqueado() {
  if (terminado_.load(std::memory_order_relaxed)) return false;
  const size_t cap = anillo_.size();
  while (true) {
    uint64_t r = leidos_.load(std::memory_order_acquire);
    uint64_t w = escritos_.load(std::memory_order_relaxed);
    uint64_t base = std::max(r, descartar_.load(std::memory_order_relaxed));
    if (w - base >= adelanto_) return true;
    size_t libre = cap - size_t(w - r);
    if (pos_pendiente_ < pendiente_.size()) {
      size_t n = std::min(libre, pendiente_.size() - pos_pendiente_) & ~size_t(1);
      if (n == 0) return true;  // the consumer has not caught up yet
      size_t desde = size_t(w % cap);
      size_t primera = std::min(n, cap - desde);
      std::memcpy(anillo_.data() + desde, pendiente_.data() + pos_pendiente_, primera * sizeof(float));
      std::memcpy(anillo_.data(), pendiente_.data() + pos_pendiente_ + primera, (n - primera) * sizeof(float));
      pos_pendiente_ += n;
      escritos_.store(w + n, std::memory_order_release);
      continue;
    }
    pendiente_.clear();
    pos_pendiente_ = 0;
    if (decodificado_) {
      terminado_.store(true, std::memory_order_release);
      return false;
    }
    s16_.clear();
    auto leidas = dec_->leer_s16(s16_);
    if (!leidas) {
      // The song ends where its file failed, as at its end.
      std::fprintf(stderr, "[ORQUIL] No se pudo decodificar el audio: %s\n", leidas.error().c_str());
      decodificado_ = true;
      conv_.vaciar(pendiente_);
    } else if (*leidas == 0) {
      decodificado_ = true;
      conv_.vaciar(pendiente_);
    } else {
      conv_.convertir(s16_.data(), s16_.size() / size_t(canales_), pendiente_);
    }
  }
}

Resultado<void> FuenteArchivo::buscar(double segundos) {
  // Far beyond any file: refused here rather than handed to the decoder as a nonsense position.
  if (!std::isfinite(segundos) || segundos < 0 || segundos > 1e9) return fallo("posición fuera de rango");
  CerrojoTomado lk(m_);
  if (auto r = dec_->buscar(segundos); !r) return r;
  conv_.reiniciar();
  pendiente_.clear();
  pos_pendiente_ = 0;
  decodificado_ = false;
  // The consumer must see "not finished" no later than the new start point.
  terminado_.store(false, std::memory_order_release);
  descartar_.store(escritos_.load(std::memory_order_relaxed), std::memory_order_release);
  rellenar_bloqueado();
  return {};
}

LectorFuentes::LectorFuentes(bool hilo_propio) {
  if (!hilo_propio) return;
  hilo_ = lanzar_hilo("lector", [this] {
    CerrojoTomado lk(m_);
    while (!parar_) {
      lk.unlock();
      rellenar_todas();
      lk.lock();
      // With nothing to read ahead the thread sleeps until a source comes. Otherwise a second is
      // ready ahead of every source (a new one is filled before it is handed over), so a round every
      // 400 ms never lets it fall under 0.6 s, and decodes in fewer, larger strides: each wake-up
      // costs more than the few frames it would decode.
      if (fuentes_.empty())
        cv_.wait(lk, [this] {
          m_.afirmar_sostenido();
          return parar_ || !fuentes_.empty();
        });
      else cv_.wait_for(lk, std::chrono::milliseconds(400), [this] {
        m_.afirmar_sostenido();
        return parar_;
      });
    }
  });
}

LectorFuentes::~LectorFuentes() {
  {
    CerrojoTomado lk(m_);
    parar_ = true;
  }
  cv_.notify_all();
  if (hilo_.joinable()) hilo_.join();
}

void LectorFuentes::vigilar(const std::shared_ptr<FuenteArchivo>& f) {
  {
    CerrojoTomado lk(m_);
    fuentes_.push_back(f);
  }
  cv_.notify_all();
}

void LectorFuentes::rellenar_todas() {
  std::vector<std::shared_ptr<FuenteArchivo>> vivas;
  {
    CerrojoTomado lk(m_);
    vivas.reserve(fuentes_.size());
    for (auto it = fuentes_.begin(); it != fuentes_.end();) {
      if (auto f = it->lock()) {
        vivas.push_back(std::move(f));
        ++it;
      } else {
        it = fuentes_.erase(it);
      }
    }
  }
  for (auto& f : vivas) f->rellenar();
  // `vivas` may hold the last reference to a source a slot let go of meanwhile: it is freed here,
  // on this thread, never on the audio thread.
}

}  // namespace orquil
