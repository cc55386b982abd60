// On air nothing waits behind planning, library, file or provider work: the automation's fill
// choice and the device controls answer while every other lane is held, and the lane a command
// runs on is the one its registration declares.
#include <pthread.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "core/despacho.hpp"
#include "core/runtime.hpp"

namespace orquil::prueba {

namespace {

// Handlers that hold their lane until the latch opens; they count how many have started.
class Cerrojo {
 public:
  Cerrojo() : abierto_(soltar_.get_future().share()) {}
  ~Cerrojo() { abrir(); }
  void abrir() {
    std::call_once(una_vez_, [this] { soltar_.set_value(); });
  }
  void registrar(TablaComandos& t, const std::string& nombre, TipoComando carril) {
    t.registrar(nombre, carril, {}, [this](const Args&, Contexto&) -> Resultado<json> {
      ++dentro_;
      abierto_.wait();
      return json(nullptr);
    });
  }
  int dentro() const { return dentro_.load(); }

 private:
  std::promise<void> soltar_;
  std::shared_future<void> abierto_;
  std::once_flag una_vez_;
  std::atomic<int> dentro_{0};
};

// Sends a command and keeps its answer for later.
class Pendiente {
 public:
  Pendiente(Contexto& ctx, const std::string& nombre, json args = json::object()) : nombre_(nombre) {
    auto p = std::make_shared<std::promise<bool>>();
    respondio_ = p->get_future();
    bool hallado = despachar_comando(ctx, nombre, Carga(std::move(args)),
                                     [p](Resultado<Respuesta>) { p->set_value(true); });
    EXPECT_TRUE(hallado) << nombre;
    if (!hallado) p->set_value(false);
  }
  // Whether the answer came before the deadline (generous: the machine may be busy).
  bool respondio(std::chrono::seconds plazo = std::chrono::seconds(30)) {
    return respondio_.wait_for(plazo) == std::future_status::ready;
  }
  bool ya() { return respondio_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  const std::string& nombre() const { return nombre_; }

 private:
  std::string nombre_;
  std::future<bool> respondio_;
};

}  // namespace

TEST(Carriles, LosControlesYLaEleccionAlAireRespondenConTodoLoDemasOcupado) {
  ContextoPrueba p(true);
  Cerrojo cerrojo;
  auto& t = p.ctx->tabla();
  // Planning work, the page's small reads, every voice/import thread and more waiting behind
  // them, every AI slot, and every device command that waits.
  cerrojo.registrar(t, "prueba_planifica", TipoComando::SincronoLargo);
  cerrojo.registrar(t, "prueba_lee", TipoComando::Sincrono);
  cerrojo.registrar(t, "prueba_voz", TipoComando::AsincronoBloqueante);
  cerrojo.registrar(t, "prueba_ia", TipoComando::AsincronoIA);
  cerrojo.registrar(t, "prueba_espera_tarjeta", TipoComando::DispositivoEspera);
  std::vector<std::unique_ptr<Pendiente>> ocupados;
  auto ocupar = [&](const char* nombre, int veces) {
    for (int i = 0; i < veces; ++i) ocupados.push_back(std::make_unique<Pendiente>(*p.ctx, nombre));
  };
  ocupar("prueba_planifica", 2);
  ocupar("prueba_lee", 2);
  ocupar("prueba_voz", 20);
  ocupar("prueba_ia", 6);
  // The lanes hold what they can run; the rest queues behind them.
  ASSERT_TRUE(esperar([&] { return cerrojo.dentro() == 1 + 1 + 16 + 4; }, 30000)) << cerrojo.dentro();
  // What queues behind the planning work: the loads that once shared its lane.
  Pendiente llenado(*p.ctx, "llenar_formato_lista", {{"id", 1}, {"offsetMin", 0}});
  Pendiente guardado(*p.ctx, "validar_log_final", {{"fecha", "2031-03-04"}, {"offsetMin", 0}});

  // The quick controls: the engine, cartridges, microphone, relay, meter and pre-listen.
  std::vector<std::unique_ptr<Pendiente>> controles;
  for (auto [nombre, args] : std::vector<std::pair<const char*, json>>{
           {"volumen_audio", {{"nivel", 0.8}}},
           {"bajar_musica_audio", {{"nivel", 0.5}}},
           {"cartuchos_sonando", json::object()},
           {"detener_cartucho", json::object()},
           {"ajustar_microfono", {{"ganancia", 1.0}, {"graves", 0.0}, {"medios", 0.0}, {"brillo", 0.0}}},
           {"nivel_microfono", json::object()},
           {"estado_retransmision", json::object()},
           {"nivel_medidor", json::object()},
           {"volumen_preescucha", {{"volumen", 0.7}}},
       })
    controles.push_back(std::make_unique<Pendiente>(*p.ctx, nombre, args));
  // Those that wait on the sound server, with their own threads free.
  controles.push_back(std::make_unique<Pendiente>(*p.ctx, "listar_tarjetas_audio"));
  controles.push_back(std::make_unique<Pendiente>(*p.ctx, "encender_microfono"));
  // The automation's choice at a mix point, and a file's length.
  controles.push_back(std::make_unique<Pendiente>(
      *p.ctx, "elegir_por_reglas", json{{"candidatos", json::array()}, {"excluir", json::array()}, {"offsetMin", 0}}));
  controles.push_back(std::make_unique<Pendiente>(
      *p.ctx, "ordenar_por_reglas", json{{"candidatos", json::array()}, {"offsetMin", 0}}));
  controles.push_back(std::make_unique<Pendiente>(*p.ctx, "duracion_archivo", json{{"ruta", "/no/existe.mp3"}}));
  for (auto& c : controles) EXPECT_TRUE(c->respondio()) << c->nombre() << " waited behind other work";
  Pendiente apagar(*p.ctx, "apagar_microfono");
  EXPECT_TRUE(apagar.respondio());

  // Every device command that waits held at once: the quick controls still answer.
  ocupar("prueba_espera_tarjeta", 6);
  ASSERT_TRUE(esperar([&] { return cerrojo.dentro() == 1 + 1 + 16 + 4 + 4; }, 30000)) << cerrojo.dentro();
  Pendiente volumen(*p.ctx, "volumen_audio", {{"nivel", 0.9}});
  EXPECT_TRUE(volumen.respondio()) << "a slow card held the volume";

  // Planning and library loads really were held: they wait for their lane.
  EXPECT_FALSE(llenado.ya());
  EXPECT_FALSE(guardado.ya());
  cerrojo.abrir();
  for (auto& o : ocupados) EXPECT_TRUE(o->respondio()) << o->nombre();
  EXPECT_TRUE(llenado.respondio());
  EXPECT_TRUE(guardado.respondio());
}

// The lane is read from the registration, and the lanes that on-air work relies on hold only
// that work.
TEST(Carriles, LaTablaDiceElCarrilDeCadaComando) {
  ContextoPrueba p;
  const auto& t = p.ctx->tabla();
  struct Grupo {
    std::set<TipoComando> admitidos;
    std::vector<const char*> comandos;
  };
  const std::set<TipoComando> dispositivo{TipoComando::Dispositivo, TipoComando::DispositivoEspera};
  const Grupo grupos[] = {
      // What the automation asks at a mix point.
      {{TipoComando::AlAire}, {"elegir_por_reglas", "ordenar_por_reglas"}},
      // Planning work and whatever borrows the whole library's rotation memory.
      {{TipoComando::SincronoLargo},
       {"generar_log_final", "autocorregir_log_final", "simular_programacion", "comparar_escenario",
        "llenar_formato_lista", "guardar_log_final", "validar_log_final", "revisar_con_reglas", "obtener_exposicion"}},
      // Whole-library reads: anywhere but the small reads' lane and the on-air lanes.
      {{TipoComando::Asincrono, TipoComando::SincronoLargo},
       {"obtener_biblioteca", "obtener_canciones_carpeta", "revisar_canciones"}},
      // A file probe: off the command thread, the device lanes and the pool voices can fill.
      {{TipoComando::Asincrono}, {"duracion_archivo"}},
      // Device commands.
      {dispositivo,
       {"reproducir_audio", "cruzar_a_cancion", "pausar_audio", "reanudar_audio", "detener_audio", "volumen_audio",
        "saltar_audio", "bajar_musica_audio", "volumen_transmision", "disparar_cartucho", "detener_cartucho",
        "cartuchos_sonando", "listar_tarjetas_audio", "elegir_salida_audio", "preescuchar", "detener_preescucha",
        "elegir_tarjeta_preescucha", "volumen_preescucha", "encender_microfono", "apagar_microfono",
        "ajustar_microfono", "nivel_microfono", "iniciar_retransmision", "detener_retransmision",
        "estado_retransmision", "volumen_retransmision_entrada", "iniciar_medidor", "nivel_medidor",
        "detener_medidor", "probar_retransmision"}},
  };
  std::set<std::string> listados;
  for (const auto& g : grupos)
    for (const char* nombre : g.comandos) {
      listados.insert(nombre);
      const Comando* c = t.buscar(nombre);
      ASSERT_NE(c, nullptr) << nombre;
      EXPECT_TRUE(g.admitidos.count(c->tipo)) << nombre << " runs on " << nombre_carril(c->tipo);
    }
  // No other command may take the on-air lanes.
  for (const auto& nombre : t.nombres()) {
    if (listados.count(nombre)) continue;
    auto tipo = t.buscar(nombre)->tipo;
    EXPECT_FALSE(tipo == TipoComando::AlAire || dispositivo.count(tipo))
        << nombre << " runs on " << nombre_carril(tipo) << ", a lane kept for on-air work";
  }
}

// A lane's threads carry its name, so a busy or stuck one shows what it is.
TEST(Carriles, LosHilosDeCadaCarrilLlevanSuNombre) {
  ContextoPrueba p;
  auto& t = p.ctx->tabla();
  auto nombre_del_hilo = [](const Args&, Contexto&) -> Resultado<json> {
    char nombre[16] = {};
    pthread_getname_np(pthread_self(), nombre, sizeof nombre);
    return json(std::string(nombre));
  };
  const std::map<TipoComando, std::string> esperado = {
      {TipoComando::Sincrono, "comandos"},         {TipoComando::SincronoLargo, "largos"},
      {TipoComando::AlAire, "al-aire"},            {TipoComando::Dispositivo, "dispositivos"},
      {TipoComando::DispositivoEspera, "disp-espera"}, {TipoComando::Asincrono, "trabajador"},
      {TipoComando::AsincronoBloqueante, "bloqueante"}, {TipoComando::AsincronoIA, "ia"},
  };
  for (const auto& [carril, nombre] : esperado) {
    std::string comando = std::string("prueba_hilo_") + nombre_carril(carril);
    t.registrar(comando, carril, {}, nombre_del_hilo);
    EXPECT_EQ(p.ok(comando), json(nombre)) << nombre_carril(carril);
  }
}

// The server's loop wakes a lane's thread on its own processor; the job must still run free to use
// every processor the lane may, in arrival order, one at a time on the lane's one thread.
TEST(Carriles, UnTrabajoDespertadoPorElServidorCorreLibreYEnOrden) {
  ContextoPrueba p;
  cpu_set_t propios;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof propios, &propios), 0);
  struct Visto {
    int orden;
    int procesadores;
    std::thread::id hilo;
  };
  std::mutex m;
  std::vector<Visto> vistos;
  auto trabajo = [&](int orden, std::promise<void>* hecho) {
    return [&, orden, hecho] {
      cpu_set_t ahora;
      int n = pthread_getaffinity_np(pthread_self(), sizeof ahora, &ahora) == 0 ? CPU_COUNT(&ahora) : -1;
      {
        std::lock_guard lk(m);
        vistos.push_back({orden, n, std::this_thread::get_id()});
      }
      if (hecho) hecho->set_value();
    };
  };
  std::thread servidor([&] {
    ceder_procesador_a_los_carriles();
    // One at a time, each finding the lane idle; then a burst that queues behind the first.
    for (int i = 0; i < 50; ++i) {
      std::promise<void> hecho;
      auto listo = hecho.get_future();
      p.ctx->runtime().en_hilo_comandos(trabajo(i, &hecho));
      ASSERT_EQ(listo.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    std::promise<void> ultimo;
    auto listo = ultimo.get_future();
    for (int i = 50; i < 100; ++i) p.ctx->runtime().en_hilo_comandos(trabajo(i, i == 99 ? &ultimo : nullptr));
    ASSERT_EQ(listo.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  });
  servidor.join();
  std::lock_guard lk(m);
  ASSERT_EQ(vistos.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(vistos[size_t(i)].orden, i);
    EXPECT_EQ(vistos[size_t(i)].procesadores, CPU_COUNT(&propios)) << "trabajo " << i;
    EXPECT_EQ(vistos[size_t(i)].hilo, vistos[0].hilo);
  }
}

}  // namespace orquil::prueba
