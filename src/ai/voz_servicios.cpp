// The two outside services that speak a text: the operator's Azure Speech resource and the maker's
// prepaid voice service.
#include <algorithm>

#include <fmt/format.h>

#include "ai/credito.hpp"
#include "ai/envio_ia.hpp"
#include "ai/voz.hpp"
#include "core/actualizacion.hpp"
#include "core/codificacion.hpp"
#include "core/http_cliente.hpp"
#include "core/rutinas.hpp"

#ifndef ORQUIL_VOZ_AZURE_URL_BASE
#define ORQUIL_VOZ_AZURE_URL_BASE "https://{region}.tts.speech.microsoft.com"
#endif

namespace orquil {

namespace {

constexpr auto kTotalAzure = std::chrono::seconds(60);
// A successful status with a body shorter than this many bytes is still treated as no audio.
constexpr size_t kMinimoAudioAzure = 200;

// Works in one pass over the input, so the ampersand of an entity just written is never escaped
// again. The five characters are ASCII, which leaves the bytes of multi-byte UTF-8 characters
// untouched.
std::string escapar_xml(std::string_view t) {
  std::string s;
  s.reserve(t.size() + 16);
  for (char c : t) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&apos;"; break;
      default: s += c;
    }
  }
  return s;
}

}  // namespace

// The language is whatever precedes the second hyphen of the voice: "es-MX-DaliaNeural" gives
// "es-MX". A voice with fewer than two hyphens serves whole as the language. The sign is always
// printed, so 10 becomes "+10%", 0 becomes "+0%" and 80 is clamped to "+50%".
std::string armar_ssml(const std::string& texto, const std::string& voz, int velocidad) {
  std::string idioma = voz;
  if (auto a = voz.find('-'); a != std::string::npos)
    if (auto b = voz.find('-', a + 1); b != std::string::npos) idioma = voz.substr(0, b);
  return fmt::format(
      "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='{}'><voice name='{}'><prosody "
      "rate='{:+}%'>{}</prosody></voice></speak>",
      idioma, voz, std::clamp(velocidad, -50, 50), escapar_xml(recortar_espacios(texto)));
}

std::string url_voz_azure(const std::string& region) {
  std::string base = direccion_de_servicio("ORQUIL_VOZ_AZURE_URL", ORQUIL_VOZ_AZURE_URL_BASE);
  // Each search restarts at the beginning, so the loop ends only because the region cannot itself
  // contain the placeholder; pedir_voz_azure ensures that by accepting just letters and digits.
  // The 8 is the placeholder's length. A base address without it is used unchanged.
  for (size_t p; (p = base.find("{region}")) != std::string::npos;) base.replace(p, 8, region);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/cognitiveservices/v1";
}

Resultado<VozObtenida> pedir_voz_azure(const std::string& clave, const std::string& region_guardada,
                                       const std::string& texto, const std::string& voz, int velocidad) {
  const std::string llave = recortar_espacios(clave);
  if (llave.empty()) return fallo("Pon la clave de tu recurso de Voz de Azure en Configuración → Voces con IA.");
  const std::string region = minusculas_ascii(recortar_espacios(region_guardada));
  // The region becomes part of the host name, so this check must come before url_voz_azure: a dot,
  // slash or colon here could change which server receives the key. Upper case and outer spaces
  // were already normalized above.
  if (region.empty() || !std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      }))
    return fallo("Falta la región de Azure (por ejemplo: eastus). Está en la página de tu recurso de Voz.");
  // The key travels in a header: no redirect may carry it elsewhere.
  auto cliente = ClienteHttp::crear(opciones_con_credencial(std::chrono::seconds(10), kTotalAzure));
  if (!cliente) return fallo(cliente.error());
  PeticionHttp p;
  p.metodo = "POST";
  p.url = url_voz_azure(region);
  p.cabeceras = {{"Ocp-Apim-Subscription-Key", llave},
                 {"Content-Type", "application/ssml+xml"},
                 {"X-Microsoft-OutputFormat", "audio-24khz-96kbitrate-mono-mp3"},
                 {"User-Agent", "ORQUIL"}};
  p.cuerpo = armar_ssml(texto, voz, velocidad);
  auto r = cliente->enviar(p);
  // An oversized reply also arrives as a failed result, so it has to be told apart before the
  // general connection message below.
  if (!r && cliente->ultimo_fallo() == FalloHttp::Grande) return fallo(texto_respuesta_grande("Azure"));
  if (!r) return fallo(fmt::format("No se pudo conectar con Azure: {}", r.error()));
  if (r->estado >= 200 && r->estado <= 299) {
    if (r->cuerpo.size() < kMinimoAudioAzure) return fallo("Azure no devolvió audio.");
    // No cost and no balance are reported on this path, unlike the prepaid one.
    return VozObtenida{std::move(r->cuerpo), 0.0, std::nullopt};
  }
  if (r->estado == 401) return fallo("Azure no aceptó la clave. Revisa la clave y la región de tu recurso de Voz.");
  if (r->estado == 429)
    return fallo(
        "Azure dice que se pasó el límite (del plan gratis o de pedidos por minuto). Espera un poco o revisa tu plan.");
  // The body may hold arbitrary bytes, so it is made valid UTF-8 before being cut to 200
  // characters for the message.
  return fallo(fmt::format("Azure respondió con un error ({}): {}", r->estado,
                           primeros_caracteres(utf8_con_reemplazo(r->cuerpo), 200)));
}

Resultado<VozObtenida> pedir_voz_credito(const std::filesystem::path& carpeta_datos, const std::string& texto,
                                         const std::string& voz, int velocidad) {
  auto r = llamar_servicio_credito(carpeta_datos, "voz",
                                   json{{"texto", texto}, {"voz", voz}, {"velocidad", std::clamp(velocidad, -50, 50)}});
  if (!r) return fallo(r.error());
  std::optional<std::string> audio;
  if (auto it = r->find("audio_b64"); it != r->end() && it->is_string()) {
    const std::string b64 = recortar_espacios(it->get<std::string>());
    if (!b64.empty()) {
      // The standard alphabet is tried first and the URL variant only if that fails. When neither
      // decodes, the optional stays empty and the check below reports missing audio.
      audio = decodificar_base64_estandar(b64);
      if (!audio)
        if (auto url = decodificar_base64url(b64)) audio = std::move(*url);
    }
  }
  if (!audio || audio->empty()) return fallo("Talleres Ondia no devolvió el audio.");
  VozObtenida v;
  v.mp3 = std::move(*audio);
  v.costo = costo_de_respuesta_credito(*r);
  // A missing or non-numeric balance leaves the field as it was built, without failing a request
  // whose audio arrived.
  if (auto it = r->find("saldo"); it != r->end() && it->is_number()) v.saldo = it->get<double>();
  return v;
}

}  // namespace orquil
