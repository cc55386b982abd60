#include "audio/mezclador.hpp"

#include <algorithm>
#include <cstring>

namespace orquil {

namespace {
constexpr size_t kF = EstadoMotor::kFramesBloque;
constexpr float kSuavizado = 0.004f;  // one-pole smoother per frame: ~250 frames, about 5 ms

// g0 -> g1 across the block, frame k of 480.
inline float rampa(float g0, float g1, size_t k) { return g0 + (g1 - g0) * static_cast<float>(k) / 480.0f; }
}  // namespace

bool mezclar_pista(Pista& p, float* mezcla, float g0, float g1, float* lectura, float* ganancias) {
  // First the fade and the smoother, frame by frame, to learn how many frames this slot plays;
  // then one read of exactly that many frames, so a source is never pulled past its last frame.
  size_t n = kF;
  bool termina = false;
  for (size_t i = 0; i < kF; ++i) {
    if (p.paso != 0.0f) {
      p.nivel += p.paso;
      if ((p.paso > 0.0f && p.nivel >= p.objetivo) || (p.paso < 0.0f && p.nivel <= p.objetivo)) {
        p.nivel = p.objetivo;
        p.paso = 0.0f;
        if (p.parar_al_llegar) {
          n = i;  // this frame is not mixed
          termina = true;
          break;
        }
      }
    }
    p.ganancia_suave += (p.volumen * p.nivel - p.ganancia_suave) * kSuavizado;
    ganancias[i] = rampa(g0, g1, i) * p.ganancia_suave;
  }
  if (n == 0) return !termina;
  bool fin = false;
  size_t leidos = p.fuente->leer(lectura, n, fin);
  if (leidos > n) leidos = n;
  if (fin && leidos < n) termina = true;
  for (size_t i = 0; i < leidos; ++i) {
    float g = ganancias[i];
    mezcla[2 * i] += lectura[2 * i] * g;
    mezcla[2 * i + 1] += lectura[2 * i + 1] * g;
  }
  // Fewer frames without the end: the source is late (nothing decoded yet); its slot is silent for
  // the rest of the block and plays on.
  return !termina;
}

FuenteMezcla::FuenteMezcla(std::shared_ptr<EstadoMotor> estado)
    : estado_(std::move(estado)),
      mezcla_(EstadoMotor::kMuestrasBloque, 0.0f),
      salida_(),
      lectura_(EstadoMotor::kMuestrasBloque, 0.0f),
      ganancias_(kF, 0.0f) {
  salida_.reserve(EstadoMotor::kMuestrasBloque);
}

void FuenteMezcla::mezclar_bloque() {
  EstadoMotor& e = *estado_;
  int64_t ms = e.ms_desde_inicio();
  e.ultimo_bloque_ms.store(ms > 0 ? uint64_t(ms) : 0);
  std::fill(mezcla_.begin(), mezcla_.end(), 0.0f);
  float* m = mezcla_.data();
  float local0, local1, tx0, tx1;
  {
    std::lock_guard lk(e.mezcla);
    float objetivo = 1.0f;
    for (const auto& c : e.cartuchos) objetivo = std::min(objetivo, c.nivel_musica);
    float a0 = e.atenuacion;
    e.atenuacion = a0 > objetivo ? std::max(a0 - 0.07f, objetivo) : std::min(a0 + 0.07f, objetivo);
    float musica0 = a0 * e.musica_previa;
    e.musica_previa = e.nivel_musica;
    float musica1 = e.atenuacion * e.nivel_musica;
    local0 = e.local_previo;
    local1 = e.silenciar_local ? 0.0f : e.volumen_local;
    e.local_previo = local1;
    tx0 = e.transmision_previa;
    tx1 = e.volumen_transmision;
    e.transmision_previa = tx1;

    auto soltar = [&](Pista& p) { e.papelera.push_back(p.vaciar()); };
    for (auto& p : e.pistas)
      if (p.estado == EstadoPista::sonando &&
          !mezclar_pista(p, m, musica0, musica1, lectura_.data(), ganancias_.data()))
        soltar(p);
    if (!e.relevo.vacia() && !mezclar_pista(e.relevo, m, musica0, musica1, lectura_.data(), ganancias_.data()))
      soltar(e.relevo);
    for (auto it = e.cartuchos.begin(); it != e.cartuchos.end();) {
      if (mezclar_pista(it->pista, m, 1.0f, 1.0f, lectura_.data(), ganancias_.data())) {
        ++it;
      } else {
        soltar(it->pista);
        it = e.cartuchos.erase(it);  // the others keep their order
      }
    }
    if (!e.microfono.vacia() &&
        !mezclar_pista(e.microfono, m, 1.0f, 1.0f, lectura_.data(), ganancias_.data()))
      soltar(e.microfono);
  }

  salida_.resize(EstadoMotor::kMuestrasBloque);  // within the reserved storage
  for (size_t k = 0; k < kF; ++k) {
    float g = rampa(local0, local1, k);
    salida_[2 * k] = a_salida(m[2 * k] * g);
    salida_[2 * k + 1] = a_salida(m[2 * k + 1] * g);
  }
  posicion_ = 0;

  std::lock_guard lk(e.m_tomas);
  if (e.tomas.empty()) return;
  for (size_t k = 0; k < kF; ++k) {
    float t = rampa(tx0, tx1, k);
    bloque_toma_[2 * k] = a_toma(m[2 * k] * t);
    bloque_toma_[2 * k + 1] = a_toma(m[2 * k + 1] * t);
  }
  for (auto& [id, toma] : e.tomas) toma->agregar(bloque_toma_.data(), bloque_toma_.size());
}

void FuenteMezcla::rellenar(float* destino, size_t frames) {
  size_t muestras = frames * 2;
  while (muestras > 0) {
    if (posicion_ >= salida_.size()) mezclar_bloque();
    size_t n = std::min(muestras, salida_.size() - posicion_);
    std::memcpy(destino, salida_.data() + posicion_, n * sizeof(float));
    destino += n;
    posicion_ += n;
    muestras -= n;
  }
}

}  // namespace orquil
