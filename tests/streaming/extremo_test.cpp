// The whole program in server mode streaming its on-air mix to a real icecast2 on this machine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "historial_prueba.hpp"
#include "icecast_prueba.hpp"

namespace orquil::prueba {
namespace {

json cuenta(const IcecastPrueba& ice, const std::string& tipo = "icecast") {
  return json{{"tipo", tipo},      {"servidor", "127.0.0.1"}, {"puerto", ice.puerto}, {"montaje", "live"},
              {"usuario", ""},     {"clave", kClaveFuenteIcecast}, {"sid", 0},   {"bitrate", 128},
              {"nombre", "Radio Prueba"}, {"genero", "Variado"}, {"url", "http://radio.prueba"}, {"publico", false}};
}

// Power of one frequency in a mono signal, relative to the signal's whole power.
double goertzel(const std::vector<double>& x, double hz, double frecuencia) {
  double w = 2 * M_PI * hz / frecuencia, c = 2 * std::cos(w), s1 = 0, s2 = 0, total = 0;
  for (double v : x) {
    double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
    total += v * v;
  }
  double potencia = s1 * s1 + s2 * s2 - c * s1 * s2;
  return total > 0 ? potencia / (total * x.size() / 2) : 0;
}

// About `bytes` of the mount as a listener receives them.
std::string escuchar(const IcecastPrueba& ice, const std::string& montaje, size_t bytes) {
  httplib::Client c("127.0.0.1", ice.puerto);
  c.set_read_timeout(10, 0);
  std::string datos;
  c.Get(montaje.c_str(), [&](const char* d, size_t n) {
    datos.append(d, n);
    return datos.size() < bytes;
  });
  return datos;
}

std::vector<double> decodificar_mp3(const std::string& bytes, int& frecuencia) {
  CarpetaTemporal c;
  auto ruta = c / "oido.mp3";
  std::ofstream(ruta, std::ios::binary) << bytes;
  auto d = Decodificador::abrir_archivo(ruta.string());
  if (!d) throw std::runtime_error(d.error());
  frecuencia = (*d)->info().frecuencia;
  int canales = (*d)->info().canales;
  std::vector<int16_t> s;
  while (true) {
    auto n = (*d)->leer_s16(s);
    if (!n || *n == 0) break;
  }
  std::vector<double> mono;
  for (size_t i = 0; i + canales <= s.size(); i += canales) mono.push_back(s[i] / 32768.0);
  return mono;
}

std::string leer_todo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(StreamingExtremo, ElTonoAlAireLlegaAIcecastYSeApaga) {
  IcecastPrueba ice;
  ASSERT_TRUE(ice.listo) << "icecast2 did not start";
  ServidorPrueba s;
  HistorialPrueba h(s, "radio-1");
  escribir_wav(s.carpeta / "tono.wav", tono(60, 1000, 0.5, 2, 44100), 2, 44100);
  ASSERT_TRUE(s.comando("reproducir_audio", {{"ruta", (s.carpeta / "tono.wav").string()}, {"ganancia", 1.0}, {"inicio", 0}})["ok"]);
  ASSERT_EQ(s.comando("iniciar_streaming", {{"id", "radio-1"}, {"config", cuenta(ice)}, {"reconectar", true}}),
            (json{{"ok", true}, {"valor", nullptr}}));
  ASSERT_TRUE(esperar([&] { return !ice.fuente("/live").is_null(); }, 15000))
      << ice.estado().dump() << "\n" << json(h.filas()).dump();
  json f = ice.fuente("/live");
  EXPECT_EQ(f["server_name"], "Radio Prueba");
  EXPECT_EQ(f["genre"], "Variado");
  EXPECT_NE(f.dump().find("128"), std::string::npos) << f.dump();

  // About 3 s of the mount: the tone is there.
  int frecuencia = 0;
  auto mono = decodificar_mp3(escuchar(ice, "/live", 48000), frecuencia);
  ASSERT_GT(mono.size(), size_t(frecuencia));
  std::vector<double> final(mono.end() - frecuencia, mono.end());
  EXPECT_GT(goertzel(final, 1000, frecuencia), 0.5);
  EXPECT_LT(goertzel(final, 1500, frecuencia), 0.01);

  // The title, accents included, as the listeners' players show it.
  auto t = s.comando("actualizar_titulo_streaming", {{"config", cuenta(ice)}, {"titulo", "Canción de prueba"}});
  EXPECT_EQ(t, (json{{"ok", true}, {"valor", nullptr}})) << t.dump();
  EXPECT_TRUE(esperar([&] { return ice.fuente("/live").value("title", "") == "Canción de prueba"; }, 5000))
      << ice.fuente("/live").dump();
  auto o = s.comando("obtener_oyentes", {{"config", cuenta(ice)}, {"metodo", nullptr}});
  EXPECT_EQ(o["valor"]["metodo"], "icecast") << o.dump();

  ASSERT_TRUE(s.comando("detener_streaming", {{"id", "radio-1"}})["ok"]);
  ASSERT_TRUE(esperar([&] { return h.contar("detenido") >= 1; }, 5000));
  std::vector<std::string> tipos;
  for (auto& h : h.filas()) tipos.push_back(h["tipo"]);
  EXPECT_EQ(tipos, (std::vector<std::string>{"encendido", "conectado", "detenido"}));
  EXPECT_EQ(h.filas()[1]["mensaje"], fmt::format("Conectado a 127.0.0.1:{} (128 kbps)", ice.puerto));
  EXPECT_TRUE(esperar([&] { return ice.fuente("/live").is_null(); }, 5000));
  for (auto& e : std::filesystem::directory_iterator(s.carpeta / "datos"))
    EXPECT_EQ(leer_todo(e.path()).find(kClaveFuenteIcecast), std::string::npos) << e.path();
}

TEST(StreamingExtremo, ShoutcastV1YVueltaTrasReiniciarElServidor) {
  IcecastPrueba ice;
  ASSERT_TRUE(ice.listo);
  ServidorPrueba s;
  HistorialPrueba h(s, "radio-1");
  ASSERT_TRUE(s.comando("iniciar_streaming", {{"id", "radio-1"}, {"config", cuenta(ice, "shoutcast1")}, {"reconectar", true}})["ok"]);
  ASSERT_TRUE(esperar([&] { return !ice.fuente("/sc").is_null(); }, 15000))
      << ice.estado().dump() << "\n" << json(h.filas()).dump();
  // The listener count of a Shoutcast account falls back to Icecast's own page.
  auto o = s.comando("obtener_oyentes", {{"config", cuenta(ice, "shoutcast1")}, {"metodo", nullptr}});
  EXPECT_EQ(o["valor"]["metodo"], "icecast") << o.dump();

  ice.parar();
  ASSERT_TRUE(esperar([&] { return h.contar("caida") >= 1; }, 30000));
  ice.arrancar();
  ASSERT_TRUE(ice.listo);
  // Back at the next attempt: 3 s after the loss, or after a wait of 5, 10, 20 s when the server
  // took longer to come back on a loaded machine.
  ASSERT_TRUE(esperar([&] { return !ice.fuente("/sc").is_null(); }, 70000)) << json(h.filas()).dump();
  EXPECT_TRUE(h.contar("conectado") >= 2);
  ASSERT_TRUE(s.comando("detener_streaming", {{"id", "radio-1"}})["ok"]);
  EXPECT_TRUE(esperar([&] { return h.contar("detenido") >= 1; }, 5000));
}

TEST(StreamingExtremo, UnComandoSueltoArrancaYTerminaBien) {
  IcecastPrueba ice;
  ASSERT_TRUE(ice.listo);
  CarpetaTemporal c;
  std::string args = json{{"id", "radio-1"}, {"config", cuenta(ice)}, {"reconectar", true}}.dump();
  for (int i = 0; i < 20; ++i) {
    std::string orden = fmt::format("ORQUIL_DATOS='{}' ORQUIL_AUDIO=nulo '{}' --comando iniciar_streaming '{}' >/dev/null 2>&1",
                                    (c / "datos").string(), ORQUIL_BINARIO, args);
    ASSERT_EQ(std::system(orden.c_str()), 0) << "run " << i;
  }
}

}  // namespace
}  // namespace orquil::prueba
