// The relay on air: an outside stream, a card input or the computer's own sound in the engine's
// relay slot, with its record, its status and the lost-signal event.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "audio/capa_audio.hpp"
#include "core/hilos.hpp"
#include "audio/entradas.hpp"
#include "audio/estado_motor.hpp"
#include "audio/fuente_relevo.hpp"
#include "audio/fuentes_relevo.hpp"
#include "audio/listas_reproduccion.hpp"
#include "audio/salida_elegida.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

using Reloj = std::chrono::steady_clock;

struct RelevoActivo {
  std::string descripcion;
  Reloj::time_point inicio;
  std::stop_source parar;
  std::shared_ptr<std::atomic<float>> nivel;
  uint64_t sesion = 0;
};

// Process-wide: the relay on air and the relay number counter.
struct EstadoRelevo {
  Cerrojo arranque{OrdenCerrojo::ArranqueEntrada};  // one start at a time, in the order they came
  Cerrojo m{OrdenCerrojo::RegistroEntrada};
  std::optional<RelevoActivo> activo ORQUIL_GUARDADO_POR(m);
  uint64_t pedidos ORQUIL_GUARDADO_POR(m) = 0;  // raised by every start and stop
  std::atomic<uint64_t> contador_sesiones{1};
};

const char* kMensajeSilencio =
    "ORQUIL se calla en las bocinas mientras tanto (para que no haya eco); por el streaming sale todo.";

void detener_relevo(EstadoRelevo& relevo, const std::shared_ptr<EstadoMotor>& motor, float fundido) {
  std::optional<RelevoActivo> tomado;
  {
    CerrojoTomado lk(relevo.m);
    tomado = std::move(relevo.activo);
    relevo.activo.reset();
    ++relevo.pedidos;
  }
  float f = std::max(finito_o_cero(fundido), 0.05f);
  {
    CerrojoTomado lk(motor->mezcla);
    if (!motor->relevo.vacia()) motor->relevo.desvanecer(f, motor->frecuencia);
    if (!tomado) {
      motor->silenciar_local = false;
      return;
    }
  }
  // The source keeps feeding the fade; it is closed shortly after the fade has ended.
  auto cerrar = [motor, parar = tomado->parar, sesion = tomado->sesion, f]() mutable {
    std::this_thread::sleep_for(std::chrono::duration<double>(double(f) + 0.3));
    parar.request_stop();
    CerrojoTomado lk(motor->mezcla);
    // A newer relay keeps its own mute decision.
    if (motor->sesion_relevo == sesion) motor->silenciar_local = false;
  };
  try {
    lanzar_hilo_suelto("relevo-cierre", std::move(cerrar));
  } catch (const std::system_error&) {
    tomado->parar.request_stop();
  }
}

// Whether the loudspeakers must be muted: the computer's sound captured from the very card the
// engine plays on would loop back. Cards are compared by their unique names; a card that cannot be
// found (or told apart from another) counts as the same card.
bool silenciar_bocinas(const std::string& tipo, const std::optional<std::string>& dispositivo, CapaAudio* capa,
                       SalidaElegida& salida) {
  if (tipo != "sistema") return false;
  std::vector<DispositivoAudio> salidas;
  std::optional<DispositivoAudio> predeterminada;
  if (capa) {
    salidas = capa->salidas();
    predeterminada = capa->salida_predeterminada();
  }
  std::optional<std::string> capturada;
  if (dispositivo && !recortar_espacios(*dispositivo).empty()) {
    if (auto d = buscar_dispositivo(salidas, *dispositivo)) capturada = d->id;
  } else if (predeterminada) {
    capturada = predeterminada->id;
  }
  auto motor = tarjetas_del_aire(salidas, predeterminada, &salida);
  return !capturada || motor.empty() || std::find(motor.begin(), motor.end(), *capturada) != motor.end();
}

}  // namespace

json numero_nivel(float v) {
  if (!std::isfinite(v)) return 0.0;
  return std::strtod(fmt::format("{}", v).c_str(), nullptr);
}

json escribir_estado_retransmision(const EstadoRetransmision& e) {
  json j = json::object();
  j["activo"] = e.activo;
  j["al_aire"] = e.al_aire;
  j["descripcion"] = e.descripcion;
  j["segundos"] = std::isfinite(e.segundos) ? json(e.segundos) : json(nullptr);
  j["nivel"] = numero_nivel(e.nivel);
  j["caido"] = e.caido;
  j["mensaje"] = e.mensaje;
  j["sesion"] = e.sesion;
  return j;
}

namespace {

EstadoRelevo& estado_relevo(Contexto& ctx) { return *ctx.estados().perezoso<EstadoRelevo>(); }

Resultado<json> iniciar_retransmision(Contexto& ctx, const std::string& tipo, const std::string& url,
                                      const std::optional<std::string>& dispositivo, float volumen,
                                      std::optional<float> fundir_musica) {
  if (!enlace_valido(tipo, url)) return fallo(kEnlaceInvalido);
  auto& relevo = estado_relevo(ctx);
  auto motor = estado_motor(ctx.estados());
  auto capa = capa_audio_del_sistema();
  CerrojoTomado arranque(relevo.arranque);
  detener_relevo(relevo, motor, 0.3f);
  uint64_t pedido;
  {
    CerrojoTomado lk(relevo.m);
    pedido = ++relevo.pedidos;
  }
  bool silenciar = silenciar_bocinas(tipo, dispositivo, capa.get(), *ctx.estados().perezoso<SalidaElegida>());
  uint64_t sesion = relevo.contador_sesiones.fetch_add(1);

  auto buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  auto [tx, rx] = crear_canal<InformeFuente>();
  AvisoCaida aviso = [emisor = ctx.emisor_compartido(), parar, sesion](const std::string& texto) mutable {
    EstadoRetransmision e;
    e.caido = true;
    e.mensaje = texto;
    e.sesion = sesion;
    try {
      emisor->emitir("orquil://retransmision", escribir_estado_retransmision(e));
    } catch (const std::exception&) {
    }
    parar.request_stop();
  };
  abrir_fuente_relevo(tipo, url, dispositivo, capa, buffer, parar, std::move(tx), std::move(aviso));
  auto info = esperar_informe(rx, parar);
  if (!info) return fallo(info.error());

  EstadoRetransmision respuesta;
  respuesta.descripcion = info->descripcion;
  respuesta.sesion = sesion;

  auto nivel = std::make_shared<std::atomic<float>>(0.0f);
  uint64_t prellenado = calcular_prellenado(info->frecuencia, info->canales, tipo == "internet");
  std::shared_ptr<FuenteAudio> fuente = std::make_shared<FuenteVivo>(
      std::make_unique<FuenteRelevo>(buffer, parar, nivel, info->canales, info->frecuencia, prellenado),
      motor->frecuencia);
  std::shared_ptr<FuenteAudio> previa;
  // The record lock is held from the check to the stored record, so a stop that arrives meanwhile
  // either comes first (nothing goes on air) or finds the record and fades this relay out. The
  // record lock comes before the mix lock in OrdenCerrojo.
  CerrojoTomado registro(relevo.m);
  if (relevo.pedidos != pedido) {
    // Stopped while it was connecting: the later wish wins, nothing goes on air.
    parar.request_stop();
    return escribir_estado_retransmision(respuesta);
  }
  respuesta.activo = respuesta.al_aire = true;
  respuesta.mensaje = silenciar ? kMensajeSilencio : "";
  {
    CerrojoTomado lk(motor->mezcla);
    motor->sesion_relevo = sesion;
    motor->silenciar_local = silenciar;
    previa = motor->relevo.poner(std::move(fuente), std::clamp(finito_o_cero(volumen), 0.0f, 2.0f), 0.0f, 0.0f,
                                 1.0f, 0.0f);
    motor->relevo.fundir_entrada(1.0f, motor->frecuencia);
    if (fundir_musica) {
      float t = std::max(finito_o_cero(*fundir_musica), 0.05f);
      for (auto& p : motor->pistas)
        if (!p.vacia()) p.desvanecer(t, motor->frecuencia);
    }
  }
  relevo.activo = RelevoActivo{info->descripcion, Reloj::now(), parar, nivel, sesion};
  return escribir_estado_retransmision(respuesta);
}

EstadoRetransmision estado_actual(EstadoRelevo& relevo) {
  CerrojoTomado lk(relevo.m);
  EstadoRetransmision e;
  if (!relevo.activo) return e;
  e.activo = !relevo.activo->parar.stop_requested();
  e.al_aire = true;
  e.descripcion = relevo.activo->descripcion;
  e.segundos = std::chrono::duration<double>(Reloj::now() - relevo.activo->inicio).count();
  e.nivel = relevo.activo->nivel->load();
  e.sesion = relevo.activo->sesion;
  return e;
}

}  // namespace

void registrar_comandos_relevo(TablaComandos& t) {
  // It waits for the station or the card to answer (up to 20 s): with the device commands that wait.
  t.registrar("iniciar_retransmision", TipoComando::DispositivoEspera,
              {arg::texto("tipo"), arg::texto("url"), arg::opcional(arg::texto("dispositivo")), arg::numero("volumen"),
               arg::opcional(arg::numero("fundirMusica"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                return iniciar_retransmision(ctx, a.texto("tipo"), a.texto("url"), a.opt<std::string>("dispositivo"),
                                             a.numero("volumen"),
                                             a.opt<float>("fundirMusica"));
              });
  t.registrar("detener_retransmision", TipoComando::Dispositivo, {arg::opcional(arg::numero("fundido"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                detener_relevo(estado_relevo(ctx), estado_motor(ctx.estados()), a.opt<float>("fundido").value_or(1.5f));
                return json(nullptr);
              });
  t.registrar("estado_retransmision", TipoComando::Dispositivo, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> {
                return escribir_estado_retransmision(estado_actual(estado_relevo(ctx)));
              });
  t.registrar("volumen_retransmision_entrada", TipoComando::Dispositivo, {arg::numero("volumen")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto motor = estado_motor(ctx.estados());
                CerrojoTomado lk(motor->mezcla);
                if (!motor->relevo.vacia()) motor->relevo.volumen = std::clamp(finito_o_cero(a.numero("volumen")),
                                                                               0.0f, 2.0f);
                return json(nullptr);
              });
}

}  // namespace orquil
