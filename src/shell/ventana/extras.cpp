// Native alert/confirm, files dropped on the window and a web process that dies.
#include <chrono>
#include <cstdio>

#include "shell/ventana/interno.hpp"

namespace orquil::ventana {
namespace {

int64_t monotono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// alert() and confirm() as GTK message dialogs; prompt() and the leave-page question keep
// WebKit's own.
gboolean al_dialogo(WebKitWebView*, WebKitScriptDialog* d, Ventana* v) {
  auto tipo = webkit_script_dialog_get_dialog_type(d);
  if (tipo != WEBKIT_SCRIPT_DIALOG_ALERT && tipo != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirmar = tipo == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* m = gtk_message_dialog_new(GTK_WINDOW(v->ventana), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        confirmar ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                        "%s", webkit_script_dialog_get_message(d));
  // Spanish buttons whatever the system's language.
  if (confirmar) gtk_dialog_add_button(GTK_DIALOG(m), "_Cancelar", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(m), "_Aceptar", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(m), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(m), kTitulo);
  webkit_script_dialog_ref(d);
  g_signal_connect(m, "response", G_CALLBACK(+[](GtkDialog* m, gint respuesta, gpointer datos) {
                     auto* d = static_cast<WebKitScriptDialog*>(datos);
                     if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(d, respuesta == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(d);
                     webkit_script_dialog_unref(d);
                     gtk_widget_destroy(GTK_WIDGET(m));
                   }),
                   d);
  gtk_widget_show(m);
  return TRUE;
}

// Dropped files reach the page as "orquil://arrastre" with their real paths, which a page's
// own drop event never shows. WebKit still gets the drag for the page's own DOM events.
void arrastre(Ventana& v, const char* tipo, json rutas = json::array()) {
  entregar_evento(v, "orquil://arrastre", json{{"tipo", tipo}, {"rutas", std::move(rutas)}});
}

json rutas_de(GtkSelectionData* datos) {
  json rutas = json::array();
  gchar** uris = gtk_selection_data_get_uris(datos);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* ruta = g_filename_from_uri(*u, nullptr, nullptr);
    if (ruta && g_utf8_validate(ruta, -1, nullptr)) rutas.push_back(ruta);
    g_free(ruta);
  }
  g_strfreev(uris);
  return rutas;
}

void al_recibir(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* datos, guint, guint, Ventana* v) {
  json rutas = rutas_de(datos);
  if (v->soltando) {
    v->soltando = false;
    v->dentro_arrastre = false;
    if (!rutas.empty()) arrastre(*v, "soltar", std::move(rutas));
  } else if (!v->dentro_arrastre && !rutas.empty()) {
    v->dentro_arrastre = true;
    arrastre(*v, "entrar", std::move(rutas));
  }
}

gboolean al_soltar(GtkWidget*, GdkDragContext*, gint, gint, guint, Ventana* v) {
  v->soltando = true;
  if (v->salida_pendiente) {
    g_source_remove(v->salida_pendiente);
    v->salida_pendiente = 0;
  }
  return FALSE;
}

// GTK reports "leave" just before every drop; a leave not followed by a drop within a moment
// is the pointer really leaving.
void al_salir(GtkWidget*, GdkDragContext*, guint, Ventana* v) {
  if (!v->dentro_arrastre || v->salida_pendiente) return;
  v->salida_pendiente = g_timeout_add(100, +[](gpointer p) -> gboolean {
    auto* v = static_cast<Ventana*>(p);
    v->salida_pendiente = 0;
    if (!v->soltando && v->dentro_arrastre) {
      v->dentro_arrastre = false;
      arrastre(*v, "salir");
    }
    return G_SOURCE_REMOVE;
  }, v);
}

// A crashed (or out-of-memory) web process takes the page with it: load it again, waiting a
// little longer each time it keeps dying so a page that crashes at once cannot spin.
void al_terminar(WebKitWebView*, WebKitWebProcessTerminationReason motivo, Ventana* v) {
  if (motivo == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  int64_t ahora = monotono_ms();
  v->caidas_seguidas = ahora - v->ultima_caida_ms < 30000 ? v->caidas_seguidas + 1 : 1;
  v->ultima_caida_ms = ahora;
  guint espera = v->caidas_seguidas <= 1 ? 200 : std::min(30000, 1000 * v->caidas_seguidas);
  std::fprintf(stderr, "[ORQUIL] El proceso de la página terminó (%s); se vuelve a cargar\n",
               motivo == WEBKIT_WEB_PROCESS_CRASHED ? "fallo" : "memoria");
  g_timeout_add(espera, +[](gpointer p) -> gboolean {
    auto* v = static_cast<Ventana*>(p);
    webkit_web_view_load_uri(v->vista, kInicio);
    return G_SOURCE_REMOVE;
  }, v);
}

}  // namespace

void instalar_extras(Ventana& v) {
  g_signal_connect(v.vista, "script-dialog", G_CALLBACK(al_dialogo), &v);
  g_signal_connect(v.vista, "drag-data-received", G_CALLBACK(al_recibir), &v);
  g_signal_connect(v.vista, "drag-drop", G_CALLBACK(al_soltar), &v);
  g_signal_connect(v.vista, "drag-leave", G_CALLBACK(al_salir), &v);
  g_signal_connect(v.vista, "web-process-terminated", G_CALLBACK(al_terminar), &v);
}

}  // namespace orquil::ventana
