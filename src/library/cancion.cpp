#include "library/cancion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

#include "core/base.hpp"
#include "core/campos_registro.hpp"
#include "core/lector_fila.hpp"
#include "library/texto_biblioteca.hpp"

namespace orquil {

namespace {

// Whether a text holds more than white space. Most begin with a letter: answered without a copy.
bool tiene_texto(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return !recortar_espacios(s).empty();
    if (c != ' ' && (c < 0x09 || c > 0x0D)) return true;
  }
  return false;
}

// The shortest decimal that reads back as the same 32-bit value, carried in a double.
double flotante_corto(float v) {
  if (!std::isfinite(v)) return v;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace

float ganancia_para(double l, std::optional<double> pico) {
  float f = 1.0f;
  if (l > -70.0) f = std::min(std::max(static_cast<float>(std::pow(10.0, (-16.0 - l) / 20.0)), 0.3f), 3.0f);
  const double techo = !pico ? 1.0 : *pico > 0 ? kPicoMaximoAlAire / *pico : f;
  if (f <= techo) return f;
  // Rounded to 32 bits the factor may land a hair above the ceiling: the next one down is under.
  f = static_cast<float>(techo);
  if (pico && double(f) * *pico > kPicoMaximoAlAire) f = std::nextafter(f, 0.0f);
  return f;
}

namespace {

// The stored form, "[[30.0,33.5],[61,64.25]]", read without the JSON reader (which would be most of
// a row's cost). Anything else (white space, another shape, a number it cannot take exactly as the
// reader would) answers nothing and is left to the reader.
std::optional<std::vector<Vacio>> vacios_compactos(std::string_view t) {
  std::vector<Vacio> r;
  size_t i = 0;
  auto es = [&](char c) { return i < t.size() && t[i] == c; };
  auto cifras = [&] {
    size_t desde = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > desde;
  };
  auto numero = [&](double& v) {
    size_t desde = i;
    if (es('-')) ++i;
    if (es('0')) ++i;
    else if (!cifras()) return false;
    bool entero = true;
    if (es('.')) {
      ++i;
      entero = false;
      if (!cifras()) return false;
    }
    if (es('e') || es('E')) {
      ++i;
      entero = false;
      if (es('+') || es('-')) ++i;
      if (!cifras()) return false;
    }
    const char* a = t.data() + desde;
    const char* b = t.data() + i;
    if (entero) {  // the reader keeps integers as integers: "-0" is 0, not -0.0
      int64_t n = 0;
      auto [fin, ec] = std::from_chars(a, b, n);
      v = static_cast<double>(n);
      return ec == std::errc() && fin == b;
    }
    auto [fin, ec] = std::from_chars(a, b, v);
    return ec == std::errc() && fin == b;
  };
  if (!es('[')) return std::nullopt;
  ++i;
  if (es(']')) return i + 1 == t.size() ? std::optional(r) : std::nullopt;
  for (;;) {
    double a = 0, b = 0;
    if (!es('[')) return std::nullopt;
    ++i;
    if (!numero(a) || !es(',')) return std::nullopt;
    ++i;
    if (!numero(b) || !es(']')) return std::nullopt;
    ++i;
    r.emplace_back(a, b);
    if (es(']')) break;
    if (!es(',')) return std::nullopt;
    ++i;
  }
  return i + 1 == t.size() ? std::optional(r) : std::nullopt;
}

void leer_vacios(std::optional<std::string_view> texto, std::vector<Vacio>& r) {
  r.clear();
  if (!texto) return;
  if (auto v = vacios_compactos(*texto)) {
    r = std::move(*v);
    return;
  }
  auto doc = parsear_json(*texto);
  if (!doc || !doc->is_array()) return;
  for (const auto& par : *doc) {
    if (!par.is_array() || par.size() != 2 || !par[0].is_number() || !par[1].is_number()) {
      r.clear();
      return;
    }
    r.emplace_back(par[0].get<double>(), par[1].get<double>());
  }
}

json real_o_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Worked out from the loudness, never stored; sent as the shortest decimal of its 32-bit value.
struct FormaGanancia {
  static json a_json(float v) { return real_o_null(flotante_corto(v)); }
  static void escribir(EscritorJson& e, float v) { e.real(flotante_corto(v)); }
};

// Kept as the text "[[30.0,33.5],...]", sent as a list of [inicio, fin] pairs.
struct FormaVacios {
  static std::vector<Vacio> de_columna(LectorFila& f, int i) {
    std::vector<Vacio> r;
    leer_vacios(f.opt_vista(i), r);
    return r;
  }
  static json a_json(const std::vector<Vacio>& v) {
    json r = json::array();
    for (const auto& [a, b] : v) r.push_back(json::array({real_o_null(a), real_o_null(b)}));
    return r;
  }
  static void escribir(EscritorJson& e, const std::vector<Vacio>& v) {
    e.abrir_lista();
    for (const auto& [a, b] : v) {
      e.abrir_lista();
      e.real(a);
      e.real(b);
      e.cerrar_lista();
    }
    e.cerrar_lista();
  }
};

// The song record in the page's order. A field read from elsewhere than its own column of the song
// row names the expression: the category's, or a default for a column older rows leave empty.
constexpr auto kCamposCancion = std::tuple{
    campo("id", &Cancion::id),
    campo("ruta", &Cancion::ruta),
    campo("titulo", &Cancion::titulo),
    campo("artista", &Cancion::artista),
    campo("duracion", &Cancion::duracion),
    campo("loudness_lufs", &Cancion::loudness_lufs),
    campo<FormaGanancia>("ganancia", &Cancion::ganancia).fuera_de_fila(),
    campo("origen", &Cancion::origen).con_columna("COALESCE(c.origen, 'carpeta')"),
    campo("album", &Cancion::album).con_columna("COALESCE(c.album, '')"),
    campo("genero", &Cancion::genero).con_columna("COALESCE(c.genero, '')"),
    campo("anio", &Cancion::anio),
    campo("categoria_id", &Cancion::categoria_id),
    campo("categoria", &Cancion::categoria).con_columna("cat.nombre"),
    campo("categoria_clase", &Cancion::categoria_clase).con_columna("cat.clase"),
    campo("editado", &Cancion::editado).con_columna("COALESCE(c.editado, 0)"),
    campo("prioridad", &Cancion::prioridad).con_columna("COALESCE(c.prioridad, 1)"),
    campo("uso", &Cancion::uso).con_columna("COALESCE(c.uso, 'normal')"),
    campo("cue_in", &Cancion::cue_in),
    campo("cue_out", &Cancion::cue_out),
    campo("mix_out", &Cancion::mix_out),
    campo("intro_fin", &Cancion::intro_fin),
    campo<FormaVacios>("vacios", &Cancion::vacios),
    campo("pico", &Cancion::pico),
    campo("recortes", &Cancion::recortes),
    campo("analizado", &Cancion::analizado).con_columna("COALESCE(c.analizado, 0)"),
    campo("puntos_editados", &Cancion::puntos_editados).con_columna("COALESCE(c.puntos_editados, 0)"),
    campo("pisador_id", &Cancion::pisador_id),
    campo("pisador_seg", &Cancion::pisador_seg),
    campo("pisador_nivel", &Cancion::pisador_nivel),
    campo("categoria_mezcla", &Cancion::categoria_mezcla).con_columna("cat.mezcla_seg"),
    campo("pico_muestra", &Cancion::pico_muestra),
};

void escribir_cancion(EscritorJson& e, const Cancion& c) { escribir_registro(e, kCamposCancion, c); }

// Reads one row into `c`, every field of it.
Resultado<void> leer_fila_en(const Sentencia& s, Cancion& c) {
  LectorFila f(s);
  leer_fila(f, kCamposCancion, c);
  if (!f.ok()) return fallo(f.error());

  if (!tiene_texto(c.titulo)) c.titulo = raiz_nombre(c.ruta).value_or("Sin título");
  if (!tiene_texto(c.artista)) c.artista = "Desconocido";
  c.ganancia = ganancia_para(c.loudness_lufs, c.pico_muestra);
  return {};
}

}  // namespace

// The path is looked at before the row is read, to skip the songs of other folders.
constexpr int kColumnaRuta = 1;
static_assert(std::get<0>(kCamposCancion).en_fila() &&
              std::string_view(std::get<kColumnaRuta>(kCamposCancion).clave) == "ruta");
// The title is looked at to place the rows apart between the others.
constexpr int kColumnaTitulo = 2;
static_assert(std::get<0>(kCamposCancion).en_fila() && std::get<1>(kCamposCancion).en_fila() &&
              std::string_view(std::get<kColumnaTitulo>(kCamposCancion).clave) == "titulo");

const std::string kConsultaCanciones = "SELECT " + columnas(kCamposCancion, "c") +
                                       " FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id";

namespace {

// The list order as positions: stable, by the Unicode lower-case title, byte by byte.
std::vector<uint32_t> orden_por_titulos(const std::vector<std::string>& minusculas) {
  std::vector<uint32_t> orden(minusculas.size());
  std::iota(orden.begin(), orden.end(), 0u);
  // std::string compares as unsigned bytes, which is UTF-8 code point order.
  std::stable_sort(orden.begin(), orden.end(),
                   [&](uint32_t a, uint32_t b) { return minusculas[a] < minusculas[b]; });
  return orden;
}

}  // namespace

std::vector<Vacio> parsear_vacios(const std::optional<std::string>& texto) {
  std::vector<Vacio> r;
  leer_vacios(texto ? std::optional<std::string_view>(*texto) : std::nullopt, r);
  return r;
}

Resultado<Cancion> leer_fila_cancion(const Sentencia& s) {
  Cancion c;
  auto r = leer_fila_en(s, c);
  if (!r) return fallo(r.error());
  return c;
}

void ordenar_por_titulo(std::vector<Cancion>& canciones) {
  std::vector<std::string> claves;
  claves.reserve(canciones.size());
  for (const auto& c : canciones) claves.push_back(minusculas_unicode(c.titulo));
  std::vector<Cancion> r;
  r.reserve(canciones.size());
  for (uint32_t i : orden_por_titulos(claves)) r.push_back(std::move(canciones[i]));
  canciones = std::move(r);
}

Resultado<std::vector<Cancion>> listar_canciones(Bd& bd) {
  try {
    auto s = bd.preparar(std::string(kConsultaCanciones) + kOrdenCanciones);
    std::vector<Cancion> r;
    while (s.paso()) {
      auto c = leer_fila_cancion(s);
      if (!c) return fallo(c.error());
      r.push_back(std::move(c).valor());
    }
    ordenar_por_titulo(r);
    return r;
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

Resultado<std::vector<Cancion>> listar_canciones(const Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  return listar_canciones(*bd);
}

std::vector<Cancion> canciones_de_carpeta(std::vector<Cancion> todas, const std::string& carpeta) {
  std::string_view c = carpeta;
  while (!c.empty() && (c.back() == '/' || c.back() == '\\')) c.remove_suffix(1);
  // The folder itself followed by a separator: "/Musica vieja" is not under "/Musica".
  std::string prefijo = c.empty() ? std::string() : minusculas_unicode(c) + "/";
  std::vector<Cancion> r;
  for (auto& s : todas)
    if (minusculas_unicode(s.ruta).starts_with(prefijo)) r.push_back(std::move(s));
  std::stable_sort(r.begin(), r.end(), [](const Cancion& a, const Cancion& b) { return a.ruta < b.ruta; });
  return r;
}

json cancion_a_json(const Cancion& c) { return registro_a_json(kCamposCancion, c); }

json serializar_canciones(const std::vector<Cancion>& canciones) {
  json r = json::array();
  r.get_ref<json::array_t&>().reserve(canciones.size());
  for (const auto& c : canciones) r.push_back(cancion_a_json(c));
  return r;
}

namespace {

constexpr const char* kSinLector = "La lista de canciones quedó sin lector";
constexpr const char* kCambioAlLeer = "La biblioteca cambió mientras se leía";

// Whether the list index already keeps this title in list order: its key is the title as the
// index's case folding leaves it (ASCII letters in lower case, every other byte as it is), which
// is also how the index compares it. Such rows come from the index in list order among themselves;
// the others (an upper-case letter beyond ASCII, a blank title keyed by its file name, a title
// that is not plain text) have their place worked out apart.
bool en_orden_del_indice(const Sentencia& s, int columna) {
  if (s.tipo(columna) != SQLITE_TEXT) return false;
  std::string_view t = s.vista_texto(columna);
  if (!tiene_texto(t)) return false;
  bool ascii = true;
  for (unsigned char ch : t) {
    // The index stops comparing at a NUL; the key does not.
    if (ch == 0) return false;
    if (ch >= 0x80) ascii = false;
  }
  if (ascii) return true;
  return minusculas_unicode(t) == minusculas_ascii(t);
}

// The rows the index does not keep in list order, by their place in the query, with their keys
// one after the other in one text: a few bytes each, and none at all for a library whose titles
// the index already orders.
struct FilasAparte {
  std::vector<uint32_t> fila;  // query positions, ascending
  std::vector<int64_t> id;
  std::string claves;
  std::vector<size_t> fin_clave;
  std::vector<uint32_t> turno;  // the indices above in list order

  std::string_view clave(uint32_t i) const {
    size_t desde = i ? fin_clave[i - 1] : 0;
    return std::string_view(claves).substr(desde, fin_clave[i] - desde);
  }
  // Whether the row apart `i` comes before the index's row at `pos` with key `k`: by key (a
  // string_view compares as unsigned bytes, as the list's sort does), and on equal keys by the
  // query's order, as that stable sort leaves them.
  bool antes(uint32_t i, std::string_view k, uint32_t pos) const {
    const int c = clave(i).compare(k);
    return c < 0 || (c == 0 && fila[i] < pos);
  }
};

}  // namespace

namespace {

// The list is the rows sorted by key, ties in the query's order. The rows the index keeps in that
// order go out as the query gives them; only the others are noted first (with how many rows there
// are), and each is written in its turn between them.
FilasAparte notar_filas_aparte(Bd& bd, uint32_t& total) {
  FilasAparte aparte;
  total = 0;
  auto s = bd.preparar(std::string("SELECT c.id, c.titulo, c.ruta FROM canciones c") + kOrdenCanciones);
  while (s.paso()) {
    const uint32_t fila = total++;
    if (en_orden_del_indice(s, 1)) continue;
    aparte.fila.push_back(fila);
    aparte.id.push_back(s.entero(0));
    std::string_view titulo = s.vista_texto(1);
    aparte.claves += tiene_texto(titulo) ? minusculas_unicode(titulo)
                                         : minusculas_unicode(raiz_nombre(s.vista_texto(2)).value_or("Sin título"));
    aparte.fin_clave.push_back(aparte.claves.size());
  }
  aparte.turno.resize(aparte.fila.size());
  std::iota(aparte.turno.begin(), aparte.turno.end(), 0u);
  // Noted in the query's order, so a stable sort by key leaves equal keys in that order.
  std::stable_sort(aparte.turno.begin(), aparte.turno.end(),
                   [&](uint32_t a, uint32_t b) { return aparte.clave(a) < aparte.clave(b); });
  return aparte;
}

// The list's text as it grows: one song after another, comma-separated.
class TextoLista {
 public:
  TextoLista(std::string& t, const Entregar* entregar, uint32_t total) : t_(t), entregar_(entregar), total_(total) {}

  std::string& texto() { return t_; }
  Resultado<void> escribir_fila(const Sentencia& s, std::string& destino) {
    auto r = leer_fila_en(s, c_);
    if (!r) return r;
    EscritorJson e(destino);
    escribir_cancion(e, c_);
    return {};
  }
  void separar() {
    if (escritas_++ > 0) t_ += ',';
  }
  // Room for all of them at twice the first one's size (for one piece when sent in pieces): pages
  // never written are never taken from the system, and the long text is not copied while it grows.
  void reservar(size_t antes) {
    if (escritas_ == 1)
      t_.reserve(t_.size() + (entregar_ ? 2 * kPiezaRespuesta : total_ * (2 * (t_.size() - antes) + 256) + 32));
  }

 private:
  std::string& t_;
  const Entregar* entregar_;
  const uint32_t total_;
  size_t escritas_ = 0;
  Cancion c_;
};

// The rows apart are read by a second walk of the same query, which only goes forward: each is
// written when its turn comes, and one it passes before its turn (rare: a blank title, first in the
// index, keyed by a file name far along the list) waits in its own text.
class SegundaPasada {
 public:
  SegundaPasada(Bd& bd, const std::string& consulta, const FilasAparte& aparte)
      : otra_(bd.preparar(consulta)), aparte_(aparte) {}

  bool quedan() const { return siguiente_ < aparte_.turno.size(); }
  // Whether the next row apart goes before the index's row at `pos` with key `clave`.
  bool va_antes(std::string_view clave, uint32_t pos) const {
    return quedan() && aparte_.antes(aparte_.turno[siguiente_], clave, pos);
  }
  bool sin_esperas() const { return esperan_.empty(); }

  Resultado<void> escribir_siguiente(TextoLista& lista) {
    std::string& t = lista.texto();
    const uint32_t i = aparte_.turno[siguiente_++];
    const size_t antes = t.size();
    if (auto it = esperan_.find(aparte_.fila[i]); it != esperan_.end()) {
      lista.separar();
      t += it->second;
      esperan_.erase(it);
      lista.reservar(antes);
      return {};
    }
    for (;;) {
      if (!otra_.paso()) return fallo(kCambioAlLeer);
      const uint32_t fila = fila_otra_++;
      if (vista_otra_ >= aparte_.fila.size() || aparte_.fila[vista_otra_] != fila) continue;
      if (otra_.entero(0) != aparte_.id[vista_otra_++]) return fallo(kCambioAlLeer);
      if (fila == aparte_.fila[i]) {
        lista.separar();
        if (auto r = lista.escribir_fila(otra_, t); !r) return r;
        lista.reservar(antes);
        return {};
      }
      texto_aparte_.clear();
      if (auto r = lista.escribir_fila(otra_, texto_aparte_); !r) return r;
      esperan_.emplace(fila, texto_aparte_);
    }
  }

 private:
  Sentencia otra_;
  const FilasAparte& aparte_;
  uint32_t fila_otra_ = 0;
  size_t vista_otra_ = 0;  // the next row apart this walk will meet
  std::unordered_map<uint32_t, std::string> esperan_;
  std::string texto_aparte_;
  size_t siguiente_ = 0;  // the next row apart in list order
};

}  // namespace

Resultado<void> escribir_biblioteca(Bd& bd, std::string& t, const Entregar* entregar) {
  try {
    // Every reading sees one snapshot, so the rows found first are the rows read next.
    Transaccion lectura(bd);
    const std::string consulta = std::string(kConsultaCanciones) + kOrdenCanciones;
    uint32_t total = 0;
    const FilasAparte aparte = notar_filas_aparte(bd, total);

    EntregaEnPiezas entrega(t, entregar);
    t += '[';
    TextoLista lista(t, entregar, total);
    SegundaPasada segunda(bd, consulta, aparte);
    auto s = bd.preparar(consulta);
    uint32_t fila = 0;
    size_t vista = 0;  // the next row apart this walk will meet
    std::string clave;
    while (s.paso()) {
      const uint32_t pos = fila++;
      if (vista < aparte.fila.size() && aparte.fila[vista] == pos) {
        ++vista;
        continue;
      }
      if (segunda.quedan()) {
        // The title as the index folds it: the key of a row in the index's order.
        minusculas_ascii_en(s.vista_texto(kColumnaTitulo), clave);
        while (segunda.va_antes(clave, pos)) {
          if (auto r = segunda.escribir_siguiente(lista); !r) return r;
          if (!entrega.si_toca()) return fallo(kSinLector);
        }
      }
      const size_t antes = t.size();
      lista.separar();
      if (auto r = lista.escribir_fila(s, t); !r) return r;
      lista.reservar(antes);
      if (!entrega.si_toca()) return fallo(kSinLector);
    }
    if (fila != total || vista != aparte.fila.size()) return fallo(kCambioAlLeer);
    while (segunda.quedan()) {
      if (auto r = segunda.escribir_siguiente(lista); !r) return r;
      if (!entrega.si_toca()) return fallo(kSinLector);
    }
    if (!segunda.sin_esperas()) return fallo(kCambioAlLeer);
    t += ']';
    return {};
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

Resultado<TextoJson> texto_biblioteca(Bd& bd) {
  TextoJson t;
  auto r = escribir_biblioteca(bd, t.texto, nullptr);
  if (!r) return fallo(r.error());
  return t;
}

FuenteJson fuente_biblioteca(const Contexto& ctx) {
  return {[&ctx](std::string& destino, const Entregar& entregar) -> Resultado<void> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    return escribir_biblioteca(*bd, destino, &entregar);
  }};
}

Resultado<void> escribir_canciones_carpeta(Bd& bd, const std::string& carpeta, std::string& t,
                                           const Entregar* entregar) {
  std::string_view c = carpeta;
  while (!c.empty() && (c.back() == '/' || c.back() == '\\')) c.remove_suffix(1);
  // As canciones_de_carpeta: the folder itself followed by a separator, in Unicode lower case.
  const std::string prefijo = c.empty() ? std::string() : minusculas_unicode(c) + "/";
  try {
    // By path, byte by byte (paths are unique): the rows come in the list's order.
    auto s = bd.preparar(std::string(kConsultaCanciones) + " ORDER BY c.ruta");
    EntregaEnPiezas entrega(t, entregar);
    t += '[';
    Cancion cancion;
    bool primera = true;
    while (s.paso()) {
      if (!prefijo.empty() && !minusculas_unicode(s.vista_texto(kColumnaRuta)).starts_with(prefijo)) continue;
      auto r = leer_fila_en(s, cancion);
      if (!r) return fallo(r.error());
      if (!primera) t += ',';
      primera = false;
      EscritorJson e(t);
      escribir_cancion(e, cancion);
      if (!entrega.si_toca()) return fallo(kSinLector);
    }
    t += ']';
    return {};
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

FuenteJson fuente_canciones_carpeta(const Contexto& ctx, std::string carpeta) {
  return {[&ctx, carpeta = std::move(carpeta)](std::string& destino, const Entregar& entregar) -> Resultado<void> {
    auto bd = abrir_base(ctx);
    if (!bd) return fallo(bd.error());
    return escribir_canciones_carpeta(*bd, carpeta, destino, &entregar);
  }};
}

Resultado<TextoJson> texto_biblioteca(const Contexto& ctx) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  return texto_biblioteca(*bd);
}

TextoJson texto_canciones(const std::vector<Cancion>& canciones) {
  // Sized near the final text so the long string is seldom copied while it grows.
  size_t estimado = 2;
  for (const auto& c : canciones)
    estimado += 600 + c.ruta.size() + c.titulo.size() + c.artista.size() + c.album.size() + c.genero.size();
  TextoJson t;
  t.texto.reserve(estimado);
  EscritorJson e(t.texto);
  e.abrir_lista();
  for (const auto& c : canciones) escribir_cancion(e, c);
  e.cerrar_lista();
  return t;
}

}  // namespace orquil
