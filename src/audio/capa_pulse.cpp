// The PulseAudio backend (also PipeWire through pipewire-pulse). One threaded main loop carries
// every stream of the process; its callbacks run on that loop's thread with the loop lock held, so
// a stream is torn down under the same lock and no callback outlives it. Every wait on the server
// has a deadline: a server that hangs costs seconds, never the process.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>

#include "audio/capa_pulse.hpp"
#include "audio/prioridad_audio.hpp"
#include "core/biblioteca_diferida.hpp"

namespace orquil {

namespace {

// libpulse and its thirty-odd dependencies are opened when the first connection is tried.
#define FUNCIONES_PULSE(F)                                                                                            \
  F(pa_channel_map_init_extend)                                                                                       \
  F(pa_context_connect) F(pa_context_disconnect) F(pa_context_errno) F(pa_context_get_server_info)                    \
      F(pa_context_get_sink_info_list) F(pa_context_get_source_info_list) F(pa_context_get_state)                     \
          F(pa_context_new_with_proplist) F(pa_context_rttime_new) F(pa_context_set_state_callback)                   \
              F(pa_context_set_subscribe_callback) F(pa_context_subscribe) F(pa_context_unref) F(pa_operation_cancel) \
                  F(pa_operation_get_state) F(pa_operation_unref) F(pa_proplist_free) F(pa_proplist_new)              \
                      F(pa_proplist_sets) F(pa_rtclock_now) F(pa_sample_spec_valid) F(pa_stream_begin_write)          \
                          F(pa_stream_connect_playback) F(pa_stream_connect_record) F(pa_stream_disconnect)           \
                              F(pa_stream_drop) F(pa_stream_get_state) F(pa_stream_new) F(pa_stream_peek)             \
                                  F(pa_stream_readable_size) F(pa_stream_set_read_callback)                           \
                                      F(pa_stream_set_state_callback) F(pa_stream_set_write_callback)                 \
                                          F(pa_stream_unref) F(pa_stream_write) F(pa_strerror)                        \
                                              F(pa_threaded_mainloop_free) F(pa_threaded_mainloop_get_api)            \
                                                  F(pa_threaded_mainloop_lock) F(pa_threaded_mainloop_new)            \
                                                      F(pa_threaded_mainloop_set_name) F(pa_threaded_mainloop_signal) \
                                                          F(pa_threaded_mainloop_start) F(pa_threaded_mainloop_stop)  \
                                                              F(pa_threaded_mainloop_unlock)                          \
                                                                  F(pa_threaded_mainloop_wait) F(pa_usec_to_bytes)

ORQUIL_TABLA_DIFERIDA(FuncionesPulse, FUNCIONES_PULSE)

Resultado<const FuncionesPulse*> cargar_pulse() { return cargar_tabla<FuncionesPulse>("de sonido", {"libpulse.so.0"}); }
// Only after cargar_pulse() succeeded: every Conexion is made after it did.
const FuncionesPulse& pulse() { return tabla_cargada<FuncionesPulse>(); }

constexpr int kEsperaConexionMs = 1500;
constexpr int kEsperaOperacionMs = 3000;
// What the server holds ahead of the card, queued from the mix: enough that a late wake-up on a
// busy machine (ours, or the server's own main thread's, which carries every request and block
// between us and the card) drops nothing, short enough that a command is heard within a quarter
// second with room left for the command's own way to the mix (its request, the engine, the file's
// opening), which on a machine with every core busy takes tens of milliseconds more. Everything
// queued is heard before a change: the whole queue is the delay of every command.
constexpr pa_usec_t kLatenciaSalidaUs = 150'000;
// How much of that queue may empty before the server asks for more, and all that the card is let
// render ahead of the queue. The queue is refilled in these steps and stays within them of full; the
// card's share is not there for a late refill, since it is rendered from the queue already (a card
// rendering ahead of an empty queue renders silence): the queue is the margin.
constexpr pa_usec_t kPedidoSalidaUs = 20'000;
constexpr pa_usec_t kFragmentoCapturaUs = 20'000;  // how often a capture hands over its samples

// The loop and the connection, shared by the backend and every open stream so that neither can
// outlive them.
class Conexion {
 public:
  Conexion() = default;
  Conexion(const Conexion&) = delete;
  ~Conexion() {
    if (!ml_) return;
    pulse().pa_threaded_mainloop_lock(ml_);
    soltar_contexto();
    pulse().pa_threaded_mainloop_unlock(ml_);
    pulse().pa_threaded_mainloop_stop(ml_);
    pulse().pa_threaded_mainloop_free(ml_);
  }

  // Starts the loop; connecting is asked apart.
  Resultado<void> iniciar_bucle() {
    ml_ = pulse().pa_threaded_mainloop_new();
    if (!ml_) return fallo("no se pudo crear el bucle de PulseAudio");
    pulse().pa_threaded_mainloop_set_name(ml_, "orquil-pulse");
    if (pulse().pa_threaded_mainloop_start(ml_) < 0) {
      pulse().pa_threaded_mainloop_free(ml_);
      ml_ = nullptr;
      return fallo("no se pudo iniciar el bucle de PulseAudio");
    }
    return {};
  }

  // With the lock held: a connection that broke (server restarted) is made again; one under way is
  // waited for.
  Resultado<void> asegurar() {
    if (ctx_ && pulse().pa_context_get_state(ctx_) == PA_CONTEXT_READY) return {};
    if (ctx_ && PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(ctx_))) return esperar_conexion();
    return conectar();
  }

  // With the lock held: whether the connection is up.
  bool lista() { return ctx_ && pulse().pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

  // With the lock held: starts connecting unless connected or connecting; never waits. The state
  // callback counts the connection once it is made.
  void intentar() {
    if (ctx_ && PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(ctx_))) return;
    if (ctx_) error_ = ultimo_error();
    (void)empezar_conexion();
  }

  uint64_t conexiones() const { return conexiones_.load(); }
  uint64_t cambios() const { return cambios_.load(); }
  // With the lock held.
  std::string error_conexion() {
    if (ctx_ && !PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(ctx_))) return ultimo_error();
    return error_;
  }

  struct CerrojoBucle {
    explicit CerrojoBucle(Conexion& c) : c(c) { pulse().pa_threaded_mainloop_lock(c.ml_); }
    ~CerrojoBucle() { pulse().pa_threaded_mainloop_unlock(c.ml_); }
    Conexion& c;
  };

  // With the lock held: waits until `listo()` or the deadline; callbacks wake us with señal(). The
  // wait lets go of the lock, and meanwhile another caller may drop the context (the server went)
  // and make a new one: then the wait ends false at once, `listo()` is not asked again (it reads
  // what belonged to the old context) and the caller must not touch the server, since nothing it
  // holds belongs to the context there now. Answers true only when `listo()` held on the context
  // the wait began on.
  template <class F>
  bool esperar(F listo, int ms) {
    if (!ctx_) return false;
    const uint64_t generacion = generacion_;
    struct Vencimiento {
      pa_threaded_mainloop* ml;
      bool vencido = false;
    } v{ml_};
    pa_mainloop_api* api = pulse().pa_threaded_mainloop_get_api(ml_);
    pa_time_event* te = pulse().pa_context_rttime_new(
        ctx_, pulse().pa_rtclock_now() + static_cast<pa_usec_t>(ms) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* p) {
          auto* v = static_cast<Vencimiento*>(p);
          v->vencido = true;
          pulse().pa_threaded_mainloop_signal(v->ml, 0);
        },
        &v);
    if (!te) return listo();
    while (generacion_ == generacion && !listo() && !v.vencido) pulse().pa_threaded_mainloop_wait(ml_);
    // The timer is the loop's, not the context's: it is ours to free whatever became of the context.
    api->time_free(te);
    return generacion_ == generacion && listo();
  }

  // With the lock held: the context now, counted from 1; it moves whenever the context is dropped.
  uint64_t generacion() const { return generacion_; }

  // With the lock held: runs an operation to its end (or cancels it at the deadline). True only when
  // it was done on the context it was asked of: one cancelled because the connection broke answered
  // nothing.
  bool esperar_operacion(pa_operation* op) {
    if (!op) return false;
    bool ok = esperar([&] { return pulse().pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kEsperaOperacionMs) &&
              pulse().pa_operation_get_state(op) == PA_OPERATION_DONE;
    // An operation keeps no hold on its context: cancelling and letting go of it is safe after the
    // context is gone (the context's end already cancelled it).
    if (!ok) pulse().pa_operation_cancel(op);
    pulse().pa_operation_unref(op);
    return ok;
  }

  void senal() { pulse().pa_threaded_mainloop_signal(ml_, 0); }
  pa_context* contexto() { return ctx_; }
  std::string ultimo_error() { return ctx_ ? pulse().pa_strerror(pulse().pa_context_errno(ctx_)) : sin_conexion(); }
  static std::string sin_conexion() { return "sin conexión"; }

 private:
  void soltar_contexto() {
    if (!ctx_) return;
    pulse().pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pulse().pa_context_disconnect(ctx_);
    pulse().pa_context_unref(ctx_);
    ctx_ = nullptr;
    ++generacion_;
  }

  // With the lock held: a new context, connecting; the error when it cannot even start.
  Resultado<void> empezar_conexion() {
    soltar_contexto();
    pa_proplist* pl = pulse().pa_proplist_new();
    pulse().pa_proplist_sets(pl, PA_PROP_APPLICATION_NAME, "ORQUIL Automatización");
    pulse().pa_proplist_sets(pl, PA_PROP_APPLICATION_ID, "com.talleresondia.orquil");
    ctx_ = pulse().pa_context_new_with_proplist(pulse().pa_threaded_mainloop_get_api(ml_), "ORQUIL", pl);
    pulse().pa_proplist_free(pl);
    if (!ctx_) return fallo(error_ = "no se pudo crear el contexto de PulseAudio");
    pulse().pa_context_set_state_callback(
        ctx_,
        [](pa_context* ctx, void* yo) {
          auto* c = static_cast<Conexion*>(yo);
          if (pulse().pa_context_get_state(ctx) == PA_CONTEXT_READY) {
            c->conexiones_.fetch_add(1);
            c->cambios_.fetch_add(1);
            // Told of every card and input that comes, goes or changes, and of a new default: who
            // follows a card reads the lists again then, and only then.
            pulse().pa_context_set_subscribe_callback(
                ctx,
                [](pa_context*, pa_subscription_event_type_t, uint32_t, void* yo) {
                  static_cast<Conexion*>(yo)->cambios_.fetch_add(1);
                },
                c);
            auto mascara = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                               PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* op = pulse().pa_context_subscribe(ctx, mascara, nullptr, nullptr))
              pulse().pa_operation_unref(op);
          }
          c->senal();
        },
        this);
    // No autospawn: without a server we must learn it at once, not start one behind the
    // operator's back.
    if (pulse().pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error_ = ultimo_error();
      soltar_contexto();
      return fallo(error_);
    }
    return {};
  }

  // With the lock held: waits for the connection under way; the error is the server's text.
  Resultado<void> esperar_conexion() {
    auto terminado = [&] {
      auto s = pulse().pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    const uint64_t generacion = generacion_;
    esperar(terminado, kEsperaConexionMs);
    // Another caller gave up on this connection meanwhile and owns what is there now.
    if (generacion_ != generacion) return fallo(error_.empty() ? sin_conexion() : error_);
    if (pulse().pa_context_get_state(ctx_) == PA_CONTEXT_READY) return {};
    error_ = terminado() ? ultimo_error() : "el servidor de sonido no responde";
    soltar_contexto();
    return fallo(error_);
  }

 public:
  // With the lock held: connects, waiting; the error is the server's text.
  Resultado<void> conectar() {
    if (auto r = empezar_conexion(); !r) return r;
    return esperar_conexion();
  }

 private:
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  uint64_t generacion_ = 1;  // with the lock held; raised when ctx_ is dropped
  std::atomic<uint64_t> conexiones_{0};
  std::atomic<uint64_t> cambios_{0};  // the server's notices of changed devices, and each connection made
  std::string error_;  // why the last connection failed or broke
};

struct InfoSumidero {
  DispositivoAudio d;
  std::string monitor;
};

class FlujoPulse final : public FlujoAudio {
 public:
  FlujoPulse(std::shared_ptr<Conexion> c, int frecuencia, int canales, RellenarSalida rellenar,
             RecibirCaptura recibir, AvisarError error)
      : c_(std::move(c)),
        frecuencia_(frecuencia),
        canales_(canales),
        rellenar_(std::move(rellenar)),
        recibir_(std::move(recibir)),
        error_(std::move(error)) {}

  ~FlujoPulse() override {
    Conexion::CerrojoBucle b(*c_);
    cerrar();
  }

  int frecuencia() const override { return frecuencia_; }
  int canales() const override { return canales_; }

  // With the lock held. The error is the server's text.
  Resultado<void> conectar(const char* dispositivo, bool salida, bool fija) {
    pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(frecuencia_), static_cast<uint8_t>(canales_)};
    if (!pulse().pa_sample_spec_valid(&ss)) return fallo("formato de audio no admitido");
    pa_channel_map mapa;
    pulse().pa_channel_map_init_extend(&mapa, ss.channels, PA_CHANNEL_MAP_DEFAULT);
    s_ = pulse().pa_stream_new(c_->contexto(), salida ? "Salida al aire" : "Captura", &ss, &mapa);
    if (!s_) return fallo(c_->ultimo_error());
    pulse().pa_stream_set_state_callback(s_, &FlujoPulse::al_cambiar_estado, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    int r;
    if (salida) {
      attr.tlength = static_cast<uint32_t>(pulse().pa_usec_to_bytes(kLatenciaSalidaUs, &ss));
      attr.minreq = static_cast<uint32_t>(pulse().pa_usec_to_bytes(kPedidoSalidaUs, &ss));
      pulse().pa_stream_set_write_callback(s_, &FlujoPulse::al_pedir, this);
      // Early requests: the card's latency is set to one request, and the whole of tlength is the
      // queue. (Adjusting the latency instead gives the card half of it, of which it renders whole
      // blocks at a time: the queue then falls to a fifth of it between refills.)
      auto banderas = fija ? static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_DONT_MOVE)
                           : PA_STREAM_EARLY_REQUESTS;
      r = pulse().pa_stream_connect_playback(s_, dispositivo, &attr, banderas, nullptr, nullptr);
    } else {
      attr.fragsize = static_cast<uint32_t>(pulse().pa_usec_to_bytes(kFragmentoCapturaUs, &ss));
      pulse().pa_stream_set_read_callback(s_, &FlujoPulse::al_recibir, this);
      // A capture stays on the device the operator chose: when it goes away the stream fails and
      // the relay reports it, instead of the server moving it to another input (the studio
      // microphone on air in place of an unplugged line).
      r = pulse().pa_stream_connect_record(
          s_, dispositivo, &attr, static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
    }
    if (r < 0) return fallo(c_->ultimo_error());
    auto decidido = [&] {
      auto st = pulse().pa_stream_get_state(s_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    };
    const uint64_t generacion = c_->generacion();
    c_->esperar(decidido, kEsperaOperacionMs);
    // The connection broke and was made again while the stream was opening: it went with the old one.
    if (c_->generacion() != generacion) return fallo(Conexion::sin_conexion());
    if (pulse().pa_stream_get_state(s_) == PA_STREAM_READY) {
      listo_ = true;
      return {};
    }
    return fallo(decidido() ? c_->ultimo_error() : "el servidor de sonido no responde");
  }

 private:
  void cerrar() {
    if (!s_) return;
    pulse().pa_stream_set_state_callback(s_, nullptr, nullptr);
    pulse().pa_stream_set_write_callback(s_, nullptr, nullptr);
    pulse().pa_stream_set_read_callback(s_, nullptr, nullptr);
    pulse().pa_stream_disconnect(s_);
    pulse().pa_stream_unref(s_);
    s_ = nullptr;
  }

  static void al_cambiar_estado(pa_stream* s, void* yo) {
    auto* f = static_cast<FlujoPulse*>(yo);
    f->c_->senal();
    auto st = pulse().pa_stream_get_state(s);
    // Only a stream that was playing fails "later"; a failed opening answers through conectar().
    if (f->listo_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && f->error_) {
      f->listo_ = false;
      f->error_(st == PA_STREAM_FAILED ? f->c_->ultimo_error() : "el dispositivo se cerró");
    }
  }

  static void al_pedir(pa_stream* s, size_t bytes, void* yo) {
    // Once per thread. Asking the system's broker may take a round trip on the bus: here it only
    // delays the first block of the first output, which the server waits for before it plays.
    subir_prioridad_audio();
    auto* f = static_cast<FlujoPulse*>(yo);
    const size_t marco = sizeof(float) * static_cast<size_t>(f->canales_);
    while (bytes >= marco) {
      void* buf = nullptr;
      size_t n = bytes;
      // The server's own memory block: nothing of ours is allocated on this thread.
      if (pulse().pa_stream_begin_write(s, &buf, &n) < 0 || !buf || n < marco) return;
      size_t frames = n / marco;
      f->rellenar_(static_cast<float*>(buf), frames);
      if (pulse().pa_stream_write(s, buf, frames * marco, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= std::min(bytes, frames * marco);
    }
  }

  static void al_recibir(pa_stream* s, size_t, void* yo) {
    auto* f = static_cast<FlujoPulse*>(yo);
    const void* datos = nullptr;
    size_t n = 0;
    while (pulse().pa_stream_readable_size(s) > 0) {
      if (pulse().pa_stream_peek(s, &datos, &n) < 0) return;
      if (n == 0) return;
      // A hole (no data from the server for a while) carries no samples; it is only dropped.
      if (datos && f->recibir_)
        f->recibir_(static_cast<const float*>(datos), n / (sizeof(float) * f->canales_), f->canales_, f->frecuencia_);
      pulse().pa_stream_drop(s);
    }
  }

  std::shared_ptr<Conexion> c_;
  pa_stream* s_ = nullptr;
  int frecuencia_, canales_;
  RellenarSalida rellenar_;
  RecibirCaptura recibir_;
  AvisarError error_;
  bool listo_ = false;
};

class CapaPulse final : public CapaPulseAudio {
 public:
  explicit CapaPulse(std::shared_ptr<Conexion> c) : c_(std::move(c)) {}

  std::string nombre_backend() const override { return "pulseaudio"; }

  bool conectada() override {
    Conexion::CerrojoBucle b(*c_);
    return c_->lista();
  }
  void reintentar() override {
    Conexion::CerrojoBucle b(*c_);
    c_->intentar();
  }
  uint64_t conexiones() override { return c_->conexiones(); }
  std::string error_conexion() override {
    Conexion::CerrojoBucle b(*c_);
    return c_->error_conexion();
  }

  uint64_t cambios_dispositivos() override { return c_->cambios(); }

  std::vector<DispositivoAudio> salidas() override {
    auto l = leer_salidas();
    return l ? std::move(l->todos) : std::vector<DispositivoAudio>{};
  }
  std::vector<DispositivoAudio> entradas() override {
    auto l = leer_entradas();
    return l ? std::move(l->todos) : std::vector<DispositivoAudio>{};
  }
  std::optional<DispositivoAudio> salida_predeterminada() override {
    auto l = leer_salidas();
    return l ? l->predeterminado : std::nullopt;
  }
  std::optional<DispositivoAudio> entrada_predeterminada() override {
    auto l = leer_entradas();
    return l ? l->predeterminado : std::nullopt;
  }

  Resultado<ListaDispositivos> leer_salidas() override {
    auto s = sumideros();
    if (!s) return fallo(s.error());
    ListaDispositivos l;
    for (auto& i : *s) {
      if (i.d.predeterminado) l.predeterminado = i.d;
      l.todos.push_back(std::move(i.d));
    }
    return l;
  }

  Resultado<ListaDispositivos> leer_entradas() override {
    Conexion::CerrojoBucle b(*c_);
    if (auto r = c_->asegurar(); !r) return fallo(r.error());
    auto predet = nombres_predeterminados();
    if (!predet) return fallo(predet.error());
    struct Lista {
      std::vector<DispositivoAudio> v;
      bool fin = false;
      Conexion* c;
    } l{{}, false, c_.get()};
    pa_operation* op = pulse().pa_context_get_source_info_list(
        c_->contexto(),
        [](pa_context*, const pa_source_info* i, int eol, void* p) {
          auto* l = static_cast<Lista*>(p);
          if (eol) {
            l->fin = true;
            l->c->senal();
            return;
          }
          // A monitor is an output's own sound, offered as loopback, not as a microphone.
          if (!i || i->monitor_of_sink != PA_INVALID_INDEX) return;
          l->v.push_back(dispositivo(i->name, i->description, i->sample_spec));
        },
        &l);
    if (!c_->esperar_operacion(op) || !l.fin) return fallo(sin_respuesta());
    ListaDispositivos lista;
    for (auto& d : l.v) {
      d.predeterminado = d.id == predet->second;
      if (d.predeterminado) lista.predeterminado = d;
    }
    lista.todos = std::move(l.v);
    return lista;
  }

  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida(const DispositivoAudio& d, int frecuencia, int canales,
                                                      RellenarSalida rellenar, AvisarError error) override {
    return abrir(d.id, true, frecuencia, canales, std::move(rellenar), nullptr, std::move(error));
  }

  Resultado<std::unique_ptr<FlujoAudio>> abrir_salida_fija(const DispositivoAudio& d, int frecuencia, int canales,
                                                           RellenarSalida rellenar, AvisarError error) override {
    return abrir(d.id, true, frecuencia, canales, std::move(rellenar), nullptr, std::move(error), true);
  }

  Resultado<std::unique_ptr<FlujoAudio>> abrir_captura(const DispositivoAudio& d, RecibirCaptura recibir,
                                                       AvisarError error) override {
    return abrir(d.id, false, d.frecuencia, d.canales, nullptr, std::move(recibir), std::move(error));
  }

  Resultado<std::unique_ptr<FlujoAudio>> abrir_loopback(const DispositivoAudio& salida, RecibirCaptura recibir,
                                                        AvisarError error) override {
    auto lista = sumideros();
    if (!lista) return fallo(lista.error());
    for (auto& s : *lista)
      if (s.d.id == salida.id)
        return abrir(s.monitor, false, s.d.frecuencia, s.d.canales, nullptr, std::move(recibir), std::move(error));
    return fallo("la tarjeta de salida no está conectada");
  }

 private:
  static DispositivoAudio dispositivo(const char* nombre, const char* descripcion, const pa_sample_spec& ss) {
    DispositivoAudio d;
    d.id = nombre ? nombre : "";
    d.nombre = descripcion && *descripcion ? descripcion : d.id;
    d.frecuencia = static_cast<int>(ss.rate);
    d.canales = ss.channels;
    return d;
  }

  static std::string sin_respuesta() { return "el servidor de sonido no respondió"; }

  // With the lock held: the server's default sink and source names.
  Resultado<std::pair<std::string, std::string>> nombres_predeterminados() {
    struct Datos {
      std::string salida, entrada;
      Conexion* c;
    } d{{}, {}, c_.get()};
    pa_operation* op = pulse().pa_context_get_server_info(
        c_->contexto(),
        [](pa_context*, const pa_server_info* i, void* p) {
          auto* d = static_cast<Datos*>(p);
          if (i && i->default_sink_name) d->salida = i->default_sink_name;
          if (i && i->default_source_name) d->entrada = i->default_source_name;
          d->c->senal();
        },
        &d);
    if (!c_->esperar_operacion(op)) return fallo(sin_respuesta());
    return std::pair{d.salida, d.entrada};
  }

  Resultado<std::vector<InfoSumidero>> sumideros() {
    Conexion::CerrojoBucle b(*c_);
    if (auto r = c_->asegurar(); !r) return fallo(r.error());
    auto predet = nombres_predeterminados();
    if (!predet) return fallo(predet.error());
    struct Lista {
      std::vector<InfoSumidero> v;
      bool fin = false;
      Conexion* c;
    } l{{}, false, c_.get()};
    pa_operation* op = pulse().pa_context_get_sink_info_list(
        c_->contexto(),
        [](pa_context*, const pa_sink_info* i, int eol, void* p) {
          auto* l = static_cast<Lista*>(p);
          if (eol) {
            l->fin = true;
            l->c->senal();
            return;
          }
          if (!i) return;
          l->v.push_back({dispositivo(i->name, i->description, i->sample_spec),
                          i->monitor_source_name ? i->monitor_source_name : ""});
        },
        &l);
    if (!c_->esperar_operacion(op) || !l.fin) return fallo(sin_respuesta());
    for (auto& s : l.v) s.d.predeterminado = s.d.id == predet->first;
    return std::move(l.v);
  }

  Resultado<std::unique_ptr<FlujoAudio>> abrir(const std::string& dispositivo, bool salida, int frecuencia, int canales,
                                               RellenarSalida rellenar, RecibirCaptura recibir, AvisarError error,
                                               bool fija = false) {
    Conexion::CerrojoBucle b(*c_);
    if (auto r = c_->asegurar(); !r) return fallo(r.error());
    auto f = std::make_unique<FlujoPulse>(c_, frecuencia, canales, std::move(rellenar), std::move(recibir),
                                          std::move(error));
    auto r = f->conectar(dispositivo.empty() ? nullptr : dispositivo.c_str(), salida, fija);
    if (!r) return fallo(r.error());  // f closes its half-open stream under the lock we hold
    return std::unique_ptr<FlujoAudio>(std::move(f));
  }

  std::shared_ptr<Conexion> c_;
};

}  // namespace

Resultado<std::shared_ptr<CapaPulseAudio>> iniciar_pulseaudio(bool esperar) {
  if (auto pa = cargar_pulse(); !pa) return fallo(pa.error());
  auto c = std::make_shared<Conexion>();
  if (auto r = c->iniciar_bucle(); !r) return fallo(r.error());
  {
    Conexion::CerrojoBucle b(*c);
    if (esperar) (void)c->conectar();
    else c->intentar();
  }
  return std::shared_ptr<CapaPulseAudio>(std::make_shared<CapaPulse>(std::move(c)));
}

Resultado<std::shared_ptr<CapaAudio>> conectar_pulseaudio() {
  auto capa = iniciar_pulseaudio(true);
  if (!capa) return fallo(capa.error());
  if (!(*capa)->conectada()) return fallo((*capa)->error_conexion());
  return std::shared_ptr<CapaAudio>(*capa);
}

}  // namespace orquil
