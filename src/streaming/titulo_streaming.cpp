/*
 * Builds and sends the HTTP request that changes the title shown by a SHOUTcast or Icecast server.
 * The building step is separate from the sending step, so the request can be examined without a
 * network. Sending reduces the reply to success for any 2xx and an error text otherwise.
 */
#include "streaming/titulo_streaming.hpp"

#include <fmt/format.h>

#include "core/codificacion.hpp"
#include "core/rutinas.hpp"
#include "streaming/url_streaming.hpp"

namespace orquil {

// The server kind decides where the password travels: in the query for SHOUTcast, in a Basic
// authorization header otherwise. Version 2 also gets the stream id, because one such server can
// carry several streams.
Resultado<PeticionHttp> pedido_titulo_streaming(const ConfigStreaming& c, const std::string& titulo) {
  std::string host = recortar_espacios(c.servidor);
  PeticionHttp p;
  // Starts as a failure only because a result needs some initial value; both branches replace it.
  Resultado<std::string> url = fallo("");
  if (es_shoutcast(c.tipo)) {
    ParesConsulta q = {{"pass", c.clave}, {"mode", "updinfo"}, {"song", titulo}};
    if (es_shoutcast2(c.tipo)) q.emplace_back("sid", std::to_string(sid_efectivo(c.sid)));
    url = armar_url("http", host, c.puerto, "/admin.cgi", q);
    p.cabeceras = {{"User-Agent", "Mozilla/5.0 (ORQUIL)"}};
  } else {
    // Icecast reads the title as Latin-1 unless told otherwise; the page sends UTF-8.
    url = armar_url("http", host, c.puerto, "/admin/metadata",
                    {{"mount", montaje_icecast(c.montaje)}, {"mode", "updinfo"}, {"song", titulo}, {"charset", "UTF-8"}});
    p.cabeceras = {{"Authorization", "Basic " + codificar_base64(usuario_fuente(c.usuario) + ":" + c.clave)}};
  }
  if (!url) return fallo(url.error());
  p.url = std::move(url).valor();
  return p;
}

// The same limit covers connecting and the whole exchange, so a dead server holds the caller for
// about `espera` at most.
Resultado<void> actualizar_titulo_streaming(const ConfigStreaming& c, const std::string& titulo,
                                            std::chrono::milliseconds espera) {
  OpcionesHttp o;
  o.total = espera;
  o.conexion = espera;
  o.seguir_redirecciones = false;  // the password rides in the query or the header
  auto cliente = ClienteHttp::crear(o);
  if (!cliente) return fallo(cliente.error());
  auto p = pedido_titulo_streaming(c, titulo);
  if (!p) return fallo(p.error());
  auto r = cliente->enviar(*p);
  if (!r) return fallo(fmt::format("No se pudo mandar el título: {}", r.error()));
  if (r->estado >= 200 && r->estado <= 299) return {};
  return fallo(fmt::format("El servidor no aceptó el título ({})", texto_estado_http(r->estado)));
}

}  // namespace orquil
