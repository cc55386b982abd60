/*
 * Takes a command from its name to one answer. The form of despachar_comando given a Carga wraps
 * it in a reader and joins the LeerCarga form, which looks the name up and hands a job to the lane
 * of the command's kind. That job reads the arguments, runs correr, answers, and then emits the
 * change events. The two ejecutar forms sit on top and block on a promise until the answer
 * arrives.
 */
#include "core/despacho.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <system_error>

#include "core/bd.hpp"
#include "core/biblioteca_diferida.hpp"
#include "core/hilos.hpp"

namespace orquil {

Contexto::Contexto(std::filesystem::path carpeta_datos, std::shared_ptr<Emisor> emisor)
    : carpeta_datos_(std::move(carpeta_datos)), emisor_(std::move(emisor)) {}

namespace {

// Decode, run, and turn anything that escapes into one answer: a command never crashes the
// program and never goes unanswered.
Resultado<Respuesta> correr(const Comando& c, const Carga& carga, Contexto& ctx) {
  // std::system_error derives from std::exception, so its handler has to stand before the general
  // one, or a refused thread would lose its own text.
  try {
    auto args = decodificar_args(c, carga);
    if (!args) return fallo(args.error());
    if (c.manejador_texto) return c.manejador_texto(*args, ctx);
    return c.manejador(*args, ctx);
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  } catch (const std::system_error& e) {
    if (es_hilo_negado(e)) return fallo(texto_hilo_negado(e));
    return fallo(fmt::format("Error interno en {}: {}", c.nombre, e.what()));
  } catch (const std::exception& e) {
    return fallo(fmt::format("Error interno en {}: {}", c.nombre, e.what()));
  } catch (...) {
    return fallo(fmt::format("Error interno en {}", c.nombre));
  }
}

}  // namespace

bool despachar_comando(Contexto& ctx, std::string_view nombre, Carga carga, Responder responder) {
  // The reader moves carga out, so it can be called once; mutable lets the lambda change its own
  // copy.
  return despachar_comando(
      ctx, nombre, LeerCarga([carga = std::move(carga)]() mutable -> Resultado<Carga> { return std::move(carga); }),
      std::move(responder));
}

bool despachar_comando(Contexto& ctx, std::string_view nombre, LeerCarga leer, Responder responder) {
  const Comando* c = ctx.tabla().buscar(nombre);
  if (!c) return false;
  if (!c->solo_linea_de_comando.empty() && !ctx.en_linea_de_comando()) {
    responder(fallo(c->solo_linea_de_comando));
    return true;
  }
  // Shared between the job and the catch below: trabajo is moved away, and a refused thread must
  // still be answered.
  auto respuesta = std::make_shared<Responder>(std::move(responder));
  auto trabajo = [c, leer = std::move(leer), respuesta, &ctx]() {
    const ComandoEnCurso en_curso;
    Resultado<Carga> carga = fallo("");
    try {
      carga = leer();
    } catch (const std::exception& e) {
      carga = fallo(fmt::format("Error interno en {}: {}", c->nombre, e.what()));
    }
    if (!carga) return (*respuesta)(fallo(carga.error()));
    auto r = correr(*c, *carga, ctx);
    // Announced only once the change is stored (handlers commit before answering).
    bool cambio = r.ok();
    (*respuesta)(std::move(r));
    // cambio was taken before r was moved into the answer; a failed command emits nothing.
    if (cambio)
      for (const auto& que : c->cambios) ctx.emisor().emitir("orquil://cambio", json{{"que", que}});
  };
  try {
    ctx.runtime().en_carril(c->tipo, std::move(trabajo));
  } catch (const std::system_error& e) {
    // The lane had no thread yet and the system refused one, so the job never ran: this command
    // fails, and the lanes that have their threads, and the engine, go on.
    if (!es_hilo_negado(e)) throw;
    (*respuesta)(fallo(texto_hilo_negado(e)));
  }
  return true;
}

Resultado<Respuesta> ejecutar_comando_respuesta(Contexto& ctx, std::string_view nombre, Carga carga) {
  // std::function needs a copyable callable and std::promise only moves, so the lambda holds it
  // through a shared_ptr.
  auto promesa = std::make_shared<std::promise<Resultado<Respuesta>>>();
  auto futuro = promesa->get_future();
  bool hallado = despachar_comando(ctx, nombre, std::move(carga),
                                   [promesa](Resultado<Respuesta> r) { promesa->set_value(std::move(r)); });
  // Has to come before get(): no responder runs for an unknown name, and with promesa still alive
  // here the wait would never end.
  if (!hallado) return fallo(texto_comando_desconocido(nombre));
  return completar(futuro.get());
}

Resultado<json> ejecutar_comando(Contexto& ctx, std::string_view nombre, Carga carga) {
  auto r = ejecutar_comando_respuesta(ctx, nombre, std::move(carga));
  if (!r) return fallo(r.error());
  try {
    return std::move(r).valor().valor();
  } catch (const json::exception& e) {
    return fallo(fmt::format("Error interno en {}: {}", nombre, e.what()));
  }
}

}  // namespace orquil
