#include "library/analisis.hpp"

#include <algorithm>
#include <cmath>

#include "core/codificacion.hpp"
#include "core/json.hpp"
#include "library/etiquetas.hpp"

namespace orquil {

void MedidaPico::tomar(const double* m, size_t frames) {
  double p = pico_;
  for (size_t i = 0; i < frames; ++i) p = std::max(p, std::fabs(m[i]));
  pico_ = p;
}

void MedidaRecortes::tomar(const int16_t* s, size_t n) {
  int64_t r = 0;
  for (size_t i = 0; i < n; ++i) r += (s[i] >= 32700) | (s[i] <= -32700);
  recortes_ += r;
}

void MedidaNiveles::tomar(const double* m, size_t frames) {
  for (size_t i = 0; i < frames;) {
    size_t toma = std::min(frames - i, bloque_ - en_bloque_);
    double suma = suma_;
    for (size_t k = 0; k < toma; ++k) suma += m[i + k] * m[i + k];
    suma_ = suma;
    en_bloque_ += toma;
    i += toma;
    if (en_bloque_ == bloque_) {
      niveles_.push_back(std::sqrt(suma_ / double(bloque_)));
      suma_ = 0;
      en_bloque_ = 0;
    }
  }
}

std::vector<double> MedidaNiveles::terminar() {
  if (en_bloque_ > 0) niveles_.push_back(std::sqrt(suma_ / double(en_bloque_)));
  en_bloque_ = 0;
  suma_ = 0;
  return std::move(niveles_);
}

MedidaLoudness::MedidaLoudness(int canales, int frecuencia) {
  if (canales >= 1 && frecuencia >= 1)
    st_ = ebur128_init(unsigned(canales), static_cast<unsigned long>(frecuencia), EBUR128_MODE_I);
}

MedidaLoudness::~MedidaLoudness() {
  if (st_) ebur128_destroy(&st_);
}

void MedidaLoudness::tomar(const int16_t* muestras, size_t frames) {
  if (st_ && frames > 0) ebur128_add_frames_short(st_, muestras, frames);
}

std::optional<double> MedidaLoudness::resultado() const {
  if (!st_) return std::nullopt;
  double l = 0;
  if (ebur128_loudness_global(st_, &l) != EBUR128_SUCCESS) return std::nullopt;
  return l;
}

PuntosAnalisis calcular_puntos(const std::vector<double>& nivel, double D, double duracion) {
  PuntosAnalisis p;
  const size_t n = nivel.size();

  // Start and end of the sound.
  std::optional<size_t> primero, ultimo;
  for (size_t k = 0; k < n; ++k)
    if (nivel[k] >= kUmbralSonido) {
      if (!primero) primero = k;
      ultimo = k;
    }
  if (primero) {
    p.cue_in = std::max(double(*primero) * D - 0.05, 0.0);
    p.cue_out = std::min(double(*ultimo + 1) * D + 0.1, duracion);
  } else {
    p.cue_in = 0;
    p.cue_out = duracion;
  }

  // Reference level: the upper median of the loud blocks between the first and the last.
  double S = 0;
  if (primero) {
    std::vector<double> fuertes;
    for (size_t k = *primero; k <= *ultimo; ++k)
      if (nivel[k] >= kUmbralSonido) fuertes.push_back(nivel[k]);
    auto medio = fuertes.begin() + std::ptrdiff_t(fuertes.size() / 2);
    std::nth_element(fuertes.begin(), medio, fuertes.end());
    S = *medio;
  }

  if (S > 0) {
    const long W = std::max(std::lround(1.0 / D), 1L);
    const size_t h = size_t(W / 2);
    std::vector<double> suave(n);
    for (size_t k = 0; k < n; ++k) {
      size_t a = k >= h ? k - h : 0;
      size_t b = std::min(k + h, n - 1);
      double s = 0;
      for (size_t i = a; i <= b; ++i) s += nivel[i];
      suave[k] = s / double(b - a + 1);
    }

    // Mix point: the end of the last block still at 35 % of the body, if the fade is long enough.
    const size_t L = std::min(n, size_t(std::max(std::floor(p.cue_out / D), 0.0)));
    for (size_t k = L; k-- > 0;) {
      if (suave[k] >= kFactorMezcla * S) {
        double t = double(k + 1) * D;
        if (p.cue_out - t >= 1.5) p.mix_out = std::max({t, p.cue_out - 12.0, p.cue_in});
        break;
      }
    }

    // Quiet gaps inside the song.
    const double limite = p.mix_out.value_or(p.cue_out) - 3.0;
    std::optional<size_t> inicio;
    auto cerrar = [&](double fin) {
      double a = double(*inicio) * D;
      if (fin - a >= kVacioMinimo) p.vacios.emplace_back(a, fin);
      inicio.reset();
    };
    for (size_t k = 0; k < n; ++k) {
      double x = double(k) * D;
      bool califica = suave[k] < kFactorVacio * S && x >= p.cue_in && x < limite;
      if (califica && !inicio) inicio = k;
      if (!califica && inicio) cerrar(x);
    }
    if (inicio) cerrar(limite);
    if (p.vacios.size() > kMaxVacios) p.vacios.resize(kMaxVacios);
  }

  // Waveform: the loudest raw block of each of 400 buckets against the loudest block.
  p.forma_bytes.assign(kBytesForma, '\0');
  if (n > 0) {
    double top = std::max(*std::max_element(nivel.begin(), nivel.end()), 0.000001);
    for (size_t i = 0; i < kBytesForma; ++i) {
      size_t s = n * i / kBytesForma;
      size_t e = std::min(n, std::max(s + 1, n * (i + 1) / kBytesForma));
      double v = *std::max_element(nivel.begin() + std::ptrdiff_t(s), nivel.begin() + std::ptrdiff_t(e));
      double b = std::round(255.0 * std::sqrt(v / top));
      p.forma_bytes[i] = char(uint8_t(std::clamp(b, 0.0, 255.0)));
    }
  }
  return p;
}

AnalizadorAudio::AnalizadorAudio(int canales, int frecuencia, bool medir_loudness)
    : canales_(std::max(canales, 1)),
      frecuencia_(std::max(frecuencia, 1)),
      niveles_(std::max<size_t>(size_t(frecuencia_ / 20), 1)) {
  if (medir_loudness) loudness_ = std::make_unique<MedidaLoudness>(canales, frecuencia);
}

void AnalizadorAudio::tomar(const int16_t* s, size_t n) {
  const size_t C = size_t(canales_);
  if (!resto_.empty()) {
    while (n > 0 && resto_.size() < C) {
      resto_.push_back(*s++);
      --n;
    }
    if (resto_.size() < C) return;
    tomar_frames(resto_.data(), 1);
    resto_.clear();
  }
  size_t frames = n / C;
  tomar_frames(s, frames);
  resto_.assign(s + frames * C, s + n);
}

void AnalizadorAudio::tomar_frames(const int16_t* s, size_t frames) {
  if (frames == 0) return;
  const size_t C = size_t(canales_);
  medias_.resize(frames);
  const double escala = 1.0 / 32768.0 / double(C);
  if (C == 2) {
    for (size_t f = 0; f < frames; ++f) medias_[f] = double(int(s[2 * f]) + int(s[2 * f + 1])) * escala;
  } else {
    for (size_t f = 0; f < frames; ++f) {
      int64_t suma = 0;
      for (size_t c = 0; c < C; ++c) suma += s[f * C + c];
      medias_[f] = double(suma) * escala;
    }
  }
  pico_.tomar(medias_.data(), frames);
  recortes_.tomar(s, frames * C);
  niveles_.tomar(medias_.data(), frames);
  if (loudness_) loudness_->tomar(s, frames);
  frames_ += frames;
}

ResultadoAnalisis AnalizadorAudio::terminar() {
  ResultadoAnalisis r;
  const double R = double(frecuencia_);
  const size_t B = std::max<size_t>(size_t(frecuencia_ / 20), 1);
  const double D = double(B) / R;
  r.duracion = double(frames_) / R;
  r.pico = pico_.pico();
  r.recortes = recortes_.recortes();
  auto niveles = niveles_.terminar();
  auto p = calcular_puntos(niveles, D, r.duracion);
  r.cue_in = p.cue_in;
  r.cue_out = p.cue_out;
  r.mix_out = p.mix_out;
  r.vacios = std::move(p.vacios);
  r.forma = codificar_base64(p.forma_bytes);
  // The meter takes whole frames only: a stream that ends inside a frame has no loudness.
  if (loudness_ && resto_.empty()) r.loudness = loudness_->resultado();
  return r;
}

std::string vacios_a_texto(const std::vector<std::pair<double, double>>& vacios) {
  json a = json::array();
  for (const auto& [i, f] : vacios) a.push_back(json::array({i, f}));
  return a_texto(a);
}

Resultado<void> guardar_analisis(Bd& bd, const ClaveCancion& clave, const ResultadoAnalisis& r) {
  const bool por_id = std::holds_alternative<int64_t>(clave);
  std::string sql =
      "UPDATE canciones SET "
      "cue_in = CASE WHEN COALESCE(puntos_editados, 0) = 1 THEN cue_in ELSE ?1 END, "
      "cue_out = CASE WHEN COALESCE(puntos_editados, 0) = 1 THEN cue_out ELSE ?2 END, "
      "mix_out = CASE WHEN COALESCE(puntos_editados, 0) = 1 THEN mix_out ELSE ?3 END, "
      "vacios = ?4, pico = ?5, recortes = ?6, forma = ?7, analizado = 1, "
      "duracion = CASE WHEN ?8 > 0 THEN ?8 ELSE duracion END WHERE ";
  sql += por_id ? "id = ?9" : "ruta = ?9";
  return capturar_bd([&] {
    auto s = bd.consultar(sql, r.cue_in, r.cue_out, r.mix_out, vacios_a_texto(r.vacios), r.pico, r.recortes,
                          r.forma, r.duracion);
    if (por_id)
      s.bind(9, std::get<int64_t>(clave));
    else
      s.bind(9, std::get<std::string>(clave));
    s.ejecutar();
  });
}

}  // namespace orquil
