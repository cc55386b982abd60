#include "shell/servidor.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <sodium.h>

#include "core/aleatorio.hpp"
#include "core/despacho.hpp"
#include "core/rutinas.hpp"
#include "shell/app.hpp"
#include "shell/cola_conexiones.hpp"
#include "shell/pagina.hpp"
#include "shell/parada.hpp"
#include "shell/puente.hpp"

namespace orquil {
namespace {

constexpr const char* kCookie = "orquil_token";
constexpr size_t kPeticionesPorConexion = 1'000'000;
constexpr time_t kSegundosConexionCallada = 60;
// On a stop signal, how long the commands already running get to finish (and so to store what
// they were writing).
constexpr auto kEsperaComandosEnCurso = std::chrono::seconds(10);

std::string valor_cookie(const httplib::Request& req, const std::string& nombre) {
  std::string cookies = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t fin = cookies.find(';', pos);
    if (fin == std::string::npos) fin = cookies.size();
    std::string par = cookies.substr(pos, fin - pos);
    size_t ini = par.find_first_not_of(' ');
    if (ini != std::string::npos) par = par.substr(ini);
    if (par.rfind(nombre + "=", 0) == 0) return par.substr(nombre.size() + 1);
    pos = fin + 1;
  }
  return {};
}

// Whether an Accept-Encoding header admits gzip (a "gzip;q=0" refuses it).
bool acepta_gzip(const std::string& cabecera) {
  size_t pos = 0;
  while (pos < cabecera.size()) {
    size_t fin = cabecera.find(',', pos);
    if (fin == std::string::npos) fin = cabecera.size();
    std::string parte = cabecera.substr(pos, fin - pos);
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

// The library serves each connection on one thread for as long as it stays open: every page holds
// one for its event stream and a few for its kept-alive requests. Twice the processors, never fewer
// than 8, stay ready for the pages of one station PC; more start while every one is taken.
size_t hilos_servidor() { return std::clamp<size_t>(2 * size_t(std::thread::hardware_concurrency()), 8, 24); }
constexpr size_t kMaximoHilosConexiones = 128;

bool igual_tiempo_constante(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One connected page's queue of events, drained by its SSE response.
struct ColaEventos {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> pendientes;
  bool cerrada = false;
};

class Servidor {
 public:
  Servidor(Contexto& ctx, std::shared_ptr<HubEventos> hub, std::string token)
      : ctx_(ctx), hub_(std::move(hub)), token_(std::move(token)) {}

  int correr(uint16_t puerto_pedido) {
    srv_.new_task_queue = [] { return new ColaConexiones(hilos_servidor(), kMaximoHilosConexiones); };
    srv_.set_tcp_nodelay(true);
    // The page asks for several commands a second all day: its connections stay open while it
    // uses them, and one that goes quiet for a minute is closed.
    srv_.set_keep_alive_max_count(kPeticionesPorConexion);
    srv_.set_keep_alive_timeout(kSegundosConexionCallada);
    srv_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return filtrar(req, res);
    });
    srv_.Post(R"(/api/cmd/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      comando(req, res);
    });
    srv_.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { eventos(res); });
    srv_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { pagina(req, res); });

    int puerto = puerto_pedido == 0 ? srv_.bind_to_any_port("127.0.0.1") : (srv_.bind_to_port("127.0.0.1", puerto_pedido) ? puerto_pedido : -1);
    if (puerto < 0) {
      std::fprintf(stderr, "No se pudo abrir el puerto %u en 127.0.0.1\n", unsigned(puerto_pedido));
      return 1;
    }
    puerto_ = puerto;
    std::printf("http://127.0.0.1:%d/?t=%s\n", puerto, token_.c_str());
    std::fflush(stdout);
    return srv_.listen_after_bind() ? 0 : 1;
  }

  // From any thread: takes no more commands, stops listening, and waits (for a while) for the
  // commands already running to answer.
  void detener() {
    std::unique_lock lk(en_curso_m_);
    parando_ = true;
    srv_.stop();
    en_curso_cv_.wait_for(lk, kEsperaComandosEnCurso, [&] { return en_curso_ == 0; });
  }

 private:
  // Host must name this loopback port; a browser's Origin must be this same server. /api needs the
  // token. A refused request runs nothing.
  httplib::Server::HandlerResponse filtrar(const httplib::Request& req, httplib::Response& res) {
    const std::string esperado_ip = "127.0.0.1:" + std::to_string(puerto_);
    const std::string esperado_local = "localhost:" + std::to_string(puerto_);
    std::string host = req.get_header_value("Host");
    if (host != esperado_ip && host != esperado_local) {
      return rechazar(res, 421, "Host no permitido");
    }
    if (req.has_header("Origin")) {
      std::string origen = req.get_header_value("Origin");
      if (origen != "http://" + esperado_ip && origen != "http://" + esperado_local)
        return rechazar(res, 403, "Origen no permitido");
    }
    if (req.path.rfind("/api/", 0) == 0) {
      std::string t = req.get_header_value("X-Orquil-Token");
      if (t.empty()) t = valor_cookie(req, kCookie);
      if (!igual_tiempo_constante(t, token_)) return rechazar(res, 403, "Falta el permiso de acceso");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  static httplib::Server::HandlerResponse rechazar(httplib::Response& res, int estado, const char* texto) {
    res.status = estado;
    res.set_content(a_texto(json{{"ok", false}, {"error", texto}}), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }

  void comando(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(en_curso_m_);
      if (parando_) {
        rechazar(res, 503, "ORQUIL se está cerrando");
        return;
      }
      ++en_curso_;
    }
    struct Fin {
      Servidor* s;
      ~Fin() {
        std::lock_guard lk(s->en_curso_m_);
        if (--s->en_curso_ == 0) s->en_curso_cv_.notify_all();
      }
    } fin{this};
    const std::string nombre = req.matches[1];
    Carga carga = json::object();
    std::string tipo = req.get_header_value("Content-Type");
    if (tipo.rfind("application/octet-stream", 0) == 0) {
      carga = BytesCrudos{req.body};
    } else if (!req.body.empty()) {
      auto doc = parsear_json_estricto(req.body);
      if (!doc) {
        responder(res, fallo("JSON inválido: " + doc.error()));
        return;
      }
      carga = std::move(doc).valor();
    }
    if (nombre.rfind(kPrefijoShell, 0) == 0) {
      auto r = atender_shell_comun(nombre);
      responder(res, r ? std::move(*r) : fallo(kTextoSoloVentana));
      return;
    }
    responder(res, ejecutar_comando_respuesta(ctx_, nombre, std::move(carga)));
  }

  // The body is sent from the one string it was written into (set_content would copy it).
  static void responder(httplib::Response& res, Resultado<Respuesta> r) {
    auto cuerpo = std::make_shared<std::string>(sobre_respuesta(std::move(r)));
    res.set_content_provider(cuerpo->size(), "application/json; charset=utf-8",
                             [cuerpo](size_t desde, size_t largo, httplib::DataSink& sink) {
                               return sink.write(cuerpo->data() + desde, largo);
                             });
  }

  void eventos(httplib::Response& res) {
    auto cola = std::make_shared<ColaEventos>();
    int id = hub_->suscribir([cola](const std::string& nombre, const json& carga) {
      std::string msg = "event: " + nombre + "\ndata: " + a_texto(carga) + "\n\n";
      std::lock_guard lk(cola->m);
      if (cola->pendientes.size() < 10000) cola->pendientes.push_back(std::move(msg));
      cola->cv.notify_one();
    });
    auto hub = hub_;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [cola](size_t, httplib::DataSink& sink) {
          std::unique_lock lk(cola->m);
          if (cola->pendientes.empty()) {
            cola->cv.wait_for(lk, std::chrono::seconds(15), [&] { return !cola->pendientes.empty(); });
          }
          std::deque<std::string> lote;
          lote.swap(cola->pendientes);
          lk.unlock();
          if (lote.empty()) {
            static const std::string latido = ": latido\n\n";
            return sink.write(latido.data(), latido.size());
          }
          for (auto& m : lote)
            if (!sink.write(m.data(), m.size())) return false;
          return true;
        },
        [hub, id](bool) { hub->desuscribir(id); });
    // The first bytes open the stream on the client at once.
    std::lock_guard lk(cola->m);
    cola->pendientes.push_back(": conectado\n\n");
  }

  void pagina(const httplib::Request& req, httplib::Response& res) {
    std::string ruta = req.matches[1];
    if (req.has_param("t")) {
      std::string t = req.get_param_value("t");
      if (igual_tiempo_constante(t, token_)) {
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
      }
    }
    auto archivo = buscar_archivo_pagina(ruta);
    if (!archivo) {
      res.status = 404;
      res.set_content("No encontrado", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (archivo->gzip) {
      res.set_header("Vary", "Accept-Encoding");
      if (acepta_gzip(req.get_header_value("Accept-Encoding"))) {
        res.set_header("Content-Encoding", "gzip");
      } else {
        auto crudo = descomprimir_gzip(archivo->datos);
        if (!crudo) {
          res.status = 500;
          res.set_content(crudo.error(), "text/plain; charset=utf-8");
          return;
        }
        archivo->datos = std::move(crudo).valor();
      }
    }
    // A sized content provider: the library compresses bodies on its own, and must never
    // compress again what is already gzip.
    auto datos = std::make_shared<std::string>(std::move(archivo->datos));
    res.set_content_provider(datos->size(), archivo->mime,
                             [datos](size_t desde, size_t largo, httplib::DataSink& sink) {
                               return sink.write(datos->data() + desde, largo);
                             });
  }

  Contexto& ctx_;
  std::shared_ptr<HubEventos> hub_;
  std::string token_;
  int puerto_ = 0;
  std::mutex en_curso_m_;
  std::condition_variable en_curso_cv_;
  int en_curso_ = 0;
  bool parando_ = false;
  httplib::Server srv_;
};

}  // namespace

int ejecutar_modo_servidor(uint16_t puerto) {
  // Before any thread starts, so that none of them takes a stop signal's default action.
  auto senales = bloquear_senales_de_parada();
  if (!senales) std::fprintf(stderr, "[ORQUIL] %s\n", senales.error().c_str());
  auto carpeta = resolver_carpeta_datos();
  if (!carpeta) {
    std::fprintf(stderr, "%s\n", carpeta.error().c_str());
    return 1;
  }
  auto token = generar_bytes_aleatorios(24);
  if (!token) {
    std::fprintf(stderr, "%s\n", token.error().c_str());
    return 1;
  }
  auto hub = std::make_shared<HubEventos>();
  auto ctx = crear_contexto(*carpeta, hub);
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
  Servidor s(*ctx, hub, bytes_a_hex(*token));
  // A service manager stops the program the way closing the window does.
  if (senales)
    vigilar_senales_de_parada(*senales, [&s, &ctx = *ctx] {
      s.detener();
      cerrar_aplicacion(ctx);
      std::fflush(nullptr);
      std::_Exit(0);
    });
  int rc = s.correr(puerto);
  cerrar_aplicacion(*ctx);
  std::fflush(stdout);
  std::_Exit(rc);
}

}  // namespace orquil
