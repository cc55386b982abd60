// The fill choice against today's running order on a real database: a song the order plays within
// the hour is not taken as a fill, unless nothing else is left.
#include <fmt/format.h>

#include "apoyo_pauta.hpp"
#include "core/rutinas.hpp"

namespace orquil::prueba {
namespace {

struct Relleno : PruebaPauta {
  // A local clock set near 10:00 whatever the hour the suite runs at, so the hour ahead never
  // crosses midnight.
  int64_t offset_min = 0;
  int64_t local_s = 0;
  int64_t limpia = 0, rota = 0;  // a song that keeps every rule; one that aired ten minutes ago

  void SetUp() override {
    const int64_t utc_s = mod_piso(ahora_ms() / 1000, 86400);
    offset_min = (10 * 3600 - utc_s) / 60;
    local_s = mod_piso(utc_s + offset_min * 60, 86400);
    const int64_t cat = estacion.categoria("Pop de prueba");
    limpia = estacion.cancion("Tema 11", cat);
    rota = estacion.cancion("Tema 12", cat);
    c.ok("registrar_historial", {{"entrada",
                                  {{"fecha", "2026-12-15"},
                                   {"hora", "09:50:00"},
                                   {"timestamp", ahora_ms() - 10 * 60000},
                                   {"titulo", "Tema 12"},
                                   {"artista", "Artista Tema 12"},
                                   {"categoria", "Música"},
                                   {"tipo", "cancion"},
                                   {"origen", "automatico"},
                                   {"cancion_id", rota},
                                   {"duracion", 180.0}}}});
  }
  // The row time `segundos` from now by the local clock.
  std::string hora(int64_t segundos) const {
    int64_t s = local_s + segundos;
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  }
  json elegir(const std::vector<int64_t>& candidatos, const std::vector<int64_t>& excluir = {}) {
    return c.ok("elegir_por_reglas", {{"candidatos", candidatos}, {"excluir", excluir}, {"offsetMin", offset_min}});
  }
  void vaciar_pauta() {
    auto bd = estacion.base();
    bd.ejecutar("DELETE FROM pauta");
    bd.ejecutar("DELETE FROM pauta_lista_items");
  }
  void fila_lista(int64_t segundos, int64_t cancion_id) {
    auto bd = estacion.base();
    bd.ejecutar("INSERT INTO pauta (hora, titulo, artista, categoria, tipo) VALUES (?1, 'Bloque', '', '', 'lista')",
                hora(segundos));
    bd.ejecutar("INSERT INTO pauta_lista_items (pauta_id, cancion_id, orden) VALUES (?1, ?2, 0)", bd.ultimo_id(),
                cancion_id);
  }
};

TEST_F(Relleno, LeavesOutTheSongsTheOrderPlaysWithinTheHour) {
  // With the order empty the rules take the song that keeps them all.
  EXPECT_EQ(elegir({limpia, rota})["cancion_id"], limpia);

  struct Caso {
    const char* que;
    int64_t segundos;
    bool lista;
    bool fuera;  // the fill leaves the row's song out
  };
  const Caso casos[] = {
      {"a song row due 2 min later", 2 * 60 + 5, false, true},
      {"a song row due 59 min later", 59 * 60, false, true},
      {"a list row's own song due 10 min later", 10 * 60, true, true},
      {"a song row due 61 min later", 61 * 60 + 30, false, false},
      {"a song row that already played", -5 * 60, false, false},
  };
  for (const Caso& k : casos) {
    vaciar_pauta();
    if (k.lista) fila_lista(k.segundos, limpia);
    else estacion.fila_pauta(hora(k.segundos), limpia, "Tema 11");
    json r = elegir({limpia, rota});
    EXPECT_EQ(r["cancion_id"], k.fuera ? rota : limpia) << k.que << ": " << r;
  }
}

TEST_F(Relleno, WhenEveryCandidateIsDueSoonTheRulesChooseAsBefore) {
  estacion.fila_pauta(hora(2 * 60 + 5), limpia, "Tema 11");
  estacion.fila_pauta(hora(20 * 60), rota, "Tema 12");
  EXPECT_EQ(elegir({limpia, rota})["cancion_id"], limpia);
  EXPECT_EQ(elegir({rota, limpia}, {limpia})["cancion_id"], rota) << "the excluded song stays out";
  EXPECT_EQ(elegir({limpia}, {limpia}), nullptr);
}

}  // namespace
}  // namespace orquil::prueba
