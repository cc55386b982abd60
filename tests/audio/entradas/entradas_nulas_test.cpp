// The microphone, card and computer-sound relays, the meter and the test on the null device: the
// engine runs at its real pace, captures hear the signal each test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "apoyo.hpp"
#include "audio/capa_nula.hpp"
#include "audio/estado_motor.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

// The in-process context on the null device, with the process's null layer to configure.
struct Nulo {
  ContextoPrueba p{true};  // the engine pulls the inputs from the null output
  std::shared_ptr<CapaNula> capa = std::dynamic_pointer_cast<CapaNula>(capa_audio_del_sistema());
  std::shared_ptr<EstadoMotor> motor = estado_motor(p.ctx->estados());
  Nulo() {
    capa->fijar_dispositivos({{"Salida nula", "nula", 48000, 2, true}, {"Otra salida", "otra", 44100, 2, false}},
                             {{"Entrada nula", "nula-entrada", 48000, 2, true}, {"Línea", "linea", 44100, 1, false}});
    capa->fallar_apertura({});
    senal(0.25f);
  }
  void senal(float amplitud) {
    capa->fijar_senal_captura([amplitud](uint64_t frame, int) {
      return amplitud * float(std::sin(2 * M_PI * 440.0 * double(frame) / 48000.0));
    });
  }
  // Waits until `cond` holds (for at most 3 s).
  template <class F>
  bool esperar(F cond) {
    return prueba::esperar(cond, 3000);
  }
  EstadoPista microfono() {
    std::lock_guard lk(motor->mezcla);
    return motor->microfono.estado;
  }
};

TEST(Microfono, EncenderAjustarLeerElNivelYApagar) {
  Nulo n;
  ASSERT_TRUE(n.capa);
  EXPECT_EQ(n.p.ok("nivel_microfono"), 0);
  n.p.ok("ajustar_microfono", {{"ganancia", 1}, {"graves", 0}, {"medios", 0}, {"brillo", 0}});
  EXPECT_EQ(n.p.ok("encender_microfono", {{"entrada", nullptr}}), json(nullptr));
  EXPECT_EQ(n.microfono(), EstadoPista::sonando);
  // The engine pulls the microphone: its level follows the captured tone, then the gain.
  EXPECT_TRUE(n.esperar([&] { return std::fabs(n.p.ok("nivel_microfono").get<double>() - 0.25) < 0.02; }))
      << n.p.ok("nivel_microfono");
  n.p.ok("ajustar_microfono", {{"ganancia", 9}, {"graves", -40}, {"medios", 0}, {"brillo", 0}});
  EXPECT_TRUE(n.esperar([&] { return n.p.ok("nivel_microfono").get<double>() > 0.6; })) << n.p.ok("nivel_microfono");
  n.p.ok("apagar_microfono");
  EXPECT_TRUE(n.esperar([&] { return n.microfono() == EstadoPista::vacia; }));
  EXPECT_TRUE(n.esperar([&] { return n.p.ok("nivel_microfono") == 0; }));
  // Off again: nothing changes.
  EXPECT_EQ(n.p.ok("apagar_microfono"), json(nullptr));
}

TEST(Microfono, ElSegundoEncendidoReemplazaAlPrimero) {
  Nulo n;
  const size_t antes = n.capa->aperturas().size();  // the layer is the process's: earlier tests opened too
  n.p.ok("encender_microfono", {{"entrada", "Línea"}});
  n.p.ok("encender_microfono", {{"entrada", "   "}});  // no input named: the default one
  EXPECT_TRUE(n.esperar([&] { return n.capa->flujos_abiertos() == 2; }))  // the output and one capture
      << n.capa->flujos_abiertos();
  // The engine opens its output on a thread of its own, so only the captures' order is certain.
  std::vector<std::string> capturas;
  auto aperturas = n.capa->aperturas();
  for (size_t i = antes; i < aperturas.size(); ++i)
    if (aperturas[i] != "Salida nula") capturas.push_back(aperturas[i]);
  EXPECT_EQ(capturas, (std::vector<std::string>{"Línea", "Entrada nula"}));
  std::lock_guard lk(n.motor->mezcla);
  EXPECT_EQ(n.motor->microfono.estado, EstadoPista::sonando);
  EXPECT_EQ(n.motor->generacion_microfono, 2u);
}

// A microphone that is on stays the operator's. Chosen by its own input: that input unplugged, it
// leaves the mix and the program says it is on but not live, and why, and no other input is opened
// in its place, even with the computer's own microphone there; its input plugged back, it is back
// on it by itself. Left on the default input: it follows the default. Whatever moves under it, the
// page hears each change.
TEST(Microfono, UnaEntradaQueSeVaYVuelveSeRetomaSola) {
  const DispositivoAudio salida{"Salida nula", "nula", 48000, 2, true}, otra{"Otra salida", "otra", 44100, 2, false};
  const DispositivoAudio entrada{"Entrada nula", "nula-entrada", 48000, 2, true}, linea{"Línea", "linea", 44100, 1, false};
  const json vivo{{"encendido", true}, {"vivo", true}, {"motivo", nullptr}};
  const json apagado{{"encendido", false}, {"vivo", false}, {"motivo", nullptr}};
  auto fuera = [](const char* motivo) { return json{{"encendido", true}, {"vivo", false}, {"motivo", motivo}}; };
  const json sin_linea = fuera("No se encontró la entrada \"Línea\"");
  const json sin_ninguna = fuera("No se encontró ningún micrófono conectado a la computadora");
  struct Caso {
    const char* que;
    json elegida;
    std::vector<DispositivoAudio> quedan;  // the inputs left once one is unplugged
    const char* sigue;                     // where the capture is while it is unplugged; null: nowhere
    std::vector<json> dichos;              // what the page hears, switched off at the end
  };
  const Caso casos[] = {
      {"elegida por su nombre", "linea", {entrada}, nullptr, {vivo, sin_linea, vivo, apagado}},
      {"elegida por el nombre que se ve", "Línea", {entrada}, nullptr, {vivo, sin_linea, vivo, apagado}},
      {"la predeterminada", nullptr, {linea}, nullptr, {vivo, sin_ninguna, vivo, apagado}},
      {"la predeterminada, que pasa a otra", nullptr, {{"Línea", "linea", 44100, 1, true}}, "Línea", {vivo, apagado}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Nulo n;
    const bool por_nombre = !c.elegida.is_null();
    const std::string suya = por_nombre ? "Línea" : "Entrada nula";
    auto estado = [&] { return n.p.ok("estado_microfono"); };
    auto capturas = [&] {
      std::vector<std::string> v;
      for (auto& a : n.capa->aperturas())
        if (a == "Línea" || a == "Entrada nula") v.push_back(a);
      return v;
    };
    auto nivel = [&] { return n.p.ok("nivel_microfono").get<double>(); };
    n.p.ok("encender_microfono", {{"entrada", c.elegida}});
    EXPECT_EQ(estado(), vivo);
    EXPECT_TRUE(n.esperar([&] { return std::fabs(nivel() - 0.25) < 0.02; })) << nivel();
    const size_t abiertas = capturas().size();
    ASSERT_GT(abiertas, 0u);
    EXPECT_EQ(capturas().back(), suya);

    // Its input unplugged, another input (the computer's own microphone) still there.
    n.capa->fijar_dispositivos({salida, otra}, c.quedan);
    if (c.sigue) {
      EXPECT_TRUE(n.esperar([&] { return capturas().back() == c.sigue; })) << "the new default did not take over";
      EXPECT_EQ(estado(), vivo);
    } else {
      EXPECT_TRUE(n.esperar([&] { return estado() != vivo; })) << estado();
      EXPECT_EQ(estado(), c.dichos[1]);
      EXPECT_EQ(n.microfono(), EstadoPista::vacia) << "a microphone gone stays in the mix";
      EXPECT_EQ(nivel(), 0);
      EXPECT_EQ(capturas().size(), abiertas) << "another input was opened in place of the chosen one";
      EXPECT_EQ(n.microfono(), EstadoPista::vacia);

      // Back: on its own input again, by itself.
      n.capa->fijar_dispositivos({salida, otra}, {entrada, linea});
      EXPECT_TRUE(n.esperar([&] { return estado() == vivo; })) << estado();
      EXPECT_EQ(capturas().back(), suya);
      EXPECT_EQ(n.microfono(), EstadoPista::sonando);
      EXPECT_TRUE(n.esperar([&] { return std::fabs(nivel() - 0.25) < 0.02; })) << nivel();
    }
    n.p.ok("apagar_microfono");
    std::vector<json> dichos;
    for (auto& e : n.p.eventos->eventos("orquil://microfono")) dichos.push_back(e.carga);
    EXPECT_EQ(dichos, c.dichos);
  }
}

// A switch-on whose capture is slower to open than the command waits is answered as failed and
// puts nothing on air later: the switch-on pressed right after owns the microphone's place in the
// mix for good, and "live" is what the mix carries.
TEST(Microfono, UnEncendidoQueTardoDemasiadoNoOcupaElLugarDelSiguiente) {
  Nulo n;
  const size_t antes = n.capa->aperturas().size();
  n.capa->demorar_proxima_captura(std::chrono::milliseconds(6500));
  EXPECT_EQ(n.p.error("encender_microfono", {{"entrada", "Línea"}}), "El micrófono tardó demasiado en responder");
  EXPECT_EQ(n.p.ok("estado_microfono")["encendido"], false);
  n.p.ok("encender_microfono", {{"entrada", "Línea"}});
  const size_t abiertos = n.capa->flujos_abiertos();  // the layer is the process's: earlier tests' too
  uint64_t generacion = 0;
  {
    std::lock_guard lk(n.motor->mezcla);
    generacion = n.motor->generacion_microfono;
  }
  // The slow opening ends (1.5 s after the answer) and its capture is let go at once.
  auto capturas = [&] {
    auto a = n.capa->aperturas();
    return size_t(std::count(a.begin() + long(std::min(antes, a.size())), a.end(), std::string("Línea")));
  };
  EXPECT_TRUE(prueba::esperar([&] { return capturas() == 2 && n.capa->flujos_abiertos() == abiertos; }, 10000))
      << capturas() << " " << n.capa->flujos_abiertos();
  {
    std::lock_guard lk(n.motor->mezcla);
    EXPECT_EQ(n.motor->microfono.estado, EstadoPista::sonando) << "the late start took the microphone out of the mix";
    EXPECT_EQ(n.motor->generacion_microfono, generacion) << "the late start put its source in";
  }
  const json vivo{{"encendido", true}, {"vivo", true}, {"motivo", nullptr}};
  EXPECT_EQ(n.p.ok("estado_microfono"), vivo);
  EXPECT_TRUE(n.esperar([&] { return std::fabs(n.p.ok("nivel_microfono").get<double>() - 0.25) < 0.02; }));
  n.p.ok("apagar_microfono");
}

TEST(Microfono, TextosCuandoNoSePuedeEncender) {
  Nulo n;
  n.capa->fallar_apertura({"Entrada nula"}, "dispositivo ocupado");
  EXPECT_EQ(n.p.error("encender_microfono"), "No se pudo abrir el micrófono: dispositivo ocupado");
  n.capa->fijar_dispositivos({{"Salida nula", "nula", 48000, 2, true}}, {});
  EXPECT_EQ(n.p.error("encender_microfono", {{"entrada", "Línea"}}), "No se encontró la entrada \"Línea\"");
  EXPECT_EQ(n.p.error("encender_microfono", {{"entrada", nullptr}}),
            "No se encontró ningún micrófono conectado a la computadora");
  EXPECT_EQ(n.microfono(), EstadoPista::vacia);
  EXPECT_EQ(n.p.ok("nivel_microfono"), 0);
}

TEST(RelevoCaptura, TarjetaYSonidoDeLaComputadora) {
  Nulo n;
  auto r = n.p.ok("iniciar_retransmision",
                  {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Línea"}, {"volumen", 1}, {"fundirMusica", nullptr}});
  EXPECT_EQ(r["descripcion"], "Entrada de la tarjeta: Línea · 44100 Hz");
  EXPECT_EQ(r["mensaje"], "");
  EXPECT_EQ(r["sesion"], 1);
  // The relay is mixed: its level is published once the 0.2 s pre-fill has come in.
  EXPECT_TRUE(n.esperar([&] { return n.p.ok("estado_retransmision")["nivel"].get<double>() > 0.2; }));

  // The computer's own sound from the card the engine plays on: the loudspeakers go quiet.
  const std::string silencio =
      "ORQUIL se calla en las bocinas mientras tanto (para que no haya eco); por el streaming sale todo.";
  for (json dispositivo : {json(nullptr), json("   "), json("Salida nula")}) {
    auto s = n.p.ok("iniciar_retransmision",
                    {{"tipo", "sistema"}, {"url", "x"}, {"dispositivo", dispositivo}, {"volumen", 1}});
    EXPECT_EQ(s["descripcion"], "Sonido de la computadora: Salida nula · 48000 Hz") << dispositivo;
    EXPECT_EQ(s["mensaje"], silencio) << dispositivo;
    std::lock_guard lk(n.motor->mezcla);
    EXPECT_TRUE(n.motor->silenciar_local);
  }
  // Another card: nothing to mute.
  auto o = n.p.ok("iniciar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Otra salida"}, {"volumen", 1}});
  EXPECT_EQ(o["mensaje"], "");
  {
    std::lock_guard lk(n.motor->mezcla);
    EXPECT_FALSE(n.motor->silenciar_local);
  }
  // The engine on the other card (chosen by the operator): capturing it mutes.
  n.p.ok("elegir_salida_audio", {{"nombre", "Otra salida"}});
  auto m = n.p.ok("iniciar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Otra salida"}, {"volumen", 1}});
  EXPECT_EQ(m["mensaje"], silencio);
  n.p.ok("detener_retransmision", {{"fundido", 0}});
  // The mute ends with the relay's closing, 0.35 s later.
  EXPECT_TRUE(n.esperar([&] {
    std::lock_guard lk(n.motor->mezcla);
    return !n.motor->silenciar_local;
  }));
}

TEST(RelevoCaptura, TextosDeLasEntradas) {
  Nulo n;
  EXPECT_EQ(n.p.error("iniciar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Parlantes"}, {"volumen", 1}}),
            "No se encontró la salida \"Parlantes\". Dale a ↻ Buscar tarjetas.");
  n.capa->fallar_apertura({"Línea", "Otra salida"}, "ocupado");
  EXPECT_EQ(n.p.error("iniciar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Línea"}, {"volumen", 1}}),
            "No se pudo abrir la entrada: ocupado");
  EXPECT_EQ(n.p.error("probar_retransmision", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Otra salida"}}),
            "No se pudo tomar el sonido de la computadora (ocupado). Esto funciona en Windows.");
  // A line input chosen by name is that one or none: never the computer's own microphone.
  EXPECT_EQ(n.p.error("iniciar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Consola"}, {"volumen", 1}}),
            "No se encontró la entrada \"Consola\". Dale a ↻ Buscar tarjetas.");
  EXPECT_EQ(n.p.error("probar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Consola"}}),
            "No se encontró la entrada \"Consola\". Dale a ↻ Buscar tarjetas.");
  n.capa->fijar_dispositivos({}, {});
  EXPECT_EQ(n.p.error("iniciar_medidor", {{"tipo", "sistema"}, {"url", ""}}),
            "No se encontró ninguna salida de sonido en la computadora");
  EXPECT_EQ(n.p.error("iniciar_medidor", {{"tipo", "tarjeta"}, {"url", ""}}),
            "No se encontró ningún micrófono conectado a la computadora");
  EXPECT_EQ(n.p.ok("estado_retransmision")["al_aire"], false);
}

TEST(RelevoCaptura, PruebaYMedidorDeUnaEntrada) {
  Nulo n;
  n.senal(0.0f);
  auto callada = n.p.ok("probar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", "Línea"}});
  EXPECT_EQ(callada["mensaje"],
            "Llega señal pero en silencio (revisa que la otra emisora esté sonando o el volumen de la entrada).");
  EXPECT_EQ(callada["nivel"], 0);
  n.senal(0.456f);
  auto buena = n.p.ok("probar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}, {"dispositivo", nullptr}});
  EXPECT_EQ(buena["descripcion"], "Entrada de la tarjeta: Entrada nula · 48000 Hz");
  EXPECT_EQ(buena["mensaje"], "✅ Llega bien: nivel 46%") << buena;
  // A test leaves a running meter alone.
  EXPECT_EQ(n.p.ok("iniciar_medidor", {{"tipo", "sistema"}, {"url", ""}, {"dispositivo", "Otra salida"}}),
            "Sonido de la computadora: Otra salida · 44100 Hz");
  n.p.ok("probar_retransmision", {{"tipo", "tarjeta"}, {"url", ""}});
  EXPECT_TRUE(n.esperar([&] { return n.p.ok("nivel_medidor").get<double>() > 0.4; })) << n.p.ok("nivel_medidor");
  n.p.ok("detener_medidor");
  EXPECT_EQ(n.p.ok("nivel_medidor"), 0);
}

}  // namespace
}  // namespace orquil::prueba
