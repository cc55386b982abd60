/*
 * Turns files and folders into rows of the song catalogue. The paths become one list without
 * duplicates, worker threads read and measure its files, and the calling thread writes the results
 * in list order, one transaction per batch. The two sides meet in Trabajo, whose mutex guards the
 * result slots, the writer's position and the abort flag. Files that cannot be stored travel
 * through the same slots with a reason and come back to the caller. The final batch also assigns
 * categories by genre, and the command then reads the imported songs back for its answer.
 */
#include "library/importacion.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/errores_sistema.hpp"
#include "core/hilos.hpp"
#include "core/runtime.hpp"
#include "core/rutinas.hpp"
#include "library/comandos_biblioteca.hpp"
#include "library/mp3_editado.hpp"
#include "library/texto_biblioteca.hpp"

namespace fs = std::filesystem;

namespace orquil {
namespace {

// The folder where edited songs keep their originals: never imported as songs of their own.

std::vector<std::string_view> componentes(std::string_view ruta) {
  // "/a//b/" gives "/", "a", "b" and "./a/./b" gives ".", "a", "b". ".." is kept as it is and
  // links are not resolved. The pieces are views into `ruta`, so its text must outlive them.
  std::vector<std::string_view> r;
  // The root is a component of its own, so "/a" and "a" stay different paths.
  if (!ruta.empty() && ruta.front() == '/') r.push_back("/");
  size_t pos = 0;
  while (pos <= ruta.size()) {
    size_t fin = ruta.find('/', pos);
    if (fin == std::string_view::npos) fin = ruta.size();
    std::string_view c = ruta.substr(pos, fin - pos);
    // "." only counts at the start, as a path parser sees it.
    if (!c.empty() && (c != "." || (r.empty() && pos == 0))) r.push_back(c);
    pos = fin + 1;
  }
  return r;
}

// Two spellings of one path, such as "a//b" and "a/b", get the same key. The NUL that closes each
// component cannot occur in a file name, so "a/b" and "ab" cannot collide.
std::string clave_ruta(const std::string& ruta) {
  std::string k;
  for (auto c : componentes(ruta)) {
    k += c;
    k += '\0';
  }
  return k;
}

void recorrer(const fs::path& carpeta, std::vector<std::string>& salida, std::set<std::pair<dev_t, ino_t>>& vistas) {
  struct stat st {};
  // stat follows links, so a linked folder is walked like a real one and is known by its target's
  // device and inode.
  if (::stat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // A link back into the tree would make the walk endless: each folder is entered once.
  if (!vistas.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(carpeta, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends this folder alone; what it already gave stays in `salida`.
    if (ec) break;
    const fs::path& p = it->path();
    // A name that is not UTF-8 is still walked and listed: the import names such a file among
    // those it left out, with why.
    const std::string nombre = p.filename().string();
    // Both queries answer false on an error, so a broken link is passed over and the walk goes on.
    std::error_code ec2;
    if (fs::is_directory(p, ec2)) {
      // mp3_editado.cpp moves a replaced source into a folder of this name; walking it would bring
      // that source back as a second song. The name is tested on subfolders, not on the folder the
      // walk starts from.
      if (nombre != kCarpetaOriginales) recorrer(p, salida, vistas);
    } else if (fs::is_regular_file(p, ec2) && es_extension_audio(nombre)) {
      salida.push_back(p.string());
    }
  }
}

// On an existing path, loudness_lufs is left as stored, text fields stay when editado is 1, and
// the cover stays when caratula_propia is 1. The origin can go from "suelta" to "carpeta" but not
// back: a row found in a folder and later imported as a loose file remains "carpeta".
const char* const kUpsert =
    "INSERT INTO canciones (ruta, titulo, artista, duracion, loudness_lufs, caratula_data_uri, origen, "
    "album, genero, anio, etiquetas_leidas) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1) "
    "ON CONFLICT(ruta) DO UPDATE SET "
    "titulo = CASE WHEN COALESCE(editado, 0) = 1 THEN titulo ELSE excluded.titulo END, "
    "artista = CASE WHEN COALESCE(editado, 0) = 1 THEN artista ELSE excluded.artista END, "
    "album = CASE WHEN COALESCE(editado, 0) = 1 THEN album ELSE excluded.album END, "
    "genero = CASE WHEN COALESCE(editado, 0) = 1 THEN genero ELSE excluded.genero END, "
    "anio = CASE WHEN COALESCE(editado, 0) = 1 THEN anio ELSE excluded.anio END, "
    "duracion = excluded.duracion, "
    "caratula_data_uri = CASE WHEN COALESCE(caratula_propia, 0) = 1 THEN caratula_data_uri "
    "ELSE excluded.caratula_data_uri END, "
    "origen = CASE WHEN excluded.origen = 'carpeta' THEN 'carpeta' ELSE COALESCE(origen, excluded.origen) END, "
    "etiquetas_leidas = 1";

// What the catalogue held for a path before the import began; medir uses it to avoid measuring
// again.
struct Conocido {
  double loudness;
  bool analizado;
};

// What the workers and the writing thread share. Workers fill slots; the writer takes them in
// list order. A worker never runs further than kVentana files ahead of the writer, so memory
// stays bounded whatever the length of the list.
struct Trabajo {
  // With nothing taken yet, indexes 0 to 63 may be measured and index 64 waits until the writer
  // takes slot 0.
  static constexpr size_t kVentana = 64;

  const std::vector<ArchivoImportacion>& lista;
  const std::unordered_map<std::string, Conocido>& conocidos;
  Contexto& ctx;
  // One slot per file, null until its worker publishes the result under m. The size is fixed at
  // construction, so an index stays valid for the whole import.
  std::vector<std::unique_ptr<EntradaImportacion>> ranuras;
  std::atomic<size_t> siguiente{0};
  // Counts files in the order they finish, not in list order; it feeds the progress events alone.
  std::atomic<uint64_t> terminados{0};
  std::mutex m;
  std::condition_variable cv;
  size_t tomados = 0;  // slots the writer has taken (under m)
  // Set under m. A waiting worker leaves at once; one that is measuring finishes its file and then
  // drops the result.
  bool abortar = false;

  Trabajo(const std::vector<ArchivoImportacion>& l, const std::unordered_map<std::string, Conocido>& c, Contexto& x)
      : lista(l), conocidos(c), ctx(x), ranuras(l.size()) {}
};

// Runs on a worker without the lock, reading nothing shared but the constant map. A non-empty
// `rechazo` in the result tells the writer to leave the file out.
EntradaImportacion medir(const ArchivoImportacion& a, const std::unordered_map<std::string, Conocido>& conocidos) {
  EntradaImportacion e;
  // The page shows, sends back and plays a song by its path as UTF-8 text: a path that is not
  // would be shown altered and sent back as another file's, which does not open.
  if (!es_utf8_valido(a.ruta)) {
    e.rechazo = kMotivoNombreNoUtf8;
    return e;
  }
  e.etiquetas = leer_etiquetas(a.ruta);
  e.extra = leer_album_genero_anio(a.ruta);
  auto it = conocidos.find(a.ruta);
  try {
    // A known song keeps its stored loudness and is decoded just when its analysis is still
    // pending. A new one is analysed in full, with -99.0 standing for no loudness.
    if (it != conocidos.end()) {
      e.loudness = it->second.loudness;
      if (!it->second.analizado) e.analisis = analizar_archivo(a.ruta, false);
    } else {
      e.analisis = analizar_archivo(a.ruta, true);
      e.loudness = e.analisis && e.analisis->loudness ? *e.analisis->loudness : -99.0;
    }
  } catch (const std::exception& ex) {
    // A file that breaks the decoder is stored unmeasured; the background analysis retries it.
    std::fprintf(stderr, "[ORQUIL] No se pudo medir %s: %s\n", a.ruta.c_str(), ex.what());
    e.analisis.reset();
  }
  // A length the tags could not give, the decoding may have measured; with neither, the file has
  // none to store, and 0 would stand in the catalogue as one measured.
  if (!e.etiquetas.sin_duracion.empty()) {
    // If the tags give no length and the decoding measures 183.2 seconds, 183.2 is stored and the
    // reason is cleared, so the file goes in.
    if (e.analisis && e.analisis->duracion > 0) {
      e.etiquetas.duracion = e.analisis->duracion;
      e.etiquetas.sin_duracion.clear();
    } else {
      e.rechazo = e.etiquetas.sin_duracion;
      e.rechazo_del_proceso = e.etiquetas.sin_duracion_del_proceso;
    }
  }
  return e;
}

void atender_cola_importacion(Trabajo& t) {
  const size_t N = t.lista.size();
  for (;;) {
    // Each index goes to exactly one worker, in ascending order, so the slot the writer needs next
    // is claimed before later ones.
    size_t i = t.siguiente.fetch_add(1);
    if (i >= N) return;
    {
      std::unique_lock lk(t.m);
      // The slot the writer is waiting for has index `tomados`, which is always inside the window,
      // so its worker cannot be held here and the two sides cannot block each other.
      t.cv.wait(lk, [&] { return t.abortar || i < t.tomados + Trabajo::kVentana; });
      if (t.abortar) return;
    }
    auto e = std::make_unique<EntradaImportacion>(medir(t.lista[i], t.conocidos));
    {
      std::lock_guard lk(t.m);
      // The import may have failed while this file was being measured; nobody would take the slot
      // then.
      if (t.abortar) return;
      t.ranuras[i] = std::move(e);
    }
    // The writer and the workers sleep on the same condition variable. Waking a single thread
    // could pick a worker still outside the window and leave the writer asleep.
    t.cv.notify_all();
    // Events go out without the lock, so two workers may deliver their counts out of order.
    uint64_t k = t.terminados.fetch_add(1) + 1;
    emitir_progreso_importacion(t.ctx, ProgresoImportacion{k, N, nombre_para_mostrar(t.lista[i].ruta), "midiendo"});
  }
}

// Runs inside the caller's transaction. The row is written first because the analysis is stored
// against the song's path, and a new song has no row until then.
void escribir_entrada(Bd& bd, Sentencia& upsert, const ArchivoImportacion& a, const EntradaImportacion& e) {
  upsert.reiniciar();
  // The values follow placeholders ?1 to ?10 of kUpsert; a change of order there must be repeated
  // here.
  upsert.bind_todos(a.ruta, e.etiquetas.titulo, e.etiquetas.artista, e.etiquetas.duracion, e.loudness,
                    e.etiquetas.caratula, a.origen, e.extra.album, e.extra.genero, e.extra.anio);
  upsert.ejecutar();
  if (e.analisis) {
    auto r = guardar_analisis(bd, ClaveCancion{a.ruta}, *e.analisis);
    // Thrown so that the handler in importar_archivos stops the workers and the batch is left
    // unconfirmed.
    if (!r) throw ErrorBd(r.error());
  }
}

}  // namespace

json a_json(const ProgresoImportacion& p) {
  return json{{"actual", p.actual}, {"total", p.total}, {"archivo", p.archivo}, {"etapa", p.etapa}};
}

void emitir_progreso_importacion(Contexto& ctx, const ProgresoImportacion& p) {
  try {
    ctx.emisor().emitir("orquil://progreso-importacion", a_json(p));
  } catch (const std::exception&) {
    // A page that cannot be told does not stop the import.
  }
}

std::string nombre_para_mostrar(const std::string& ruta) { return utf8_con_reemplazo(nombre_archivo(ruta)); }

bool es_extension_audio(const std::string& ruta) {
  std::string nombre = nombre_archivo(ruta);
  size_t punto = nombre.rfind('.');
  // A dot at the start marks a hidden name, not an extension: ".mp3" is refused and "a.b.MP3" is
  // accepted.
  if (punto == std::string::npos || punto == 0) return false;
  std::string ext = nombre.substr(punto + 1);
  // Just the extension has to be valid text. A song with other bytes in the rest of its name still
  // passes here, and medir refuses it later with a reason.
  if (!es_utf8_valido(ext)) return false;
  ext = minusculas_unicode(ext);
  return ext == "mp3" || ext == "wav" || ext == "flac" || ext == "ogg" || ext == "m4a";
}

void buscar_audios_en_carpeta(const std::string& carpeta, std::vector<std::string>& salida) {
  // Starts empty on each call, so overlapping folders are both walked in full;
  // construir_lista_importacion drops the repeated files.
  std::set<std::pair<dev_t, ino_t>> vistas;
  try {
    recorrer(carpeta, salida, vistas);
  } catch (const std::exception&) {
    // Never fails: what was found so far is kept.
  }
}

// Comparing whole components keeps a folder's files together: "a/b" comes before "a-b/c", while
// plain text order would put "a-b/c" first because '-' sorts below '/'.
bool ruta_menor(const std::string& a, const std::string& b) {
  auto ca = componentes(a), cb = componentes(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::vector<ArchivoImportacion> construir_lista_importacion(const std::vector<std::string>& rutas) {
  std::vector<ArchivoImportacion> lista;
  std::unordered_set<std::string> vistas;
  auto agregar = [&](std::string ruta, const char* origen) {
    // Given "/m/a.mp3" and then "/m", the song keeps its first place and its "suelta" origin, and
    // the folder adds just its other files.
    if (vistas.insert(clave_ruta(ruta)).second) lista.push_back({std::move(ruta), origen});
  };
  for (const auto& r : rutas) {
    std::error_code ec;
    auto st = fs::status(r, ec);
    // A path whose status cannot be read is dropped here: it does not count in the total, nor does
    // it appear among the rejected files.
    if (ec) continue;
    if (fs::is_directory(st)) {
      std::vector<std::string> encontrados;
      buscar_audios_en_carpeta(r, encontrados);
      // A directory is listed in no particular order; sorting makes the import order repeatable.
      std::sort(encontrados.begin(), encontrados.end(), ruta_menor);
      for (auto& f : encontrados) agregar(std::move(f), kOrigenCarpeta);
    } else if (fs::is_regular_file(st) && es_extension_audio(r)) {
      agregar(r, kOrigenSuelta);
    }
  }
  return lista;
}

Resultado<int64_t> asignar_categoria_por_genero(Bd& bd) {
  return capturar_bd([&]() -> int64_t {
    // " Rock " matches a category called "rock". EXISTS repeats the search so that songs without a
    // matching category are neither touched nor counted.
    return bd.ejecutar(
        "UPDATE canciones SET categoria_id = (SELECT cat.id FROM categorias cat "
        "WHERE cat.nombre = TRIM(canciones.genero) COLLATE NOCASE LIMIT 1) "
        "WHERE categoria_id IS NULL AND TRIM(COALESCE(genero, '')) <> '' AND EXISTS (SELECT 1 FROM "
        "categorias cat WHERE cat.nombre = TRIM(canciones.genero) COLLATE NOCASE)");
  });
}

std::string texto_rechazos(const std::vector<ArchivoRechazado>& rechazados, size_t total) {
  constexpr size_t kNombrados = 5;
  // The singular is for an import of one single file; one refused out of five reads "1 de 5".
  std::string t = rechazados.size() == 1 && total == 1
                      ? "No se importó el archivo: "
                      : fmt::format("No se importaron {} de {} archivos: ", rechazados.size(), total);
  for (size_t i = 0; i < rechazados.size() && i < kNombrados; ++i)
    t += fmt::format("{}{} ({})", i ? "; " : "", nombre_para_mostrar(rechazados[i].ruta), rechazados[i].motivo);
  // With 7 refused of 10, five are named and this adds "; y 2 más".
  if (rechazados.size() > kNombrados) t += fmt::format("; y {} más", rechazados.size() - kNombrados);
  t += rechazados.size() < total ? ". Los demás se importaron." : ".";
  return t;
}

Resultado<std::vector<ArchivoRechazado>> importar_archivos(Contexto& ctx, const std::vector<ArchivoImportacion>& lista,
                                                           unsigned num_hilos) {
  std::vector<ArchivoRechazado> rechazados;
  const size_t N = lista.size();
  if (N == 0) {
    emitir_progreso_importacion(ctx, {0, 0, "", "listo"});
    return rechazados;
  }
  auto abierta = abrir_base(ctx);
  if (!abierta) return fallo(abierta.error());
  Bd& bd = *abierta;

  // Filled before the workers start and only read afterwards, so they share it without a lock.
  std::unordered_map<std::string, Conocido> conocidos;
  try {
    auto s = bd.preparar("SELECT ruta, loudness_lufs, COALESCE(analizado, 0) FROM canciones");
    while (s.paso()) {
      if (s.tipo(0) != SQLITE_TEXT) continue;
      conocidos.emplace(s.texto(0), Conocido{s.real(1), s.entero(2) != 0});
    }
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }

  emitir_progreso_importacion(ctx, {0, N, "", "midiendo"});
  TandaDeHilos tanda(ctx.runtime());
  // The workers keep references to this object, the list and the map, so once one is running,
  // every way out of the function has to join them first.
  Trabajo t(lista, conocidos, ctx);
  std::vector<std::thread> hilos;
  const unsigned W = num_hilos ? num_hilos : hilos_para(kMaxHilosImportacion);
  for (unsigned w = 0; w < W; ++w) {
    try {
      hilos.push_back(lanzar_hilo_de_fondo("importa", [&t] { atender_cola_importacion(t); }));
    } catch (const std::system_error& e) {
      // Fewer workers than asked for share the same queue; with none there is no import.
      if (hilos.empty()) return fallo(texto_hilo_negado(e));
      break;
    }
  }
  // The flag is set under the lock so that a worker about to sleep cannot miss it. The joinable
  // test allows a second call, which happens when the last batch fails after its workers were
  // already joined.
  auto terminar_hilos = [&](bool abortar) {
    if (abortar) {
      std::lock_guard lk(t.m);
      t.abortar = true;
    }
    t.cv.notify_all();
    for (auto& h : hilos)
      if (h.joinable()) h.join();
  };

  // Writing runs here, beside the workers: a batch is committed as soon as it is complete, so a
  // long import neither holds every cover in memory nor loses its finished part to a crash.
  try {
    auto upsert = bd.preparar(kUpsert);
    size_t escritos = 0;
    while (escritos < N) {
      std::vector<std::pair<size_t, std::unique_ptr<EntradaImportacion>>> lote;
      size_t bytes = 0;
      // A batch closes at 200 entries or 32 MiB of covers. The size is tested before taking the
      // next entry, so the last cover may go past the cap and a batch is never empty.
      while (lote.size() < kLoteImportacion && bytes < kBytesLoteImportacion && escritos + lote.size() < N) {
        size_t i = escritos + lote.size();
        std::unique_lock lk(t.m);
        // Waits for this index even if later slots are ready, which keeps rows and rejections in
        // list order.
        t.cv.wait(lk, [&] { return t.ranuras[i] != nullptr; });
        auto e = std::move(t.ranuras[i]);
        // Moves the window on by one: taking slot 0 lets index 64 begin.
        t.tomados = i + 1;
        lk.unlock();
        t.cv.notify_all();
        if (e->etiquetas.caratula) bytes += e->etiquetas.caratula->size();
        lote.emplace_back(i, std::move(e));
      }
      const bool ultimo = escritos + lote.size() == N;
      if (ultimo) {
        // A worker sends its progress after filling its slot. Joining first keeps a late
        // "midiendo" event from arriving after "guardando".
        terminar_hilos(false);
        emitir_progreso_importacion(ctx, {N, N, "", "guardando"});
      }
      // Opened once the batch is complete, so no transaction stays open while a file is being
      // decoded.
      Transaccion tx(bd, Bloqueo::Cediendo);
      for (auto& [i, e] : lote) {
        if (!e->rechazo.empty()) {
          std::fprintf(stderr, "[ORQUIL] No se importó %s: %s\n", lista[i].ruta.c_str(), e->rechazo.c_str());
          rechazados.push_back({lista[i].ruta, std::move(e->rechazo), !e->rechazo_del_proceso});
          // The file's existing row, if it has one, stays as it was. The entry still counts in the
          // batch size, so `escritos` moves past it.
          continue;
        }
        escribir_entrada(bd, upsert, lista[i], *e);
      }
      if (ultimo) {
        // Runs over the whole table, so it also reaches songs from earlier batches, and it is
        // committed together with the last one.
        auto c = asignar_categoria_por_genero(bd);
        if (!c) throw ErrorBd(c.error());
      }
      tx.confirmar();
      escritos += lote.size();
    }
  } catch (const ErrorBd& e) {
    // Workers held by the window would never wake without the abort, and the join would wait for
    // them forever.
    terminar_hilos(true);
    return fallo(e.what());
  } catch (...) {
    // Destroying a thread that is still joinable ends the process, so they are joined before the
    // exception goes on.
    terminar_hilos(true);
    throw;
  }
  emitir_progreso_importacion(ctx, {N, N, "", "listo"});
  return rechazados;
}

// With 3 of 3 files refused, one reason belonging to the process is enough for an error; 3 refused
// for their own reasons, or 2 of 3 for whatever reason, are not a failure.
Resultado<void> fallo_si_nada_entro(const std::vector<ArchivoRechazado>& rechazados, size_t total) {
  if (rechazados.empty() || rechazados.size() < total) return {};
  for (const auto& r : rechazados)
    if (!r.propio) return fallo(texto_rechazos(rechazados, total));
  return {};
}

TextoJson respuesta_importacion(TextoJson canciones, const std::vector<ArchivoRechazado>& rechazados) {
  if (rechazados.empty()) return canciones;
  // JSON text must be UTF-8, so a path with other bytes is answered with replacements and may no
  // longer open the file.
  json lista = json::array();
  for (const auto& r : rechazados)
    lista.push_back(
        {{"ruta", utf8_con_reemplazo(r.ruta)}, {"archivo", nombre_para_mostrar(r.ruta)}, {"motivo", r.motivo}});
  TextoJson t;
  t.texto.reserve(canciones.texto.size() + 64);
  // The song list is already JSON, so it is spliced in as text and not parsed again.
  t.texto += "{\"canciones\":";
  t.texto += canciones.texto;
  t.texto += ",\"rechazados\":";
  t.texto += a_texto(lista);
  t.texto += '}';
  return t;
}

Resultado<ResultadoImportacion> procesar_rutas_importacion(Contexto& ctx, const std::vector<std::string>& rutas) {
  auto lista = construir_lista_importacion(rutas);
  // Batches are committed by the time this returns, so the connection opened below can read the
  // new rows.
  auto r = importar_archivos(ctx, lista);
  if (!r) return fallo(r.error());
  if (auto f = fallo_si_nada_entro(*r, lista.size()); !f) return fallo(f.error());
  ResultadoImportacion hecho;
  hecho.rechazados = std::move(r).valor();
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  std::vector<Cancion>& canciones = hecho.canciones;
  // A file left out is not answered as imported, even when an earlier import stored it.
  std::unordered_set<std::string> fuera;
  for (const auto& x : hecho.rechazados) fuera.insert(x.ruta);
  for (const auto& a : lista) {
    if (fuera.count(a.ruta)) continue;
    try {
      auto s = bd->consultar(std::string(kConsultaCanciones) + kFiltroRuta, a.ruta);
      // A path without a row is skipped, so the answer can hold fewer songs than the list.
      if (!s.paso()) continue;
      auto c = leer_fila_cancion(s);
      if (c) canciones.push_back(std::move(c).valor());
    } catch (const ErrorBd&) {
      // A song that cannot be read back is left out of the answer.
    }
  }
  return hecho;
}

void registrar_comandos_importacion(TablaComandos& t) {
  t.registrar_texto("importar_rutas", TipoComando::AsincronoBloqueante, cambia("biblioteca"), {arg::rutas("rutas")},
                    [](const Args& a, Contexto& ctx) -> Resultado<TextoJson> {
                      auto r = procesar_rutas_importacion(ctx, a.textos("rutas"));
                      if (!r) return fallo(r.error());
                      return respuesta_importacion(texto_canciones(r->canciones), r->rechazados);
                    });
}

}  // namespace orquil
