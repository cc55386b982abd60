// A day generated on the rotation memory against the same day generated on a fresh load, at the
// same instant and seed: the whole log, byte for byte, after plays, edits, imports, removals and a
// change of rules, the memory kept warm between them. And through the real program, a day being
// generated leaves the page's small reads answering.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "generacion/generacion_dia.hpp"

namespace orquil {
namespace {

constexpr int64_t kHora = 3600000;

std::string dia_fresco(Bd& bd, const std::string& fecha, int64_t ahora) {
  auto ctx = preparar_generacion(bd, Escenario{}, ahora);
  if (!ctx) return "error: " + ctx.error();
  auto escuchas = cargar_escuchas_recientes(bd, ctx->candidatos, ahora, ctx->reglas);
  if (!escuchas) return "error: " + escuchas.error();
  uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
  auto log = generar_dia(bd, *ctx, fecha, 8, 0, *escuchas, azar, ahora);
  return log ? a_texto(log_final_a_json(*log)) : "error: " + log.error();
}

std::string dia_en_memoria(MemoriaRotacion& memoria, Bd& bd, const std::string& fecha, int64_t ahora) {
  auto p = preparar_generacion(memoria, bd, ahora);
  if (!p) return "error: " + p.error();
  uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
  auto log = generar_dia(bd, p->ctx, fecha, 8, 0, p->escuchas, azar, ahora);
  return log ? a_texto(log_final_a_json(*log)) : "error: " + log.error();
}

TEST(GeneracionEnMemoria, IgualQueSobreUnaCargaFresca) {
  prueba::ContextoPrueba c;
  prueba::Estacion e(*c.ctx);
  const std::string fecha = "2031-03-04";
  const int64_t dia = *fecha_a_dias(fecha);
  const auto plan = e.planear_dia(fecha, mod_piso(dia + 4, 7));
  const int64_t ahora = dia * 86400000 + 7 * kHora;
  auto bd = e.base();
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
  auto memoria = memoria_rotacion(*c.ctx);

  struct Paso {
    std::string nombre;
    std::function<void()> cambio;
  };
  const std::vector<Paso> pasos = {
      {"primera carga", [] {}},
      {"sin cambios", [] {}},
      {"escuchas nuevas", [&] { for (int k = 0; k < 6; ++k) escuchar(pop[30 + k], ahora - 20 * 60000 + k); }},
      {"artista y álbum cambiados",
       [&] { bd.ejecutar("UPDATE canciones SET artista = 'Artista Pop 3', album = NULL WHERE id = ?1", pop[0]); }},
      {"puntos de una canción",
       [&] { c.ok("guardar_puntos_cancion", {{"id", pop[1]}, {"puntos", {{"cue_in", 4.0}, {"cue_out", 90.0}}}}); }},
      {"canciones importadas", [&] { for (int i = 0; i < 4; ++i) e.cancion("Importada " + std::to_string(i), plan.pop); }},
      {"canciones quitadas", [&] { c.ok("quitar_canciones_biblioteca", {{"ids", {pop[2], pop[3]}}}); }},
      {"escuchas borradas", [&] { bd.ejecutar("DELETE FROM historial_reproduccion WHERE id % 3 = 0"); }},
      {"reglas más largas", [&] { guardar_config(bd, "reglas_rotacion", R"({"separacion_artista_min": 3000})"); }},
  };
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.nombre);
    p.cambio();
    const std::string fresco = dia_fresco(bd, fecha, ahora);
    ASSERT_EQ(fresco.rfind("error", 0), std::string::npos) << fresco;
    EXPECT_EQ(dia_en_memoria(*memoria, bd, fecha, ahora), fresco);
  }
}

// The day cannot be written while the test holds the file's write lock, so its generation stays
// under way on the program's thread for long work; meanwhile the page's reads, which run on the
// command thread, keep answering. Once the lock is let go the day is written and answered.
TEST(GeneracionEnMemoria, UnDiaGenerandoseNoDetieneLasLecturasDeLaPagina) {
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
