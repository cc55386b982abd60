#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "apoyo.hpp"
#include "shell/controlador.hpp"

namespace orquil::prueba {

TEST(ControlPagina, UnaSolaPaginaManda_ElArriendoCaducaYOtraLoToma) {
  int64_t ahora = 1000;
  ControlPagina c([&] { return ahora; });
  auto a = c.renovar("A", "ventana");
  EXPECT_EQ(a.pagina, "A");
  EXPECT_TRUE(a.cambio);
  EXPECT_EQ(c.renovar("B", "navegador").pagina, "A");  // B only sees who holds it
  ahora += ControlPagina::kDuracionMs - 1;
  EXPECT_FALSE(c.renovar("A", "ventana").cambio);  // renewed just in time
  ahora += ControlPagina::kDuracionMs - 1;
  EXPECT_EQ(c.renovar("B", "navegador").pagina, "A");
  ahora += 1;  // A's lease has lapsed (closed or crashed page)
  EXPECT_EQ(c.estado().pagina, std::nullopt);
  auto b = c.renovar("B", "navegador");
  EXPECT_EQ(b.pagina, "B");
  EXPECT_TRUE(b.cambio);
  EXPECT_EQ(c.renovar("A", "ventana").pagina, "B");  // the old holder must stop
}

TEST(ControlPagina, TomarYSoltarExplicitos) {
  int64_t ahora = 0;
  ControlPagina c([&] { return ahora; });
  c.renovar("A", "");
  auto t = c.tomar("B", "otra pantalla");
  EXPECT_EQ(t.pagina, "B");
  EXPECT_EQ(t.etiqueta, "otra pantalla");
  EXPECT_TRUE(t.cambio);
  EXPECT_FALSE(c.tomar("B", "").cambio);
  EXPECT_FALSE(c.soltar("A").cambio);  // only the holder can give it up
  EXPECT_EQ(c.estado().pagina, "B");
  auto s = c.soltar("B");
  EXPECT_TRUE(s.cambio);
  EXPECT_EQ(s.pagina, std::nullopt);
  EXPECT_EQ(c.renovar("A", "").pagina, "A");
}

TEST(ControlPagina, ComandosAnuncianCadaCambioDeTitular) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("estado_control"), (json{{"paginaId", nullptr},
                                          {"etiqueta", nullptr},
                                          {"venceEnMs", 0},
                                          {"modo", "manual"},
                                          {"cargaDiaria", nullptr}}));
  auto a = p.ok("renovar_control", {{"paginaId", "A"}, {"etiqueta", "ventana"}});
  EXPECT_EQ(a["paginaId"], "A");
  EXPECT_GT(a["venceEnMs"].get<int64_t>(), 10000);
  EXPECT_EQ(p.ok("renovar_control", {{"paginaId", "B"}})["paginaId"], "A");
  p.ok("renovar_control", {{"paginaId", "A"}, {"etiqueta", "ventana"}});
  EXPECT_EQ(p.ok("tomar_control", {{"paginaId", "B"}, {"etiqueta", "navegador"}})["paginaId"], "B");
  EXPECT_EQ(p.ok("soltar_control", {{"paginaId", "B"}})["paginaId"], nullptr);

  std::vector<json> anuncios;
  for (auto& e : p.eventos->eventos())
    if (e.nombre == "orquil://controlador") anuncios.push_back(e.carga["paginaId"]);
  EXPECT_EQ(anuncios, (std::vector<json>{"A", "B", nullptr}));

  EXPECT_EQ(p.error("renovar_control", {{"paginaId", ""}}), "Falta el identificador de la página");
  EXPECT_EQ(p.error("tomar_control", {{"paginaId", std::string(101, 'x')}}),
            "El identificador de la página es demasiado largo");
}

// The station's mode is the station's for the whole run: set only by the page that holds the lease,
// kept when another page takes control, when the lease lapses or is given up and comes back; the
// day of the run's daily load likewise. A new run (a new state) starts in Manual.
TEST(ControlPagina, ElModoEsDeLaEmisoraAunqueCambieLaPaginaQueLaManeja) {
  ContextoPrueba p;
  p.ok("renovar_control", {{"paginaId", "A"}});
  EXPECT_EQ(p.ok("fijar_modo_emisora", {{"paginaId", "A"}, {"modo", "automatico"}})["modo"], "automatico");
  EXPECT_EQ(p.ok("anotar_carga_diaria", {{"paginaId", "A"}, {"fecha", "2026-01-15"}})["cargaDiaria"], "2026-01-15");
  const std::string sin_control = p.error("fijar_modo_emisora", {{"paginaId", "B"}, {"modo", "manual"}});
  EXPECT_NE(sin_control.find("Tomar el control"), std::string::npos) << sin_control;
  EXPECT_NE(p.error("anotar_carga_diaria", {{"paginaId", "B"}, {"fecha", "2026-01-16"}}), "");
  EXPECT_EQ(p.error("fijar_modo_emisora", {{"paginaId", "A"}, {"modo", "apagado"}}),
            "El modo de la emisora es \"manual\" o \"automatico\"");
  EXPECT_NE(p.error("anotar_carga_diaria", {{"paginaId", "A"}, {"fecha", "ayer"}}), "");
  // A second page takes control: the answer it acts on says Automático.
  auto b = p.ok("tomar_control", {{"paginaId", "B"}});
  EXPECT_EQ(b["modo"], "automatico");
  EXPECT_EQ(b["cargaDiaria"], "2026-01-15");
  // It closes; the first page gets the lease back by itself: still Automático.
  p.ok("soltar_control", {{"paginaId", "B"}});
  auto a = p.ok("renovar_control", {{"paginaId", "A"}});
  EXPECT_EQ(a["paginaId"], "A");
  EXPECT_EQ(a["modo"], "automatico");
  // Every page hears a change of mode.
  ASSERT_EQ(p.eventos->eventos("orquil://modo-emisora").size(), 1u);
  EXPECT_EQ(p.eventos->eventos("orquil://modo-emisora")[0].carga, (json{{"modo", "automatico"}}));

  int64_t ahora = 0;
  ControlPagina c([&] { return ahora; });
  c.renovar("A", "");
  ASSERT_TRUE(c.fijar_modo("A", "automatico"));
  ahora += ControlPagina::kDuracionMs;  // A's page crashed: its lease lapses
  EXPECT_EQ(c.renovar("C", "").modo, "automatico");
  EXPECT_EQ(ControlPagina([] { return int64_t(0); }).estado().modo, "manual");  // a new run
}

}  // namespace orquil::prueba

namespace orquil::prueba {

// Two pages over HTTP (the window would be one of them): one holds the role, the other takes it
// over, and every page learns it from the event stream.
TEST(ControlPagina, PorElServidorElCambioDeTitularLlegaPorLosEventos) {
  ServidorPrueba s;
  std::mutex m;
  std::condition_variable cv;
  std::string recibido;
  std::atomic<bool> parar{false};
  std::thread lector([&] {
    auto c = s.cliente();
    c->Get("/api/events", {{"X-Orquil-Token", s.token}}, [&](const char* datos, size_t n) {
      std::lock_guard lk(m);
      recibido.append(datos, n);
      cv.notify_all();
      return !parar.load();
    });
  });
  auto esperar = [&](const std::string& texto) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return recibido.find(texto) != std::string::npos; });
  };
  ASSERT_TRUE(esperar(": conectado"));

  EXPECT_EQ(s.comando("renovar_control", {{"paginaId", "ventana-1"}, {"etiqueta", "ventana"}})["valor"]["paginaId"],
            "ventana-1");
  EXPECT_EQ(s.comando("renovar_control", {{"paginaId", "navegador-1"}})["valor"]["paginaId"], "ventana-1");
  EXPECT_EQ(s.comando("tomar_control", {{"paginaId", "navegador-1"}, {"etiqueta", "navegador"}})["valor"]["paginaId"],
            "navegador-1");
  EXPECT_TRUE(esperar("event: orquil://controlador\ndata: {\"paginaId\":\"ventana-1\",\"etiqueta\":\"ventana\""));
  EXPECT_TRUE(esperar("event: orquil://controlador\ndata: {\"paginaId\":\"navegador-1\",\"etiqueta\":\"navegador\""));
  parar = true;
  s.comando("soltar_control", {{"paginaId", "navegador-1"}});  // one more event ends the reader
  lector.join();
}

}  // namespace orquil::prueba
