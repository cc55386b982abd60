// The update check: ask the maker's service, believe nothing it says unless its Ed25519 signature
// verifies with the key built into the program, and compare the offered version with ours.
#include "core/actualizacion.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "core/codificacion.hpp"
#include "core/contexto.hpp"
#include "core/http_cliente.hpp"
#include "core/rutinas.hpp"
#include "core/usuarios_comandos.hpp"

#ifndef ORQUIL_ACTUALIZACION_URL_BASE
#define ORQUIL_ACTUALIZACION_URL_BASE ""
#endif
#ifndef ORQUIL_ACTUALIZACION_CLAVE_BASE
#define ORQUIL_ACTUALIZACION_CLAVE_BASE ""
#endif

namespace orquil {

namespace {

std::string entorno_o(const char* variable, const char* por_defecto) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : std::string(por_defecto);
}

uint64_t pieza_a_numero(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return 0;
  uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<json> verificar_firma(std::string_view clave, std::string_view datos, std::string_view firma) {
  if (sodium_init() < 0) return std::nullopt;
  auto k = decodificar_base64url(clave);
  if (!k || k->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  auto f = decodificar_base64url(firma);
  if (!f || f->size() != crypto_sign_BYTES) return std::nullopt;
  // libsodium refuses an S that is not below the group order and keys that are not curve points.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(f->data()),
                                  reinterpret_cast<const unsigned char*>(datos.data()), datos.size(),
                                  reinterpret_cast<const unsigned char*>(k->data())) != 0)
    return std::nullopt;
  auto carga = decodificar_base64url(datos);
  if (!carga) return std::nullopt;
  auto doc = parsear_json(*carga);
  if (!doc) return std::nullopt;
  return std::move(doc).valor();
}

std::vector<uint64_t> partes_de_version(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  std::vector<uint64_t> partes;
  size_t ini = 0;
  while (partes.size() < 3) {
    size_t fin = version.find_first_of(".- ", ini);
    partes.push_back(pieza_a_numero(version.substr(ini, fin == std::string_view::npos ? std::string_view::npos : fin - ini)));
    if (fin == std::string_view::npos) break;
    ini = fin + 1;
  }
  return partes;
}

bool es_version_mas_nueva(std::string_view ofrecida, std::string_view actual) {
  if (ofrecida.empty()) return false;
  auto a = partes_de_version(actual), o = partes_de_version(ofrecida);
  // Element by element; a list that is a prefix of the other is the smaller one.
  return std::lexicographical_compare(a.begin(), a.end(), o.begin(), o.end());
}

std::string direccion_actualizaciones() {
  return entorno_o("ORQUIL_ACTUALIZACION_URL", ORQUIL_ACTUALIZACION_URL_BASE);
}

std::string clave_actualizaciones() {
  return entorno_o("ORQUIL_ACTUALIZACION_CLAVE", ORQUIL_ACTUALIZACION_CLAVE_BASE);
}

namespace {

json respuesta_version(bool hay, const std::string& version, const std::string& url, const std::string& notas) {
  return json{{"hay", hay}, {"version", version}, {"url", url}, {"notas", notas}};
}

std::string texto_de(const json& o, const char* clave) {
  if (!o.is_object()) return "";
  auto it = o.find(clave);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Resultado<json> buscar_version_nueva(const std::string& version_actual) {
  const std::string base = direccion_actualizaciones();
  const std::string url = base + "version.php?producto=orquil";
  // The service must be reached over TLS; plain http is only accepted for a test service on this
  // machine. The signature is checked either way.
  OpcionesHttp opciones;
  opciones.conexion = opciones.total = std::chrono::seconds(15);
  opciones.max_bytes = 1u << 20;
  opciones.solo_https = !es_http_local(url);
  auto cliente = ClienteHttp::crear(opciones);
  if (!cliente) return fallo(cliente.error());
  const json vacia = respuesta_version(false, "", "", "");
  if (base.empty()) return vacia;  // a build without an update service

  PeticionHttp peticion;
  peticion.url = url;
  auto r = cliente->enviar(peticion);
  if (!r || r->estado < 200 || r->estado > 299) return vacia;
  auto cuerpo = parsear_json(r->cuerpo);
  if (!cuerpo) return vacia;
  const std::string datos = texto_de(*cuerpo, "datos"), firma = texto_de(*cuerpo, "firma");
  auto carga = verificar_firma(clave_actualizaciones(), datos, firma);
  if (!carga) return vacia;

  const std::string version = texto_de(*carga, "version"), enlace = texto_de(*carga, "url");
  const bool nueva = es_version_mas_nueva(version, version_actual);
  const bool segura = enlace.size() >= 8 && enlace.compare(0, 8, "https://") == 0;
  return respuesta_version(nueva && segura, version, enlace, primeros_caracteres(texto_de(*carga, "notas"), 2000));
}

}  // namespace

void registrar_comandos_actualizacion(TablaComandos& t, std::string version_actual) {
  t.registrar("buscar_version_nueva", TipoComando::Asincrono, {},
              [version_actual](const Args&, Contexto&) { return buscar_version_nueva(version_actual); });
}

}  // namespace orquil
