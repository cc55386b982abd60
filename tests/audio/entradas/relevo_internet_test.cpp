// Relays of an outside stream against fake stations on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "apoyo.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_relevo.hpp"
#include "audio/fuente_vivo.hpp"
#include "audio/fuentes_relevo.hpp"
#include "emisora_falsa.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

// Shortened waits, restored after each test.
struct Tiempos {
  // A test that runs a station declares this first, so it is destroyed last and the waits go back
  // up only after the station and the context are gone. The default read wait (2000) stays below
  // the notice wait (3000), and that below the start wait (5000); tests that need another order
  // pass their own numbers.
  explicit Tiempos(int64_t conexion = 2000, int64_t lectura = 2000, int64_t aviso = 3000, int64_t arranque = 5000) {
    fijar(conexion, lectura, aviso, arranque);
  }
  // These are fixed numbers, not the values found at construction, so a second instance in the
  // same test starts from them and not from the first one's.
  ~Tiempos() { fijar(10000, 15000, 15000, 20000); }
  static void fijar(int64_t conexion, int64_t lectura, int64_t aviso, int64_t arranque) {
    // The reference matters: the writes must land in the object the relay code reads, and a copy
    // would leave its waits unchanged.
    auto& t = tiempos_relevo();
    t.conexion_ms = conexion;
    t.lectura_ms = lectura;
    t.aviso_ms = aviso;
    t.arranque_ms = arranque;
  }
};

// Opens an "internet" source alone and answers its report (description or error text).
std::string abrir(const std::string& url) {
  auto buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  auto [tx, rx] = crear_canal<InformeFuente>();
  // The lost-signal callback does nothing, since only the first report counts here.
  abrir_fuente_relevo("internet", url, std::nullopt, nullptr, buffer, parar, std::move(tx), [](const std::string&) {});
  auto r = esperar_informe(rx, parar);
  // The report has arrived by now, so the stop keeps an endless station from being read on after
  // the answer.
  parar.request_stop();
  return r ? "OK " + r->descripcion : r.error();
}

// Playlists are followed through several hops: the third chain still reaches the station, the
// fourth is refused. Texts are compared whole, so a change of wording in the relay breaks this
// test.
TEST(RelevoInternet, LoQueRespondeCadaTipoDeEnlace) {
  Tiempos t;
  EmisoraFalsa e;
  const std::string ok = "OK Radio Prueba · MP3 · 44100 Hz · 128 kbps";
  struct Caso {
    std::string ruta, esperado;
  };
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
  // The text goes on with the decoder's own detail, so only its beginning is compared:
  // rfind(prefix, 0) looks at position 0 alone and gives 0 on a match. The second abrir runs only
  // when the check fails.
  EXPECT_EQ(abrir(e.url("/ruido")).rfind("No se entiende el audio de esa emisora (mp3): ", 0), 0u)
      << abrir(e.url("/ruido"));
}

// Which of two waits expires first decides the error text, so each block sets one well below the
// other.
TEST(RelevoInternet, UnaEmisoraQueNoContesta) {
  PuertoMudo mudo;
  {
    // The decoder's wait for the download's first word runs out first.
    Tiempos t(2000, 10000, 1000, 5000);
    // The text names 15 seconds whatever the wait was; here it came after the shortened 1000 ms.
    EXPECT_EQ(abrir(mudo.url()), "La emisora no contestó (se tardó más de 15 segundos).");
  }
  {
    // The request's own read time-out comes first.
    Tiempos t(2000, 1000, 4000, 6000);
    EXPECT_EQ(abrir(mudo.url()).rfind("No se pudo conectar: ", 0), 0u) << abrir(mudo.url());
  }
  Tiempos t;
  // The first value is only a placeholder. The port that counts is the one of `otro`, used after
  // its scope has ended so that nobody listens there and the connection is refused.
  int cerrado = mudo.puerto;
  { PuertoMudo otro; cerrado = otro.puerto; }
  EXPECT_EQ(abrir("http://127.0.0.1:" + std::to_string(cerrado) + "/x").rfind("No se pudo conectar: ", 0), 0u);
}

// The whole status object is compared, so a missing or extra key fails too. Played seconds and
// level are fixed at 0, which fits an idle relay or one that has only just started, not one that
// has been playing.
json esperado_estado(bool activo, bool al_aire, const std::string& descripcion, uint64_t sesion,
                     const std::string& mensaje = "") {
  return {{"activo", activo}, {"al_aire", al_aire}, {"descripcion", descripcion}, {"segundos", 0},
          {"nivel", 0},       {"caido", false},     {"mensaje", mensaje},         {"sesion", sesion}};
}

// Follows one relay through its life: idle, refused link, start, playing, volume change, stop, and
// a stop with nothing on air. Each step relies on the state the previous one left.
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
  // The session is 1 although a start was refused just before: a link turned down for its scheme
  // uses up no number.
  EXPECT_EQ(r, esperado_estado(true, true, desc, 1));
  {
    // The track fields belong to the mixer's state and are read under its mutex. The lock sits in
    // its own block so that it is released before the next command runs.
    std::lock_guard lk(motor->mezcla);
    EXPECT_EQ(motor->relevo.estado, EstadoPista::sonando);
    // The 3 that was asked for is capped at 2.
    EXPECT_EQ(motor->relevo.volumen, 2.0f);
    EXPECT_EQ(motor->relevo.objetivo, 1.0f);
    // A step of 1/frecuencia needs as many steps as the rate to climb from 0 to 1, for example
    // 48000 steps at 48000 Hz.
    EXPECT_FLOAT_EQ(motor->relevo.paso, r.is_null() ? 0 : 1.0f / float(motor->frecuencia));
    EXPECT_EQ(motor->sesion_relevo, 1u);
    EXPECT_FALSE(motor->silenciar_local);
  }
  // A bad link while on air: refused, the relay keeps playing.
  EXPECT_EQ(p.error("iniciar_retransmision", {{"tipo", "internet"}, {"url", "ftp://x"}, {"volumen", 1}}),
            "El link tiene que empezar con http:// o https://");
  json s;
  // The start answered 0 seconds, so the status is polled until some sound has played. The lambda
  // stores each answer in s, and the checks below look at the last one.
  EXPECT_TRUE(esperar([&] { return (s = p.ok("estado_retransmision"))["segundos"].get<double>() > 0.1; }, 10000)) << s;
  EXPECT_EQ(s["activo"], true);
  EXPECT_EQ(s["al_aire"], true);
  EXPECT_EQ(s["descripcion"], desc);
  EXPECT_GT(s["segundos"].get<double>(), 0.1);
  EXPECT_EQ(s["sesion"], 1);

  p.ok("volumen_retransmision_entrada", {{"volumen", -1}});
  {
    std::lock_guard lk(motor->mezcla);
    // A negative volume is raised to 0 instead of being refused.
    EXPECT_EQ(motor->relevo.volumen, 0.0f);
  }

  EXPECT_EQ(p.ok("detener_retransmision", {{"fundido", 0}}), json(nullptr));
  {
    std::lock_guard lk(motor->mezcla);
    // Even with a fade of 0 the track is not emptied on the spot: it gets a target of 0, a
    // negative step and the order to stop on arrival. The status below already reports idle.
    EXPECT_TRUE(motor->relevo.parar_al_llegar);
    EXPECT_EQ(motor->relevo.objetivo, 0.0f);
    EXPECT_LT(motor->relevo.paso, 0.0f);
  }
  EXPECT_EQ(p.ok("estado_retransmision"), esperado_estado(false, false, "", 0));
  // A stop with nothing on air only clears the loudspeaker mute.
  {
    std::lock_guard lk(motor->mezcla);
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
  // Unlike a link with a bad scheme, this one fails only after the station has been asked, so it
  // uses up number 1 and the next start gets 2.
  p.error("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/pagina")}, {"volumen", 1}});
  auto r = p.ok("iniciar_retransmision",
                {{"tipo", "internet"}, {"url", e.url("/vivo.mp3")}, {"volumen", 1}, {"fundirMusica", 0}});
  EXPECT_EQ(r["sesion"], 2);
  // Started without stopping the previous relay: the new one replaces it and takes number 3.
  auto r2 = p.ok("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/vivo.mp3")}, {"volumen", 1}});
  EXPECT_EQ(r2["sesion"], 3);
  EXPECT_EQ(p.ok("estado_retransmision")["sesion"], 3);
  std::lock_guard lk(motor->mezcla);
  EXPECT_EQ(motor->sesion_relevo, 3u);
}

TEST(RelevoInternet, UnaParadaMientrasConectaGanaYNadaSaleAlAire) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p;
  auto motor = estado_motor(p.ctx->estados());
  // Written by the thread and read only after join, so it needs no lock.
  json respuesta;
  std::thread arranque([&] {
    respuesta = p.ok("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/tarda.mp3")}, {"volumen", 1}});
  });
  // Stopped while the station has the request and has not answered yet.
  ASSERT_TRUE(esperar([&] { return e.pedidos_lentos() > 0; }, 10000));
  p.ok("detener_retransmision");
  arranque.join();
  // The overtaken start is answered as a normal status, not as an error. It keeps its number 1,
  // while a status asked for afterwards shows 0.
  EXPECT_EQ(respuesta["activo"], false) << respuesta;
  EXPECT_EQ(respuesta["al_aire"], false);
  EXPECT_EQ(respuesta["sesion"], 1);
  EXPECT_EQ(p.ok("estado_retransmision"), esperado_estado(false, false, "", 0));
  std::lock_guard lk(motor->mezcla);
  // The track was never loaded, so not even a fading remainder can be heard.
  EXPECT_EQ(motor->relevo.estado, EstadoPista::vacia);
}

// The stream ends after three seconds of audio: the relay stays on air while that audio plays,
// and the lost signal is told once, when it has played out.
TEST(RelevoInternet, SenalPerdidaSeAvisaUnaVezCuandoTerminaDeSonar) {
  Tiempos t;
  EmisoraFalsa e;
  ContextoPrueba p(true);
  // Taken before the start, so connecting and pre-filling only lengthen the measured time and the
  // lower bound further down still holds.
  const auto inicio = std::chrono::steady_clock::now();
  auto r = p.ok("iniciar_retransmision", {{"tipo", "internet"}, {"url", e.url("/se-corta.mp3")}, {"volumen", 1}});
  ASSERT_EQ(r["activo"], true);
  auto caidas = [&] {
    std::vector<EmisorGrabador::Emitido> v;
    for (auto& ev : p.eventos->eventos())
      if (ev.nombre == "orquil://retransmision") v.push_back(ev);
    return v;
  };
  json antes;
  bool siempre_activo = true;
  // Each round looks for the event first and asks for the status only while there is none. An
  // inactive status counts as a failure only if the event is still absent after that read.
  ASSERT_TRUE(esperar(
      [&] {
        if (!caidas().empty()) return true;
        antes = p.ok("estado_retransmision");
        // The event may have come between the two reads.
        if (antes["activo"] != true && caidas().empty()) siempre_activo = false;
        return false;
      },
      60000));
  const double hasta_la_caida = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  EXPECT_TRUE(siempre_activo) << "reported ended while its audio was still playing: " << antes;
  // Three seconds of audio cannot have played out sooner.
  EXPECT_GE(hasta_la_caida, 2.9);
  std::this_thread::sleep_for(300ms);  // a second event would come right behind the first
  auto v = caidas();
  ASSERT_EQ(v.size(), 1u);
  // The event carries the session of the relay that fell, with an empty description and al_aire
  // false. The status asked for afterwards differs: inactive, yet still al_aire and with its
  // description.
  json esperado = esperado_estado(false, false, "", 1, "Se cortó la señal de la emisora (la transmisión terminó).");
  esperado["caido"] = true;
  EXPECT_EQ(v[0].carga, esperado);
  auto s = p.ok("estado_retransmision");
  EXPECT_EQ(s["activo"], false);
  EXPECT_EQ(s["al_aire"], true);
  EXPECT_EQ(s["descripcion"], "Radio Prueba · MP3 · 44100 Hz · 128 kbps");
}

// Pulls a relay source opened alone, as the mixer would, until it ends; answers the stereo frames
// and the lost-signal texts.
struct EscuchaRelevo {
  std::vector<float> estereo;
  std::vector<std::string> avisos;
  size_t quedaban = 0;  // samples still buffered when the end was told
  bool termino = false;
};
EscuchaRelevo escuchar_hasta_el_fin(const std::string& url) {
  auto buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  auto [tx, rx] = crear_canal<InformeFuente>();
  struct Avisos {
    std::mutex m;
    std::vector<std::string> textos;
    size_t quedaban = 0;
  };
  // Shared with the callback, which holds its own reference and can therefore still write after
  // this function has returned.
  auto avisos = std::make_shared<Avisos>();
  abrir_fuente_relevo("internet", url, std::nullopt, nullptr, buffer, parar, std::move(tx),
                      [avisos, buffer, parar](const std::string& texto) mutable {
                        // The buffer is measured before the text is stored, and the two mutexes
                        // are taken one after the other, never nested, so no lock order has to be
                        // kept.
                        size_t n;
                        {
                          std::lock_guard lk(buffer->m);
                          n = buffer->cola.size();
                        }
                        {
                          std::lock_guard lk(avisos->m);
                          avisos->textos.push_back(texto);
                          avisos->quedaban = n;
                        }
                        // The copied stop_source shares its state with the one given to
                        // FuenteRelevo. That source ends only when it is stopped and drained;
                        // without this request it would give silence forever and the loop below
                        // would run to its time limit.
                        parar.request_stop();
                      });
  EscuchaRelevo e;
  auto info = esperar_informe(rx, parar);
  if (!info) {
    // A failed opening comes back as a notice with termino still false, so the caller's assertion
    // can show the text.
    e.avisos.push_back(info.error());
    return e;
  }
  auto nivel = std::make_shared<std::atomic<float>>(0.0f);
  // The output rate equals the input rate, so frames come out one for one and can be counted as
  // time. The pre-fill comes out first as silence: at 44100 Hz stereo it is 132300 samples, or 1.5
  // seconds.
  FuenteVivo fuente(std::make_unique<FuenteRelevo>(buffer, parar, nivel, info->canales, info->frecuencia,
                                                   calcular_prellenado(info->frecuencia, info->canales, true)),
                    uint32_t(info->frecuencia));
  std::vector<float> bloque(2 * 4800);
  e.termino = esperar(
      [&] {
        bool fin = false;
        size_t n = fuente.leer(bloque.data(), 4800, fin);
        // Only the 2 * n floats just written are kept; the rest of the block may hold samples of
        // an earlier pull.
        e.estereo.insert(e.estereo.end(), bloque.begin(), bloque.begin() + long(2 * n));
        return fin;
      },
      60000);
  // Needed when the time limit ran out, as no notice has then stopped the source.
  parar.request_stop();
  std::lock_guard lk(avisos->m);
  e.avisos = avisos->textos;
  e.quedaban = avisos->quedaban;
  return e;
}

// A recording behind a link arrives at once and far longer than the relay's 20-s buffer: every
// second of it is played, and its end comes only after the last one.
TEST(RelevoInternet, UnEnlaceFinitoSuenaEnteroYTerminaDespues) {
  Tiempos t;
  mp3_de_segundos(25);
  EmisoraFalsa e;
  auto escucha = escuchar_hasta_el_fin(e.url("/entero/25.mp3"));
  ASSERT_TRUE(escucha.termino);
  EXPECT_EQ(escucha.avisos, std::vector<std::string>{"Se cortó la señal de la emisora (la transmisión terminó)."});
  // The notice came with the buffer already empty, so no sound was still waiting when the end was
  // told.
  EXPECT_EQ(escucha.quedaban, 0u);
  // The tone's frames (the pre-fill's silence before them aside).
  size_t sonido = 0;
  // Ends up as the last frame above the threshold, while the loop after it finds the first. Their
  // distance must be at least 24.9 of the 25 seconds, about 1.1 million frames, which leaves 0.1 s
  // for the coding's edges.
  for (size_t i = 0; i < escucha.estereo.size(); i += 2)
    if (std::fabs(escucha.estereo[i]) > 1e-4f) sonido = i / 2;
  size_t primero = 0;
  while (primero * 2 < escucha.estereo.size() && std::fabs(escucha.estereo[primero * 2]) <= 1e-4f) ++primero;
  EXPECT_GE(sonido - primero, size_t(24.9 * 44100)) << "part of the recording was dropped";
}

// A station sending 5.1 keeps its centre in both sides of the relay slot.
TEST(RelevoInternet, SeisCanalesSeMezclanConElCentroEnAmbosLados) {
  Tiempos t;
  centro_51_flac();
  EmisoraFalsa e;
  auto escucha = escuchar_hasta_el_fin(e.url("/centro.flac"));
  ASSERT_TRUE(escucha.termino) << (escucha.avisos.empty() ? "" : escucha.avisos[0]);
  float l = 0, r = 0;
  for (size_t i = 0; i + 1 < escucha.estereo.size(); i += 2) {
    l = std::max(l, std::fabs(escucha.estereo[i]));
    r = std::max(r, std::fabs(escucha.estereo[i + 1]));
  }
  // A half-scale centre weighted by 1/√2 gives about 0.354 on each side. Taking just the first two
  // channels would lose it, since the centre is the third in FLAC's 5.1 order.
  EXPECT_NEAR(l, 0.5f * 0.70710678f, 0.02f) << "the centre was dropped";
  EXPECT_NEAR(r, 0.5f * 0.70710678f, 0.02f) << "the centre was dropped";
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
  // The level needs some decoded sound before it rises, hence the polling. The last value read
  // stays in nivel for the upper bound: a half-scale tone must lie between 0.4 and 0.6.
  EXPECT_TRUE(esperar([&] { return (nivel = p.ok("nivel_medidor").get<double>()) > 0.4; }, 10000)) << nivel;
  EXPECT_LT(nivel, 0.6);
  p.ok("detener_medidor");
  EXPECT_EQ(p.ok("nivel_medidor"), 0);
  EXPECT_EQ(p.error("iniciar_medidor", {{"tipo", "internet"}, {"url", e.url("/no-existe")}}),
            "La emisora respondió con un error (404 Not Found)");

  // A trial listens without going on air: it answers inactive, with session 0, but with the
  // description and the peak it heard.
  auto prueba = p.ok("probar_retransmision", {{"tipo", "internet"}, {"url", e.url("/cadena/1.m3u")}});
  EXPECT_EQ(prueba["activo"], false);
  EXPECT_EQ(prueba["descripcion"], "Radio Prueba · MP3 · 44100 Hz · 128 kbps");
  // A half-scale tone after MP3 coding.
  double pico = prueba["nivel"].get<double>();
  EXPECT_GT(pico, 0.4);
  EXPECT_LT(pico, 0.6);
  // The percentage is the peak rounded to the nearest whole number, so 0.497 would read 50%.
  EXPECT_EQ(prueba["mensaje"], "✅ Llega bien: nivel " + std::to_string(std::lround(pico * 100)) + "%");
  EXPECT_EQ(prueba["sesion"], 0);
}

}  // namespace
}  // namespace orquil::prueba
