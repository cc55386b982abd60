/*
 * Starts and stops transmissions, each on its own detached thread, and reads back their stored
 * events. A start and a later stop meet through ControlStreaming: its map, guarded by a mutex,
 * holds one stop flag per id, and its counter tells how many threads are still running. Stopping
 * only raises the flag; the thread ends in its own time.
 */
#include "streaming/comandos_streaming.hpp"

#include <fmt/format.h>

#include <thread>

#include "audio/estado_motor.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "streaming/control_streaming.hpp"
#include "streaming/historial_streaming.hpp"
#include "streaming/transmision_streaming.hpp"
#include "core/hilos.hpp"

namespace orquil {

// An unknown id is silently ignored, so stopping twice is harmless. The flag is shared with the
// thread, so it stays valid after its entry is erased.
void detener_flujo(ControlStreaming& c, const std::string& id) {
  std::shared_ptr<std::atomic<bool>> bandera;
  {
    std::lock_guard lk(c.m);
    auto it = c.flujos.find(id);
    if (it == c.flujos.end()) return;
    bandera = std::move(it->second);
    c.flujos.erase(it);
  }
  bandera->exchange(true);
}

// Waits on the thread counter, not the map, so threads stopped earlier by id are waited for too.
// It polls every 10 ms and may return with threads still alive once espera runs out.
void detener_todos_los_flujos(ControlStreaming& c, std::chrono::milliseconds espera) {
  {
    std::lock_guard lk(c.m);
    for (auto& [id, bandera] : c.flujos) bandera->exchange(true);
    c.flujos.clear();
  }
  auto limite = std::chrono::steady_clock::now() + espera;
  while (c.hilos_vivos->load() > 0 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Resultado<void> validar_inicio_streaming(const ConfigStreaming& c) {
  // The server is trimmed first, so "  " counts as missing; the password is not, so one made of
  // spaces passes.
  if (recortar_espacios(c.servidor).empty() || c.clave.empty())
    return fallo("Falta el servidor o la contraseña en la configuración de Streaming");
  const std::pair<const char*, const std::string*> campos[] = {
      {"montaje", &c.montaje}, {"nombre", &c.nombre}, {"genero", &c.genero}, {"url", &c.url}, {"clave", &c.clave}};
  // The explicit length 3 keeps the NUL in the searched set. The error names the field, never its
  // value.
  for (auto [nombre, valor] : campos)
    if (valor->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fallo(fmt::format("La configuración de Streaming no puede llevar saltos de línea ({})", nombre));
  return {};
}

namespace {

Resultado<json> iniciar_streaming(const Args& a, Contexto& ctx) {
  auto& control = ctx.estados().obtener<ControlStreaming>();
  const std::string& id = a.texto("id");
  const auto& config = a.get<ConfigStreaming>("config");
  // Runs before validation, so a rejected configuration still stops the id's current transmission.
  detener_flujo(control, id);
  if (auto v = validar_inicio_streaming(config); !v) return fallo(v.error());

  // A fresh flag per start: the previous thread keeps its own raised one and cannot be revived.
  auto parar = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(control.m);
    control.flujos[id] = parar;  // a concurrent start's entry is dropped, its flag left as it was
  }
  auto tiempos = ctx.estados().buscar<TiemposConexion>();
  PiezasTransmision p{ctx.carpeta_datos(),
                      ctx.emisor_compartido(),
                      estado_motor(ctx.estados()),
                      id,
                      config,
                      parar,
                      a.booleano("reconectar"),
                      entorno_transmision_real(tiempos ? *tiempos : TiemposConexion{})};
  auto vivos = control.hilos_vivos;
  // Counted before launch, so a shutdown wait cannot read zero while the thread is starting.
  vivos->fetch_add(1);
  try {
    lanzar_hilo_suelto("flujo", [p = std::move(p), vivos]() mutable {
      transmitir_streaming(std::move(p));
      vivos->fetch_sub(1);
    });
  } catch (const std::system_error& e) {
    // The thread never ran, so its decrement is done here and its map entry removed.
    vivos->fetch_sub(1);
    detener_flujo(control, id);
    return fallo(fmt::format("No se pudo iniciar la transmisión: {}", texto_hilo_negado(e)));
  }
  // Null means the thread was launched, not that the server accepted the connection.
  return json(nullptr);
}

}  // namespace

void registrar_comandos_transmision(TablaComandos& t) {
  t.registrar("iniciar_streaming", TipoComando::Sincrono,
              {arg::texto("id"), arg_config_streaming("config"), arg::booleano("reconectar")}, iniciar_streaming);
  t.registrar("detener_streaming", TipoComando::Sincrono, {arg::texto("id")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                detener_flujo(ctx.estados().obtener<ControlStreaming>(), a.texto("id"));
                return json(nullptr);
              });
  t.registrar("obtener_eventos_streaming", TipoComando::Sincrono, {arg::texto("cuenta"), arg::natural32("limite")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                json lista = json::array();
                for (const auto& e : leer_eventos_streaming(*bd, a.texto("cuenta"),
                                                            a.natural32("limite"))) lista.push_back(a_json(e));
                return lista;
              });
}

}  // namespace orquil
