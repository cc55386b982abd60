#pragma once
// Stand-ins for the engine's tests: sources with known samples, a device layer the test pumps by
// hand and a clock the test moves.
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "audio/capa_audio.hpp"
#include "audio/estado_motor.hpp"

namespace orquil::prueba {

// Frame i is (izq(i), der(i)); ends after `frames` frames (none = never). Counts what was read.
class FuenteFalsa : public FuenteAudio {
 public:
  using Muestra = std::function<float(size_t frame, int canal)>;
  explicit FuenteFalsa(Muestra m, size_t frames = SIZE_MAX) : m_(std::move(m)), total_(frames) {}

  static std::shared_ptr<FuenteFalsa> continua(float izq, float der, size_t frames = SIZE_MAX) {
    return std::make_shared<FuenteFalsa>([=](size_t, int c) { return c == 0 ? izq : der; }, frames);
  }
  // Sample value = its own index in the stream (left 2i, right 2i+1), scaled down.
  static std::shared_ptr<FuenteFalsa> contador(size_t frames = SIZE_MAX) {
    return std::make_shared<FuenteFalsa>([](size_t i, int c) { return float(2 * i + c) * 1e-7f; }, frames);
  }

  size_t leer(float* destino, size_t frames, bool& fin) override {
    size_t n = std::min(frames, total_ - leidos);
    if (retener) n = std::min(n, *retener);
    for (size_t i = 0; i < n; ++i) {
      destino[2 * i] = m_(leidos + i, 0);
      destino[2 * i + 1] = m_(leidos + i, 1);
    }
    leidos += n;
    fin = leidos == total_;
    return n;
  }

  size_t leidos = 0;
  std::optional<size_t> retener;  // at most this many frames per read (a late source)

 private:
  Muestra m_;
  size_t total_;
};

struct RelojPrueba {
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(1'000'000);
  RelojMs reloj() const {
    return [m = ms] { return m->load(); };
  }
  void avanzar(int64_t d) { ms->fetch_add(d); }
};

// A device layer whose one open output is pumped by the test.
class CapaPrueba : public CapaAudio {
 public:
  struct Abierta {
    RellenarSalida rellenar;
    bool viva = true;
  };

  std::vector<DispositivoAudio> tarjetas{{"Tarjeta principal", "principal", 48000, 2, true}};
  std::vector<std::string> fallan;  // names whose open fails
  std::vector<std::string> aperturas;  // names opened, in order
  int intentos = 0;                    // every open asked for, failed or not
  std::shared_ptr<Abierta> actual;

  std::string nombre_backend() const override { return "prueba"; }
  std::vector<DispositivoAudio> salidas() override { return tarjetas; }
  std::vector<DispositivoAudio> entradas() override { return {}; }
  std::optional<DispositivoAudio> salida_predeterminada() override {
    for (auto& d : tarjetas)
      if (d.predeterminado) return d;
    return std::nullopt;
  }
  std::optional<DispositivoAudio> entrada_predeterminada() override { return std::nullopt; }

  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida(const DispositivoAudio& d, int frecuencia, int canales,
                                                      RellenarSalida rellenar, AvisarError) override {
    ++intentos;
    for (auto& f : fallan)
      if (f == d.nombre) return fallo("dispositivo ocupado");
    aperturas.push_back(d.nombre);
    auto a = std::make_shared<Abierta>(Abierta{std::move(rellenar)});
    actual = a;
    struct Flujo : FlujoAudio {
      std::shared_ptr<Abierta> a;
      int hz, ch;
      ~Flujo() override { a->viva = false; }
      int frecuencia() const override { return hz; }
      int canales() const override { return ch; }
    };
    auto f = std::make_unique<Flujo>();
    f->a = a;
    f->hz = frecuencia;
    f->ch = canales;
    return std::unique_ptr<FlujoAudio>(std::move(f));
  }
  Resultado<std::unique_ptr<FlujoAudio>> abrir_captura(const DispositivoAudio&, RecibirCaptura, AvisarError) override {
    return fallo("sin entradas");
  }
  Resultado<std::unique_ptr<FlujoAudio>> abrir_loopback(const DispositivoAudio&, RecibirCaptura, AvisarError) override {
    return fallo("sin entradas");
  }

  bool abierta() const { return actual && actual->viva; }
  // What the open output plays next: `frames` interleaved stereo frames.
  std::vector<float> bombear(size_t frames) {
    std::vector<float> v(frames * 2, 0.0f);
    if (abierta()) actual->rellenar(v.data(), frames);
    return v;
  }
};

}  // namespace orquil::prueba
