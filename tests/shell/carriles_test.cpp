// On air nothing waits behind planning, library, file, provider, station or card work: the
// automation's fill choice and the device controls answer while every other lane is held, whatever
// the size of their request, and the lane a command runs on is the one its registration declares.
// A client that stops reading an answer sent in pieces holds its own connection only, never a lane
// nor the stop.
#include <poll.h>
#include <pthread.h>

#include <array>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "audio/fuentes_relevo.hpp"
#include "biblioteca_y_reporte.hpp"
#include "compuerta.hpp"
#include "core/base.hpp"
#include "core/bd.hpp"
#include "core/despacho.hpp"
#include "core/runtime.hpp"
#include "shell/servidor.hpp"
#include "shell/servidor_en_proceso.hpp"

namespace orquil::prueba {

namespace {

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

// While alive, a relay's connection, its answer and its start wait far longer than any test runs,
// so a station that does not answer holds whoever tests it until the station closes.
class RelevosQueEsperan {
 public:
  RelevosQueEsperan() {
    auto& t = tiempos_relevo();
    antes_ = {t.conexion_ms.load(), t.lectura_ms.load(), t.aviso_ms.load(), t.arranque_ms.load()};
    for (auto* v : {&t.conexion_ms, &t.lectura_ms, &t.aviso_ms, &t.arranque_ms}) v->store(600'000);
  }
  ~RelevosQueEsperan() {
    auto& t = tiempos_relevo();
    t.conexion_ms.store(antes_[0]);
    t.lectura_ms.store(antes_[1]);
    t.aviso_ms.store(antes_[2]);
    t.arranque_ms.store(antes_[3]);
  }

 private:
  std::array<int64_t, 4> antes_{};
};

// A list of song ids long enough that its request's body passes what the server's loop reads.
json muchos_ids(int n) {
  json ids = json::array();
  for (int i = 1; i <= n; ++i) ids.push_back(i);
  return ids;
}

// The on-air commands, as the page and the automation send them: the fill choice with every music
// song as a candidate, the volume, the microphone, cartridges and a crossfade.
std::vector<std::pair<std::string, json>> ordenes_al_aire(const json& candidatos) {
  return {
      {"elegir_por_reglas", {{"candidatos", candidatos}, {"excluir", json::array()}, {"offsetMin", 0}}},
      {"ordenar_por_reglas", {{"candidatos", candidatos}, {"offsetMin", 0}}},
      {"volumen_audio", {{"nivel", 0.8}}},
      {"bajar_musica_audio", {{"nivel", 0.5}}},
      {"encender_microfono", json::object()},
      {"ajustar_microfono", {{"ganancia", 1.0}, {"graves", 0.0}, {"medios", 0.0}, {"brillo", 0.0}}},
      {"apagar_microfono", json::object()},
      {"disparar_cartucho", {{"ruta", "/no/existe.mp3"}, {"ganancia", 1.0}, {"nivelMusica", 0.5}}},
      {"detener_cartucho", json::object()},
      {"cruzar_a_cancion", {{"ruta", "/no/existe.mp3"}, {"duracion", 3.0}, {"ganancia", 1.0}}},
  };
}

}  // namespace

TEST(Carriles, LosControlesYLaEleccionAlAireRespondenConTodoLoDemasOcupado) {
  ContextoPrueba p(true);
  Compuerta compuerta;
  auto& t = p.ctx->tabla();
  // Planning work, the page's small reads, every voice/import thread and more waiting behind
  // them, every AI slot, and every device command that waits.
  compuerta.registrar(t, "prueba_planifica", TipoComando::SincronoLargo);
  compuerta.registrar(t, "prueba_lee", TipoComando::Sincrono);
  compuerta.registrar(t, "prueba_voz", TipoComando::AsincronoBloqueante);
  compuerta.registrar(t, "prueba_ia", TipoComando::AsincronoIA);
  compuerta.registrar(t, "prueba_espera_tarjeta", TipoComando::DispositivoEspera);
  std::vector<std::unique_ptr<Pendiente>> ocupados;
  auto ocupar = [&](const char* nombre, int veces) {
    for (int i = 0; i < veces; ++i) ocupados.push_back(std::make_unique<Pendiente>(*p.ctx, nombre));
  };
  ocupar("prueba_planifica", 2);
  ocupar("prueba_lee", 2);
  ocupar("prueba_voz", 20);
  ocupar("prueba_ia", 6);
  // The lanes hold what they can run; the rest queues behind them.
  ASSERT_TRUE(esperar([&] { return compuerta.dentro() == 1 + 1 + 16 + 4; }, 30000)) << compuerta.dentro();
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
  ASSERT_TRUE(esperar([&] { return compuerta.dentro() == 1 + 1 + 16 + 4 + 4; }, 30000)) << compuerta.dentro();
  Pendiente volumen(*p.ctx, "volumen_audio", {{"nivel", 0.9}});
  EXPECT_TRUE(volumen.respondio()) << "a slow card held the volume";
  Pendiente encender(*p.ctx, "encender_microfono");
  EXPECT_TRUE(encender.respondio()) << "a slow card or station held the microphone";
  Pendiente apagar_otra_vez(*p.ctx, "apagar_microfono");
  EXPECT_TRUE(apagar_otra_vez.respondio());

  // Planning and library loads really were held: they wait for their lane.
  EXPECT_FALSE(llenado.ya());
  EXPECT_FALSE(guardado.ya());
  compuerta.abrir();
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
  const std::set<TipoComando> dispositivo{TipoComando::Dispositivo, TipoComando::DispositivoEspera,
                                          TipoComando::Microfono};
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
      // The quick device controls: the engine, the mixer, cartridges, the microphone's settings, and
      // the stops and readings of relays, meters and pre-listen. Nothing here waits on a station,
      // a card or a file.
      {{TipoComando::Dispositivo},
       {"reproducir_audio",    "cruzar_a_cancion",      "pausar_audio",         "reanudar_audio",
        "detener_audio",       "volumen_audio",         "saltar_audio",         "bajar_musica_audio",
        "volumen_transmision", "disparar_cartucho",     "detener_cartucho",     "cartuchos_sonando",
        "elegir_salida_audio", "estado_salida_audio",   "detener_preescucha",   "elegir_tarjeta_preescucha",
        "volumen_preescucha",  "apagar_microfono",      "ajustar_microfono",    "nivel_microfono",
        "estado_microfono",    "detener_retransmision", "estado_retransmision", "volumen_retransmision_entrada",
        "nivel_medidor",       "detener_medidor",       "obtener_pletinas"}},
      // The microphone waits for its own card only.
      {{TipoComando::Microfono}, {"encender_microfono"}},
      // What waits on a station, the sound server or a file: never beside the controls above.
      {{TipoComando::DispositivoEspera},
       {"listar_tarjetas_audio", "preescuchar", "iniciar_retransmision", "iniciar_medidor", "probar_retransmision"}},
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

// A lane's threads carry its name, so a busy or stuck one shows what it is, and no two lanes share
// one: a job of each kind runs on a thread named as its lane's line says.
TEST(Carriles, LosHilosDeCadaCarrilLlevanSuNombre) {
  ContextoPrueba p;
  auto& t = p.ctx->tabla();
  auto nombre_del_hilo = [](const Args&, Contexto&) -> Resultado<json> {
    char nombre[16] = {};
    pthread_getname_np(pthread_self(), nombre, sizeof nombre);
    return json(std::string(nombre));
  };
  std::set<std::string> vistos;
  for (const DatosCarril& carril : kCarriles) {
    std::string comando = "prueba_hilo_" + std::string(carril.nombre_tipo);
    t.registrar(comando, carril.tipo, {}, nombre_del_hilo);
    EXPECT_EQ(p.ok(comando), json(carril.hilo)) << carril.nombre_tipo;
    EXPECT_TRUE(vistos.insert(carril.hilo).second) << carril.hilo << " names two lanes";
  }
}

// A quick lane's job may run on the server's own loop thread when its lane is idle; one whose
// request has a long body (a fill choice naming every song) is parsed and answered on its lane's
// thread, as the one-at-a-time of the lane still holds, whichever thread led the loop.
TEST(Carriles, UnaOrdenDeCuerpoLargoCorreEnElHiloDeSuCarril) {
  ContextoPrueba p;
  auto& t = p.ctx->tabla();
  t.registrar("prueba_hilo_al_aire", TipoComando::AlAire, {}, [](const Args&, Contexto&) -> Resultado<json> {
    char nombre[16] = {};
    pthread_getname_np(pthread_self(), nombre, sizeof nombre);
    return json(std::string(nombre));
  });
  ServidorEnProceso servidor(*p.ctx);
  const json largo = {{"relleno", std::string(size_t(200) << 10, 'x')}};
  for (int i = 0; i < 5; ++i) {
    (void)servidor.pedir("prueba_hilo_al_aire", json::object()).get();  // a short one may run in place
    auto r = servidor.pedir("prueba_hilo_al_aire", largo);
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto cuerpo = r.get();
    ASSERT_TRUE(cuerpo && cuerpo->value("ok", false)) << (cuerpo ? cuerpo->dump() : "sin respuesta");
    EXPECT_EQ((*cuerpo)["valor"], json(nombre_carril(TipoComando::AlAire))) << "vuelta " << i;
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
      p.ctx->runtime().en_carril(TipoComando::Sincrono, trabajo(i, &hecho));
      ASSERT_EQ(listo.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    std::promise<void> ultimo;
    auto listo = ultimo.get_future();
    for (int i = 50; i < 100; ++i)
      p.ctx->runtime().en_carril(TipoComando::Sincrono, trabajo(i, i == 99 ? &ultimo : nullptr));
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

// Four tests of a station that takes the connection and never answers fill every thread that waits
// on stations and cards: the microphone still switches on and off at once.
TEST(Carriles, ElMicrofonoNoEsperaTrasLasPruebasDeUnaEmisoraQueNoContesta) {
  RelevosQueEsperan esperan;
  ContextoPrueba p;
  EmisoraMuda emisora;
  std::vector<std::unique_ptr<Pendiente>> pruebas;
  for (int i = 0; i < 4; ++i)
    pruebas.push_back(std::make_unique<Pendiente>(*p.ctx, "probar_retransmision",
                                                  json{{"tipo", "internet"}, {"url", emisora.enlace()}}));
  ASSERT_TRUE(esperar([&] { return emisora.aceptadas() == 4; }, 30000)) << emisora.aceptadas();
  for (const char* nombre : {"encender_microfono", "apagar_microfono", "encender_microfono", "apagar_microfono"}) {
    Pendiente orden(*p.ctx, nombre);
    EXPECT_TRUE(orden.respondio()) << nombre << " waited behind the tests of a station";
  }
  for (auto& prueba : pruebas) EXPECT_FALSE(prueba->ya()) << "the station answered: nothing was held";
  // The station goes away: every test answers.
  emisora.cerrar();
  for (auto& prueba : pruebas) EXPECT_TRUE(prueba->respondio());
}

// Through the page's server, with every other lane and pool held at once, each on-air command
// answers, the fill choice's long request included (it was read on the worker pool, which answers
// sent in pieces and file probes fill).
TEST(Carriles, PorElServidorCadaOrdenAlAireRespondeConLosDemasCarrilesRetenidos) {
  ContextoPrueba p(true);
  Compuerta compuerta;
  auto& t = p.ctx->tabla();
  compuerta.registrar(t, "prueba_planifica", TipoComando::SincronoLargo);
  compuerta.registrar(t, "prueba_lee", TipoComando::Sincrono);
  compuerta.registrar(t, "prueba_trabaja", TipoComando::Asincrono);
  compuerta.registrar(t, "prueba_voz", TipoComando::AsincronoBloqueante);
  compuerta.registrar(t, "prueba_ia", TipoComando::AsincronoIA);
  compuerta.registrar(t, "prueba_espera_tarjeta", TipoComando::DispositivoEspera);
  ServidorEnProceso servidor(*p.ctx);
  const int trabajadores = int(std::max(2u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<Pendiente>> ocupados;
  auto ocupar = [&](const char* nombre, int veces) {
    for (int i = 0; i < veces; ++i) ocupados.push_back(std::make_unique<Pendiente>(*p.ctx, nombre));
  };
  ocupar("prueba_planifica", 2);
  ocupar("prueba_lee", 2);
  ocupar("prueba_trabaja", trabajadores + 2);
  ocupar("prueba_voz", 18);
  ocupar("prueba_ia", 6);
  ocupar("prueba_espera_tarjeta", 6);
  const int retenidos = 1 + 1 + trabajadores + 16 + 4 + 4;
  ASSERT_TRUE(esperar([&] { return compuerta.dentro() == retenidos; }, 30000)) << compuerta.dentro();

  const json candidatos = muchos_ids(30000);
  const size_t largo = json{{"candidatos", candidatos}}.dump().size();
  ASSERT_GT(largo, size_t(64) << 10);
  for (const auto& [nombre, args] : ordenes_al_aire(candidatos)) {
    auto r = servidor.pedir(nombre, args);
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready) << nombre << " waited behind other work";
    auto cuerpo = r.get();
    ASSERT_TRUE(cuerpo && cuerpo->is_object() && cuerpo->contains("ok")) << nombre;
  }
  // Everything else was still held meanwhile.
  EXPECT_EQ(compuerta.dentro(), retenidos);
  for (auto& o : ocupados) EXPECT_FALSE(o->ya()) << o->nombre();
  compuerta.abrir();
  for (auto& o : ocupados) EXPECT_TRUE(o->respondio()) << o->nombre();
}

namespace {

// A client that asks for an answer, sees it begin and then stops reading, with a receive buffer as
// small as the system allows.
class LectorParado {
 public:
  LectorParado(int puerto, const std::string& permiso, const std::string& nombre, const json& args) {
    bool conectado = false;
    fd_ = conectar_a_loopback(puerto, conectado, 30, 4096);
    if (!conectado) return;
    const std::string cuerpo = args.dump();
    const std::string peticion =
        "POST /api/cmd/" + nombre + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
        "\r\nX-Orquil-Token: " + permiso +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
    enviada_ = send(fd_, peticion.data(), peticion.size(), MSG_NOSIGNAL) == ssize_t(peticion.size());
  }
  ~LectorParado() { close(fd_); }
  int fd() const { return fd_; }
  // Whether the answer has begun: its first bytes are here.
  bool empezada() {
    char b[512];
    return enviada_ && recv(fd_, b, sizeof b, 0) > 0;
  }
  // Takes what its small buffer holds, once, as a client that reads slowly does: a few kilobytes.
  // Answers whether the answer goes on, neither ended nor cut.
  bool tomar_un_poco() { return tomar() && !entera_; }
  // One read; answers false once the connection is cut.
  bool tomar() {
    char b[64 << 10];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    cola_.append(b, size_t(n));
    if (cola_.size() > 16) cola_.erase(0, cola_.size() - 16);
    if (cola_.ends_with("\r\n0\r\n\r\n")) entera_ = true;
    return true;
  }
  // Whether the whole answer came (its last, empty piece).
  bool entera() const { return entera_; }

 private:
  int fd_ = -1;
  bool enviada_ = false;
  std::string cola_;
  bool entera_ = false;
};

using Lectores = std::vector<std::unique_ptr<LectorParado>>;

// Every reader reads on to the end at once, none waiting for another's answer: whether each got its
// whole answer, not a cut one.
std::vector<bool> leer_enteras(Lectores& lectores) {
  std::vector<bool> cortada(lectores.size(), false);
  for (;;) {
    std::vector<pollfd> esperan;
    std::vector<size_t> cual;
    for (size_t i = 0; i < lectores.size(); ++i)
      if (!cortada[i] && !lectores[i]->entera()) {
        esperan.push_back({lectores[i]->fd(), POLLIN, 0});
        cual.push_back(i);
      }
    // Nothing comes for as long as a reader waits on its own: the rest count as cut.
    if (esperan.empty() || poll(esperan.data(), esperan.size(), 30000) <= 0) break;
    for (size_t k = 0; k < esperan.size(); ++k)
      if (esperan[k].revents && !lectores[cual[k]]->tomar()) cortada[cual[k]] = true;
  }
  std::vector<bool> enteras;
  for (auto& l : lectores) enteras.push_back(l->entera());
  return enteras;
}

// A command over its own connection while the readers have stopped. Should it take its time (a slow
// or loaded machine), each reader takes a little now and then meanwhile, as a slow client does, and
// again once it answers: a client that takes nothing at all is dropped after the server's write time,
// by design, and these are there to show that those who read are not.
json pedir_con_lectores_parados(const ServidorPrueba& s, Lectores& parados, const std::string& nombre,
                                const json& args = json::object()) {
  auto r = std::async(std::launch::async, [&] { return s.comando(nombre, args); });
  while (r.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    for (auto& l : parados) EXPECT_TRUE(l->tomar_un_poco()) << nombre << ": a reader was let go while it waited";
  json respuesta = r.get();
  for (auto& l : parados) EXPECT_TRUE(l->tomar_un_poco()) << nombre << ": a reader was let go while it waited";
  return respuesta;
}

}  // namespace

// Clients that ask for an answer sent in pieces (the commercial report, the song list, a folder's
// songs) and stop reading, more than the worker pool has threads: the small reads and the fill choice on other
// connections answer while they wait, each of them still gets its whole answer once it reads again, and a stop
// meanwhile ends the program within its limit.
TEST(Carriles, UnLectorQueNoLeeRetieneSoloSuConexionYNoLaParada) {
  ServidorPrueba s;
  prueba::llenar_biblioteca_y_reporte(s.carpeta / "datos", 25000, 80000);
  const json reporte = {{"desde", "2026-01-01"}, {"hasta", "2026-12-31"}};
  const int trabajadores = int(std::max(2u, std::thread::hardware_concurrency()));
  Lectores parados;
  auto parar_lectores = [&] {
    // Every answer sent in pieces: the report, the song list and a folder's songs.
    for (int i = 0; i < 2; ++i)
      parados.push_back(std::make_unique<LectorParado>(s.puerto, s.token, "reporte_comercial", reporte));
    for (int i = 0; i < trabajadores; ++i)
      parados.push_back(std::make_unique<LectorParado>(s.puerto, s.token, "obtener_biblioteca", json::object()));
    parados.push_back(
        std::make_unique<LectorParado>(s.puerto, s.token, "obtener_canciones_carpeta", json{{"carpeta", "/musica"}}));
  };
  parar_lectores();
  for (auto& l : parados) ASSERT_TRUE(l->empezada());

  EXPECT_EQ(pedir_con_lectores_parados(s, parados, "obtener_categorias")["ok"], true);
  EXPECT_EQ(pedir_con_lectores_parados(s, parados, "obtener_config_app", {{"clave", "botonera"}})["ok"], true);
  auto relleno =
      pedir_con_lectores_parados(s, parados, "elegir_por_reglas",
                                 {{"candidatos", muchos_ids(25000)}, {"excluir", json::array()}, {"offsetMin", 0}});
  EXPECT_EQ(relleno["ok"], true) << relleno.dump();
  EXPECT_EQ(pedir_con_lectores_parados(s, parados, "reporte_comercial", reporte)["ok"], true);
  // Nobody was dropped to make room for them.
  for (bool entera : leer_enteras(parados)) EXPECT_TRUE(entera);

  // Readers stopped again, and a stop: the program ends within its limit, whatever they do.
  parados.clear();
  parar_lectores();
  for (auto& l : parados) ASSERT_TRUE(l->empezada());
  EXPECT_EQ(s.comando("obtener_categorias")["ok"], true);
  auto fin = s.terminar(SIGTERM, 10000);
  ASSERT_TRUE(fin.has_value()) << "the stop waited for clients that do not read";
  EXPECT_TRUE(WIFEXITED(*fin) && WEXITSTATUS(*fin) == 0) << *fin;
}

}  // namespace orquil::prueba
