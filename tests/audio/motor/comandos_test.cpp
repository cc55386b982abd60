// The play-out commands: what each one queues for the engine and what it answers.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "audio/comando_motor.hpp"
#include "audio/estado_motor.hpp"
#include "core/despacho.hpp"

namespace orquil {
namespace {

// A context whose engine channel is read by the test instead of an engine thread.
struct Mesa {
  // Declared before ctx because the context is built inside this folder, and reverse destruction
  // then ends the context before the folder object.
  prueba::CarpetaTemporal dir;
  std::unique_ptr<Contexto> ctx = crear_contexto(dir / "datos", std::make_shared<EmisorGrabador>());
  // Optional so that the constructor can fill it once the channel exists, and so that a test can
  // destroy the receiving end to close the channel.
  std::optional<ReceptorCanal<ComandoMotor>> rx;
  // The context holds this same object, so a test can change the engine's state directly and a
  // command will see it.
  std::shared_ptr<EstadoMotor> estado = std::make_shared<EstadoMotor>(48000);

  Mesa() {
    auto [tx, r] = crear_canal<ComandoMotor>();
    rx.emplace(std::move(r));
    ctx->estados().registrar(std::make_shared<CanalMotor>(CanalMotor{tx}));
    ctx->estados().registrar(estado);
  }
  Resultado<json> llamar(const std::string& nombre, json args = json::object()) {
    return ejecutar_comando(*ctx, nombre, Carga(std::move(args)));
  }
  // A failed ASSERT leaves only this helper, not the calling test, which carries on with its next
  // line.
  void ok(const std::string& nombre, json args = json::object()) {
    auto r = llamar(nombre, std::move(args));
    ASSERT_TRUE(r.ok()) << nombre << ": " << r.error();
    EXPECT_EQ(*r, json(nullptr)) << nombre;
  }
  // The zero wait demands that the command has queued its message before returning. With nothing
  // queued the check fails and a default message comes back. Each call takes one message, so calls
  // must follow the order of the commands.
  ComandoMotor recibido() {
    ComandoMotor c;
    EXPECT_EQ(rx->recibir(c, std::chrono::milliseconds(0)), Recepcion::Mensaje);
    return c;
  }
};

TEST(ComandosMotor, ElInicioQueNoEsPositivoEsElPrincipio) {
  struct Caso {
    json inicio;  // discarded when it is the string "ausente"
    float esperado;
  } casos[] = {{"ausente", 0.0f}, {nullptr, 0.0f}, {0, 0.0f}, {-4.5, 0.0f}, {0.03, 0.03f}, {61.5, 61.5f}};
  for (const auto& c : casos) {
    Mesa m;
    json args = {{"ruta", "/música/á.mp3"}, {"ganancia", 0.5}};
    // Leaving the key out and sending null are separate cases, and both must mean the beginning.
    if (c.inicio != "ausente") args["inicio"] = c.inicio;
    ASSERT_EQ(*m.llamar("reproducir_audio", args), json(nullptr));
    auto r = std::get<cmd::Reproducir>(m.recibido());
    EXPECT_EQ(r.ruta, "/música/á.mp3");
    EXPECT_EQ(r.ganancia, 0.5f);
    EXPECT_EQ(r.inicio, c.esperado) << c.inicio;
    // The same arguments go to the crossfade with a duration added, which holds both commands to
    // one rule for inicio.
    args["duracion"] = 4;
    ASSERT_EQ(*m.llamar("cruzar_a_cancion", args), json(nullptr));
    auto x = std::get<cmd::Cruzar>(m.recibido());
    EXPECT_EQ(x.duracion, 4.0f);
    EXPECT_EQ(x.inicio, c.esperado) << c.inicio;
  }
}

TEST(ComandosMotor, CadaComandoEncolaSuMensajeEnOrden) {
  Mesa m;
  m.ok("pausar_audio");
  m.ok("reanudar_audio");
  m.ok("volumen_audio", {{"nivel", 3}});
  m.ok("saltar_audio", {{"segundos", 12.5}});
  m.ok("bajar_musica_audio", {{"nivel", -1}});
  m.ok("volumen_transmision", {{"nivel", 5}});
  m.ok("detener_audio");
  // Seven messages are read back in the order of the calls; a std::get on a message of another
  // kind throws and fails the test.
  EXPECT_TRUE(std::holds_alternative<cmd::Pausar>(m.recibido()));
  EXPECT_TRUE(std::holds_alternative<cmd::Reanudar>(m.recibido()));
  EXPECT_EQ(std::get<cmd::Volumen>(m.recibido()).nivel, 3.0f);  // clamped by the engine, not here
  EXPECT_EQ(std::get<cmd::Saltar>(m.recibido()).segundos, 12.5f);
  EXPECT_EQ(std::get<cmd::BajarMusica>(m.recibido()).nivel, -1.0f);
  EXPECT_EQ(std::get<cmd::VolumenTransmision>(m.recibido()).nivel, 5.0f);
  EXPECT_TRUE(std::holds_alternative<cmd::Detener>(m.recibido()));
}

TEST(ComandosMotor, LosCartuchosSeNumeranDesdeUnoYSeDetienenUnoOTodos) {
  Mesa m;
  for (uint64_t esperado = 1; esperado <= 3; ++esperado) {
    auto r = m.llamar("disparar_cartucho", {{"ruta", "c.mp3"}, {"ganancia", 1}, {"nivelMusica", 0.3}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, json(esperado));
    EXPECT_TRUE(r->is_number());
    auto c = std::get<cmd::DispararCartucho>(m.recibido());
    // The number answered to the caller must be the one in the queued message, since
    // detener_cartucho picks its target by that id.
    EXPECT_EQ(c.id, esperado);
    EXPECT_EQ(c.nivel_musica, 0.3f);
  }
  m.ok("detener_cartucho", {{"id", 2}});
  m.ok("detener_cartucho", {{"id", nullptr}});
  m.ok("detener_cartucho");
  EXPECT_EQ(std::get<cmd::DetenerCartucho>(m.recibido()).id, std::optional<uint64_t>(2));
  EXPECT_EQ(std::get<cmd::DetenerCartucho>(m.recibido()).id, std::nullopt);
  EXPECT_EQ(std::get<cmd::DetenerCartucho>(m.recibido()).id, std::nullopt);
  // A negative id is refused instead of wrapping round to a huge unsigned one.
  EXPECT_FALSE(m.llamar("detener_cartucho", {{"id", -1}}).ok());
}

TEST(ComandosMotor, CartuchosSonandoNoListaLosQueSeEstanApagando) {
  Mesa m;
  EXPECT_EQ(*m.llamar("cartuchos_sonando"), json::array());
  // The ids are out of order on purpose of the check: the answer [4,6] follows the list's order
  // with 9 taken from the middle.
  for (uint64_t id : {4, 9, 6}) {
    CartuchoSonando c;
    struct Muda : FuenteAudio {
      size_t leer(float*, size_t, bool&) override { return 0; }
    };
    (void)c.pista.poner(std::make_shared<Muda>(), 1, 1, 0, 1, 1);
    c.id = id;
    m.estado->cartuchos.push_back(std::move(c));
  }
  // Index 1 is the cartridge with id 9. No engine runs here to remove it, so it is still in the
  // list when the command reads it and has to be filtered out by its fade.
  m.estado->cartuchos[1].pista.desvanecer(0.25f, 48000);
  EXPECT_EQ(*m.llamar("cartuchos_sonando"), json::parse("[4,6]"));
}

TEST(ComandosMotor, SinHiloDelMotorLaRespuestaEsElErrorDelCanal) {
  Mesa m;
  // Destroying the receiver while the context keeps its sender is what makes each later send fail.
  m.rx.reset();
  for (auto nombre : {"pausar_audio", "detener_audio", "reanudar_audio"})
    EXPECT_EQ(m.llamar(nombre).error(), "sending on a closed channel");
  EXPECT_EQ(m.llamar("disparar_cartucho", {{"ruta", "c.mp3"}, {"ganancia", 1}, {"nivelMusica", 1}}).error(),
            "sending on a closed channel");
  EXPECT_EQ(*m.llamar("cartuchos_sonando"), json::array());  // reads the state, not the channel
}

}  // namespace
}  // namespace orquil
