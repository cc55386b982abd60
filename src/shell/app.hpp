#pragma once
#include <chrono>
#include <filesystem>
#include <memory>

#include "audio/medidor_silencio.hpp"
#include "core/contexto.hpp"
#include "core/resultado.hpp"

namespace orquil {

inline constexpr const char* kIdAplicacion = "com.talleresondia.orquil";
inline constexpr const char* kVersion = "0.10.0";

// $ORQUIL_DATOS, else $XDG_DATA_HOME/com.talleresondia.orquil, else ~/.local/share/... .
// Only resolved here; the folder is created by the first command that opens the database.
Resultado<std::filesystem::path> resolver_carpeta_datos();

// Every subsystem's commands, in one table.
void registrar_todos_los_comandos(TablaComandos& t);

// The program's context with every command registered.
std::unique_ptr<Contexto> crear_contexto(std::filesystem::path carpeta, std::shared_ptr<Emisor> emisor);

// The setup step: the engine channel and thread, the three shared states, the silence watchdog.
// A thread that cannot start is fatal. Without `con_motor` (one-command mode, which ends right after
// its command) no engine runs and no sound device is touched: play-out commands then answer
// "sending on a closed channel".
void preparar_aplicacion(Contexto& ctx, std::shared_ptr<MedidorSilencio> medidor, bool con_motor = true);

// The last step before the process leaves (window closed, stop signal, one command done), done by
// `hasta`: the play-out, a relay and every running stream are told to stop, and the streams get up
// to 2 s to write their last history row, so exit never pulls anything from under them; then every
// database connection is closed, so orquil.db alone holds everything and no journal is left
// beside it. What it needs at most is kTiempoDelCierre; the first form gives it that.
inline constexpr std::chrono::milliseconds kTiempoDelCierre{2500};
void cerrar_aplicacion(Contexto& ctx, std::chrono::steady_clock::time_point hasta);
void cerrar_aplicacion(Contexto& ctx);

}  // namespace orquil
