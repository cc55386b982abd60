// The audio thread's priority where the process may not raise it itself: the thread under test has
// no CAP_SYS_NICE and no real-time or nice limit, as a desktop session's user, and asks the desktop's
// real-time broker. The broker is a stand-in owning the broker's name on a private bus that a real
// dbus-daemon serves for each test; like the real one it makes the asking thread real-time itself
// when it grants.
#include <dbus/dbus.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <mutex>

#include "apoyo.hpp"
#include "audio/prioridad_audio.hpp"

namespace orquil::prueba {
namespace {

// A dbus-daemon of its own on a socket in a temporary folder, with a configuration of its own (any
// connection may own any name and call anyone), so no bus configuration of the system is needed.
class BusPrivado {
 public:
  BusPrivado() {
    std::ofstream(carpeta_ / "bus.conf")
        << "<busconfig><type>session</type><listen>" << direccion()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    std::string config = "--config-file=" + (carpeta_ / "bus.conf").string();
    const Lanzamiento bus({"dbus-daemon", config, "--nofork", "--nopidfile"});
    const int nulo = abrir_para_hijo("/dev/null");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      bus.ejecutar(-1, nulo);
    }
    if (nulo >= 0) close(nulo);
  }
  ~BusPrivado() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string direccion() const { return "unix:path=" + (carpeta_ / "bus").string(); }
  // A connection registered on the bus, or null while the daemon is not listening yet.
  DBusConnection* conectar() const {
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* c = dbus_connection_open_private(direccion().c_str(), &e);
    if (c && !dbus_bus_register(c, &e)) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
      c = nullptr;
    }
    dbus_error_free(&e);
    return c;
  }

 private:
  CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
};

struct Respuestas {
  bool concede = true;
  int64_t tiempo_real_maximo_us = 200'000;
  int32_t prioridad_maxima = 20;
};

// What the broker was asked, as it saw it.
struct PedidoVisto {
  std::string metodo;
  uint64_t hilo = 0;
  uint32_t prioridad = 0;
  rlim_t limite_tiempo_real = 0;  // the process's hard RLIMIT_RTTIME when the request came
};

class IntermediarioFalso {
 public:
  IntermediarioFalso(const BusPrivado& bus, Respuestas r) : r_(r) {
    EXPECT_TRUE(esperar([&] { return (c_ = bus.conectar()) != nullptr; }, 10000)) << "el bus no arrancó";
    if (!c_) return;
    DBusError e;
    dbus_error_init(&e);
    EXPECT_EQ(dbus_bus_request_name(c_, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &e),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    dbus_error_free(&e);
    hilo_ = std::thread([this] {
      while (!parar_.load() && dbus_connection_read_write(c_, 20))
        while (DBusMessage* m = dbus_connection_pop_message(c_)) {
          atender(m);
          dbus_message_unref(m);
        }
    });
  }
  ~IntermediarioFalso() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
    if (!c_) return;
    dbus_connection_close(c_);
    dbus_connection_unref(c_);
  }
  std::vector<PedidoVisto> pedidos() {
    std::lock_guard lk(m_);
    return pedidos_;
  }

 private:
  void atender(DBusMessage* m) {
    DBusMessage* r = nullptr;
    if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "Get")) {
      const char *interfaz = "", *nombre = "";
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &interfaz, DBUS_TYPE_STRING, &nombre, DBUS_TYPE_INVALID);
      r = dbus_message_new_method_return(m);
      DBusMessageIter i, v;
      dbus_message_iter_init_append(r, &i);
      if (std::string(nombre) == "RTTimeUSecMax") {
        dbus_message_iter_open_container(&i, DBUS_TYPE_VARIANT, "x", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT64, &r_.tiempo_real_maximo_us);
      } else {
        int32_t n = std::string(nombre) == "MaxRealtimePriority" ? r_.prioridad_maxima : -15;
        dbus_message_iter_open_container(&i, DBUS_TYPE_VARIANT, "i", &v);
        dbus_message_iter_append_basic(&v, DBUS_TYPE_INT32, &n);
      }
      dbus_message_iter_close_container(&i, &v);
    } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
               std::string(dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "") ==
                   "org.freedesktop.RealtimeKit1") {
      PedidoVisto p;
      p.metodo = dbus_message_get_member(m);
      dbus_uint64_t hilo = 0;
      dbus_uint32_t prioridad = 0;
      dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &hilo, DBUS_TYPE_UINT32, &prioridad, DBUS_TYPE_INVALID);
      p.hilo = hilo, p.prioridad = prioridad;
      rlimit l{};
      getrlimit(RLIMIT_RTTIME, &l);
      p.limite_tiempo_real = l.rlim_max;
      {
        std::lock_guard lk(m_);
        pedidos_.push_back(p);
      }
      sched_param sp{};
      sp.sched_priority = int(prioridad);
      if (r_.concede && sched_setscheduler(pid_t(hilo), SCHED_RR | SCHED_RESET_ON_FORK, &sp) == 0)
        r = dbus_message_new_method_return(m);
      else r = dbus_message_new_error(m, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted");
    }
    if (!r) return;
    dbus_connection_send(c_, r, nullptr);
    dbus_connection_flush(c_);
    dbus_message_unref(r);
  }

  Respuestas r_;
  DBusConnection* c_ = nullptr;
  std::atomic<bool> parar_{false};
  std::mutex m_;
  std::vector<PedidoVisto> pedidos_;
  std::thread hilo_;
};

// The process as a user without a real-time or nice limit of their own; the previous limits come
// back at the end (the broker path lowers RLIMIT_RTTIME for good, as it must).
class LimitesDeUsuario {
 public:
  LimitesDeUsuario() {
    for (int r : {RLIMIT_RTPRIO, RLIMIT_NICE, RLIMIT_RTTIME}) getrlimit(r, &antes_[r]);
    rlimit cero{0, 0};
    setrlimit(RLIMIT_RTPRIO, &cero);
    setrlimit(RLIMIT_NICE, &cero);
    rlimit sin_limite{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_RTTIME, &sin_limite);
  }
  ~LimitesDeUsuario() {
    for (int r : {RLIMIT_RTPRIO, RLIMIT_NICE, RLIMIT_RTTIME}) setrlimit(r, &antes_[r]);
  }

 private:
  rlimit antes_[RLIM_NLIMITS]{};
};

// The calling thread loses CAP_SYS_NICE (capabilities are per thread): from now on it may raise
// its priority only as far as the limits above allow, that is not at all.
void soltar_cap_sys_nice() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2]{};
  ASSERT_EQ(syscall(SYS_capget, &h, d), 0);
  d[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  ASSERT_EQ(syscall(SYS_capset, &h, d), 0);
}

struct HiloAudio {
  pid_t id = 0;
  int politica = -1;  // its scheduling policy afterwards, without the reset-on-fork flag
  int prioridad = 0;
  int nice = 0;
  std::string registro;  // what it wrote in the log
};

// Raises the priority on a fresh thread that may not raise it itself.
HiloAudio subir_en_un_hilo() {
  HiloAudio h;
  testing::internal::CaptureStderr();
  std::thread([&] {
    soltar_cap_sys_nice();
    h.id = gettid();
    subir_prioridad_audio();
    h.politica = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param p{};
    sched_getparam(0, &p);
    h.prioridad = p.sched_priority;
    errno = 0;
    h.nice = getpriority(PRIO_PROCESS, 0);
  }).join();
  h.registro = testing::internal::GetCapturedStderr();
  return h;
}

TEST(PrioridadAudio, SinPermisoPropioElIntermediarioHaceDeTiempoRealAlHiloQueLoPide) {
  // The stand-in grants as the real broker does, by setting the thread's policy itself.
  if (geteuid() != 0) GTEST_SKIP() << "el intermediario de prueba necesita ser root para conceder";
  struct Caso {
    const char* que;
    Respuestas r;
    uint32_t prioridad;  // asked for and given
    rlim_t limite;       // RLIMIT_RTTIME's hard limit when asked
  };
  for (const Caso& c : {Caso{"el intermediario permite más que la pedida", {true, 200'000, 20}, 5, 200'000},
                        Caso{"el intermediario permite menos", {true, 50'000, 3}, 3, 50'000}}) {
    SCOPED_TRACE(c.que);
    LimitesDeUsuario limites;
    BusPrivado bus;
    IntermediarioFalso intermediario(bus, c.r);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.direccion().c_str(), 1);
    HiloAudio h = subir_en_un_hilo();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    auto pedidos = intermediario.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].metodo, "MakeThreadRealtime");
    EXPECT_EQ(pedidos[0].hilo, uint64_t(h.id));
    EXPECT_EQ(pedidos[0].prioridad, c.prioridad);
    EXPECT_EQ(pedidos[0].limite_tiempo_real, c.limite);
    EXPECT_EQ(h.politica, SCHED_RR);
    EXPECT_EQ(h.prioridad, int(c.prioridad));
    EXPECT_EQ(h.registro, "");
  }
}

TEST(PrioridadAudio, SinIntermediarioQueConcedaElHiloSigueConSuPrioridadYLoDice) {
  struct Caso {
    const char* que;
    bool con_intermediario;
    bool bus;
    const char* motivo;  // in the broker's line
  };
  for (const Caso& c : {Caso{"el intermediario se niega", true, true, "(Operation not permitted)"},
                        Caso{"nadie atiende en el bus", false, true, "RealtimeKit1"},
                        Caso{"no hay bus", false, false, "orquil-sin-bus"}}) {
    SCOPED_TRACE(c.que);
    LimitesDeUsuario limites;
    std::optional<BusPrivado> bus;
    std::optional<IntermediarioFalso> intermediario;
    std::string direccion = "unix:path=/nonexistent/orquil-sin-bus";
    if (c.bus) {
      bus.emplace();
      direccion = bus->direccion();
      if (c.con_intermediario) intermediario.emplace(*bus, Respuestas{false});
      else ASSERT_TRUE(esperar([&] { return bus->conectar() != nullptr; }, 10000)) << "el bus no arrancó";
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", direccion.c_str(), 1);
    HiloAudio h = subir_en_un_hilo();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    if (intermediario) {
      auto pedidos = intermediario->pedidos();
      ASSERT_EQ(pedidos.size(), 1u);
      EXPECT_EQ(pedidos[0].hilo, uint64_t(h.id));
    }
    EXPECT_EQ(h.politica, SCHED_OTHER);
    EXPECT_EQ(h.nice, 0);
    // One line for the broker's answer, one for the nice level the limits refuse too.
    const std::string intermediario_no = "[ORQUIL] El servicio de tiempo real del sistema no dio prioridad al audio (";
    EXPECT_EQ(h.registro.rfind(intermediario_no, 0), 0u) << h.registro;
    auto fin_linea = h.registro.find('\n');
    ASSERT_NE(fin_linea, std::string::npos) << h.registro;
    std::string primera = h.registro.substr(0, fin_linea);
    EXPECT_NE(primera.find(c.motivo), std::string::npos) << primera;
    EXPECT_TRUE(primera.ends_with("); se pide la más alta sin tiempo real")) << primera;
    EXPECT_EQ(h.registro.substr(fin_linea + 1).rfind("[ORQUIL] El sistema no dejó subir la prioridad del audio (", 0),
              0u)
        << h.registro;
  }
}

}  // namespace
}  // namespace orquil::prueba
