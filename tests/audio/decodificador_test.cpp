#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "library/mp3_editado.hpp"

namespace orquil::prueba {
namespace {

std::vector<int16_t> decodificar_s16(Decodificador& d) {
  std::vector<int16_t> v;
  while (true) {
    auto r = d.leer_s16(v);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r || *r == 0) return v;
  }
}

std::vector<float> decodificar_f32(Decodificador& d, int frecuencia) {
  std::vector<float> v;
  while (true) {
    auto r = d.leer_estereo_f32(v, frecuencia);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r || *r == 0) return v;
  }
}

// Dominant frequency of the first channel by counting upward crossings, with hysteresis so a lossy
// codec's noise around zero does not count twice.
double frecuencia_dominante(const std::vector<float>& estereo, int frecuencia) {
  // Measured between the first and the last crossing: encoder priming and padding do not count.
  size_t cruces = 0, primero = 0, ultimo = 0;
  bool abajo = false;
  for (size_t i = 0; i < estereo.size(); i += 2) {
    if (estereo[i] < -0.1f) abajo = true;
    if (abajo && estereo[i] > 0.1f) {
      if (cruces++ == 0) primero = i / 2;
      ultimo = i / 2;
      abajo = false;
    }
  }
  return cruces < 2 ? 0 : (cruces - 1) / (double(ultimo - primero) / frecuencia);
}

class MemoriaSinBusqueda : public LectorBytes {
 public:
  explicit MemoriaSinBusqueda(std::string datos) : d_(std::move(datos)) {}
  long leer(uint8_t* destino, size_t cap) override {
    size_t n = std::min(cap, d_.size() - pos_);
    std::memcpy(destino, d_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string d_;
  size_t pos_ = 0;
};

std::string leer_todo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct CasoFormato {
  const char* nombre;
  const char* archivo;
  const char* codificador;  // nullptr: WAV by code, "lame": LAME
  const char* muxer;
  int frecuencia;
  int canales;
  const char* formato;  // demuxer name the decoder reports
  bool sin_perdida;
};

const CasoFormato kFormatos[] = {
    {"wav", "t.wav", nullptr, nullptr, 44100, 2, "wav", true},
    {"mp3", "t.mp3", "lame", nullptr, 44100, 2, "mp3", false},
    {"mp3_mono", "m.mp3", "lame", nullptr, 22050, 1, "mp3", false},
    {"flac", "t.flac", "flac", "flac", 48000, 2, "flac", true},
    {"ogg_vorbis", "t.ogg", "libvorbis", "ogg", 44100, 2, "ogg", false},
    {"m4a_aac", "t.m4a", "aac", "mp4", 44100, 2, "mov,mp4,m4a,3gp,3g2,mj2", false},
    {"adts_aac", "t.aac", "aac", "adts", 48000, 2, "aac", false},
    {"webm_opus", "t.webm", "libopus", "webm", 48000, 2, "matroska,webm", false},
    {"mkv_flac_mono", "t.mkv", "flac", "matroska", 32000, 1, "matroska,webm", true},
};

void PrintTo(const CasoFormato& c, std::ostream* os) { *os << c.nombre; }

class FormatosDecodificador : public ::testing::TestWithParam<CasoFormato> {};

// `pcm` written to `ruta` in the case's format.
void escribir_caso(const std::filesystem::path& ruta, const std::vector<int16_t>& pcm, const CasoFormato& c) {
  if (!c.codificador) {
    escribir_wav(ruta, pcm, c.canales, c.frecuencia);
  } else if (std::string(c.codificador) == "lame") {
    escribir_mp3(ruta, pcm, c.canales, c.frecuencia);
  } else {
    escribir_con_ffmpeg(ruta, pcm, c.canales, c.frecuencia, c.codificador, c.muxer);
  }
}

TEST_P(FormatosDecodificador, DecodificaElTonoEnteroYLoConvierteAEstereoDelMotor) {
  const CasoFormato& c = GetParam();
  CarpetaTemporal t;
  auto ruta = t / c.archivo;
  auto pcm = tono(2.0, 441.0, 0.5, c.canales, c.frecuencia);
  escribir_caso(ruta, pcm, c);

  auto d = Decodificador::abrir_archivo(ruta.string());
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ((*d)->info().canales, c.canales);
  EXPECT_EQ((*d)->info().frecuencia, c.frecuencia);
  EXPECT_EQ((*d)->info().formato, c.formato);
  EXPECT_NEAR((*d)->info().duracion, 2.0, 0.1);

  auto s16 = decodificar_s16(**d);
  double segundos = double(s16.size() / c.canales) / c.frecuencia;
  EXPECT_NEAR(segundos, 2.0, 0.08);  // encoders add priming or pad the last frame
  if (c.sin_perdida) {
    EXPECT_EQ(s16, pcm);
  }

  auto d2 = Decodificador::abrir_archivo(ruta.string());
  ASSERT_TRUE(d2.ok());
  auto f = decodificar_f32(**d2, 48000);
  ASSERT_EQ(f.size() % 2, 0u);
  EXPECT_NEAR(double(f.size() / 2) / 48000, 2.0, 0.08);
  EXPECT_NEAR(frecuencia_dominante(f, 48000), 441.0, 5.0);
  float pico_i = 0, pico_d = 0;
  for (size_t i = 0; i < f.size(); i += 2) {
    pico_i = std::max(pico_i, std::abs(f[i]));
    pico_d = std::max(pico_d, std::abs(f[i + 1]));
  }
  // Mono reaches both channels at the level it was recorded at, not 3 dB lower.
  EXPECT_NEAR(pico_i, 0.5, 0.06);
  EXPECT_NEAR(pico_d, 0.5, 0.06);
}

// A minute in which each second has a tone of its own.
double tono_del_segundo(int segundo) { return 300.0 + 20.0 * (segundo % 20); }
constexpr int kSegundosLargo = 60;
std::vector<int16_t> minuto_de_tonos(int canales, int frecuencia) {
  std::vector<int16_t> pcm;
  for (int k = 0; k < kSegundosLargo; ++k) {
    auto s = tono(1.0, tono_del_segundo(k), 0.5, canales, frecuencia);
    pcm.insert(pcm.end(), s.begin(), s.end());
  }
  return pcm;
}

// Reads a third of the minute of tones at `ruta`, then seeks forward past what was read, reads to
// the end, and seeks back, to the start and to the end: each seek lands within 5 ms of the sample
// asked for, as what is left to play tells, and plays that second's tone.
void saltar_tras_leer_lejos(const std::filesystem::path& ruta, int canales, int fr) {
  const auto tramas = [&](const std::vector<int16_t>& v) { return int64_t(v.size()) / canales; };
  auto entera = Decodificador::abrir_archivo(ruta.string());
  ASSERT_TRUE(entera.ok()) << entera.error();
  const int64_t total = tramas(decodificar_s16(**entera));
  ASSERT_NEAR(double(total) / fr, kSegundosLargo, 0.1);

  auto d = Decodificador::abrir_archivo(ruta.string());
  ASSERT_TRUE(d.ok()) << d.error();
  std::vector<int16_t> v;
  while (tramas(v) < int64_t(20) * fr) ASSERT_TRUE((*d)->leer_s16(v).ok() && !v.empty());
  const double tolerancia = 0.005 * fr;
  for (double s : {47.1, -1.0, 23.1, 0.0, 3.1, 41.1, 59.1, double(total) / fr}) {
    if (s < 0) {  // read on to the end, from where the last seek left it
      decodificar_s16(**d);
      continue;
    }
    ASSERT_TRUE((*d)->buscar(s).ok()) << s;
    auto resto = decodificar_s16(**d);
    EXPECT_NEAR(double(tramas(resto)), double(total) - s * fr, tolerancia) << "tras saltar a " << s << " s";
    if (s + 0.5 > kSegundosLargo) continue;
    std::vector<float> f;
    for (int64_t i = 0; i < int64_t(0.3 * fr) && i < tramas(resto); ++i) {
      f.push_back(resto[size_t(i * canales)] / 32768.0f);
      f.push_back(f.back());
    }
    EXPECT_NEAR(frecuencia_dominante(f, fr), tono_del_segundo(int(s)), 8.0) << "tras saltar a " << s << " s";
  }
}

// A file read a long way has its demuxer's seek index thinned over and over: a seek forward past
// what was read, back, to the start and to the end still lands on the sample asked for, in every
// format.
TEST_P(FormatosDecodificador, SaltarTrasLeerLejosLlegaALaMuestraPedida) {
  const CasoFormato& c = GetParam();
  CarpetaTemporal t;
  auto ruta = t / c.archivo;
  auto pcm = minuto_de_tonos(c.canales, c.frecuencia);
  escribir_caso(ruta, pcm, c);
  saltar_tras_leer_lejos(ruta, c.canales, c.frecuencia);
}

// A variable-rate MP3 behind a tag with a large cover picture: its frames are neither evenly
// spaced nor at the start of the file.
TEST(Decodificador, SaltarEnUnMp3VariableConPortadaGrandeLlegaALaMuestraPedida) {
  CarpetaTemporal t;
  const int fr = 44100;
  auto pcm = minuto_de_tonos(2, fr);
  lame_t l = lame_init();
  lame_set_num_channels(l, 2);
  lame_set_in_samplerate(l, fr);
  lame_set_out_samplerate(l, fr);
  lame_set_VBR(l, vbr_default);
  lame_set_VBR_quality(l, 4);
  ASSERT_GE(lame_init_params(l), 0);
  const int tramas = int(pcm.size() / 2);
  std::vector<unsigned char> mp3(size_t(1.25 * tramas + 7200 + 16384));
  int n = lame_encode_buffer_interleaved(l, pcm.data(), tramas, mp3.data(), int(mp3.size()));
  ASSERT_GE(n, 0);
  int m = lame_encode_flush(l, mp3.data() + n, int(mp3.size()) - n);
  unsigned char etiqueta_lame[4096];
  size_t e = lame_get_lametag_frame(l, etiqueta_lame, sizeof etiqueta_lame);
  if (e > 0 && e <= size_t(n)) std::copy(etiqueta_lame, etiqueta_lame + e, mp3.begin());
  lame_close(l);
  mp3.resize(size_t(n + std::max(m, 0)));

  // ID3v2.3 with a 600 kB picture frame.
  std::string imagen(600 << 10, 'A');
  std::string apic = std::string("\0image/jpeg\0\3\0", 14) + imagen;
  std::string marco = "APIC";
  for (int k = 3; k >= 0; --k) marco += char((apic.size() >> (8 * k)) & 0xFF);
  marco += std::string("\0\0", 2) + apic;
  std::string id3 = std::string("ID3\3\0\0", 6);
  for (int k = 3; k >= 0; --k) id3 += char((marco.size() >> (7 * k)) & 0x7F);
  id3 += marco;
  {
    std::ofstream f(t / "vbr.mp3", std::ios::binary);
    f << id3;
    f.write(reinterpret_cast<const char*>(mp3.data()), std::streamsize(mp3.size()));
  }
  saltar_tras_leer_lejos(t / "vbr.mp3", 2, fr);
}

INSTANTIATE_TEST_SUITE_P(Decodificador, FormatosDecodificador, ::testing::ValuesIn(kFormatos),
                         [](const auto& i) { return std::string(i.param.nombre); });

TEST(Decodificador, EstereoALaMismaFrecuenciaEsLaMuestraPor1Entre32768) {
  CarpetaTemporal t;
  std::vector<int16_t> pcm = {0, -1, 32767, -32768, 100, -100, 16384, 1};
  escribir_wav(t / "a.wav", pcm, 2, 48000);
  auto d = Decodificador::abrir_archivo((t / "a.wav").string());
  ASSERT_TRUE(d.ok()) << d.error();
  auto f = decodificar_f32(**d, 48000);
  ASSERT_EQ(f.size(), pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) EXPECT_EQ(f[i], pcm[i] * (1.0f / 32768.0f)) << i;
}

// A 5.1 recording with sound in the centre alone reaches both stereo sides folded in at -3 dB,
// whether the engine decodes it or it is read whole (a voice's music bed, an edited MP3).
TEST(Decodificador, CincoPuntoUnoConservaElCentroEnAmbosLados) {
  CarpetaTemporal d;
  const auto ruta = (d / "centro.flac").string();
  escribir_con_ffmpeg(ruta, tono_en_el_centro(1.0, 1000, 0.5, 48000), 6, 48000, "flac", "flac");
  const float esperado = 0.5f * 0.70710678f;
  auto picos = [](const std::vector<float>& estereo) {
    float l = 0, r = 0;
    for (size_t i = 0; i + 1 < estereo.size(); i += 2) {
      l = std::max(l, std::fabs(estereo[i]));
      r = std::max(r, std::fabs(estereo[i + 1]));
    }
    return std::pair{l, r};
  };

  auto dec = Decodificador::abrir_archivo(ruta);
  ASSERT_TRUE(dec.ok()) << dec.error();
  EXPECT_EQ((*dec)->info().canales, 6);
  const auto [l_motor, r_motor] = picos(decodificar_f32(**dec, 48000));
  EXPECT_NEAR(l_motor, esperado, 0.02);
  EXPECT_NEAR(r_motor, esperado, 0.02);

  auto entero = decodificar_pcm_estereo_a_tasa(ruta, 48000);
  ASSERT_TRUE(entero.ok()) << entero.error();
  std::vector<float> f(entero->size());
  for (size_t i = 0; i < f.size(); ++i) f[i] = float((*entero)[i]) / 32768.0f;
  const auto [l, r] = picos(f);
  EXPECT_NEAR(l, esperado, 0.02) << "the centre was dropped";
  EXPECT_NEAR(r, esperado, 0.02) << "the centre was dropped";
}

// Counts what the decoder pulls from a reader.
struct LectorContado final : LectorBytes {
  explicit LectorContado(std::unique_ptr<LectorBytes> l, std::shared_ptr<int64_t> n)
      : dentro(std::move(l)), leidos(std::move(n)) {}
  long leer(uint8_t* d, size_t c) override {
    long n = dentro->leer(d, c);
    if (n > 0) *leidos += n;
    return n;
  }
  bool puede_buscar() const override { return dentro->puede_buscar(); }
  int64_t buscar(int64_t p) override { return dentro->buscar(p); }
  int64_t tamano() override { return dentro->tamano(); }
  std::unique_ptr<LectorBytes> dentro;
  std::shared_ptr<int64_t> leidos;
};

// A file shows what it is in its beginning: a gigabyte of zeros named .mp3 is refused after a few
// megabytes, while a real MP3 behind a 10 MB tag (a big cover) still opens.
TEST(Decodificador, LoQueNoEsAudioSeRechazaLeyendoSoloSuPrincipio) {
  CarpetaTemporal d;
  const auto ceros = d / "ceros.mp3";
  archivo_de_ceros(ceros, uintmax_t(1) << 30);
  auto leidos = std::make_shared<int64_t>(0);
  EtapaApertura etapa;
  auto r = Decodificador::abrir(std::make_unique<LectorContado>(abrir_lector_archivo(ceros.string()).valor(), leidos),
                                "mp3", &etapa);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no se reconoce audio en sus primeros 8 MB");
  EXPECT_EQ(etapa, EtapaApertura::formato);
  EXPECT_LE(*leidos, int64_t(8) << 20);

  const auto tema = d / "tema.mp3";
  escribir_mp3(tema, tono(2.0, 440, 0.5, 2, 44100), 2, 44100);
  std::string mp3;
  {
    std::ifstream f(tema, std::ios::binary);
    mp3.assign(std::istreambuf_iterator<char>(f), {});
  }
  const uint32_t relleno = 10u << 20;
  std::string etiqueta = {'I', 'D', '3', 4, 0, 0};
  for (int desplazamiento : {21, 14, 7, 0}) etiqueta.push_back(char((relleno >> desplazamiento) & 0x7f));
  etiqueta.append(relleno, '\0');
  const auto con_caratula = d / "con caratula.mp3";
  std::ofstream(con_caratula, std::ios::binary) << etiqueta << mp3;
  auto grande = Decodificador::abrir_archivo(con_caratula.string());
  ASSERT_TRUE(grande.ok()) << grande.error();
  EXPECT_NEAR(double(decodificar_f32(**grande, 44100).size()) / 2 / 44100, 2.0, 0.1);
}

TEST(Decodificador, SaltarReanudaEnLaMuestraPedida) {
  CarpetaTemporal t;
  const int fr = 44100;
  auto pcm = rampa(fr * 3, 2);
  escribir_wav(t / "r.wav", pcm, 2, fr);
  escribir_con_ffmpeg(t / "r.flac", pcm, 2, fr, "flac", "flac");
  for (const char* archivo : {"r.wav", "r.flac"}) {
    auto d = Decodificador::abrir_archivo((t / archivo).string());
    ASSERT_TRUE(d.ok()) << d.error();
    for (double s : {1.5, 0.25, 2.0, 0.0}) {
      ASSERT_TRUE((*d)->buscar(s).ok()) << archivo << " " << s;
      std::vector<int16_t> v;
      ASSERT_TRUE((*d)->leer_s16(v).ok());
      ASSERT_FALSE(v.empty());
      EXPECT_EQ(v[0], static_cast<int16_t>(std::llround(s * fr) % 32768)) << archivo << " " << s;
    }
    EXPECT_FALSE((*d)->buscar(std::nan("")).ok());
    EXPECT_FALSE((*d)->buscar(1e300).ok());
  }
}

TEST(Decodificador, SaltarEnMp3SigueSonandoDesdeAhi) {
  CarpetaTemporal t;
  escribir_mp3(t / "s.mp3", tono(6.0, 441.0, 0.5, 2, 44100), 2, 44100);
  auto d = Decodificador::abrir_archivo((t / "s.mp3").string());
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_TRUE((*d)->buscar(4.0).ok());
  auto resto = decodificar_f32(**d, 44100);
  EXPECT_NEAR(double(resto.size() / 2) / 44100, 2.0, 0.1);
  EXPECT_NEAR(frecuencia_dominante(resto, 44100), 441.0, 5.0);
}

TEST(Decodificador, FlujoSinBusquedaSeDecodificaPorSondeoYNoSalta) {
  CarpetaTemporal t;
  escribir_mp3(t / "f.mp3", tono(1.0, 441.0, 0.5, 2, 44100), 2, 44100);
  escribir_con_ffmpeg(t / "f.aac", tono(1.0, 441.0, 0.5, 2, 44100), 2, 44100, "aac", "adts");
  for (auto [archivo, pista] : {std::pair{"f.mp3", "mp3"}, {"f.aac", "aac"}, {"f.aac", ""}}) {
    auto d = Decodificador::abrir(std::make_unique<MemoriaSinBusqueda>(leer_todo(t / archivo)), pista);
    ASSERT_TRUE(d.ok()) << archivo << ": " << d.error();
    auto f = decodificar_f32(**d, 48000);
    EXPECT_NEAR(double(f.size() / 2) / 48000, 1.0, 0.08) << archivo;
    auto b = (*d)->buscar(0.5);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "este flujo de audio no permite saltar");
  }
}

TEST(Decodificador, PaquetesDanadosSeSaltanYElRestoSuena) {
  CarpetaTemporal t;
  escribir_mp3(t / "d.mp3", tono(4.0, 441.0, 0.5, 2, 44100), 2, 44100);
  std::string bytes = leer_todo(t / "d.mp3");
  // Garbage over a stretch in the middle, as a bad sector or a broken download leaves it.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) bytes[i] = char((i * 7919) & 0xff);
  std::ofstream(t / "d.mp3", std::ios::binary) << bytes;
  auto d = Decodificador::abrir_archivo((t / "d.mp3").string());
  ASSERT_TRUE(d.ok()) << d.error();
  auto f = decodificar_f32(**d, 44100);
  EXPECT_GT(double(f.size() / 2) / 44100, 3.5);
}

// A WAV header as written by a broken tool, with the given channel count and rate.
std::string cabecera_wav(uint16_t canales, uint32_t frecuencia) {
  std::string s = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0", 6);
  auto u16 = [&](uint16_t x) { s.append(reinterpret_cast<char*>(&x), 2); };
  auto u32 = [&](uint32_t x) { s.append(reinterpret_cast<char*>(&x), 4); };
  u16(canales);
  u32(frecuencia);
  u32(frecuencia * canales * 2);
  u16(static_cast<uint16_t>(canales * 2));
  u16(16);
  s += "data";
  u32(4000);
  s += std::string(4000, '\x10');
  return s;
}

TEST(Decodificador, RechazosConTextoClaro) {
  CarpetaTemporal t;
  std::filesystem::create_directory(t / "carpeta.mp3");
  mkfifo((t / "tuberia.mp3").c_str(), 0600);  // opening it must not hang
  std::ofstream(t / "ruido.mp3", std::ios::binary) << std::string(5000, '\x01');
  std::ofstream(t / "vacio.mp3", std::ios::binary) << "";
  std::ofstream(t / "ruido.bin", std::ios::binary) << std::string(5000, '\x01');
  // Formats that could make FFmpeg open other files or URLs, and one outside the list.
  std::ofstream(t / "lista.ffconcat") << "ffconcat version 1.0\nfile '" << (t / "x.wav").string() << "'\n";
  std::ofstream(t / "lista.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/passwd\n";
  escribir_wav(t / "x.wav", tono(1, 440, 0.5, 2, 44100), 2, 44100);
  escribir_con_ffmpeg(t / "tono.au", tono(1, 440, 0.5, 2, 44100), 2, 44100, "pcm_s16be", "au");
  std::ofstream(t / "cero_canales.wav", std::ios::binary) << cabecera_wav(0, 44100);
  std::ofstream(t / "cero_hz.wav", std::ios::binary) << cabecera_wav(2, 0);
  std::ofstream(t / "un_hz.wav", std::ios::binary) << cabecera_wav(2, 1);

  const std::pair<const char*, const char*> casos[] = {
      {"no_existe.mp3", "No se pudo abrir el archivo: No existe ese archivo o carpeta"},
      {"carpeta.mp3", "No se pudo abrir el archivo: Es una carpeta"},
      {"tuberia.mp3", "No se pudo abrir el archivo: Argumento no válido"},
      // The name's extension makes these probe as MP3; their content then fails.
      {"ruido.mp3", "No se pudo decodificar el audio: el archivo de audio está dañado"},
      {"vacio.mp3", "No se pudo decodificar el audio: el archivo de audio está dañado"},
      {"ruido.bin", "No se pudo decodificar el audio: formato de audio no reconocido"},
      {"lista.ffconcat", "No se pudo decodificar el audio: formato de audio no admitido: concat"},
      {"lista.m3u8", "No se pudo decodificar el audio: formato de audio no admitido: hls"},
      {"tono.au", "No se pudo decodificar el audio: formato de audio no admitido: au"},
      {"cero_canales.wav", "No se pudo decodificar el audio: el flujo de audio no tiene canales"},
      // FFmpeg's WAV reader already refuses a zero rate as damage.
      {"cero_hz.wav", "No se pudo decodificar el audio: el archivo de audio está dañado"},
      {"un_hz.wav", "No se pudo decodificar el audio: frecuencia de muestreo no admitida: 1 Hz"},
  };
  for (auto [archivo, texto] : casos) {
    auto d = Decodificador::abrir_archivo((t / archivo).string());
    ASSERT_FALSE(d.ok()) << archivo;
    EXPECT_EQ(d.error(), texto) << archivo;
  }
}

TEST(Decodificador, ErrorDelLectorTerminaConSuTexto) {
  struct Cortado : LectorBytes {
    std::string d;
    size_t pos = 0;
    long leer(uint8_t* destino, size_t cap) override {
      if (pos >= d.size() / 2) return -1;  // the connection drops halfway
      size_t n = std::min(cap, d.size() / 2 - pos);
      std::memcpy(destino, d.data() + pos, n);
      pos += n;
      return static_cast<long>(n);
    }
  };
  CarpetaTemporal t;
  escribir_mp3(t / "c.mp3", tono(3.0, 441.0, 0.5, 2, 44100), 2, 44100);
  auto l = std::make_unique<Cortado>();
  l->d = leer_todo(t / "c.mp3");
  auto d = Decodificador::abrir(std::move(l), "mp3");
  ASSERT_TRUE(d.ok()) << d.error();
  std::vector<int16_t> v;
  Resultado<size_t> r = size_t{1};
  while (r && *r > 0) r = (*d)->leer_s16(v);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error al leer el audio");
}

}  // namespace
}  // namespace orquil::prueba
