// The rotation memory against the fresh load it stands for: after every kind of change, made by
// this program's commands, by another connection and by `orquil --comando` in another process, and
// as the clock moves, what it lends equals a fresh load at the same instant, field by field.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "apoyo.hpp"
#include "copias_base.hpp"
#include "core/despacho.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "scheduling/comandos_rotacion.hpp"
#include "scheduling/memoria_rotacion.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil::prueba {
namespace {

constexpr int64_t kHora = 3600000;
constexpr int64_t kDia = 24 * kHora;

std::string describir(const Candidato& c) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", c.id, c.titulo, c.clave_artista, c.clave_album, c.duracion,
                     c.prioridad, c.uso, c.separacion_min.value_or(-1), c.categoria_id.value_or(-1), c.es_musica,
                     c.veces_semana, c.proporcion, c.nivel);
}
std::string describir(const Escucha& e) {
  return fmt::format("{}|{}|{}|{}", e.cancion_id.value_or(-1), e.clave_artista, e.clave_album, e.ts_ms);
}

// Compares what the memory lends with a fresh load at `ahora`, and one choice made on each.
void igual_que_fresca(MemoriaRotacion& memoria, Bd& bd, int64_t ahora, const std::string& paso) {
  SCOPED_TRACE(paso);
  auto fresca = preparar_rotacion(bd, ahora);
  auto guardada = preparar_rotacion(memoria, bd, ahora);
  ASSERT_TRUE(fresca.ok()) << fresca.error();
  ASSERT_TRUE(guardada.ok()) << guardada.error();
  ASSERT_EQ(fresca->tabla->size(), guardada->tabla->size());
  for (auto a = fresca->tabla->begin(), b = guardada->tabla->begin(); a != fresca->tabla->end(); ++a, ++b)
    ASSERT_EQ(describir(a->second), describir(b->second));
  const auto& x = fresca->escuchas.todas();
  const auto& y = guardada->escuchas.todas();
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(describir(x[i]), describir(y[i])) << i;
  std::vector<int64_t> todas;
  for (const auto& [id, c] : *fresca->tabla) todas.push_back(id);
  EXPECT_EQ(a_texto(elegir_por_reglas(*fresca, todas, {}, 0)), a_texto(elegir_por_reglas(*guardada, todas, {}, 0)));
}

// The same for a command that looks at some songs only: the memory `parcial` is asked each time
// for the songs of another category (songs without one, a category gone, ids of no song), so its
// categories are read at different moments and each must be the file as it is when read. Every
// song it lends equals the fresh one, each asked category is there whole, the recent plays are
// all there with the library's keys, and a choice among the asked songs is the same.
void igual_que_fresca_por_categorias(MemoriaRotacion& parcial, Bd& bd, int64_t ahora, const std::string& paso,
                                     size_t vuelta) {
  SCOPED_TRACE(paso);
  auto fresca = preparar_rotacion(bd, ahora);
  ASSERT_TRUE(fresca.ok()) << fresca.error();
  std::vector<std::optional<int64_t>> categorias;
  for (const auto& [id, c] : *fresca->tabla)
    if (std::find(categorias.begin(), categorias.end(), c.categoria_id) == categorias.end())
      categorias.push_back(c.categoria_id);
  std::sort(categorias.begin(), categorias.end());
  ASSERT_FALSE(categorias.empty());
  std::vector<std::optional<int64_t>> pedidas = {categorias[vuelta % categorias.size()]};
  if (vuelta % 3 == 0) pedidas.push_back(categorias[(vuelta + 1) % categorias.size()]);
  std::vector<int64_t> ids = {99999};
  for (const auto& [id, c] : *fresca->tabla)
    if (std::find(pedidas.begin(), pedidas.end(), c.categoria_id) != pedidas.end()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  auto guardada = preparar_rotacion(parcial, bd, ahora, ids);
  ASSERT_TRUE(guardada.ok()) << guardada.error();
  for (const auto& [id, c] : *guardada->tabla) {
    auto f = fresca->tabla->find(id);
    ASSERT_TRUE(f != fresca->tabla->end()) << "prestada sin estar en la biblioteca: " << id;
    ASSERT_EQ(describir(f->second), describir(c));
  }
  for (int64_t id : ids)
    if (fresca->tabla->contains(id)) {
      ASSERT_TRUE(guardada->tabla->contains(id)) << "pedida y no prestada: " << id;
    }
  const auto& x = fresca->escuchas.todas();
  const auto& y = guardada->escuchas.todas();
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(describir(x[i]), describir(y[i])) << i;
  EXPECT_EQ(a_texto(elegir_por_reglas(*fresca, ids, {}, 0)), a_texto(elegir_por_reglas(*guardada, ids, {}, 0)));
}

class Memoria : public ::testing::Test {
 protected:
  Bd bd() { return e.base(); }
  void escuchar(std::optional<int64_t> id, int64_t ts, const std::string& artista) { escuchar_en(p, id, ts, artista); }
  static void escuchar_en(ContextoPrueba& p, std::optional<int64_t> id, int64_t ts, const std::string& artista) {
    p.ok("registrar_historial", {{"entrada",
                                  {{"fecha", "2024-10-01"},
                                   {"hora", "10:00:00"},
                                   {"timestamp", ts},
                                   {"titulo", "t"},
                                   {"artista", artista},
                                   {"categoria", "Música"},
                                   {"tipo", "cancion"},
                                   {"origen", "automatico"},
                                   {"cancion_id", id.has_value() ? json(*id) : json(nullptr)}}}});
  }
  // `orquil --comando` on the same data folder, as a script beside a running program would.
  void otro_proceso(const std::string& comando, const json& args) {
    std::string cmd = "ORQUIL_DATOS='" + (p.carpeta / "datos").string() + "' ORQUIL_AUDIO=nulo '" + ORQUIL_BINARIO +
                      "' --comando " + comando + " '" + a_texto(args) + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  ContextoPrueba p;
  Estacion e{*p.ctx};
};

TEST_F(Memoria, IgualQueUnaCargaFrescaTrasCadaCambio) {
  const int64_t ahora = 20000 * kDia + 15 * kHora;
  std::mt19937 g(11);
  const int64_t rock = e.categoria("Rock"), pop = e.categoria("Baladas"), cunas = e.categoria("Cuñas", "comercial");
  bd().ejecutar("UPDATE categorias SET separacion_min = 90 WHERE id = ?1", rock);
  std::vector<int64_t> ids;
  for (int i = 0; i < 60; ++i) {
    CancionFixtura c;
    c.titulo = "Tema " + std::to_string(i);
    c.artista = i % 7 == 0 ? " DESCONOCIDO " : "Grupo " + std::to_string(i % 9);
    if (i % 3) c.album = "Disco " + std::to_string(i % 5);
    c.categoria_id = i % 10 == 9 ? std::optional<int64_t>() : std::optional<int64_t>(i % 3 == 0 ? rock : i % 3 == 1 ? pop : cunas);
    c.uso = i % 11 == 0 ? "bloqueada" : i % 13 == 0 ? "obligatoria" : "normal";
    c.duracion = 150 + i;
    ids.push_back(e.cancion(c));
  }
  // Ten days of plays, some of songs no longer in the library and some without a song.
  for (int k = 0; k < 400; ++k) {
    const int64_t ts = ahora - int64_t(g() % (10 * kDia)) + kHora;
    const int64_t cancion = k % 23 == 0 ? 9999 : ids[g() % ids.size()];
    std::optional<int64_t> id;
    if (k % 17 != 0) id = cancion;
    bd().ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id) VALUES ('f', 'h', ?1, 't', ?2, 'c', ?3, 'automatico', ?4)",
        ts, "Grupo " + std::to_string(k % 9), k % 19 == 0 ? "jingle" : "cancion", id);
  }
  auto memoria = memoria_rotacion(*p.ctx);
  // Beside the context's memory, one that is only ever asked for some songs.
  auto parcial = std::make_shared<MemoriaRotacion>();
  size_t vuelta = 0;
  auto comparar = [&](Bd& b, int64_t ahora, const std::string& paso) {
    igual_que_fresca(*memoria, b, ahora, paso);
    igual_que_fresca_por_categorias(*parcial, b, ahora, paso, vuelta++);
  };
  Bd b = bd();
  comparar(b, ahora, "primera carga");
  comparar(b, ahora, "sin cambios");
  // A backup of the station as it starts, restored later over the open file.
  CarpetaTemporal copias;
  const auto base = p.carpeta / "datos" / "orquil.db", vieja = copias / "vieja.db";
  copiar_base(b, vieja);

  escuchar(ids[4], ahora - 10 * 60000, "Grupo 4");
  escuchar(std::nullopt, ahora - 5 * 60000, "  Alguien  ");
  escuchar(ids[5], ahora + kHora, "Grupo 5");  // stamped after the instant: loaded, never counted by the rules
  comparar(b, ahora, "escuchas nuevas");

  bd().ejecutar("UPDATE canciones SET artista = 'Otro Grupo', album = NULL WHERE id = ?1", ids[4]);
  comparar(b, ahora, "artista cambiado: las escuchas siguen a la biblioteca");

  p.ok("guardar_puntos_cancion", {{"id", ids[6]}, {"puntos", {{"cue_in", 5.0}, {"cue_out", 100.0}}}});
  comparar(b, ahora, "puntos de la canción");

  p.ok("guardar_categoria", {{"id", pop}, {"nombre", "Baladas"}, {"clase", "jingle"}, {"color", "#3d8bff"}, {"mezclaSeg", nullptr}});
  comparar(b, ahora, "clase de categoría");

  for (int i = 0; i < 5; ++i) ids.push_back(e.cancion("Importada " + std::to_string(i), rock));
  comparar(b, ahora, "canciones importadas");

  p.ok("quitar_canciones_biblioteca", {{"ids", {ids[1], ids[2]}}});
  comparar(b, ahora, "canciones quitadas");

  bd().ejecutar("DELETE FROM historial_reproduccion WHERE id % 5 = 0");
  comparar(b, ahora, "escuchas borradas");

  bd().ejecutar("UPDATE historial_reproduccion SET cancion_id = ?1 WHERE id % 7 = 0", ids[8]);
  comparar(b, ahora, "escuchas corregidas");

  otro_proceso("registrar_historial", {{"entrada",
                                        {{"fecha", "2024-10-01"},
                                         {"hora", "10:00:00"},
                                         {"timestamp", ahora - 60000},
                                         {"titulo", "t"},
                                         {"artista", "Grupo 3"},
                                         {"categoria", "Música"},
                                         {"tipo", "cancion"},
                                         {"origen", "manual"},
                                         {"cancion_id", ids[3]}}}});
  comparar(b, ahora, "escucha registrada por otro proceso");

  otro_proceso("quitar_canciones_biblioteca", {{"ids", {ids[10]}}});
  comparar(b, ahora, "canción quitada por otro proceso");

  // Every field the memory reads, edited by hand on one song at a time: the memory takes in the
  // song changed and still equals a fresh load.
  const std::pair<const char*, const char*> ediciones[] = {
      {"prioridad", "UPDATE canciones SET prioridad = 2 WHERE id = ?1"},
      {"uso", "UPDATE canciones SET uso = 'bloqueada' WHERE id = ?1"},
      {"uso de vuelta", "UPDATE canciones SET uso = 'normal' WHERE id = ?1 - 1"},
      {"título", "UPDATE canciones SET titulo = 'Otro título' WHERE id = ?1"},
      {"artista", "UPDATE canciones SET artista = ' GRUPO 1 ' WHERE id = ?1"},
      {"álbum", "UPDATE canciones SET album = 'Disco Nuevo' WHERE id = ?1"},
      {"duración", "UPDATE canciones SET duracion = 42.5 WHERE id = ?1"},
      {"entrada", "UPDATE canciones SET cue_in = 12 WHERE id = ?1"},
      {"salida", "UPDATE canciones SET cue_out = 70 WHERE id = ?1"},
      {"mezcla", "UPDATE canciones SET mix_out = 30 WHERE id = ?1"},
      {"categoría", "UPDATE canciones SET categoria_id = (SELECT id FROM categorias WHERE nombre = 'Rock') WHERE id = ?1"},
      {"sin categoría", "UPDATE canciones SET categoria_id = NULL WHERE id = ?1"},
      {"categoría inexistente", "UPDATE canciones SET categoria_id = 777 WHERE id = ?1"},
      {"valor ilegible", "UPDATE canciones SET prioridad = 'alta' WHERE id = ?1"},
      {"valor legible otra vez", "UPDATE canciones SET prioridad = 0 WHERE id = ?1 - 1"},
      {"id cambiado", "UPDATE canciones SET id = 90000 + ?1 WHERE id = ?1"},
      {"borrada", "DELETE FROM canciones WHERE id = ?1"},
      {"añadida", "INSERT INTO canciones (ruta, titulo, artista, duracion, categoria_id) "
                  "SELECT '/nueva' || ?1, 'Nueva', 'Grupo 2', 200, categoria_id FROM canciones WHERE id = ?1 + 1"},
  };
  int64_t k = 20;
  for (const auto& [campo, sql] : ediciones) {
    bd().ejecutar(sql, ids[k++]);
    comparar(b, ahora, std::string("a mano: ") + campo);
  }
  bd().ejecutar("UPDATE canciones SET prioridad = 2 WHERE id = ?1", ids[40]);
  bd().ejecutar("UPDATE canciones SET prioridad = 0 WHERE id = ?1", ids[40]);
  bd().ejecutar("UPDATE canciones SET album = 'Disco 9' WHERE id = ?1", ids[41]);
  comparar(b, ahora, "una canción dos veces y otra, sin préstamo entre ellas");
  // Songs changed in the opposite order of their ids, one moved into the gap a removed song left
  // and one put in another gap: the table keeps its id order with rows going in among the others.
  for (int i : {47, 45, 43}) bd().ejecutar("UPDATE canciones SET prioridad = 0, album = 'Disco 3' WHERE id = ?1", ids[i]);
  bd().ejecutar("UPDATE canciones SET id = ?2 WHERE id = ?1", ids[48], ids[10]);
  bd().ejecutar("INSERT INTO canciones (id, ruta, titulo, artista, duracion, categoria_id) "
                "SELECT ?1, '/hueco', 'En el hueco', 'Grupo 4', 180, categoria_id FROM canciones WHERE id = ?2",
                ids[1], ids[44]);
  comparar(b, ahora, "canciones en otro orden que sus ids y en huecos");
  bd().ejecutar("UPDATE categorias SET separacion_min = 30 WHERE id = ?1", pop);
  comparar(b, ahora, "separación de una categoría");
  bd().ejecutar("DELETE FROM categorias WHERE id = ?1", cunas);
  comparar(b, ahora, "categoría borrada");
  bd().ejecutar("UPDATE canciones SET prioridad = 2 WHERE id % 2 = 0");
  comparar(b, ahora, "media biblioteca cambiada");

  // Rows replaced by hand: SQLite deletes the song in the way without its delete trigger.
  bd().ejecutar(
      "INSERT OR REPLACE INTO canciones (ruta, titulo, artista, duracion, categoria_id) "
      "SELECT ruta, 'Reemplazada', 'Grupo 2', 210, categoria_id FROM canciones WHERE id = ?1",
      ids[50]);
  comparar(b, ahora, "canción reemplazada a mano sobre su ruta");
  bd().ejecutar("UPDATE OR REPLACE canciones SET ruta = (SELECT ruta FROM canciones WHERE id = ?2) WHERE id = ?1",
                ids[51], ids[52]);
  comparar(b, ahora, "ruta de otra canción puesta a mano");

  // The backup restored over the open file: its counters go back, and once written past the
  // memory's they say nothing of what the memory holds.
  restaurar_copia(base, vieja);
  comparar(b, ahora, "copia vieja restaurada");
  bd().ejecutar("UPDATE canciones SET prioridad = 0 WHERE id % 3 = 0");
  comparar(b, ahora, "cambios tras la restauración");
  const int64_t en_memoria = contador(b, "biblioteca");
  restaurar_copia(base, vieja);
  bd().ejecutar("UPDATE canciones SET titulo = titulo || ' restaurado' WHERE id IN (SELECT id FROM canciones LIMIT ?1)",
                en_memoria - contador(b, "biblioteca") + 2);
  comparar(b, ahora, "copia vieja restaurada y editada más allá de la memoria");

  // A copy changed apart and renamed into place: the next command's connection reads it, while a
  // connection still open reads the file it opened.
  const auto nueva = copias / "nueva.db";
  copiar_base(b, nueva);
  {
    Bd copia = abrir_a_mano(nueva);
    copia.ejecutar("UPDATE canciones SET uso = 'bloqueada' WHERE id = ?1", ids[53]);
    copia.ejecutar("UPDATE canciones SET artista = 'Grupo de la copia' WHERE id = ?1", ids[54]);
    copia.ejecutar("DELETE FROM canciones WHERE id = ?1", ids[55]);
  }
  bd().ejecutar("UPDATE canciones SET prioridad = 2 WHERE id = ?1", ids[56]);
  comparar(b, ahora, "antes de poner la copia");
  poner_en_su_lugar(nueva, base);
  comparar(b, ahora, "conexión abierta al archivo reemplazado");
  b = bd();
  comparar(b, ahora, "copia puesta en su lugar");
  bd().ejecutar("UPDATE canciones SET album = 'Tras la copia' WHERE id = ?1", ids[57]);
  comparar(b, ahora, "editada la copia puesta en su lugar");

  guardar_config(b, "reglas_rotacion", R"({"separacion_artista_min": 4000})");
  comparar(b, ahora, "reglas con una separación de casi tres días");

  comparar(b, ahora + 3 * kDia, "tres días después");
  comparar(b, ahora - 2 * kDia, "el reloj hacia atrás");
}

std::string describir(const TablaCandidatos& t) {
  std::string r;
  for (const auto& [id, c] : t) r += describir(c) + "\n";
  return r;
}

// A planning command holds its loan for its whole run. Meanwhile another borrows at once and gets
// the values of its own instant (the play and the edit made since included), and the held loan
// keeps those of its instant.
TEST_F(Memoria, UnPrestamoRetenidoNoHaceEsperarAOtro) {
  const int64_t rock = e.categoria("Rock");
  std::vector<int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(e.cancion("Tema " + std::to_string(i), rock));
  const int64_t ahora = 20000 * kDia;
  escuchar(ids[2], ahora - kHora, "Grupo");
  auto memoria = memoria_rotacion(*p.ctx);
  Bd b = bd();
  auto prestamo = preparar_rotacion(*memoria, b, ahora);
  ASSERT_TRUE(prestamo.ok()) << prestamo.error();
  std::optional<DatosRotacion> retenido = std::move(prestamo).valor();
  const std::string antes = describir(*retenido->tabla);
  escuchar(ids[0], ahora - 60000, "Grupo");
  bd().ejecutar("UPDATE canciones SET prioridad = 2 WHERE id = ?1", ids[1]);
  auto otro = std::async(std::launch::async, [&] {
    Bd b2 = bd();
    igual_que_fresca(*memoria, b2, ahora + 1000, "con un préstamo retenido");
  });
  const bool respondio = otro.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_EQ(describir(*retenido->tabla), antes);
  retenido.reset();
  ASSERT_TRUE(respondio) << "el segundo préstamo esperó al retenido";
  otro.get();
  igual_que_fresca(*memoria, b, ahora + 2000, "soltado el préstamo");
}

// The on-air choice answers while a planning command holds the memory (the test holds it here),
// with what a fresh load chooses; the page's small reads answer meanwhile too.
TEST_F(Memoria, LaEleccionNoEsperaAlPrestamoDeOtroComando) {
  const int64_t rock = e.categoria("Rock");
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(e.cancion("Tema " + std::to_string(i), rock));
  auto memoria = memoria_rotacion(*p.ctx);
  Bd b = bd();
  auto ocupada = preparar_rotacion(*memoria, b, ahora_ms());
  ASSERT_TRUE(ocupada.ok());
  escuchar(ids[0], ahora_ms() - 60000, "Grupo");
  auto eleccion = std::make_shared<std::promise<Resultado<Respuesta>>>();
  auto elegida = eleccion->get_future();
  ASSERT_TRUE(despachar_comando(*p.ctx, "elegir_por_reglas",
                                json{{"candidatos", ids}, {"excluir", json::array()}, {"offsetMin", 0}},
                                [eleccion](Resultado<Respuesta> r) { eleccion->set_value(std::move(r)); }));
  auto lectura = std::async(std::launch::async, [&] { return p.llamar("obtener_config_app", {{"clave", "botonera"}}); });
  ASSERT_EQ(lectura.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "la lectura esperó a la elección";
  EXPECT_TRUE(lectura.get().ok());
  const bool respondio = elegida.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ocupada = fallo("suelta");
  ASSERT_TRUE(respondio) << "la elección esperó al préstamo";
  auto r = elegida.get();
  ASSERT_TRUE(r.ok()) << r.error();
  // The song played a minute ago is the one a fresh load keeps out.
  const json elegido = std::move(*r).valor()["cancion_id"];
  EXPECT_TRUE(elegido.is_number_integer());
  EXPECT_NE(elegido, ids[0]);
}


// Holds a connection's reading in the middle of the statement whose text holds `texto` until the
// gate opens, as a thread below the air kept off the processor would stay there.
class LecturaRetenida {
 public:
  LecturaRetenida(Bd& bd, std::string texto) : bd_(bd), texto_(std::move(texto)), abierta_(puerta_.get_future().share()) {
    sqlite3_progress_handler(bd_.crudo(), 1, &LecturaRetenida::paso, this);
  }
  ~LecturaRetenida() {
    abrir();
    sqlite3_progress_handler(bd_.crudo(), 0, nullptr, nullptr);
  }
  void abrir() {
    std::call_once(una_vez_, [this] { puerta_.set_value(); });
  }
  bool esperar_dentro(std::chrono::seconds plazo) { return dentro_future_.wait_for(plazo) == std::future_status::ready; }

 private:
  static int paso(void* yo) {
    auto* l = static_cast<LecturaRetenida*>(yo);
    sqlite3* db = l->bd_.crudo();
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
      if (!sqlite3_stmt_busy(s) || !std::strstr(sqlite3_sql(s), l->texto_.c_str())) continue;
      if (!l->avisado_.exchange(true)) l->dentro_.set_value();
      l->abierta_.wait();
      break;
    }
    return 0;
  }
  Bd& bd_;
  const std::string texto_;
  std::promise<void> puerta_;
  std::shared_future<void> abierta_;
  std::once_flag una_vez_;
  std::promise<void> dentro_;
  std::future<void> dentro_future_ = dentro_.get_future();
  std::atomic<bool> avisado_{false};
};

// A planning command reading the whole library, or a week of plays, holds no lock the on-air
// choice needs while it reads: the choice answers with that reading held in its middle (as a
// thread below the air kept off the processor there would hold it), and the held command, let go,
// lends what a fresh load gives.
TEST_F(Memoria, LaEleccionNoEsperaALaLecturaLargaDeOtroComando) {
  struct Caso {
    const char* nombre;
    const char* lectura;  // part of the statement held
    bool memoria_llena;   // the library is already held, and only the plays are read again
  };
  const Caso casos[] = {
      {"la biblioteca entera", "c.categoria_id ORDER BY c.id", false},
      {"las escuchas de la semana", "historial_reproduccion WHERE timestamp >= ?1", true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A fresh server's memory each time.
    ContextoPrueba q;
    Estacion est{*q.ctx};
    const int64_t rock = est.categoria("Rock"), pop = est.categoria("Baladas");
    std::vector<int64_t> ids, rocks;
    for (int i = 0; i < 40; ++i) ids.push_back(est.cancion("Tema " + std::to_string(i), i % 2 ? rock : pop));
    for (size_t i = 1; i < ids.size(); i += 2) rocks.push_back(ids[i]);
    auto memoria = memoria_rotacion(*q.ctx);
    if (caso.memoria_llena) {
      Bd b = est.base();
      ASSERT_TRUE(preparar_rotacion(*memoria, b, ahora_ms()).ok());
      // An edited play: the plays are read again, the library is not.
      escuchar_en(q, ids[4], ahora_ms() - 3 * kHora, "Grupo");
      est.base().ejecutar("UPDATE historial_reproduccion SET artista = 'Otro' WHERE cancion_id = ?1", ids[4]);
    }
    Bd lenta = est.base();
    std::future<Resultado<DatosRotacion>> planificacion;
    LecturaRetenida retenida(lenta, caso.lectura);  // let go before the planning thread is waited for
    planificacion = std::async(std::launch::async, [&] { return preparar_rotacion(*memoria, lenta, ahora_ms()); });
    ASSERT_TRUE(retenida.esperar_dentro(std::chrono::seconds(60))) << "la lectura retenida no empezó";
    auto eleccion = std::make_shared<std::promise<Resultado<Respuesta>>>();
    auto elegida = eleccion->get_future();
    ASSERT_TRUE(despachar_comando(*q.ctx, "elegir_por_reglas",
                                  json{{"candidatos", rocks}, {"excluir", json::array()}, {"offsetMin", 0}},
                                  [eleccion](Resultado<Respuesta> r) { eleccion->set_value(std::move(r)); }));
    const bool respondio = elegida.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    retenida.abrir();
    auto plan = planificacion.get();
    ASSERT_TRUE(respondio) << "la elección esperó a la lectura de otro comando";
    auto r = elegida.get();
    ASSERT_TRUE(r.ok()) << r.error();
    const json elegido = std::move(*r).valor()["cancion_id"];
    EXPECT_NE(std::find(rocks.begin(), rocks.end(), elegido.get<int64_t>()), rocks.end());
    ASSERT_TRUE(plan.ok()) << plan.error();
    Bd b = est.base();
    auto fresca = preparar_rotacion(b, ahora_ms());
    ASSERT_TRUE(fresca.ok());
    EXPECT_EQ(describir(*plan->tabla), describir(*fresca->tabla));
    igual_que_fresca(*memoria, b, ahora_ms(), "tras la lectura retenida");
  }
}

}  // namespace
}  // namespace orquil::prueba
