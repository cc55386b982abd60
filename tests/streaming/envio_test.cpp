// The send loop on a fake clock: pace, lag, silence padding, cuts, trimming and metrics.
#include <gtest/gtest.h>

#include "reloj_falso.hpp"
#include "streaming/envio_streaming.hpp"

namespace orquil::prueba {
namespace {

struct Banco {
  RelojFalso reloj;
  TomaStreaming toma{44100};
  CodificadorMp3 cod = preparar_codificador_mp3(44100, 128).valor();
  ContadoresStreaming k;
  std::vector<MetricasStreaming> medidas;
  std::string enviado;
  double demora_escritura = 0;
  double fallar_desde = 1e18;
  int sondeos = 0;
  std::unique_ptr<SesionEnvio> sesion;

  explicit Banco(uint32_t bitrate = 128) {
    reloj.toma = &toma;
    SalidaEnvio salida{[this](std::string_view d) -> Resultado<void> {
                         if (reloj.t >= fallar_desde) return fallo("Broken pipe");
                         reloj.t += demora_escritura;
                         enviado.append(d);
                         return {};
                       },
                       [this] { ++sondeos; }, [this] { medidas.push_back(k.m); }};
    sesion = std::make_unique<SesionEnvio>(k, toma, cod, 44100, bitrate, reloj.reloj(), std::move(salida));
  }
  std::optional<std::string> correr(double segundos) {
    double fin = reloj.t + segundos;
    while (reloj.t < fin)
      if (auto f = sesion->paso()) return f;
    return std::nullopt;
  }
};

TEST(EnvioStreaming, LaTransmisionVaSieteDecimasDetrasDelMotor) {
  Banco b;
  b.reloj.alimentacion = 1;
  EXPECT_FALSE(b.correr(0.7 - 1.5 * SesionEnvio::kSegundosPorEnvio));
  EXPECT_EQ(b.sesion->frames_enviados(), 0u);  // nothing is due during the first 0.7 s
  EXPECT_FALSE(b.correr(9.3));
  double segundos = b.reloj.t - b.sesion->inicio();
  double debido = std::floor(segundos * 44100) - 30870;
  EXPECT_NEAR(double(b.sesion->frames_enviados()), debido, 1);
  EXPECT_EQ(b.k.m.cortes_audio, 0u);
  ASSERT_FALSE(b.medidas.empty());
  EXPECT_NEAR(b.medidas.back().kbps_real, 128, 6);
  EXPECT_NEAR(b.k.m.cola_ms, 1400, 45);  // the 0.7 s waiting in the tap, plus the lag itself
  EXPECT_FALSE(b.medidas.back().envio_lento);
  EXPECT_EQ(b.k.bytes, b.enviado.size());
}

TEST(EnvioStreaming, UnaRedAtascadaDejaSoloElUltimoSegundo) {
  Banco b;
  std::vector<int16_t> cuatro(4 * 44100 * 2, 7);
  b.toma.agregar(cuatro.data(), cuatro.size());
  b.reloj.t += 0.7;  // the next send has one step of audio due
  EXPECT_FALSE(b.sesion->paso());
  EXPECT_EQ(b.toma.disponibles(), 44100u * 2);
  EXPECT_DOUBLE_EQ(b.k.m.cola_ms, 1700);
}

TEST(EnvioStreaming, SinAudioMandaSilencioYCuentaUnCorte) {
  Banco b;
  b.reloj.alimentacion = 1;
  EXPECT_FALSE(b.correr(3));
  b.reloj.alimentacion = 0;  // the engine stops
  EXPECT_FALSE(b.correr(8));
  EXPECT_EQ(b.k.m.cortes_audio, 1u);
  // The server stayed fed at the encoder's rate all along.
  EXPECT_NEAR(b.medidas.back().kbps_real, 128, 6);
  EXPECT_NEAR(double(b.sesion->frames_enviados()), std::floor((b.reloj.t - b.sesion->inicio()) * 44100) - 30870,
              1);
  // Audio comes back, stops again: one more cut.
  b.reloj.alimentacion = 1;
  EXPECT_FALSE(b.correr(3));
  b.reloj.alimentacion = 0;
  EXPECT_FALSE(b.correr(3));
  EXPECT_EQ(b.k.m.cortes_audio, 2u);
}

TEST(EnvioStreaming, UnMotorQueNuncaSonoNoCuentaCortes) {
  Banco b;
  EXPECT_FALSE(b.correr(5));
  EXPECT_EQ(b.k.m.cortes_audio, 0u);
  EXPECT_GT(b.k.bytes, 0u);
}

TEST(EnvioStreaming, EnvioLento) {
  {
    Banco b;  // half the audio arrives: slow once the session is 7 s old
    b.reloj.alimentacion = 0.5;
    EXPECT_FALSE(b.correr(12));
    ASSERT_GE(b.medidas.size(), 5u);
    for (auto& m : b.medidas) {
      EXPECT_EQ(m.envio_lento, m.sesion_seg >= 7) << m.sesion_seg << " " << m.kbps_real;
      if (m.sesion_seg >= 4) { EXPECT_NEAR(m.kbps_real, 64, 8); }
    }
  }
  {
    Banco b;  // writes of 50 ms are slow from the first measure
    b.reloj.alimentacion = 1;
    b.demora_escritura = 0.05;
    EXPECT_FALSE(b.correr(3));
    ASSERT_FALSE(b.medidas.empty());
    EXPECT_NEAR(b.medidas.front().envio_ms, 50, 0.5);
    EXPECT_TRUE(b.medidas.front().envio_lento);
    EXPECT_EQ(b.medidas.front().sesion_seg, 2u);
  }
}

TEST(EnvioStreaming, FallosYSondeos) {
  Banco b;
  b.reloj.alimentacion = 1;
  b.fallar_desde = b.reloj.t + 65;
  auto f = b.correr(70);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, "Se perdió la conexión con el servidor (Broken pipe)");
  EXPECT_EQ(b.sondeos, 2);
  EXPECT_EQ(texto_error_lame(-1), "Error al convertir el audio a MP3: BufferTooSmall");
  EXPECT_EQ(texto_error_lame(-4), "Error al convertir el audio a MP3: PsychoAcoustic");
  EXPECT_EQ(texto_error_lame(-9), "Error al convertir el audio a MP3: Other(-9)");
}

}  // namespace
}  // namespace orquil::prueba
