// The shell's own facilities offered to the page: native file dialogs, opening an address,
// showing a file in its folder, printing and closing.
#include <cstdio>
#include <cstdlib>

#include "core/rutinas.hpp"
#include "shell/puente.hpp"
#include "shell/ventana/interno.hpp"

namespace orquil::ventana {
namespace {

using ResponderJson = std::function<void(Resultado<json>)>;

// A value of another type counts as missing: {"titulo": 5} gives the default, not an error.
std::string texto_o(const json& args, const char* clave, const std::string& defecto) {
  auto it = args.find(clave);
  return it != args.end() && it->is_string() ? it->get<std::string>() : defecto;
}

// True only for a JSON true; 1 and "true" count as false.
bool booleano(const json& args, const char* clave) {
  auto it = args.find(clave);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// "*.mp3" matching any letter case, since the filter compares names as they are.
std::string patron_sin_mayusculas(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    // "mp3" becomes "*.[mM][pP]3": each ASCII letter turns into a two-letter set, and digits pass
    // as they are.
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      // A wildcard or bracket inside the extension becomes "?", which matches any one character,
      // so it cannot open a set or widen the pattern to any length: "a*b" gives "*.[aA]?[bB]".
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '?';
    } else {
      p += c;
    }
  }
  return p;
}

// Absent or null filters are fine and leave the chooser unfiltered. A malformed entry fails the
// whole call, possibly after earlier filters were added, so the caller must drop the chooser on
// failure.
Resultado<void> poner_filtros(GtkFileChooser* fc, const json& args) {
  auto it = args.find("filtros");
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_array()) return fallo("filtros debe ser una lista de {nombre, extensiones}");
  for (const auto& f : *it) {
    if (!f.is_object() || !f.contains("extensiones") || !f["extensiones"].is_array())
      return fallo("filtros debe ser una lista de {nombre, extensiones}");
    GtkFileFilter* filtro = gtk_file_filter_new();
    gtk_file_filter_set_name(filtro, texto_o(f, "nombre", "Archivos").c_str());
    for (const auto& e : f["extensiones"]) {
      if (!e.is_string()) continue;
      std::string ext = e.get<std::string>();
      // A lone "*" goes through untouched to match all files; the helper would turn it into "*.?".
      gtk_file_filter_add_pattern(filtro, ext == "*" ? "*" : patron_sin_mayusculas(ext).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(fc, filtro);
  }
  return {};
}

// Carries the pending answer from dialogo_archivo to the response handler, which releases the
// dialog and deletes this.
struct Dialogo {
  GtkFileChooserNative* nativo;
  bool multiple;
  ResponderJson responder;
};

// Answers null on cancel. With `multiple` an accepted choice is always a list, even of one path;
// otherwise it is the path alone.
void al_responder_dialogo(GtkNativeDialog* d, gint respuesta, Dialogo* dd) {
  json valor = nullptr;
  if (respuesta == GTK_RESPONSE_ACCEPT) {
    GSList* lista = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    json rutas = json::array();
    for (GSList* l = lista; l; l = l->next) {
      // The JSON value copies the text, so the name can be freed at once; g_slist_free later frees
      // just the list's nodes.
      rutas.push_back(static_cast<char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(lista);
    if (dd->multiple) {
      valor = rutas;
    } else if (!rutas.empty()) {
      valor = rutas[0];
    }
  }
  dd->responder(valor);
  g_object_unref(dd->nativo);
  delete dd;
}

// Returns as soon as the dialog is shown; the answer comes later from al_responder_dialogo, or
// right away when the filters are wrong. Saving ignores `directorio` and `multiple`.
void dialogo_archivo(Ventana& v, const json& args, bool guardar, ResponderJson responder) {
  bool directorio = !guardar && booleano(args, "directorio");
  GtkFileChooserAction accion = guardar ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directorio ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string titulo = texto_o(args, "titulo", guardar ? "Guardar como" : "Abrir");
  GtkFileChooserNative* n = gtk_file_chooser_native_new(titulo.c_str(), GTK_WINDOW(v.ventana), accion,
                                                        guardar ? "_Guardar" : "_Abrir", "_Cancelar");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(n);
  // Done before the responder is moved into Dialogo, so it can still carry the error.
  if (auto r = poner_filtros(fc, args); !r) {
    g_object_unref(n);
    responder(fallo(r.error()));
    return;
  }
  bool multiple = !guardar && booleano(args, "multiple");
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (guardar) {
    // The operator picks this path knowingly, so replacing an existing file asks first.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::string nombre = texto_o(args, "nombrePorDefecto", "");
    if (!nombre.empty()) gtk_file_chooser_set_current_name(fc, nombre.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(n), TRUE);
  auto* dd = new Dialogo{n, multiple, std::move(responder)};
  g_signal_connect(n, "response", G_CALLBACK(al_responder_dialogo), dd);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
}

// Lives across the asynchronous bus call and is deleted once, by the bus callback on success or by
// abrir_carpeta_de. `v` is not owned and must outlive the call.
struct Revelar {
  Ventana* v;
  std::string ruta;
  ResponderJson responder;
};

// Without a file manager answering on the session bus, the folder itself is opened.
void abrir_carpeta_de(Revelar* r) {
  gchar* carpeta = g_path_get_dirname(r->ruta.c_str());
  gchar* uri = g_filename_to_uri(carpeta, nullptr, nullptr);
  GError* e = nullptr;
  bool ok = uri && gtk_show_uri_on_window(GTK_WINDOW(r->v->ventana), uri, GDK_CURRENT_TIME, &e);
  // If the folder could not be turned into a URI, `e` is still null and the message names the
  // folder instead. The frees come after, since the message reads both.
  r->responder(ok ? Resultado<json>(json(nullptr))
                  : fallo(std::string("No se pudo mostrar la carpeta: ") + (e ? e->message : carpeta)));
  if (e) g_error_free(e);
  g_free(uri);
  g_free(carpeta);
  delete r;
}

void mostrar_en_carpeta(Ventana& v, const std::string& ruta, ResponderJson responder) {
  // Comes before the checks that take c_str(), which would see a path only up to an embedded null
  // byte.
  if (auto e = nulo_en_ruta(ruta)) {
    responder(fallo(*e));
    return;
  }
  if (ruta.empty() || !g_path_is_absolute(ruta.c_str())) {
    responder(fallo("La ruta del archivo debe ser absoluta"));
    return;
  }
  if (!g_file_test(ruta.c_str(), G_FILE_TEST_EXISTS)) {
    responder(fallo("No se encontró el archivo: " + ruta));
    return;
  }
  auto* r = new Revelar{&v, ruta, std::move(responder)};
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  gchar* uri = g_filename_to_uri(ruta.c_str(), nullptr, nullptr);
  // No session bus or no URI for the path: the folder is opened instead, and abrir_carpeta_de
  // takes over `r`.
  if (!bus || !uri) {
    if (e) g_error_free(e);
    g_free(uri);
    abrir_carpeta_de(r);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  // Does not block: the callback gets the reply, or an error after at most 5000 ms without one,
  // and an error falls back to opening the folder.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* fuente, GAsyncResult* res, gpointer datos) {
        auto* r = static_cast<Revelar*>(datos);
        GError* err = nullptr;
        GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fuente), res, &err);
        if (ret) {
          g_variant_unref(ret);
          r->responder(json(nullptr));
          delete r;
          return;
        }
        g_error_free(err);
        abrir_carpeta_de(r);
      },
      r);
  // The call's arguments hold their own copy of the URI, and the pending call keeps its own
  // reference to the bus, so both can be let go before the reply.
  g_free(uri);
  g_object_unref(bus);
}

}  // namespace

// Each branch answers once. The file dialogs and mostrar_en_carpeta take the responder over and
// may answer after this returns; the others answer before returning. The common functions are
// tried before the check on `args`, so they work even when it is not an object.
void atender_shell(Ventana& v, const std::string& nombre, const json& args, ResponderJson responder) {
  if (auto comun = atender_shell_comun(nombre)) {
    responder(*comun);
  } else if (!args.is_object()) {
    responder(fallo("Los argumentos deben ser un objeto"));
  } else if (nombre == "shell:abrir_url") {
    auto r = abrir_fuera(v, texto_o(args, "url", ""));
    responder(r ? Resultado<json>(json(nullptr)) : fallo(r.error()));
  } else if (nombre == "shell:mostrar_en_carpeta") {
    mostrar_en_carpeta(v, texto_o(args, "ruta", ""), std::move(responder));
  } else if (nombre == "shell:dialogo_abrir" || nombre == "shell:dialogo_guardar") {
    dialogo_archivo(v, args, nombre == "shell:dialogo_guardar", std::move(responder));
  } else if (nombre == "shell:imprimir") {
    responder(json(nullptr));
    // After the answer: the print dialog runs a loop of its own.
    Ventana* pv = &v;
    // The task keeps a bare pointer to the window, which must still exist when it runs.
    en_hilo_gtk([pv] {
      WebKitPrintOperation* op = webkit_print_operation_new(pv->vista);
      webkit_print_operation_run_dialog(op, GTK_WINDOW(pv->ventana));
      g_object_unref(op);
    });
  } else if (nombre == "shell:salir") {
    // Answered before the exit is queued, so the page's call is not left waiting on a window that
    // is going away.
    responder(json(nullptr));
    Ventana* pv = &v;
    en_hilo_gtk([pv] { salir(*pv); });
  } else {
    responder(fallo("Función del shell desconocida: " + nombre));
  }
}

}  // namespace orquil::ventana
