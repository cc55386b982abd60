#include "traffic/memoria_emisiones.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/memorias_base.hpp"

namespace orquil {

namespace {

// What the attribution of a play depends on: each campaign's id, dates and songs, in list order.
std::string clave_atribucion(const std::vector<Campana>& campanas) {
  std::string k;
  auto numero = [&](int64_t n) {
    k.append(reinterpret_cast<const char*>(&n), sizeof n);
  };
  auto texto = [&](const std::string& t) {
    numero(static_cast<int64_t>(t.size()));
    k += t;
  };
  numero(static_cast<int64_t>(campanas.size()));
  for (const auto& c : campanas) {
    numero(c.id ? 1 : 0);
    numero(c.id.value_or(0));
    texto(c.fecha_inicio);
    texto(c.fecha_fin);
    numero(static_cast<int64_t>(c.audios.size()));
    for (int64_t a : c.audios) numero(a);
  }
  return k;
}

std::shared_ptr<EmisionesAtribuidas> contar_de_nuevo(Bd& bd, const std::vector<Campana>& campanas,
                                                    const ContarEmisiones& contar) {
  auto e = std::make_shared<EmisionesAtribuidas>();
  if (contar) {
    e->por_dia = contar(bd, campanas);
  } else {
    auto cuentas = contar_emisiones_por_dia(bd, campanas);
    if (!cuentas) throw ErrorBd(cuentas.error());
    e->por_dia = std::move(*cuentas);
  }
  e->totales = totales_por_campana(e->por_dia);
  return e;
}

// The count of the last campaigns asked for, kept with the database's memories.
class MemoriaEmisiones {
 public:
  std::shared_ptr<const EmisionesAtribuidas> leer(Bd& bd, const std::vector<Campana>& campanas,
                                                  const ContarEmisiones& contar) {
    std::lock_guard lk(m_);
    try {
      return prestamos_.prestar(leer_con_cerrojo(bd, campanas, contar));
    } catch (...) {
      datos_.reset();  // half added: counted again next time
      throw;
    }
  }

 private:
  const std::shared_ptr<EmisionesAtribuidas>& leer_con_cerrojo(Bd& bd, const std::vector<Campana>& campanas,
                                                               const ContarEmisiones& contar) {
    const VersionesDatos v = leer_versiones_datos(bd);
    std::string clave = clave_atribucion(campanas);
    // Another file, a copy restored over it or plays edited or removed: everything is counted again.
    if (datos_ && sigue_la_misma_linea(versiones_, v) && v.historial_cambios == versiones_.historial_cambios &&
        clave == clave_) {
      if (v.historial_altas == versiones_.historial_altas) return datos_;
      if (v.historial_altas > versiones_.historial_altas &&
          sumar_altas(bd, campanas, v.historial_altas - versiones_.historial_altas)) {
        versiones_ = v;
        return datos_;
      }
    }
    datos_.reset();
    auto datos = contar_de_nuevo(bd, campanas, contar);
    auto m = bd.preparar("SELECT COALESCE(MAX(id), 0) FROM historial_reproduccion");
    ultimo_id_ = m.paso() ? m.entero(0) : 0;
    versiones_ = v;
    clave_ = std::move(clave);
    datos_ = std::move(datos);
    return datos_;
  }

  // Every play added since the last reading has a larger id (ids only grow); when the rows past the
  // last id are not exactly the plays added, something else happened and all is counted again. A
  // group of the full count holds one song and one date, each of a single type (the columns'
  // affinities see to it), so counting the new rows one by one adds what their groups would.
  bool sumar_altas(Bd& bd, const std::vector<Campana>& campanas, int64_t nuevas) {
    auto c = bd.consultar("SELECT count(*), COALESCE(MAX(id), ?1) FROM historial_reproduccion WHERE id > ?1",
                          ultimo_id_);
    if (!c.paso() || c.entero(0) != nuevas) return false;
    const int64_t ultimo = c.entero(1);
    // Whoever still holds the last answer keeps it as it was.
    if (prestamos_.prestado(datos_.get())) datos_ = std::make_shared<EmisionesAtribuidas>(*datos_);
    const AtribucionCampanas atribucion(campanas);
    auto s = bd.consultar("SELECT cancion_id, fecha FROM historial_reproduccion WHERE id > ?1", ultimo_id_);
    while (s.paso()) {
      if (s.tipo(0) != SQLITE_INTEGER || s.tipo(1) != SQLITE_TEXT) continue;
      const std::string_view fecha = s.vista_texto(1);
      if (const Campana* camp = atribucion.buscar(s.entero(0), fecha)) {
        const int64_t id = clave_campana(*camp);
        datos_->por_dia[{id, std::string(fecha)}] += 1;
        datos_->totales[id] += 1;
      }
    }
    ultimo_id_ = ultimo;
    return true;
  }

  Cerrojo m_{OrdenCerrojo::Memoria};
  VersionesDatos versiones_;
  std::string clave_;
  int64_t ultimo_id_ = 0;
  std::shared_ptr<EmisionesAtribuidas> datos_;
  ContadorPrestamos prestamos_{m_};  // of `datos_`
};

}  // namespace

Resultado<std::shared_ptr<const EmisionesAtribuidas>> emisiones_atribuidas(Bd& bd, const std::vector<Campana>& campanas,
                                                                          const ContarEmisiones& contar) {
  return capturar_bd([&]() -> std::shared_ptr<const EmisionesAtribuidas> {
    // No campaign with spots: nothing to count, and the history is never read.
    if (std::all_of(campanas.begin(), campanas.end(), [](const Campana& c) { return c.audios.empty(); }))
      return std::make_shared<const EmisionesAtribuidas>();
    sqlite3* crudo = bd.crudo();
    const char* ruta = sqlite3_db_filename(crudo, "main");
    // A connection without the memories, a database without a file of its own, or writes not yet
    // committed: counted afresh.
    if (!bd.memorias() || !ruta || !*ruta || sqlite3_txn_state(crudo, "main") == SQLITE_TXN_WRITE)
      return contar_de_nuevo(bd, campanas, contar);
    // One snapshot: the counters and every row read agree.
    LecturaDeUnInstante lectura(bd);
    auto datos = bd.memorias()->memoria<MemoriaEmisiones>()->leer(bd, campanas, contar);
    lectura.terminar();
    return datos;
  });
}

}  // namespace orquil
