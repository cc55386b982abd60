#include "ai/acciones_ia.hpp"
#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"

namespace orquil::prueba {

namespace {
json anotar(ContextoPrueba& p, const std::string& detalle, const std::string& deshacer = "") {
  return p.ok("anotar_ia_registro",
              {{"usuario", "Ana"}, {"herramienta", "crear_evento"}, {"detalle", detalle}, {"deshacer", deshacer}});
}
}  // namespace

// The entry comes back as stored, with its keys in the page's order, newest first; marking it
// undone is one-way and harmless twice.
TEST(AccionesIA, AnotaListaYMarcaDeshecho) {
  ContextoPrueba p;
  const auto antes = ahora_ms();
  const auto id1 = anotar(p, "Creó «Noticias 7:00»", R"({"accion":"borrar_evento","id":4})");
  const auto id2 = anotar(p, "Cambió el volumen");
  ASSERT_TRUE(id1.is_number_integer());
  EXPECT_GT(id2.get<int64_t>(), id1.get<int64_t>());

  EXPECT_EQ(p.ok("marcar_ia_deshecho", {{"id", id1}}), json(nullptr));
  EXPECT_EQ(p.ok("marcar_ia_deshecho", {{"id", id1}}), json(nullptr));
  EXPECT_EQ(p.ok("marcar_ia_deshecho", {{"id", 987654}}), json(nullptr));

  const auto lista = p.ok("obtener_ia_registro");
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["id"], id2);
  EXPECT_EQ(lista[0]["deshacer"], "");
  EXPECT_EQ(lista[0]["deshecho"], false);
  const auto& e = lista[1];
  std::vector<std::string> claves;
  for (auto it = e.begin(); it != e.end(); ++it) claves.push_back(it.key());
  EXPECT_EQ(claves, (std::vector<std::string>{"id", "ts_ms", "usuario", "herramienta", "detalle", "deshacer", "deshecho"}));
  EXPECT_EQ(e["usuario"], "Ana");
  EXPECT_EQ(e["herramienta"], "crear_evento");
  EXPECT_EQ(e["detalle"], "Creó «Noticias 7:00»");
  EXPECT_EQ(e["deshacer"], R"({"accion":"borrar_evento","id":4})");
  EXPECT_EQ(e["deshecho"], true);
  EXPECT_GE(e["ts_ms"].get<int64_t>(), antes);
}

// The detail is cut by characters: a multi-byte character is never split and counts as one.
TEST(AccionesIA, DetalleCortadoACaracteres) {
  ContextoPrueba p;
  std::string largo;
  for (int i = 0; i < 2500; ++i) largo += "ñ";
  anotar(p, largo);
  const auto d = p.ok("obtener_ia_registro", {{"limite", 1}})[0]["detalle"].get<std::string>();
  EXPECT_EQ(d.size(), 2000u * 2);
  EXPECT_TRUE(es_utf8_valido(d));
}

// Only the newest 2000 ids survive; the limit defaults to 100 and never passes 500.
TEST(AccionesIA, PodaYLimites) {
  ContextoPrueba p;
  {
    auto bd = abrir_base(*p.ctx);
    ASSERT_TRUE(bd.ok());
    Transaccion tx(*bd);
    for (int i = 0; i < 2499; ++i) ASSERT_TRUE(guardar_registro_ia(*bd, "", "h", "d", "").ok());
    tx.confirmar();
  }
  EXPECT_EQ(anotar(p, "la última"), json(2500));
  auto bd = abrir_base(*p.ctx);
  ASSERT_TRUE(bd.ok());
  auto s = bd->consultar("SELECT MIN(id), COUNT(*) FROM ia_registro");
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.entero(0), 501);
  EXPECT_EQ(s.entero(1), 2000);

  struct Caso {
    json args;
    size_t filas;
  } casos[] = {{json::object(), 100}, {{{"limite", nullptr}}, 100}, {{{"limite", 0}}, 0},
               {{{"limite", 7}}, 7},   {{{"limite", 1000}}, 500}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args.dump());
    const auto l = p.ok("obtener_ia_registro", c.args);
    ASSERT_EQ(l.size(), c.filas);
    if (c.filas) { EXPECT_EQ(l[0]["detalle"], "la última"); }
  }
  EXPECT_NE(p.error("obtener_ia_registro", {{"limite", -1}}).find("limite"), std::string::npos);
  EXPECT_NE(p.error("obtener_ia_registro", {{"limite", 2.5}}).find("limite"), std::string::npos);
  EXPECT_NE(p.error("anotar_ia_registro", {{"usuario", "a"}, {"herramienta", "b"}, {"detalle", "c"}}).find("deshacer"),
            std::string::npos);
}

}  // namespace orquil::prueba
