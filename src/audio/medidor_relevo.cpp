// Checking a relay connection before it goes on air: the level meter (peak since the last
// reading) and the relay test (three seconds of listening, a verdict in words). Neither touches
// the mix or the relay on air.
#include <chrono>
#include <thread>

#include "audio/capa_audio.hpp"
#include "audio/entradas.hpp"
#include "audio/fuentes_relevo.hpp"
#include "audio/textos_relevo.hpp"
#include "core/contexto.hpp"

namespace orquil {

namespace {

struct MedidorActivo {
  std::stop_source parar;
  std::shared_ptr<BufferAudio> buffer;
};

struct EstadoMedidor {
  Cerrojo m{OrdenCerrojo::RegistroEntrada};
  std::optional<MedidorActivo> activo ORQUIL_GUARDADO_POR(m);
};

void parar_medidor(EstadoMedidor& e) {
  std::optional<MedidorActivo> tomado;
  {
    CerrojoTomado lk(e.m);
    tomado = std::move(e.activo);
    e.activo.reset();
  }
  if (tomado) tomado->parar.request_stop();
}

// Opens a source that only fills its own buffer (a lost signal is not announced: the readings
// simply fall to 0).
Resultado<InfoFuente> abrir_para_medir(const std::string& tipo, const std::string& url,
                                       const std::optional<std::string>& dispositivo,
                                       const std::shared_ptr<BufferAudio>& buffer, std::stop_source& parar) {
  auto [tx, rx] = crear_canal<InformeFuente>();
  abrir_fuente_relevo(tipo, url, dispositivo, capa_audio_del_sistema(), buffer, parar, std::move(tx),
                      [](const std::string&) {});
  return esperar_informe(rx, parar);
}

Resultado<json> iniciar_medidor(Contexto& ctx, const std::string& tipo, const std::string& url,
                                const std::optional<std::string>& dispositivo) {
  if (!enlace_valido(tipo, url)) return fallo(kEnlaceInvalido);
  auto& estado = *ctx.estados().perezoso<EstadoMedidor>();
  parar_medidor(estado);
  auto buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  auto info = abrir_para_medir(tipo, url, dispositivo, buffer, parar);
  if (!info) return fallo(info.error());
  std::optional<MedidorActivo> reemplazado;
  {
    CerrojoTomado lk(estado.m);
    reemplazado = std::move(estado.activo);
    estado.activo = MedidorActivo{parar, buffer};
  }
  // One opened at the same time by another call: stopped, so no source runs unreachable.
  if (reemplazado) reemplazado->parar.request_stop();
  return json(info->descripcion);
}

Resultado<json> probar_retransmision(const std::string& tipo, const std::string& url,
                                     const std::optional<std::string>& dispositivo) {
  if (!enlace_valido(tipo, url)) return fallo(kEnlaceInvalido);
  auto buffer = std::make_shared<BufferAudio>();
  std::stop_source parar;
  auto info = abrir_para_medir(tipo, url, dispositivo, buffer, parar);
  if (!info) return fallo(info.error());
  float pico = 0.0f;
  size_t total = 0;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t contadas = 0;
    pico = std::max(pico, sacar_pico(*buffer, &contadas));
    total += contadas;
  }
  parar.request_stop();
  EstadoRetransmision e;
  e.descripcion = info->descripcion;
  e.nivel = pico;
  e.mensaje = veredicto_prueba(total, pico, tipo == "sistema");
  return escribir_estado_retransmision(e);
}

}  // namespace

void registrar_comandos_medidor(TablaComandos& t) {
  auto fuente = [] {
    return std::vector<ArgSpec>{arg::texto("tipo"), arg::texto("url"), arg::opcional(arg::texto("dispositivo"))};
  };
  // Opening a station or a card to measure or test it waits on it: with the device commands that wait.
  t.registrar("iniciar_medidor", TipoComando::DispositivoEspera, fuente(),
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                return iniciar_medidor(ctx, a.texto("tipo"), a.texto("url"), a.opt<std::string>("dispositivo"));
              });
  t.registrar("nivel_medidor", TipoComando::Dispositivo, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto& estado = *ctx.estados().perezoso<EstadoMedidor>();
    CerrojoTomado lk(estado.m);
    return numero_nivel(estado.activo ? sacar_pico(*estado.activo->buffer) : 0.0f);
  });
  t.registrar("detener_medidor", TipoComando::Dispositivo, {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    parar_medidor(*ctx.estados().perezoso<EstadoMedidor>());
    return json(nullptr);
  });
  t.registrar("probar_retransmision", TipoComando::DispositivoEspera, fuente(),
              [](const Args& a, Contexto&) -> Resultado<json> {
                return probar_retransmision(a.texto("tipo"), a.texto("url"), a.opt<std::string>("dispositivo"));
              });
}

}  // namespace orquil
