// What the engine says of each start: the start with its row and record, handed to the writer at
// the instant the track goes into the mix (never for a file that does not open, nor for one asked
// to start past its end), and the decks' state a page taking over reads instead of guessing.
#include <gtest/gtest.h>

#include <mutex>

#include "apoyo.hpp"
#include "audio/capa_nula.hpp"
#include "audio/motor.hpp"
#include "audio_fixturas.hpp"
#include "falsos.hpp"

namespace orquil {
namespace {

using prueba::CarpetaTemporal;
using prueba::RelojPrueba;

// Keeps what the engine hands over, as the real writer would before writing it elsewhere.
struct AnotadorGrabador : AnotadorArranques {
  std::mutex m;
  std::vector<ArranqueMotor> v;
  void anotar(ArranqueMotor a) override {
    std::lock_guard lk(m);
    v.push_back(std::move(a));
  }
};

constexpr int64_t kPared = 1'768'500'000'000;  // the program's wall clock when the test clock reads 1'000'000

struct Banco {
  CarpetaTemporal dir;
  RelojPrueba reloj;
  std::shared_ptr<CapaNula> capa = [] {
    CapaNula::Ajustes a;
    a.salidas = {{"Tarjeta principal", "principal", 48000, 2, true}};
    a.manual = true;
    return CapaNula::crear(a);
  }();
  std::shared_ptr<EstadoMotor> e = std::make_shared<EstadoMotor>(48000, reloj.reloj());
  std::shared_ptr<EmisorGrabador> eventos = std::make_shared<EmisorGrabador>();
  std::shared_ptr<AnotadorGrabador> anotados = std::make_shared<AnotadorGrabador>();
  std::shared_ptr<EstadoPletinas> pletinas = std::make_shared<EstadoPletinas>();
  std::unique_ptr<Motor> motor;

  Banco() {
    PiezasMotor p{e, capa, std::make_shared<SalidaElegida>(), std::make_shared<MedidorSilencio>(), eventos};
    p.anotador = anotados;
    p.pletinas = pletinas;
    p.reloj_pared = [m = reloj.ms] { return kPared + m->load() - 1'000'000; };
    motor = std::make_unique<Motor>(std::move(p), false);
    motor->arrancar();
  }
  ~Banco() { motor.reset(); }
  std::string wav(const std::string& nombre, double segundos) {
    auto r = (dir / nombre).string();
    prueba::escribir_wav(r, prueba::rampa(size_t(segundos * 48000), 2), 2, 48000);
    return r;
  }
  void aplicar(ComandoMotor c) {
    motor->aplicar(std::move(c));
    motor->esperar_aperturas();
  }
  std::vector<ArranqueMotor> arranques() {
    std::lock_guard lk(anotados->m);
    return anotados->v;
  }
};

DatosEmision datos(const std::string& titulo, std::optional<int64_t> cancion = 4) {
  DatosEmision d;
  d.titulo = titulo;
  d.artista = "Artista";
  d.categoria = "Música";
  d.tipo = "cancion";
  d.origen = "automatico";
  d.cancion_id = cancion;
  d.duracion = 180.0;
  return d;
}

Emision de_fila(std::optional<int64_t> fila, DatosEmision d, std::optional<double> salida = std::nullopt) {
  Emision e;
  e.fila_id = fila;
  e.datos = std::move(d);
  e.salida = salida;
  return e;
}

}  // namespace

// Every way a file goes on air (a song, a crossfade, a cartridge) hands its start over as it goes
// into the mix, with its row, its record and the instant on the page's timeline; a file that does
// not open, or a play that carries no record, hands nothing.
TEST(ArranquesMotor, CadaArranqueQueSuenaSeEntregaConSuFilaYNingunoQueNoAbre) {
  Banco b;
  const auto a = b.wav("a.wav", 3), c = b.wav("c.wav", 2);
  const auto falta = (b.dir / "no existe.mp3").string();
  struct Caso {
    const char* nombre;
    ComandoMotor mensaje;
    std::optional<int64_t> fila;  // the row handed over; nothing handed when `entrega` is false
    bool entrega;
    bool cartucho;
  };
  Emision adelantada = de_fila(12, datos("Cruce"));
  adelantada.adelanto_reloj_ms = -3'600'000;  // a page whose clock runs an hour behind
  adelantada.desfase_min = -240;
  const Caso casos[] = {
      {"reproducir con su fila", cmd::Reproducir{a, 1, 0, de_fila(11, datos("Antes"), 171.0)}, 11, true, false},
      {"cruzar en la página de otro reloj", cmd::Cruzar{a, 2, 1, 0, adelantada}, 12, true, false},
      {"una canción sin fila (a mano)", cmd::Reproducir{a, 1, 0, de_fila(std::nullopt, datos("Suelta"))}, std::nullopt,
       true, false},
      {"un cartucho", cmd::DispararCartucho{c, 7, 1, 1, de_fila(std::nullopt, datos("Jingle", 9))}, std::nullopt, true,
       true},
      {"un archivo que no abre", cmd::Reproducir{falta, 1, 0, de_fila(13, datos("Rota"))}, 13, false, false},
      {"un cruce a un archivo que no abre", cmd::Cruzar{falta, 2, 1, 0, de_fila(14, datos("Rota"))}, 14, false, false},
      {"un cartucho que no abre", cmd::DispararCartucho{falta, 8, 1, 1, de_fila(std::nullopt, datos("Roto"))},
       std::nullopt, false, true},
      {"sin registro (una prueba)", cmd::Reproducir{a, 1, 0}, std::nullopt, false, false},
      {"pedida después del final de su archivo", cmd::Reproducir{a, 1, 60, de_fila(15, datos("Más allá"))}, 15, false,
       false},
      {"un cruce pedido después del final", cmd::Cruzar{a, 2, 1, 30, de_fila(16, datos("Más allá"))}, 16, false, false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nombre);
    const size_t antes = b.arranques().size();
    b.reloj.avanzar(1000);
    testing::internal::CaptureStderr();
    b.aplicar(k.mensaje);
    (void)testing::internal::GetCapturedStderr();
    auto v = b.arranques();
    ASSERT_EQ(v.size(), antes + (k.entrega ? 1 : 0));
    if (!k.entrega) continue;
    const ArranqueMotor& s = v.back();
    EXPECT_EQ(s.fila_id, k.fila);
    EXPECT_EQ(s.cartucho, k.cartucho);
    const int64_t pared = kPared + b.reloj.ms->load() - 1'000'000;
    EXPECT_EQ(s.inicio_ms, std::get_if<cmd::Cruzar>(&k.mensaje) ? pared - 3'600'000 : pared);
    if (std::get_if<cmd::Cruzar>(&k.mensaje)) {
      EXPECT_EQ(s.desfase_min, -240);
    }
    const Emision& e = std::visit(
        [](const auto& m) -> const Emision& {
          if constexpr (requires { m.emision; }) return m.emision;
          else throw std::logic_error("sin emisión");
        },
        k.mensaje);
    EXPECT_EQ(s.datos.titulo, e.datos->titulo);
    EXPECT_EQ(s.datos.cancion_id, e.datos->cancion_id);
  }
}

// The decks answer what plays: the track with its row, record, start and mix point, where it is
// now (a pause stops the count), the one fading out under it after a crossfade, and nothing once
// stopped; each change is told to the pages at once.
TEST(ArranquesMotor, LasPletinasDicenQueSuenaConSuFilaSuInicioYSuMezcla) {
  Banco b;
  const auto a = b.wav("a.wav", 30), c = b.wav("c.wav", 30);
  b.aplicar(cmd::Reproducir{a, 1, 2.5f, de_fila(21, datos("Antes"), 171.0)});
  auto k = b.pletinas->copia();
  ASSERT_TRUE(k.actual);
  EXPECT_EQ(k.actual->ruta, a);
  EXPECT_EQ(k.actual->fila_id, 21);
  EXPECT_EQ(k.actual->salida, 171.0);
  EXPECT_EQ(k.actual->inicio_ms, kPared);
  EXPECT_DOUBLE_EQ(k.actual->posicion(kPared + 4000), 6.5);
  EXPECT_FALSE(k.saliendo);

  b.reloj.avanzar(4000);
  b.aplicar(cmd::Pausar{});
  b.reloj.avanzar(10000);
  k = b.pletinas->copia();
  EXPECT_TRUE(k.actual->pausada);
  EXPECT_DOUBLE_EQ(k.actual->posicion(kPared + 14000), 6.5);
  b.aplicar(cmd::Reanudar{});
  k = b.pletinas->copia();
  EXPECT_FALSE(k.actual->pausada);
  EXPECT_DOUBLE_EQ(k.actual->posicion(kPared + 15000), 7.5);

  b.aplicar(cmd::Cruzar{c, 2, 1, 0, de_fila(22, datos("Ahora"), 120.0)});
  k = b.pletinas->copia();
  ASSERT_TRUE(k.actual && k.saliendo);
  EXPECT_EQ(k.actual->fila_id, 22);
  EXPECT_EQ(k.saliendo->fila_id, 21);
  EXPECT_EQ(k.actual->inicio_ms, kPared + 14000);

  b.aplicar(cmd::Detener{});
  EXPECT_FALSE(b.pletinas->copia().actual);

  std::vector<json> dichas;
  for (const auto& e : b.eventos->eventos("orquil://pletinas")) dichas.push_back(e.carga["actual"]);
  ASSERT_EQ(dichas.size(), 5u);  // start, pause, resume, crossfade, stop
  EXPECT_EQ(dichas[0]["fila_id"], 21);
  EXPECT_EQ(dichas[0]["registro"]["titulo"], "Antes");
  EXPECT_EQ(dichas[1]["pausada"], true);
  EXPECT_EQ(dichas[3]["fila_id"], 22);
  EXPECT_EQ(dichas[3]["salida"], 120.0);
  EXPECT_EQ(dichas[4], json(nullptr));
}

}  // namespace orquil
