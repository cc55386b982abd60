#include "audio/capa_nula.hpp"

#include <algorithm>
#include <chrono>

#include "core/hilos.hpp"

namespace orquil {

namespace {

// While something sounds the clock moves two 20-ms ticks at a time: 25 wake-ups a second for the
// mix, the pace a sound server's 40-ms period gives, instead of 50. Nobody hears this output, so
// nothing is late by it.
constexpr int kTicsSonando = 2;

}  // namespace

struct CapaNula::Flujo {
  uint64_t id = 0;
  bool salida = true;
  std::string dispositivo;  // the unique name it was opened on
  bool fija = false;        // ends when its device is unplugged (captures always do)
  bool caido = false;       // ended so: no longer pulled or fed
  AvisarError error;
  int frecuencia = 0, canales = 0;
  RellenarSalida rellenar;
  RecibirCaptura recibir;
  std::vector<float> bloque;  // sized at opening for one stride while sounding: it never allocates then
  uint64_t frames = 0;        // frames moved since opening
  uint32_t resto = 0;         // rate / 50 remainder carried between ticks
};

class CapaNula::FlujoNulo final : public FlujoAudio {
 public:
  FlujoNulo(std::shared_ptr<CapaNula> capa, std::unique_ptr<Flujo> f) : capa_(std::move(capa)), f_(std::move(f)) {}
  ~FlujoNulo() override {
    // The clock and bombear() call back with the lock held, so once we are off the list no
    // callback of ours is running or will run.
    CerrojoTomado lk(capa_->m_);
    auto& v = capa_->flujos_;
    v.erase(std::remove(v.begin(), v.end(), f_.get()), v.end());
  }
  int frecuencia() const override { return f_->frecuencia; }
  int canales() const override { return f_->canales; }

 private:
  std::shared_ptr<CapaNula> capa_;
  std::unique_ptr<Flujo> f_;
};

std::shared_ptr<CapaNula> CapaNula::crear(Ajustes a) {
  const bool manual = a.manual;
  std::shared_ptr<CapaNula> c(new CapaNula(std::move(a)));
  if (!manual) c->hilo_ = lanzar_hilo("salida-nula", [p = c.get()] { p->reloj(); });
  return c;
}

CapaNula::CapaNula(Ajustes a) : ajustes_(std::move(a)) {}

CapaNula::~CapaNula() {
  {
    CerrojoTomado lk(m_);
    parar_ = true;
  }
  cv_.notify_all();
  if (hilo_.joinable()) hilo_.join();
}

std::vector<DispositivoAudio> CapaNula::salidas() {
  CerrojoTomado lk(m_);
  return enumeracion_falla_ ? std::vector<DispositivoAudio>{} : ajustes_.salidas;
}

std::vector<DispositivoAudio> CapaNula::entradas() {
  CerrojoTomado lk(m_);
  return enumeracion_falla_ ? std::vector<DispositivoAudio>{} : ajustes_.entradas;
}

namespace {
std::optional<DispositivoAudio> predeterminado(const std::vector<DispositivoAudio>& v) {
  for (const auto& d : v)
    if (d.predeterminado) return d;
  return std::nullopt;
}
}  // namespace

std::optional<DispositivoAudio> CapaNula::salida_predeterminada() {
  CerrojoTomado lk(m_);
  return predeterminado(ajustes_.salidas);
}

std::optional<DispositivoAudio> CapaNula::entrada_predeterminada() {
  CerrojoTomado lk(m_);
  return predeterminado(ajustes_.entradas);
}

Resultado<ListaDispositivos> CapaNula::leer_salidas() {
  CerrojoTomado lk(m_);
  if (enumeracion_falla_) return fallo("no se pudieron leer las tarjetas");
  return ListaDispositivos{ajustes_.salidas, predeterminado(ajustes_.salidas)};
}

Resultado<ListaDispositivos> CapaNula::leer_entradas() {
  CerrojoTomado lk(m_);
  if (enumeracion_falla_) return fallo("no se pudieron leer las tarjetas");
  return ListaDispositivos{ajustes_.entradas, predeterminado(ajustes_.entradas)};
}

uint64_t CapaNula::cambios_dispositivos() {
  CerrojoTomado lk(m_);
  return cambios_;
}

Resultado<std::unique_ptr<FlujoAudio>> CapaNula::abrir(const DispositivoAudio& d, bool salida, int frecuencia,
                                                       int canales, RellenarSalida rellenar, RecibirCaptura recibir,
                                                       const std::vector<DispositivoAudio>& lista, AvisarError error,
                                                       bool fija) {
  // With m_ held.
  ++intentos_;
  if (std::find(fallan_.begin(), fallan_.end(), d.nombre) != fallan_.end()) return fallo(texto_fallo_);
  bool existe = std::any_of(lista.begin(), lista.end(), [&](const DispositivoAudio& x) { return x.id == d.id; });
  if (!existe) return fallo("el dispositivo no existe");
  if (frecuencia <= 0 || canales <= 0) return fallo("formato de audio no admitido");
  auto f = std::make_unique<Flujo>();
  f->id = siguiente_id_++;
  f->salida = salida;
  f->dispositivo = d.id;
  f->fija = fija || !salida;
  f->error = std::move(error);
  f->frecuencia = frecuencia;
  f->canales = canales;
  f->rellenar = std::move(rellenar);
  f->recibir = std::move(recibir);
  f->bloque.assign((static_cast<size_t>(frecuencia) / 50 * kTicsSonando + 1) * static_cast<size_t>(canales), 0.0f);
  flujos_.push_back(f.get());
  aperturas_.push_back(d.nombre);
  return std::unique_ptr<FlujoAudio>(std::make_unique<FlujoNulo>(shared_from_this(), std::move(f)));
}

Resultado<std::unique_ptr<FlujoAudio>> CapaNula::abrir_salida(const DispositivoAudio& d, int frecuencia, int canales,
                                                              RellenarSalida rellenar, AvisarError) {
  CerrojoTomado lk(m_);
  return abrir(d, true, frecuencia, canales, std::move(rellenar), nullptr, ajustes_.salidas);
}

Resultado<std::unique_ptr<FlujoAudio>> CapaNula::abrir_salida_fija(const DispositivoAudio& d, int frecuencia,
                                                                   int canales, RellenarSalida rellenar,
                                                                   AvisarError error) {
  CerrojoTomado lk(m_);
  return abrir(d, true, frecuencia, canales, std::move(rellenar), nullptr, ajustes_.salidas, std::move(error), true);
}

Resultado<std::unique_ptr<FlujoAudio>> CapaNula::abrir_captura(const DispositivoAudio& d, RecibirCaptura recibir,
                                                               AvisarError error) {
  std::chrono::milliseconds demora{0};
  {
    CerrojoTomado lk(m_);
    demora = std::exchange(demora_captura_, std::chrono::milliseconds(0));
  }
  // A server that answers slowly: the opening alone takes it, while the clock and every other
  // stream go on.
  if (demora.count() > 0) std::this_thread::sleep_for(demora);
  CerrojoTomado lk(m_);
  return abrir(d, false, d.frecuencia, d.canales, nullptr, std::move(recibir), ajustes_.entradas, std::move(error));
}

Resultado<std::unique_ptr<FlujoAudio>> CapaNula::abrir_loopback(const DispositivoAudio& salida, RecibirCaptura recibir,
                                                                AvisarError error) {
  CerrojoTomado lk(m_);
  return abrir(salida, false, salida.frecuencia, salida.canales, nullptr, std::move(recibir), ajustes_.salidas,
               std::move(error));
}

void CapaNula::demorar_proxima_captura(std::chrono::milliseconds demora) {
  CerrojoTomado lk(m_);
  demora_captura_ = demora;
}

void CapaNula::fijar_dispositivos(std::vector<DispositivoAudio> salidas, std::vector<DispositivoAudio> entradas) {
  CerrojoTomado lk(m_);
  ajustes_.salidas = std::move(salidas);
  ajustes_.entradas = std::move(entradas);
  ++cambios_;
  auto listado = [](const std::vector<DispositivoAudio>& v, const std::string& id) {
    return std::any_of(v.begin(), v.end(), [&](const DispositivoAudio& d) { return d.id == id; });
  };
  for (Flujo* f : flujos_) {
    if (f->caido || !f->fija) continue;
    // A capture is of an input, or (a loopback) of an output.
    const bool sigue = f->salida
                           ? listado(ajustes_.salidas, f->dispositivo)
                           : listado(ajustes_.entradas, f->dispositivo) || listado(ajustes_.salidas, f->dispositivo);
    if (sigue) continue;
    f->caido = true;
    // As the sound server does, from its own thread with its lock held.
    if (f->error) f->error("el dispositivo se desconectó");
  }
}

void CapaNula::fallar_apertura(std::vector<std::string> nombres, std::string texto) {
  CerrojoTomado lk(m_);
  fallan_ = std::move(nombres);
  texto_fallo_ = std::move(texto);
}

void CapaNula::fallar_enumeracion(bool falla) {
  CerrojoTomado lk(m_);
  enumeracion_falla_ = falla;
  ++cambios_;
}

void CapaNula::detener_salidas(bool detenidas) {
  CerrojoTomado lk(m_);
  detenidas_ = detenidas;
}

void CapaNula::fijar_senal_captura(Senal s) {
  CerrojoTomado lk(m_);
  senal_ = std::move(s);
}

std::vector<std::string> CapaNula::aperturas() const {
  CerrojoTomado lk(m_);
  return aperturas_;
}

int CapaNula::intentos() const {
  CerrojoTomado lk(m_);
  return intentos_;
}

size_t CapaNula::flujos_abiertos() const {
  CerrojoTomado lk(m_);
  return flujos_.size();
}

std::vector<std::string> CapaNula::salidas_abiertas() const {
  CerrojoTomado lk(m_);
  std::vector<std::string> v;
  for (const Flujo* f : flujos_)
    if (f->salida && !f->caido) v.push_back(f->dispositivo);
  return v;
}

void CapaNula::avanzar(Flujo& f, size_t frames) {
  float* b = f.bloque.data();
  const size_t ch = static_cast<size_t>(f.canales);
  if (f.salida) {
    std::fill(b, b + frames * ch, 0.0f);
    f.rellenar(b, frames);
  } else {
    for (size_t i = 0; i < frames; ++i)
      for (size_t c = 0; c < ch; ++c) b[i * ch + c] = senal_ ? senal_(f.frames + i, static_cast<int>(c)) : 0.0f;
    f.recibir(b, frames, f.canales, f.frecuencia);
  }
  f.frames += frames;
}

std::vector<float> CapaNula::bombear(size_t frames) {
  CerrojoTomado lk(m_);
  std::vector<float> ultima;
  uint64_t ultima_id = 0;
  for (Flujo* f : flujos_) {
    if ((f->salida && detenidas_) || f->caido) continue;
    size_t ch = static_cast<size_t>(f->canales);
    if (f->bloque.size() < frames * ch) f->bloque.resize(frames * ch);
    avanzar(*f, frames);
    if (f->salida && f->id > ultima_id) {
      ultima_id = f->id;
      ultima.assign(f->bloque.begin(), f->bloque.begin() + static_cast<std::ptrdiff_t>(frames * ch));
    }
  }
  if (ultima_id == 0) ultima.assign(frames * 2, 0.0f);
  return ultima;
}

void CapaNula::reloj() {
  using namespace std::chrono;
  // The unit of the pace: 20 ms, moved kTicsSonando at a time while sounding.
  constexpr auto kTic = milliseconds(20);
  // An output that has only given digital silence for a second, with no capture open, is paced in
  // strides of 20 ticks: an idle program then wakes 2.5 times a second here, with the same audio
  // over time. The first sound brings back the shorter strides at the next one. A stream's sender
  // stays 0.7 s behind the mix, so 400 ms of it at once still reaches it in time.
  constexpr int kTicsQuietos = 20, kTicsAntesDeAquietarse = 50;
  int paso = kTicsSonando, en_silencio = 0;
  CerrojoTomado lk(m_);
  auto siguiente = steady_clock::now() + kTic * paso;
  while (!cv_.wait_until(lk, siguiente, [&] {
    m_.afirmar_sostenido();
    return parar_;
  })) {
    bool silencio = true;
    for (Flujo* f : flujos_) {
      if ((f->salida && detenidas_) || f->caido) continue;
      // rate / 50 frames a tick, the remainder carried over: exact over time at any rate.
      uint32_t total = static_cast<uint32_t>(f->frecuencia) * static_cast<uint32_t>(paso) + f->resto;
      f->resto = total % 50;
      const size_t frames = total / 50, muestras = frames * static_cast<size_t>(f->canales);
      if (f->bloque.size() < muestras) f->bloque.resize(muestras);
      avanzar(*f, frames);
      if (!f->salida || std::any_of(f->bloque.begin(), f->bloque.begin() + static_cast<std::ptrdiff_t>(muestras),
                                    [](float v) { return v != 0.0f; }))
        silencio = false;
    }
    en_silencio = silencio ? en_silencio + paso : 0;
    paso = en_silencio >= kTicsAntesDeAquietarse ? kTicsQuietos : kTicsSonando;
    siguiente += kTic * paso;
    // After a stall (a suspended machine, a debugger) keep the pace instead of bursting to catch up.
    if (steady_clock::now() - siguiente > milliseconds(200)) siguiente = steady_clock::now() + kTic * paso;
  }
}

}  // namespace orquil
