#include "audio/estado_motor.hpp"

#include <algorithm>
#include <chrono>

namespace orquil {

RelojMs reloj_monotonico() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

std::shared_ptr<FuenteAudio> Pista::poner(std::shared_ptr<FuenteAudio> nueva, float volumen_, float nivel_,
                                          float paso_, float objetivo_, float ganancia_suave_) {
  auto previa = vaciar();
  fuente = std::move(nueva);
  volumen = volumen_;
  nivel = nivel_;
  paso = paso_;
  objetivo = objetivo_;
  ganancia_suave = ganancia_suave_;
  parar_al_llegar = false;
  estado = EstadoPista::sonando;
  return previa;
}

std::shared_ptr<FuenteAudio> Pista::vaciar() {
  estado = EstadoPista::vacia;
  return std::move(fuente);
}

float frames_de_fundido(float segundos, uint32_t frecuencia) {
  float f = segundos * static_cast<float>(frecuencia);
  return f >= 1.0f ? f : 1.0f;  // also turns NaN into 1
}

void Pista::desvanecer(float segundos, uint32_t frecuencia) {
  float frames = frames_de_fundido(segundos, frecuencia);
  objetivo = 0.0f;
  paso = (0.0f - nivel) / frames;
  // A slot already silent still has to be emptied: at the next frame.
  if (paso == 0.0f) paso = -1.0f;
  parar_al_llegar = true;
}

void Pista::fundir_entrada(float segundos, uint32_t frecuencia) {
  nivel = 0.0f;
  paso = 1.0f / frames_de_fundido(segundos, frecuencia);
  objetivo = 1.0f;
  parar_al_llegar = false;
}

TomaStreaming::TomaStreaming(uint32_t frecuencia)
    : retener_(size_t(12) * frecuencia),
      // newest 12F (+1 when odd) plus one appended block: the most it ever holds
      anillo_(retener_ + 1 + EstadoMotor::kMuestrasBloque) {}

size_t TomaStreaming::sacar(int16_t* destino, size_t maximo) {
  size_t n = std::min(maximo, largo_);
  // Two straight copies (the run to the ring's end, then its start): no division per sample.
  const size_t primera = std::min(n, anillo_.size() - inicio_);
  std::copy_n(anillo_.begin() + static_cast<std::ptrdiff_t>(inicio_), primera, destino);
  std::copy_n(anillo_.begin(), n - primera, destino + primera);
  inicio_ = (inicio_ + n) % anillo_.size();
  largo_ -= n;
  return n;
}

size_t TomaStreaming::tomar(int16_t* destino, size_t maximo) {
  CerrojoTomado lk(m_);
  return sacar(destino, maximo);
}

std::pair<size_t, size_t> TomaStreaming::tomar_y_recortar(int16_t* destino, size_t maximo, size_t umbral,
                                                          size_t dejar) {
  CerrojoTomado lk(m_);
  size_t n = sacar(destino, maximo);
  if (largo_ > umbral && largo_ > dejar) {
    inicio_ = (inicio_ + (largo_ - dejar)) % anillo_.size();
    largo_ = dejar;
  }
  return {n, largo_};
}

void TomaStreaming::vaciar() {
  CerrojoTomado lk(m_);
  inicio_ = 0;
  largo_ = 0;
}

size_t TomaStreaming::disponibles() {
  CerrojoTomado lk(m_);
  return largo_;
}

void TomaStreaming::agregar(const int16_t* muestras, size_t n) {
  CerrojoTomado lk(m_);
  const size_t cap = anillo_.size();
  // A caller appending more than fits only keeps the newest: the rule below would drop them anyway.
  if (n > cap) {
    muestras += n - cap;
    n = cap;
  }
  if (largo_ + n > cap) {  // cannot happen with block-sized appends; keeps the ring sound anyway
    size_t sobra = largo_ + n - cap;
    inicio_ = (inicio_ + sobra) % cap;
    largo_ -= sobra;
  }
  size_t fin = (inicio_ + largo_) % cap;
  const size_t primera = std::min(n, cap - fin);
  std::copy(muestras, muestras + primera, anillo_.begin() + static_cast<std::ptrdiff_t>(fin));
  std::copy(muestras + primera, muestras + n, anillo_.begin());
  largo_ += n;
  if (largo_ > retener_) {
    size_t quedan = retener_ + (largo_ % 2);  // always remove an even number
    size_t quitar = largo_ - quedan;
    inicio_ = (inicio_ + quitar) % cap;
    largo_ = quedan;
  }
}

EstadoMotor::EstadoMotor(uint32_t frecuencia_, RelojMs reloj_)
    : reloj(std::move(reloj_)), inicio(reloj()), frecuencia(frecuencia_) {
  cartuchos.reserve(32);
  papelera.reserve(64);
  recogidas_.reserve(64);
}

int64_t EstadoMotor::ms_desde_inicio() const { return reloj() - inicio; }

std::pair<uint64_t, std::shared_ptr<TomaStreaming>> EstadoMotor::registrar_toma() {
  uint64_t id = siguiente_toma.fetch_add(1);
  auto toma = std::make_shared<TomaStreaming>(frecuencia);
  CerrojoTomado lk(m_tomas);
  tomas.emplace_back(id, toma);
  return {id, toma};
}

void EstadoMotor::quitar_toma(uint64_t id) {
  std::shared_ptr<TomaStreaming> ultima;  // freed after the lock
  CerrojoTomado lk(m_tomas);
  for (auto it = tomas.begin(); it != tomas.end();) {
    if (it->first == id) {
      ultima = std::move(it->second);
      it = tomas.erase(it);
    } else {
      ++it;
    }
  }
}

void EstadoMotor::vaciar_papelera() {
  {
    CerrojoTomado lk(mezcla);
    if (papelera.empty()) return;
    papelera.swap(recogidas_);  // keeps both capacities: no allocation under the lock
  }
  recogidas_.clear();
}

uint32_t elegir_frecuencia_motor(int frecuencia_predeterminada) {
  return frecuencia_predeterminada == 44100 ? 44100 : 48000;
}

}  // namespace orquil
