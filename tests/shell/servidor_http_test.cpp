// The server's loop runs a quick lane's job on the thread that read its request, and hands the
// loop to another thread meanwhile: a job that takes its time must hold neither the other
// connections nor the order of its lane, and a stop waits for its answer.
#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "core/hilos.hpp"
#include "core/runtime.hpp"
#include "shell/servidor_http.hpp"

namespace orquil::prueba {
namespace {

std::string nombre_hilo() {
  char nombre[16] = {};
  pthread_getname_np(pthread_self(), nombre, sizeof nombre);
  return nombre;
}

// A server whose paths are "/lento" (a small-reads job that waits for the latch), "/otro" (a
// small-reads job that answers at once) and "/ya" (answered by the loop itself); each job notes
// its path and thread as it starts.
class ServidorDeCarriles {
 public:
  explicit ServidorDeCarriles(ServidorHttp::Plazos plazos = {})
      : abierto_(soltar_.get_future().share()),
        http_(nullptr, [this](PeticionRecibida p, Contestacion c) { atender(std::move(p), std::move(c)); }, plazos) {
    auto puerto = http_.abrir(0);
    EXPECT_TRUE(puerto.ok());
    puerto_ = puerto.ok() ? *puerto : 0;
    hilo_ = std::thread([this] {
      nombrar_hilo("bucle-prueba");
      http_.correr();
      termino_ = true;
    });
  }
  ~ServidorDeCarriles() {
    abrir();
    http_.detener();
    if (hilo_.joinable()) hilo_.join();
  }
  void abrir() {
    std::call_once(una_vez_, [this] { soltar_.set_value(); });
  }
  int puerto() const { return puerto_; }
  ServidorHttp& http() { return http_; }
  std::thread& hilo() { return hilo_; }
  bool termino() const { return termino_; }
  int recibidas() const { return recibidas_; }
  std::vector<std::pair<std::string, std::string>> vistos() {
    std::lock_guard l(m_);
    return vistos_;
  }

 private:
  void atender(PeticionRecibida p, Contestacion c) {
    ++recibidas_;
    if (p.ruta == "/ya") return c.responder(200, "text/plain", std::string("ya"));
    runtime_.en_carril(TipoComando::Sincrono, [this, ruta = p.ruta, c]() mutable {
      {
        std::lock_guard l(m_);
        vistos_.emplace_back(ruta, nombre_hilo());
      }
      if (ruta == "/lento") abierto_.wait();
      c.responder(200, "text/plain", ruta.substr(1));
    });
  }

  Runtime runtime_;
  std::promise<void> soltar_;
  std::shared_future<void> abierto_;
  std::once_flag una_vez_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> vistos_;
  ServidorHttp http_;
  int puerto_ = 0;
  std::atomic<bool> termino_{false};
  std::atomic<int> recibidas_{0};
  std::thread hilo_;
};

// A GET answered in the background, with a generous bound (the machine may be busy).
std::future<std::string> pedir(int puerto, const std::string& ruta) {
  return std::async(std::launch::async, [puerto, ruta] {
    httplib::Client c("127.0.0.1", puerto);
    c.set_read_timeout(60, 0);
    auto r = c.Get(ruta);
    return r && r->status == 200 ? r->body : std::string("sin respuesta");
  });
}

bool listo(std::future<std::string>& f, std::chrono::seconds plazo = std::chrono::seconds(30)) {
  return f.wait_for(plazo) == std::future_status::ready;
}

}  // namespace

TEST(ServidorHttp, UnTrabajoRapidoQueTardaNoDetieneLasOtrasConexionesNiElOrdenDeSuCarril) {
  ServidorDeCarriles s;
  auto lento = pedir(s.puerto(), "/lento");
  ASSERT_TRUE(esperar([&] { return s.vistos().size() == 1; }, 30000));
  // Run where its request was read: no lane thread had to be woken for it.
  EXPECT_NE(s.vistos()[0].second, "comandos");

  // The loop goes on: another connection is answered while the job waits.
  auto ya = pedir(s.puerto(), "/ya");
  ASSERT_TRUE(listo(ya)) << "el bucle quedó esperando al trabajo lento";
  EXPECT_EQ(ya.get(), "ya");
  // Jobs of the same lane still run one at a time, in arrival order.
  auto otro = pedir(s.puerto(), "/otro");
  ASSERT_TRUE(esperar([&] { return s.recibidas() == 3; }, 30000));
  auto tercero = pedir(s.puerto(), "/ya");
  ASSERT_TRUE(listo(tercero));
  EXPECT_FALSE(listo(otro, std::chrono::seconds(0))) << "corrió a la vez que el trabajo lento";
  EXPECT_EQ(s.vistos().size(), 1u);

  s.abrir();
  ASSERT_TRUE(listo(lento));
  ASSERT_TRUE(listo(otro));
  EXPECT_EQ(lento.get(), "lento");
  EXPECT_EQ(otro.get(), "otro");
  auto vistos = s.vistos();
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[0].first, "/lento");
  EXPECT_EQ(vistos[1].first, "/otro");

  // Many in a row, each finding the lane idle, all answered.
  for (int i = 0; i < 200; ++i) {
    auto r = pedir(s.puerto(), "/otro");
    ASSERT_TRUE(listo(r)) << "petición " << i;
    ASSERT_EQ(r.get(), "otro") << "petición " << i;
  }
}

TEST(ServidorHttp, LaParadaEsperaLaRespuestaDeUnTrabajoQueCorreEnElHiloDelServidor) {
  ServidorHttp::Plazos plazos;
  plazos.parada = std::chrono::seconds(60);
  ServidorDeCarriles s(plazos);
  auto lento = pedir(s.puerto(), "/lento");
  ASSERT_TRUE(esperar([&] { return s.vistos().size() == 1; }, 30000));
  s.http().detener();
  // Once the server no longer takes connections, its loop still waits for the answer in
  // progress, whatever the thread that answer runs on.
  ASSERT_TRUE(esperar(
      [&] {
        httplib::Client c("127.0.0.1", s.puerto());
        c.set_connection_timeout(1, 0);
        return !c.Get("/ya");
      },
      30000));
  EXPECT_FALSE(s.termino());
  s.abrir();
  ASSERT_TRUE(listo(lento));
  EXPECT_EQ(lento.get(), "lento");
  s.hilo().join();
  EXPECT_TRUE(s.termino());
}

// At the stop's limit, a request taken whose answer has not come is not left hanging: its client
// sees the connection close, while the job that holds it still runs.
TEST(ServidorHttp, AlLimiteDeLaParadaLaPeticionSinRespuestaVeCerrarseSuConexion) {
  ServidorHttp::Plazos plazos;
  plazos.parada = std::chrono::milliseconds(200);
  ServidorDeCarriles s(plazos);
  auto lento = pedir(s.puerto(), "/lento");
  ASSERT_TRUE(esperar([&] { return s.vistos().size() == 1; }, 30000));
  s.http().detener();
  ASSERT_TRUE(listo(lento)) << "the client was left waiting after the stop";
  EXPECT_EQ(lento.get(), "sin respuesta");
  s.abrir();
  s.hilo().join();
  EXPECT_TRUE(s.termino());
}

}  // namespace orquil::prueba
