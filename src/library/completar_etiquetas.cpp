// Album, genre and year for the songs that never had them read, on a few threads over equal
// chunks, written in batches.
#include <algorithm>
#include <iterator>
#include <thread>

#include "core/base.hpp"
#include "core/hilos.hpp"
#include "core/contexto.hpp"
#include "core/runtime.hpp"
#include "library/analisis_fondo.hpp"
#include "library/comandos_edicion.hpp"
#include "library/etiquetas.hpp"
#include "library/importacion.hpp"

namespace orquil {

namespace {

using Lote = std::vector<std::pair<int64_t, EtiquetasExtra>>;

Lote atender_lote_etiquetas(const std::vector<std::pair<int64_t, std::string>>& todo, size_t desde, size_t hasta) {
  Lote l;
  l.reserve(hasta - desde);
  for (size_t i = desde; i < hasta; ++i) l.emplace_back(todo[i].first, leer_album_genero_anio(todo[i].second));
  return l;
}

}  // namespace

Resultado<int64_t> completar_etiquetas(Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto pendientes = capturar_bd([&] {
    auto s = bd->preparar(
        "SELECT id, ruta FROM canciones WHERE COALESCE(etiquetas_leidas, 0) = 0 AND COALESCE(editado, 0) = 0");
    return recoger_ids_rutas(s);
  });
  if (!pendientes) return fallo(pendientes.error());
  const size_t n = pendientes->size();
  if (n == 0) return int64_t(0);

  const size_t hilos = hilos_para(6);
  // Both divisions round up, so the last chunk may be short and no chunk is empty: 9 songs on 6
  // threads give chunks of 2 and 5 lists, the last holding one song.
  const size_t trozo = std::max<size_t>(1, (n + hilos - 1) / hilos);
  std::vector<Lote> lotes((n + trozo - 1) / trozo);
  {
    // This inner scope is the wait: leaving it destroys the jthreads, which joins them, so the
    // lists are complete before they are written. Each thread fills only its own slot and `lotes`
    // is not resized meanwhile, so no lock is needed.
    std::vector<std::jthread> trabajadores;
    for (size_t k = 0; k < lotes.size(); ++k)
      trabajadores.push_back(lanzar_hilo_de_fondo<std::jthread>("etiquetas", [&, k] {
        lotes[k] = atender_lote_etiquetas(*pendientes, k * trozo, std::min(n, (k + 1) * trozo));
      }));
  }

  // Written in batches like the analysis: a long library never holds the write lock for long, and
  // an operator's save gets in between two of them.
  auto escrito = capturar_bd([&] {
    // The `editado` test is repeated here because a song may have been edited by hand while its
    // file was being read; that edit then wins.
    auto poner = bd->preparar(
        "UPDATE canciones SET album = ?1, genero = ?2, anio = ?3, etiquetas_leidas = 1 WHERE id = ?4 AND "
        "COALESCE(editado, 0) = 0");
    Lote todas;
    todas.reserve(n);
    for (Lote& l : lotes) std::move(l.begin(), l.end(), std::back_inserter(todas));
    for (size_t hechos = 0; hechos < n;) {
      Transaccion tx(*bd, Bloqueo::Cediendo);
      for (size_t fin = std::min(n, hechos + kLoteAnalisis); hechos < fin; ++hechos) {
        const auto& [id, e] = todas[hechos];
        poner.reiniciar();
        poner.bind_todos(e.album, e.genero, e.anio, id).ejecutar();
      }
      // Categories are assigned once, when every genre is in place, and inside the last batch's
      // transaction. A failure leaves before `confirmar`, while the earlier batches are already
      // committed.
      if (hechos == n) {
        auto c = asignar_categoria_por_genero(*bd);
        if (!c) throw ErrorBd(c.error());
      }
      tx.confirmar();
    }
  });
  if (!escrito) return fallo(escrito.error());
  // Counts the songs picked at the start, including those the update passed over.
  return int64_t(n);
}

void registrar_comandos_etiquetas(TablaComandos& t) {
  t.registrar("completar_etiquetas_biblioteca", TipoComando::AsincronoBloqueante, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> {
                auto r = completar_etiquetas(ctx);
                if (!r) return fallo(r.error());
                return json(*r);
              });
}

}  // namespace orquil
