#include "audio/prioridad_audio.hpp"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/biblioteca_diferida.hpp"
#include "core/errores_sistema.hpp"

namespace orquil {

namespace {

// Low among real-time priorities: above every normal thread, not above the sound server's own.
constexpr int kPrioridadTiempoReal = 5;
// The nice level asked for when real time is refused (what the limit of the user allows).
constexpr int kNiceAudio = -11;

bool tiempo_real() {
  rlimit limite{};
  if (getrlimit(RLIMIT_RTPRIO, &limite) != 0) return false;
  int prioridad = kPrioridadTiempoReal;
  if (limite.rlim_cur != RLIM_INFINITY && limite.rlim_cur < rlim_t(prioridad)) {
    if (geteuid() != 0) {
      if (limite.rlim_cur == 0) return false;
      prioridad = int(limite.rlim_cur);
    }
  }
  sched_param p{};
  p.sched_priority = prioridad;
  // Reset on fork: a helper program started from this thread runs at normal priority.
  return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

// ---- the desktop's real-time broker ----

// libdbus is opened only on a machine where the broker has to be asked.
// clang-format off
#define FUNCIONES_DBUS(F)                                                                                  \
  F(dbus_error_init) F(dbus_error_free) F(dbus_error_is_set) F(dbus_connection_open_private)               \
  F(dbus_bus_register) F(dbus_connection_close) F(dbus_connection_unref) F(dbus_message_new_method_call)   \
  F(dbus_message_append_args) F(dbus_connection_send_with_reply_and_block) F(dbus_message_unref)           \
  F(dbus_message_iter_init) F(dbus_message_iter_get_arg_type) F(dbus_message_iter_recurse)                 \
  F(dbus_message_iter_get_basic)
// clang-format on

ORQUIL_TABLA_DIFERIDA(FuncionesDbus, FUNCIONES_DBUS)

// The system bus's well-known address.
constexpr const char* kBusSistema = "unix:path=/var/run/dbus/system_bus_socket";
constexpr const char* kNombreIntermediario = "org.freedesktop.RealtimeKit1";
constexpr const char* kRutaIntermediario = "/org/freedesktop/RealtimeKit1";
// A bus or a broker that hangs delays the output's first start by three of these, once.
constexpr int kEsperaBusMs = 300;
// What the broker allows when it does not say: its own defaults.
constexpr int64_t kTiempoRealMaximoUs = 200'000;

// One private connection to the system bus, for one request.
class BusSistema {
 public:
  explicit BusSistema(const FuncionesDbus& d) : d_(d) {}
  BusSistema(const BusSistema&) = delete;
  ~BusSistema() {
    if (!c_) return;
    d_.dbus_connection_close(c_);
    d_.dbus_connection_unref(c_);
  }

  // The address is read on every request (libdbus's own system connection reads it once per process).
  Resultado<void> abrir() {
    const char* direccion = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ErrorBus e(d_);
    c_ = d_.dbus_connection_open_private(direccion && *direccion ? direccion : kBusSistema, &e.e);
    if (!c_) return fallo(e.texto("no hay bus del sistema"));
    if (!d_.dbus_bus_register(c_, &e.e)) return fallo(e.texto("el bus del sistema no respondió"));
    return {};
  }

  // Calls `metodo` of the broker with the arguments `agregar` appends; answers the error's text.
  template <class Agregar>
  Resultado<void> llamar(const char* interfaz, const char* metodo, Agregar agregar, int64_t* numero = nullptr) {
    DBusMessage* m = d_.dbus_message_new_method_call(kNombreIntermediario, kRutaIntermediario, interfaz, metodo);
    if (!m) return fallo("sin memoria");
    if (!agregar(m)) {
      d_.dbus_message_unref(m);
      return fallo("sin memoria");
    }
    ErrorBus e(d_);
    DBusMessage* r = d_.dbus_connection_send_with_reply_and_block(c_, m, kEsperaBusMs, &e.e);
    d_.dbus_message_unref(m);
    if (!r) return fallo(e.texto("sin respuesta"));
    bool leido = !numero || leer_numero(r, *numero);
    d_.dbus_message_unref(r);
    if (!leido) return fallo("respuesta ilegible");
    return {};
  }

  // One of the broker's integer properties.
  Resultado<int64_t> propiedad(const char* nombre) {
    int64_t v = 0;
    auto r = llamar(
        DBUS_INTERFACE_PROPERTIES, "Get",
        [&](DBusMessage* m) {
          const char* interfaz = kNombreIntermediario;
          return d_.dbus_message_append_args(m, DBUS_TYPE_STRING, &interfaz, DBUS_TYPE_STRING, &nombre,
                                             DBUS_TYPE_INVALID) != 0;
        },
        &v);
    if (!r) return fallo(r.error());
    return v;
  }

 private:
  struct ErrorBus {
    explicit ErrorBus(const FuncionesDbus& d) : d(d) { d.dbus_error_init(&e); }
    ~ErrorBus() { d.dbus_error_free(&e); }
    std::string texto(const char* si_no) {
      return d.dbus_error_is_set(&e) && e.message ? std::string(e.message) : std::string(si_no);
    }
    const FuncionesDbus& d;
    DBusError e;
  };

  // A variant holding a 32- or 64-bit integer (how the broker answers its properties).
  bool leer_numero(DBusMessage* r, int64_t& v) {
    DBusMessageIter i, var;
    if (!d_.dbus_message_iter_init(r, &i) || d_.dbus_message_iter_get_arg_type(&i) != DBUS_TYPE_VARIANT) return false;
    d_.dbus_message_iter_recurse(&i, &var);
    switch (d_.dbus_message_iter_get_arg_type(&var)) {
      case DBUS_TYPE_INT32: {
        int32_t n;
        d_.dbus_message_iter_get_basic(&var, &n);
        v = n;
        return true;
      }
      case DBUS_TYPE_INT64: {
        int64_t n;
        d_.dbus_message_iter_get_basic(&var, &n);
        v = n;
        return true;
      }
      default:
        return false;
    }
  }

  const FuncionesDbus& d_;
  DBusConnection* c_ = nullptr;
};

// Asks the broker to make the calling thread real-time. The broker only serves a process whose
// real-time threads cannot run unchecked: the process's limit of CPU time without a blocking call is
// brought down to what it allows first (the mixer blocks on every wait for the server, far sooner).
Resultado<void> pedir_tiempo_real() {
  auto d = cargar_tabla<FuncionesDbus>("del bus del sistema", {"libdbus-1.so.3"});
  if (!d) return fallo(d.error());
  BusSistema bus(**d);
  if (auto r = bus.abrir(); !r) return r;
  auto rttime = bus.propiedad("RTTimeUSecMax");
  int64_t maximo_us = rttime ? *rttime : kTiempoRealMaximoUs;
  int prioridad = kPrioridadTiempoReal;
  if (auto r = bus.propiedad("MaxRealtimePriority"); r && *r > 0) prioridad = int(std::min<int64_t>(prioridad, *r));
  rlimit limite{};
  if (getrlimit(RLIMIT_RTTIME, &limite) != 0) return fallo(texto_error_sistema(errno));
  if (maximo_us > 0 && (limite.rlim_max == RLIM_INFINITY || limite.rlim_max > rlim_t(maximo_us))) {
    limite.rlim_max = rlim_t(maximo_us);
    limite.rlim_cur = std::min(limite.rlim_cur, limite.rlim_max);
    if (setrlimit(RLIMIT_RTTIME, &limite) != 0) return fallo(texto_error_sistema(errno));
  }
  uint64_t hilo = uint64_t(gettid());
  uint32_t pedida = uint32_t(prioridad);
  return bus.llamar(kNombreIntermediario, "MakeThreadRealtime", [&](DBusMessage* m) {
    return (*d)->dbus_message_append_args(m, DBUS_TYPE_UINT64, &hilo, DBUS_TYPE_UINT32, &pedida, DBUS_TYPE_INVALID) !=
           0;
  });
}

}  // namespace

void subir_prioridad_audio() {
  thread_local bool hecho = false;
  if (hecho) return;
  hecho = true;
  if (tiempo_real()) return;
  auto r = pedir_tiempo_real();
  if (r) return;
  std::fprintf(stderr,
               "[ORQUIL] El servicio de tiempo real del sistema no dio prioridad al audio (%s); se pide la más "
               "alta sin tiempo real\n",
               r.error().c_str());
  // On Linux a thread's nice level is its own: the rest of the program keeps its priority.
  errno = 0;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceAudio) == 0) return;
  std::fprintf(stderr,
               "[ORQUIL] El sistema no dejó subir la prioridad del audio (%s); con la computadora muy ocupada "
               "podría haber cortes\n",
               texto_error_sistema(errno).c_str());
}

}  // namespace orquil
