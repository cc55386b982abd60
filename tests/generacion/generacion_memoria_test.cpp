// A day generated on the rotation memory against the same day generated on a fresh load, at the
// same instant and seed: the whole log, byte for byte, after plays, edits, imports, removals and a
// change of rules, the memory kept warm between them. And through the real program, a day being
// generated leaves the page's small reads answering.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "apoyo.hpp"
#include "copias_base.hpp"
#include "core/base.hpp"
#include "core/runtime.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "generacion/autocorreccion.hpp"
#include "generacion/generacion_dia.hpp"
#include "generacion/memoria_generacion.hpp"
#include "generacion/simulacion.hpp"
#include "log/log_final.hpp"
#include "log/validacion_log.hpp"

namespace orquil {
namespace {

using prueba::abrir_a_mano;
using prueba::contador;
using prueba::copiar_base;
using prueba::poner_en_su_lugar;
using prueba::restaurar_copia;

constexpr int64_t kHora = 3600000;

// What a station gets from one library at one instant, written out: the day from 8:00, 30 hours
// simulated, the same under a scenario that excludes a category and changes the rules, and that
// day, with two songs taken out of each hour, corrected and checked. The context comes from
// `preparar`, which also answers the recent plays.
using Preparar = std::function<Resultado<DiaPreparado>(const Escenario&)>;

// The day from 8:00 alone.
Resultado<LogFinal> dia_desde(Bd& bd, const std::string& fecha, int64_t ahora, const Preparar& preparar) {
  auto p = preparar(Escenario{});
  if (!p) return fallo(p.error());
  uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
  ListaEscuchas escuchas = p->escuchas;
  return generar_dia(bd, p->ctx, fecha, 8, 0, escuchas, azar, ahora);
}

std::string todo_desde(Bd& bd, const std::string& fecha, int64_t ahora, int64_t excluida, const Preparar& preparar) {
  auto texto = [](const auto& r, auto&& a_json) { return r ? a_texto(a_json(*r)) : "error: " + r.error(); };
  std::string r;
  LogFinal dia;
  {
    auto log = dia_desde(bd, fecha, ahora, preparar);
    if (!log) return "error: " + log.error();
    dia = *log;
    r += a_texto(log_final_a_json(dia)) + "\n";
  }
  for (const bool con_escenario : {false, true}) {
    Escenario escenario;
    auto p = preparar(escenario);
    if (!p) return "error: " + p.error();
    if (con_escenario) {
      escenario.excluir_categorias = {excluida};
      escenario.reglas = p->ctx.reglas;
      escenario.reglas->separacion_cancion_min = 240;
      if (auto a = aplicar_escenario(bd, p->ctx, escenario); !a) return "error: " + a.error();
    }
    r += texto(simular_con_contexto(bd, p->ctx, 30, 0, ahora), simulacion_a_json) + "\n";
  }
  {
    auto p = preparar(Escenario{});
    if (!p) return "error: " + p.error();
    std::vector<ItemLog> items;
    std::map<int64_t, int> quitadas;
    for (const ItemLog& i : dia.items)
      if (i.categoria != "Música" || ++quitadas[i.bloque_hora] > 2) items.push_back(i);
    uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
    const int64_t inicio = *fecha_a_dias(fecha) * 86400000;
    for (const auto& c : autocorregir_items(p->ctx, items, dia.resumen, inicio, p->escuchas, azar)) r += c + "\n";
    LogFinal corregido = dia;
    corregido.items = items;
    auto revisado = revisar_log_final(corregido, 0, *p->ctx.candidatos, p->escuchas, p->ctx.reglas);
    r += revisado ? a_texto(log_final_a_json(corregido)) : "error: " + revisado.error();
  }
  return r;
}

// The reference: everything loaded afresh from the file, as each command once did.
Preparar preparar_fresco(Bd& bd, int64_t ahora) {
  return [&bd, ahora](const Escenario& e) -> Resultado<DiaPreparado> {
    auto ctx = preparar_generacion(bd, e, ahora);
    if (!ctx) return fallo(ctx.error());
    auto escuchas = cargar_escuchas_recientes(bd, *ctx->candidatos, ahora, ctx->reglas);
    if (!escuchas) return fallo(escuchas.error());
    return DiaPreparado{std::move(*ctx), std::move(*escuchas)};
  };
}
Preparar preparar_en_memoria(Contexto& c, Bd& bd, int64_t ahora) {
  return [&c, &bd, ahora](const Escenario& e) { return preparar_generacion(c, bd, e, ahora); };
}

std::string todo_fresco(Bd& bd, const std::string& fecha, int64_t ahora, int64_t excluida) {
  return todo_desde(bd, fecha, ahora, excluida, preparar_fresco(bd, ahora));
}

std::string todo_en_memoria(Contexto& c, Bd& bd, const std::string& fecha, int64_t ahora, int64_t excluida) {
  return todo_desde(bd, fecha, ahora, excluida, preparar_en_memoria(c, bd, ahora));
}

std::string dia_texto(const Resultado<LogFinal>& log) {
  return log ? a_texto(log_final_a_json(*log)) : "error: " + log.error();
}

// Runs `antes_de(n)` at the start of every statement `bd` runs while it is set, n counting from 1,
// before the statement takes its snapshot.
class AlEmpezarCadaSentencia {
 public:
  AlEmpezarCadaSentencia(Bd& bd, std::function<void(int)> antes_de) : bd_(bd), antes_de_(std::move(antes_de)) {
    sqlite3_trace_v2(bd_.crudo(), SQLITE_TRACE_STMT, &AlEmpezarCadaSentencia::llamada, this);
  }
  ~AlEmpezarCadaSentencia() { sqlite3_trace_v2(bd_.crudo(), 0, nullptr, nullptr); }

 private:
  static int llamada(unsigned, void* yo, void*, void*) {
    auto* a = static_cast<AlEmpezarCadaSentencia*>(yo);
    a->antes_de_(++a->n_);
    return 0;
  }
  Bd& bd_;
  std::function<void(int)> antes_de_;
  int n_ = 0;
};

// A station planned for one date, an hour before the day's first planned hour.
class GeneracionEnMemoria : public ::testing::Test {
 protected:
  prueba::ContextoPrueba c;
  prueba::Estacion e{*c.ctx};
  const std::string fecha = "2031-03-04";
  const int64_t dia = *fecha_a_dias(fecha);
  const prueba::Estacion::DiaPlaneado plan = e.planear_dia(fecha, mod_piso(dia + 4, 7));
  const int64_t ahora = dia * 86400000 + 7 * kHora;
  Bd bd = e.base();
};

TEST_F(GeneracionEnMemoria, IgualQueSobreUnaCargaFresca) {
  prueba::CarpetaTemporal copias;
  const auto base = c.carpeta / "datos" / "orquil.db", vieja = copias / "vieja.db";
  auto pop = [&] {
    std::vector<int64_t> ids;
    auto s = bd.consultar("SELECT id FROM canciones WHERE categoria_id = ?1 ORDER BY id", plan.pop);
    while (s.paso()) ids.push_back(s.entero(0));
    return ids;
  }();
  auto escuchar = [&](int64_t id, int64_t ts) {
    c.ok("registrar_historial", {{"entrada",
                                  {{"fecha", fecha},
                                   {"hora", "06:00:00"},
                                   {"timestamp", ts},
                                   {"titulo", "t"},
                                   {"artista", "Artista Pop"},
                                   {"categoria", "Música"},
                                   {"tipo", "cancion"},
                                   {"origen", "automatico"},
                                   {"cancion_id", id}}}});
  };
  for (int k = 0; k < 60; ++k) escuchar(pop[k % 25], ahora - int64_t(k) * 2 * kHora - 60000);

  struct Paso {
    std::string nombre;
    std::function<void()> cambio;
  };
  const std::vector<Paso> pasos = {
      {"primera carga", [] {}},
      {"sin cambios", [] {}},
      {"escuchas nuevas",
       [&] {
         for (int k = 0; k < 6; ++k) escuchar(pop[30 + k], ahora - 20 * 60000 + k);
       }},
      {"artista y álbum cambiados",
       [&] { bd.ejecutar("UPDATE canciones SET artista = 'Artista Pop 3', album = NULL WHERE id = ?1", pop[0]); }},
      {"puntos de una canción",
       [&] {
         c.ok("guardar_puntos_cancion", {{"id", pop[1]}, {"puntos", {{"cue_in", 4.0}, {"cue_out", 90.0}}}});
       }},
      {"canciones importadas",
       [&] {
         for (int i = 0; i < 4; ++i) e.cancion("Importada " + std::to_string(i), plan.pop);
       }},
      {"canciones quitadas",
       [&] {
         c.ok("quitar_canciones_biblioteca", {{"ids", {pop[2], pop[3]}}});
       }},
      {"prioridad", [&] { bd.ejecutar("UPDATE canciones SET prioridad = 2 WHERE id = ?1", pop[4]); }},
      {"bloqueada", [&] { bd.ejecutar("UPDATE canciones SET uso = 'bloqueada' WHERE id = ?1", pop[5]); }},
      {"duración y mezcla",
       [&] { bd.ejecutar("UPDATE canciones SET duracion = 61.5, mix_out = 55 WHERE id = ?1", pop[6]); }},
      {"título en blanco y ruta",
       [&] { bd.ejecutar("UPDATE canciones SET titulo = ' ', ruta = '/m/x.mp3' WHERE id = ?1", pop[7]); }},
      {"otra categoría",
       [&] { bd.ejecutar("UPDATE canciones SET categoria_id = ?2 WHERE id = ?1", pop[8], plan.rock); }},
      {"id cambiado", [&] { bd.ejecutar("UPDATE canciones SET id = 800000 WHERE id = ?1", pop[9]); }},
      {"id bajado al hueco de una quitada",
       [&] { bd.ejecutar("UPDATE canciones SET id = ?2 WHERE id = ?1", pop[13], pop[2]); }},
      {"canción nueva en un hueco",
       [&] {
         bd.ejecutar("INSERT INTO canciones (id, ruta, titulo, artista, duracion, categoria_id) "
                     "VALUES (?1, '/m/hueco.mp3', 'En el hueco', 'Artista Pop 2', 175, ?2)",
                     pop[3], plan.pop);
       }},
      {"varias canciones, la de id mayor primero",
       [&] {
         for (int k : {20, 17, 14})
           bd.ejecutar("UPDATE canciones SET prioridad = 0, titulo = titulo || ' bis' WHERE id = ?1", pop[k]);
       }},
      {"categoría renombrada",
       [&] { bd.ejecutar("UPDATE categorias SET nombre = 'Pop Nuevo' WHERE id = ?1", plan.pop); }},
      {"separación de categoría",
       [&] { bd.ejecutar("UPDATE categorias SET separacion_min = 600 WHERE id = ?1", plan.rock); }},
      {"desbloqueada", [&] { bd.ejecutar("UPDATE canciones SET uso = 'normal' WHERE id = ?1", pop[5]); }},
      {"entrada sola", [&] { bd.ejecutar("UPDATE canciones SET cue_in = 3 WHERE id = ?1", pop[11]); }},
      {"sin categoría", [&] { bd.ejecutar("UPDATE canciones SET categoria_id = NULL WHERE id = ?1", pop[12]); }},
      {"clase de categoría", [&] { bd.ejecutar("UPDATE categorias SET clase = 'jingle' WHERE id = ?1", plan.rock); }},
      {"categoría nueva y borrada",
       [&] {
         bd.ejecutar("INSERT INTO categorias (nombre, clase) VALUES ('Pasajera', 'musica')");
         bd.ejecutar("DELETE FROM categorias WHERE nombre = 'Pasajera'");
       }},
      {"escuchas borradas", [&] { bd.ejecutar("DELETE FROM historial_reproduccion WHERE id % 3 = 0"); }},
      {"reglas más largas", [&] { guardar_config(bd, "reglas_rotacion", R"({"separacion_artista_min": 3000})"); }},
      // Rows replaced by hand: SQLite deletes the song in the way without its delete trigger.
      {"canción reemplazada a mano sobre su ruta",
       [&] {
         bd.ejecutar(
             "INSERT OR REPLACE INTO canciones (ruta, titulo, artista, duracion, categoria_id) "
             "SELECT ruta, 'Reemplazada', 'Artista Pop 4', 190, categoria_id FROM canciones WHERE id = ?1",
             pop[15]);
       }},
      {"ruta de otra canción puesta a mano",
       [&] {
         bd.ejecutar("UPDATE OR REPLACE canciones SET ruta = (SELECT ruta FROM canciones WHERE id = ?2) WHERE id = ?1",
                     pop[16], pop[18]);
       }},
      // The backup of the station as it started, restored over the open file: its counters go
      // back, and once written past the memory's they say nothing of what the memory holds.
      {"copia vieja restaurada", [&] { restaurar_copia(base, vieja); }},
      {"cambios tras la restauración",
       [&] { bd.ejecutar("UPDATE canciones SET prioridad = 0 WHERE categoria_id = ?1 AND id % 2 = 0", plan.pop); }},
      {"copia vieja restaurada y editada más allá de la memoria",
       [&] {
         const int64_t en_memoria = contador(bd, "biblioteca");
         restaurar_copia(base, vieja);
         bd.ejecutar(
             "UPDATE canciones SET titulo = titulo || ' restaurado' WHERE id IN (SELECT id FROM canciones "
             "WHERE categoria_id = ?1 LIMIT ?2)",
             plan.pop, en_memoria - contador(bd, "biblioteca") + 2);
       }},
      // A copy changed apart and renamed into place after the memory moved past it: the next
      // command's connection reads it.
      {"copia puesta en su lugar",
       [&] {
         const auto nueva = copias / "nueva.db";
         copiar_base(bd, nueva);
         {
           Bd copia = abrir_a_mano(nueva);
           copia.ejecutar("UPDATE canciones SET titulo = titulo || ' (copia)' WHERE categoria_id = ?1", plan.pop);
           copia.ejecutar("UPDATE canciones SET uso = 'bloqueada' WHERE id = ?1", pop[19]);
           copia.ejecutar("UPDATE canciones SET artista = 'Artista de la copia' WHERE id = ?1", pop[21]);
           copia.ejecutar("DELETE FROM canciones WHERE id = ?1", pop[22]);
         }
         bd.ejecutar("UPDATE canciones SET titulo = titulo || ' (en uso)' WHERE categoria_id = ?1", plan.pop);
         todo_en_memoria(*c.ctx, bd, fecha, ahora, plan.rock);
         poner_en_su_lugar(nueva, base);
         bd = e.base();
       }},
      {"editada la copia puesta en su lugar",
       [&] { bd.ejecutar("UPDATE canciones SET album = 'Tras la copia' WHERE id = ?1", pop[24]); }},
  };
  c.ok("generar_log_final", {{"fecha", fecha}, {"desdeHora", 8}, {"offsetMin", 0}});
  copiar_base(bd, vieja);
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.nombre);
    p.cambio();
    const std::string fresco = todo_fresco(bd, fecha, ahora, plan.rock);
    ASSERT_EQ(fresco.find("error"), std::string::npos) << fresco;
    EXPECT_EQ(todo_en_memoria(*c.ctx, bd, fecha, ahora, plan.rock), fresco);
    // The page's check of a saved day, as the save and check commands run it.
    LogFinal fresca = leer_log_final(bd, fecha).valor()->log, en_memoria = fresca;
    ASSERT_TRUE(revisar_log_final(bd, fresca, 0, ahora).ok());
    ASSERT_TRUE(revisar_log_final(*c.ctx, bd, en_memoria, 0, ahora).ok());
    EXPECT_EQ(a_texto(log_final_a_json(en_memoria)), a_texto(log_final_a_json(fresca)));
  }

  // An edit committed from another thread at each statement a day's generation runs, before it
  // takes its snapshot: the day is the one of before the edit or the one of after it. The edits
  // take turns: songs' artists (which the memories take in song by song) and a category's name
  // with a song blocked (which makes them read everything).
  bool artistas = false, nombre = false;
  auto editar = [&](int n) {
    prueba::desde_otro_hilo(base, [&](Bd& otra) {
      Transaccion t(otra, Bloqueo::Inmediato);
      if (n % 2 == 0) {
        artistas = !artistas;
        otra.ejecutar("UPDATE canciones SET artista = ?2 WHERE categoria_id = ?1 AND id % 3 = 0", plan.pop,
                      artistas ? "Artista del hilo" : "Artista Pop 1");
      } else {
        nombre = !nombre;
        otra.ejecutar("UPDATE categorias SET nombre = ?2 WHERE id = ?1", plan.pop,
                      nombre ? "Pop del hilo" : "Pop de vuelta");
        otra.ejecutar("UPDATE canciones SET uso = ?2 WHERE id = ?1", pop[26], nombre ? "bloqueada" : "normal");
      }
      t.confirmar();
    });
  };
  for (int k = 1;; ++k) {
    SCOPED_TRACE("una edición desde otro hilo al empezar la sentencia " + std::to_string(k));
    const std::string antes = dia_texto(dia_desde(bd, fecha, ahora, preparar_fresco(bd, ahora)));
    ASSERT_EQ(antes.find("error"), std::string::npos) << antes;
    bool hecha = false;
    std::string en_memoria;
    {
      AlEmpezarCadaSentencia al_empezar(bd, [&](int n) {
        if (n != k) return;
        hecha = true;
        // Nothing may be thrown back through SQLite.
        try {
          editar(k);
        } catch (const std::exception& ex) {
          ADD_FAILURE() << "la edición falló: " << ex.what();
        }
      });
      en_memoria = dia_texto(dia_desde(bd, fecha, ahora, preparar_en_memoria(*c.ctx, bd, ahora)));
    }
    if (!hecha) break;
    const std::string despues = dia_texto(dia_desde(bd, fecha, ahora, preparar_fresco(bd, ahora)));
    EXPECT_TRUE(en_memoria == antes || en_memoria == despues) << "ni el día de antes ni el de después";
  }
}

// A fresh server's first day, the one whose songs may be read beside the candidates while the
// commercial state (the campaign's goals and its spots already aired) is read in turn: the same
// as on a fresh load, and so are the days after it.
TEST_F(GeneracionEnMemoria, ElPrimerDiaIgualQueSobreUnaCargaFresca) {
  bd.ejecutar("UPDATE campanas SET por_dia = 3, total = 5");
  auto s = bd.consultar("SELECT a.cancion_id FROM campana_audios a ORDER BY a.orden LIMIT 1");
  ASSERT_TRUE(s.paso());
  const int64_t spot = s.entero(0);
  for (int k = 0; k < 2; ++k)
    c.ok("registrar_historial", {{"entrada",
                                  {{"fecha", fecha},
                                   {"hora", "06:0" + std::to_string(k) + ":00"},
                                   {"timestamp", ahora - kHora + k * 60000},
                                   {"titulo", "Spot A"},
                                   {"artista", "Ferretería"},
                                   {"categoria", "Comercial"},
                                   {"tipo", "cancion"},
                                   {"origen", "automatico"},
                                   {"cancion_id", spot}}}});
  const std::string fresco = todo_fresco(bd, fecha, ahora, plan.rock);
  ASSERT_EQ(fresco.find("error"), std::string::npos) << fresco;
  ASSERT_NE(fresco.find("Ofertas"), std::string::npos) << "el día no pone la campaña";
  EXPECT_EQ(todo_en_memoria(*c.ctx, bd, fecha, ahora, plan.rock), fresco);
}

// The lookups the generation memory lends hold the table they point into: they read as they were
// lent after the loan is dropped and the rotation memory changes its table.
TEST_F(GeneracionEnMemoria, LoPrestadoNoDependeDelPrestamo) {
  const ReglasRotacion reglas = leer_reglas_rotacion(bd);
  auto describir = [](const OfertasPrestadas& o) {
    std::string r;
    for (const auto& [categoria, oferta] : o.por_categoria) {
      r += std::to_string(categoria) + ":";
      for (size_t k = 0; k < oferta.candidatos.size(); ++k) {
        const Candidato* cand = oferta.candidatos[k];
        r += cand ? " " + cand->titulo + "/" + std::to_string(cand->duracion) : " -";
        r += "/" + oferta.canciones[k]->titulo;
      }
      r += "\n";
    }
    return r;
  };
  auto prestar = [&]() -> std::shared_ptr<const OfertasPrestadas> {
    auto prestamo = memoria_rotacion(*c.ctx)->prestar(bd, ahora, reglas);
    if (!prestamo) return nullptr;
    auto biblioteca = memoria_generacion(*c.ctx)->para(bd, **prestamo);
    if (!biblioteca) return nullptr;
    return biblioteca->ofertas;  // the loan is dropped here
  };
  const auto lent = prestar();
  ASSERT_TRUE(lent);
  const std::string antes = describir(*lent);
  ASSERT_NE(antes.find("Pop 1/"), std::string::npos) << antes;
  bd.ejecutar("UPDATE canciones SET titulo = titulo || ' nuevo', duracion = duracion + 1 WHERE categoria_id = ?1",
              plan.pop);
  const auto despues = prestar();
  ASSERT_TRUE(despues);
  EXPECT_EQ(describir(*lent), antes);
  EXPECT_NE(describir(*despues), antes);
  EXPECT_NE(describir(*despues).find("Pop 1 nuevo/"), std::string::npos);
}

// Loans of both memories taken, read and given back on several threads while the library is
// edited and borrowed again on another: what each loan holds reads the same from its start to its
// end, and a memory changes in place only what no loan holds any more (under ThreadSanitizer, the
// order of the last read of a loan given back and the memory's writes is checked too).
TEST_F(GeneracionEnMemoria, PrestamosDevueltosEnOtrosHilosMientrasSeEdita) {
  const ReglasRotacion reglas = leer_reglas_rotacion(bd);
  const std::vector<int64_t> pop = [&] {
    std::vector<int64_t> ids;
    auto s = bd.consultar("SELECT id FROM canciones WHERE categoria_id = ?1 ORDER BY id", plan.pop);
    while (s.paso()) ids.push_back(s.entero(0));
    return ids;
  }();
  ASSERT_GE(pop.size(), 8u);
  auto describir = [](const MemoriaRotacion::Prestamo& p, const MemoriaGeneracion::Biblioteca& b) {
    std::string r;
    for (const auto& [id, c] : *p.tabla) r += c.titulo + "|" + std::to_string(c.veces_semana) + "\n";
    for (const auto& [id, c] : *b.canciones) r += c.titulo + "\n";
    for (const auto& [categoria, oferta] : b.ofertas->por_categoria)
      for (const Candidato* cand : oferta.candidatos) r += cand ? cand->titulo : "-";
    return r;
  };
  std::atomic<bool> fin{false};
  std::atomic<int> prestamos{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 3; ++h)
    hilos.emplace_back([&] {
      Bd propia = e.base();
      while (!fin) {
        auto prestamo = memoria_rotacion(*c.ctx)->prestar(propia, ahora, reglas);
        if (!prestamo) return ADD_FAILURE() << prestamo.error();
        auto biblioteca = memoria_generacion(*c.ctx)->para(propia, **prestamo);
        if (!biblioteca) return ADD_FAILURE() << biblioteca.error();
        const std::string al_prestar = describir(**prestamo, *biblioteca);
        std::this_thread::yield();
        EXPECT_EQ(describir(**prestamo, *biblioteca), al_prestar);
        ++prestamos;
      }
    });
  for (int k = 0; k < 60 || (prestamos < 30 && k < 5000); ++k) {
    bd.ejecutar("UPDATE canciones SET titulo = ?2 WHERE id = ?1", pop[k % pop.size()], "Editada " + std::to_string(k));
    auto prestamo = memoria_rotacion(*c.ctx)->prestar(bd, ahora + k, reglas);
    ASSERT_TRUE(prestamo) << prestamo.error();
    ASSERT_TRUE(memoria_generacion(*c.ctx)->para(bd, **prestamo));
  }
  fin = true;
  for (auto& h : hilos) h.join();
}

// A song list read before the loan, on a connection of its own, takes the place of the memory's
// own reading only when nothing it holds changed since: otherwise the memory reads the file again.
class CancionesLeidasAntes : public GeneracionEnMemoria, public ::testing::WithParamInterface<bool> {};

TEST_P(CancionesLeidasAntes, SoloValenSinCambiosEntreMedias) {
  const ReglasRotacion reglas = leer_reglas_rotacion(bd);
  auto describir = [](const CancionesLog& canciones) {
    std::string r;
    for (const auto& [id, c] : canciones)
      r += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}\n", id, c.ruta, c.titulo, c.artista, c.duracion,
                       c.categoria_id.value_or(-1), c.nombre_categoria().value_or("-"), c.clase().value_or("-"), c.uso);
    return r;
  };
  const int64_t primera = [&] {
    auto s = bd.consultar("SELECT MIN(id) FROM canciones WHERE categoria_id = ?1", plan.pop);
    return s.paso() ? s.entero(0) : 0;
  }();
  const std::vector<std::pair<std::string, std::function<void()>>> cambios = {
      {"sin cambios", [] {}},
      {"título", [&] { bd.ejecutar("UPDATE canciones SET titulo = 'Leída antes' WHERE id = ?1", primera); }},
      {"canción quitada", [&] { c.ok("quitar_canciones_biblioteca", {{"ids", {primera}}}); }},
      {"categoría renombrada", [&] { bd.ejecutar("UPDATE categorias SET nombre = 'Pop Nuevo' WHERE id = ?1", plan.pop); }},
      {"clase de categoría", [&] { bd.ejecutar("UPDATE categorias SET clase = 'jingle' WHERE id = ?1", plan.rock); }},
  };
  for (const auto& [nombre, cambio] : cambios) {
    SCOPED_TRACE(nombre);
    std::optional<CancionesLeidas> leidas;
    // As a planning command's first load hands it over; otherwise the memory reads it itself.
    if (GetParam()) {
      Bd otra = e.base();
      auto r = leer_canciones_aparte(otra);
      ASSERT_TRUE(r) << r.error();
      leidas = std::move(*r);
    }
    cambio();
    auto prestamo = memoria_rotacion(*c.ctx)->prestar(bd, ahora, reglas);
    ASSERT_TRUE(prestamo) << prestamo.error();
    MemoriaGeneracion memoria;
    auto biblioteca = memoria.para(bd, **prestamo, std::move(leidas));
    ASSERT_TRUE(biblioteca) << biblioteca.error();
    auto fresca = cargar_canciones_log(bd);
    ASSERT_TRUE(fresca) << fresca.error();
    EXPECT_EQ(describir(*biblioteca->canciones), describir(*fresca));
  }
}

INSTANTIATE_TEST_SUITE_P(Lista, CancionesLeidasAntes, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return i.param ? "LeidaAparte" : "LeidaPorLaMemoria";
});

// A first load reads the library once: the log's songs come out of the rotation candidates' own
// pass, row for row what their own reading gives, odd rows too (a blank title, a length stored as
// text, a category whose row is gone). A loan that finds its table already read leaves them
// unread, and the generation memory then reads them itself.
TEST_F(GeneracionEnMemoria, LasCancionesSalenDeLaMismaPasadaQueLosCandidatos) {
  bd.ejecutar(
      "INSERT INTO canciones (ruta, titulo, artista, duracion, categoria_id) VALUES "
      "('/m/sin titulo.mp3', '  ', 'A', 200, ?1), ('/m/texto.mp3', 'Texto', 'B', 'largo', ?1), "
      "('/m/huerfana.mp3', 'Huérfana', 'C', 180, 987654)",
      plan.pop);
  auto describir = [](const CancionesLog& canciones) {
    std::string r;
    for (const auto& [id, c] : canciones)
      r += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}\n", id, c.ruta, c.titulo, c.artista, c.duracion,
                       c.categoria_id.value_or(-1), c.nombre_categoria().value_or("-"), c.clase().value_or("-"), c.uso);
    return r;
  };
  const ReglasRotacion reglas = leer_reglas_rotacion(bd);
  auto rotacion = std::make_shared<MemoriaRotacion>();
  CancionesAdjuntas adjuntas;
  auto prestamo = rotacion->prestar(bd, ahora, reglas, &adjuntas);
  ASSERT_TRUE(prestamo) << prestamo.error();
  ASSERT_TRUE(adjuntas.leida);
  auto fresca = cargar_canciones_log(bd);
  ASSERT_TRUE(fresca) << fresca.error();
  EXPECT_EQ(describir(adjuntas.canciones), describir(*fresca));
  EXPECT_NE(describir(*fresca).find("/m/huerfana.mp3|Huérfana|C|180|987654|-|-|normal"), std::string::npos);
  MemoriaGeneracion memoria;
  auto biblioteca = memoria.para(bd, **prestamo, CancionesLeidas{(*prestamo)->versiones, adjuntas.canciones});
  ASSERT_TRUE(biblioteca) << biblioteca.error();
  EXPECT_EQ(describir(*biblioteca->canciones), describir(*fresca));

  CancionesAdjuntas otra_vez;
  auto segundo = rotacion->prestar(bd, ahora, reglas, &otra_vez);
  ASSERT_TRUE(segundo) << segundo.error();
  EXPECT_FALSE(otra_vez.leida);
  EXPECT_TRUE(otra_vez.canciones.empty());
}

// The day cannot be written while the test holds the file's write lock, so its generation stays
// under way on the program's thread for long work; meanwhile the page's reads, which run on the
// command thread, keep answering. Once the lock is let go the day is written and answered.
TEST(GeneracionEnServidor, UnDiaGenerandoseNoDetieneLasLecturasDeLaPagina) {
  prueba::ServidorPrueba s;
  auto ctx = crear_contexto(s.carpeta.ruta() / "datos", std::make_shared<HubEventos>());
  prueba::Estacion e(*ctx);
  const std::string fecha = "2031-03-04";
  const int64_t dia = *fecha_a_dias(fecha);
  e.planear_dia(fecha, mod_piso(dia + 4, 7));

  auto bloqueo = e.base();
  bloqueo.lote("BEGIN IMMEDIATE");
  auto generacion = std::async(std::launch::async, [&] {
    return s.comando("generar_log_final", {{"fecha", fecha}, {"desdeHora", 8}, {"offsetMin", 0}});
  });
  for (int i = 0; i < 5; ++i) {
    const json r = s.comando("obtener_config_app", {{"clave", "botonera"}});
    EXPECT_EQ(r["ok"], true) << r;
  }
  EXPECT_EQ(generacion.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "las lecturas esperaron a que el día terminara";
  bloqueo.lote("COMMIT");
  ASSERT_EQ(generacion.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const json r = generacion.get();
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_FALSE(r["valor"]["items"].empty()) << r;
}

}  // namespace
}  // namespace orquil
