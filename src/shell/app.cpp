#include "shell/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ai/registro_ia.hpp"
#include "audio/capa_audio.hpp"
#include "audio/comando_motor.hpp"
#include "audio/estado_microfono.hpp"
#include "audio/estado_motor.hpp"
#include "audio/hilos_motor.hpp"
#include "audio/registro_audio.hpp"
#include "audio/salida_elegida.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "core/hilos.hpp"
#include "core/registro_core.hpp"
#include "generacion/registro_generacion.hpp"
#include "library/comandos_biblioteca.hpp"
#include "log/registro_log.hpp"
#include "scheduling/escritor_emisiones.hpp"
#include "scheduling/registro_programacion.hpp"
#include "shell/registro_shell.hpp"
#include "streaming/control_streaming.hpp"
#include "streaming/registro_streaming.hpp"
#include "traffic/registro_trafico.hpp"

namespace orquil {

Resultado<std::filesystem::path> resolver_carpeta_datos() {
  if (const char* d = std::getenv("ORQUIL_DATOS"); d && *d) return std::filesystem::path(d);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute())
    return std::filesystem::path(x) / kIdAplicacion;
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".local" / "share" / kIdAplicacion;
  return fallo("No se pudo determinar la carpeta de datos: falta la variable HOME");
}

// The one place that knows every subsystem: each registers its whole command table here.
void registrar_todos_los_comandos(TablaComandos& t) {
  registrar_comandos_core(t, kVersion);
  registrar_comandos_audio(t);
  registrar_comandos_biblioteca(t);
  registrar_comandos_shell(t);
  registrar_comandos_programacion(t);
  registrar_comandos_log(t);
  registrar_comandos_trafico(t);
  registrar_comandos_generacion(t);
  registrar_comandos_streaming(t);
  registrar_comandos_ia(t);
}

std::unique_ptr<Contexto> crear_contexto(std::filesystem::path carpeta, std::shared_ptr<Emisor> emisor) {
  auto ctx = std::make_unique<Contexto>(std::move(carpeta), std::move(emisor));
  registrar_todos_los_comandos(ctx->tabla());
  return ctx;
}

namespace {
// The engine and the silence watchdog are the air: a program that could not start them must not
// run as if it could. It says why and ends with a failure its service manager sees, not a crash.
template <class F>
void lanzar_hilo_o_salir(const char* nombre, F f) {
  try {
    lanzar_hilo_suelto(nombre, std::move(f));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[ORQUIL] No se pudo crear el hilo «%s» (%s): el programa no puede seguir sin él\n", nombre,
                 e.what());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
}
}  // namespace

void preparar_aplicacion(Contexto& ctx, std::shared_ptr<MedidorSilencio> medidor, bool con_motor) {
  auto emisor = ctx.emisor_compartido();
  auto [tx, rx] = crear_canal<ComandoMotor>();
  if (con_motor) {
    PiezasMotor piezas{estado_motor(ctx.estados()), capa_audio_del_sistema(),
                       ctx.estados().perezoso<SalidaElegida>(), medidor, emisor};
    // The engine writes down what it starts as it starts it; the history's own subsystem writes.
    piezas.anotador = std::make_shared<EscritorEmisiones>(ctx);
    piezas.pletinas = ctx.estados().perezoso<EstadoPletinas>();
    lanzar_hilo_o_salir("motor", [piezas = std::move(piezas), rx = std::move(rx)]() mutable {
      ejecutar_motor(std::move(piezas), std::move(rx));
    });
  } else {
    auto sin_motor = std::move(rx);  // dropped here: the channel has no receiver
  }
  ctx.estados().registrar(std::make_shared<CanalMotor>(CanalMotor{tx}));
  ctx.estados().registrar(std::make_shared<ControlStreaming>());
  ctx.estados().registrar(std::make_shared<EstadoMicrofono>());
  if (con_motor) {
    auto fin = std::make_shared<FinVigilancia>();
    ctx.estados().registrar(std::make_shared<GuardiaVigilancia>(fin));
    lanzar_hilo_o_salir("silencio", [emisor, medidor, fin] { vigilar_silencio(emisor, medidor, fin); });
  }
}

void cerrar_aplicacion(Contexto& ctx) { cerrar_aplicacion(ctx, std::chrono::steady_clock::now() + kTiempoDelCierre); }

void cerrar_aplicacion(Contexto& ctx, std::chrono::steady_clock::time_point hasta) {
  // The database's part comes last and needs its own time (the connections still at work, then the
  // journal): the streams wait no longer than leaves it that.
  constexpr auto kParaLaBase = std::chrono::milliseconds(1500);
  // The play-out and a relay on air get their stop too (the relay's source closes its connection);
  // without an engine (one command) there is neither.
  auto canal = ctx.estados().buscar<CanalMotor>();
  if (canal && canal->tx.enviar(cmd::Detener{})) {
    (void)canal->tx.enviar(cmd::DetenerCartucho{});  // fails only once the engine has stopped
    despachar_comando(ctx, "detener_retransmision", json{{"fundido", 0}}, [](Resultado<Respuesta>) {});
  }
  if (auto control = ctx.estados().buscar<ControlStreaming>()) {
    const auto queda =
        std::chrono::duration_cast<std::chrono::milliseconds>(hasta - kParaLaBase - std::chrono::steady_clock::now());
    detener_todos_los_flujos(*control, std::clamp<std::chrono::milliseconds>(queda, {}, std::chrono::seconds(2)));
  }
  // Last, after the streams' closing rows: with every connection closed the journal is folded into
  // orquil.db, so a copy of that file taken after the stop holds everything. The connections still
  // at work are waited for until a second is left, which folding the journal in may take.
  const auto para_conexiones = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::seconds(1) -
                                                                                     std::chrono::steady_clock::now());
  cerrar_base(ctx.carpeta_datos(), std::max<std::chrono::milliseconds>(para_conexiones, {}));
}

}  // namespace orquil
