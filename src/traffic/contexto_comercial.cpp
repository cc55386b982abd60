#include "traffic/contexto_comercial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "core/json.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/emisiones_propias.hpp"
#include "traffic/memoria_emisiones.hpp"

namespace orquil {

AtribucionCampanas::AtribucionCampanas(const std::vector<Campana>& campanas) : campanas_(campanas) {
  for (size_t i = 0; i < campanas.size(); ++i)
    for (int64_t cancion : campanas[i].audios) {
      auto& lista = por_cancion_[cancion];
      // A campaign that lists a song twice (rows written by hand) is one candidate.
      if (lista.empty() || lista.back() != i) lista.push_back(i);
    }
  auto orden = [&](size_t a, size_t b) {
    const auto& x = campanas_[a].id;
    const auto& y = campanas_[b].id;
    return std::tuple(x.has_value(), x.value_or(0), a) < std::tuple(y.has_value(), y.value_or(0), b);
  };
  for (auto& [cancion, lista] : por_cancion_) {
    std::sort(lista.begin(), lista.end(), orden);
    lista.erase(std::unique(lista.begin(), lista.end()), lista.end());
  }
}

const Campana* AtribucionCampanas::buscar(int64_t cancion_id, std::string_view fecha) const {
  auto it = por_cancion_.find(cancion_id);
  if (it == por_cancion_.end()) return nullptr;
  for (size_t i : it->second) {
    const Campana& c = campanas_[i];
    if (c.fecha_inicio <= fecha && fecha <= c.fecha_fin) return &c;
  }
  return nullptr;
}

std::vector<int64_t> AtribucionCampanas::canciones() const {
  std::vector<int64_t> ids;
  ids.reserve(por_cancion_.size());
  for (const auto& [cancion, lista] : por_cancion_) ids.push_back(cancion);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string CampanasConEmisiones::cliente_de(const Campana& c, const std::string& si_falta) const {
  auto it = clientes.find(c.cliente_id);
  return it == clientes.end() ? si_falta : it->second;
}

Resultado<CampanasConEmisiones> leer_campanas_con_emisiones(
    Bd& bd, const std::function<EmisionesPorDia(Bd&, const std::vector<Campana>&)>& contar) {
  // The plays are attributed to the campaigns as they were when the plays were read.
  std::optional<LecturaDeUnInstante> lectura;
  if (auto abierta = capturar_bd([&] { lectura.emplace(bd); }); !abierta) return fallo(abierta.error());
  auto campanas = leer_campanas(bd);
  if (!campanas) return fallo(campanas.error());
  auto clientes = leer_clientes(bd);
  if (!clientes) return fallo(clientes.error());
  auto emisiones = emisiones_atribuidas(bd, *campanas, contar);
  if (!emisiones) return fallo(emisiones.error());
  if (auto cerrada = capturar_bd([&] { lectura->terminar(); }); !cerrada) return fallo(cerrada.error());
  CampanasConEmisiones d;
  d.campanas = std::move(*campanas);
  for (const auto& c : *clientes)
    if (c.id) d.clientes[*c.id] = c.nombre;
  d.emisiones = std::move(*emisiones);
  return d;
}

int64_t EmisionesContadas::de(int64_t campana, const std::string& fecha) const {
  const std::pair<int64_t, std::string> clave{campana, fecha};
  if (auto p = propias_.find(clave); p != propias_.end()) return p->second;
  if (!contadas_) return 0;
  auto c = contadas_->find(clave);
  return c == contadas_->end() ? 0 : c->second;
}

int64_t& EmisionesContadas::operator[](const std::pair<int64_t, std::string>& clave) {
  auto [p, nueva] = propias_.try_emplace(clave, 0);
  if (nueva && contadas_)
    if (auto c = contadas_->find(clave); c != contadas_->end()) p->second = c->second;
  return p->second;
}

EmisionesPorDia EmisionesContadas::todas() const {
  EmisionesPorDia r = contadas_ ? *contadas_ : EmisionesPorDia{};
  for (const auto& [clave, n] : propias_) r[clave] = n;
  return r;
}

std::map<int64_t, int64_t> totales_por_campana(const EmisionesPorDia& emisiones) {
  std::map<int64_t, int64_t> totales;
  for (const auto& [clave, n] : emisiones) totales[clave.first] += n;
  return totales;
}

RelojLocal reloj_local(int64_t offset_min, int64_t ahora) {
  constexpr int64_t kMsDia = 86400000;
  const int64_t local = sumar_saturado(ahora, multiplicar_saturado(offset_min, 60000));
  RelojLocal r;
  r.dia = div_piso(local, kMsDia);
  r.segundo = mod_piso(local, kMsDia) / 1000;
  r.fecha = dias_a_fecha(r.dia);
  r.dia_semana = mod_piso(r.dia + 4, 7);
  r.inicio_dia_ms = restar_saturado(ahora, mod_piso(local, kMsDia));
  return r;
}

const Campana* buscar_campana_de_audio(const std::vector<Campana>& campanas, int64_t cancion_id,
                                       const std::string& fecha) {
  return AtribucionCampanas(campanas).buscar(cancion_id, fecha);
}

namespace {

// A date written as the program writes them (YYYY-MM-DD, month 01-12, day 01-31) as a place in a
// row of 31 days a month, from which the same text is written back; nothing for any other text.
std::optional<int64_t> lugar_de_fecha(std::string_view f) {
  if (f.size() != 10 || f[4] != '-' || f[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (f[i] < '0' || f[i] > '9') return std::nullopt;
  auto numero = [&](size_t desde, size_t largo) {
    int64_t n = 0;
    for (size_t i = desde; i < desde + largo; ++i) n = n * 10 + (f[i] - '0');
    return n;
  };
  const int64_t anio = numero(0, 4), mes = numero(5, 2), dia = numero(8, 2);
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return std::nullopt;
  return (anio * 12 + mes - 1) * 31 + dia - 1;
}

std::string fecha_de_lugar(int64_t lugar) {
  const int64_t anio = lugar / 372, mes = lugar % 372 / 31 + 1, dia = lugar % 31 + 1;
  std::string f = "0000-00-00";
  for (int64_t i = 3, a = anio; i >= 0; --i, a /= 10) f[i] = char('0' + a % 10);
  f[5] = char('0' + mes / 10);
  f[6] = char('0' + mes % 10);
  f[8] = char('0' + dia / 10);
  f[9] = char('0' + dia % 10);
  return f;
}

// One campaign's plays per day, in a row of places from the first one seen. A play far from the
// rest (a clock set decades wrong) is left to the caller, so the row stays a few years long.
struct DiasDeCampana {
  static constexpr int64_t kLargoMaximo = 20 * 372;
  int64_t primero = 0;
  std::vector<int64_t> n;
  bool sumar(int64_t lugar, int64_t cuantas) {
    if (n.empty()) primero = lugar;
    const int64_t desde = std::min(primero, lugar);
    const int64_t hasta = std::max(primero + static_cast<int64_t>(n.size()), lugar + 1);
    if (hasta - desde > kLargoMaximo) return false;
    if (lugar < primero) {
      n.insert(n.begin(), static_cast<size_t>(primero - lugar), 0);
      primero = lugar;
    }
    const auto i = static_cast<size_t>(lugar - primero);
    if (i >= n.size()) n.resize(i + 1, 0);
    n[i] += cuantas;
    return true;
  }
};

}  // namespace

// The groups come song by song, each song's in date order: summed into each campaign's row of
// days first and put in the map once per campaign and date, as adding into a map keyed by text
// costs a cache miss a group. A date written otherwise is summed under its text straight away.
struct ContadorEmisiones::Dias {
  EmisionesPorDia cuentas;
  std::unordered_map<int64_t, DiasDeCampana> por_campana;
  int64_t ultima = 0;
  DiasDeCampana* actual = nullptr;
};

ContadorEmisiones::ContadorEmisiones(const AtribucionCampanas& atribucion)
    : atribucion_(atribucion), dias_(std::make_unique<Dias>()) {}

ContadorEmisiones::~ContadorEmisiones() = default;

void ContadorEmisiones::fila(int64_t cancion, std::string_view fecha) {
  if (n_ > 0 && (cancion != cancion_ || fecha != fecha_)) contar_grupo();
  if (n_ == 0) {
    cancion_ = cancion;
    fecha_.assign(fecha);
  }
  ++n_;
}

void ContadorEmisiones::contar_grupo() {
  const int64_t n = n_;
  n_ = 0;
  if (n == 0) return;
  const Campana* c = atribucion_.buscar(cancion_, fecha_);
  if (!c) return;
  Dias& d = *dias_;
  const int64_t clave = clave_campana(*c);
  const auto lugar = lugar_de_fecha(fecha_);
  if (lugar && (!d.actual || clave != d.ultima)) {
    d.actual = &d.por_campana[clave];
    d.ultima = clave;
  }
  if (!lugar || !d.actual->sumar(*lugar, n)) d.cuentas[{clave, fecha_}] += n;
}

EmisionesPorDia ContadorEmisiones::terminar() {
  contar_grupo();
  Dias& d = *dias_;
  size_t total = d.cuentas.size();
  for (const auto& [clave, dias] : d.por_campana)
    total += static_cast<size_t>(std::count_if(dias.n.begin(), dias.n.end(), [](int64_t x) { return x != 0; }));
  d.cuentas.reserve(total);
  for (const auto& [clave, dias] : d.por_campana)
    for (size_t i = 0; i < dias.n.size(); ++i)
      if (dias.n[i] != 0) d.cuentas[{clave, fecha_de_lugar(dias.primero + static_cast<int64_t>(i))}] += dias.n[i];
  d.por_campana.clear();
  d.actual = nullptr;
  return std::move(d.cuentas);
}

std::optional<Sentencia> emisiones_en_orden(Bd& bd, const AtribucionCampanas& atribucion, std::string_view columnas) {
  const auto canciones = atribucion.canciones();
  if (canciones.empty()) return std::nullopt;
  json ids = json::array();
  for (auto c : canciones) ids.push_back(c);
  // Only the campaigns' songs are read; the rest of the history is never touched. The index by
  // song and date gives the rows in that order, so a group is a run of equal rows, counted by the
  // reader: the database's own grouping costs as much again as the reading. Each column keeps one
  // type per value (the affinities see to it), so equal runs are exactly the groups.
  return bd.consultar("SELECT " + std::string(columnas) +
                          " FROM historial_reproduccion WHERE cancion_id IN (SELECT value FROM json_each(?1)) "
                          "ORDER BY cancion_id, fecha",
                      a_texto(ids));
}

Resultado<EmisionesPorDia> contar_emisiones_por_dia(Bd& bd, const std::vector<Campana>& campanas) {
  const AtribucionCampanas atribucion(campanas);
  ContadorEmisiones contador(atribucion);
  auto r = capturar_bd([&] {
    auto s = emisiones_en_orden(bd, atribucion, "cancion_id, fecha");
    if (!s) return;
    while (s->paso())
      if (s->tipo(0) == SQLITE_INTEGER && s->tipo(1) == SQLITE_TEXT) contador.fila(s->entero(0), s->vista_texto(1));
  });
  if (!r) return fallo(r.error());
  return contador.terminar();
}

std::vector<Campana> filtrar_campanas_activas(const std::vector<Campana>& campanas) {
  std::vector<Campana> activas;
  for (const auto& c : campanas)
    if (c.activa && !c.audios.empty()) activas.push_back(c);
  return activas;
}

std::vector<Campana> copiar_campanas_para_cortes(const std::vector<CampanaConCliente>& activas) {
  std::vector<Campana> copias;
  copias.reserve(activas.size());
  for (const auto& a : activas) copias.push_back(a.campana);
  return copias;
}

int64_t contar_dias_de_campana(const std::vector<int64_t>& dias, int64_t primero, int64_t ultimo) {
  if (ultimo < primero) return 0;
  const __int128 n = static_cast<__int128>(ultimo) - primero + 1;
  const __int128 tope = std::numeric_limits<int64_t>::max();
  if (dias.empty()) return static_cast<int64_t>(std::min(n, tope));
  bool en_lista[7] = {};
  for (int64_t d : dias)
    if (d >= 0 && d <= 6) en_lista[d] = true;
  const int64_t por_semana = std::count(std::begin(en_lista), std::end(en_lista), true);
  // Whole weeks hold each listed weekday once; the remainder starts at the first day's weekday.
  const __int128 semanas = n / 7;
  const int64_t resto = static_cast<int64_t>(n % 7);
  const int64_t dia_semana = mod_piso(mod_piso(primero, 7) + 4, 7);
  int64_t extra = 0;
  for (int64_t i = 0; i < resto; ++i) extra += en_lista[(dia_semana + i) % 7] ? 1 : 0;
  return static_cast<int64_t>(std::min(semanas * por_semana + extra, tope));
}

Resultado<ContextoComercial> cargar_contexto_comercial(Bd& bd) {
  auto datos = leer_campanas_con_emisiones(bd);
  if (!datos) return fallo(datos.error());
  auto plantillas = leer_plantillas_corte(bd);
  if (!plantillas) return fallo(plantillas.error());

  ContextoComercial ctx;
  // Lent by the memory for as long as the context lives: the memory copies them before it changes them.
  ctx.emitidas_por_dia =
      EmisionesContadas(std::shared_ptr<const EmisionesPorDia>(datos->emisiones, &datos->emisiones->por_dia));
  ctx.emitidas_total = datos->emisiones->totales;
  for (auto& c : filtrar_campanas_activas(datos->campanas)) {
    std::string cliente = datos->cliente_de(c);
    ctx.campanas_activas.push_back({std::move(c), std::move(cliente)});
  }
  for (auto& p : *plantillas)
    if (p.id) ctx.plantillas_por_id.emplace(*p.id, std::move(p));
  return ctx;
}

Resultado<void> sumar_pauta_pendiente(ContextoComercial& ctx, Bd& bd, const RelojLocal& reloj,
                                      std::optional<int64_t> hasta_segundo) {
  auto pendientes = canciones_pendientes_hoy(bd, reloj, hasta_segundo);
  if (!pendientes) return fallo(pendientes.error());
  const auto copias = copiar_campanas_para_cortes(ctx.campanas_activas);
  const AtribucionCampanas atribucion(copias);
  for (int64_t cancion : *pendientes)
    if (const Campana* c = atribucion.buscar(cancion, reloj.fecha)) {
      ctx.emitidas_total[clave_campana(*c)] += 1;
      ctx.emitidas_por_dia[{clave_campana(*c), reloj.fecha}] += 1;
    }
  return {};
}

Resultado<std::vector<int64_t>> canciones_pendientes_hoy(Bd& bd, const RelojLocal& reloj,
                                                         std::optional<int64_t> hasta_segundo) {
  return capturar_bd([&] {
    // Every row counts for where the air stands (a list or a block aired is as far as a song), so
    // all are read; only song rows hold spots.
    std::vector<FilaDelOrden> filas;
    std::map<int64_t, size_t> por_id;
    auto s = bd.preparar("SELECT id, hora, tipo, cancion_id, titulo, lista_carpeta, duracion FROM pauta");
    while (s.paso()) {
      LectorFila f(s);
      FilaDelOrden fila;
      fila.id = f.entero(0);
      const int64_t segundo = texto_a_segundos(f.texto(1));
      fila.tipo = f.texto(2);
      fila.cancion_id = f.opt_entero(3);
      fila.titulo = f.texto(4);
      fila.lista_carpeta = f.opt_texto(5);
      const std::optional<double> duracion = f.opt_real(6);
      if (!f.ok()) continue;
      if (duracion && std::isfinite(*duracion) && *duracion > 0)
        fila.duracion_ms = a_entero_saturado(std::round(*duracion * 1000.0));
      fila.inicio_ms = sumar_saturado(reloj.inicio_dia_ms, multiplicar_saturado(segundo, 1000));
      por_id.emplace(fila.id, filas.size());
      filas.push_back(std::move(fila));
    }
    if (filas.empty()) return std::vector<int64_t>{};
    auto l = bd.preparar("SELECT pauta_id, cancion_id FROM pauta_lista_items ORDER BY pauta_id, orden, id");
    while (l.paso()) {
      LectorFila f(l);
      const int64_t fila = f.entero(0);
      const int64_t cancion = f.entero(1);
      if (!f.ok()) continue;
      if (auto i = por_id.find(fila); i != por_id.end()) filas[i->second].lista_cancion_ids.push_back(cancion);
    }
    // Today's plays, an early entry into the first minutes included.
    const int64_t fin_dia = sumar_saturado(reloj.inicio_dia_ms, 86400000);
    std::vector<EscuchaDeFila> escuchas;
    auto h = bd.preparar(
        "SELECT timestamp, cancion_id, tipo, titulo, origen, fila_id, relleno FROM historial_reproduccion WHERE "
        "timestamp >= ?1 "
        "AND timestamp < ?2");
    h.bind_todos(restar_saturado(reloj.inicio_dia_ms, kAdelantoEntradaMs), fin_dia);
    while (h.paso()) {
      LectorFila f(h);
      EscuchaDeFila e;
      e.ts_ms = f.entero(0);
      e.cancion_id = f.opt_entero(1);
      e.tipo = f.texto(2);
      e.titulo = f.texto(3);
      e.origen = f.texto(4);
      e.fila_id = f.opt_entero(5);
      e.relleno = f.opt_entero(6).value_or(0) != 0;
      if (f.ok()) escuchas.push_back(std::move(e));
    }
    // A folder list's songs are those under its folder.
    const bool con_carpetas =
        std::any_of(filas.begin(), filas.end(), [](const FilaDelOrden& f) { return f.lista_carpeta.has_value(); });
    std::map<int64_t, std::string> rutas;
    if (con_carpetas) {
      auto c = bd.preparar("SELECT id, ruta FROM canciones");
      while (c.paso()) {
        LectorFila f(c);
        const int64_t id = f.entero(0);
        std::string ruta = f.texto(1);
        if (f.ok()) rutas.emplace(id, std::move(ruta));
      }
    }
    const auto emitidas = emisiones_de_filas(filas, escuchas, [&](int64_t id) -> std::optional<std::string> {
      auto r = rutas.find(id);
      return r == rutas.end() ? std::nullopt : std::optional<std::string>(r->second);
    });
    const int64_t ahora_ms = sumar_saturado(reloj.inicio_dia_ms, multiplicar_saturado(reloj.segundo, 1000));
    const auto esperan = filas_que_esperan(filas, emitidas, ahora_ms);
    std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> canciones;
    for (size_t i = 0; i < filas.size(); ++i) {
      const FilaDelOrden& f = filas[i];
      if (!esperan[i] || f.tipo != "cancion" || !f.cancion_id) continue;
      if (hasta_segundo && f.inicio_ms >= sumar_saturado(reloj.inicio_dia_ms, multiplicar_saturado(*hasta_segundo, 1000)))
        continue;
      canciones.push_back({{f.inicio_ms, f.id}, *f.cancion_id});
    }
    std::sort(canciones.begin(), canciones.end());
    std::vector<int64_t> r;
    r.reserve(canciones.size());
    for (const auto& c : canciones) r.push_back(c.second);
    return r;
  });
}

}  // namespace orquil
