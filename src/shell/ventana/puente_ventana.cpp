// The window's transport of the bridge: the page's messages go to the dispatcher (the command
// bodies run on the program's command threads, never on the GTK thread) and answers and events
// come back onto the GTK thread, the only one allowed to touch the web view.
#include <cstdio>
#include <deque>
#include <mutex>

#include "core/despacho.hpp"
#include "shell/puente.hpp"
#include "shell/ventana/interno.hpp"

namespace orquil::ventana {
namespace {

struct ColaGtk {
  std::mutex m;
  std::deque<std::function<void()>> pendientes;
  bool programada = false;
};

ColaGtk& cola() {
  static ColaGtk c;
  return c;
}

gboolean vaciar_cola(gpointer) {
  std::deque<std::function<void()>> lote;
  {
    std::lock_guard lk(cola().m);
    lote.swap(cola().pendientes);
    cola().programada = false;
  }
  for (auto& f : lote) f();
  return G_SOURCE_REMOVE;
}

// Holds the reply and the script context it must be answered in until the answer is ready.
// The command thread that answered may hold the last reference, and drop it after the GTK thread
// has replied: the reply and the context are then handed back to the GTK thread to be let go,
// since the script context may be the last one of its engine, which only that thread may touch.
struct Pendiente {
  WebKitScriptMessageReply* reply;
  JSCContext* contexto;
  Pendiente(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), contexto(JSC_CONTEXT(g_object_ref(c))) {}
  ~Pendiente() {
    auto soltar = [r = reply, c = contexto] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (g_main_context_is_owner(g_main_context_default()))
      soltar();
    else
      en_hilo_gtk(soltar);
  }
  void contestar(Resultado<Respuesta> r) {
    std::string texto = sobre_respuesta(std::move(r));
    JSCValue* valor = jsc_value_new_from_json(contexto, texto.c_str());
    webkit_script_message_reply_return_value(reply, valor);
    g_object_unref(valor);
  }
};

gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply, Ventana* v) {
  auto pendiente = std::make_shared<Pendiente>(reply, jsc_value_get_context(valor));
  // Only the program's own page may call: no other origin is ever loaded (every navigation
  // elsewhere is refused and frames are not allowed), and the top document must be ours now.
  if (!es_propia(webkit_web_view_get_uri(v->vista))) {
    pendiente->contestar(fallo("Mensaje rechazado: no viene de la página de ORQUIL"));
    return TRUE;
  }
  char* crudo = jsc_value_to_json(valor, 0);
  auto doc = parsear_json_estricto(crudo ? crudo : "");
  g_free(crudo);
  if (!doc || !doc->is_object() || !doc->contains("nombre") || !(*doc)["nombre"].is_string()) {
    pendiente->contestar(fallo("Mensaje del puente inválido: se espera {nombre, args}"));
    return TRUE;
  }
  std::string nombre = (*doc)["nombre"].get<std::string>();
  json args = doc->contains("args") && !(*doc)["args"].is_null() ? (*doc)["args"] : json::object();
  if (v->traza) std::fprintf(stderr, "[ORQUIL] puente: %s\n", nombre.c_str());

  if (nombre.rfind(kPrefijoShell, 0) == 0) {
    atender_shell(*v, nombre, args, [pendiente](Resultado<json> r) { pendiente->contestar(r); });
    return TRUE;
  }
  bool hallado = despachar_comando(*v->ctx, nombre, Carga(std::move(args)), [pendiente](Resultado<Respuesta> r) {
    en_hilo_gtk([pendiente, r = std::move(r)]() mutable { pendiente->contestar(std::move(r)); });
  });
  if (!hallado) pendiente->contestar(fallo(texto_comando_desconocido(nombre)));
  return TRUE;
}

}  // namespace

void en_hilo_gtk(std::function<void()> f) {
  std::lock_guard lk(cola().m);
  cola().pendientes.push_back(std::move(f));
  if (!cola().programada) {
    cola().programada = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, vaciar_cola, nullptr, nullptr);
  }
}

bool es_propia(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u == "orquil://app" || u.rfind("orquil://app/", 0) == 0;
}

bool se_abre_fuera(const char* uri) {
  if (!uri) return false;
  char* esquema = g_uri_parse_scheme(uri);
  if (!esquema) return false;
  std::string e = esquema;
  g_free(esquema);
  for (auto& c : e) c = static_cast<char>(g_ascii_tolower(c));
  return e == "http" || e == "https" || e == "mailto" || e == "tel";
}

Resultado<void> abrir_fuera(Ventana& v, const std::string& uri) {
  if (!se_abre_fuera(uri.c_str())) return fallo("Solo se pueden abrir direcciones http, https, mailto o tel");
  GError* e = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(v.ventana), uri.c_str(), GDK_CURRENT_TIME, &e)) {
    std::string texto = "No se pudo abrir " + uri + ": " + (e ? e->message : "error desconocido");
    if (e) g_error_free(e);
    return fallo(texto);
  }
  return {};
}

void entregar_evento(Ventana& v, const std::string& nombre, const json& carga) {
  std::string js = "window.__orquil_evento&&window.__orquil_evento(" + a_texto(json(nombre)) + "," + a_texto(carga) + ")";
  webkit_web_view_evaluate_javascript(v.vista, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void instalar_puente(Ventana& v, WebKitUserContentManager* ucm) {
  g_signal_connect(ucm, "script-message-with-reply-received::orquil", G_CALLBACK(al_mensaje), &v);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orquil", nullptr);
  Ventana* pv = &v;
  v.hub->suscribir([pv](const std::string& nombre, const json& carga) {
    en_hilo_gtk([pv, nombre, carga] { entregar_evento(*pv, nombre, carga); });
  });
}

}  // namespace orquil::ventana
