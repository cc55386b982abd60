// Relays of an outside stream against fake stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apoyo.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuentes_relevo.hpp"
#include "emisora_falsa.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

// Shortened waits, restored after each test.
struct Tiempos {
  // Tests create this before the station and the context, so it is destroyed after them and the
  // waits stay short until both are gone.
  explicit Tiempos(int64_t conexion = 2000, int64_t lectura = 2000, int64_t aviso = 3000, int64_t arranque = 5000) {
    fijar(conexion, lectura, aviso, arranque);
  }
  // Puts back these fixed values, not the ones found on construction, so two instances must not
  // overlap: the first to end would lengthen the waits of the other.
  ~Tiempos() { fijar(10000, 15000, 15000, 20000); }
  static void fijar(int64_t conexion, int64_t lectura, int64_t aviso, int64_t arranque) {
    auto& t = tiempos_relevo();
    t.conexion_ms = conexion;
    t.lectura_ms = lectura;
    t.aviso_ms = aviso;
    t.arranque_ms = arranque;
  }
};

// Opens an "internet" source alone and answers its report (description or error text).
std::string abrir(const std::string& url) {
  // Buffer, stop source and channel are new on each call, so one link's outcome can't leak into
  // the next.
  auto buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  auto [tx, rx] = crear_canal<InformeFuente>();
  abrir_fuente_relevo("internet", url, std::nullopt, nullptr, buffer, parar, std::move(tx), [](const std::string&) {});
  auto r = esperar_informe(rx, parar);
  // The report can arrive while the source is still running, so it is told to stop before the
  // buffer and channel go out of scope.
  parar.request_stop();
  // The "OK " prefix keeps a description from being mistaken for an error text in the comparisons.
  return r ? "OK " + r->descripcion : r.error();
}

TEST(RelevoInternet, LoQueRespondeCadaTipoDeEnlace) {
  Tiempos t;
  EmisoraFalsa e;
  const std::string ok = "OK Radio Prueba · MP3 · 44100 Hz · 128 kbps";
  struct Caso {
    std::string ruta, esperado;
  };
  // Playlists in both formats lead to the same description as the direct link, as far as
  // `/cadena/3.m3u`; `/cadena/4.pls` is past the limit and is refused instead of being followed
  // further.
  for (const auto& c : std::vector<Caso>{
           {"/vivo.mp3", ok},
           {"/cadena/1.m3u", ok},
           {"/cadena/2.pls", ok},
           {"/cadena/3.m3u", ok},
           {"/cadena/4.pls", "La lista apunta a otra lista muchas veces; usa el link directo."},
           {"/hls.m3u8",
            "Ese link es de tipo HLS (.m3u8 por pedazos), que ORQUIL todavía no abre directo. Usa 🖥 Sonido de la "
            "computadora y ponlo a sonar en el navegador."},
           {"/pagina",
            "Ese link es de una página web, no del streaming. Busca el link directo, o usa 🖥 Sonido de la computadora "
            "y pon la página a sonar."},
           {"/no-existe", "La emisora respondió con un error (404 Not Found)"},
           {"/solo-video", "Esa emisora no manda audio."},
       })
    EXPECT_EQ(abrir(e.url(c.ruta)), c.esperado) << c.ruta;
  // Only the start is compared because the decoder's own words follow it. The link is opened a
  // second time just when the check fails, to show the full text.
  EXPECT_EQ(abrir(e.url("/ruido")).rfind("No se entiende el audio de esa emisora (mp3): ", 0), 0u)
      << abrir(e.url("/ruido"));
}

TEST(RelevoInternet, UnaEmisoraQueNoContesta) {
  PuertoMudo mudo;
  {
    // The decoder's wait for the download's first word runs out first.
    Tiempos t(2000, 10000, 1000, 5000);
    // `aviso_ms` at 1000 ends well before `lectura_ms` at 10000. The 15 seconds in the text are
    // fixed wording and don't follow the shortened wait.
    EXPECT_EQ(abrir(mudo.url()), "La emisora no contestó (se tardó más de 15 segundos).");
  }
  {
    // The request's own read time-out comes first.
    Tiempos t(2000, 1000, 4000, 6000);
    // Here the order is reversed, 1000 for the read against 4000 for the notice, so the failure
    // comes from the connection and carries its prefix.
    EXPECT_EQ(abrir(mudo.url()).rfind("No se pudo conectar: ", 0), 0u) << abrir(mudo.url());
  }
  Tiempos t;
  // Replaced on the next line by the port of a listener that ends with its block, so the link is
  // opened once nobody listens there. `mudo` itself can't serve, as it is still listening.
  int cerrado = mudo.puerto;
  { PuertoMudo otro; cerrado = otro.puerto; }
  EXPECT_EQ(abrir("http://127.0.0.1:" + std::to_string(cerrado) + "/x").rfind("No se pudo conectar: ", 0), 0u);
}

// Builds the whole reply, so comparing against it also catches extra or missing fields. Seconds
// and level are fixed at 0, which fits replies given before any sound has played and after a stop.
json esperado_estado(bool activo, bool al_aire, const std::string& descripcion, uint64_t sesion,
                     const std::string& mensaje = "") {
  return {{"activo", activo}, {"al_aire", al_aire}, {"descripcion", descripcion}, {"segundos", 0},
          {"nivel", 0},       {"caido", false},     {"mensaje", mensaje},         {"sesion", sesion}};
}

TEST(RelevoInternet, AlAireConFundidosYEstado) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p;
  auto motor = estado_motor(p.ctx->estados());
  const std::string desc = "Radio Prueba · MP3 · 44100 Hz · 128 kbps";

  EXPECT_EQ(p.ok("estado_retransmision"), esperado_estado(false, false, "", 0));
  // A link without a scheme changes nothing.
  EXPECT_EQ(p.error("iniciar_retransmision", {{"tipo", "internet"}, {"url", "radio.example"}, {"volumen", 1}}),
            "El link tiene que empezar con http:// o https://");

  auto r = p.ok("iniciar_retransmision",
                {{"tipo", "internet"}, {"url", e.url("/cadena/2.pls")}, {"dispositivo", nullptr}, {"volumen", 3},
                 {"fundirMusica", nullptr}});
  // The session is 1 although an earlier start was refused: a link with a bad scheme is turned
  // away before it takes a number.
  EXPECT_EQ(r, esperado_estado(true, true, desc, 1));
  {
    // The lock lives only in this block, so it is released before the next command works on the
    // same engine state.
    std::lock_guard lk(motor->mezcla);
    EXPECT_EQ(motor->relevo.estado, EstadoPista::sonando);
    // The requested 3 is cut to the upper limit of 2; further down, -1 is raised to 0.
    EXPECT_EQ(motor->relevo.volumen, 2.0f);
    EXPECT_EQ(motor->relevo.objetivo, 1.0f);
    // A step of 1/rate per frame lifts the gain from 0 to 1 in one second: at 44100 Hz, 44100
    // steps of 1/44100.
    EXPECT_FLOAT_EQ(motor->relevo.paso, r.is_null() ? 0 : 1.0f / float(motor->frecuencia));
    EXPECT_EQ(motor->sesion_relevo, 1u);
    EXPECT_FALSE(motor->silenciar_local);
  }
  // A bad link while on air: refused, the relay keeps playing.
  EXPECT_EQ(p.error("iniciar_retransmision", {{"tipo", "internet"}, {"url", "ftp://x"}, {"volumen", 1}}),
            "El link tiene que empezar con http:// o https://");
  json s;
  // The lambda keeps the last reply in `s`, so the checks below look at the same snapshot that
  // ended the wait.
  EXPECT_TRUE(esperar([&] { return (s = p.ok("estado_retransmision"))["segundos"].get<double>() > 0.1; }, 10000)) << s;
  EXPECT_EQ(s["activo"], true);
  EXPECT_EQ(s["al_aire"], true);
  EXPECT_EQ(s["descripcion"], desc);
  EXPECT_GT(s["segundos"].get<double>(), 0.1);
  EXPECT_EQ(s["sesion"], 1);

  p.ok("volumen_retransmision_entrada", {{"volumen", -1}});
  {
    std::lock_guard lk(motor->mezcla);
    EXPECT_EQ(motor->relevo.volumen, 0.0f);
  }

  EXPECT_EQ(p.ok("detener_retransmision", {{"fundido", 0}}), json(nullptr));
  {
    std::lock_guard lk(motor->mezcla);
    // Even with a fade of 0 the command does not empty the track: it sets a falling ramp and
    // leaves the end to the moment the gain reaches 0. The status already reports nothing on air
    // by then.
    EXPECT_TRUE(motor->relevo.parar_al_llegar);
    EXPECT_EQ(motor->relevo.objetivo, 0.0f);
    EXPECT_LT(motor->relevo.paso, 0.0f);
  }
  EXPECT_EQ(p.ok("estado_retransmision"), esperado_estado(false, false, "", 0));
  // A stop with nothing on air only clears the loudspeaker mute.
  {
    std::lock_guard lk(motor->mezcla);
    // Set by hand, since this relay never muted the loudspeakers.
    motor->silenciar_local = true;
  }
  p.ok("detener_retransmision");
  {
    std::lock_guard lk(motor->mezcla);
    EXPECT_FALSE(motor->silenciar_local);
  }
}

TEST(RelevoInternet, CadaArranqueTomaElNumeroSiguienteAunqueFalle) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p;
  auto motor = estado_motor(p.ctx->estados());
  // This link has a valid scheme and fails only after the station answers, so it uses up number 1
  // and the next start gets 2.
  p.error("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/pagina")}, {"volumen", 1}});
  auto r = p.ok("iniciar_retransmision",
                {{"tipo", "internet"}, {"url", e.url("/vivo.mp3")}, {"volumen", 1}, {"fundirMusica", 0}});
  EXPECT_EQ(r["sesion"], 2);
  // Started without a stop in between: the new relay takes over from the running one under its own
  // number.
  auto r2 = p.ok("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/vivo.mp3")}, {"volumen", 1}});
  EXPECT_EQ(r2["sesion"], 3);
  EXPECT_EQ(p.ok("estado_retransmision")["sesion"], 3);
  // Declared last, so it is released before the context and the station are torn down.
  std::lock_guard lk(motor->mezcla);
  EXPECT_EQ(motor->sesion_relevo, 3u);
}

TEST(RelevoInternet, UnaParadaMientrasConectaGanaYNadaSaleAlAire) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p;
  auto motor = estado_motor(p.ctx->estados());
  // Written by the thread and read only after `join`, so it needs no lock.
  json respuesta;
  std::thread arranque([&] {
    respuesta = p.ok("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/tarda.mp3")}, {"volumen", 1}});
  });
  // Stopped while the station has the request and has not answered yet.
  ASSERT_TRUE(esperar([&] { return e.pedidos_lentos() > 0; }, 10000));
  p.ok("detener_retransmision");
  arranque.join();
  // The start that lost still answers normally rather than with an error; it just reports nothing
  // active. It keeps the number 1 it took before connecting.
  EXPECT_EQ(respuesta["activo"], false) << respuesta;
  EXPECT_EQ(respuesta["al_aire"], false);
  EXPECT_EQ(respuesta["sesion"], 1);
  EXPECT_EQ(p.ok("estado_retransmision"), esperado_estado(false, false, "", 0));
  std::lock_guard lk(motor->mezcla);
  // The track was not even loaded, in contrast to a stop on air, which fades it out.
  EXPECT_EQ(motor->relevo.estado, EstadoPista::vacia);
}

TEST(RelevoInternet, SenalPerdidaSeAvisaUnaVez) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p;
  auto r = p.ok("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/se-corta.mp3")}, {"volumen", 1}});
  ASSERT_EQ(r["activo"], true);
  std::vector<EmisorGrabador::Evento> caidas;
  // Waits at most 100 rounds of 100 ms, about 10 seconds, and leaves as soon as an event shows up.
  for (int i = 0; i < 100 && caidas.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    for (auto& ev : p.eventos->eventos())
      if (ev.nombre == "orquil://retransmision") caidas.push_back(ev);
  }
  ASSERT_EQ(caidas.size(), 1u);
  json esperado = esperado_estado(false, false, "", 1, "Se cortó la señal de la emisora (la transmisión terminó).");
  // The helper sets `caido` to false, and a lost signal is the case that needs it true.
  esperado["caido"] = true;
  EXPECT_EQ(caidas[0].carga, esperado);
  auto s = p.ok("estado_retransmision");
  EXPECT_EQ(s["activo"], false);
  // The event says off air with an empty description, while the status still shows the relay on
  // air with its name; only `activo` tells that its source has ended.
  EXPECT_EQ(s["al_aire"], true);
  EXPECT_EQ(s["descripcion"], "Radio Prueba · MP3 · 44100 Hz · 128 kbps");
}

TEST(RelevoInternet, MedidorYPrueba) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p;
  EXPECT_EQ(p.ok("nivel_medidor"), 0);
  EXPECT_EQ(p.error("iniciar_medidor", {{"tipo", "internet"}, {"url", "www.radio"}, {"dispositivo", nullptr}}),
            "El link tiene que empezar con http:// o https://");
  EXPECT_EQ(p.ok("iniciar_medidor", {{"tipo", "internet"}, {"url", e.url("/vivo.mp3")}}),
            "Radio Prueba · MP3 · 44100 Hz · 128 kbps");
  double nivel = 0;
  // The wait needs a level above 0.4 and the next check keeps it under 0.6, a band around the 0.5
  // peak of a half-scale tone.
  EXPECT_TRUE(esperar([&] { return (nivel = p.ok("nivel_medidor").get<double>()) > 0.4; }, 10000)) << nivel;
  EXPECT_LT(nivel, 0.6);
  p.ok("detener_medidor");
  // Stopping the meter brings the level back to 0 instead of leaving the last reading.
  EXPECT_EQ(p.ok("nivel_medidor"), 0);
  EXPECT_EQ(p.error("iniciar_medidor", {{"tipo", "internet"}, {"url", e.url("/no-existe")}}),
            "La emisora respondió con un error (404 Not Found)");

  auto prueba = p.ok("probar_retransmision", {{"tipo", "internet"}, {"url", e.url("/cadena/1.m3u")}});
  EXPECT_EQ(prueba["activo"], false);
  EXPECT_EQ(prueba["descripcion"], "Radio Prueba · MP3 · 44100 Hz · 128 kbps");
  // A half-scale tone after MP3 coding.
  double pico = prueba["nivel"].get<double>();
  EXPECT_GT(pico, 0.4);
  EXPECT_LT(pico, 0.6);
  // The text must round as `lround` does: a level of 0.497 gives 49.7 and reads "50%".
  EXPECT_EQ(prueba["mensaje"], "✅ Llega bien: nivel " + std::to_string(std::lround(pico * 100)) + "%");
  // A trial listens without going on air, so it takes no session number.
  EXPECT_EQ(prueba["sesion"], 0);
}

}  // namespace
}  // namespace orquil::prueba
