// The library's gain as it sounds on air: files of a given loudness and sample peak, made here,
// imported and measured as the page adds them, then played through the engine at the gain the
// song list hands the page, with the mix recorded from a null card the test pumps.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "audio/capa_nula.hpp"
#include "audio/decodificador.hpp"
#include "audio/motor.hpp"
#include "audio/motor/falsos.hpp"
#include "audio_fixturas.hpp"
#include "core/base.hpp"
#include "library/cancion.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

constexpr int kHz = 48000;
constexpr double kSegundos = 10;
// -1 dBFS: no gain may take a song's largest sample above it.
const double kTecho = std::pow(10.0, -1.0 / 20.0);
// A 16-bit file at full scale decodes to 32767/32768; the output clamps at 1.
constexpr double kPlenaEscala = 32767.0 / 32768.0;

enum class Rafaga { seno, ruido };

struct Caso {
  const char* nombre;
  double lufs;
  double pico;
  Rafaga rafaga;
  bool solo_izquierda;  // the hits on the left channel only: the channels' mean is half of them
  bool mp3;
};

// What the loudness meter says of interleaved stereo.
double lufs_de(const int16_t* pcm, const float* f, size_t frames) {
  ebur128_state* st = ebur128_init(2, kHz, EBUR128_MODE_I);
  if (pcm) ebur128_add_frames_short(st, pcm, frames);
  if (f) ebur128_add_frames_float(st, f, frames);
  double l = -HUGE_VAL;
  ebur128_loudness_global(st, &l);
  ebur128_destroy(&st);
  return l;
}

// Ten seconds of a two-tone bed with a 1 ms hit every second reaching `pico` exactly (a sine
// period or noise), the bed scaled until the whole measures `lufs`. The bed stays well under the
// hits, so the hits are the file's largest samples.
std::vector<int16_t> senal(const Caso& c) {
  const size_t F = size_t(kSegundos * kHz), golpe = kHz / 1000;
  std::vector<double> cama(F), golpes(golpe * 10);
  for (size_t f = 0; f < F; ++f)
    cama[f] = 0.7 * std::sin(2 * M_PI * 220 * double(f) / kHz) + 0.3 * std::sin(2 * M_PI * 1100 * double(f) / kHz);
  std::mt19937 gen(133);
  std::uniform_real_distribution<double> u(-1, 1);
  for (size_t i = 0; i < golpes.size(); ++i)
    golpes[i] = c.rafaga == Rafaga::seno ? std::sin(2 * M_PI * 1000 * double(i % golpe) / kHz) : u(gen);
  const double mayor = std::abs(
      *std::max_element(golpes.begin(), golpes.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }));
  auto muestra = [](double x) { return int16_t(std::clamp<long>(std::lround(x * 32768), -32768, 32767)); };
  std::vector<int16_t> pcm(2 * F);
  double a = 0.1;
  for (int vuelta = 0; vuelta < 8; ++vuelta) {
    for (size_t f = 0; f < F; ++f) {
      const size_t s = f % size_t(kHz), k = f / size_t(kHz);
      const bool en_golpe = s >= size_t(kHz) / 2 && s < size_t(kHz) / 2 + golpe;
      const double g = en_golpe ? c.pico * golpes[k * golpe + s - size_t(kHz) / 2] / mayor : 0;
      pcm[2 * f] = muestra(en_golpe ? g : a * cama[f]);
      pcm[2 * f + 1] = muestra(en_golpe && !c.solo_izquierda ? g : a * cama[f]);
    }
    a *= std::pow(10.0, (c.lufs - lufs_de(pcm.data(), nullptr, F)) / 20);
  }
  EXPECT_LT(a, c.pico / 2) << c.nombre;
  return pcm;
}

// The file as the program decodes it, in numbers: loudness, largest sample, samples at full scale.
struct Medida {
  double lufs = 0;
  double pico = 0;
  size_t plenas = 0;
};

Medida medir_archivo(const std::string& ruta) {
  auto d = Decodificador::abrir_archivo(ruta);
  EXPECT_TRUE(d) << ruta;
  if (!d) return {};
  EXPECT_EQ((*d)->info().canales, 2);
  EXPECT_EQ((*d)->info().frecuencia, kHz);
  std::vector<int16_t> s;
  for (;;) {
    auto n = (*d)->leer_s16(s);
    if (!n || *n == 0) break;
  }
  Medida m;
  m.lufs = lufs_de(s.data(), nullptr, s.size() / 2);
  for (int16_t x : s) {
    m.pico = std::max(m.pico, std::abs(double(x)) / 32768.0);
    m.plenas += std::abs(int(x)) >= 32767;
  }
  return m;
}

Medida medir_salida(const std::vector<float>& aire) {
  Medida m;
  m.lufs = lufs_de(nullptr, aire.data(), aire.size() / 2);
  for (float y : aire) {
    m.pico = std::max(m.pico, double(std::abs(y)));
    m.plenas += std::abs(y) >= kPlenaEscala;
  }
  return m;
}

// The engine with its card pumped here and its clock moved by the test, as the engine's own tests
// drive it: every block it mixes is the card's.
struct Aire {
  RelojPrueba reloj;
  std::shared_ptr<CapaNula> capa = [] {
    CapaNula::Ajustes a;
    a.salidas = {{"Consola", "consola", kHz, 2, true}};
    a.manual = true;
    return CapaNula::crear(a);
  }();
  std::shared_ptr<EstadoMotor> e = std::make_shared<EstadoMotor>(kHz, reloj.reloj());
  std::unique_ptr<Motor> motor;

  Aire() {
    auto salida = std::make_shared<SalidaElegida>();
    auto medidor = std::make_shared<MedidorSilencio>();
    auto eventos = std::make_shared<EmisorGrabador>();
    motor = std::make_unique<Motor>(PiezasMotor{e, capa, salida, medidor, eventos, {}}, false);
    motor->arrancar();
  }
  ~Aire() { motor.reset(); }

  // What the card carries while the song plays from its start at `ganancia`, to its end.
  std::vector<float> tocar(const std::string& ruta, float ganancia) {
    motor->aplicar(cmd::Reproducir{ruta, ganancia, 0});
    motor->esperar_aperturas();
    std::vector<float> todo;
    for (int i = 0; i < int(kSegundos * 100) + 20; ++i) {
      auto b = capa->bombear(kHz / 100);
      todo.insert(todo.end(), b.begin(), b.end());
      motor->lector().rellenar_todas();
      reloj.avanzar(10);
    }
    motor->aplicar(cmd::Detener{});
    return todo;
  }
};

const Caso kCasos[] = {
    // The recording the station heard clipped: quiet, with hits near full scale.
    {"clasica", -24.1, 0.93, Rafaga::seno, false, false},
    {"clasica_mp3", -24.1, 0.93, Rafaga::seno, false, true},
    {"golpes_a_la_izquierda", -24.1, 0.929, Rafaga::ruido, true, false},
    {"voz_con_transitorios", -20.0, 0.6, Rafaga::ruido, false, false},
    {"tranquila_sin_picos", -24.0, 0.3, Rafaga::ruido, false, false},
    {"muy_baja", -30.0, 0.2, Rafaga::seno, false, false},
    {"al_objetivo_casi_plena", -16.0, 0.99, Rafaga::ruido, false, false},
    {"fuerte_con_recortes", -12.0, 1.0, Rafaga::seno, false, false},
};

struct Preparado {
  std::string ruta;
  Medida archivo;
};

std::vector<Preparado> escribir_casos(const fs::path& carpeta) {
  std::vector<Preparado> v;
  for (const Caso& c : kCasos) {
    const auto pcm = senal(c);
    const auto ruta = (carpeta / (std::string(c.nombre) + (c.mp3 ? ".mp3" : ".wav"))).string();
    if (c.mp3) escribir_mp3(ruta, pcm, 2, kHz, 320);
    else escribir_wav(ruta, pcm, 2, kHz);
    v.push_back({ruta, medir_archivo(ruta)});
  }
  return v;
}

std::map<std::string, json> por_ruta(const json& canciones) {
  std::map<std::string, json> m;
  for (const auto& c : canciones) m[c["ruta"].get<std::string>()] = c;
  return m;
}

// Judges one song on air by what the card carried: never a sample past -1 dBFS (so none at full
// scale, whatever the file has), and as loud as the station's -16 LUFS where the peak allows it
// (within the gain's 0.3 .. 3.0), else right up to -1 dBFS.
void juzgar(const Caso& c, const Medida& archivo, const Medida& aire) {
  SCOPED_TRACE(::testing::Message() << c.nombre << ": archivo " << archivo.lufs << " LUFS, pico " << archivo.pico
                                    << ", " << archivo.plenas << " muestras a plena escala; al aire " << aire.lufs
                                    << " LUFS, pico " << aire.pico << ", " << aire.plenas << " a plena escala");
  EXPECT_EQ(aire.plenas, 0u);
  EXPECT_LE(aire.pico, kTecho * (1 + 1e-6));
  const double hacia_objetivo = std::clamp(std::pow(10.0, (-16.0 - archivo.lufs) / 20), 0.3, 3.0);
  if (archivo.pico * hacia_objetivo <= kTecho) {
    EXPECT_NEAR(aire.lufs, archivo.lufs + 20 * std::log10(hacia_objetivo), 0.2);
  } else {
    EXPECT_GT(aire.pico, kTecho * 0.998);
  }
}

}  // namespace

TEST(GananciaAlAire, NingunaGananciaLlevaUnaCancionAPlenaEscalaYLasDemasLleganAlObjetivo) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  const auto preparados = escribir_casos(dir.ruta());
  auto canciones = por_ruta(p.ok("importar_rutas", {{"rutas", {dir.ruta().string()}}}));
  ASSERT_EQ(canciones.size(), std::size(kCasos));
  Aire aire;
  for (size_t i = 0; i < std::size(kCasos); ++i) {
    const json& c = canciones[preparados[i].ruta];
    ASSERT_TRUE(c["ganancia"].is_number()) << c;
    const auto salida = medir_salida(aire.tocar(preparados[i].ruta, c["ganancia"].get<float>()));
    juzgar(kCasos[i], preparados[i].archivo, salida);
  }
}

// A song measured before the sample peak was kept has no sample peak stored: until it is measured
// again it is never raised, and the background analysis measures it again, after which it gets
// the gain its peak allows.
TEST(GananciaAlAire, UnaCancionMedidaAntesDeGuardarSuPicoNoSubeHastaMedirseOtraVez) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  const Caso& c = kCasos[0];
  const auto ruta = (dir / "antigua.wav").string();
  escribir_wav(ruta, senal(c), 2, kHz);
  const Medida archivo = medir_archivo(ruta);
  ASSERT_EQ(p.ok("importar_rutas", {{"rutas", {ruta}}}).size(), 1u);
  auto bd = std::move(abrir_base(*p.ctx)).valor();
  // As an older version left it: measured, with the channels' mean as its only peak.
  bd.ejecutar("UPDATE canciones SET pico_muestra = NULL");
  auto ganancia = [&] { return por_ruta(p.ok("obtener_biblioteca"))[ruta]["ganancia"].get<float>(); };
  EXPECT_EQ(ganancia(), 1.0f);
  Aire aire;
  const Medida antes = medir_salida(aire.tocar(ruta, ganancia()));
  EXPECT_EQ(antes.plenas, 0u);
  EXPECT_NEAR(antes.pico, archivo.pico, 1e-6);

  EXPECT_EQ(p.ok("analizar_biblioteca"), 1);
  EXPECT_NEAR(por_ruta(p.ok("obtener_biblioteca"))[ruta]["pico_muestra"].get<double>(), archivo.pico, 1e-9);
  juzgar(c, archivo, medir_salida(aire.tocar(ruta, ganancia())));
  EXPECT_EQ(p.ok("analizar_biblioteca"), 0);
}

// A mono file airs on both channels at full level. Each song, mono or stereo, quiet or loud, in
// each format, airs at the station's loudness as the card carries it, within half a unit of it and
// of each other (none of these is held back by its peak).
namespace {

// What the meter says of the file's own channels, a mono one heard once: the loudness a mono file
// was given before it was measured as it airs.
double lufs_plano(const std::vector<int16_t>& pcm, int canales) {
  ebur128_state* st = ebur128_init(unsigned(canales), kHz, EBUR128_MODE_I);
  ebur128_add_frames_short(st, pcm.data(), pcm.size() / size_t(canales));
  double l = -HUGE_VAL;
  ebur128_loudness_global(st, &l);
  ebur128_destroy(&st);
  return l;
}

// Ten seconds of a two-tone bed, each further channel a little quieter than the one before (as a
// stereo mix is), scaled until the file's own channels measure `lufs`.
std::vector<int16_t> cama(int canales, double lufs) {
  const size_t F = size_t(kSegundos * kHz);
  std::vector<double> x(F);
  for (size_t f = 0; f < F; ++f)
    x[f] = 0.7 * std::sin(2 * M_PI * 220 * double(f) / kHz) + 0.3 * std::sin(2 * M_PI * 1100 * double(f) / kHz);
  std::vector<int16_t> pcm(F * size_t(canales));
  double a = 0.1;
  for (int vuelta = 0; vuelta < 6; ++vuelta) {
    for (size_t f = 0; f < F; ++f)
      for (int c = 0; c < canales; ++c)
        pcm[f * size_t(canales) + size_t(c)] = int16_t(std::lround(a * (1 - 0.1 * c) * x[f] * 32767));
    a *= std::pow(10.0, (lufs - lufs_plano(pcm, canales)) / 20);
  }
  return pcm;
}

enum class Formato { wav, flac, mp3 };

struct CasoCanales {
  const char* nombre;
  int canales;
  double lufs;  // of the file's own channels
  Formato formato;
};

const CasoCanales kCanales[] = {
    {"mono_baja", 1, -26.0, Formato::wav},          {"mono_fuerte", 1, -10.0, Formato::wav},
    {"mono_flac", 1, -18.0, Formato::flac},         {"mono_mp3_baja", 1, -24.0, Formato::mp3},
    {"mono_mp3_fuerte", 1, -12.0, Formato::mp3},    {"estereo", 2, -20.0, Formato::wav},
    {"estereo_mp3_fuerte", 2, -12.0, Formato::mp3},
};

std::string escribir_caso(const fs::path& carpeta, const CasoCanales& c) {
  const auto pcm = cama(c.canales, c.lufs);
  const char* ext = c.formato == Formato::wav ? ".wav" : c.formato == Formato::flac ? ".flac" : ".mp3";
  const auto ruta = (carpeta / (std::string(c.nombre) + ext)).string();
  if (c.formato == Formato::wav) escribir_wav(ruta, pcm, c.canales, kHz);
  else if (c.formato == Formato::flac) escribir_con_ffmpeg(ruta, pcm, c.canales, kHz, "flac", "flac");
  else escribir_mp3(ruta, pcm, c.canales, kHz, 192);
  auto d = Decodificador::abrir_archivo(ruta);
  EXPECT_TRUE(d && (*d)->info().canales == c.canales) << ruta;
  return ruta;
}

// How loud each song airs at the gain the song list gives it.
std::map<std::string, double> al_aire(ContextoPrueba& p, Aire& aire, const std::vector<std::string>& rutas) {
  auto canciones = por_ruta(p.ok("obtener_biblioteca"));
  std::map<std::string, double> r;
  for (const auto& ruta : rutas) {
    const json& c = canciones[ruta];
    EXPECT_TRUE(c["ganancia"].is_number()) << c;
    if (!c["ganancia"].is_number()) continue;
    r[ruta] = medir_salida(aire.tocar(ruta, c["ganancia"].get<float>())).lufs;
  }
  return r;
}

double loudness_al_aire_marcada(Bd& bd, const std::string& ruta) {
  auto s = bd.consultar("SELECT loudness_al_aire FROM canciones WHERE ruta = ?1", ruta);
  return s.paso() ? double(s.entero(0)) : -1;
}

}  // namespace

TEST(GananciaAlAire, MonoYEstereoSuenanAlNivelDeLaEmisora) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  std::vector<std::string> rutas;
  for (const auto& c : kCanales) rutas.push_back(escribir_caso(dir.ruta(), c));
  p.ok("importar_rutas", {{"rutas", {dir.ruta().string()}}});
  Aire aire;
  const auto medidas = al_aire(p, aire, rutas);
  ASSERT_EQ(medidas.size(), rutas.size());
  double menor = HUGE_VAL, mayor = -HUGE_VAL;
  for (size_t i = 0; i < rutas.size(); ++i) {
    const double l = medidas.at(rutas[i]);
    EXPECT_NEAR(l, -16.0, 0.5) << kCanales[i].nombre;
    menor = std::min(menor, l);
    mayor = std::max(mayor, l);
  }
  EXPECT_LE(mayor - menor, 0.5);
}

// A station's library measured before: its mono songs carry the loudness of one channel heard once
// (3 dB under how they air). Opened by this version, only the songs that may be mono wait for a
// second measure, which the background analysis takes once; after it they air at the station's
// loudness like the rest.
TEST(GananciaAlAire, UnaCancionMonoMedidaAntesSeMideOtraVezEnSegundoPlano) {
  ContextoPrueba p;
  CarpetaTemporal dir;
  const CasoCanales mono{"mono_antigua", 1, -24.0, Formato::wav}, estereo{"estereo_antigua", 2, -20.0, Formato::wav};
  const std::string ruta_mono = escribir_caso(dir.ruta(), mono), ruta_estereo = escribir_caso(dir.ruta(), estereo);
  p.ok("importar_rutas", {{"rutas", {ruta_mono, ruta_estereo}}});
  {
    // As the older version left the file: no mark, the mono song measured as one channel heard once.
    auto bd = std::move(abrir_base(*p.ctx)).valor();
    bd.lote("ALTER TABLE canciones DROP COLUMN loudness_al_aire; PRAGMA user_version = 0;");
    bd.ejecutar("UPDATE canciones SET loudness_lufs = ?1 WHERE ruta = ?2", lufs_plano(cama(1, mono.lufs), 1),
                ruta_mono);
  }
  auto bd = std::move(abrir_base(*p.ctx)).valor();
  EXPECT_EQ(loudness_al_aire_marcada(bd, ruta_mono), 0);
  EXPECT_EQ(loudness_al_aire_marcada(bd, ruta_estereo), 1);
  Aire aire;
  const auto antes = al_aire(p, aire, {ruta_mono, ruta_estereo});
  EXPECT_NEAR(antes.at(ruta_mono), -13.0, 0.5);  // 3 dB over the station's loudness
  EXPECT_NEAR(antes.at(ruta_estereo), -16.0, 0.5);

  EXPECT_EQ(p.ok("analizar_biblioteca"), 1);
  EXPECT_EQ(loudness_al_aire_marcada(bd, ruta_mono), 1);
  const auto despues = al_aire(p, aire, {ruta_mono, ruta_estereo});
  EXPECT_NEAR(despues.at(ruta_mono), -16.0, 0.5);
  EXPECT_NEAR(despues.at(ruta_estereo), -16.0, 0.5);
  EXPECT_NEAR(despues.at(ruta_mono), despues.at(ruta_estereo), 0.5);
  // Once.
  EXPECT_EQ(p.ok("analizar_biblioteca"), 0);
}

}  // namespace orquil::prueba
