// Keeping the catalogue in step with whole music folders: a scan imports every audio file under a
// folder; a re-sync also removes the songs whose files are confirmed gone. A folder that is not
// there (unplugged disk, unmounted share) never empties the catalogue.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "library/archivos_seguros.hpp"
#include "library/cancion.hpp"
#include "library/comandos_edicion.hpp"
#include "library/importacion.hpp"
#include "library/texto_biblioteca.hpp"

namespace orquil {

namespace {

bool es_carpeta(const std::string& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty mount point looks just like a folder whose files were all deleted.
bool carpeta_vacia(const std::string& ruta) {
  DIR* d = ::opendir(ruta.c_str());
  if (!d) return false;
  bool vacia = true;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") {
      vacia = false;
      break;
    }
  }
  ::closedir(d);
  return vacia;
}

std::string no_disponible(const std::string& carpeta) {
  return fmt::format(
      "No se encontró la carpeta {} (¿el disco o la carpeta compartida no están conectados?). No se quitó ninguna "
      "canción de la biblioteca.",
      carpeta);
}

std::vector<ArchivoImportacion> lista_de_carpeta(const std::string& carpeta) {
  std::vector<std::string> archivos;
  buscar_audios_en_carpeta(carpeta, archivos);
  std::sort(archivos.begin(), archivos.end(), ruta_menor);
  std::vector<ArchivoImportacion> lista;
  lista.reserve(archivos.size());
  for (auto& a : archivos) lista.push_back({std::move(a), kOrigenCarpeta});
  return lista;
}

// Only "no such file" (or a path component that is no longer a folder) proves a file gone; a
// permission or I/O error says nothing about it.
bool archivo_ya_no_esta(const std::string& ruta) {
  int e = falla_inyectada("estado", ruta);
  if (!e) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0) return false;
    e = errno;
  }
  return e == ENOENT || e == ENOTDIR;
}

bool bajo_carpeta(const std::string& ruta_minusculas, const std::string& prefijo) {
  return ruta_minusculas.size() > prefijo.size() && ruta_minusculas.compare(0, prefijo.size(), prefijo) == 0 &&
         (ruta_minusculas[prefijo.size()] == '/' || ruta_minusculas[prefijo.size()] == '\\');
}

}  // namespace

Resultado<std::vector<ArchivoRechazado>> importar_carpeta(Contexto& ctx, const std::string& ruta) {
  if (!es_carpeta(ruta)) return fallo("La ruta indicada no es una carpeta válida");
  auto lista = lista_de_carpeta(ruta);
  auto r = importar_archivos(ctx, lista);
  if (!r) return fallo(r.error());
  if (auto f = fallo_si_nada_entro(*r, lista.size()); !f) return fallo(f.error());
  return r;
}

Resultado<std::vector<ArchivoRechazado>> sincronizar_carpeta(Contexto& ctx, const std::string& carpeta) {
  if (!es_carpeta(carpeta)) return fallo(no_disponible(carpeta));
  std::string prefijo = carpeta;
  while (!prefijo.empty() && (prefijo.back() == '/' || prefijo.back() == '\\')) prefijo.pop_back();
  prefijo = minusculas_unicode(prefijo);

  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto canciones_bajo = [&]() -> Resultado<std::vector<std::pair<int64_t, std::string>>> {
    std::vector<std::pair<int64_t, std::string>> v;
    return capturar_bd([&] {
      auto s = bd->preparar("SELECT id, ruta FROM canciones");
      while (s.paso()) {
        int64_t id = s.entero(0);
        std::string ruta = s.texto(1);
        if (bajo_carpeta(minusculas_unicode(ruta), prefijo)) v.emplace_back(id, std::move(ruta));
      }
      return v;
    });
  };
  {
    auto antes = canciones_bajo();
    if (!antes) return fallo(antes.error());
    if (!antes->empty() && carpeta_vacia(carpeta)) return fallo(no_disponible(carpeta));
  }

  auto lista = lista_de_carpeta(carpeta);
  auto importado = importar_archivos(ctx, lista);
  if (!importado) return fallo(importado.error());

  auto filas = canciones_bajo();
  if (!filas) return fallo(filas.error());
  auto borradas = capturar_bd([&] {
    for (const auto& [id, ruta] : *filas)
      if (archivo_ya_no_esta(ruta)) bd->ejecutar("DELETE FROM canciones WHERE id = ?1", id);
  });
  if (!borradas) return fallo(borradas.error());
  // A file left out keeps the row it had, measured or not; the operator learns which and why.
  if (auto f = fallo_si_nada_entro(*importado, lista.size()); !f) return fallo(f.error());
  return importado;
}

namespace {

// The whole library as the scans answer it, with the files they left out beside it.
Resultado<TextoJson> biblioteca_y_rechazados(Contexto& ctx, const Resultado<std::vector<ArchivoRechazado>>& r) {
  if (!r) return fallo(r.error());
  auto lista = texto_biblioteca(ctx);
  if (!lista) return fallo(lista.error());
  return respuesta_importacion(std::move(lista).valor(), *r);
}

}  // namespace

void registrar_comandos_carpetas(TablaComandos& t) {
  t.registrar_texto("escanear_carpeta", TipoComando::AsincronoBloqueante, cambia("biblioteca"), {arg::ruta("ruta")},
              [](const Args& a, Contexto& ctx) -> Resultado<TextoJson> {
                return biblioteca_y_rechazados(ctx, importar_carpeta(ctx, a.texto("ruta")));
              });
  t.registrar_texto("actualizar_carpeta_biblioteca", TipoComando::AsincronoBloqueante, cambia("biblioteca"), {arg::ruta("carpeta")},
              [](const Args& a, Contexto& ctx) -> Resultado<TextoJson> {
                return biblioteca_y_rechazados(ctx, sincronizar_carpeta(ctx, a.texto("carpeta")));
              });
}

}  // namespace orquil
