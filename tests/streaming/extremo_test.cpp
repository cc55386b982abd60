// The whole program in server mode streaming its on-air mix to a real icecast2 on this machine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <poll.h>

#include <fstream>
#include <iterator>

#include "apoyo.hpp"
#include "audio/decodificador.hpp"
#include "audio_fixturas.hpp"
#include "historial_prueba.hpp"
#include "icecast_prueba.hpp"
#include "binario_prueba.hpp"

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
  // icecast2 lists the source as soon as it connects and adds the bitrate it announced a moment later.
  json f;
  EXPECT_TRUE(esperar([&] { return (f = ice.fuente("/live")).dump().find("128") != std::string::npos; }, 15000))
      << f.dump();
  EXPECT_EQ(f["server_name"], "Radio Prueba");
  EXPECT_EQ(f["genre"], "Variado");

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

// The stream history stored in a data folder, oldest first, as `--comando` reads it.
std::vector<json> historial_guardado(const std::filesystem::path& datos, const std::string& cuenta) {
  std::string orden = fmt::format("ORQUIL_DATOS='{}' ORQUIL_AUDIO=nulo '{}' --comando obtener_eventos_streaming '{}' 2>/dev/null",
                                  datos.string(), ORQUIL_BINARIO, json{{"cuenta", cuenta}, {"limite", 100}}.dump());
  FILE* f = popen(orden.c_str(), "r");
  std::string salida;
  char b[4096];
  for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) salida.append(b, n);
  pclose(f);
  json j = json::parse(salida, nullptr, false);
  if (!j.is_array()) return {};
  return std::vector<json>(j.rbegin(), j.rend());
}

// Whether 127.0.0.1:`puerto` still takes connections.
bool acepta_conexiones(int puerto) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool si = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return si;
}

// A service manager stops the program with a signal: the stream on air writes its closing row with
// how long it ran, and the program ends well.
TEST(StreamingExtremo, UnaSenalDeParadaCierraLaTransmisionConSuFilaYTerminaBien) {
  IcecastPrueba ice;
  ASSERT_TRUE(ice.listo);
  for (int senal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(senal));
    ServidorPrueba s;
    ASSERT_TRUE(s.comando("iniciar_streaming", {{"id", "radio-1"}, {"config", cuenta(ice)}, {"reconectar", true}})["ok"]);
    ASSERT_TRUE(esperar([&] { return !ice.fuente("/live").is_null(); }, 15000));
    // Two seconds of the mount reach a listener: the stream has been sending at least that long.
    ASSERT_GE(escuchar(ice, "/live", 32000).size(), 32000u);
    auto fin = s.terminar(senal);
    ASSERT_TRUE(fin) << "el programa no terminó";
    EXPECT_TRUE(WIFEXITED(*fin) && WEXITSTATUS(*fin) == 0) << "estado " << *fin;
    auto filas = historial_guardado(s.carpeta / "datos", "radio-1");
    ASSERT_FALSE(filas.empty());
    EXPECT_EQ(filas.back()["tipo"], "detenido") << json(filas).dump();
    EXPECT_GE(filas.back()["duracion_seg"].get<int64_t>(), 1) << json(filas).dump();
    EXPECT_TRUE(esperar([&] { return ice.fuente("/live").is_null(); }, 15000));
  }
}

// A second signal does not wait for the orderly stop: here a command still running (a relay
// waiting for a server that never sends) would hold it for seconds.
TEST(StreamingExtremo, UnaSegundaSenalTerminaEnElActo) {
  int puerto_mudo = 0;
  int mudo = escuchar_en_loopback(8, puerto_mudo);
  ServidorPrueba s;
  std::thread colgado([&] {
    try {
      s.comando("iniciar_retransmision",
                {{"tipo", "url"}, {"url", fmt::format("http://127.0.0.1:{}/radio.mp3", puerto_mudo)}, {"volumen", 1.0}});
    } catch (const std::exception&) {
      // The program ends before it answers.
    }
  });
  // The relay is running once its connection reached the silent server.
  ASSERT_TRUE(esperar([&] {
    pollfd p{mudo, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }, 15000));
  s.senal(SIGTERM);
  // The stop has begun once the program no longer takes connections.
  ASSERT_TRUE(esperar([&] { return !acepta_conexiones(s.puerto); }, 15000));
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, id_t(s.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  ASSERT_EQ(info.si_pid, 0) << "la primera señal terminó el programa sin su parada ordenada";
  auto fin = s.terminar(SIGTERM);
  ASSERT_TRUE(fin);
  EXPECT_TRUE(WIFSIGNALED(*fin) && WTERMSIG(*fin) == SIGTERM) << "estado " << *fin;
  colgado.join();
  close(mudo);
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
