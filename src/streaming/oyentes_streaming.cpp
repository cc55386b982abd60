/*
 * Asks a streaming server over HTTP how many listeners it has, trying one status page after
 * another until one yields a count. obtener_oyentes gets the order from metodos_oyentes and runs
 * each method on a shared Consulta; each method answers with an Intento, and the first count wins.
 * VuelosOyentes::obtener wraps this so that simultaneous calls with the same key share one run and
 * its result.
 */
#include "streaming/oyentes_streaming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "core/http_cliente.hpp"
#include "core/rutinas.hpp"
#include "streaming/url_streaming.hpp"

namespace orquil {

json a_json(const ConteoOyentes& c) {
  return json{{"oyentes", c.oyentes}, {"pico", c.pico ? json(*c.pico) : json(nullptr)}, {"metodo", c.metodo}};
}

namespace {

// The whole text must be digits after an optional plus: "+12" gives 12, while "", "-1", "12a" and
// numbers beyond 64 bits give no value.
std::optional<uint64_t> numero_de_texto(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t v = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint64_t> leer_entero_json(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return std::max<int64_t>(v.get<int64_t>(), 0);
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Written as a negation so that NaN also ends up as 0.
    if (!(d > 0)) return 0;
    // As a double this literal rounds to 2^64, the first value that does not fit; casting it would
    // be undefined.
    if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(std::trunc(d));
  }
  if (v.is_string()) return numero_de_texto(recortar_espacios(v.get<std::string>()));
  return std::nullopt;
}

// "live", "/live" and "/live/" all become "/live". Blank or slashes alone become "/", which the
// methods below treat as no mount given.
std::string normalizar_montaje(std::string_view montaje) {
  std::string m = recortar_espacios(montaje);
  while (!m.empty() && m.back() == '/') m.pop_back();
  if (m.empty() || m.front() != '/') m.insert(m.begin(), '/');
  return m;
}

std::vector<std::string> metodos_oyentes(std::string_view tipo, const std::optional<std::string>& recordado) {
  std::vector<std::string> v;
  if (tipo == "shoutcast2")
    v = {"shoutcast2", "shoutcast1", "icecast", "azuracast"};
  else if (tipo == "shoutcast1")
    v = {"shoutcast1", "shoutcast2", "icecast", "azuracast"};
  else
    v = {"icecast", "icecast-5", "azuracast", "shoutcast2"};
  if (recordado) {
    auto it = std::find(v.begin(), v.end(), *recordado);
    // Moves the remembered method to the front and keeps the others in order: "icecast" in the
    // shoutcast2 list gives icecast, shoutcast2, shoutcast1, azuracast. A name not in the list
    // changes nothing.
    if (it != v.end()) std::rotate(v.begin(), it, it + 1);
  }
  return v;
}

namespace {

// A member's count, or no value when the object lacks it.
std::optional<uint64_t> campo(const json& o, const char* clave) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(clave);
  return it == o.end() ? std::nullopt : leer_entero_json(*it);
}

// Holds the client by reference, so the client must outlive it. pedir treats any status outside
// 200 to 299 as a failure, so the methods only parse bodies of successful replies.
struct Consulta {
  ClienteHttp& cliente;
  std::string host;

  Resultado<std::string> pedir(std::string_view esquema, std::optional<uint16_t> puerto, std::string_view ruta,
                               const ParesConsulta& q = {}) {
    auto url = armar_url(esquema, host, puerto, ruta, q);
    if (!url) return fallo(url.error());
    PeticionHttp p;
    p.url = *url;
    p.cabeceras = {{"User-Agent", "Mozilla/5.0 (ORQUIL)"}};
    auto r = cliente.enviar(p);
    if (!r) return fallo(r.error());
    if (r->estado < 200 || r->estado > 299) return fallo(texto_estado_http(r->estado));
    return std::move(r->cuerpo);
  }
};

// A method's outcome: a count, a failure text, or "does not apply" (neither).
struct Intento {
  std::optional<ConteoOyentes> conteo;
  std::optional<std::string> fallo;
};
Intento fracaso(std::string t) { return {std::nullopt, std::move(t)}; }
// The method name stays blank here; obtener_oyentes fills it in.
Intento exito(uint64_t oyentes, std::optional<uint64_t> pico) { return {ConteoOyentes{oyentes, pico, ""}, {}}; }

json leer_json(const std::string& cuerpo) {
  auto j = parsear_json(cuerpo);
  // A body that is not JSON becomes the discarded value, which is neither object nor array, so the
  // callers' type checks turn it down without a separate error path.
  return j ? std::move(j).valor() : json(json::value_t::discarded);
}

Intento shoutcast2(Consulta& q, const ConfigStreaming& c) {
  const uint32_t sid = sid_efectivo(c.sid);
  auto r = q.pedir("http", c.puerto, "/stats", {{"sid", std::to_string(sid)}, {"json", "1"}});
  if (r) {
    json j = leer_json(*r);
    if (auto n = campo(j, "currentlisteners")) return exito(*n, campo(j, "peaklisteners"));
  }
  // Reached when /stats fails and also when it answers without "currentlisteners"; only this
  // second request's error is reported.
  auto s = q.pedir("http", c.puerto, "/statistics", {{"json", "1"}});
  if (!s) return fracaso(s.error());
  json j = leer_json(*s);
  if (!j.is_object() || !j.contains("streams") || !j["streams"].is_array()) return fracaso("no es Shoutcast 2");
  const json& flujos = j["streams"];
  if (flujos.empty()) return fracaso("sin emisoras");
  // The first stream is the default when none carries the wanted id.
  const json* elegido = &flujos[0];
  for (const auto& f : flujos)
    if (campo(f, "id") == std::optional<uint64_t>(sid)) {
      elegido = &f;
      break;
    }
  // Here a missing count reads as 0, because the server has already shown itself to be of this
  // kind.
  return exito(campo(*elegido, "currentlisteners").value_or(0), campo(*elegido, "peaklisteners"));
}

Intento shoutcast1(Consulta& q, const ConfigStreaming& c) {
  auto r = q.pedir("http", c.puerto, "/7.html");
  if (!r) return fracaso(r.error());
  std::string texto;
  bool dentro = false;
  // Drops the markup and keeps the text between tags: "<body>12,1,40,100</body>" leaves
  // "12,1,40,100", read below as 12 listeners with a peak of 40.
  for (char ch : *r) {
    if (ch == '<') dentro = true;
    else if (ch == '>') dentro = false;
    else if (!dentro) texto.push_back(ch);
  }
  texto = recortar_espacios(texto);
  std::vector<std::string> campos;
  size_t desde = 0;
  // Pushes at least one field even for empty text, so campos[0] exists.
  for (;;) {
    size_t coma = texto.find(',', desde);
    campos.push_back(texto.substr(desde, coma == std::string::npos ? std::string::npos : coma - desde));
    if (coma == std::string::npos) break;
    desde = coma + 1;
  }
  auto oyentes = numero_de_texto(recortar_espacios(campos[0]));
  if (!oyentes) return fracaso("no es Shoutcast 1");
  std::optional<uint64_t> pico;
  // An absent or unreadable peak only leaves `pico` empty; the count still stands.
  if (campos.size() >= 3) pico = numero_de_texto(recortar_espacios(campos[2]));
  return exito(*oyentes, pico);
}

Intento icecast(Consulta& q, const ConfigStreaming& c, uint16_t puerto) {
  auto r = q.pedir("http", puerto, "/status-json.xsl");
  if (!r) return fracaso(r.error());
  json j = leer_json(*r);
  if (!j.is_object() || !j.contains("icestats")) return fracaso("no es Icecast");
  const json& stats = j["icestats"];
  // "icestats" without "source" is a valid answer: nothing is on air, so the count is 0 and the
  // search ends.
  if (!stats.is_object() || !stats.contains("source")) return exito(0, std::nullopt);
  const json& fuente = stats["source"];
  std::vector<const json*> fuentes;
  // "source" may be an array or a single object; both end up as a list of pointers into `j`, which
  // has to stay alive while they are used.
  if (fuente.is_array())
    for (const auto& f : fuente) fuentes.push_back(&f);
  else if (fuente.is_object())
    fuentes.push_back(&fuente);
  if (fuentes.empty()) return exito(0, std::nullopt);

  std::string montaje = normalizar_montaje(c.montaje);
  if (montaje != "/") {
    for (const json* f : fuentes) {
      if (!f->is_object() || !f->contains("listenurl") || !(*f)["listenurl"].is_string()) continue;
      std::string url = (*f)["listenurl"].get<std::string>();
      while (!url.empty() && url.back() == '/') url.pop_back();
      if (url.ends_with(montaje)) return exito(campo(*f, "listeners").value_or(0), campo(*f, "listener_peak"));
    }
  }
  // Without a mount, or when none matches, the count covers the whole server. Listeners add up,
  // but the peak is the highest single one, since peaks of different mounts need not fall at the
  // same time.
  uint64_t suma = 0;
  std::optional<uint64_t> pico;
  for (const json* f : fuentes) {
    suma += campo(*f, "listeners").value_or(0);
    if (auto p = campo(*f, "listener_peak")) pico = std::max(pico.value_or(0), *p);
  }
  return exito(suma, pico);
}

Intento azuracast(Consulta& q, const ConfigStreaming& c, const OpcionesOyentes& o) {
  // These ports come from the options, not from the stream's configuration; HTTP is tried only
  // after HTTPS fails.
  auto r = q.pedir("https", o.puerto_https, "/api/nowplaying");
  if (!r) r = q.pedir("http", o.puerto_http, "/api/nowplaying");
  if (!r) return fracaso("no es AzuraCast");
  json j = leer_json(*r);
  if (j.is_discarded()) return fracaso("no es AzuraCast");
  std::vector<const json*> candidatos;
  // Entries without "station" are left out, which lets `coincide` index that key on a const
  // object.
  auto considerar = [&](const json& e) {
    if (e.is_object() && e.contains("station")) candidatos.push_back(&e);
  };
  if (j.is_array())
    for (const auto& e : j) considerar(e);
  else
    considerar(j);
  if (candidatos.empty()) return fracaso("no es AzuraCast");

  std::string buscado = minusculas_unicode(recortar_espacios(c.nombre));
  std::string montaje = normalizar_montaje(c.montaje);
  // Colon and slash enclose the port, so ":8000/" does not match ":80001/". The second mark is
  // five lower: for 8005, both ":8005/" and ":8000/" count.
  std::string marca = fmt::format(":{}/", c.puerto);
  std::string marca5 = fmt::format(":{}/", c.puerto < 5 ? 0 : c.puerto - 5);
  auto texto = [](const json& o, const char* k) -> std::optional<std::string> {
    if (!o.is_object() || !o.contains(k) || !o[k].is_string()) return std::nullopt;
    return o[k].get<std::string>();
  };
  // One of three signs is enough: the name ignoring case and outer blanks, a port in the listen
  // URL, or a mount path. An empty name and the mount "/" are skipped, as they identify nothing.
  auto coincide = [&](const json& e) {
    const json& s = e["station"];
    if (!buscado.empty())
      if (auto n = texto(s, "name"); n && minusculas_unicode(recortar_espacios(*n)) == buscado) return true;
    if (auto u = texto(s, "listen_url"); u && (u->find(marca) != std::string::npos || u->find(marca5) != std::string::npos))
      return true;
    if (montaje != "/" && s.is_object() && s.contains("mounts") && s["mounts"].is_array())
      for (const auto& m : s["mounts"])
        if (auto p = texto(m, "path"); p && normalizar_montaje(*p) == montaje) return true;
    return false;
  };
  const json* elegido = nullptr;
  for (const json* e : candidatos)
    if (coincide(*e)) {
      elegido = e;
      break;
    }
  // A lone station is taken even without a match; with several, guessing could report another
  // station's audience, so the method fails.
  if (!elegido && candidatos.size() == 1) elegido = candidatos[0];
  if (!elegido) return fracaso("no se encontró la emisora en AzuraCast");
  const json* oyentes = elegido->contains("listeners") ? &(*elegido)["listeners"] : nullptr;
  std::optional<uint64_t> n;
  if (oyentes) n = campo(*oyentes, "current");
  // "total" is read only when "current" gives no number; with neither, the count is 0.
  if (!n && oyentes) n = campo(*oyentes, "total");
  return exito(n.value_or(0), std::nullopt);
}

}  // namespace

Resultado<ConteoOyentes> obtener_oyentes(const ConfigStreaming& c, const std::optional<std::string>& metodo,
                                         const OpcionesOyentes& o) {
  std::string host = recortar_espacios(c.servidor);
  if (host.empty()) return fallo("Falta el servidor");
  OpcionesHttp oh;
  oh.total = o.espera;
  oh.conexion = o.espera;
  auto cliente = ClienteHttp::crear(oh);
  if (!cliente) return fallo(cliente.error());
  Consulta q{*cliente, host};
  std::string ultimo;
  for (const auto& m : metodos_oyentes(c.tipo, metodo)) {
    Intento i;
    if (m == "shoutcast2") i = shoutcast2(q, c);
    else if (m == "shoutcast1") i = shoutcast1(q, c);
    else if (m == "icecast") i = icecast(q, c, c.puerto);
    else if (m == "icecast-5") {
      // Subtracting 5 here would give port 0 or wrap around, so the method is passed over and the
      // last error text stays.
      if (c.puerto <= 5) continue;
      i = icecast(q, c, static_cast<uint16_t>(c.puerto - 5));
    } else if (m == "azuracast") i = azuracast(q, c, o);
    if (i.conteo) {
      // The caller learns which method worked and can pass it back as `metodo` to have it tried
      // first.
      i.conteo->metodo = m;
      return *i.conteo;
    }
    if (i.fallo) ultimo = *i.fallo;
  }
  return fallo(fmt::format("El servidor no da la cantidad de oyentes ({})", ultimo));
}

// One run in progress: the pilot stores `resultado` under `m`, and the waiting callers sleep on
// `cv` until it has a value.
struct VuelosOyentes::Vuelo {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Resultado<ConteoOyentes>> resultado;
};

Resultado<ConteoOyentes> VuelosOyentes::obtener(const ConfigStreaming& c, const std::optional<std::string>& metodo,
                                                const OpcionesOyentes& o) {
  // The key is made of kind, trimmed host, port, normalised mount and sid, so "live" and "/live/"
  // share a run.
  std::string clave = fmt::format("{}\n{}\n{}\n{}\n{}", c.tipo, recortar_espacios(c.servidor), c.puerto,
                                  normalizar_montaje(c.montaje), c.sid);
  std::shared_ptr<Vuelo> vuelo;
  bool piloto = false;
  {
    std::lock_guard lk(m_);
    // operator[] inserts a null pointer for a new key while m_ is held, so exactly one caller
    // finds it empty and becomes the pilot.
    auto& v = en_curso_[clave];
    if (!v) {
      v = std::make_shared<Vuelo>();
      piloto = true;
    }
    vuelo = v;
  }
  if (!piloto) {
    ++en_espera_;
    std::unique_lock lk(vuelo->m);
    // The predicate also covers a result stored before this wait began, when the notification has
    // already passed.
    vuelo->cv.wait(lk, [&] { return vuelo->resultado.has_value(); });
    --en_espera_;
    return *vuelo->resultado;
  }
  Resultado<ConteoOyentes> r = fallo("");
  // A standard exception becomes a failed result, because leaving here would strand the waiting
  // callers.
  try {
    r = obtener_oyentes(c, metodo, o);
  } catch (const std::exception& e) {
    r = fallo(e.what());
  }
  {
    // Erased before the result is published, so later callers start a fresh run. The waiting ones
    // hold their own shared_ptr, which keeps the Vuelo alive, and the two mutexes are not held
    // together.
    std::lock_guard lk(m_);
    en_curso_.erase(clave);
  }
  {
    std::lock_guard lk(vuelo->m);
    vuelo->resultado = r;
  }
  vuelo->cv.notify_all();
  return r;
}

}  // namespace orquil
