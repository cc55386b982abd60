#include "shell/ventana/ventana.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "audio/decodificador.hpp"
#include "core/archivos_privados.hpp"
#include "shell/app.hpp"
#include "shell/pagina.hpp"
#include "shell/parada.hpp"
#include "shell/ventana/interno.hpp"

namespace orquil {
namespace ventana {
namespace {

// orquil://app/<path>: the embedded page (or ORQUIL_UI_DIST), already decompressed: a custom
// scheme's body goes to the page as given, without any Content-Encoding step.
void servir_esquema(WebKitURISchemeRequest* req, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  std::optional<ArchivoPagina> archivo;
  if (es_propia(uri)) {
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (u) {
      std::string ruta = g_uri_get_path(u);
      g_uri_unref(u);
      archivo = buscar_archivo_pagina(ruta.empty() ? ruta : ruta.substr(1));
    }
  }
  if (archivo && archivo->gzip) {
    auto crudo = descomprimir_gzip(archivo->datos);
    if (crudo) {
      archivo->datos = std::move(crudo).valor();
    } else {
      archivo.reset();
    }
  }
  if (!archivo) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No encontrado: %s", uri);
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  auto* datos = new std::string(std::move(archivo->datos));
  GBytes* bytes = g_bytes_new_with_free_func(datos->data(), datos->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, datos);
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(flujo, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(resp, archivo->mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  // The page embeds no frames and no plugins; with none, every script is the page's own.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Security-Policy", "frame-src 'none'; object-src 'none'");
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(flujo);
  g_bytes_unref(bytes);
}

bool enlace_para_afuera(WebKitNavigationAction* a, bool ventana_nueva) {
  guint mods = webkit_navigation_action_get_modifiers(a);
  bool ctrl_o_mayus = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool enlace = webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (ctrl_o_mayus && (enlace || ventana_nueva)) return true;
  if (!ventana_nueva) return false;
  // A link (or a click-driven window.open) whose target is a new window, with the main button
  // and neither Meta nor Alt.
  bool boton_principal = webkit_navigation_action_get_mouse_button(a) <= 1;
  bool meta_o_alt = (mods & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD1_MASK)) != 0;
  return boton_principal && !meta_o_alt && (enlace || webkit_navigation_action_is_user_gesture(a));
}

// The page may only ever show itself: every navigation of any frame to another origin is
// refused; a link meant for outside goes to the system's default handler instead.
gboolean decidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo, Ventana* v) {
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  bool ventana_nueva = tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  if (!ventana_nueva && es_propia(uri)) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  webkit_policy_decision_ignore(d);
  if (se_abre_fuera(uri) && enlace_para_afuera(a, ventana_nueva)) {
    if (auto r = abrir_fuera(*v, uri); !r) std::fprintf(stderr, "[ORQUIL] %s\n", r.error().c_str());
  } else if (!es_propia(uri)) {
    std::fprintf(stderr, "[ORQUIL] Navegación rechazada: %s\n", uri ? uri : "");
  }
  return TRUE;
}

gboolean negar_permiso(WebKitWebView*, WebKitPermissionRequest* p, gpointer) {
  webkit_permission_request_deny(p);
  return TRUE;
}

// The page's own drawing as the window's icon; without it (or without an SVG loader) GTK's
// default icon stays.
void poner_icono(GtkWindow* w) {
  auto icono = buscar_archivo_pagina("favicon.svg");
  if (!icono) return;
  if (icono->gzip) {
    auto crudo = descomprimir_gzip(icono->datos);
    if (!crudo) return;
    icono->datos = std::move(crudo).valor();
  }
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(l, 128, 128);
  bool escrito = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(icono->datos.data()),
                                         icono->datos.size(), nullptr);
  bool cerrado = gdk_pixbuf_loader_close(l, nullptr);  // always closed, even after a failed write
  if (escrito && cerrado) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l)) gtk_window_set_icon(w, p);
  }
  g_object_unref(l);
}

}  // namespace

void salir(Ventana& v) {
  if (v.ctx) cerrar_aplicacion(*v.ctx);
  // No stop limit counts here: the lowered threads get a moment to go before the process ends.
  terminar_proceso(0, std::chrono::steady_clock::now() + std::chrono::milliseconds(750));
}

}  // namespace ventana

int ejecutar_modo_ventana(int argc, char** argv) {
  using namespace ventana;
  if (!gtk_init_check(&argc, &argv)) return -1;
  auto carpeta = resolver_carpeta_datos();
  if (!carpeta) {
    std::fprintf(stderr, "%s\n", carpeta.error().c_str());
    return 1;
  }
  auto medidor = std::make_shared<MedidorSilencio>();
  static Ventana v;  // lives until the process ends
  v.hub = std::make_shared<HubEventos>();
  v.ctx = crear_contexto(*carpeta, v.hub).release();
  const char* traza = std::getenv("ORQUIL_TRAZA_PUENTE");
  v.traza = traza && *traza && std::string(traza) != "0";

  // The page's storage (its layout, the operator on duty) lives in the data folder and
  // survives restarts.
  auto web = *carpeta / "webview";
  // Made here, before WebKit creates them with modes of its own.
  (void)asegurar_carpeta_privada(*carpeta);
  (void)asegurar_carpeta_privada(web);
  WebKitWebsiteDataManager* datos = webkit_website_data_manager_new(
      "base-data-directory", web.c_str(), "base-cache-directory", (web / "cache").c_str(), nullptr);
  WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(datos);
  webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(contexto, kEsquema, servir_esquema, nullptr, nullptr);
  // Secure: the page gets a secure context (crypto.randomUUID, fetch to https without
  // mixed-content blocking).
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(contexto), kEsquema);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  v.vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", ucm,
                                         nullptr));
  WebKitSettings* ajustes = webkit_web_view_get_settings(v.vista);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  webkit_settings_set_enable_developer_extras(ajustes, std::getenv("ORQUIL_DEPURAR") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(ajustes, v.traza);
  // The automation tick lives in the page and must keep its pace while the window is hidden or
  // minimised: no throttling of timers for a page that is not visible.
  WebKitFeatureList* funciones = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(funciones); ++i) {
    WebKitFeature* f = webkit_feature_list_get(funciones, i);
    std::string_view id = webkit_feature_get_identifier(f);
    if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling")
      webkit_settings_set_feature_enabled(ajustes, f, FALSE);
  }
  webkit_feature_list_unref(funciones);
  instalar_puente(v, ucm);
  g_signal_connect(v.vista, "decide-policy", G_CALLBACK(decidir), &v);
  g_signal_connect(v.vista, "permission-request", G_CALLBACK(negar_permiso), nullptr);
  g_signal_connect(v.vista, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) { salir(*static_cast<Ventana*>(d)); }),
                   &v);
  instalar_extras(v);

  v.ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(v.ventana, "main");
  gtk_window_set_role(GTK_WINDOW(v.ventana), "main");
  gtk_window_set_title(GTK_WINDOW(v.ventana), kTitulo);
  gtk_window_set_default_size(GTK_WINDOW(v.ventana), 1400, 860);
  GdkGeometry minimo{};
  minimo.min_width = 1150;
  minimo.min_height = 680;
  gtk_window_set_geometry_hints(GTK_WINDOW(v.ventana), nullptr, &minimo, GDK_HINT_MIN_SIZE);
  poner_icono(GTK_WINDOW(v.ventana));
  g_set_prgname(kIdAplicacion);
  g_set_application_name("ORQUIL");
  gtk_container_add(GTK_CONTAINER(v.ventana), GTK_WIDGET(v.vista));
  g_signal_connect(v.ventana, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) { salir(*static_cast<Ventana*>(d)); }),
                   &v);
  gtk_widget_show_all(v.ventana);
  webkit_web_view_load_uri(v.vista, kInicio);

  // The setup step runs on this thread before the loop handles the page's first message, so
  // every shared state is registered before any command arrives.
  preparar_aplicacion(*v.ctx, medidor);
  // The decoder's libraries (FFmpeg and the hundred it pulls in) load now, in the background, so
  // the first play does not carry them; one object at a time, so a lane that starts its thread
  // meanwhile is not held back for them all. Only the station's own modes do it: a process that
  // lives a moment (one command, a test) loads them with its first file, if it has one.
  precargar_decodificador();
  gtk_main();
  salir(v);
}

}  // namespace orquil
