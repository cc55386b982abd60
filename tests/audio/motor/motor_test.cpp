// The engine applying its messages, with real files made here, the null device pumped by the test
// and a clock the test moves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "apoyo.hpp"
#include "audio/capa_nula.hpp"
#include "audio/decodificador.hpp"
#include "audio/ffmpeg_diferido.hpp"
#include "audio/hilos_motor.hpp"
#include "audio/motor.hpp"
#include "audio_fixturas.hpp"
#include "core/biblioteca_diferida.hpp"
#include "core/prioridad_hilo.hpp"
#include "falsos.hpp"

namespace orquil {
namespace {

using prueba::CarpetaTemporal;
using prueba::RelojPrueba;

// Two cards, the first one the default; pumped by hand.
std::shared_ptr<CapaNula> nula() {
  CapaNula::Ajustes a;
  a.salidas = {{"Tarjeta principal", "principal", 48000, 2, true}, {"USB", "usb", 44100, 2, false}};
  a.manual = true;
  return CapaNula::crear(a);
}

struct Banco {
  CarpetaTemporal dir;
  RelojPrueba reloj;
  std::shared_ptr<CapaNula> capa = nula();
  std::shared_ptr<EstadoMotor> e = std::make_shared<EstadoMotor>(48000, reloj.reloj());
  std::shared_ptr<SalidaElegida> salida = std::make_shared<SalidaElegida>();
  std::shared_ptr<MedidorSilencio> medidor = std::make_shared<MedidorSilencio>();
  std::shared_ptr<EmisorGrabador> eventos = std::make_shared<EmisorGrabador>();
  std::unique_ptr<Motor> motor;

  explicit Banco(std::function<Resultado<std::unique_ptr<Decodificador>>(const std::string&)> abrir = {}) {
    motor = std::make_unique<Motor>(PiezasMotor{e, capa, salida, medidor, eventos, std::move(abrir)}, false);
    motor->arrancar();
  }
  ~Banco() { motor.reset(); }

  // A 48 kHz stereo WAV whose frame i carries i (mod 32768) on both channels.
  std::string rampa(const std::string& nombre, double segundos) {
    auto r = (dir / nombre).string();
    prueba::escribir_wav(r, prueba::rampa(size_t(segundos * 48000), 2), 2, 48000);
    return r;
  }
  std::string silencio(const std::string& nombre, double segundos) {
    auto r = (dir / nombre).string();
    prueba::escribir_wav(r, prueba::silencio(segundos, 2, 44100), 2, 44100);
    return r;
  }
  // Plays `bloques` blocks through the output, as a card would, with the clock moving along.
  std::vector<float> tocar(size_t bloques) {
    std::vector<float> todo;
    for (size_t i = 0; i < bloques; ++i) {
      auto b = capa->bombear(480);
      todo.insert(todo.end(), b.begin(), b.end());
      motor->lector().rellenar_todas();
      reloj.avanzar(10);
    }
    return todo;
  }
  // Applied as the engine thread would, files opened included.
  void aplicar(ComandoMotor c) {
    motor->aplicar(std::move(c));
    motor->esperar_aperturas();
  }
};

float valor_rampa(size_t frame) { return float(frame % 32768) / 32768.0f; }

TEST(Motor, ReproducirSuenaElArchivoAlInstanteSinReabrirLaSalida) {
  Banco b;
  ASSERT_EQ(b.capa->aperturas().size(), 1u);
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 3), 1.0f, 0});
  EXPECT_EQ(b.capa->aperturas().size(), 1u);
  auto s = b.tocar(10);
  for (size_t i = 0; i < 4800; ++i) {
    ASSERT_EQ(s[2 * i], valor_rampa(i)) << i;
    ASSERT_EQ(s[2 * i + 1], valor_rampa(i)) << i;
  }
}

TEST(Motor, ReproducirDesdeUnSegundoYSaltarMuevenLaPosicion) {
  Banco b;
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 3), 1.0f, 0.5f});
  auto s = b.tocar(1);
  EXPECT_EQ(s[0], valor_rampa(24000));
  b.aplicar(cmd::Pausar{});
  b.aplicar(cmd::Saltar{2.0f});
  EXPECT_EQ(b.e->pistas[0].estado, EstadoPista::pausada);  // a paused deck stays paused
  b.aplicar(cmd::Reanudar{});
  s = b.tocar(1);
  EXPECT_EQ(s[0], valor_rampa(96000));
  // Starts of 0.05 s or less are the start of the file.
  b.aplicar(cmd::Reproducir{b.rampa("b.wav", 1), 1.0f, 0.03f});
  s = b.tocar(1);
  EXPECT_EQ(s[2], valor_rampa(1));
}

TEST(Motor, SaltarEnUnaPistaVaciaNoHaceNada) {
  Banco b;
  testing::internal::CaptureStderr();
  b.aplicar(cmd::Saltar{10.0f});
  b.aplicar(cmd::Saltar{INFINITY});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 1), 1.0f, 0});
  testing::internal::CaptureStderr();
  b.aplicar(cmd::Saltar{INFINITY});  // too large to be a position: a line, and the song goes on
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ORQUIL] No se pudo saltar en la canción: "), std::string::npos);
  EXPECT_EQ(b.e->pistas[0].estado, EstadoPista::sonando);
}

TEST(Motor, LosArchivosQueFallanSeAvisanConSuEventoYNoTocanLasPistas) {
  Banco b;
  auto corrupto = (b.dir / "roto.mp3").string();
  {
    std::ofstream f(corrupto, std::ios::binary);
    for (int i = 0; i < 5000; ++i) f.put(char((i * 7919) % 251));
  }
  auto falta = (b.dir / "no existe.mp3").string();
  struct Caso {
    ComandoMotor c;
    std::string ruta, evento, mensaje;
  } casos[] = {
      {cmd::Reproducir{falta, 1, 0}, falta, "orquil://error-cancion", "No se pudo abrir el archivo: "},
      {cmd::Cruzar{corrupto, 2, 1, 0}, corrupto, "orquil://error-cancion", "No se pudo decodificar el audio: "},
      {cmd::DispararCartucho{falta, 4, 1, 0.5f}, falta, "orquil://error-cartucho", "No se pudo abrir el archivo: "},
      {cmd::DispararCartucho{corrupto, 5, 1, 0.5f}, corrupto, "orquil://error-cartucho", "No se pudo decodificar el audio: "},
  };
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 3), 1.0f, 0});
  auto sonando = b.e->pistas[0].fuente;
  size_t aperturas = b.capa->aperturas().size();
  for (auto& c : casos) {
    testing::internal::CaptureStderr();
    b.aplicar(c.c);
    std::string err = testing::internal::GetCapturedStderr();
    auto ev = b.eventos->eventos(c.evento);
    ASSERT_FALSE(ev.empty());
    ASSERT_TRUE(ev.back().carga.is_object());
    EXPECT_EQ(ev.back().carga.begin().key(), "ruta");
    EXPECT_EQ(ev.back().carga["ruta"], c.ruta);
    std::string mensaje = ev.back().carga["mensaje"];
    EXPECT_EQ(mensaje.rfind(c.mensaje, 0), 0u) << mensaje;
    EXPECT_EQ(err, "[ORQUIL] " + mensaje + "\n");
  }
  auto errores = b.eventos->eventos();
  EXPECT_EQ(
      std::count_if(errores.begin(), errores.end(), [](auto& e) { return e.nombre.rfind("orquil://error-", 0) == 0; }),
      4);
  EXPECT_EQ(b.motor->pista_actual(), 0);
  EXPECT_EQ(b.e->pistas[0].fuente, sonando);
  EXPECT_TRUE(b.e->pistas[1].vacia());
  EXPECT_TRUE(b.e->cartuchos.empty());
  // A failed play does not reopen the output.
  EXPECT_EQ(b.capa->aperturas().size(), aperturas);
}

// A huge file of zeros named like a song costs the engine only its beginning: it is refused with
// its event, and a cartridge fired right after starts.
TEST(Motor, UnArchivoGrandeQueNoEsAudioNoRetieneAlMotor) {
  Banco b;
  const auto ceros = (b.dir / "ceros.mp3").string();
  prueba::archivo_de_ceros(ceros, 200u << 20);
  const auto jingle = b.rampa("jingle.wav", 1);
  const uint64_t antes = prueba::bytes_leidos_por_el_proceso();
  testing::internal::CaptureStderr();
  b.aplicar(cmd::Reproducir{ceros, 1.0f, 0});
  b.aplicar(cmd::DispararCartucho{jingle, 9, 1.0f, 1.0f});
  testing::internal::GetCapturedStderr();
  EXPECT_LT(prueba::bytes_leidos_por_el_proceso() - antes, uint64_t(32) << 20);
  auto ev = b.eventos->eventos("orquil://error-cancion");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].carga["mensaje"], "No se pudo decodificar el audio: no se reconoce audio en sus primeros 8 MB");
  ASSERT_EQ(b.e->cartuchos.size(), 1u);
  EXPECT_EQ(b.e->cartuchos[0].id, 9u);
}

// A song slow to open (a sleeping disk, a network folder) holds back only what comes after it on the
// decks: a cartridge and a level change fired meanwhile apply at once, and a pause sent after the
// song still applies to it once it is open.
TEST(Motor, UnaCancionLentaDeAbrirNoDetieneLoDemas) {
  auto espera = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto soltar = std::make_shared<bool>(false);
  auto abriendo = std::make_shared<std::atomic<bool>>(false);
  Banco b([=](const std::string& ruta) {
    if (ruta.ends_with("lenta.wav")) {
      *abriendo = true;
      std::unique_lock l(espera->first);
      espera->second.wait_for(l, std::chrono::seconds(60), [&] { return *soltar; });
    }
    return Decodificador::abrir_archivo(ruta);
  });
  const auto lenta = b.rampa("lenta.wav", 2), jingle = b.rampa("jingle.wav", 1);
  auto liberar = [&] {
    {
      std::lock_guard l(espera->first);
      *soltar = true;
    }
    espera->second.notify_all();
  };
  b.motor->aplicar(cmd::Reproducir{lenta, 1.0f, 0});
  b.motor->aplicar(cmd::Pausar{});
  b.motor->aplicar(cmd::DispararCartucho{jingle, 4, 1.0f, 1.0f});
  b.motor->aplicar(cmd::Volumen{0.5f});
  // On a busy machine the cartridge may be on air before the song's open has even begun: both are
  // awaited, the song's open being held until released below.
  const bool a_la_vez = prueba::esperar(
      [&] {
        b.motor->atender_aperturas();
        return b.e->cartuchos.size() == 1 && *abriendo;
      },
      60000);
  const bool cancion_pendiente = *abriendo && b.e->pistas[0].vacia();
  liberar();
  EXPECT_TRUE(a_la_vez) << "the cartridge waited for the song";
  EXPECT_TRUE(cancion_pendiente);
  EXPECT_EQ(b.e->volumen_local, 0.5f);
  b.motor->esperar_aperturas();
  EXPECT_EQ(b.e->pistas[0].estado, EstadoPista::pausada);
  ASSERT_EQ(b.e->cartuchos.size(), 1u);
  EXPECT_EQ(b.e->cartuchos[0].id, 4u);
}

// On each way what was asked first sounds first, however long its file takes to open: a quick
// song sent after a slow one ends up on the deck, and two cartridges start in the order fired.
TEST(Motor, LoPedidoAntesSuenaAntesAunqueTardeEnAbrir) {
  struct Apertura {
    std::mutex m;
    std::condition_variable cv;
    bool soltar = false;
    int lentas_abriendo = 0;
    std::vector<std::string> empezadas;
  };
  auto a = std::make_shared<Apertura>();
  Banco b([a](const std::string& ruta) {
    const std::string nombre = std::filesystem::path(ruta).filename().string();
    std::unique_lock l(a->m);
    a->empezadas.push_back(nombre);
    if (nombre.starts_with("lenta")) {
      ++a->lentas_abriendo;
      a->cv.notify_all();
      a->cv.wait_for(l, std::chrono::seconds(60), [&] { return a->soltar; });
    }
    l.unlock();
    return Decodificador::abrir_archivo(ruta);
  });
  const auto lenta = b.rampa("lenta.wav", 2), rapida = b.rampa("rapida.wav", 2);
  const auto lento = b.rampa("lenta-cartucho.wav", 1), rapido = b.rampa("rapido.wav", 1);
  b.motor->aplicar(cmd::Reproducir{lenta, 0.5f, 0});
  b.motor->aplicar(cmd::Reproducir{rapida, 1.0f, 0});
  b.motor->aplicar(cmd::DispararCartucho{lento, 1, 1.0f, 1.0f});
  b.motor->aplicar(cmd::DispararCartucho{rapido, 2, 1.0f, 1.0f});
  bool retenidas;
  std::vector<std::string> empezadas;
  {
    std::unique_lock l(a->m);
    retenidas = a->cv.wait_for(l, std::chrono::seconds(60), [&] { return a->lentas_abriendo == 2; });
    empezadas = a->empezadas;
  }
  b.motor->atender_aperturas();
  const bool nada_al_aire = b.e->pistas[0].vacia() && b.e->pistas[1].vacia() && b.e->cartuchos.empty();
  {
    std::lock_guard l(a->m);
    a->soltar = true;
  }
  a->cv.notify_all();
  b.motor->esperar_aperturas();
  ASSERT_TRUE(retenidas);
  EXPECT_TRUE(nada_al_aire);
  // Nothing behind a slow file on its own way was even opened while it was opening.
  EXPECT_EQ(std::ranges::count(empezadas, "rapida.wav") + std::ranges::count(empezadas, "rapido.wav"), 0);
  const auto& sonando = b.e->pistas[b.motor->pista_actual()];
  EXPECT_EQ(sonando.estado, EstadoPista::sonando);
  EXPECT_EQ(sonando.volumen, 1.0f) << "the slow song replaced the quick one sent after it";
  ASSERT_EQ(b.e->cartuchos.size(), 2u);
  EXPECT_EQ(b.e->cartuchos[0].id, 1u);
  EXPECT_EQ(b.e->cartuchos[1].id, 2u);
}

TEST(Motor, CruzarSegunComoEsteLaPistaActual) {
  enum class Antes { vacia, pausada, sonando };
  struct Caso {
    Antes antes;
    float duracion;
    float frames;  // of the fade; 0 = no fade
  } casos[] = {
      {Antes::vacia, 2, 0},  {Antes::pausada, 2, 0}, {Antes::sonando, 2, 96000},
      {Antes::sonando, 0, 2400}, {Antes::sonando, -3, 2400}, {Antes::sonando, NAN, 2400},
  };
  for (const auto& c : casos) {
    Banco b;
    if (c.antes != Antes::vacia) b.aplicar(cmd::Reproducir{b.rampa("a.wav", 3), 1.0f, 0});
    if (c.antes == Antes::pausada) b.aplicar(cmd::Pausar{});
    b.aplicar(cmd::Cruzar{b.rampa("b.wav", 3), c.duracion, 0.8f, 0});
    const Pista& vieja = b.e->pistas[0];
    const Pista& nueva = b.e->pistas[1];
    EXPECT_EQ(b.motor->pista_actual(), 1);
    EXPECT_EQ(nueva.estado, EstadoPista::sonando);
    EXPECT_EQ(nueva.volumen, 0.8f);
    if (c.frames == 0) {
      EXPECT_TRUE(vieja.vacia());  // a paused song is dropped at once
      EXPECT_EQ(nueva.nivel, 1.0f);
      EXPECT_EQ(nueva.paso, 0.0f);
      EXPECT_EQ(nueva.ganancia_suave, 0.8f);
    } else {
      EXPECT_EQ(vieja.estado, EstadoPista::sonando);
      EXPECT_EQ(vieja.paso, -1.0f / c.frames) << c.duracion;
      EXPECT_EQ(vieja.objetivo, 0.0f);
      EXPECT_TRUE(vieja.parar_al_llegar);
      EXPECT_EQ(nueva.nivel, 0.0f);
      EXPECT_EQ(nueva.paso, 1.0f / c.frames);
      EXPECT_EQ(nueva.ganancia_suave, 0.0f);
    }
  }
}

TEST(Motor, UnSegundoCruzarCortaLaPistaQueTodaviaSeApagaba) {
  Banco b;
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 3), 1.0f, 0});
  std::weak_ptr<FuenteAudio> a = b.e->pistas[0].fuente;
  b.aplicar(cmd::Cruzar{b.rampa("b.wav", 3), 2.0f, 1.0f, 0});
  b.tocar(5);
  b.aplicar(cmd::Cruzar{b.rampa("c.wav", 3), 2.0f, 1.0f, 0});
  EXPECT_EQ(b.motor->pista_actual(), 0);
  EXPECT_TRUE(a.expired());  // cut off and freed by the engine, not by the output
  EXPECT_LT(b.e->pistas[1].paso, 0.0f);  // the second song now fades out
  EXPECT_EQ(b.e->pistas[0].nivel, 0.0f);
}

TEST(Motor, ReproducirYDetenerDuranteUnFundidoSoloTocanLaCancionQueEntra) {
  Banco b;
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 3), 1.0f, 0});
  b.aplicar(cmd::Cruzar{b.rampa("b.wav", 3), 2.0f, 1.0f, 0});
  auto saliente = b.e->pistas[0].fuente;
  b.aplicar(cmd::Reproducir{b.rampa("c.wav", 3), 0.5f, 0});
  EXPECT_EQ(b.e->pistas[0].fuente, saliente);
  EXPECT_LT(b.e->pistas[0].paso, 0.0f);
  EXPECT_EQ(b.e->pistas[1].nivel, 1.0f);  // replaced outright, full level
  b.aplicar(cmd::Detener{});
  EXPECT_TRUE(b.e->pistas[1].vacia());
  EXPECT_EQ(b.e->pistas[0].fuente, saliente);
}

TEST(Motor, DetenerPoneElMedidorDeSilencioACero) {
  Banco b;
  b.aplicar(cmd::Reproducir{b.silencio("s.wav", 3), 1.0f, 0});
  EXPECT_EQ(b.medidor->muestras_por_segundo.load(), 96000u);  // counted as the 48 kHz output takes it
  b.tocar(50);
  EXPECT_GT(b.medidor->muestras_silencio.load(), 0u);
  b.aplicar(cmd::Pausar{});
  b.aplicar(cmd::Detener{});
  EXPECT_EQ(b.medidor->muestras_silencio.load(), 0u);
  EXPECT_EQ(b.medidor->muestras_por_segundo.load(), 0u);
  b.aplicar(cmd::Detener{});  // also on an empty deck
  EXPECT_EQ(b.medidor->muestras_por_segundo.load(), 0u);
}

TEST(Motor, UnaSalidaParadaSeReabrePasados2000msYNoMasDeUnaVezCada3s) {
  Banco b;
  ASSERT_EQ(b.capa->aperturas().size(), 1u);
  b.tocar(100);  // one second of a card pulling
  b.reloj.avanzar(2000);
  b.motor->vigilar_salida();
  EXPECT_EQ(b.capa->aperturas().size(), 1u);  // exactly 2000 ms: not yet
  b.reloj.avanzar(1);
  b.motor->vigilar_salida();
  EXPECT_EQ(b.capa->aperturas().size(), 2u);
  b.reloj.avanzar(2500);  // the new output never pulls: stalled, but opened only 2.5 s ago
  b.motor->vigilar_salida();
  EXPECT_EQ(b.capa->aperturas().size(), 2u);
  b.reloj.avanzar(501);
  b.motor->vigilar_salida();
  EXPECT_EQ(b.capa->aperturas().size(), 3u);
  b.tocar(100);
  b.reloj.avanzar(5000);
  b.tocar(1);
  b.motor->vigilar_salida();  // a pulling output is left alone however long it runs
  EXPECT_EQ(b.capa->aperturas().size(), 3u);
}

// The engine thread sleeps as long as espera() says: seconds at a time while a card pulls, and
// never past the first moment vigilar_salida() must open a stalled or missing output again.
TEST(Motor, ElHiloDuermeHastaQueLaSalidaPideAlgo) {
  Banco b;
  auto ahora = [&] { return b.reloj.ms->load(); };
  int vueltas = 0;
  for (const int64_t fin = ahora() + 60000; ahora() < fin; ++vueltas) {
    const int64_t hasta = ahora() + b.motor->espera().count();
    while (ahora() < hasta) b.tocar(4);  // a card pulling 40 ms at a time
    b.motor->vigilar_salida();
  }
  EXPECT_EQ(b.capa->aperturas().size(), 1u);
  EXPECT_LE(vueltas, 31);  // a minute of sound, looked at about every 2 s
  // The card stops: the wait ends on the first millisecond the output counts as stalled...
  const int64_t parada = b.e->inicio + int64_t(b.e->ultimo_bloque_ms.load()) + Motor::kSalidaParadaMs + 1;
  b.reloj.avanzar(b.motor->espera().count());
  EXPECT_EQ(ahora(), parada);
  b.motor->vigilar_salida();
  EXPECT_EQ(b.capa->aperturas().size(), 2u);
  // ...and the new output, which never pulls either, is opened again 3 s after, not sooner.
  b.reloj.avanzar(b.motor->espera().count());
  EXPECT_EQ(ahora(), parada + Motor::kEntreAperturasMs + 1);
  b.motor->vigilar_salida();
  EXPECT_EQ(b.capa->aperturas().size(), 3u);
  // With no card at all the same wait paces the attempts.
  b.capa->fallar_apertura({"Tarjeta principal"});
  testing::internal::CaptureStderr();
  b.motor->abrir_salida_audio();
  const int64_t abierta = ahora();
  b.reloj.avanzar(b.motor->espera().count());
  b.motor->vigilar_salida();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ahora(), abierta + Motor::kEntreAperturasMs + 1);
  EXPECT_EQ(b.capa->intentos(), 5);
}

TEST(Motor, SinTarjetaSeReintentaCada3s) {
  Banco b;
  b.capa->fallar_apertura({"Tarjeta principal"});
  testing::internal::CaptureStderr();
  b.motor->abrir_salida_audio();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ORQUIL] No se pudo abrir la salida de audio: dispositivo ocupado\n");
  EXPECT_FALSE(b.motor->hay_salida());
  int intentos = b.capa->intentos();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 21; ++i) {  // 10.5 s of 0.5 s waits
    b.reloj.avanzar(500);
    b.motor->vigilar_salida();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.capa->intentos() - intentos, 3);  // more than 3 s apart: at 3.5, 7 and 10.5 s
}

TEST(Motor, LaTarjetaElegidaSeBuscaPorNombreYSinoLaPredeterminada) {
  struct Caso {
    std::optional<std::string> nombre;
    std::vector<std::string> fallan;
    std::string abierta, lineas;
  } casos[] = {
      {std::nullopt, {}, "Tarjeta principal", ""},
      {"USB", {}, "USB", ""},
      {"USB ", {}, "Tarjeta principal", "[ORQUIL] La tarjeta de salida 'USB ' no está conectada; se usa la predeterminada\n"},
      {"USB", {"USB"}, "Tarjeta principal",
       "[ORQUIL] No se pudo abrir la tarjeta 'USB': dispositivo ocupado; se usa la predeterminada\n"
       "[ORQUIL] La tarjeta de salida 'USB' no está conectada; se usa la predeterminada\n"},
  };
  for (const auto& c : casos) {
    Banco b;
    b.salida->elegir(c.nombre);
    b.capa->fallar_apertura(c.fallan);
    testing::internal::CaptureStderr();
    b.motor->abrir_salida_audio();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lineas);
    EXPECT_EQ(b.capa->aperturas().back(), c.abierta);
  }
}

// Where the air should be (the chosen card when it is there and opens, else the default one) and
// where it is are compared at every look, whatever made them differ: after any sequence of cards
// plugged and unplugged, defaults switched, choices made (the same one again included), cards that
// will not open and lists that cannot be read, the one output open is where it should be, the
// programme sounds on it, and it was reopened only when the card it should be on was another.
TEST(Motor, ElAireVaDondeDebeEstarTrasCualquierCambioYSoloSeReabreSiCambiaLaTarjeta) {
  const std::vector<DispositivoAudio> cartas = {{"Tarjeta principal", "principal", 48000, 2, false},
                                                {"USB", "usb", 44100, 2, false},
                                                {"Audífonos", "audifonos", 48000, 2, false}};
  for (uint32_t semilla = 1; semilla <= 8; ++semilla) {
    SCOPED_TRACE(semilla);
    Banco b;
    std::mt19937 azar(semilla);
    std::set<std::string> conectadas{"principal", "usb", "audifonos"};
    std::string predeterminada = "principal";
    std::optional<std::string> elegida, falla;
    auto aplicar_mundo = [&] {
      std::vector<DispositivoAudio> v;
      for (auto d : cartas)
        if (conectadas.count(d.id)) {
          d.predeterminado = d.id == predeterminada;
          v.push_back(d);
        }
      b.capa->fijar_dispositivos(v, {});
    };
    auto nombre_de = [&](const std::string& id) {
      for (auto& d : cartas)
        if (d.id == id) return d.nombre;
      return id;
    };
    std::optional<std::string> antes = "principal";
    auto abre = [&](const std::string& id) { return conectadas.count(id) && (falla != id || antes == id); };
    aplicar_mundo();
    b.aplicar(cmd::Reproducir{b.rampa("larga.wav", 30), 1.0f, 0});
    b.reloj.avanzar(3500);
    b.motor->vigilar_salida();
    for (int paso = 0; paso < 40; ++paso) {
      std::string que;
      const std::string carta = cartas[azar() % cartas.size()].id;
      switch (azar() % 7) {
        case 0:
          conectadas.insert(carta);
          que = "enchufa " + carta;
          break;
        case 1:
          // The default card is never the one taken away: the system names another first.
          if (carta != predeterminada) conectadas.erase(carta);
          que = "desenchufa " + carta;
          break;
        case 2:
          if (conectadas.count(carta)) predeterminada = carta;
          que = "predeterminada " + predeterminada;
          break;
        case 3:
          elegida = azar() % 4 == 0 ? std::nullopt : std::optional(azar() % 2 ? carta : nombre_de(carta));
          que = "elige " + elegida.value_or("(ninguna)");
          break;
        case 4:
          que = "elige otra vez la misma";
          break;
        case 5:
          falla = azar() % 2 ? std::optional(carta) : std::nullopt;
          b.capa->fallar_apertura(falla ? std::vector<std::string>{nombre_de(*falla)} : std::vector<std::string>{});
          que = "no abre " + falla.value_or("(ninguna)");
          break;
        case 6: {
          // Lists that cannot be read are not cards that went: nothing moves.
          b.capa->fallar_enumeracion(true);
          const size_t n = b.capa->aperturas().size();
          b.reloj.avanzar(6000);
          b.tocar(2);
          b.motor->vigilar_salida();
          EXPECT_EQ(b.capa->aperturas().size(), n) << paso;
          EXPECT_EQ(b.capa->salidas_abiertas(), antes ? std::vector<std::string>{*antes} : std::vector<std::string>{})
              << paso;
          b.capa->fallar_enumeracion(false);
          que = "sin lista un momento";
          break;
        }
      }
      SCOPED_TRACE(std::to_string(paso) + ": " + que);
      const size_t aperturas = b.capa->aperturas().size();
      aplicar_mundo();
      b.salida->elegir(elegida);
      // Looked at as the engine thread does: the output pulling, a look at every wait.
      for (int i = 0; i < 8; ++i) {
        b.tocar(1);
        b.reloj.avanzar(500);
        b.motor->vigilar_salida();
      }
      std::optional<std::string> elegida_id;
      if (elegida)
        for (auto& d : cartas)
          if ((d.id == *elegida || d.nombre == *elegida) && conectadas.count(d.id)) elegida_id = d.id;
      // A card that will not open is passed over; the one the air is on needs no opening. With
      // neither, the air stays where it is while its card is there.
      std::optional<std::string> debe;
      if (elegida_id && abre(*elegida_id)) debe = elegida_id;
      else if (abre(predeterminada)) debe = predeterminada;
      else if (antes && conectadas.count(*antes)) debe = antes;
      EXPECT_EQ(b.capa->salidas_abiertas(), debe ? std::vector<std::string>{*debe} : std::vector<std::string>{});
      if (debe && debe == antes) {
        EXPECT_EQ(b.capa->aperturas().size(), aperturas) << "reopened on the card it was on";
      }
      auto bloque = b.tocar(1);
      if (debe) {
        EXPECT_TRUE(std::any_of(bloque.begin(), bloque.end(), [](float x) { return x != 0; }))
            << "the programme does not sound where the air is";
      }
      const auto aire = b.salida->aire();
      EXPECT_EQ(aire.id, debe);
      EXPECT_EQ(aire.en_elegida, debe && (elegida ? elegida_id == debe : debe == predeterminada));
      antes = debe;
    }
  }
}

// The alarm hears what the card plays, not what was decoded ahead of it: 2 s of tone, 15 s of
// silence and the tone again raise it 10 s into the silence on air and clear it when the tone is
// back on air.
TEST(Motor, LaAlarmaDeSilencioCuentaLoQueSaleAlAire) {
  Banco b;
  auto pcm = prueba::tono(2, 440, 0.5, 2, 48000);
  auto quieto = prueba::silencio(15, 2, 48000);
  auto vuelta = prueba::tono(3, 440, 0.5, 2, 48000);
  pcm.insert(pcm.end(), quieto.begin(), quieto.end());
  pcm.insert(pcm.end(), vuelta.begin(), vuelta.end());
  auto ruta = (b.dir / "hueco.wav").string();
  prueba::escribir_wav(ruta, pcm, 2, 48000);
  b.aplicar(cmd::Reproducir{ruta, 1.0f, 0});
  EmisorGrabador ev;
  std::optional<int> alarma_ms, fin_ms;
  for (int ms = 10; ms <= 19000; ms += 10) {
    b.tocar(1);
    revisar_silencio(*b.medidor, ev);
    for (auto& e : ev.eventos()) {
      if (e.nombre == "orquil://silencio-detectado" && !alarma_ms) alarma_ms = ms;
      if (e.nombre == "orquil://silencio-resuelto" && !fin_ms) fin_ms = ms;
    }
  }
  ASSERT_TRUE(alarma_ms && fin_ms);
  EXPECT_GE(*alarma_ms, 12000);
  EXPECT_LE(*alarma_ms, 12050);  // one publication late at most
  EXPECT_GE(*fin_ms, 17000);
  EXPECT_LE(*fin_ms, 17050);
}

TEST(Motor, LosNivelesSeLimitanAlAplicarseYLoNoFinitoEsCero) {
  struct Caso {
    ComandoMotor c;
    float EstadoMotor::*campo;
    float esperado;
  } casos[] = {
      {cmd::Volumen{3}, &EstadoMotor::volumen_local, 1.5f},
      {cmd::Volumen{-1}, &EstadoMotor::volumen_local, 0.0f},
      {cmd::Volumen{NAN}, &EstadoMotor::volumen_local, 0.0f},
      {cmd::Volumen{0.7f}, &EstadoMotor::volumen_local, 0.7f},
      {cmd::BajarMusica{-1}, &EstadoMotor::nivel_musica, 0.0f},
      {cmd::BajarMusica{2}, &EstadoMotor::nivel_musica, 1.0f},
      {cmd::VolumenTransmision{5}, &EstadoMotor::volumen_transmision, 2.0f},
      {cmd::VolumenTransmision{INFINITY}, &EstadoMotor::volumen_transmision, 0.0f},
  };
  for (auto& c : casos) {
    Banco b;
    b.aplicar(c.c);
    EXPECT_EQ((*b.e).*c.campo, c.esperado);
  }
  Banco b;
  b.aplicar(cmd::Reproducir{b.rampa("a.wav", 1), NAN, 0});
  EXPECT_EQ(b.e->pistas[0].volumen, 0.0f);
}

TEST(Motor, CartuchosSeDisparanYSeDetienenPorIdOTodos) {
  Banco b;
  auto r = b.rampa("c.wav", 3);
  b.aplicar(cmd::DispararCartucho{r, 1, 0.9f, 3.0f});
  b.aplicar(cmd::DispararCartucho{r, 2, 1.0f, 0.2f});
  b.aplicar(cmd::DispararCartucho{r, 2, 1.0f, 0.2f});
  ASSERT_EQ(b.e->cartuchos.size(), 3u);
  EXPECT_EQ(b.e->cartuchos[0].nivel_musica, 1.0f);
  EXPECT_EQ(b.e->cartuchos[0].pista.ganancia_suave, 0.9f);
  EXPECT_EQ(b.capa->aperturas().size(), 1u);  // a cartridge does not reopen the output
  b.aplicar(cmd::DetenerCartucho{7});
  for (auto& c : b.e->cartuchos) EXPECT_EQ(c.pista.paso, 0.0f);
  b.aplicar(cmd::DetenerCartucho{2});
  EXPECT_EQ(b.e->cartuchos[1].pista.paso, -1.0f / 12000.0f);
  EXPECT_EQ(b.e->cartuchos[2].pista.paso, 0.0f);  // only the first with that id
  b.aplicar(cmd::DetenerCartucho{std::nullopt});
  for (auto& c : b.e->cartuchos) EXPECT_LT(c.pista.paso, 0.0f);
  b.tocar(26);
  EXPECT_TRUE(b.e->cartuchos.empty());
}

TEST(Motor, LoQueSueltaLaSalidaSeLiberaEnElMotorNoEnLaSalida) {
  Banco b;
  b.aplicar(cmd::Reproducir{b.rampa("corto.wav", 0.05), 1.0f, 0});
  std::weak_ptr<FuenteAudio> f = b.e->pistas[0].fuente;
  b.tocar(10);
  ASSERT_TRUE(b.e->pistas[0].vacia());
  EXPECT_FALSE(f.expired());  // waiting in the bin
  b.motor->recoger();
  EXPECT_TRUE(f.expired());
}

TEST(Motor, ElHiloDelMotorTerminaCuandoNoQuedanEmisores) {
  CarpetaTemporal dir;
  auto capa = nula();
  auto e = std::make_shared<EstadoMotor>(48000);
  auto eventos = std::make_shared<EmisorGrabador>();
  auto par = std::make_unique<std::pair<EnviadorCanal<ComandoMotor>, ReceptorCanal<ComandoMotor>>>(
      crear_canal<ComandoMotor>());
  std::optional<EnviadorCanal<ComandoMotor>> tx(par->first);
  ReceptorCanal<ComandoMotor> rx(std::move(par->second));
  par.reset();  // from here `tx` is the only sender
  std::thread hilo([&, rx = std::move(rx)]() mutable {
    ejecutar_motor(PiezasMotor{e, capa, std::make_shared<SalidaElegida>(), std::make_shared<MedidorSilencio>(), eventos},
                   std::move(rx));
  });
  auto ruta = (dir / "a.wav").string();
  // Long enough that the pulls made while waiting (a millisecond of sound every few) leave tone.
  prueba::escribir_wav(ruta, prueba::tono(30, 440, 0.5, 1, 22050), 1, 22050);
  ASSERT_TRUE(tx->enviar(cmd::Reproducir{ruta, 1.0f, 0}).ok());
  ASSERT_TRUE(tx->enviar(cmd::Reproducir{(dir / "falta.wav").string(), 1.0f, 0}).ok());
  // The output keeps pulling while the test waits, as a card does, so however long a loaded machine
  // takes to report the missing file the watchdog never sees a stalled output to reopen.
  ASSERT_TRUE(prueba::esperar(
      [&] {
        capa->bombear(48);
        return !eventos->eventos("orquil://error-cancion").empty();
      },
      10000));
  ASSERT_EQ(eventos->eventos("orquil://error-cancion").size(), 1u);
  EXPECT_EQ(capa->aperturas().size(), 1u);  // at start only: a song played changes no card
  // The song plays: a mono 22.05 kHz tone arrives resampled, on both channels.
  auto s = capa->bombear(4800);
  float pico = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    pico = std::max(pico, std::abs(s[i]));
    ASSERT_EQ(s[i], s[i + 1]);
  }
  EXPECT_NEAR(pico, 0.5f, 0.02f);
  tx.reset();
  hilo.join();
  EXPECT_EQ(capa->flujos_abiertos(), 0u);
}

// A station's two threads of the air end with it: a process that opens and closes stations (the
// suites, a reload of the data folder) keeps no engine nor silence watchdog of one already gone.
TEST(Motor, ElMotorYElVigiaDelSilencioTerminanConSuEmisora) {
  auto cuantos = [](const std::string& nombre) {
    int n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string c;
      std::getline(std::ifstream(t.path() / "comm"), c);
      n += c == nombre;
    }
    return n;
  };
  const int motores = cuantos("motor"), vigias = cuantos("silencio");
  {
    prueba::ContextoPrueba c(true);
    ASSERT_TRUE(prueba::esperar([&] { return cuantos("motor") == motores + 1 && cuantos("silencio") == vigias + 1; },
                                10000));
  }
  EXPECT_TRUE(prueba::esperar([&] { return cuantos("motor") == motores && cuantos("silencio") == vigias; }, 10000))
      << "motores " << cuantos("motor") << " (antes " << motores << "), vigías " << cuantos("silencio") << " (antes "
      << vigias << ")";
}

// While its station lives the watchdog keeps looking, a second setup of that station included: the
// station keeps the first guard and drops the second's, which ends only the second watchdog.
TEST(Motor, ElVigiaDelSilencioAvisaMientrasSuEmisoraVive) {
  prueba::ContextoPrueba c(true);
  preparar_aplicacion(*c.ctx, c.medidor);
  c.medidor->muestras_por_segundo = 96000;
  c.medidor->muestras_silencio = 96000 * 11;
  EXPECT_TRUE(prueba::esperar([&] { return !c.eventos->eventos("orquil://silencio-detectado").empty(); }, 15000));
}


// Loads below the air (the decoder's background load, a lowered thread's) held where they stop
// between two objects, as a busy machine starves them, for as long as this lives or until soltar().
class CargasDetenidas {
 public:
  CargasDetenidas() {
    soltadas_ = false;
    detalle_diferida::costuras().entre_objetos = detener;
  }
  ~CargasDetenidas() { soltar(); }
  void soltar() {
    soltadas_ = true;
    soltadas_.notify_all();
  }
  static int detenidas() { return detenidas_.load(); }

 private:
  static void detener() {
    ++detenidas_;
    soltadas_.wait(false);
    --detenidas_;
  }
  static inline std::atomic<int> detenidas_{0};
  static inline std::atomic<bool> soltadas_{false};
};

// Whether a thread of this process waits on a futex now (a lock, a condition, an atomic wait).
bool esperando(pid_t hilo) {
  std::ifstream f("/proc/self/task/" + std::to_string(hilo) + "/syscall");
  std::string primera;
  f >> primera;
  return !primera.empty() && std::isdigit(static_cast<unsigned char>(primera[0])) && std::stol(primera) == SYS_futex;
}

bool hay_hilo(const std::string& nombre) {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string n;
    std::getline(std::ifstream(t.path() / "comm"), n);
    if (n == nombre) return true;
  }
  return false;
}

// A fresh process's first play and first broken file are the engine's own work: however far behind
// the decoder's background load is, and whatever waits for it below the air (an import measuring a
// song), they load what they need on their own thread and are heard, or reported, at once. Below
// the air the import gets the decoder from that play's load; the held background load then ends
// without loading anything more.
TEST(Motor, LaPrimeraCancionYElPrimerErrorNoEsperanALaCargaDeFondoDelDecodificador) {
  constexpr const char* kFormatos = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
  ASSERT_EQ(dlopen(kFormatos, RTLD_NOW | RTLD_NOLOAD), nullptr) << "el decodificador ya estaba cargado en este proceso";
  Banco b;
  const auto cancion = b.rampa("a.wav", 3);
  const auto roto = (b.dir / "roto.mp3").string();
  {
    std::ofstream f(roto, std::ios::binary);
    for (int i = 0; i < 5000; ++i) f.put(char((i * 7919) % 251));
  }
  std::atomic<pid_t> importa{0};
  std::atomic<int> medida{0};  // 1 measured, -1 failed
  std::jthread importacion;
  CargasDetenidas cargas;  // let go, however the test ends, before what waits for them is joined
  precargar_decodificador();
  ASSERT_TRUE(prueba::esperar([] { return CargasDetenidas::detenidas() > 0; }, 60000)) << "la carga de fondo no empezó";

  // Below the air: an import measuring the song, come while the background load is held.
  importacion = std::jthread([&] {
    bajar_prioridad_hilo_actual();
    importa = gettid();
    auto d = Decodificador::abrir_archivo(cancion);
    medida = d ? 1 : -1;
  });
  ASSERT_TRUE(prueba::esperar([&] { return importa.load() && esperando(importa.load()); }, 60000));

  auto abrir = [&](ComandoMotor c) {
    b.motor->aplicar(std::move(c));
    return prueba::esperar(
        [&] {
          b.motor->atender_aperturas();
          return !b.motor->abriendo();
        },
        60000);
  };
  ASSERT_TRUE(abrir(cmd::Reproducir{cancion, 1.0f, 0})) << "la primera canción esperó a la carga detenida";
  auto s = b.tocar(10);
  for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(s[2 * i], valor_rampa(i)) << i;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(abrir(cmd::Reproducir{roto, 1.0f, 0})) << "el primer archivo roto esperó a la carga detenida";
  testing::internal::GetCapturedStderr();
  auto ev = b.eventos->eventos("orquil://error-cancion");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].carga["mensaje"].get<std::string>().rfind("No se pudo decodificar el audio: ", 0), 0u) << ev[0].carga;
  EXPECT_GT(CargasDetenidas::detenidas(), 0) << "la carga de fondo ya no estaba detenida";

  EXPECT_TRUE(prueba::esperar([&] { return medida.load() != 0; }, 60000)) << "la importación sigue esperando";
  EXPECT_EQ(medida.load(), 1);
  cargas.soltar();
  EXPECT_TRUE(prueba::esperar([] { return !hay_hilo("carga-decod"); }, 60000)) << "la carga de fondo no terminó";
}

}  // namespace
}  // namespace orquil
