// The stream thread on a fake clock: history rows, events, the waits between attempts, and the tap.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "reloj_falso.hpp"
#include "streaming/historial_streaming.hpp"
#include "streaming/transmision_streaming.hpp"

namespace orquil::prueba {
namespace {

// Runs the stream loop on the calling thread against a fake clock, so waits of minutes pass
// without real time. Banco gathers the settings, clock, event recorder and stop flag, and correr
// hands them to transmitir_streaming, which returns when the stop flag ends it or when its one
// attempt without reconnection is over. During the run a test steers through conectar, asked once
// per attempt, through the clock's al_dormir hook, and through the channel's write callback. The
// history rows and recorded events are read afterwards, so conectar and the hooks have to be set
// before correr.
class CanalFalso : public CanalFuente {
 public:
  explicit CanalFalso(std::function<Resultado<void>()> al_escribir) : al_escribir_(std::move(al_escribir)) {}
  // The bytes are ignored and the callback alone decides the result, so a test can make any chosen
  // write fail.
  Resultado<void> escribir(std::string_view) override { return al_escribir_(); }
  void apagar() override {}

 private:
  std::function<Resultado<void>()> al_escribir_;
};

struct Banco {
  CarpetaTemporal carpeta;
  std::shared_ptr<EmisorGrabador> eventos = std::make_shared<EmisorGrabador>();
  RelojFalso reloj;
  // Shared with the running loop, so a connector or a sleep hook can raise it in the middle of the
  // run.
  std::shared_ptr<std::atomic<bool>> parar = std::make_shared<std::atomic<bool>>(false);
  // What the n-th attempt (from 1) gets: a channel, or a failure text.
  std::function<Resultado<std::unique_ptr<CanalFuente>>(int)> conectar;
  int intentos = 0;

  Banco() { reloj.motor = std::make_shared<EstadoMotor>(44100); }

  // Blocks until the transmission ends. With reconectar true a test must raise parar somewhere, or
  // a connector that keeps failing would be retried without end.
  void correr(bool reconectar) {
    EntornoTransmision e;
    e.reloj = reloj.reloj();
    // The counter goes up before the call, so conectar and the hooks already see the number of the
    // attempt in progress.
    e.conectar = [this](const ConfigStreaming&) { return conectar(++intentos); };
    e.medir_latencia = [](const ConfigStreaming&) { return -1.0; };
    ConfigStreaming c;
    c.tipo = "icecast";
    c.servidor = "radio.test";
    c.puerto = 8000;
    // A distinctive text, so a test can search a whole event payload for it.
    c.clave = "clave-secreta";
    c.bitrate = 128;
    transmitir_streaming(
        PiezasTransmision{carpeta / "datos", eventos, reloj.motor, "cuenta-1", c, parar, reconectar, e});
  }
  // Reads the rows back through a new connection. The reader hands over the newest first, so the
  // reversal lets f[0] be the first row written.
  std::vector<EventoStreaming> filas() {
    auto bd = abrir_base(carpeta / "datos").valor();
    auto v = leer_eventos_streaming(bd, "cuenta-1", 2000);
    std::reverse(v.begin(), v.end());
    return v;
  }
  // Flattens each event to "estado|mensaje" so whole sequences compare as strings, and checks the
  // event name on the way.
  std::vector<std::string> mensajes() {
    std::vector<std::string> v;
    for (auto& e : eventos->eventos()) {
      EXPECT_EQ(e.nombre, "orquil://estado-streaming");
      v.push_back(e.carga["estado"].get<std::string>() + "|" + e.carga["mensaje"].get<std::string>());
    }
    return v;
  }
};

Resultado<std::unique_ptr<CanalFuente>> canal(std::function<Resultado<void>()> f) {
  return std::unique_ptr<CanalFuente>(std::make_unique<CanalFalso>(std::move(f)));
}

// Turning on is recorded even though the flag is already up, but conectar is not called, so the
// run leaves one row and zero attempts.
TEST(TransmisionStreaming, DetenidaAntesDeEmpezar) {
  Banco b;
  b.parar->store(true);
  b.conectar = [](int) { return canal([] { return Resultado<void>(); }); };
  b.correr(true);
  EXPECT_EQ(b.mensajes(), std::vector<std::string>{"desconectado|Transmisión detenida"});
  auto f = b.filas();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].tipo, "encendido");
  EXPECT_EQ(f[0].mensaje, "Se prendió la transmisión a radio.test");
  EXPECT_EQ(b.intentos, 0);
}

// Attempts 1 to 7 fail and wait 5, 10, 20 and 40 s, then 60 three times, because doubling 40 gives
// 80 and the cap cuts it. Attempt 8 gets in, which sets the wait back to 5 s for the failure of
// attempt 9.
TEST(TransmisionStreaming, LasEsperasSeDoblanHastaUnMinutoYVuelvenACincoTrasEntrar) {
  Banco b;
  // Recomputed at each sleep and true only while attempt 8 is the current one, so its writes
  // succeed until the loop first sleeps within that session.
  bool caer = false;
  b.conectar = [&](int n) -> Resultado<std::unique_ptr<CanalFuente>> {
    if (n == 8) return canal([&]() -> Resultado<void> {
        if (caer) return fallo("Broken pipe");
        return {};
      });
    // Raised inside the attempt, so this failure is reported with no retry announced after it.
    if (n == 10) b.parar->store(true);
    return fallo("No se pudo conectar con radio.test:8000 (Connection refused)");
  };
  // The session of the 8th attempt is lost after a few seconds.
  b.reloj.al_dormir = [&](double) { caer = b.intentos == 8 && b.reloj.t > 0; };
  b.correr(true);
  std::vector<std::string> anuncios;
  // Only refused connections match; the lost session says "Reconectando" instead. The offset 10
  // skips "refused). " and leaves the text from "Reintentando" on.
  for (auto& m : b.mensajes())
    if (auto i = m.find("refused). Reintentando"); i != std::string::npos) anuncios.push_back(m.substr(i + 10));
  std::vector<std::string> esperado = {
      "Reintentando en 5 segundos...",  "Reintentando en 10 segundos...", "Reintentando en 20 segundos...",
      "Reintentando en 40 segundos...", "Reintentando en 60 segundos...", "Reintentando en 60 segundos...",
      "Reintentando en 60 segundos..."};
  ASSERT_GE(anuncios.size(), 7u);
  // Attempt 9 adds an eighth announcement, so only the first seven are compared here.
  EXPECT_EQ(std::vector<std::string>(anuncios.begin(), anuncios.begin() + 7), esperado);
  auto ultimos = b.mensajes();
  // After the lost session: "Reconectando...", then the 9th attempt fails and waits 5 s again.
  ASSERT_GE(ultimos.size(), 7u);
  std::vector<std::string> cola(ultimos.end() - 7, ultimos.end());
  EXPECT_TRUE(cola[0].starts_with("conectado|Transmitiendo a radio.test (128 kbps)")) << cola[0];
  EXPECT_EQ(cola[1], "error|Se perdió la conexión con el servidor (Broken pipe). Reconectando...");
  EXPECT_EQ(cola[2], "conectando|Conectando con radio.test...");
  EXPECT_EQ(cola[3], "error|No se pudo conectar con radio.test:8000 (Connection refused). Reintentando en 5 segundos...");
  EXPECT_EQ(cola[4], "conectando|Conectando con radio.test...");
  // The 10th attempt fails with the flag raised: its text alone, then the stop.
  EXPECT_EQ(cola[5], "error|No se pudo conectar con radio.test:8000 (Connection refused)");
  EXPECT_EQ(cola[6], "desconectado|Transmisión detenida");
  auto ultimo = b.eventos->eventos().back().carga;
  // Ten attempts were made and the first is not a reconnection, which leaves nine.
  EXPECT_EQ(ultimo["metricas"]["reconexiones"], 9);
  EXPECT_TRUE(b.reloj.motor->tomas.empty());
}

// The loss comes at the first write at or after 125.7 s, and the row keeps whole seconds, cut down
// to 125. With reconectar false the loss is final, so its message carries no "Reconectando...".
TEST(TransmisionStreaming, UnaCaidaALos125Coma7SegundosDura125) {
  Banco b;
  b.reloj.alimentacion = 1;
  double inicio = -1;
  b.conectar = [&](int) {
    inicio = b.reloj.t;  // the session starts right after the login
    return canal([&]() -> Resultado<void> {
      if (b.reloj.t - inicio >= 125.7) return fallo("Connection reset by peer");
      return {};
    });
  };
  b.correr(false);
  auto f = b.filas();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].tipo, "conectado");
  EXPECT_EQ(f[1].mensaje, "Conectado a radio.test:8000 (128 kbps)");
  EXPECT_EQ(f[2].tipo, "caida");
  EXPECT_EQ(f[2].mensaje, "Se perdió la conexión con el servidor (Connection reset by peer)");
  EXPECT_EQ(f[2].duracion_seg, 125);
  auto m = b.mensajes();
  EXPECT_EQ(m.back(), "error|Se perdió la conexión con el servidor (Connection reset by peer)");
  // Metrics went out every 2 s; the login event carries a fresh session.
  auto ev = b.eventos->eventos();
  EXPECT_EQ(ev[1].carga["estado"], "conectado");
  EXPECT_EQ(ev[1].carga["metricas"]["sesion_seg"], 0);
  EXPECT_EQ(ev[1].carga["metricas"]["kbps_real"], 0);
  // Searches the serialized payload whole, so the key would be found under any member.
  EXPECT_EQ(ev[1].carga.dump().find("clave-secreta"), std::string::npos);
  // One metrics event every 2 s over about 125 s gives some 62, so 60 leaves a little room.
  EXPECT_GE(ev.size(), 60u);
  EXPECT_TRUE(b.reloj.motor->tomas.empty());
}

TEST(TransmisionStreaming, UnaParadaEnMitadDeLaSesionLaCierraComoDetenida) {
  Banco b;
  b.reloj.alimentacion = 1;
  b.conectar = [&](int) { return canal([] { return Resultado<void>(); }); };
  b.reloj.al_dormir = [&](double) {
    // Stops the session once the clock passes 1010, which the closing row reports as 10 whole
    // seconds.
    if (b.intentos == 1 && b.reloj.t > 1010) b.parar->store(true);
    // One tap for the running attempt, never more.
    EXPECT_LE(b.reloj.motor->tomas.size(), 1u);
  };
  b.correr(true);
  auto f = b.filas();
  ASSERT_EQ(f.size(), 3u);
  // A requested stop closes the session as "detenido" and not "caida", and its duration is still
  // stored.
  EXPECT_EQ(f[2].tipo, "detenido");
  EXPECT_EQ(f[2].mensaje, "Se apagó la transmisión");
  EXPECT_EQ(f[2].duracion_seg, 10);
  EXPECT_EQ(b.mensajes().back(), "desconectado|Transmisión detenida");
  EXPECT_TRUE(b.reloj.motor->tomas.empty());
}

// What the connector throws must not escape the loop: it becomes an "error" row holding the
// exception's text. There was no login, so no "conectado" row stands between the two.
TEST(TransmisionStreaming, UnaExcepcionEsUnFalloDeConexion) {
  Banco b;
  b.conectar = [](int) -> Resultado<std::unique_ptr<CanalFuente>> { throw std::runtime_error("boom"); };
  b.correr(false);
  auto f = b.filas();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].tipo, "error");
  EXPECT_EQ(f[1].mensaje, "Error interno de la transmisión: boom");
  EXPECT_TRUE(b.reloj.motor->tomas.empty());
}

}  // namespace
}  // namespace orquil::prueba
