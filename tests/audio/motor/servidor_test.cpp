// A play-out round through the real program in server mode, on the null device: the answers of
// the commands and the events the page would hear.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"

namespace orquil {
namespace {

using prueba::ServidorPrueba;

// Listens to /api/events as the page does.
class OyenteEventos {
 public:
  explicit OyenteEventos(const ServidorPrueba& s) : c_(s.cliente()) {
    hilo_ = std::thread([this, token = s.token] {
      c_->Get("/api/events", {{"X-Orquil-Token", token}}, [this](const char* d, size_t n) {
        std::lock_guard lk(m_);
        conectado_ = true;
        buf_.append(d, n);
        for (size_t fin; (fin = buf_.find("\n\n")) != std::string::npos; buf_.erase(0, fin + 2)) {
          std::string bloque = buf_.substr(0, fin);
          auto e = bloque.find("event: "), dato = bloque.find("\ndata: ");
          if (e == 0 && dato != std::string::npos)
            eventos_.push_back({bloque.substr(7, dato - 7), json::parse(bloque.substr(dato + 7))});
        }
        cv_.notify_all();
        return !parar_;
      });
    });
    std::unique_lock lk(m_);
    cv_.wait_for(lk, std::chrono::seconds(10), [this] { return conectado_; });
  }
  ~OyenteEventos() {
    parar_ = true;
    c_->stop();
    hilo_.join();
  }
  // The first event of that name, waiting at most `segundos`.
  std::optional<json> esperar(const std::string& nombre, int segundos = 10) {
    std::unique_lock lk(m_);
    std::optional<json> hallado;
    cv_.wait_for(lk, std::chrono::seconds(segundos), [&] {
      for (auto& [n, c] : eventos_)
        if (n == nombre) hallado = c;
      return hallado.has_value();
    });
    return hallado;
  }

 private:
  std::unique_ptr<httplib::Client> c_;
  std::mutex m_;
  std::condition_variable cv_;
  bool conectado_ = false;
  std::atomic<bool> parar_{false};
  std::string buf_;
  std::vector<std::pair<std::string, json>> eventos_;
  std::thread hilo_;
};

json valor(const json& respuesta) {
  EXPECT_EQ(respuesta.value("ok", false), true) << respuesta.dump();
  return respuesta.value("valor", json());
}

// Commands only queue their message: what the engine has applied shows a moment later.
json cartuchos_cuando(const ServidorPrueba& s, const json& esperado) {
  json sonando;
  for (int i = 0; i < 200; ++i) {
    sonando = valor(s.comando("cartuchos_sonando"));
    if (sonando == esperado) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return sonando;
}

TEST(MotorPorServidor, RondaDeReproduccionConCartuchosYErrores) {
  ServidorPrueba s;
  OyenteEventos oyente(s);
  auto dir = s.carpeta.ruta();
  auto a = (dir / "a.mp3").string(), b = (dir / "b.wav").string(), c = (dir / "corto.wav").string();
  prueba::escribir_mp3(a, prueba::tono(20, 440, 0.5, 2, 44100), 2, 44100);
  prueba::escribir_wav(b, prueba::tono(20, 660, 0.5, 1, 48000), 1, 48000);
  prueba::escribir_wav(c, prueba::tono(0.3, 880, 0.5, 2, 44100), 2, 44100);

  EXPECT_EQ(valor(s.comando("reproducir_audio", {{"ruta", a}, {"ganancia", 0.9}})), json(nullptr));
  EXPECT_EQ(valor(s.comando("pausar_audio")), json(nullptr));
  EXPECT_EQ(valor(s.comando("saltar_audio", {{"segundos", 5}})), json(nullptr));
  EXPECT_EQ(valor(s.comando("reanudar_audio")), json(nullptr));
  EXPECT_EQ(valor(s.comando("volumen_audio", {{"nivel", 0.8}})), json(nullptr));
  EXPECT_EQ(valor(s.comando("cruzar_a_cancion", {{"ruta", b}, {"duracion", 1}, {"ganancia", 1}, {"inicio", 2}})),
            json(nullptr));

  // A long cartridge is listed until it is stopped; a short one disappears when the output has
  // played it to its end, which shows the output is pulling the mix.
  EXPECT_EQ(valor(s.comando("disparar_cartucho", {{"ruta", b}, {"ganancia", 1}, {"nivelMusica", 0.3}})), json(1));
  EXPECT_EQ(valor(s.comando("disparar_cartucho", {{"ruta", c}, {"ganancia", 1}, {"nivelMusica", 0.5}})), json(2));
  EXPECT_EQ(cartuchos_cuando(s, json::parse("[1]")), json::parse("[1]"));
  EXPECT_EQ(valor(s.comando("detener_cartucho", {{"id", 1}})), json(nullptr));
  EXPECT_EQ(cartuchos_cuando(s, json::array()), json::array());
  EXPECT_EQ(valor(s.comando("detener_audio")), json(nullptr));

  auto falta = (dir / "no está.mp3").string();
  EXPECT_EQ(valor(s.comando("reproducir_audio", {{"ruta", falta}, {"ganancia", 1}})), json(nullptr));
  auto e = oyente.esperar("orquil://error-cancion");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->dump(), json({{"ruta", falta}, {"mensaje", "No se pudo abrir el archivo: No existe ese archivo o carpeta"}}).dump());

  auto roto = (dir / "roto.wav").string();
  std::ofstream(roto) << "RIFF esto no es audio";
  EXPECT_EQ(valor(s.comando("disparar_cartucho", {{"ruta", roto}, {"ganancia", 1}, {"nivelMusica", 1}})), json(3));
  e = oyente.esperar("orquil://error-cartucho");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ((*e)["ruta"], roto);
  EXPECT_EQ((*e)["mensaje"].get<std::string>().rfind("No se pudo decodificar el audio: ", 0), 0u);
}

}  // namespace
}  // namespace orquil
