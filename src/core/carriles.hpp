#pragma once
// The program's lanes, described once. A command declares its lane where it is registered; the
// Runtime builds one lane per line below and the dispatcher finds a command's lane by its kind.
// The lanes never lend each other a thread, so what sits on one can only wait behind its own kind
// of work. A lane holds no thread until its first job comes, and keeps the threads it started to
// the end. The name a lane's threads carry is the lane's name everywhere: `top -H`, a failing
// test, docs/arquitectura.md (whose table of lanes `tests/shell/hilos_test.cpp` compares with
// this one).
#include <cstddef>
#include <iterator>
#include <string_view>

namespace orquil {

// `maximo` of a lane with one thread per processor, at least two.
inline constexpr unsigned kPorProcesador = 0;

// Whether a lane's threads run at the program's own priority or below the air (core/prioridad_hilo.hpp):
// a lane that does no on-air work yields the processor to the engine, the output, the on-air and
// device lanes and the server's loop.
enum class PrioridadCarril { Normal, Fondo };

// One line per lane: the kind commands are registered with; the name of its threads (at most 15
// characters, which the kernel keeps); how many threads it may start; whether a job may run on the
// server's own thread instead, when the lane has nothing running or queued (its answer then waits
// for no thread to wake); its priority; what runs there.
#define ORQUIL_CARRILES(X)                                                                                         \
  X(Sincrono, "comandos", 1, true, Normal, "the page's small reads and edits, one at a time in arrival order")     \
  X(SincronoLargo, "largos", 1, false, Fondo,                                                                      \
    "planning, and whatever loads or borrows the whole library, one at a time in arrival order")                   \
  X(AlAire, "al-aire", 1, true, Normal, "what the automation asks at a mix point; planning work never holds it")   \
  X(Dispositivo, "dispositivos", 1, true, Normal,                                                                  \
    "quick device controls (engine, cartridges, microphone, relay, meters, pre-listen) in arrival order, so a "    \
    "slider's last value is the one that stays")                                                                   \
  X(DispositivoEspera, "disp-espera", 4, false, Normal,                                                            \
    "device commands that wait on the sound server, a station or a file: relay start and test, card list, meter "  \
    "start, pre-listen; no on-air control ever waits behind them")                                                 \
  X(Microfono, "encender-mic", 1, false, Normal,                                                                   \
    "switching the microphone on, which waits for its own card only (up to 5 s), so a hung station or card never " \
    "holds it")                                                                                                    \
  X(Asincrono, "trabajador", kPorProcesador, false, Normal,                                                        \
    "other asynchronous work; the server's long shell bodies and pages inflated for a client without gzip")        \
  X(AsincronoBloqueante, "bloqueante", 16, false, Fondo,                                                           \
    "long file, audio and provider work: imports, analysis, voices")                                               \
  X(AsincronoIA, "ia", 4, false, Fondo, "AI requests, so a slow provider starves nothing")

// The lane a command runs on.
enum class TipoComando {
#define ORQUIL_TIPO_CARRIL(tipo, ...) tipo,
  ORQUIL_CARRILES(ORQUIL_TIPO_CARRIL)
#undef ORQUIL_TIPO_CARRIL
};

struct DatosCarril {
  TipoComando tipo;
  std::string_view nombre_tipo;  // as written in the source: "Sincrono"
  const char* hilo;
  unsigned maximo;
  bool en_el_servidor;
  PrioridadCarril prioridad;
  std::string_view para;
};

inline constexpr DatosCarril kCarriles[] = {
#define ORQUIL_DATOS_CARRIL(tipo, hilo, maximo, en_el_servidor, prioridad, para) \
  {TipoComando::tipo, #tipo, hilo, maximo, en_el_servidor, PrioridadCarril::prioridad, para},
    ORQUIL_CARRILES(ORQUIL_DATOS_CARRIL)
#undef ORQUIL_DATOS_CARRIL
};

inline constexpr size_t kNumCarriles = std::size(kCarriles);

static_assert(
    [] {
      for (const DatosCarril& c : kCarriles)
        if (std::string_view(c.hilo).size() > 15) return false;
      return true;
    }(),
    "the kernel keeps 15 characters of a thread's name");

constexpr const DatosCarril& carril_de(TipoComando t) { return kCarriles[static_cast<size_t>(t)]; }

// The name of the lane's threads: what tests print and `top -H` shows.
constexpr const char* nombre_carril(TipoComando t) { return carril_de(t).hilo; }

}  // namespace orquil
