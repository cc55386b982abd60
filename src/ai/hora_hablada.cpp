/*
 * Makes a spoken time announcement by joining short MP3 recordings of hours, minutes and seconds
 * found in a voice's folder. armar_audio_hora reads the stored configuration, picks a voice and
 * falls back to others when pieces are missing; leer_piezas_hora sorts the folder by file name and
 * piezas_para chooses the recordings for the time. Their bytes are joined without ID3 tags and
 * written as a new file in the "hora" data folder. The turn counter is the only state kept in
 * memory between calls. The commands at the end expose this, a check of a voice folder, and a
 * library entry that stands for the announcement.
 */
#include "ai/hora_hablada.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "ai/categorias_ia.hpp"
#include "core/archivos_privados.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/errores_sistema.hpp"
#include "core/registro_json.hpp"
#include "core/rutinas.hpp"
#include "library/etiquetas.hpp"

namespace fs = std::filesystem;

namespace orquil {

namespace {

constexpr const char* kRutaMarcador = "orquil://hora";
constexpr size_t kAnunciosGuardados = 6;

// Voices take turns across the whole program's life; never stored.
std::atomic<uint64_t> g_turno{0};

// A missing member takes the default, but one that is present must pass CamposRegistro. A
// std::exception from there makes leer_config_hora give up the whole configuration, not just that
// member.
template <class T>
T leer_miembro(const json& o, const char* clave, T por_defecto) {
  auto it = o.find(clave);
  if (it == o.end()) return por_defecto;
  CamposRegistro r(o, "ConfigHora", {});
  return r.req<T>(clave);
}

bool entre(const std::string& s, std::initializer_list<const char*> opciones) {
  return std::any_of(opciones.begin(), opciones.end(), [&](const char* o) { return s == o; });
}

std::string nombre_voz(const std::string& nombre) { return recortar_espacios(nombre).empty() ? "Voz" : nombre; }

// A folder entry's name as a piece: prefix, number and suffix; nullopt when it is not one.
std::optional<std::pair<int, uint32_t>> clasificar(std::string base) {
  // Spelling is evened out before the name is split: "hrs-08 o" becomes "HRS_08_O", giving prefix
  // HRS, number 8 and suffix O, the on-the-hour piece for eight.
  base = recortar_espacios(base);
  for (auto& c : base) {
    if (c == ' ' || c == '\t' || c == '-') c = '_';
    else c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const auto d = std::find_if(base.begin(), base.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (d == base.end()) return std::nullopt;
  std::string prefijo(base.begin(), d);
  while (!prefijo.empty() && prefijo.back() == '_') prefijo.pop_back();
  auto f = std::find_if(d, base.end(), [](char c) { return c < '0' || c > '9'; });
  uint64_t n = 0;
  for (auto it = d; it != f; ++it) {
    n = n * 10 + static_cast<uint64_t>(*it - '0');
    // Testing after each digit keeps `n` small enough that the next n * 10 cannot overflow 64
    // bits, so a very long run of digits is refused instead of wrapping into a valid number.
    if (n > UINT32_MAX) return std::nullopt;
  }
  std::string sufijo(f, base.end());
  sufijo.erase(0, sufijo.find_first_not_of('_') == std::string::npos ? sufijo.size() : sufijo.find_first_not_of('_'));
  if (entre(prefijo, {"H", "HR", "HRS", "HORA", "HORAS"})) {
    // 24 is taken as midnight, so "HORA24" and "HORA00" are both hour 0. "HRS08_00" is eight on
    // the hour through its suffix, while "HRS0800" reads as number 800 and is refused.
    if (n > 24) return std::nullopt;
    const auto hora = static_cast<uint32_t>(n % 24);
    if (sufijo.empty()) return std::pair{int(kHora), hora};
    if (entre(sufijo, {"O", "EP", "00", "PUNTO", "ENPUNTO", "EN_PUNTO"})) return std::pair{int(kHoraEnPunto), hora};
    return std::nullopt;
  }
  const bool minuto = entre(prefijo, {"M", "MIN", "MINS", "MINUTO", "MINUTOS"});
  const bool segundo = entre(prefijo, {"S", "SEG", "SEC", "SEGUNDO", "SEGUNDOS"});
  // Zero is not a piece here: piezas_para never asks for minute 0 or second 0.
  if ((minuto || segundo) && n >= 1 && n <= 59 && sufijo.empty())
    return std::pair{int(minuto ? kMinuto : kSegundo), static_cast<uint32_t>(n)};
  return std::nullopt;
}

// When two files give the same piece, the first in the list wins, and the list follows the
// directory's own order, which is not sorted.
const PiezaHora* buscar(const std::vector<PiezaHora>& p, int tipo, uint32_t numero) {
  for (const auto& x : p)
    if (x.tipo == tipo && x.numero == numero) return &x;
  return nullptr;
}

// Lets a folder recorded for a 12-hour clock serve the whole day. Hour 15 tries 15 and then 3;
// midnight tries 0 and then 12; noon tries 12 and at last 0, which is the only hour where the
// third step adds anything.
const PiezaHora* buscar_hora_de_tipo(const std::vector<PiezaHora>& p, int tipo, uint32_t hora, uint32_t hora12) {
  if (auto x = buscar(p, tipo, hora)) return x;
  if (auto x = buscar(p, tipo, hora12)) return x;
  return buscar(p, tipo, hora % 12);
}

Resultado<std::vector<const PiezaHora*>> piezas_para(const PiezasHora& leidas, const ConfigHoraBackend& cfg,
                                                     uint32_t hora, uint32_t minuto, uint32_t segundo) {
  // The result points into leidas.piezas, so `leidas` must outlive it and stay unchanged.
  const auto& p = leidas.piezas;
  const uint32_t hora12 = hora % 12 == 0 ? 12 : hora % 12;
  std::vector<const PiezaHora*> r;
  const PiezaHora* h = nullptr;
  // On the exact hour the on-the-hour recording is preferred; with minutes to follow, or when only
  // the hour is said, the plain one is. Each serves as the other's substitute, so an hour fails
  // only when both kinds are missing.
  if (minuto != 0 || cfg.decir == "hora") {
    h = buscar_pieza_hora(p, hora, hora12);
    if (!h) h = buscar_pieza_en_punto(p, hora, hora12);
  } else {
    h = buscar_pieza_en_punto(p, hora, hora12);
    if (!h) h = buscar_pieza_hora(p, hora, hora12);
  }
  if (!h) return fallo(fmt::format("Falta el audio de las {} (HRS{:02})", hora, hora));
  r.push_back(h);
  if (minuto != 0 && cfg.decir != "hora") {
    auto m = buscar(p, kMinuto, minuto);
    if (!m) return fallo(fmt::format("Falta el audio del minuto {} (MIN{:02})", minuto, minuto));
    r.push_back(m);
  }
  // A missing second is left out silently, unlike a missing hour or minute, which fails the voice.
  // With "segundos", 8:05:30 gives the pieces for 8, 5 and 30, or just 8 and 5 if the last was not
  // recorded.
  if (cfg.decir == "segundos" && segundo != 0)
    if (auto s = buscar(p, kSegundo, segundo)) r.push_back(s);
  return r;
}

}  // namespace

ConfigHoraBackend leer_config_hora(const std::string& texto) {
  ConfigHoraBackend c;
  auto j = parsear_json_estricto(texto);
  // Reading is all or nothing: bad JSON, or one voice that is not an object, returns a default
  // configuration and discards the voices gathered so far.
  if (!j || !j->is_object()) return {};
  try {
    if (auto it = j->find("voces"); it != j->end()) {
      if (!it->is_array()) return {};
      for (const auto& v : *it) {
        if (!v.is_object()) return {};
        // A voice saved without hours or switch counts as active all day, from 0 to 24.
        c.voces.push_back({leer_miembro<std::string>(v, "id", ""), leer_miembro<std::string>(v, "nombre", ""),
                           leer_miembro<std::string>(v, "carpeta", ""), leer_miembro<uint32_t>(v, "desde", 0),
                           leer_miembro<uint32_t>(v, "hasta", 24), leer_miembro<bool>(v, "activa", true)});
      }
    }
    c.decir = leer_miembro<std::string>(*j, "decir", "");
    if (c.decir.empty()) c.decir = "minutos";
    c.eleccion = leer_miembro<std::string>(*j, "eleccion", "");
    c.voz_fija = leer_miembro<std::string>(*j, "vozFija", "");
  } catch (const std::exception&) {
    return {};
  }
  return c;
}

Resultado<PiezasHora> leer_piezas_hora(const std::string& carpeta) {
  if (auto e = nulo_en_ruta(carpeta)) return fallo(*e);
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) return fallo(fmt::format("No se encontró la carpeta {}", carpeta));
  fs::directory_iterator it(carpeta, ec);
  if (ec) return fallo(texto_error_sistema(ec));
  PiezasHora r;
  // If the listing fails midway, it ends there and the pieces found so far are still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_regular_file(e2) || e2) continue;
    const auto ruta = it->path();
    std::string ext = ruta.has_extension() ? ruta.extension().string().substr(1) : "";
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto clase = clasificar(ruta.stem().string());
    // The name is judged before the extension: a well-named WAV counts in no_mp3, while an unknown
    // name counts in `otros` even when it is an MP3. Only MP3 files become pieces because they are
    // later joined byte for byte.
    if (!clase) {
      ++r.otros;
    } else if (ext == "mp3") {
      r.piezas.push_back({clase->first, clase->second, ruta.string()});
    } else if (entre(ext, {"wav", "flac", "ogg", "m4a"})) {
      ++r.no_mp3;
    } else {
      ++r.otros;
    }
  }
  return r;
}

std::vector<VozHora> filtrar_voces_por_hora(const std::vector<VozHora>& voces, uint32_t hora) {
  std::vector<VozHora> r;
  for (const auto& v : voces) {
    // The range includes its start and excludes its end, and may cross midnight: 22 to 6 covers 23
    // and 3 but not 6. Equal ends mean the whole day, and values above 24 count as 24.
    const uint32_t d = std::min<uint32_t>(v.desde, 24), e = std::min<uint32_t>(v.hasta, 24);
    bool cubre;
    if (d == e || (v.desde == 0 && v.hasta >= 24))
      cubre = true;
    else if (v.desde < e)
      cubre = d <= hora && hora < e;
    else
      cubre = hora >= d || hora < e;
    if (cubre) r.push_back(v);
  }
  return r;
}

const PiezaHora* buscar_pieza_hora(const std::vector<PiezaHora>& p, uint32_t hora, uint32_t hora12) {
  return buscar_hora_de_tipo(p, kHora, hora, hora12);
}

const PiezaHora* buscar_pieza_en_punto(const std::vector<PiezaHora>& p, uint32_t hora, uint32_t hora12) {
  return buscar_hora_de_tipo(p, kHoraEnPunto, hora, hora12);
}

std::string_view sin_etiquetas_id3(std::string_view b) {
  if (b.size() < 11) return b;
  if (b.substr(0, 3) == "ID3") {
    // The tag size uses seven bits of each of its four bytes: 0, 0, 2, 1 means 2 * 128 + 1 = 257,
    // and with the 10-byte header 267 bytes go. A set footer flag adds 10 more. The size comes
    // from the file, so it is capped at the buffer's length.
    const auto u = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(b[i]) & 0x7f); };
    uint64_t largo = 10 + ((u(6) << 21) | (u(7) << 14) | (u(8) << 7) | u(9));
    if (static_cast<unsigned char>(b[5]) & 0x10) largo += 10;
    b.remove_prefix(std::min<uint64_t>(largo, b.size()));
  }
  // The older ID3v1 tag is a fixed 128 bytes at the very end. Left in place, either tag would land
  // in the middle of the joined audio.
  if (b.size() > 128 && b.substr(b.size() - 128, 3) == "TAG") b.remove_suffix(128);
  return b;
}

void to_json(json& j, const AudioHora& a) {
  j = json{{"ruta", a.ruta}, {"duracion", a.duracion}, {"voz", a.voz}, {"partes", a.partes}};
}

Resultado<AudioHora> armar_audio_hora(Contexto& ctx, uint32_t hora, uint32_t minuto, uint32_t segundo,
                                      const std::optional<std::string>& voz_id) {
  ConfigHoraBackend cfg;
  {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    if (auto t = leer_config(*bd, "hora_config")) cfg = leer_config_hora(*t);
  }
  if (voz_id) {
    // Asking for one voice by id ignores its switch and its hours and leaves no other to fall back
    // on. An unknown id empties the list and ends in the "no active voice" failure below.
    std::erase_if(cfg.voces, [&](const VozHora& v) { return v.id != *voz_id; });
    for (auto& v : cfg.voces) v.activa = true, v.desde = 0, v.hasta = 24;
    cfg.eleccion = "fija";
    cfg.voz_fija = *voz_id;
  }
  const fs::path carpeta_hora = ctx.carpeta_datos() / "hora";
  hora = std::min<uint32_t>(hora, 23);
  minuto = std::min<uint32_t>(minuto, 59);
  segundo = std::min<uint32_t>(segundo, 59);
  const int64_t reloj = ahora_ms();

  auto usable = [](const VozHora& v) { return v.activa && !recortar_espacios(v.carpeta).empty(); };
  std::vector<VozHora> candidatas;
  for (const auto& v : cfg.voces)
    if (usable(v)) candidatas.push_back(v);
  if (candidatas.empty())
    return fallo("No hay ninguna voz de la hora activa. Agrégala en Configuración → 🕐 Locución de la hora.");
  // The hours are a preference: when no usable voice covers this hour, all usable ones stay
  // candidates, so the time is still announced.
  if (auto en_hora = filtrar_voces_por_hora(candidatas, hora); !en_hora.empty()) candidatas = std::move(en_hora);

  const size_t n = candidatas.size();
  size_t elegida = 0;
  if (cfg.eleccion == "azar") {
    elegida = static_cast<size_t>(static_cast<uint64_t>(reloj) % n);
  } else if (cfg.eleccion == "turno") {
    // With three candidates, successive calls pick 0, 1, 2, 0. The atomic step gives simultaneous
    // calls different turns; the counter is shared by all hours, even when their candidate lists
    // differ in length.
    elegida = static_cast<size_t>(g_turno.fetch_add(1) % n);
  } else {
    auto it = std::find_if(candidatas.begin(), candidatas.end(), [&](const VozHora& v) { return v.id == cfg.voz_fija; });
    // A fixed voice that was deleted, is inactive or is outside its hours gives way to the first
    // candidate.
    elegida = it == candidatas.end() ? 0 : static_cast<size_t>(it - candidatas.begin());
  }
  // The chosen voice goes first, then every other usable voice in configuration order, including
  // those outside their hours. They are tried only if the ones before them lack pieces.
  std::vector<VozHora> orden{candidatas[elegida]};
  for (const auto& v : cfg.voces)
    if (usable(v) && v.id != orden.front().id) orden.push_back(v);

  std::optional<std::string> primer_error;
  for (const auto& voz : orden) {
    auto leidas = leer_piezas_hora(voz.carpeta);
    Resultado<std::vector<const PiezaHora*>> piezas =
        leidas ? piezas_para(*leidas, cfg, hora, minuto, segundo) : Resultado<std::vector<const PiezaHora*>>(fallo(leidas.error()));
    if (!piezas) {
      // Only the first failure is kept, because it belongs to the voice that was actually chosen.
      if (!primer_error) primer_error = fmt::format("{}: {}", nombre_voz(voz.nombre), piezas.error());
      continue;
    }
    AudioHora a;
    a.voz = nombre_voz(voz.nombre);
    std::string salida;
    for (const auto* p : *piezas) {
      // From here on a failure ends the call instead of moving to the next voice: the pieces were
      // found, but one could not be read or measured.
      std::ifstream f(p->ruta, std::ios::binary);
      if (!f.is_open()) return fallo(fmt::format("No se pudo leer {}: {}", p->ruta, texto_error_sistema(errno)));
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (f.bad()) return fallo(fmt::format("No se pudo leer {}: {}", p->ruta, texto_error_sistema(errno)));
      salida += sin_etiquetas_id3(bytes);
      auto d = leer_duracion_audio(p->ruta);
      if (!d) return fallo(fmt::format("No se pudo medir la duración de {}: {}", p->ruta, d.error()));
      // The total length is the sum of the pieces as measured from their source files; the joined
      // file is not measured again.
      a.duracion += *d;
      a.partes.push_back(fs::path(p->ruta).filename().string());
    }
    std::error_code ec;
    if (auto r = asegurar_carpeta_privada(carpeta_hora); !r) return fallo(r.error());
    // Keep the six newest announcements: names start with the millisecond time, so path order is age.
    std::vector<fs::path> viejos;
    for (fs::directory_iterator it(carpeta_hora, ec), fin; !ec && it != fin; it.increment(ec))
      if (it->path().extension() == ".mp3") viejos.push_back(it->path());
    // Plain text order works as age while the millisecond figures have the same number of digits.
    // With eight old files the loop removes the first two and keeps six; the new one is then
    // written on top of those.
    std::sort(viejos.begin(), viejos.end());
    if (viejos.size() > kAnunciosGuardados)
      for (size_t i = 0; i + kAnunciosGuardados < viejos.size(); ++i) fs::remove(viejos[i], ec);
    const fs::path destino =
        carpeta_hora / fmt::format("hora_{}_{:02}{:02}{:02}.mp3", ahora_ms(), hora, minuto, segundo);
    // Written beside and renamed, so a player never opens a half-written announcement.
    if (auto r = escribir_archivo_atomico(destino.string(), salida, 0600); !r) return fallo(r.error());
    a.ruta = destino.string();
    return a;
  }
  // Reached only when every voice failed to supply its pieces, and `orden` holds at least the
  // chosen voice, so primer_error is set.
  return fallo(*primer_error);
}

void registrar_comandos_hora_hablada(TablaComandos& t) {
  t.registrar("componer_hora", TipoComando::Sincrono,
              {arg::natural32("hora"), arg::natural32("minuto"), arg::natural32("segundo"),
               arg::opcional(arg::texto("vozId"))},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto r = armar_audio_hora(ctx, a.natural32("hora"), a.natural32("minuto"), a.natural32("segundo"),
                                          a.opt<std::string>("vozId"));
                if (!r) return fallo(r.error());
                return json(*r);
              });
  t.registrar("revisar_voz_hora", TipoComando::Sincrono, {arg::ruta("carpeta")},
              [](const Args& a, Contexto&) -> Resultado<json> {
                auto l = leer_piezas_hora(a.texto("carpeta"));
                if (!l) return fallo(l.error());
                // Counts exact numbers, without the 12-hour substitutes that buscar_hora_de_tipo
                // allows, so a folder with hours 1 to 12 lists HRS00 and HRS13 to HRS23 in
                // `faltan`. On-the-hour and second pieces are counted but not listed there, since
                // an announcement can do without them.
                uint32_t horas = 0, punto = 0, minutos = 0, segundos = 0;
                json faltan = json::array();
                for (uint32_t h = 0; h < 24; ++h) {
                  if (buscar(l->piezas, kHora, h)) ++horas;
                  else faltan.push_back(fmt::format("HRS{:02}", h));
                  if (buscar(l->piezas, kHoraEnPunto, h)) ++punto;
                }
                for (uint32_t m = 1; m <= 59; ++m) {
                  if (buscar(l->piezas, kMinuto, m)) ++minutos;
                  else faltan.push_back(fmt::format("MIN{:02}", m));
                  if (buscar(l->piezas, kSegundo, m)) ++segundos;
                }
                return json{{"horas", horas},   {"horas_punto", punto}, {"minutos", minutos}, {"segundos", segundos},
                            {"otros", l->otros}, {"faltan", faltan},    {"no_mp3", l->no_mp3}};
              });
  // The time announcement becomes a song of the library (under a category of its own).
  t.registrar("asegurar_cancion_hora", TipoComando::Sincrono, cambia("biblioteca"), {}, [](const Args&, Contexto& ctx) -> Resultado<json> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    // The marker path identifies the one library row for the announcement, so calling this again
    // returns the existing id instead of adding a second song.
    auto s = bd->consultar("SELECT id FROM canciones WHERE ruta = ?1", kRutaMarcador);
    if (s.paso()) return json(s.entero(0));
    const int64_t categoria = asegurar_categoria(*bd, "La hora", "jingle", "#5ac8ff");
    // The path is a marker and not a file, so the duration is a fixed figure; the true length of
    // each announcement comes from armar_audio_hora.
    bd->ejecutar(
        "INSERT INTO canciones (ruta, titulo, artista, duracion, categoria_id, analizado, loudness_lufs, editado) "
        "VALUES (?1, ?2, 'ORQUIL', 5.0, ?3, 1, -14.0, 1)",
        kRutaMarcador, "🕐 La hora (locución)", categoria);
    // Must directly follow the insert on the same handle, as another insert in between would
    // change the id returned.
    return json(bd->ultimo_id());
  });
}

}  // namespace orquil
