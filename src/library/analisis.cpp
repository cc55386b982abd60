#include "library/analisis.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/codificacion.hpp"
#include "core/hilos.hpp"
#include "core/json.hpp"
#include "library/etiquetas.hpp"

namespace orquil {

MedidaLoudness::MedidaLoudness(int canales, int frecuencia) {
  if (canales >= 1 && frecuencia >= 1)
    st_ = ebur128_init(unsigned(canales), static_cast<unsigned long>(frecuencia), EBUR128_MODE_I);
  // The engine plays a mono file at full level on both channels: it is measured as it airs, one
  // channel heard on two, 3 dB above the same channel heard alone.
  if (st_ && canales == 1 && ebur128_set_channel(st_, 0, EBUR128_DUAL_MONO) != EBUR128_SUCCESS) ebur128_destroy(&st_);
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

namespace {

// Analyses in progress plus meter threads lent to them, across the whole process.
std::atomic<unsigned> g_ocupados{0};

// Takes one more processor for a meter thread if one is idle by that count.
bool tomar_procesador_libre() {
  static const unsigned procesadores = std::thread::hardware_concurrency();
  unsigned n = g_ocupados.load();
  while (n < procesadores)
    if (g_ocupados.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

}  // namespace

AnalizadorAudio::Plaza::Plaza() { ++g_ocupados; }
AnalizadorAudio::Plaza::~Plaza() { --g_ocupados; }

// The loudness meter on a thread of its own. The analysing thread fills a buffer of whole frames
// and hands it over; the meter takes buffers in order and gives them back to be filled again, so
// at most kTandas buffers exist whatever the length of the file, and a decoder that runs ahead
// waits for one. Each side wakes the other only for a batch (the meter when all buffers but the
// one being filled are full, the decoder when half are free again), never for every buffer: a
// wake-up costs both threads system time that measuring on one thread does not pay.
class MedidorAparte {
 public:
  static constexpr size_t kMuestrasTanda = 65536;
  static constexpr size_t kTandas = 4;
  static constexpr size_t kLlenasParaMedir = kTandas - 1;
  static constexpr size_t kVaciasParaSeguir = kTandas / 2;

  // Absent when the system refused the thread.
  static std::unique_ptr<MedidorAparte> lanzar(int canales, int frecuencia) {
    auto m = std::unique_ptr<MedidorAparte>(new MedidorAparte(canales, frecuencia));
    try {
      m->hilo_ = lanzar_hilo_de_fondo("sonoridad", [p = m.get()] { p->atender(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return m;
  }

  ~MedidorAparte() {
    if (!hilo_.joinable()) return;
    {
      std::lock_guard l(m_);
      abandonar_ = true;
      fin_ = true;
    }
    cv_medidor_.notify_one();
    hilo_.join();
  }

  void tomar(const int16_t* s, size_t frames) {
    while (frames > 0) {
      if (actual_.empty() && !siguiente_libre()) return;
      size_t toma = std::min(frames, frames_tanda_ - llenos_en_actual_);
      std::copy_n(s, toma * canales_, actual_.data() + llenos_en_actual_ * canales_);
      llenos_en_actual_ += toma;
      s += toma * canales_;
      frames -= toma;
      if (llenos_en_actual_ == frames_tanda_) entregar();
    }
  }

  // Hands over what is left and waits for the meter to finish.
  std::optional<double> resultado() {
    if (llenos_en_actual_ > 0) entregar();
    {
      std::lock_guard l(m_);
      fin_ = true;
    }
    cv_medidor_.notify_one();
    hilo_.join();
    return medida_.resultado();
  }

 private:
  struct Tanda {
    std::vector<int16_t> muestras;
    size_t frames = 0;
  };

  MedidorAparte(int canales, int frecuencia)
      : canales_(size_t(canales)),
        frames_tanda_(std::max<size_t>(kMuestrasTanda / canales_, 1)),
        medida_(canales, frecuencia) {
    for (size_t i = 0; i < kTandas; ++i) vacias_.push_back(std::vector<int16_t>(frames_tanda_ * canales_));
  }

  // Takes a buffer to fill, waiting for the meter to give some back when none is free; false when
  // the meter stopped.
  bool siguiente_libre() {
    std::unique_lock l(m_);
    if (vacias_.empty()) {
      decodificador_espera_ = true;
      cv_decodificador_.wait(l, [this] { return !vacias_.empty() || fin_; });
      decodificador_espera_ = false;
    }
    if (vacias_.empty()) return false;
    actual_ = std::move(vacias_.back());
    vacias_.pop_back();
    llenos_en_actual_ = 0;
    return true;
  }

  void entregar() {
    bool despertar;
    {
      std::lock_guard l(m_);
      llenos_.push_back(Tanda{std::move(actual_), llenos_en_actual_});
      despertar = medidor_espera_ && llenos_.size() >= kLlenasParaMedir;
    }
    actual_ = {};
    llenos_en_actual_ = 0;
    if (despertar) cv_medidor_.notify_one();
  }

  void atender() {
    std::unique_lock l(m_);
    for (;;) {
      if (llenos_.empty() && !fin_) {
        medidor_espera_ = true;
        cv_medidor_.wait(l, [this] { return llenos_.size() >= kLlenasParaMedir || fin_; });
        medidor_espera_ = false;
      }
      if (abandonar_ || llenos_.empty()) return;
      Tanda t = std::move(llenos_.front());
      llenos_.pop_front();
      l.unlock();
      medida_.tomar(t.muestras.data(), t.frames);
      l.lock();
      vacias_.push_back(std::move(t.muestras));
      if (decodificador_espera_ && vacias_.size() >= kVaciasParaSeguir) cv_decodificador_.notify_one();
    }
  }

  const size_t canales_;
  const size_t frames_tanda_;
  MedidaLoudness medida_;
  std::vector<int16_t> actual_;  // the buffer being filled (analysing thread only)
  size_t llenos_en_actual_ = 0;
  std::mutex m_;
  std::condition_variable cv_medidor_;
  std::condition_variable cv_decodificador_;
  std::vector<std::vector<int16_t>> vacias_;
  std::deque<Tanda> llenos_;
  bool medidor_espera_ = false;        // the meter sleeps until a batch is full
  bool decodificador_espera_ = false;  // the analysing thread sleeps until buffers are free
  bool fin_ = false;                   // nothing more will be handed over
  bool abandonar_ = false;             // the analysis was dropped: what is queued is not measured
  std::thread hilo_;
};

AnalizadorAudio::AnalizadorAudio(int canales, int frecuencia, bool medir_loudness)
    : canales_(std::max(canales, 1)),
      frecuencia_(std::max(frecuencia, 1)),
      frames_bloque_(std::max<size_t>(size_t(frecuencia_ / 20), 1)) {
  if (!medir_loudness) return;
  if (canales == canales_ && frecuencia == frecuencia_ && tomar_procesador_libre()) {
    try {
      aparte_ = MedidorAparte::lanzar(canales, frecuencia);
    } catch (...) {
      --g_ocupados;
      throw;
    }
    if (!aparte_) --g_ocupados;
  }
  if (!aparte_) loudness_ = std::make_unique<MedidaLoudness>(canales, frecuencia);
}

AnalizadorAudio::~AnalizadorAudio() { soltar_medidor_aparte(); }

void AnalizadorAudio::soltar_medidor_aparte() {
  if (!aparte_) return;
  aparte_.reset();
  --g_ocupados;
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

namespace {

inline int64_t recortada(int x) { return (x >= 32700) | (x <= -32700); }

// What one run of frames inside a level block adds. A frame's channel sum is an integer and so is
// its square; doubles hold both exactly (a block's sum stays far under 2^53), so the sums are exact
// whatever the order they are added in, and the loop carries no chain from frame to frame. The
// mean of a frame is its channel sum times 1/(32768·C).
struct SumasEnteras {
  double cuadrados = 0;  // sum of (channel sum)²
  int64_t mayor = 0;     // largest |channel sum|
  int64_t recortes = 0;
  int muestra = 0;  // largest |sample| of any channel
};

void sumar_frame(SumasEnteras& r, const int16_t* p, size_t C) {
  int64_t t = 0;
  for (size_t c = 0; c < C; ++c) {
    t += p[c];
    r.recortes += recortada(p[c]);
    r.muestra = std::max(r.muestra, std::abs(int(p[c])));
  }
  r.cuadrados += double(t) * double(t);
  r.mayor = std::max(r.mayor, t < 0 ? -t : t);
}

using V8s = int16_t __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));
using V2u = uint64_t __attribute__((vector_size(16)));

// The squares of lanes 0 and 2 (each at most 2^16), as 64-bit integers.
inline V2u cuadrados_pares(V4i a) {
#if defined(__SSE2__)
  const __m128i x = reinterpret_cast<__m128i>(a);
  return reinterpret_cast<V2u>(_mm_mul_epu32(x, x));
#else
  const V2u w = reinterpret_cast<V2u>(a) & 0xffffffffu;
  return w * w;
#endif
}

// Stereo, four frames at a time.
SumasEnteras sumar_estereo(const int16_t* p, size_t frames) {
  SumasEnteras r;
  // Squares of stereo channel sums (at most 2^32) added in 64-bit integers: exact, and cheaper
  // than converting every frame to double.
  V2u c0 = {0, 0}, c1 = {0, 0};
  V4i mayor = {0, 0, 0, 0};
  V8s recortes = {};
  // The sample peak from each lane's highest and lowest sample: |-32768| has no 16-bit lane.
  V8s alta = {}, baja = {};
  size_t k = 0, en_cuenta = 0;
  auto vaciar_recortes = [&] {
    for (int i = 0; i < 8; ++i) r.recortes += recortes[i];
    recortes = V8s{};
    en_cuenta = 0;
  };
  for (; k + 4 <= frames; k += 4) {
    V8s x;
    std::memcpy(&x, p + 2 * k, sizeof x);
    // A lane is -1 where the sample is clipped.
    recortes -= (x >= 32700) | (x <= -32700);
    alta = x > alta ? x : alta;
    baja = x < baja ? x : baja;
    // Each 32-bit lane holds one frame: left in its low half, right in its high half.
    const V4i y = reinterpret_cast<V4i>(x);
    const V4i t = ((y << 16) >> 16) + (y >> 16);
    V4i a = t < 0 ? -t : t;
    mayor = a > mayor ? a : mayor;
    c0 += cuadrados_pares(a);
    c1 += cuadrados_pares(reinterpret_cast<V4i>(reinterpret_cast<V2u>(a) >> 32));
    if (++en_cuenta == 8192) vaciar_recortes();  // before a lane of 16 bits can overflow
  }
  vaciar_recortes();
  r.cuadrados = double((c0[0] + c0[1]) + (c1[0] + c1[1]));
  for (int i = 0; i < 4; ++i) r.mayor = std::max<int64_t>(r.mayor, mayor[i]);
  for (int i = 0; i < 8; ++i) r.muestra = std::max({r.muestra, int(alta[i]), -int(baja[i])});
  for (; k < frames; ++k) sumar_frame(r, p + 2 * k, 2);
  return r;
}

SumasEnteras sumar(const int16_t* p, size_t frames, size_t C) {
  SumasEnteras r;
  for (size_t k = 0; k < frames; ++k) sumar_frame(r, p + k * C, C);
  return r;
}

}  // namespace

void AnalizadorAudio::tomar_frames(const int16_t* s, size_t frames) {
  if (frames == 0) return;
  if (aparte_) aparte_->tomar(s, frames);
  if (loudness_) loudness_->tomar(s, frames);
  frames_ += frames;
  const size_t C = size_t(canales_);
  for (size_t f = 0; f < frames;) {
    const size_t toma = std::min(frames - f, frames_bloque_ - en_bloque_);
    const SumasEnteras e = C == 2 ? sumar_estereo(s + f * C, toma) : sumar(s + f * C, toma, C);
    suma_cuadrados_ += e.cuadrados;
    mayor_suma_ = std::max(mayor_suma_, e.mayor);
    recortes_ += e.recortes;
    mayor_muestra_ = std::max(mayor_muestra_, e.muestra);
    en_bloque_ += toma;
    f += toma;
    if (en_bloque_ == frames_bloque_) cerrar_bloque();
  }
}

void AnalizadorAudio::cerrar_bloque() {
  const double escala = 1.0 / 32768.0 / double(canales_);
  niveles_.push_back(std::sqrt(suma_cuadrados_ * escala * escala / double(en_bloque_)));
  suma_cuadrados_ = 0;
  en_bloque_ = 0;
}

ResultadoAnalisis AnalizadorAudio::terminar() {
  ResultadoAnalisis r;
  const double R = double(frecuencia_);
  const double D = double(frames_bloque_) / R;
  r.duracion = double(frames_) / R;
  r.pico = double(mayor_suma_) * (1.0 / 32768.0 / double(canales_));
  r.recortes = recortes_;
  r.pico_muestra = double(mayor_muestra_) / 32768.0;
  if (en_bloque_ > 0) cerrar_bloque();
  auto p = calcular_puntos(niveles_, D, r.duracion);
  r.cue_in = p.cue_in;
  r.cue_out = p.cue_out;
  r.mix_out = p.mix_out;
  r.vacios = std::move(p.vacios);
  r.forma = codificar_base64(p.forma_bytes);
  // The meter takes whole frames only: a stream that ends inside a frame has no loudness.
  const bool aparte_medido = aparte_ != nullptr;
  if (aparte_) {
    auto l = aparte_->resultado();
    soltar_medidor_aparte();
    if (resto_.empty()) r.loudness = l;
  } else if (loudness_ && resto_.empty()) {
    r.loudness = loudness_->resultado();
  }
  r.loudness_medida = aparte_medido || loudness_ != nullptr;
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
      "vacios = ?4, pico = ?5, recortes = ?6, forma = ?7, analizado = 1, pico_muestra = ?10, "
      "duracion = CASE WHEN ?8 > 0 THEN ?8 ELSE duracion END, "
      "loudness_lufs = CASE WHEN ?11 = 1 AND ?12 IS NOT NULL THEN ?12 ELSE loudness_lufs END, "
      "loudness_al_aire = CASE WHEN ?11 = 1 THEN 1 ELSE loudness_al_aire END WHERE ";
  sql += por_id ? "id = ?9" : "ruta = ?9";
  return capturar_bd([&] {
    auto s = bd.consultar(sql, r.cue_in, r.cue_out, r.mix_out, vacios_a_texto(r.vacios), r.pico, r.recortes,
                          r.forma, r.duracion);
    if (por_id)
      s.bind(9, std::get<int64_t>(clave));
    else
      s.bind(9, std::get<std::string>(clave));
    s.bind(10, r.pico_muestra);
    s.bind(11, r.loudness_medida ? 1 : 0);
    s.bind(12, r.loudness);
    s.ejecutar();
  });
}

}  // namespace orquil
