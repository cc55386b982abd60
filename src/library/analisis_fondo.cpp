#include "library/analisis_fondo.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/runtime.hpp"
#include "library/analisis.hpp"
#include "library/cancion.hpp"
#include "library/comandos_biblioteca.hpp"
#include "core/hilos.hpp"

namespace orquil {
namespace {

// A loudness measured, but not as the song airs.
const std::string kLoudnessVieja =
    "(COALESCE(loudness_al_aire, 0) = 0 AND loudness_lufs <> -99.0 AND pico IS NOT NULL)";

using Hecho = std::pair<int64_t, std::optional<ResultadoAnalisis>>;

struct Cola {
  const std::vector<std::pair<int64_t, std::string>>& trabajo;
  const std::vector<bool>& con_loudness;  // per song of `trabajo`: its loudness is measured again too
  Contexto& ctx;
  std::atomic<size_t> siguiente{0};
  std::atomic<size_t> terminados{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<Hecho> resultados;  // finished and not stored yet, in finishing order
  size_t hilos_vivos = 0;
  bool abortar = false;

  Cola(const std::vector<std::pair<int64_t, std::string>>& t, const std::vector<bool>& l, Contexto& c)
      : trabajo(t), con_loudness(l), ctx(c) {}
};

void atender_cola_analisis(Cola& c) {
  const size_t total = c.trabajo.size();
  for (;;) {
    size_t i = c.siguiente.fetch_add(1);
    if (i >= total) break;
    {
      std::lock_guard lk(c.m);
      if (c.abortar) break;
    }
    std::optional<ResultadoAnalisis> r;
    try {
      r = analizar_archivo(c.trabajo[i].second, c.con_loudness[i]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[ORQUIL] No se pudo medir %s: %s\n", c.trabajo[i].second.c_str(), e.what());
    }
    {
      std::lock_guard lk(c.m);
      c.resultados.emplace_back(c.trabajo[i].first, std::move(r));
    }
    c.cv.notify_all();
    size_t k = c.terminados.fetch_add(1) + 1;
    if (k % 5 == 0 || k == total) {
      try {
        c.ctx.emisor().emitir("orquil://progreso-analisis", json{{"actual", k}, {"total", total}});
      } catch (const std::exception&) {
      }
    }
  }
  std::lock_guard lk(c.m);
  --c.hilos_vivos;
  c.cv.notify_all();
}

void guardar_hecho(Bd& bd, const Hecho& h) {
  if (!h.second) {
    bd.ejecutar("UPDATE canciones SET analizado = 1, recortes = -1 WHERE id = ?1", h.first);
    return;
  }
  auto r = guardar_analisis(bd, ClaveCancion{h.first}, *h.second);
  if (!r) throw ErrorBd(r.error());
}

}  // namespace

std::vector<std::pair<int64_t, std::string>> recoger_ids_rutas(Sentencia& s,
                                                               const std::function<void(Sentencia&)>& tambien) {
  std::vector<std::pair<int64_t, std::string>> r;
  for (;;) {
    try {
      if (!s.paso()) break;
    } catch (const ErrorBd&) {
      break;
    }
    if (s.tipo(0) != SQLITE_INTEGER || s.tipo(1) != SQLITE_TEXT) continue;
    r.emplace_back(s.entero(0), s.texto(1));
    if (tambien) tambien(s);
  }
  return r;
}

Resultado<uint64_t> analizar_pendientes(Contexto& ctx) {
  auto abierta = abrir_base(ctx);
  if (!abierta) return fallo(abierta.error());
  Bd& bd = *abierta;
  std::vector<std::pair<int64_t, std::string>> trabajo;
  std::vector<bool> con_loudness;
  try {
    // Placeholder rows ("orquil://hora") stand for something composed on air: there is no file.
    // A song measured before the sample peak was kept is measured again for it: until then its
    // gain is never above 1, which may leave a quiet song well under the station's loudness.
    // A song whose loudness was measured before it was measured as it airs (a mono file as one
    // channel heard once: 3 dB too low, so it aired 3 dB too loud) has its loudness measured again;
    // the loudness a voice row states, with no measure of its own (no peak), is left as it is.
    // Each song comes once: a measure stored marks it, a file that cannot be read is marked with
    // `recortes` -1.
    auto s = bd.preparar(
        "SELECT id, ruta, " + kLoudnessVieja +
        " FROM canciones WHERE (COALESCE(analizado, 0) = 0 OR (pico IS NOT NULL AND (pico_muestra IS NULL OR " +
        kLoudnessVieja + ") AND COALESCE(recortes, 0) <> -1)) AND substr(ruta, 1, 9) <> 'orquil://'");
    trabajo = recoger_ids_rutas(s, [&](Sentencia& fila) { con_loudness.push_back(fila.entero(2) != 0); });
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  if (trabajo.empty()) return uint64_t(0);

  TandaDeHilos tanda(ctx.runtime());
  Cola c{trabajo, con_loudness, ctx};
  const unsigned W = hilos_para(kMaxHilosAnalisis);
  c.hilos_vivos = W;
  std::vector<std::thread> hilos;
  for (unsigned w = 0; w < W; ++w) {
    try {
      hilos.push_back(lanzar_hilo_de_fondo("analiza", [&c] { atender_cola_analisis(c); }));
    } catch (const std::system_error& e) {
      // Fewer workers than asked for share the same queue; with none there is no analysis.
      std::lock_guard lk(c.m);
      c.hilos_vivos -= W - w;
      if (hilos.empty()) return fallo(texto_hilo_negado(e));
      break;
    }
  }
  auto unir = [&] {
    for (auto& h : hilos)
      if (h.joinable()) h.join();
  };

  // Stored in batches as results arrive: a crash or a restart loses at most one batch.
  uint64_t guardados = 0;
  try {
    for (;;) {
      std::vector<Hecho> lote;
      bool fin;
      {
        std::unique_lock lk(c.m);
        c.cv.wait(lk, [&] { return c.resultados.size() >= kLoteAnalisis || c.hilos_vivos == 0; });
        fin = c.hilos_vivos == 0;
        size_t n = std::min(c.resultados.size(), kLoteAnalisis);
        lote.assign(std::make_move_iterator(c.resultados.begin()),
                    std::make_move_iterator(c.resultados.begin() + std::ptrdiff_t(n)));
        c.resultados.erase(c.resultados.begin(), c.resultados.begin() + std::ptrdiff_t(n));
        fin = fin && c.resultados.empty();
      }
      if (!lote.empty()) {
        Transaccion tx(bd, Bloqueo::Cediendo);
        for (const auto& h : lote) guardar_hecho(bd, h);
        tx.confirmar();
        guardados += lote.size();
      }
      if (fin) break;
    }
  } catch (const ErrorBd& e) {
    {
      std::lock_guard lk(c.m);
      c.abortar = true;
    }
    unir();
    return fallo(e.what());
  }
  unir();
  return guardados;
}

Resultado<void> reanalizar_archivo_cancion(Contexto& ctx, int64_t id) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  std::string ruta;
  bool con_loudness = false;
  try {
    auto s = bd->consultar("SELECT ruta, " + kLoudnessVieja + " FROM canciones WHERE id = ?1", id);
    if (!s.paso()) return fallo(kSinFilas);
    ruta = s.texto(0);
    con_loudness = s.entero(1) != 0;
    if (ruta.starts_with("orquil://")) return {};
    bd->ejecutar("UPDATE canciones SET puntos_editados = 0 WHERE id = ?1", id);
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  auto r = analizar_archivo(ruta, con_loudness);
  if (!r) return fallo("No se pudo leer el archivo");
  return guardar_analisis(*bd, ClaveCancion{id}, *r);
}

void registrar_comandos_analisis(TablaComandos& t) {
  // It reports through its own progress events, and the page that ran it reloads when it changed
  // something: nothing to announce.
  t.registrar("analizar_biblioteca", TipoComando::AsincronoBloqueante, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> {
                auto r = analizar_pendientes(ctx);
                if (!r) return fallo(r.error());
                return json(*r);
              });
  t.registrar_texto("reanalizar_cancion", TipoComando::AsincronoBloqueante, cambia("biblioteca"), {arg::entero("id")},
                    [](const Args& a, Contexto& ctx) -> Resultado<TextoJson> {
                      auto r = reanalizar_archivo_cancion(ctx, a.entero("id"));
                      if (!r) return fallo(r.error());
                      return texto_biblioteca(ctx);
                    });
}

}  // namespace orquil
