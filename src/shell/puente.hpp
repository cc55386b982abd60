#pragma once
// The bridge between the page and the program, as both transports speak it.
//
// Window (WebKitGTK):
//   window.webkit.messageHandlers.orquil.postMessage({nombre, args})
//     -> a promise resolving to {ok: true, valor} or {ok: false, error} (never rejected by us).
//   Events: the program evaluates window.__orquil_evento(nombre, carga) on the window's thread;
//   an event that arrives before the page defines that function is dropped.
// Server mode (browser): POST /api/cmd/<nombre> with the JSON arguments -> the same answer;
//   GET /api/events -> Server-Sent Events, "event: <nombre>" and "data: <carga>".
//
// Names beginning "shell:" are facilities of the shell itself, not commands of the table:
//   shell:version                      -> "0.10.0"                           (window and server)
//   shell:abrir_url {url}              -> null; http, https, mailto and tel only, with the
//                                         system's default handler           (window)
//   shell:mostrar_en_carpeta {ruta}    -> null; shows the file in its folder (window)
//   shell:dialogo_abrir {titulo?, directorio?, multiple?, filtros?: [{nombre, extensiones}]}
//                                      -> null (cancelled), a path, or a list of paths (window)
//   shell:dialogo_guardar {titulo?, nombrePorDefecto?, filtros?}
//                                      -> null (cancelled) or a path         (window)
//   shell:imprimir                     -> null; the system's print dialog    (window)
//   shell:salir                        -> closes the window and ends the program (window)
// The server mode answers the window-only ones with kTextoSoloVentana. The page's alert() and
// confirm() show native dialogs in the window. Files dropped on the window reach its page as the
// event "orquil://arrastre" {tipo: "entrar"|"salir"|"soltar", rutas: [...]} (window only).
//
// One page drives the station (controller lease): commands renovar_control, tomar_control,
// soltar_control and estado_control, and the event "orquil://controlador" (controlador.hpp).
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

inline constexpr std::string_view kPrefijoShell = "shell:";
inline constexpr const char* kTextoSoloVentana = "Esta función solo está disponible en la ventana de ORQUIL";

// The shell facilities every transport offers; nothing when `nombre` is not one of them.
std::optional<Resultado<json>> atender_shell_comun(std::string_view nombre);

}  // namespace orquil
