#pragma once
// What the window's pieces share. Everything here lives on the GTK thread unless said otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/contexto.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil::ventana {

inline constexpr const char* kEsquema = "orquil";
inline constexpr const char* kInicio = "orquil://app/";
inline constexpr const char* kTitulo = "ORQUIL Automatización";

struct Ventana {
  Contexto* ctx = nullptr;
  std::shared_ptr<HubEventos> hub;
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
  bool traza = false;  // ORQUIL_TRAZA_PUENTE: each message's name to standard error
  int64_t ultima_caida_ms = 0;
  int caidas_seguidas = 0;
  bool dentro_arrastre = false;
  bool soltando = false;
  guint salida_pendiente = 0;
};

// Ends the program as closing the window does (GTK thread): the closing step, then the process.
[[noreturn]] void salir(Ventana& v);

// Runs `f` on the GTK thread, in the order of the calls, from any thread.
void en_hilo_gtk(std::function<void()> f);

// Whether `uri` belongs to the program's own page.
bool es_propia(const char* uri);
// http, https, mailto and tel: the addresses handed to the system's default handler.
bool se_abre_fuera(const char* uri);
Resultado<void> abrir_fuera(Ventana& v, const std::string& uri);

// The page's bridge: the script message handler and the events of the hub.
void instalar_puente(Ventana& v, WebKitUserContentManager* ucm);
// Delivers one event to this window's page (GTK thread only).
void entregar_evento(Ventana& v, const std::string& nombre, const json& carga);

// The shell facilities (names beginning "shell:"). `responder` may be called later, always on
// the GTK thread, exactly once.
void atender_shell(Ventana& v, const std::string& nombre, const json& args,
                   std::function<void(Resultado<json>)> responder);

// Native alert/confirm, file drops and a crashed web process.
void instalar_extras(Ventana& v);

}  // namespace orquil::ventana
