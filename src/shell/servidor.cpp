#include "shell/servidor.hpp"
#include "shell/token_servidor.hpp"

#include <sodium.h>
#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "audio/decodificador.hpp"
#include "core/aleatorio.hpp"
#include "core/despacho.hpp"
#include "core/errores_sistema.hpp"
#include "core/hilos.hpp"
#include "core/rutinas.hpp"
#include "shell/app.hpp"
#include "shell/pagina.hpp"
#include "shell/parada.hpp"
#include "shell/puente.hpp"
#include "shell/servidor_http.hpp"

namespace orquil {
namespace {

constexpr const char* kCookie = "orquil_token";
constexpr const char* kTipoJson = "application/json; charset=utf-8";
// A body this small is read on the server's own thread; a larger one on its command's lane, so
// that the other connections never wait while a long list is parsed, and the command waits behind
// nothing but its own lane's work.
constexpr size_t kCuerpoQueSeLeeEnElServidor = 64u << 10;
constexpr const char* kTextoCerrando = "ORQUIL se está cerrando";
using Reloj = std::chrono::steady_clock;
// A stop completes within its limit counted from the signal, everything after it included: the
// server's share ends early enough for the closing (streams, database connections, the journal) and
// for the process's own end on a loaded machine. That end was measured: with every processor busy
// the lowered threads took a second or more to be given one each and go, and the memory half a
// second more to be given back.
constexpr auto kLimiteDeParada = std::chrono::seconds(10);
constexpr auto kHolguraDeParada = std::chrono::milliseconds(2500);
// Of that, what ending the lowered threads may take; the rest is the process's own end.
constexpr auto kFinDeLosBajados = std::chrono::milliseconds(1750);
// What a writer of an answer in pieces, cut at the server's end, is given to notice it.
constexpr auto kEsperaEscritores = std::chrono::milliseconds(500);

std::string valor_cookie(std::string_view cookies, const std::string& nombre) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t fin = cookies.find(';', pos);
    if (fin == std::string::npos) fin = cookies.size();
    std::string_view par = cookies.substr(pos, fin - pos);
    size_t ini = par.find_first_not_of(' ');
    if (ini != std::string::npos) par = par.substr(ini);
    if (par.size() > nombre.size() && par.substr(0, nombre.size()) == nombre && par[nombre.size()] == '=')
      return std::string(par.substr(nombre.size() + 1));
    pos = fin + 1;
  }
  return {};
}

// Whether an Accept-Encoding header admits gzip (a "gzip;q=0" refuses it).
bool acepta_gzip(std::string_view cabecera) {
  size_t pos = 0;
  while (pos < cabecera.size()) {
    size_t fin = cabecera.find(',', pos);
    if (fin == std::string::npos) fin = cabecera.size();
    std::string parte(cabecera.substr(pos, fin - pos));
    pos = fin + 1;
    std::string codif = parte.substr(0, parte.find(';'));
    codif.erase(0, codif.find_first_not_of(" \t"));
    codif.erase(codif.find_last_not_of(" \t") + 1);
    if (codif != "gzip" && codif != "*") continue;
    auto q = parte.find("q=");
    return q == std::string::npos || std::strtod(parte.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

bool igual_tiempo_constante(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string texto_fallo(const char* texto) { return a_texto(json{{"ok", false}, {"error", texto}}); }

class Servidor {
 public:
  Servidor(Contexto& ctx, std::shared_ptr<HubEventos> hub, std::string token)
      : ctx_(ctx),
        hub_(std::move(hub)),
        token_(std::move(token)),
        http_([this](const PeticionRecibida& p, size_t largo_cuerpo) { return filtrar(p, largo_cuerpo); },
              [this](PeticionRecibida p, Contestacion c) { atender(std::move(p), std::move(c)); }) {}

  Resultado<int> abrir(uint16_t puerto_pedido) {
    auto puerto = http_.abrir(puerto_pedido);
    if (puerto) puerto_ = *puerto;
    return puerto;
  }

  // Once the loop is over every connection is closed, so each writer of an answer in pieces stops
  // at its next piece; one still reading its rows then is given a little more, never past the stop.
  void correr() {
    http_.correr();
    std::unique_lock lk(escritores_->m);
    const auto hasta = escritores_->parar_hasta == Reloj::time_point::max()
                           ? Reloj::time_point::max()
                           : escritores_->parar_hasta + kEsperaEscritores;
    escritores_->cv.wait_until(lk, hasta, [this] { return escritores_->activos == 0; });
  }

  // From any thread: no more requests; correr() comes back once those in progress are answered, or
  // at `hasta` with what is left cut.
  void detener(Reloj::time_point hasta) {
    {
      std::lock_guard lk(escritores_->m);
      escritores_->parando = true;
      escritores_->parar_hasta = hasta;
    }
    escritores_->cv.notify_all();
    http_.detener(hasta);
  }

 private:
  // Host must name this loopback port; a browser's Origin must be this same server. /api needs the
  // token; the page's files are only read, so nothing else may bring a body. Judged on the head
  // alone: a refused request's body is never read, and nothing runs.
  std::optional<RechazoHttp> filtrar(const PeticionRecibida& p, size_t largo_cuerpo) const {
    const std::string esperado_ip = "127.0.0.1:" + std::to_string(puerto_);
    const std::string esperado_local = "localhost:" + std::to_string(puerto_);
    std::string_view host = p.cabecera("Host");
    if (host != esperado_ip && host != esperado_local) return RechazoHttp{421, kTipoJson, texto_fallo("Host no permitido")};
    if (p.tiene("Origin")) {
      std::string_view origen = p.cabecera("Origin");
      if (origen != "http://" + esperado_ip && origen != "http://" + esperado_local)
        return RechazoHttp{403, kTipoJson, texto_fallo("Origen no permitido")};
    }
    if (p.ruta.starts_with("/api/")) {
      std::string t(p.cabecera("X-Orquil-Token"));
      if (t.empty()) t = valor_cookie(p.cabecera("Cookie"), kCookie);
      if (!igual_tiempo_constante(t, token_))
        return RechazoHttp{403, kTipoJson, texto_fallo("Falta el permiso de acceso")};
    } else if (p.metodo != "GET") {
      return RechazoHttp{405, kTipoJson, texto_fallo("Método no permitido")};
    } else if (largo_cuerpo > 0) {
      return RechazoHttp{400, kTipoJson, texto_fallo("Esta petición no lleva cuerpo")};
    }
    return std::nullopt;
  }

  void atender(PeticionRecibida p, Contestacion c) {
    constexpr std::string_view kComandos = "/api/cmd/";
    if (p.ruta.starts_with(kComandos)) {
      std::string nombre = p.ruta.substr(kComandos.size());
      if (p.metodo != "POST") return c.responder(405, kTipoJson, texto_fallo("Los comandos se piden con POST"));
      if (nombre.empty() || nombre.find('/') != std::string::npos)
        return c.responder(404, kTipoJson, texto_fallo("No encontrado"));
      return comando(nombre, std::move(p), std::move(c));
    }
    if (p.metodo != "GET") return c.responder(405, kTipoJson, texto_fallo("Método no permitido"));
    if (p.ruta == "/api/events") return eventos(std::move(c));
    if (p.ruta.starts_with("/")) return pagina(p, std::move(c));
    c.responder(404, "text/plain; charset=utf-8", std::string("No encontrado"));
  }

  static Resultado<Carga> leer_carga(bool crudo, std::string cuerpo) {
    if (crudo) return Carga(BytesCrudos{std::move(cuerpo)});
    if (cuerpo.empty()) return Carga(json::object());
    auto doc = parsear_json_estricto(cuerpo);
    if (!doc) return fallo("JSON inválido: " + doc.error());
    return Carga(std::move(doc).valor());
  }

  void comando(const std::string& nombre, PeticionRecibida p, Contestacion c) {
    const bool crudo = p.cabecera("Content-Type").starts_with("application/octet-stream");
    const bool corto = p.cuerpo.size() <= kCuerpoQueSeLeeEnElServidor;
    if (nombre.rfind(kPrefijoShell, 0) == 0) {
      auto atender = [this, nombre, crudo, cuerpo = std::move(p.cuerpo), c]() mutable {
        auto carga = leer_carga(crudo, std::move(cuerpo));
        if (!carga) return responder(escritores_, c, fallo(carga.error()));
        auto r = atender_shell_comun(nombre);
        responder(escritores_, c, r ? std::move(*r) : fallo(kTextoSoloVentana));
      };
      if (corto) return atender();
      try {
        ctx_.runtime().en_carril(TipoComando::Asincrono, std::move(atender));
      } catch (const std::system_error& e) {
        if (!es_hilo_negado(e)) throw;
        responder(escritores_, c, fallo(texto_hilo_negado(e)));
      }
      return;
    }
    // The writers' count, not the server: an answer may come after the server is gone.
    Responder responde = [e = escritores_, c](Resultado<Respuesta> r) mutable { responder(e, c, std::move(r)); };
    bool hallado;
    if (corto) {
      auto carga = leer_carga(crudo, std::move(p.cuerpo));
      if (!carga) return responder(escritores_, c, fallo(carga.error()));
      hallado = despachar_comando(ctx_, nombre, std::move(carga).valor(), std::move(responde));
    } else {
      const SinTraspaso en_su_carril;
      hallado = despachar_comando(ctx_, nombre,
                                  LeerCarga([crudo, cuerpo = std::make_shared<std::string>(std::move(p.cuerpo))] {
                                    return leer_carga(crudo, std::move(*cuerpo));
                                  }),
                                  std::move(responde));
    }
    if (!hallado) responder(escritores_, c, fallo(texto_comando_desconocido(nombre)));
  }

  // The writers of answers in pieces still running. Each reads the database while its client takes
  // the answer, so a client that stops reading keeps a database connection (the file and its
  // journal) open: only so many read at once, out of the descriptors the program keeps for itself,
  // and the others wait their turn (holding no connection), so that however many clients stall, the
  // database, the files the engine plays and the streams still have theirs.
  struct Escritores {
    explicit Escritores(size_t maximo) : maximo_leyendo(maximo) {}
    std::mutex m;
    std::condition_variable cv;
    int activos = 0;
    size_t leyendo = 0;
    const size_t maximo_leyendo;
    bool parando = false;
    Reloj::time_point parar_hasta = Reloj::time_point::max();
  };
  // A writer's turn to read; false when the server stops first.
  static bool turno_de_lectura(Escritores& e) {
    std::unique_lock lk(e.m);
    e.cv.wait(lk, [&] { return e.parando || e.leyendo < e.maximo_leyendo; });
    if (e.parando) return false;
    ++e.leyendo;
    return true;
  }
  static void fin_de_lectura(Escritores& e) {
    {
      std::lock_guard lk(e.m);
      --e.leyendo;
    }
    e.cv.notify_all();
  }
  // Two descriptors for each reader (the file and its journal), out of an eighth of the program's.
  static size_t lectores_a_la_vez() { return std::clamp<size_t>(descriptores_del_programa() / 8, 2, 64); }

  static void responder(const std::shared_ptr<Escritores>& e, Contestacion& c, Resultado<Respuesta> r) {
    if (r && r->en_piezas()) return responder_en_piezas(e, c, std::move(r).valor());
    c.responder(200, kTipoJson, sobre_respuesta(std::move(r)));
  }

  // An answer in pieces is written on a thread of its own, at the pace its client reads it: a
  // client that stops reading holds that thread only (until the write time drops it), never the
  // lane or the pool that ran the command.
  static void responder_en_piezas(const std::shared_ptr<Escritores>& escritores, Contestacion& c, Respuesta r) {
    {
      std::lock_guard lk(escritores->m);
      ++escritores->activos;
    }
    auto soltar = [e = escritores] {
      std::lock_guard lk(e->m);
      if (--e->activos == 0) e->cv.notify_all();
    };
    try {
      lanzar_hilo_suelto_de_fondo("piezas", [c, r = std::move(r), soltar, e = escritores]() mutable {
        if (turno_de_lectura(*e)) {
          escribir_en_piezas(c, r);
          fin_de_lectura(*e);
        } else {
          c.responder(200, kTipoJson, sobre_respuesta(fallo(kTextoCerrando)));
        }
        soltar();
      });
    } catch (const std::system_error& e) {
      soltar();
      if (!es_hilo_negado(e)) throw;
      c.responder(200, kTipoJson, sobre_respuesta(fallo(texto_hilo_negado(e))));
    }
  }

  // Each piece goes out as it is written. A failure before the first piece is answered as any
  // other; after it, the answer is cut short.
  static void escribir_en_piezas(Contestacion& c, const Respuesta& r) {
    auto piezas = c.en_piezas(kTipoJson);
    std::string texto;
    auto hecho = sobre_en_piezas(r, texto, [&piezas](std::string& p) { return piezas.enviar(p); });
    if (hecho) return piezas.terminar(texto);
    if (piezas.empezada()) return piezas.cortar();
    c.responder(200, kTipoJson, sobre_respuesta(fallo(hecho.error())));
  }

  void eventos(Contestacion c) {
    // Subscribed before the stream's head goes out: a page that has seen its stream open and then
    // reads a copy of anything cannot miss a change made in between. What arrives before the
    // stream is in place waits for it.
    struct Suscripcion {
      std::mutex m;
      std::shared_ptr<FlujoHttp> flujo;
      std::vector<std::string> antes;
    };
    auto sus = std::make_shared<Suscripcion>();
    int id = hub_->suscribir([sus](const std::string& nombre, const json& carga) {
      std::string msg = "event: " + nombre + "\ndata: " + a_texto(carga) + "\n\n";
      std::lock_guard lk(sus->m);
      if (sus->flujo)
        sus->flujo->enviar(std::move(msg));
      else
        sus->antes.push_back(std::move(msg));
    });
    auto hub = hub_;
    auto flujo = c.abrir_flujo("text/event-stream", "Cache-Control: no-cache\r\n", ": latido\n\n",
                               std::chrono::seconds(15), [hub, id] { hub->desuscribir(id); });
    std::lock_guard lk(sus->m);
    // The first bytes open the stream on the client at once.
    if (!flujo->enviar(": conectado\n\n")) {
      hub_->desuscribir(id);
      return;
    }
    for (auto& m : sus->antes) flujo->enviar(std::move(m));
    sus->antes.clear();
    sus->flujo = std::move(flujo);
  }

  void pagina(const PeticionRecibida& p, Contestacion c) {
    std::string extra = "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n";
    if (auto t = p.parametro("t"); t && igual_tiempo_constante(*t, token_))
      extra += std::string("Set-Cookie: ") + kCookie + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict\r\n";
    auto archivo = buscar_archivo_pagina(std::string_view(p.ruta).substr(1));
    if (!archivo) return c.responder(404, "text/plain; charset=utf-8", std::string("No encontrado"), extra);
    if (archivo->gzip) {
      extra += "Vary: Accept-Encoding\r\n";
      if (acepta_gzip(p.cabecera("Accept-Encoding"))) {
        extra += "Content-Encoding: gzip\r\n";
      } else {
        return pagina_inflada(p.ruta, std::move(*archivo), std::move(extra), std::move(c));
      }
    }
    c.responder(200, archivo->mime, std::move(archivo->datos), extra);
  }

  // A client that does not take gzip gets the file inflated once, on a worker: inflating on the
  // server's thread would hold up every other client meanwhile.
  void pagina_inflada(const std::string& ruta, ArchivoPagina archivo, std::string extra, Contestacion c) {
    {
      std::lock_guard lk(m_inflados_);
      if (auto it = inflados_.find(ruta); it != inflados_.end())
        return c.responder(200, archivo.mime, it->second, extra);
    }
    try {
      ctx_.runtime().en_carril(TipoComando::Asincrono, [this, ruta, archivo = std::move(archivo), extra, c]() mutable {
        auto crudo = descomprimir_gzip(archivo.datos);
        if (!crudo) return c.responder(500, "text/plain; charset=utf-8", crudo.error(), extra);
        auto datos = std::make_shared<const std::string>(std::move(crudo).valor());
        {
          std::lock_guard lk(m_inflados_);
          inflados_.emplace(ruta, datos);
        }
        c.responder(200, archivo.mime, std::move(datos), extra);
      });
    } catch (const std::system_error& e) {
      if (!es_hilo_negado(e)) throw;
      c.responder(503, "text/plain; charset=utf-8", texto_hilo_negado(e), extra);
    }
  }

  Contexto& ctx_;
  std::shared_ptr<Escritores> escritores_ = std::make_shared<Escritores>(lectores_a_la_vez());
  std::shared_ptr<HubEventos> hub_;
  std::string token_;
  int puerto_ = 0;
  std::mutex m_inflados_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> inflados_;  // by path
  ServidorHttp http_;
};

// Every connection takes a descriptor: the server takes all the system lets it have, so that it
// is the connection ceiling, not the descriptors, that bounds them.
void subir_limite_de_archivos() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &l) != 0)
    std::fprintf(stderr, "[ORQUIL] No se pudo subir el límite de archivos abiertos: %s\n",
                 texto_error_sistema(errno).c_str());
}

}  // namespace

struct ServidorPagina::Interno {
  Interno(Contexto& ctx, std::shared_ptr<HubEventos> hub, std::string token)
      : s(ctx, std::move(hub), std::move(token)) {}
  Servidor s;
};

ServidorPagina::ServidorPagina(Contexto& ctx, std::shared_ptr<HubEventos> hub, std::string token)
    : i_(std::make_unique<Interno>(ctx, std::move(hub), std::move(token))) {}
ServidorPagina::~ServidorPagina() = default;
Resultado<int> ServidorPagina::abrir(uint16_t puerto) { return i_->s.abrir(puerto); }
void ServidorPagina::correr() { i_->s.correr(); }
void ServidorPagina::detener(std::chrono::steady_clock::time_point hasta) { i_->s.detener(hasta); }

int ejecutar_modo_servidor(uint16_t puerto, bool token_nuevo) {
  subir_limite_de_archivos();
  // Before any thread starts, so that none of them takes a stop signal's default action.
  auto senales = bloquear_senales_de_parada();
  if (!senales) std::fprintf(stderr, "[ORQUIL] %s\n", senales.error().c_str());
  auto carpeta = resolver_carpeta_datos();
  if (!carpeta) {
    std::fprintf(stderr, "%s\n", carpeta.error().c_str());
    return 1;
  }
  // The token the last run printed, so a page left open goes on; a new one when asked for.
  auto token = token_del_servidor(*carpeta, token_nuevo);
  if (!token) {
    std::fprintf(stderr, "%s\n", token.error().c_str());
    return 1;
  }
  auto hub = std::make_shared<HubEventos>();
  auto ctx = crear_contexto(*carpeta, hub);
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
  // The decoder's libraries (FFmpeg and the hundred it pulls in) load now, in the background, so
  // the first play does not carry them; one object at a time, so a lane that starts its thread
  // meanwhile is not held back for them all. Only the station's own modes do it: a process that
  // lives a moment (one command, a test) loads them with its first file, if it has one.
  precargar_decodificador();
  const std::string permiso = *token;
  ServidorPagina s(*ctx, hub, permiso);
  // A service manager stops the program the way closing the window does: no new requests, those
  // in progress answered, then the closing step, all within the stop's limit from the signal.
  std::atomic<Reloj::rep> parar_hasta{Reloj::time_point::max().time_since_epoch().count()};
  if (senales)
    vigilar_senales_de_parada(*senales, [&s, &parar_hasta] {
      const auto hasta = Reloj::now() + kLimiteDeParada - kHolguraDeParada;
      parar_hasta.store(hasta.time_since_epoch().count());
      s.detener(hasta - kTiempoDelCierre - kEsperaEscritores);
    });
  int rc = 0;
  if (auto abierto = s.abrir(puerto); !abierto) {
    std::fprintf(stderr, "No se pudo abrir el puerto %u en 127.0.0.1 (%s)\n", unsigned(puerto),
                 abierto.error().c_str());
    rc = 1;
  } else {
    std::printf("http://127.0.0.1:%d/?t=%s\n", *abierto, permiso.c_str());
    std::fflush(stdout);
    s.correr();
  }
  Reloj::time_point hasta{Reloj::duration(parar_hasta.load())};
  if (hasta != Reloj::time_point::max()) {
    cerrar_aplicacion(*ctx, hasta);
  } else {
    cerrar_aplicacion(*ctx);
    hasta = Reloj::now();
  }
  terminar_proceso(rc, hasta + kFinDeLosBajados);
}

}  // namespace orquil
