// The mixer's arithmetic, block by block, with sources whose samples are known.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>

#include "audio/mezclador.hpp"
#include "falsos.hpp"

namespace orquil {
namespace {

using prueba::FuenteFalsa;
using prueba::RelojPrueba;

constexpr size_t F = 480;

struct Mesa {
  RelojPrueba reloj;
  std::shared_ptr<EstadoMotor> e = std::make_shared<EstadoMotor>(48000, reloj.reloj());
  FuenteMezcla mezcla{e};

  // Puts a source in a slot at steady full level with the given own gain.
  std::shared_ptr<FuenteFalsa> poner(Pista& p, std::shared_ptr<FuenteFalsa> f, float volumen = 1.0f) {
    (void)p.poner(f, volumen, 1.0f, 0.0f, 1.0f, volumen);
    return f;
  }
  CartuchoSonando& cartucho(uint64_t id, float nivel_musica, std::shared_ptr<FuenteAudio> f) {
    CartuchoSonando c;
    (void)c.pista.poner(std::move(f), 1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
    c.id = id;
    c.nivel_musica = nivel_musica;
    e->cartuchos.push_back(std::move(c));
    return e->cartuchos.back();
  }
  const std::vector<float>& bloque() {
    mezcla.mezclar_bloque();
    return mezcla.salida();
  }
};

TEST(Mezclador, SinFuentesSuenaSilencioYLasTomasRecibenSilencio) {
  Mesa m;
  auto [id, toma] = m.e->registrar_toma();
  m.reloj.avanzar(37);
  auto& b = m.bloque();
  ASSERT_EQ(b.size(), 960u);
  for (float v : b) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(m.e->ultimo_bloque_ms.load(), 37u);
  m.reloj.avanzar(10);
  m.bloque();
  EXPECT_EQ(m.e->ultimo_bloque_ms.load(), 47u);
  std::vector<int16_t> t(4000, 1);
  ASSERT_EQ(toma->tomar(t.data(), t.size()), 1920u);
  for (size_t i = 0; i < 1920; ++i) EXPECT_EQ(t[i], 0);
}

// The music gain at the first frame of each block is the duck reached by the previous block.
std::vector<float> ganancias_de_musica(Mesa& m, int bloques) {
  std::vector<float> v;
  for (int i = 0; i < bloques; ++i) v.push_back(m.bloque()[0] / 0.5f);
  return v;
}

TEST(Mezclador, UnCartuchoBajaLaMusica007PorBloqueYLaDevuelveAlTerminar) {
  Mesa m;
  m.poner(m.e->pistas[0], FuenteFalsa::continua(0.5f, 0.5f));
  m.cartucho(1, 0.3f, FuenteFalsa::continua(0.0f, 0.0f));
  auto g = ganancias_de_musica(m, 12);
  const float esperado[] = {1.0f, 0.93f, 0.86f, 0.79f, 0.72f, 0.65f, 0.58f, 0.51f, 0.44f, 0.37f, 0.3f, 0.3f};
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(g[i], esperado[i], 1e-5f) << "bloque " << i;

  // Stopped: it still ducks while it fades out (0.25 s = 25 blocks), then the music comes back.
  m.e->cartuchos[0].pista.desvanecer(0.25f, 48000);
  int bloques = 0;
  for (; !m.e->cartuchos.empty() && bloques < 40; ++bloques) EXPECT_NEAR(m.bloque()[0] / 0.5f, 0.3f, 1e-5f);
  EXPECT_NEAR(bloques, 25, 1);  // 12000 frames
  g = ganancias_de_musica(m, 12);
  for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(g[i], std::min(1.0f, 0.3f + 0.07f * float(i)), 1e-5f) << i;
}

TEST(Mezclador, DosCartuchosBajanLaMusicaAlMasBajo) {
  Mesa m;
  m.poner(m.e->pistas[1], FuenteFalsa::continua(0.5f, 0.5f));
  m.cartucho(1, 0.5f, FuenteFalsa::continua(0, 0));
  m.cartucho(2, 0.2f, FuenteFalsa::continua(0, 0));
  auto g = ganancias_de_musica(m, 16);
  EXPECT_NEAR(g.back(), 0.2f, 1e-5f);
}

TEST(Mezclador, LosCartuchosYElMicrofonoNoSeBajanNiLosAfectaElNivelDeMusica) {
  Mesa m;
  m.e->nivel_musica = 0.0f;
  m.e->musica_previa = 0.0f;
  m.cartucho(1, 0.0f, FuenteFalsa::continua(0.25f, 0.25f));
  m.poner(m.e->microfono, FuenteFalsa::continua(0.125f, 0.125f));
  m.poner(m.e->pistas[0], FuenteFalsa::continua(0.5f, 0.5f));
  for (int i = 0; i < 3; ++i) m.bloque();
  EXPECT_FLOAT_EQ(m.bloque()[0], 0.375f);
}

// Card = mix x local gain, taps = mix x transmission gain: each setting leaves the other alone.
TEST(Mezclador, GananciaLocalYDeTransmisionSonIndependientes) {
  struct Caso {
    float local, transmision;
    bool silenciar;
    float tarjeta;
    int16_t toma;
  } casos[] = {
      {1.0f, 1.0f, false, 0.5f, 16383},  {0.0f, 1.0f, false, 0.0f, 16383}, {1.0f, 0.0f, false, 0.5f, 0},
      {1.5f, 2.0f, false, 0.75f, 32767}, {1.0f, 1.0f, true, 0.0f, 16383},
  };
  for (const auto& c : casos) {
    Mesa m;
    auto [id, toma] = m.e->registrar_toma();
    m.poner(m.e->pistas[0], FuenteFalsa::continua(0.5f, 0.5f));
    m.e->volumen_local = c.local;
    m.e->volumen_transmision = c.transmision;
    m.e->silenciar_local = c.silenciar;
    auto& primero = m.bloque();  // the ramp from the previous gains runs over this block
    EXPECT_FLOAT_EQ(primero[0], 0.5f);
    EXPECT_FLOAT_EQ(primero[958], std::min(1.0f, 0.5f * (1.0f + (c.local * (c.silenciar ? 0 : 1) - 1.0f) * 479 / 480)));
    auto& b = m.bloque();
    for (float v : b) ASSERT_FLOAT_EQ(v, c.tarjeta) << c.local << " " << c.transmision;
    std::vector<int16_t> t(1920);
    ASSERT_EQ(toma->tomar(t.data(), t.size()), 1920u);
    for (size_t i = 960; i < 1920; ++i) ASSERT_EQ(t[i], c.toma) << c.local << " " << c.transmision;
  }
}

TEST(Mezclador, LaSumaSeRecortaEnLaTarjetaYEnLasTomas) {
  struct Caso {
    float a, b;
    float tarjeta;
    int16_t toma;
  } casos[] = {
      {1.0f, 0.5f, 1.0f, 32767},     {-1.0f, -0.5f, -1.0f, -32767}, {1.0f, 0.0f, 1.0f, 32767},
      {-1.0f, 0.0f, -1.0f, -32767},  {0.25f, 0.0f, 0.25f, 8191},    {-0.25f, 0.0f, -0.25f, -8191},
      {NAN, 0.5f, 0.0f, 0},
  };
  for (const auto& c : casos) {
    Mesa m;
    auto [id, toma] = m.e->registrar_toma();
    m.poner(m.e->pistas[0], FuenteFalsa::continua(c.a, c.a));
    m.poner(m.e->pistas[1], FuenteFalsa::continua(c.b, c.b));
    auto& b = m.bloque();
    EXPECT_EQ(b[0], c.tarjeta) << c.a << "+" << c.b;
    EXPECT_EQ(b[959], c.tarjeta) << c.a << "+" << c.b;
    int16_t t[2];
    ASSERT_EQ(toma->tomar(t, 2), 2u);
    EXPECT_EQ(t[0], c.toma) << c.a << "+" << c.b;
  }
}

TEST(Mezclador, FundidoCruzadoDeDosSegundosAvanzaUnNoventaiseismilavoPorFrame) {
  Mesa m;
  auto sale = m.poner(m.e->pistas[0], FuenteFalsa::continua(1.0f, 1.0f));
  auto entra = FuenteFalsa::continua(1.0f, 1.0f);
  Pista& vieja = m.e->pistas[0];
  Pista& nueva = m.e->pistas[1];
  vieja.desvanecer(2.0f, 48000);
  EXPECT_EQ(vieja.paso, -1.0f / 96000.0f);
  (void)nueva.poner(entra, 1.0f, 0.0f, 1.0f / 96000.0f, 1.0f, 0.0f);

  size_t bloques = 0;
  while (!vieja.vacia() && bloques < 300) {
    m.bloque();
    ++bloques;
  }
  ASSERT_TRUE(vieja.vacia());
  // The outgoing deck is emptied at the frame where its level, stepping in 32-bit float, reaches 0
  // (that frame unmixed). Float steps of 1/96000 drift by about 0.1 % over the fade.
  float nivel = 1.0f;
  size_t frame = 0;
  while (true) {
    nivel += -1.0f / 96000.0f;
    if (nivel <= 0.0f) break;
    ++frame;
  }
  EXPECT_NEAR(double(sale->leidos), double(frame), 2.0);
  EXPECT_NEAR(double(sale->leidos), 96000.0, 96000 * 0.002);
  EXPECT_EQ(m.e->papelera.size(), 1u);
  EXPECT_NEAR(double(nueva.nivel), double(entra->leidos) / 96000.0, 2.0 / 96000.0);
  m.bloque();
  EXPECT_EQ(nueva.nivel, 1.0f);
  EXPECT_EQ(nueva.paso, 0.0f);
}

// Once a fade is over and the smoother has stopped moving, every block is still exactly what the
// per-frame rule gives (level step, smoother step, ramp times smoothed gain), on the card and in
// the tap: for slots that started at rest and slots that faded in, under steady and moving music
// gains.
TEST(Mezclador, UnaPistaEnReposoSuenaComoLaReglaFramePorFrame) {
  struct Caso {
    float volumen, nivel_inicial, fundido_s, musica;
  } casos[] = {{1.0f, 1.0f, 0.0f, 1.0f},
               {0.5f, 0.0f, 0.5f, 1.0f},
               {0.8f, 0.0f, 0.2f, 0.6f},
               {1.3f, 0.0f, 1.0f, 1.0f},
               {0.7f, 1.0f, 0.0f, 0.3f}};
  for (auto c : casos) {
    Mesa m;
    auto toma = m.e->registrar_toma().second;
    auto f = FuenteFalsa::contador();
    Pista& p = m.e->pistas[0];
    (void)p.poner(f, c.volumen, c.nivel_inicial, 0.0f, 1.0f, c.volumen * c.nivel_inicial);
    if (c.fundido_s > 0) p.fundir_entrada(c.fundido_s, 48000);
    m.e->nivel_musica = c.musica;
    for (int i = 0; i < 300; ++i) m.bloque();  // 3 s: the fade, the smoother's tail, the music level
    ASSERT_EQ(p.paso, 0.0f);
    for (int bloque = 0; bloque < 3; ++bloque) {
      if (bloque == 2) m.e->nivel_musica = c.musica * 0.5f;  // a ramp across the block: the per-frame path
      const float g0 = m.e->atenuacion * m.e->musica_previa, g1 = m.e->atenuacion * m.e->nivel_musica;
      float suave = p.ganancia_suave;
      const size_t primero = f->leidos;
      toma->vaciar();
      const auto& b = m.bloque();
      std::vector<int16_t> t(960);
      ASSERT_EQ(toma->tomar(t.data(), t.size()), 960u);
      for (size_t i = 0; i < 960; ++i) {
        const size_t k = i / 2;
        if (i % 2 == 0) suave += (c.volumen * p.nivel - suave) * 0.004f;
        const float g = (g0 + (g1 - g0) * float(k) / 480.0f) * suave;
        const float mezcla = 0.0f + float(2 * (primero + k) + i % 2) * 1e-7f * g;
        ASSERT_EQ(b[i], a_salida(mezcla)) << c.volumen << " bloque " << bloque << " muestra " << i;
        ASSERT_EQ(t[i], a_toma(mezcla)) << c.volumen << " bloque " << bloque << " muestra " << i;
      }
      ASSERT_EQ(p.ganancia_suave, suave);
    }
  }
}

TEST(Mezclador, UnaFuenteYaEnCeroSeVaciaEnElFrameSiguiente) {
  Mesa m;
  auto f = m.poner(m.e->microfono, FuenteFalsa::continua(1, 1));
  m.e->microfono.nivel = 0.0f;
  m.e->microfono.desvanecer(3.0f, 48000);
  EXPECT_EQ(m.e->microfono.paso, -1.0f);
  m.bloque();
  EXPECT_TRUE(m.e->microfono.vacia());
  EXPECT_EQ(f->leidos, 0u);
}

TEST(Mezclador, UnaPistaPausadaRetomaExactamenteDondeQuedo) {
  // Reference: five blocks of a counter source played through.
  Mesa ref;
  ref.poner(ref.e->pistas[0], FuenteFalsa::contador(), 0.8f);
  ref.e->pistas[0].ganancia_suave = 0.2f;  // smoothing still moving when paused
  std::vector<std::vector<float>> esperado;
  for (int i = 0; i < 5; ++i) esperado.push_back(ref.bloque());

  Mesa m;
  m.poner(m.e->pistas[0], FuenteFalsa::contador(), 0.8f);
  m.e->pistas[0].ganancia_suave = 0.2f;
  std::vector<std::vector<float>> oido;
  for (int i = 0; i < 2; ++i) oido.push_back(m.bloque());
  m.e->pistas[0].estado = EstadoPista::pausada;
  for (int i = 0; i < 4; ++i)
    for (float v : m.bloque()) ASSERT_EQ(v, 0.0f);
  m.e->pistas[0].estado = EstadoPista::sonando;
  for (int i = 0; i < 3; ++i) oido.push_back(m.bloque());
  ASSERT_EQ(oido.size(), esperado.size());
  for (size_t i = 0; i < oido.size(); ++i)
    EXPECT_EQ(std::memcmp(oido[i].data(), esperado[i].data(), 960 * sizeof(float)), 0) << "bloque " << i;
}

TEST(Mezclador, UnCartuchoQueTerminaSeQuitaYElSiguienteSuenaEnSuLugar) {
  Mesa m;
  m.cartucho(1, 1.0f, FuenteFalsa::continua(0.25f, 0.25f, 100));
  m.cartucho(2, 1.0f, FuenteFalsa::continua(0.5f, 0.5f));
  auto& b = m.bloque();
  EXPECT_FLOAT_EQ(b[2 * 99], 0.75f);
  EXPECT_FLOAT_EQ(b[2 * 100], 0.5f);  // frames after its end are not mixed
  ASSERT_EQ(m.e->cartuchos.size(), 1u);
  EXPECT_EQ(m.e->cartuchos[0].id, 2u);
}

TEST(Mezclador, UnaFuenteAtrasadaDejaSilencioSinTerminar) {
  Mesa m;
  auto f = m.poner(m.e->pistas[0], FuenteFalsa::continua(0.5f, 0.5f));
  f->retener = 100;
  auto& b = m.bloque();
  EXPECT_FLOAT_EQ(b[2 * 99], 0.5f);
  EXPECT_EQ(b[2 * 100], 0.0f);
  EXPECT_FALSE(m.e->pistas[0].vacia());
}

TEST(Mezclador, LaTomaGuardaSoloLoUltimoYSiempreEnPares) {
  Mesa m;
  m.bloque();  // before the tap exists: never reaches it
  auto [id, toma] = m.e->registrar_toma();
  m.poner(m.e->pistas[0], FuenteFalsa::contador());
  const size_t doce_f = 12 * 48000;
  const size_t bloques = doce_f / 960 + 5;
  for (size_t i = 0; i < bloques; ++i) m.bloque();
  EXPECT_EQ(toma->disponibles(), doce_f);
  std::vector<int16_t> t(doce_f + 1);
  int16_t primero;
  ASSERT_EQ(toma->tomar(&primero, 1), 1u);  // a consumer that took an odd count
  m.bloque();
  EXPECT_EQ(toma->disponibles(), doce_f + 1);
  ASSERT_EQ(toma->tomar(t.data(), t.size()), doce_f + 1);
  // The newest samples are kept: the last one is the right channel of the last frame mixed.
  float ultimo = float(2 * ((bloques + 1) * F - 1) + 1) * 1e-7f;
  EXPECT_EQ(t.back(), int16_t(ultimo * 32767.0f));
  m.e->quitar_toma(id);
  EXPECT_TRUE(m.e->tomas.empty());
}

// The tap against a plain queue that follows its rules: appends of any block size, takes of odd
// sizes with and without the cut, many times round the ring, so every wrap of either copy shows.
TEST(Mezclador, LaTomaEntregaCadaMuestraEnOrdenAlDarLaVueltaAlAnillo) {
  TomaStreaming toma(100);  // keeps the newest 1,200 samples
  const size_t retener = 1200;
  std::deque<int16_t> modelo;
  std::mt19937 azar(7);
  int16_t siguiente = 0;
  std::vector<int16_t> entrada, salida(2000);
  for (int vuelta = 0; vuelta < 4000; ++vuelta) {
    entrada.resize(azar() % (EstadoMotor::kMuestrasBloque + 1));
    for (auto& v : entrada) v = siguiente++;
    toma.agregar(entrada.data(), entrada.size());
    modelo.insert(modelo.end(), entrada.begin(), entrada.end());
    if (modelo.size() > retener) modelo.erase(modelo.begin(), modelo.end() - std::ptrdiff_t(retener + modelo.size() % 2));
    if (vuelta % 3 == 0) continue;  // let it fill now and then, up to the retention rule
    const size_t maximo = azar() % salida.size();
    size_t n;
    if (vuelta % 2) {
      n = toma.tomar(salida.data(), maximo);
    } else {
      auto [tomadas, quedan] = toma.tomar_y_recortar(salida.data(), maximo, 900, 300);
      n = tomadas;
      ASSERT_EQ(quedan, std::min(modelo.size() - n, modelo.size() - n > 900 ? size_t(300) : SIZE_MAX));
    }
    ASSERT_EQ(n, std::min(maximo, modelo.size()));
    ASSERT_TRUE(std::equal(salida.begin(), salida.begin() + std::ptrdiff_t(n), modelo.begin())) << "vuelta " << vuelta;
    modelo.erase(modelo.begin(), modelo.begin() + std::ptrdiff_t(n));
    if (vuelta % 2 == 0 && modelo.size() > 900) modelo.erase(modelo.begin(), modelo.end() - 300);
    ASSERT_EQ(toma.disponibles(), modelo.size());
  }
}

TEST(Mezclador, ElCallbackRecibeLaMismaSecuenciaPidaLoQuePida) {
  Mesa a, b;
  a.poner(a.e->pistas[0], FuenteFalsa::contador());
  b.poner(b.e->pistas[0], FuenteFalsa::contador());
  std::vector<float> seguido;
  for (int i = 0; i < 3; ++i) {
    auto& x = a.bloque();
    seguido.insert(seguido.end(), x.begin(), x.end());
  }
  std::vector<float> troceado(seguido.size());
  size_t hecho = 0;
  for (size_t trozo : {1, 100, 479, 441, 419}) {
    b.mezcla.rellenar(troceado.data() + hecho * 2, trozo);
    hecho += trozo;
  }
  ASSERT_EQ(hecho, 3 * F);
  EXPECT_EQ(std::memcmp(seguido.data(), troceado.data(), seguido.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace orquil
