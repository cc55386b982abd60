/*
 * Turns a start of the engine into a history record and stores it off the calling thread. The
 * record is built first, with its local date and time, and a job then opens the database, inserts
 * the row and tells the pages. Failures end in a line on stderr, so the caller never learns of
 * them.
 */
#include "scheduling/escritor_emisiones.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/base.hpp"
#include "core/bd.hpp"
#include "core/contexto.hpp"
#include "core/fechas.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

struct Local {
  std::string fecha, hora;
};

// Dividing with floor keeps instants before 1970 on the right day: -1 ms with offset 0 gives
// second -1, so day -1 at 23:59:59. If `localtime_r` fails, the text stays in UTC.
Local local_de(int64_t ms, std::optional<int64_t> desfase_min) {
  int64_t segundos = div_piso(ms, 1000);
  if (desfase_min) {
    segundos = sumar_saturado(segundos, *desfase_min * 60);
  } else {
    std::time_t t = std::time_t(segundos);
    std::tm tm{};
    if (localtime_r(&t, &tm)) segundos = sumar_saturado(segundos, int64_t(tm.tm_gmtoff));
  }
  const int64_t dias = div_piso(segundos, 86400);
  const int64_t s = mod_piso(segundos, 86400);
  return {dias_a_fecha(dias), fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)};
}

}  // namespace

NuevaEntradaHistorial entrada_de_arranque(const ArranqueMotor& a) {
  const Local l = local_de(a.inicio_ms, a.desfase_min);
  NuevaEntradaHistorial e;
  e.usuario = a.datos.usuario;
  e.fecha = l.fecha;
  e.hora = l.hora;
  e.timestamp = a.inicio_ms;
  e.titulo = a.datos.titulo;
  e.artista = a.datos.artista;
  e.categoria = a.datos.categoria;
  e.tipo = a.datos.tipo;
  e.origen = a.datos.origen;
  e.cancion_id = a.datos.cancion_id;
  e.duracion = a.datos.duracion;
  e.fila_id = a.fila_id;
  e.relleno = a.datos.relleno;
  return e;
}

void EscritorEmisiones::anotar(ArranqueMotor arranque) {
  Contexto& ctx = ctx_;
  // The record is captured by value because the job may run after `anotar` has returned;
  // `arranque` stays whole for the message in the catch below.
  auto escribir = [&ctx, e = entrada_de_arranque(arranque)] {
    Resultado<json> r = json(nullptr);
    if (auto bd = abrir_base(ctx); !bd) r = fallo(bd.error());
    else r = capturar_bd([&] {
      registrar_en_historial(*bd, e);
      return json(nullptr);
    });
    // Returning here keeps the event from announcing a row that was not stored.
    if (!r) {
      std::fprintf(stderr, "[ORQUIL] No se pudo anotar en el historial «%s»: %s\n", e.titulo.c_str(),
                   r.error().c_str());
      return;
    }
    try {
      ctx.emisor().emitir("orquil://emision", json{{"fila_id", e.fila_id ? json(*e.fila_id) : json(nullptr)},
                                                   {"timestamp", e.timestamp},
                                                   {"fecha", e.fecha}});
    } catch (...) {
      // The page reads the history again on its own every half minute.
    }
  };
  try {
    // Handing over the job can itself throw; caught here, it costs this one record and does not
    // reach the caller.
    ctx_.runtime().en_carril(TipoComando::Asincrono, std::move(escribir));
  } catch (const std::system_error& ex) {
    std::fprintf(stderr, "[ORQUIL] No se pudo anotar en el historial «%s»: %s\n", arranque.datos.titulo.c_str(),
                 ex.what());
  }
}

}  // namespace orquil
