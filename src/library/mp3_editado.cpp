#include "library/mp3_editado.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "audio/decodificador.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/errores_sistema.hpp"
#include "core/registro_json.hpp"
#include "library/analisis.hpp"
#include "library/archivos_seguros.hpp"
#include "library/calculo_mp3_editado.hpp"
#include "library/comandos_edicion.hpp"
#include "library/escritura_etiquetas.hpp"

namespace orquil {

void from_json(const json& j, OpcionesEdicion& o) {
  CamposRegistro r(j, "OpcionesEdicion", {"recortar", "pisador_encima", "escribir_datos", "reemplazar"});
  o.recortar = r.req<bool>("recortar");
  o.pisador_encima = r.req<bool>("pisador_encima");
  o.escribir_datos = r.req<bool>("escribir_datos");
  o.reemplazar = r.req<bool>("reemplazar");
}

namespace {

namespace fs = std::filesystem;

std::string extension_de(const std::string& ruta) {
  std::string e = fs::path(ruta).extension().string();
  return e.empty() ? e : e.substr(1);
}

// More than two channels folded into two with the standard matrix (a 5.1 song keeps its centre,
// where the voice usually is), at the same rate.
std::vector<int16_t> mezclar_a_estereo(const std::vector<int16_t>& muestras, int canales, int frecuencia,
                                       uint64_t mascara) {
  auto conversor = ConversorEstereo::crear(canales, frecuencia, frecuencia, mascara);
  if (!conversor) return a_estereo(muestras, canales);
  std::vector<float> f;
  conversor->convertir(muestras.data(), muestras.size() / size_t(canales), f);
  conversor->vaciar(f);
  std::vector<int16_t> v(f.size());
  for (size_t i = 0; i < f.size(); ++i) v[i] = static_cast<int16_t>(std::lrint(std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f)));
  return v;
}

// Everything the decoder yields, as stereo at `tasa`; `ruta` names the file in the error. With a
// limit, only as many source frames are decoded as the first `max_frames` output frames need: the
// linear resampler reads source frames i and i + 1 for output frame k (i = k x rate in / rate out),
// so those frames come out exactly as from the whole file.
Resultado<std::vector<int16_t>> leer_todo(Decodificador& dec, const std::string& ruta, int tasa,
                                          std::optional<size_t> max_frames = std::nullopt) {
  const int canales = dec.info().canales;
  const int de = dec.info().frecuencia;
  size_t limite = SIZE_MAX;
  if (max_frames && de > 0 && tasa > 0) {
    const uint64_t entrada = (uint64_t(*max_frames) * uint64_t(de) + uint64_t(tasa) - 1) / uint64_t(tasa) + 2;
    limite = size_t(entrada) * size_t(canales);
  }
  std::vector<int16_t> muestras;
  while (muestras.size() < limite) {
    auto n = dec.leer_s16(muestras);
    if (!n) return fallo(fmt::format("No se pudo leer {}: {}", ruta, n.error()));
    if (*n == 0) break;
  }
  if (muestras.size() > limite) muestras.resize(limite);
  muestras.resize(muestras.size() / size_t(canales) * size_t(canales));
  auto estereo = remuestrear_lineal(
      canales > 2 ? mezclar_a_estereo(muestras, canales, de, dec.info().mascara_canales) : a_estereo(muestras, canales),
      de, tasa);
  if (max_frames && estereo.size() > *max_frames * 2) estereo.resize(*max_frames * 2);
  return estereo;
}

// The file's name in its folder and its stem, with the fallbacks for names that are not text.
struct Nombres {
  std::string carpeta, nombre, raiz, extension;
};

Nombres nombres_de(const std::string& ruta) {
  fs::path p(ruta);
  Nombres n;
  n.carpeta = p.parent_path().empty() ? "." : p.parent_path().string();
  n.nombre = p.filename().string();
  n.raiz = p.stem().string();
  if (n.raiz.empty()) n.raiz = "cancion";
  n.extension = extension_de(ruta);
  if (n.extension.empty()) n.extension = "mp3";
  return n;
}

// Moves made so far, undone in reverse order when a later step fails.
class Movimientos {
 public:
  void anotar(std::string de, std::string a) { hechos_.emplace_back(std::move(de), std::move(a)); }
  void deshacer() {
    for (auto it = hechos_.rbegin(); it != hechos_.rend(); ++it) {
      auto r = mover_sin_reemplazar(it->second, it->first);
      if (!r)
        std::fprintf(stderr, "[ORQUIL] No se pudo devolver %s a %s: %s\n", it->second.c_str(), it->first.c_str(),
                     r.error().c_str());
    }
    hechos_.clear();
  }
  void confirmar() { hechos_.clear(); }
  ~Movimientos() { deshacer(); }

 private:
  std::vector<std::pair<std::string, std::string>> hechos_;
};

Resultado<void> repuntar_cancion(Contexto& ctx, int64_t id, const std::string& ruta, const ResultadoAnalisis& r,
                                 bool pisador_quemado, bool recortado) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  try {
    // One transaction: the row names the new file together with its measurement, or neither.
    Transaccion tx(*bd);
    bd->ejecutar(
        "UPDATE canciones SET ruta = ?1, duracion = ?2, loudness_lufs = ?3, puntos_editados = 0, "
        "pisador_id = CASE WHEN ?4 = 1 THEN NULL ELSE pisador_id END, "
        "pisador_seg = CASE WHEN ?4 = 1 THEN NULL ELSE pisador_seg END, "
        "intro_fin = CASE WHEN ?5 = 1 THEN NULL ELSE intro_fin END WHERE id = ?6",
        ruta, r.duracion, r.loudness.value_or(-99.0), pisador_quemado ? 1 : 0, recortado ? 1 : 0, id);
    auto g = guardar_analisis(*bd, ClaveCancion(id), r);
    if (!g) return g;
    tx.confirmar();
  } catch (const ErrorBd& e) {
    std::string t = e.what();
    if (t.find("UNIQUE") != std::string::npos) return fallo("Ya hay otra canción en la biblioteca con ese archivo");
    return fallo(t);
  }
  return {};
}

}  // namespace

Resultado<std::vector<int16_t>> decodificar_pcm_estereo_a_tasa(const std::string& ruta, int tasa,
                                                               std::optional<size_t> max_frames) {
  auto lector = abrir_lector_archivo(ruta);
  if (!lector) return fallo(fmt::format("No se pudo abrir {}: {}", ruta, lector.error()));
  return decodificar_pcm_estereo_a_tasa(std::move(lector).valor(), ruta, tasa, max_frames, extension_de(ruta));
}

Resultado<std::vector<int16_t>> decodificar_pcm_estereo_a_tasa(std::unique_ptr<LectorBytes> lector,
                                                               const std::string& nombre, int tasa,
                                                               std::optional<size_t> max_frames,
                                                               const std::string& pista_extension) {
  auto dec = Decodificador::abrir(std::move(lector), pista_extension);
  if (!dec) return fallo(fmt::format("No se pudo leer {}: {}", nombre, dec.error()));
  return leer_todo(**dec, nombre, tasa, max_frames);
}

Resultado<void> renderizar_mp3_editado(Contexto& ctx, const Cancion& c, const std::optional<Cancion>& voz,
                                       const OpcionesEdicion& o) {
  // 1-2. The whole source at the working rate.
  auto lector = abrir_lector_archivo(c.ruta);
  if (!lector) return fallo(lector.error());
  auto dec = Decodificador::abrir(std::move(lector).valor(), extension_de(c.ruta));
  if (!dec) return fallo(fmt::format("No se pudo leer la canción: {}", dec.error()));
  const int tasa = tasa_de_trabajo((*dec)->info().frecuencia);
  auto leido = leer_todo(**dec, c.ruta, tasa);
  dec->reset();
  if (!leido) return fallo(leido.error());
  std::vector<int16_t> audio = std::move(leido).valor();
  if (audio.empty()) return fallo("No se pudo leer la canción: el archivo no tiene audio");

  // 3-4. The cut and the edge fades.
  if (o.recortar) {
    auto rango = rango_recorte(int64_t(audio.size() / 2), tasa, c.cue_in, c.cue_out, c.duracion);
    if (!rango) return fallo(rango.error());
    audio = std::vector<int16_t>(audio.begin() + rango->inicio * 2, audio.begin() + rango->fin * 2);
  }
  aplicar_fundidos(audio, tasa);

  // 5. The voice-over.
  const bool quemar = o.pisador_encima;
  if (quemar) {
    if (!voz) return fallo("Esta canción no tiene pisador fijo escogido");
    auto v = decodificar_pcm_estereo_a_tasa(voz->ruta, tasa);
    if (!v) return fallo(v.error());
    int64_t inicio = segundos_a_frames(inicio_pisador(c.pisador_seg, c.cue_in, o.recortar), tasa);
    mezclar_pisador(audio, tasa, *v, inicio, c.pisador_nivel.value_or(0.4), ganancia_pisador(voz->ganancia, c.ganancia));
  }

  // 6. Encode.
  auto mp3 = codificar_mp3(audio, tasa);
  if (!mp3) return fallo(mp3.error());
  audio = {};

  // 7-9. Written under a temporary name beside the source, tagged and measured there.
  const Nombres n = nombres_de(c.ruta);
  auto tmp = ArchivoTemporal::crear(n.carpeta, n.raiz + ".mp3");
  if (!tmp) return fallo(fmt::format("No se pudo guardar el MP3 editado: {}", tmp.error()));
  if (auto w = tmp->escribir(*mp3); !w) return fallo(fmt::format("No se pudo guardar el MP3 editado: {}", w.error()));
  if (auto w = tmp->cerrar(); !w) return fallo(fmt::format("No se pudo guardar el MP3 editado: {}", w.error()));
  mp3 = std::string();
  if (o.escribir_datos) {
    std::optional<std::string> caratula;
    {
      auto bd = abrir_base(ctx);
      if (!bd) return fallo(bd.error());
      caratula = leer_caratula_propia(*bd, c.id);
    }
    // The source is still in its place, so its pictures reach the new file in both modes.
    auto e = escribir_etiquetas_como(tmp->ruta(), "editado.mp3", datos_de_cancion(c), c.ruta, caratula);
    if (!e) return fallo(e.error());
  }
  auto medida = analizar_archivo(tmp->ruta(), true);
  if (!medida) return fallo("El MP3 editado no se pudo leer");

  // 10. Only now does anything move; every move refuses to replace a file.
  Movimientos movs;
  std::string destino;
  if (o.reemplazar) {
    const std::string respaldos = (fs::path(n.carpeta) / kCarpetaOriginales).string();
    std::error_code ec;
    if (int e = falla_inyectada("carpeta", respaldos)) ec = std::error_code(e, std::generic_category());
    else fs::create_directories(respaldos, ec);
    if (ec) return fallo(fmt::format("No se pudo crear la carpeta de respaldo: {}", texto_error_sistema(ec)));
    std::string respaldo = elegir_ruta_respaldo(respaldos, n.nombre, n.raiz, n.extension);
    auto m = mover_sin_reemplazar(c.ruta, respaldo);
    if (!m) return fallo(fmt::format("No se pudo guardar el original en \"{}\": {}", kCarpetaOriginales, m.error()));
    movs.anotar(c.ruta, respaldo);
    destino = elegir_ruta_mp3_libre(n.carpeta, n.raiz);
  } else {
    destino = elegir_ruta_mp3_libre(n.carpeta, n.raiz + " (editada)");
  }
  auto puesto = tmp->mover_a(destino);
  // Someone took the name meanwhile: the next free one.
  for (int intento = 0; !puesto && intento < 20 && puesto.error() == texto_errno(EEXIST); ++intento) {
    destino = elegir_ruta_mp3_libre(n.carpeta, o.reemplazar ? n.raiz : n.raiz + " (editada)");
    puesto = tmp->mover_a(destino);
  }
  if (!puesto) return fallo(fmt::format("No se pudo guardar el MP3 editado: {}", puesto.error()));

  // 11-12. The song names the new file.
  auto r = repuntar_cancion(ctx, c.id, destino, *medida, quemar, o.recortar);
  if (!r) {
    // The new file is ours and nothing names it; the source goes back home (Movimientos).
    ::unlink(destino.c_str());
    return r;
  }
  movs.confirmar();
  return {};
}

namespace {

Resultado<TextoJson> crear_mp3_editado(Contexto& ctx, int64_t id, const OpcionesEdicion& o) {
  auto lista = listar_canciones(ctx);
  if (!lista) return fallo(lista.error());
  const Cancion* c = nullptr;
  for (const Cancion& x : *lista)
    if (x.id == id) c = &x;
  if (!c) return fallo("La canción ya no está en la biblioteca");
  std::optional<Cancion> voz;
  if (c->pisador_id)
    for (const Cancion& x : *lista)
      if (x.id == *c->pisador_id) voz = x;
  auto r = renderizar_mp3_editado(ctx, *c, voz, o);
  if (!r) return fallo(r.error());
  return texto_biblioteca(ctx);
}

}  // namespace

void registrar_comandos_mp3_editado(TablaComandos& t) {
  t.registrar_texto("crear_mp3_editado", TipoComando::AsincronoBloqueante, cambia("biblioteca"),
                    {arg::entero("id"), arg::registro<OpcionesEdicion>("opciones")},
                    [](const Args& a, Contexto& ctx) {
                      return crear_mp3_editado(ctx, a.entero("id"), a.get<OpcionesEdicion>("opciones"));
                    });
}

}  // namespace orquil
