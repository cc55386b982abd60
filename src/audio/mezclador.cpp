#include "audio/mezclador.hpp"

#include <algorithm>
#include <cstring>

namespace orquil {

namespace {
constexpr size_t kF = EstadoMotor::kFramesBloque;
constexpr float kSuavizado = 0.004f;  // one-pole smoother per frame: ~250 frames, about 5 ms

// g0 -> g1 across the block, frame k of 480.
inline float rampa(float g0, float g1, size_t k) { return g0 + (g1 - g0) * static_cast<float>(k) / 480.0f; }

// The mixed block `m` through the gain ramp g0 -> g1 and `convertir` into `destino`. With no change
// of gain (the usual block) the ramp is the one gain g0, and the loop is a plain product.
template <class T, class Convertir>
void convertir_bloque(const float* __restrict m, float g0, float g1, T* __restrict destino, Convertir convertir) {
  if (g0 == g1) {
    for (size_t i = 0; i < 2 * kF; ++i) destino[i] = convertir(m[i] * g0);
    return;
  }
  for (size_t k = 0; k < kF; ++k) {
    float g = rampa(g0, g1, k);
    destino[2 * k] = convertir(m[2 * k] * g);
    destino[2 * k + 1] = convertir(m[2 * k + 1] * g);
  }
}
}  // namespace

bool mezclar_pista(Pista& p, float* mezcla, float g0, float g1, float* lectura, float* ganancias) {
  // First the fade and the smoother, frame by frame, to learn how many frames this slot plays;
  // then one read of exactly that many frames, so a source is never pulled past its last frame.
  // The slot's fields are worked on in locals: written through `ganancias` they would be reloaded
  // from memory on every frame.
  size_t n = kF;
  bool termina = false;
  const float volumen = p.volumen, objetivo = p.objetivo;
  float nivel = p.nivel, paso = p.paso, suave = p.ganancia_suave;
  // A slot with no fade whose smoother no longer moves (a float step too small to change it: its
  // target, or a hair under it after a fade) and the same music gain at both ends plays the whole
  // block at one gain, which the loop below would only recompute 480 times to the same value.
  const bool quieta = paso == 0.0f && suave + (volumen * nivel - suave) * kSuavizado == suave && g0 == g1;
  if (!quieta) {
    for (size_t i = 0; i < kF; ++i) {
      if (paso != 0.0f) {
        nivel += paso;
        if ((paso > 0.0f && nivel >= objetivo) || (paso < 0.0f && nivel <= objetivo)) {
          nivel = objetivo;
          paso = 0.0f;
          if (p.parar_al_llegar) {
            n = i;  // this frame is not mixed
            termina = true;
            break;
          }
        }
      }
      suave += (volumen * nivel - suave) * kSuavizado;
      ganancias[i] = rampa(g0, g1, i) * suave;
    }
    p.nivel = nivel;
    p.paso = paso;
    p.ganancia_suave = suave;
  }
  if (n == 0) return !termina;
  bool fin = false;
  size_t leidos = p.fuente->leer(lectura, n, fin);
  if (leidos > n) leidos = n;
  if (fin && leidos < n) termina = true;
  float* __restrict m = mezcla;
  const float* __restrict l = lectura;
  if (quieta) {
    const float g = g0 * suave;
    for (size_t i = 0; i < 2 * leidos; ++i) m[i] += l[i] * g;
  } else {
    const float* __restrict gs = ganancias;
    for (size_t i = 0; i < leidos; ++i) {
      float g = gs[i];
      m[2 * i] += l[2 * i] * g;
      m[2 * i + 1] += l[2 * i + 1] * g;
    }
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
    CerrojoTomado lk(e.mezcla);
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

    auto soltar = [&](Pista& p) ORQUIL_REQUIERE(e.mezcla) { e.papelera.push_back(p.vaciar()); };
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
  convertir_bloque(m, local0, local1, salida_.data(), [](float v) { return a_salida(v); });
  posicion_ = 0;

  CerrojoTomado lk(e.m_tomas);
  if (e.tomas.empty()) return;
  convertir_bloque(m, tx0, tx1, bloque_toma_.data(), [](float v) { return a_toma(v); });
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
