#pragma once
// Relay sources: outside audio brought in as float samples in a `BufferAudio`. Three kinds, by the
// `tipo` the page sends: "internet" (an HTTP or HTTPS stream, following M3U/PLS playlists),
// "tarjeta" (a sound card input) and "sistema" (what an output plays, captured through its
// monitor). The relay on air, the level meter and the relay test each open one the same way and
// learn once, through the start report, whether audio flows.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "audio/buffer_audio.hpp"
#include "audio/capa_audio.hpp"
#include "core/canal.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct InfoFuente {
  std::string descripcion;
  int frecuencia = 0;
  int canales = 0;
};

// The one start report of a source: its description and format, or the operator's error text.
struct InformeFuente {
  std::optional<InfoFuente> info;
  std::string error;
};

// Receives the text of a signal lost after the start; called at most once per source.
using AvisoCaida = std::function<void(const std::string&)>;

// Waits that tests shorten. Defaults: connection 10 s, silence in the body 15 s, the download's
// first word 15 s, the start report 20 s.
struct TiemposRelevo {
  std::atomic<int64_t> conexion_ms{10000};
  std::atomic<int64_t> lectura_ms{15000};
  std::atomic<int64_t> aviso_ms{15000};
  std::atomic<int64_t> arranque_ms{20000};
};
TiemposRelevo& tiempos_relevo();

// Starts the source's threads and returns at once; everything else arrives on `informe`. Raising
// `parar` ends them (a capture within 200 ms). `tipo` "tarjeta" and "sistema" capture through
// `capa`; any other value downloads `url`.
void abrir_fuente_relevo(const std::string& tipo, const std::string& url, const std::optional<std::string>& dispositivo,
                         std::shared_ptr<CapaAudio> capa, std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
                         EnviadorCanal<InformeFuente> informe, AvisoCaida aviso_caida);

// Waits for the start report up to the configured time; on nothing, or an error, raises `parar`
// and answers the text ("La señal tardó demasiado en llegar." when nothing came).
Resultado<InfoFuente> esperar_informe(ReceptorCanal<InformeFuente>& informe, std::stop_source& parar);

// The input a choice designates in `lista`: the one named (by its unique name, or by its friendly
// name when no other input bears it) and no other, failing while it is absent; the default input
// when no name is given (none, or blank).
Resultado<DispositivoAudio> elegir_entrada(const ListaDispositivos& lista, const std::optional<std::string>& nombre);
// The same on the layer's inputs read now; fails too when they cannot be read.
Resultado<DispositivoAudio> buscar_entrada(CapaAudio& capa, const std::optional<std::string>& nombre);
// Whether a choice names an input (else it is the default one).
bool entrada_nombrada(const std::optional<std::string>& nombre);
// Why a named input is not used: it is not there.
std::string texto_entrada_ausente(const std::string& nombre);

// A link the relay kinds accept for "internet".
bool enlace_valido(const std::string& tipo, const std::string& url);
inline constexpr const char* kEnlaceInvalido = "El link tiene que empezar con http:// o https://";

}  // namespace orquil
