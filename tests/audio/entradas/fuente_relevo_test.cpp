// The relay source's pre-fill, underruns, level and end, driven without any device.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/fuente_relevo.hpp"
#include "audio/fuentes_relevo.hpp"

namespace orquil {
namespace {

struct RelevoDePrueba {
  std::shared_ptr<BufferAudio> buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  std::shared_ptr<std::atomic<float>> nivel = std::make_shared<std::atomic<float>>(0.0f);
  FuenteRelevo fuente;
  // The next sample, or NaN once the source has ended.
  float sig() {
    float m;
    return fuente.siguiente(m) ? m : NAN;
  }
  RelevoDePrueba(int canales, int frecuencia, bool internet)
      : fuente(buffer, parar, nivel, canales, frecuencia, calcular_prellenado(frecuencia, canales, internet)) {}
  void meter(size_t n, float valor) {
    std::vector<float> v(n, valor);
    guardar_muestras(*buffer, v.data(), v.size(), fuente.canales(), fuente.frecuencia());
  }
  size_t guardadas() {
    std::lock_guard lk(buffer->m);
    return buffer->cola.size();
  }
};

TEST(FuenteRelevo, Prellenado) {
  EXPECT_EQ(calcular_prellenado(44100, 2, true), 132300u);
  EXPECT_EQ(calcular_prellenado(48000, 1, false), 9600u);
  EXPECT_EQ(calcular_prellenado(0, 2, true), 0u);
  EXPECT_EQ(calcular_prellenado(-5, 2, true), 0u);
}

TEST(FuenteRelevo, EsperaElPrellenadoYTrasUnVacioLoEsperaDeNuevo) {
  RelevoDePrueba r(2, 1000, true);  // pre-fill: 3000 samples
  r.meter(2998, 0.5f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.sig(), 0.0f);
  EXPECT_EQ(r.guardadas(), 2998u) << "nothing is taken while filling";
  r.meter(2, 0.5f);
  EXPECT_EQ(r.sig(), 0.5f);
  for (int i = 1; i < 3000; ++i) ASSERT_EQ(r.sig(), 0.5f);
  // Underrun: silence, and the buffer must reach a whole pre-fill before sound returns.
  EXPECT_EQ(r.sig(), 0.0f);
  r.meter(2000, 0.25f);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r.sig(), 0.0f);
  r.meter(1000, 0.25f);
  // The pull count is odd now: one more silent sample so sound resumes at a frame boundary.
  EXPECT_EQ(r.sig(), 0.0f);
  EXPECT_EQ(r.sig(), 0.25f);
}

TEST(FuenteRelevo, ParadaTerminaEnUnLimiteDeFrameTrasVaciarse) {
  RelevoDePrueba r(2, 1000, false);  // pre-fill 400
  r.meter(400, 0.1f);
  r.sig();
  r.parar.request_stop();
  // What was buffered still plays out.
  for (int i = 1; i < 400; ++i) ASSERT_EQ(r.sig(), 0.1f);
  EXPECT_TRUE(std::isnan(r.sig()));
}

TEST(FuenteRelevo, ParadaAMitadDeFrameLoCompletaConSilencio) {
  RelevoDePrueba r(2, 1000, false);
  r.meter(400, 0.1f);
  for (int i = 0; i < 399; ++i) r.sig();
  r.parar.request_stop();
  EXPECT_EQ(r.sig(), 0.1f);
  EXPECT_TRUE(std::isnan(r.sig()));
  RelevoDePrueba s(2, 1000, false);
  s.meter(2, 0.1f);  // below the pre-fill
  s.sig();  // silent, waiting
  s.parar.request_stop();
  EXPECT_EQ(s.sig(), 0.0f) << "completes the frame";
  // A stopped source does not wait for a pre-fill that will never come: it drains and ends.
  EXPECT_EQ(s.sig(), 0.1f);
  EXPECT_EQ(s.sig(), 0.1f);
  EXPECT_TRUE(std::isnan(s.sig()));
}

TEST(FuenteRelevo, PublicaElPicoCadaDecimoDeSegundoYLoConservaEnElSilencio) {
  RelevoDePrueba r(1, 1000, false);  // pre-fill 200, level every 100 samples
  std::vector<float> v(300, 0.2f);
  v[50] = -0.9f;
  v[150] = NAN;
  guardar_muestras(*r.buffer, v.data(), v.size(), 1, 1000);
  for (int i = 0; i < 99; ++i) r.sig();
  EXPECT_EQ(r.nivel->load(), 0.0f);
  r.sig();
  EXPECT_FLOAT_EQ(r.nivel->load(), 0.9f);
  for (int i = 0; i < 200; ++i) r.sig();
  EXPECT_FLOAT_EQ(r.nivel->load(), 0.2f);
  // Silence while refilling publishes nothing: the last level stays.
  for (int i = 0; i < 500; ++i) r.sig();
  EXPECT_FLOAT_EQ(r.nivel->load(), 0.2f);
}

}  // namespace
}  // namespace orquil

namespace orquil {
namespace {

// Which input a choice designates: the one named and no other; the default one only when none is
// named.
TEST(ElegirEntrada, LaNombradaONingunaYLaPredeterminadaSoloSinNombre) {
  const DispositivoAudio propio{"Micrófono interno", "interno", 48000, 2, true};
  const DispositivoAudio usb1{"USB Audio", "usb_1", 48000, 1, false}, usb2{"USB Audio", "usb_2", 48000, 1, false};
  const DispositivoAudio linea{"Línea", "linea", 44100, 2, false};
  const ListaDispositivos todas{{propio, usb1, usb2, linea}, propio};
  const ListaDispositivos sin_predeterminada{{usb1, linea}, std::nullopt};
  struct Caso {
    const char* que;
    const ListaDispositivos& lista;
    std::optional<std::string> nombre;
    std::string elegida;  // its unique name, or the error text
  };
  const Caso casos[] = {
      {"por su nombre único", todas, "usb_2", "usb_2"},
      {"por el nombre que se ve, si es de una sola", todas, "Línea", "linea"},
      {"ausente", todas, "Consola", "No se encontró la entrada \"Consola\""},
      {"nombre que se ve de dos", todas, "USB Audio", "No se encontró la entrada \"USB Audio\""},
      {"nombrada y ninguna predeterminada", sin_predeterminada, "Consola", "No se encontró la entrada \"Consola\""},
      {"sin nombre", todas, std::nullopt, "interno"},
      {"nombre en blanco", todas, "  ", "interno"},
      {"sin nombre ni predeterminada", sin_predeterminada, std::nullopt,
       "No se encontró ningún micrófono conectado a la computadora"},
  };
  for (const auto& c : casos) {
    auto r = elegir_entrada(c.lista, c.nombre);
    EXPECT_EQ(r ? r->id : r.error(), c.elegida) << c.que;
  }
}

}  // namespace
}  // namespace orquil
