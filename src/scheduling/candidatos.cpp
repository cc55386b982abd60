#include "scheduling/candidatos.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "core/bd.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

namespace {

constexpr int64_t kMsDia = 86400000;

// Keeps `v` sorted; plays usually arrive in time order, so the common case is one push.
void insertar_ordenado(std::vector<int64_t>& v, int64_t ts) {
  if (v.empty() || v.back() <= ts) v.push_back(ts);
  else v.insert(std::upper_bound(v.begin(), v.end(), ts), ts);
}

void quitar_instante(std::vector<int64_t>& v, int64_t ts) {
  auto it = std::lower_bound(v.begin(), v.end(), ts);
  if (it != v.end() && *it == ts) v.erase(it);
}

}  // namespace

namespace {

struct HashTexto {
  using is_transparent = void;
  size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};

// Every shared text, never freed: what points into it may live as long as the process. Made at a
// station's size, so a fresh server's first reading of its library puts its keys in without
// growing it again and again.
struct Compartidos {
  Compartidos() { textos.reserve(1 << 14); }
  std::mutex m;
  std::unordered_set<std::string, HashTexto, std::equal_to<>> textos;
};

Compartidos& compartidos() {
  static auto* c = new Compartidos();
  return *c;
}

}  // namespace

TextoCompartido::TextoCompartido(std::string_view s) : t_(&vacio()) {
  if (s.empty()) return;
  Compartidos& c = compartidos();
  std::lock_guard l(c.m);
  auto it = c.textos.find(s);
  if (it == c.textos.end()) it = c.textos.emplace(s).first;
  t_ = &*it;
}

TextoCompartido::TextoCompartido(std::string&& s) : t_(&vacio()) {
  if (s.empty()) return;
  Compartidos& c = compartidos();
  std::lock_guard l(c.m);
  auto it = c.textos.find(std::string_view(s));
  if (it == c.textos.end()) it = c.textos.insert(std::move(s)).first;
  t_ = &*it;
}

const std::string& TextoCompartido::vacio() {
  static const std::string v;
  return v;
}

const TextoCompartido& uso_normal() {
  static const TextoCompartido n("normal");
  return n;
}

std::string clave_texto(std::string_view texto) { return minusculas_unicode(recortar_espacios(texto)); }

bool artista_conocido(std::string_view clave) { return !clave.empty() && clave != "desconocido"; }

ListaEscuchas::ListaEscuchas(std::vector<Escucha> escuchas) {
  escuchas_.reserve(escuchas.size());
  for (auto& e : escuchas) agregar(std::move(e));
}

void ListaEscuchas::agregar(Escucha e) {
  if (e.cancion_id) insertar_ordenado(por_cancion_[*e.cancion_id], e.ts_ms);
  if (!e.clave_artista.empty()) {
    auto it = por_artista_.find(std::string_view(e.clave_artista));
    if (it == por_artista_.end()) it = por_artista_.emplace(e.clave_artista, std::vector<int64_t>{}).first;
    insertar_ordenado(it->second, e.ts_ms);
  }
  if (!e.clave_album.empty()) {
    auto it = por_album_.find(std::string_view(e.clave_album));
    if (it == por_album_.end()) it = por_album_.emplace(e.clave_album, std::vector<int64_t>{}).first;
    insertar_ordenado(it->second, e.ts_ms);
  }
  escuchas_.push_back(std::move(e));
}

void ListaEscuchas::reservar(size_t n) {
  escuchas_.reserve(escuchas_.size() + n);
  por_cancion_.reserve(por_cancion_.size() + n);
  por_artista_.reserve(por_artista_.size() + n);
  por_album_.reserve(por_album_.size() + n);
}

bool ListaEscuchas::quitar(const Escucha& e) {
  auto igual = [&](const Escucha& x) {
    return x.ts_ms == e.ts_ms && x.cancion_id == e.cancion_id && x.clave_artista == e.clave_artista &&
           x.clave_album == e.clave_album;
  };
  auto it = std::find_if(escuchas_.rbegin(), escuchas_.rend(), igual);
  if (it == escuchas_.rend()) return false;
  if (e.cancion_id)
    if (auto i = por_cancion_.find(*e.cancion_id); i != por_cancion_.end()) quitar_instante(i->second, e.ts_ms);
  if (!e.clave_artista.empty())
    if (auto i = por_artista_.find(std::string_view(e.clave_artista)); i != por_artista_.end())
      quitar_instante(i->second, e.ts_ms);
  if (!e.clave_album.empty())
    if (auto i = por_album_.find(std::string_view(e.clave_album)); i != por_album_.end())
      quitar_instante(i->second, e.ts_ms);
  auto pos = std::next(it).base();
  if (pos != escuchas_.end() - 1) *pos = std::move(escuchas_.back());
  escuchas_.pop_back();
  return true;
}

const std::vector<int64_t>* ListaEscuchas::de_cancion(int64_t id) const {
  auto it = por_cancion_.find(id);
  return it == por_cancion_.end() ? nullptr : &it->second;
}
const std::vector<int64_t>* ListaEscuchas::de_artista(std::string_view clave) const {
  auto it = por_artista_.find(clave);
  return it == por_artista_.end() ? nullptr : &it->second;
}
const std::vector<int64_t>* ListaEscuchas::de_album(std::string_view clave) const {
  auto it = por_album_.find(clave);
  return it == por_album_.end() ? nullptr : &it->second;
}

std::vector<const Candidato*> buscar_candidatos(const std::vector<int64_t>& ids, const TablaCandidatos& tabla) {
  // A few steps from the last one found are cheaper than a search, whose every level is likely
  // a cache miss in a large library; a far or backward id is searched.
  constexpr int kPasos = 24;
  std::vector<const Candidato*> r;
  r.reserve(ids.size());
  auto it = tabla.begin();
  for (int64_t id : ids) {
    int pasos = 0;
    while (it != tabla.end() && it->first < id && pasos < kPasos) {
      ++it;
      ++pasos;
    }
    if (it == tabla.end() || it->first != id) it = tabla.lower_bound(id);
    r.push_back(it != tabla.end() && it->first == id ? &it->second : nullptr);
  }
  return r;
}

Escucha escucha_de(const Candidato& c, int64_t ts_ms) { return Escucha{c.id, c.clave_artista, c.clave_album, ts_ms}; }

std::unordered_map<int64_t, int64_t> contar_escuchas_desde(Bd& bd, int64_t desde) {
  std::unordered_map<int64_t, int64_t> cuentas;
  // The unary plus keeps the planner on the timestamp index: the index by song and date would
  // otherwise win for the grouping and read the whole history.
  auto s = bd.consultar(
      "SELECT cancion_id, COUNT(*) FROM historial_reproduccion WHERE timestamp >= ?1 AND tipo = 'cancion' "
      "AND +cancion_id IS NOT NULL GROUP BY +cancion_id",
      desde);
  while (s.paso()) {
    LectorFila f(s);
    int64_t id = f.entero(0);
    int64_t n = f.entero(1);
    if (f.ok()) cuentas[id] = n;
  }
  return cuentas;
}

namespace {

// Libraries repeat artists and albums many times; each distinct text is keyed once per reading.
// A whole library asks for two keys a song, so the table is flat: each slot holds the text's hash,
// where the text lies in one shared buffer and which shared key it has, and a lookup touches one
// slot and one stretch of that buffer instead of a node, a bucket and a string of their own,
// scattered among the songs being built. Slots are 16 bytes, so the slots of a library's artists
// and albums stay in the caches the rows being read pass through.
class Claves {
 public:
  // The hash of `texto`, its slot asked of memory ahead: a row's other columns are read while it
  // comes, instead of waiting for it in de().
  uint32_t anticipar(std::string_view texto) {
    const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(texto));
    if (!ranuras_.empty()) __builtin_prefetch(&ranuras_[hash & (ranuras_.size() - 1)]);
    return hash;
  }
  // The key of `texto`, whose hash anticipar() gave.
  TextoCompartido de(std::string_view texto, uint32_t hash) {
    // Offsets are 32 bits: a buffer that would outgrow them starts over (no library gets near).
    if (textos_.size() + texto.size() + 64 >= kVacia) {
      ranuras_.clear();
      textos_.clear();
      claves_.clear();
      usadas_ = 0;
    }
    if (ranuras_.empty()) ranuras_.resize(1024);
    const size_t mascara = ranuras_.size() - 1;
    for (size_t i = hash & mascara;; i = (i + 1) & mascara) {
      Ranura& r = ranuras_[i];
      if (r.largo_texto == kVacia) {
        r = Ranura{hash, static_cast<uint32_t>(textos_.size()), static_cast<uint32_t>(texto.size()),
                   static_cast<uint32_t>(claves_.size())};
        textos_.append(texto);
        claves_.emplace_back(clave_texto(texto));
        const TextoCompartido hallada = claves_.back();
        if (++usadas_ * 2 > ranuras_.size()) crecer();
        return hallada;
      }
      if (r.hash == hash && std::string_view(textos_).substr(r.texto, r.largo_texto) == texto) return claves_[r.clave];
    }
  }
  // The shared copy of a row's use: a library has a handful.
  TextoCompartido uso(std::string_view texto) {
    for (const TextoCompartido& u : usos_)
      if (u == texto) return u;
    usos_.emplace_back(texto);
    return usos_.back();
  }
  std::string artista, album, uso_leido, clase;  // a row's texts, their storage reused row after row

 private:
  static constexpr uint32_t kVacia = UINT32_MAX;
  struct Ranura {
    uint32_t hash = 0;
    uint32_t texto = 0, largo_texto = kVacia;
    uint32_t clave = 0;
  };
  void crecer() {
    std::vector<Ranura> viejas(ranuras_.size() * 2);
    viejas.swap(ranuras_);
    const size_t mascara = ranuras_.size() - 1;
    for (const Ranura& r : viejas)
      if (r.largo_texto != kVacia) {
        size_t i = r.hash & mascara;
        while (ranuras_[i].largo_texto != kVacia) i = (i + 1) & mascara;
        ranuras_[i] = r;
      }
  }
  std::vector<Ranura> ranuras_;
  std::string textos_;
  std::vector<TextoCompartido> claves_;
  std::vector<TextoCompartido> usos_;
  size_t usadas_ = 0;
};

// One candidate from the columns at `primera`; false for a row of the wrong types.
bool leer_candidato(const Sentencia& s, int primera, Claves& claves, Candidato& c) {
  LectorFila f(s);
  c.id = f.entero(primera + columna<kCamposCandidato, "id">());
  f.texto(primera + columna<kCamposCandidato, "titulo">(), c.titulo);
  f.texto(primera + columna<kCamposCandidato, "artista">(), claves.artista);
  f.texto(primera + columna<kCamposCandidato, "album">(), claves.album);
  const uint32_t hash_artista = claves.anticipar(claves.artista);
  const uint32_t hash_album = claves.anticipar(claves.album);
  c.duracion = f.real(primera + columna<kCamposCandidato, "duracion">());
  // Only 0 and 2 mean anything; a value outside stays outside, as 1 stays normal.
  c.prioridad =
      static_cast<int8_t>(std::clamp<int64_t>(f.entero(primera + columna<kCamposCandidato, "prioridad">()), -1, 3));
  f.texto(primera + columna<kCamposCandidato, "uso">(), claves.uso_leido);
  c.separacion_min = f.opt_entero(primera + columna<kCamposCandidato, "separacion_min">());
  c.categoria_id = f.opt_entero(primera + columna<kCamposCandidato, "categoria_id">());
  f.texto(primera + columna<kCamposCandidato, "clase">(), claves.clase);
  if (!f.ok()) return false;
  c.clave_artista = claves.de(claves.artista, hash_artista);
  c.clave_album = claves.de(claves.album, hash_album);
  c.uso = claves.uso(claves.uso_leido);
  c.es_musica = claves.clase == "musica";
  return true;
}

}  // namespace

size_t canciones_previstas(Bd& bd) {
  constexpr int64_t kTope = 1 << 20;
  auto s = bd.consultar("SELECT MAX(id) FROM canciones");
  if (!s.paso() || s.tipo(0) != SQLITE_INTEGER) return 0;
  return static_cast<size_t>(std::clamp<int64_t>(s.entero(0), 0, kTope));
}

namespace {

// Every row `s` steps through, in id order, each song's place in the table is at its end.
TablaCandidatos leer_tabla(Sentencia& s, size_t previstas, LecturaAdjunta* adjunta = nullptr) {
  Claves claves;
  TablaCandidatos tabla;
  tabla.reserve(previstas);
  if (adjunta) adjunta->reservar(previstas);
  while (s.paso()) {
    std::optional<int64_t> leido;
    tabla.agregar_leyendo([&](Candidato& c) -> std::optional<int64_t> {
      if (leer_candidato(s, 0, claves, c)) leido = c.id;
      return leido;
    });
    if (!adjunta) continue;
    // The row just read is the last one unless its id came out of order.
    const Candidato* candidato = leido && tabla.size() > 0 && std::prev(tabla.end())->first == *leido
                                     ? &std::prev(tabla.end())->second
                                     : nullptr;
    adjunta->fila(s, static_cast<int>(kCamposCandidato.size()), candidato);
  }
  if (adjunta) adjunta->leida = true;
  return tabla;
}

const std::string& sql_candidatos() {
  static const std::string sql = std::string("SELECT ") + kColumnasCandidato +
                                 " FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id";
  return sql;
}

}  // namespace

Resultado<TablaCandidatos> leer_candidatos(Bd& bd, LecturaAdjunta* adjunta) {
  return capturar_bd([&] {
    // The order costs nothing: the songs' own rows are read in it, where without it the planner
    // reads a covering index as large, in title order.
    if (!adjunta) {
      auto s = bd.preparar(sql_candidatos() + " ORDER BY c.id");
      return leer_tabla(s, canciones_previstas(bd));
    }
    auto s = bd.preparar(std::string("SELECT ") + kColumnasCandidato + ", " + adjunta->columnas() +
                         " FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id ORDER BY c.id");
    return leer_tabla(s, canciones_previstas(bd), adjunta);
  });
}

Resultado<TablaCandidatos> leer_candidatos_de_categoria(Bd& bd, std::optional<int64_t> categoria_id) {
  return capturar_bd([&] {
    // Through the category's index, whose entries of one category already go in id order. Counted
    // first on that index alone, so the table is made once at its size rather than grown and moved.
    const std::string donde = categoria_id ? " WHERE c.categoria_id = ?1" : " WHERE c.categoria_id IS NULL";
    auto contar = bd.preparar("SELECT count(*) FROM canciones c" + donde);
    if (categoria_id) contar.bind_todos(*categoria_id);
    const size_t previstas = contar.paso() ? static_cast<size_t>(std::max<int64_t>(contar.entero(0), 0)) : 0;
    auto s = bd.preparar(sql_candidatos() + donde + " ORDER BY c.id");
    if (categoria_id) s.bind_todos(*categoria_id);
    return leer_tabla(s, previstas);
  });
}

Resultado<std::vector<Candidato>> leer_candidatos_por_id(Bd& bd, const std::vector<int64_t>& ids) {
  return capturar_bd([&] {
    Claves claves;
    std::vector<Candidato> r;
    auto s = bd.preparar(sql_candidatos() + " WHERE c.id = ?1");
    for (int64_t id : ids) {
      s.reiniciar();
      s.bind_todos(id);
      Candidato c;
      if (s.paso() && leer_candidato(s, 0, claves, c)) r.push_back(std::move(c));
    }
    return r;
  });
}

Resultado<CandidatosCambiados> leer_candidatos_cambiados(Bd& bd, int64_t desde_version) {
  return capturar_bd([&] {
    Claves claves;
    CandidatosCambiados r;
    auto s = bd.consultar(std::string("SELECT k.cancion_id, ") + kColumnasCandidato +
                              " FROM canciones_cambiadas k LEFT JOIN canciones c ON c.id = k.cancion_id "
                              "LEFT JOIN categorias cat ON cat.id = c.categoria_id WHERE k.version > ?1",
                          desde_version);
    while (s.paso()) {
      r.ids.push_back(s.entero(0));
      if (s.tipo(1) == SQLITE_NULL) continue;  // taken out of the library
      Candidato c;
      if (leer_candidato(s, 1, claves, c)) r.leidos.push_back(std::move(c));
    }
    return r;
  });
}

GruposCandidatos::GruposCandidatos(const TablaCandidatos& tabla) {
  for (const auto& [id, c] : tabla) sumar(c, 1);
}

void GruposCandidatos::sumar(const Candidato& c, int64_t n) {
  if (c.uso != "bloqueada") (c.categoria_id ? por_categoria_[*c.categoria_id] : sin_categoria_) += n;
}

int64_t GruposCandidatos::canciones(const Candidato& c) const {
  if (!c.categoria_id) return sin_categoria_;
  auto it = por_categoria_.find(*c.categoria_id);
  return it == por_categoria_.end() ? 0 : it->second;
}

void poner_semana(TablaCandidatos& tabla, const GruposCandidatos& grupos,
                  const std::unordered_map<int64_t, int64_t>& semana) {
  // Only a song that sounded in the week has a proportion or a level above 0, and only the songs
  // of a group that sounded make its sum.
  std::unordered_map<int64_t, int64_t> sumas;
  int64_t suma_sin_categoria = 0;
  std::vector<Candidato*> sonadas;
  sonadas.reserve(semana.size());
  for (const auto& [id, n] : semana) {
    auto it = tabla.find(id);
    if (it == tabla.end()) continue;
    Candidato& c = it->second;
    c.veces_semana = static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
    sonadas.push_back(&c);
    if (c.uso != "bloqueada") (c.categoria_id ? sumas[*c.categoria_id] : suma_sin_categoria) += n;
  }
  for (Candidato* c : sonadas) {
    const int64_t n = grupos.canciones(*c);
    const int64_t suma = c->categoria_id ? sumas[*c->categoria_id] : suma_sin_categoria;
    double promedio = n > 0 ? static_cast<double>(suma) / static_cast<double>(n) : 0.0;
    c->proporcion = promedio > 0 ? static_cast<double>(c->veces_semana) / promedio : 0.0;
    if (c->veces_semana == 0 || c->proporcion <= 0.5) c->nivel = 0;
    else if (c->veces_semana >= 3 && c->proporcion >= 1.6) c->nivel = 2;
    else c->nivel = 1;
  }
}

void quitar_semana(TablaCandidatos& tabla, const std::unordered_map<int64_t, int64_t>& semana) {
  for (const auto& [id, n] : semana)
    if (auto it = tabla.find(id); it != tabla.end()) {
      it->second.veces_semana = 0;
      it->second.proporcion = 0;
      it->second.nivel = 0;
    }
}

Resultado<TablaCandidatos> cargar_candidatos(Bd& bd, int64_t ahora) {
  auto tabla = leer_candidatos(bd);
  if (!tabla) return tabla;
  auto semana = capturar_bd([&] { return contar_escuchas_desde(bd, restar_saturado(ahora, kVentanaSemanaMs)); });
  if (!semana) return fallo(semana.error());
  poner_semana(*tabla, GruposCandidatos(*tabla), *semana);
  return tabla;
}

Resultado<int64_t> ventana_escuchas_ms(Bd& bd, const ReglasRotacion& reglas) {
  return capturar_bd([&] {
    int64_t mayor =
        std::max({reglas.separacion_cancion_min, reglas.separacion_artista_min, reglas.separacion_album_min});
    auto s = bd.consultar_guardada("SELECT MAX(separacion_min) FROM categorias");
    if (s.paso() && s.tipo(0) == SQLITE_INTEGER) mayor = std::max(mayor, s.entero(0));
    return std::max(kMsDia, multiplicar_saturado(mayor, 60000));
  });
}

Resultado<ListaEscuchas> cargar_escuchas_recientes(Bd& bd, const TablaCandidatos& tabla, int64_t ahora,
                                                   const ReglasRotacion& reglas) {
  auto ventana = ventana_escuchas_ms(bd, reglas);
  if (!ventana) return fallo(ventana.error());
  return capturar_bd([&] {
    ListaEscuchas lista;
    auto s = bd.consultar(
        "SELECT timestamp, cancion_id, artista FROM historial_reproduccion "
        "WHERE timestamp >= ?1 AND tipo = 'cancion' ORDER BY timestamp",
        restar_saturado(ahora, *ventana));
    while (s.paso()) {
      LectorFila f(s);
      int64_t ts = f.entero(0);
      std::optional<int64_t> id = f.opt_entero(1);
      std::string artista = f.texto(2);
      if (!f.ok()) continue;
      const Candidato* c = nullptr;
      if (id)
        if (auto it = tabla.find(*id); it != tabla.end()) c = &it->second;
      if (c) lista.agregar(Escucha{id, c->clave_artista, c->clave_album, ts});
      else lista.agregar(Escucha{id, clave_texto(artista), std::string(), ts});
    }
    return lista;
  });
}

}  // namespace orquil
