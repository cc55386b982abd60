// A morning that has aired running late, its plays in the history as the automation records them.
// However late the day runs, and wherever a song planned twice sits, each aired item is its own
// play: the log's check and its correction say what they say of the same day not yet aired.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "estacion_fixtura.hpp"
#include "log/log_final.hpp"
#include "log/tiempos_log.hpp"

namespace orquil {
namespace {

using prueba::ContextoPrueba;
using prueba::Estacion;

constexpr int64_t kMin = 60000;

// A station whose local clock reads 13:30 now (through the page's offset), with a log of today from
// 08:00 on, `horas` hours of two-minute items, every one a library song of its own (30 artists, each
// once an hour) but for one song planned at two places.
struct MananaTarde {
  ContextoPrueba c;
  Estacion e{*c.ctx};
  int64_t offset = 0, inicio_dia = 0;
  std::string fecha;
  std::vector<int64_t> canciones;
  json planeado;  // the items as stored, times computed

  MananaTarde(size_t primera, size_t segunda, size_t horas = 3) {
    const int64_t ahora = ahora_ms();
    offset = mod_piso(13 * 60 + 30 - mod_piso(div_piso(ahora, kMin), 1440) + 720, 1440) - 720;
    const int64_t dia = div_piso(ahora + offset * kMin, 86400000);
    fecha = dias_a_fecha(dia);
    inicio_dia = dia * 86400000 - offset * kMin;
    const int64_t pop = e.categoria("Pop de la mañana");
    const size_t n = horas * 30;
    for (size_t i = 0; i < n; ++i) {
      prueba::CancionFixtura f;
      f.titulo = "Tema " + std::to_string(i);
      f.artista = "Artista " + std::to_string(i % 30);
      f.categoria_id = pop;
      f.duracion = 120;
      canciones.push_back(e.cancion(f));
    }
    json items = json::array();
    for (size_t k = 0; k < n; ++k) {
      const int64_t id = k == segunda ? canciones[primera] : canciones[k];
      items.push_back({{"hora", ""},
                       {"bloque_hora", 8 + int64_t(k / 30)},
                       {"titulo", "Tema"},
                       {"artista", "Artista"},
                       {"categoria", "Pop de la mañana"},
                       {"tipo", "cancion"},
                       {"cancion_id", id},
                       {"duracion", 120.0}});
    }
    planeado = c.ok("guardar_log_final", {{"fecha", fecha}, {"items", items}, {"offsetMin", offset}})["items"];
  }

  // Every warning of the stored log once checked, with the item's time; the stored row must say
  // what the answer said.
  std::vector<std::string> avisos() {
    json r = c.ok("validar_log_final", {{"fecha", fecha}, {"offsetMin", offset}});
    EXPECT_EQ(c.ok("obtener_log_final", {{"fecha", fecha}})["items"], r["items"]);
    std::vector<std::string> v;
    for (const auto& i : r["items"])
      for (const auto& a : i["avisos"]) v.push_back(i["hora"].get<std::string>() + " " + a.get<std::string>());
    return v;
  }
  // What the correction changes in the planned log.
  json cambios() {
    c.ok("guardar_log_final", {{"fecha", fecha}, {"items", planeado}, {"offsetMin", offset}});
    json r = c.ok("autocorregir_log_final", {{"fecha", fecha}, {"offsetMin", offset}})["cambios"];
    c.ok("guardar_log_final", {{"fecha", fecha}, {"items", planeado}, {"offsetMin", offset}});
    return r;
  }
  // Item k aired at its planned start plus retraso[k], if that is already past.
  void emitir(const std::vector<int64_t>& retraso) {
    auto bd = e.base();
    for (size_t k = 0; k < planeado.size(); ++k) {
      const json& i = planeado[k];
      const int64_t ts = inicio_dia + texto_a_segundos(i["hora"].get<std::string>()) * 1000 + retraso[k];
      if (ts >= ahora_ms()) break;
      bd.ejecutar(
          "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
          "cancion_id, duracion) VALUES (?1, '00:00:00', ?2, 'Tema', 'Artista', 'Música', 'cancion', 'automatico', "
          "?3, 120.0)",
          fecha, ts, i["cancion_id"].get<int64_t>());
    }
  }
};

// The day drifts 30 s later with each aired item (an hour late by noon) and one song is planned at
// 11:00 and 11:40: its first airing comes after its second place has begun. The afternoon has not
// aired yet.
TEST(DiaTarde, UnaHoraTardeCuentaCadaEmisionUnaVez) {
  MananaTarde m(90, 110, 7);
  const auto antes = m.avisos();
  const json cambios_antes = m.cambios();
  std::vector<int64_t> retraso(m.planeado.size());
  for (size_t k = 0; k < retraso.size(); ++k) retraso[k] = int64_t(k) * 30000;
  m.emitir(retraso);
  const auto despues = m.avisos();
  std::printf("avisos del día: %zu sin emitir, %zu tras emitir la mañana con una hora de retraso\n", antes.size(),
              despues.size());
  EXPECT_EQ(despues, antes);
  EXPECT_EQ(m.cambios(), cambios_antes);
}

// Random delays from on time (or up to 2 min early) to 90 min late, growing as a day drifts, and
// the song planned twice at random places: the checks and the correction never change.
TEST(DiaTarde, CualquierRetrasoCuentaCadaEmisionUnaVez) {
  std::mt19937_64 g(116);
  auto u = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(g); };
  for (int ronda = 0; ronda < 20; ++ronda) {
    const size_t primera = size_t(u(0, 110));
    const size_t segunda = std::min<size_t>(119, primera + size_t(u(1, 25)));
    const int64_t maximo = u(0, 90) * kMin;
    SCOPED_TRACE(::testing::Message() << "ronda " << ronda << ": lugares " << primera << " y " << segunda << ", hasta "
                                      << maximo / kMin << " min tarde");
    MananaTarde m(primera, segunda, 4);
    const auto antes = m.avisos();
    const json cambios_antes = ronda % 4 == 0 ? m.cambios() : json();
    // Never earlier than the item before it: the items air one after another.
    std::vector<int64_t> retraso(m.planeado.size());
    int64_t r = -u(0, 110) * 1000;
    for (size_t k = 0; k < retraso.size(); ++k) {
      r = std::min(maximo, r + u(0, maximo / 20 + 1000));
      retraso[k] = r;
    }
    m.emitir(retraso);
    EXPECT_EQ(m.avisos(), antes);
    if (ronda % 4 == 0) {
      EXPECT_EQ(m.cambios(), cambios_antes);
    }
  }
}

}  // namespace
}  // namespace orquil
