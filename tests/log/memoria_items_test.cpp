// The items of the last logs read or written are kept with the database's memories. Reading a day
// through the context's connection, the memory warm, must give what a connection without the
// memories reads from the stored row: after every member of an item is edited by hand, after a
// save, and when an edit leaves the row unreadable.
#include <gtest/gtest.h>

#include <functional>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "log/log_final.hpp"

namespace orquil {
namespace {

// The log of `fecha` as read, written out (or why it could not be).
std::string leido(Bd& bd, const std::string& fecha) {
  auto l = leer_log_final(bd, fecha);
  if (!l) return "error: " + l.error();
  if (!*l) return "sin log";
  return ((*l)->items_legibles ? std::string("legibles ") : std::string("ilegibles ")) +
         a_texto(log_final_a_json((*l)->log));
}

TEST(MemoriaItemsLog, IgualQueLeerLaFilaTrasCadaCambio) {
  prueba::ContextoPrueba p;
  const std::string fecha = "2031-03-04";
  auto bd = std::move(abrir_base(*p.ctx)).valor();
  ASSERT_NE(bd.memorias(), nullptr);
  auto fresca = std::move(abrir_base(p.ctx->carpeta_datos())).valor();
  ASSERT_EQ(fresca.memorias(), nullptr);

  LogFinal log;
  log.fecha = fecha;
  for (int k = 0; k < 3; ++k) {
    ItemLog i;
    i.hora = "08:0" + std::to_string(k) + ":00";
    i.bloque_hora = 8;
    i.titulo = "Tema " + std::to_string(k);
    i.artista = "Ana";
    i.categoria = "Música";
    i.categoria_musical = "Pop";
    i.tipo = "cancion";
    i.ruta = "/m/" + std::to_string(k) + ".mp3";
    i.cancion_id = k + 1;
    i.duracion = 180.5;
    i.clock = "Hora";
    i.avisos = {"uno"};
    i.motivo = "m";
    i.hora_fija = 28800;
    i.modo = "corte";
    i.corte = "Tanda";
    i.campana_id = 4;
    i.campana = "Campaña";
    i.cliente = "Cliente";
    log.items.push_back(i);
  }

  auto editar = [&](const std::string& ruta, const std::string& valor_json) {
    return [&, ruta, valor_json] {
      fresca.ejecutar("UPDATE logs_finales SET items = json_set(items, ?2, json(?3)) WHERE fecha = ?1", fecha,
                      "$[1]." + ruta, valor_json);
    };
  };
  struct Paso {
    std::string nombre;
    std::function<void()> cambio;
  };
  const std::vector<Paso> pasos = {
      {"guardado", [&] { ASSERT_TRUE(guardar_y_responder_log_final(bd, log).ok()); }},
      {"sin cambios", [] {}},
      {"hora", editar("hora", R"("09:00:00")")},
      {"bloque_hora", editar("bloque_hora", "9")},
      {"titulo", editar("titulo", R"("Otro")")},
      {"artista", editar("artista", R"("Eva")")},
      {"categoria", editar("categoria", R"("Jingle")")},
      {"categoria_musical", editar("categoria_musical", "null")},
      {"tipo", editar("tipo", R"("manual")")},
      {"ruta", editar("ruta", "null")},
      {"cancion_id", editar("cancion_id", "77")},
      {"duracion", editar("duracion", "61.25")},
      {"clock", editar("clock", R"("Otra")")},
      {"avisos", editar("avisos", R"(["dos", "tres"])")},
      {"motivo", editar("motivo", R"("n")")},
      {"evento", editar("evento", "true")},
      {"hora_fija", editar("hora_fija", "null")},
      {"modo", editar("modo", R"("esperar")")},
      {"corte", editar("corte", "null")},
      {"campana_id", editar("campana_id", "5")},
      {"campana", editar("campana", R"("Otra campaña")")},
      {"cliente", editar("cliente", "null")},
      {"guardado de nuevo", [&] { ASSERT_TRUE(guardar_y_responder_log_final(bd, log).ok()); }},
      {"el mismo texto escrito por otro",
       [&] { fresca.ejecutar("UPDATE logs_finales SET items = items || '' WHERE fecha = ?1", fecha); }},
      {"miembro que falta", [&] { fresca.ejecutar("UPDATE logs_finales SET items = json_remove(items, '$[0].titulo') WHERE fecha = ?1", fecha); }},
      {"vuelve el guardado", [&] { ASSERT_TRUE(guardar_y_responder_log_final(bd, log).ok()); }},
      {"miembro repetido",
       [&] { fresca.ejecutar("UPDATE logs_finales SET items = replace(items, '\"tipo\"', '\"tipo\":\"x\",\"tipo\"') WHERE fecha = ?1", fecha); }},
      {"fila borrada", [&] { fresca.ejecutar("DELETE FROM logs_finales WHERE fecha = ?1", fecha); }},
  };
  for (const auto& paso : pasos) {
    SCOPED_TRACE(paso.nombre);
    paso.cambio();
    const std::string esperado = leido(fresca, fecha);
    ASSERT_EQ(esperado.find("error"), std::string::npos) << esperado;
    EXPECT_EQ(leido(bd, fecha), esperado);
    EXPECT_EQ(leido(bd, fecha), esperado);  // read again, now from the memory
  }
}

// Each context keeps its own: a log read in one is not answered from another's memory, and a
// connection opened without a context keeps nothing.
TEST(MemoriaItemsLog, CadaContextoTieneLaSuya) {
  prueba::ContextoPrueba p, q;
  auto bd_p = std::move(abrir_base(*p.ctx)).valor();
  auto bd_q = std::move(abrir_base(*q.ctx)).valor();
  EXPECT_NE(bd_p.memorias(), bd_q.memorias());
  EXPECT_EQ(bd_p.memorias(), &p.ctx->memorias());
  EXPECT_EQ(std::move(abrir_base(p.ctx->carpeta_datos())).valor().memorias(), nullptr);
}

}  // namespace
}  // namespace orquil
