/*
 * Turns a text into a spoken MP3 file and can then file that audio in the music library.
 * generar_voz checks the request, gets speech from the source the saved settings lead to, mixes in
 * an optional music bed, writes the file and records the usage; estado_voz sums those records for
 * the current month. guardar_voz_en_musica is a separate later step that works from the path of an
 * existing file. The voice table serves the page's list, the check of a requested voice and the
 * gender passed to the built-in voice.
 */
#include "ai/voz.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "ai/categorias_ia.hpp"
#include "ai/credito.hpp"
#include "ai/limites_ia.hpp"
#include "ai/mezcla_voz.hpp"
#include "ai/voz_local.hpp"
#include "core/archivos_privados.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/http_cliente.hpp"
#include "core/rutinas.hpp"
#include "core/sellado.hpp"
#include "library/archivos_seguros.hpp"
#include "library/etiquetas.hpp"

namespace orquil {

namespace fs = std::filesystem;

namespace {

// Counted in characters, not bytes, so accented letters count once. The figure is also written out
// in the error text of generar_voz, so change both together.
constexpr size_t kMaxLetrasVoz = 3000;
constexpr size_t kMaxLetrasNombre = 50;
constexpr int64_t kGratisMesAzure = 500000;
constexpr const char* kCategoriaVoces = "Voces IA";

// An unknown voice gives "", which es_voz_conocida takes as its answer; a table row with an empty
// genero would therefore count as unknown.
const char* genero_de(const std::string& voz) {
  for (const auto& v : voces_disponibles())
    if (voz == v.id) return v.genero;
  return "";
}

std::string entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  // Callers see unset and empty alike.
  return v ? v : "";
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs, with $HOME expanded; empty when absent or not absolute.
std::string documentos_de_user_dirs(const std::string& home) {
  std::string config = entorno("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, as the XDG rules ask.
  if (config.empty() || config[0] != '/') config = home.empty() ? "" : home + "/.config";
  if (config.empty()) return "";
  std::ifstream f(fs::path(config) / "user-dirs.dirs");
  std::string linea;
  while (std::getline(f, linea)) {
    std::string t = recortar_espacios(linea);
    constexpr std::string_view kClave = "XDG_DOCUMENTS_DIR=";
    // The first line that starts with the key decides, and commented lines begin with # and never
    // match. With HOME=/home/radio, the value "$HOME/Documentos" in quotes loses the quotes, then
    // its first 5 characters are replaced, giving /home/radio/Documentos.
    if (!t.starts_with(kClave)) continue;
    t = t.substr(kClave.size());
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    if (t.starts_with("$HOME")) {
      if (home.empty()) return "";
      t = home + t.substr(5);
    }
    return !t.empty() && t[0] == '/' ? t : "";
  }
  return "";
}

struct PedidoVoz {
  std::string texto, voz, titulo;
  int velocidad = 0;
  std::optional<std::string> fondo;
  std::optional<float> nivel;
};

// The checks that need no service run first, so a bad text or voice is refused before any speech
// is requested.
Resultado<json> generar_voz(Contexto& ctx, const PedidoVoz& q) {
  const std::string texto = recortar_espacios(q.texto);
  if (texto.empty()) return fallo("Escribe el texto que va a decir la voz.");
  // Counts the trimmed text, and the same number goes into the usage row and the reply.
  const size_t letras = contar_caracteres(texto);
  if (letras > kMaxLetrasVoz) return fallo("El texto es muy largo (máximo 3,000 letras por audio).");
  if (!es_voz_conocida(q.voz)) return fallo("Escoge una voz de la lista.");

  // Settings and key are copied out so the database handle is released before the slow synthesis;
  // it is opened again for the usage row.
  ConfigVozGuardada config;
  std::optional<std::string> clave;
  {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    config = leer_config_voz(*bd);
    clave = leer_clave_sellada(*bd, kClaveVozAzure);
  }
  const std::string proveedor = proveedor_voz_efectivo(config);

  // Music bed: only an existing file counts; the level stays within what still lets the voice through.
  std::optional<std::string> fondo;
  // The error_code overload keeps an unreadable path from throwing. A bed that is not a regular
  // file is left out and the voice is still made.
  if (q.fondo && !recortar_espacios(*q.fondo).empty()) {
    std::error_code ec;
    if (fs::is_regular_file(*q.fondo, ec)) fondo = *q.fondo;
  }
  // clamp cannot bring a NaN into range, hence finito_o_cero first. No level gives 0.18, 1.5
  // becomes 0.6 and 0 becomes 0.02.
  const float nivel = std::clamp(finito_o_cero(q.nivel.value_or(0.18f)), 0.02f, 0.6f);

  // proveedor_voz_efectivo returns one of three names, so exactly one branch below fills this. The
  // local branch sets only the audio, leaving a cost of 0 and no balance.
  VozObtenida v;
  if (proveedor == "azure") {
    auto r = pedir_voz_azure(clave.value_or(""), config.region, texto, q.voz, q.velocidad);
    if (!r) return fallo(r.error());
    v = std::move(*r);
  } else if (proveedor == "talleresondia") {
    auto r = pedir_voz_credito(ctx.carpeta_datos(), texto, q.voz, q.velocidad);
    if (!r) return fallo(r.error());
    v = std::move(*r);
  }
  // Synthesis (built-in voice), decoding, mixing and encoding: this whole command already runs on
  // the blocking pool, never on the AI requests' pool, so a voice never waits for a chat's slot.
  if (proveedor == "local") {
    auto r = sintetizar_voz_local(texto, q.voz, genero_de(q.voz), q.velocidad);
    if (!r) return fallo(r.error());
    v.mp3 = std::move(*r);
  }
  auto audio = mezclar_voz_con_fondo(v.mp3, fondo, nivel);
  if (!audio) return fallo(audio.error());

  const fs::path carpeta = carpeta_voces(ctx.carpeta_datos());
  // Without a documents folder the voices stay in the data folder, private like the rest of it.
  const bool en_datos = carpeta == ctx.carpeta_datos() / "voces";
  std::error_code ec;
  if (en_datos) (void)asegurar_carpeta_privada(carpeta);  // a failure shows in the write below
  else fs::create_directories(carpeta, ec);
  auto ruta = escribir_en_ruta_libre(carpeta.string(), nombre_base_voz(q.titulo, texto), "mp3", *audio);
  if (!ruta) return fallo(fmt::format("No se pudo guardar el audio: {}", ruta.error()));
  if (en_datos) restringir_a_propietario(*ruta);

  {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    try {
      bd->ejecutar("INSERT INTO voz_uso (ts_ms, proveedor, voz, caracteres, costo) VALUES (?1, ?2, ?3, ?4, ?5)",
                   ahora_ms(), proveedor, q.voz, int64_t(letras), v.costo);
    } catch (const ErrorBd&) {
      // The audio is written and paid for: a lost usage row must not lose it.
    }
  }
  // The voice is written and paid for: a length that cannot be read now is none, not 0.
  auto duracion = leer_duracion_audio(*ruta);
  return json{{"ruta", *ruta},
              {"duracion", duracion ? json(*duracion) : json(nullptr)},
              {"caracteres", letras},
              {"costo", v.costo},
              {"saldo", valor_o_nulo(v.saldo)},
              {"proveedor", proveedor}};
}

Resultado<json> estado_voz(Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  const auto config = leer_config_voz(*bd);
  int64_t caracteres = 0, audios = 0;
  double costo = 0;
  try {
    // SUM over no rows is NULL in SQL, so COALESCE makes a month without audios read as 0.
    auto s = bd->consultar(
        "SELECT COALESCE(SUM(caracteres),0), COUNT(*), COALESCE(SUM(costo),0) FROM voz_uso WHERE ts_ms >= ?1",
        calcular_inicio_dia_y_mes(ahora_ms()).mes_ms);
    if (s.paso()) {
      caracteres = s.entero(0);
      audios = s.entero(1);
      costo = s.real(2);
    }
  } catch (const ErrorBd&) {
    // All three are reset together, since the error may come after some were read. The settings
    // below are still reported.
    caracteres = audios = 0;
    costo = 0;
  }
  return json{{"proveedor", proveedor_voz_efectivo(config)},
              {"region", config.region},
              {"tiene_clave", leer_clave_sellada(*bd, kClaveVozAzure).has_value()},
              {"caracteres_mes", caracteres},
              {"audios_mes", audios},
              {"costo_mes", costo},
              {"gratis_mes", kGratisMesAzure}};
}

// Files an audio by its path: a path already in canciones is updated and keeps its id, so saving
// twice makes no second row.
Resultado<json> guardar_voz_en_musica(Contexto& ctx, const std::string& ruta, const std::string& titulo_pedido) {
  std::error_code ec;
  if (ruta.empty() || !fs::is_regular_file(ruta, ec)) return fallo("El audio ya no está.");
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  std::string titulo = primeros_caracteres(recortar_espacios(titulo_pedido), 120);
  if (titulo.empty()) {
    titulo = fs::path(ruta).stem().string();
    // Linux file names can be any bytes, so a stem that is not valid UTF-8 cannot serve as a
    // title.
    if (titulo.empty() || !es_utf8_valido(titulo)) titulo = "Voz";
  }
  auto medida = leer_duracion_audio(ruta);
  // A missing length stops the filing here, whereas generar_voz only reports it as null.
  if (!medida) return fallo(fmt::format("No se pudo medir la duración de {}: {}", ruta, medida.error()));
  const double duracion = *medida;
  const int64_t categoria = asegurar_categoria(*bd, kCategoriaVoces, "promo", "#b07cff");
  auto s = bd->consultar("SELECT id FROM canciones WHERE ruta = ?1", ruta);
  if (s.paso()) {
    const int64_t id = s.entero(0);
    // The row's artist and loudness stay as they are; only title, category and length are renewed.
    bd->ejecutar("UPDATE canciones SET titulo = ?1, categoria_id = ?2, duracion = ?3 WHERE id = ?4", titulo, categoria,
                 duracion, id);
    return json(id);
  }
  // Loudness is a fixed -16.0 and analizado is set at once; only the duration comes from the file.
  bd->ejecutar(
      "INSERT INTO canciones (ruta, titulo, artista, duracion, categoria_id, analizado, loudness_lufs, editado) "
      "VALUES (?1, ?2, 'Voces IA', ?3, ?4, 1, -16.0, 1)",
      ruta, titulo, duracion, categoria);
  return json(bd->ultimo_id());
}

}  // namespace

const std::vector<VozDisponible>& voces_disponibles() {
  // Two texts here steer the built-in voice: an id starting with "es-ES-" selects Spanish from
  // Spain, and genero exactly "mujer" the female variant.
  static const std::vector<VozDisponible> voces = {
      {"es-DO-EmilioNeural", "Emilio", "República Dominicana", "hombre"},
      {"es-DO-RamonaNeural", "Ramona", "República Dominicana", "mujer"},
      {"es-PR-VictorNeural", "Víctor", "Puerto Rico", "hombre"},
      {"es-PR-KarinaNeural", "Karina", "Puerto Rico", "mujer"},
      {"es-MX-JorgeNeural", "Jorge", "México", "hombre"},
      {"es-MX-DaliaNeural", "Dalia", "México", "mujer"},
      {"es-CO-GonzaloNeural", "Gonzalo", "Colombia", "hombre"},
      {"es-CO-SalomeNeural", "Salomé", "Colombia", "mujer"},
      {"es-VE-SebastianNeural", "Sebastián", "Venezuela", "hombre"},
      {"es-VE-PaolaNeural", "Paola", "Venezuela", "mujer"},
      {"es-US-AlonsoNeural", "Alonso", "Estados Unidos (latino)", "hombre"},
      {"es-US-PalomaNeural", "Paloma", "Estados Unidos (latino)", "mujer"},
      {"es-ES-AlvaroNeural", "Álvaro", "España", "hombre"},
      {"es-ES-ElviraNeural", "Elvira", "España", "mujer"},
      {"es-AR-TomasNeural", "Tomás", "Argentina", "hombre"},
      {"es-AR-ElenaNeural", "Elena", "Argentina", "mujer"},
  };
  return voces;
}

bool es_voz_conocida(const std::string& voz) { return *genero_de(voz) != '\0'; }

// A database error, a missing entry, broken JSON or a non-object all give empty texts, from which
// proveedor_voz_efectivo picks a default.
ConfigVozGuardada leer_config_voz(Bd& bd) {
  ConfigVozGuardada c;
  std::optional<std::string> texto;
  try {
    texto = leer_config(bd, "voz_config");
  } catch (const ErrorBd&) {
    return c;
  }
  if (!texto) return c;
  auto doc = parsear_json(*texto);
  if (!doc || !doc->is_object()) return c;
  // A value that is not a string reads as empty instead of throwing, so one bad field does not
  // lose the other.
  auto texto_de = [&](const char* k) {
    auto it = doc->find(k);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  c.proveedor = texto_de("proveedor");
  c.region = texto_de("region");
  return c;
}

// Only an empty choice depends on whether the credit service is configured; an unrecognised name
// goes to that service either way.
std::string proveedor_voz_efectivo(const ConfigVozGuardada& c) {
  if (c.proveedor == "azure" || c.proveedor == "local") return c.proveedor;
  if (c.proveedor.empty() && !servicio_credito_configurado()) return "local";
  return "talleresondia";
}

// Example: "Promo: ¡Hola, mundo!" gives "Promo Hola mundo". Slashes and dots count as blanks too,
// so the result is a single file name, not a path.
std::string nombre_base_voz(const std::string& titulo, const std::string& texto) {
  const std::string& fuente = recortar_espacios(titulo).empty() ? texto : titulo;
  std::string limpio;
  limpio.reserve(fuente.size());
  bool blanco_pendiente = false;
  int32_t i = 0;
  // U8_NEXT works with int32_t offsets, so the length is capped to fit.
  const int32_t largo = int32_t(std::min<size_t>(fuente.size(), INT32_MAX));
  while (i < largo) {
    const int32_t inicio = i;
    UChar32 c;
    U8_NEXT(fuente.data(), i, largo, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which is then treated as a blank.
    // u_isalnum knows Unicode, so ñ and á are kept.
    if (c >= 0 && (u_isalnum(c) || c == '-')) {
      // The blank is written only once another kept character follows, which merges runs and
      // leaves none at either end before the cut.
      if (blanco_pendiente && !limpio.empty()) limpio += ' ';
      blanco_pendiente = false;
      limpio.append(fuente, size_t(inicio), size_t(i - inicio));
    } else {
      blanco_pendiente = true;
    }
  }
  limpio = primeros_caracteres(limpio, kMaxLetrasNombre);
  return limpio.empty() ? "Voz" : limpio;
}

// Tries the environment variable, then user-dirs.dirs, then ~/Documents, then the data folder. The
// bare relative "voces" is reached only when neither a Documents folder nor a data folder is
// known.
fs::path carpeta_voces(const fs::path& carpeta_datos) {
  std::string documentos = entorno("XDG_DOCUMENTS_DIR");
  const std::string home = entorno("HOME");
  if (documentos.empty()) documentos = documentos_de_user_dirs(home);
  if (documentos.empty() && !home.empty()) documentos = home + "/Documents";
  if (!documentos.empty()) return fs::path(documentos) / "ORQUIL" / "Voces IA";
  if (!carpeta_datos.empty()) return carpeta_datos / "voces";
  return "voces";
}

void registrar_comandos_voz(TablaComandos& t) {
  t.registrar("generar_voz", TipoComando::AsincronoBloqueante,
              {arg::texto("texto"), arg::texto("voz"), arg::entero32("velocidad"), arg::texto("titulo"),
               arg::opcional(arg::ruta("fondo")), arg::opcional(arg::numero("nivelFondo"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                // Initialised by position: the order is that of PedidoVoz's fields, with titulo
                // before velocidad, not that of the argument list above.
                PedidoVoz q{a.texto("texto"), a.texto("voz"), a.texto("titulo"), a.entero32("velocidad"),
                            a.opt<std::string>("fondo"), a.opt<float>("nivelFondo")};
                return generar_voz(ctx, q);
              });
  t.registrar("estado_voz", TipoComando::Sincrono, {},
              [](const Args&, Contexto& ctx) -> Resultado<json> { return estado_voz(ctx); });
  t.registrar("voces_disponibles", TipoComando::Sincrono, {}, [](const Args&, Contexto&) -> Resultado<json> {
    json lista = json::array();
    for (const auto& v : voces_disponibles())
      lista.push_back(json{{"id", v.id}, {"nombre", v.nombre}, {"pais", v.pais}, {"genero", v.genero}});
    return lista;
  });
  t.registrar("guardar_clave_voz", TipoComando::Sincrono, {arg::texto("valor")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                // The trim removes blanks or a line end picked up when the key is pasted.
                auto r = guardar_clave_sellada(*bd, kClaveVozAzure, recortar_espacios(a.texto("valor")));
                if (!r) return fallo(r.error());
                return json(nullptr);
              });
  t.registrar("guardar_voz_en_musica", TipoComando::Sincrono, cambia("biblioteca"), {arg::ruta("ruta"), arg::texto("titulo")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                return guardar_voz_en_musica(ctx, a.texto("ruta"), a.texto("titulo"));
              });
}

}  // namespace orquil
