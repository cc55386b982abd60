#include "generacion/generacion_dia.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "log/etiqueta_clase.hpp"
#include "log/tiempos_log.hpp"
#include "scheduling/programas.hpp"
#include "scheduling/rejilla.hpp"
#include "traffic/contexto_comercial.hpp"

namespace orquil {

namespace {

// A song's length on the cursor: at least one second, halves away from zero, NaN adds nothing.
int64_t segundos_de_cancion(double duracion) { return segundos_redondeados(std::max(duracion, 1.0)); }

// The second of the first cutting event queued for a later hour: the hour being filled ends
// there, so none of its items may start at or after it.
std::optional<int64_t> corte_de_hora_siguiente(const EstadoDia& dia, int64_t hora) {
  for (const Evento& e : dia.cola)
    if (e.modo == "corte" && e.hora_seg >= (hora + 1) * 3600) return e.hora_seg;
  return std::nullopt;
}

std::optional<int64_t> distancia_a_corte(const EstadoDia& dia) {
  if (dia.cola.empty() || dia.cola.front().modo != "corte") return std::nullopt;
  return restar_saturado(dia.cola.front().hora_seg, dia.cursor);
}

void agregar_escucha(const ContextoGeneracion& ctx, EstadoDia& dia, int64_t cancion_id, int64_t segundo) {
  auto it = ctx.candidatos->find(cancion_id);
  if (it == ctx.candidatos->end()) return;
  dia.escuchas->agregar(
      escucha_de(it->second, sumar_saturado(dia.inicio_dia_ms, multiplicar_saturado(segundo, 1000))));
}

ItemLog item_de_evento(const ContextoGeneracion& ctx, const Evento& e, int64_t inicio, const std::string& clock) {
  const CancionLog* audio = nullptr;
  if (e.tipo == "cancion" && e.cancion_id) {
    auto it = ctx.canciones->find(*e.cancion_id);
    if (it != ctx.canciones->end()) audio = &it->second;
  }
  ItemLog i;
  i.hora = segundos_a_hora(inicio);
  i.bloque_hora = e.hora_seg / 3600;
  i.titulo = e.nombre;
  if (audio) {
    i.artista = audio->titulo;
    i.categoria = etiqueta_de_clase(audio->clase());
    i.categoria_musical = audio->nombre_categoria();
    i.tipo = "cancion";
    i.ruta = audio->ruta;
    i.cancion_id = e.cancion_id;
    i.duracion = audio->duracion;
  } else {
    i.artista = "Evento en vivo";
    i.categoria = "Programa";
    i.tipo = "manual";
    i.duracion = e.duracion_seg > 0 ? static_cast<double>(e.duracion_seg) : 0.0;
    if (e.tipo == "cancion") i.avisos.push_back("El audio de este evento ya no está en la biblioteca");
  }
  i.clock = clock;
  i.motivo = fmt::format("Evento a hora fija ({}): {}", segundos_a_hora(e.hora_seg),
                         e.modo == "corte" ? "a esa hora corta lo que esté sonando"
                                           : "empieza cuando termine lo que esté sonando");
  i.evento = true;
  i.hora_fija = e.hora_seg;
  i.modo = e.modo;
  return i;
}

int64_t largo_de_evento(const ItemLog& item) {
  return segundos_redondeados(std::isnan(item.duracion) ? 0.0 : std::max(item.duracion, 0.0));
}

void quitar_escucha(const ContextoGeneracion& ctx, EstadoDia& dia, int64_t cancion_id, int64_t segundo) {
  auto it = ctx.candidatos->find(cancion_id);
  if (it == ctx.candidatos->end()) return;
  dia.escuchas->quitar(
      escucha_de(it->second, sumar_saturado(dia.inicio_dia_ms, multiplicar_saturado(segundo, 1000))));
}

// An item's length on the cursor, as the day places it.
int64_t largo_en_cursor(const ItemLog& item) {
  return item.tipo == "manual" ? largo_de_evento(item) : segundos_de_cancion(item.duracion);
}

// A waiting event of the hour that only comes due once what sounds has run past a later hour's
// cutting event at `corte`: it goes ahead of one of the hour's last items (those after the hour's
// last fixed-time item), the latest where it ends by the cut and waits no more than
// kHuecoMaximoSeg after what comes before it. The items it displaces follow it; those that would
// then start at or after the cut are dropped, since the cut has ended their hour. With no such
// place it is left out and the hour says so.
void adelantar_antes_del_corte(const ContextoGeneracion& ctx, EstadoDia& dia, const Evento& e, int64_t corte,
                               const std::string& clock) {
  ItemLog item = item_de_evento(ctx, e, 0, clock);
  const int64_t largo = largo_de_evento(item);
  const int64_t hora = e.hora_seg / 3600;
  size_t primera = dia.items.size();
  while (primera > 0 && !dia.items[primera - 1].hora_fija && dia.items[primera - 1].bloque_hora == hora) --primera;
  std::optional<size_t> donde;
  int64_t inicio = 0;
  for (size_t p = dia.items.size(); p-- > primera;) {
    // What sounds before the event ends there; the first item of the day has nothing before it.
    const int64_t antes =
        p > 0 ? sumar_saturado(texto_a_segundos(dia.items[p - 1].hora), largo_en_cursor(dia.items[p - 1]))
              : texto_a_segundos(dia.items[p].hora);
    const int64_t empieza = std::max(antes, e.hora_seg);
    if (restar_saturado(empieza, antes) > kHuecoMaximoSeg) break;  // earlier places only wait longer
    if (sumar_saturado(empieza, largo) <= corte) {
      donde = p;
      inicio = empieza;
      break;
    }
  }
  if (!donde) {
    dia.avisos.push_back(fmt::format("El evento \"{}\" de las {} no cabe antes del corte de las {}: se dejó fuera",
                                     e.nombre, segundos_a_hora(e.hora_seg), segundos_a_hora(corte)));
    return;
  }
  item.hora = segundos_a_hora(inicio);
  if (item.cancion_id) agregar_escucha(ctx, dia, *item.cancion_id, inicio);
  int64_t t = sumar_saturado(inicio, largo);
  size_t quedan = *donde;
  for (size_t j = *donde; j < dia.items.size(); ++j) {
    ItemLog& movido = dia.items[j];
    if (movido.cancion_id) quitar_escucha(ctx, dia, *movido.cancion_id, texto_a_segundos(movido.hora));
    if (t >= corte) continue;
    if (movido.cancion_id) agregar_escucha(ctx, dia, *movido.cancion_id, t);
    movido.hora = segundos_a_hora(t);
    t = sumar_saturado(t, largo_en_cursor(movido));
    ++quedan;
  }
  dia.items.erase(dia.items.begin() + static_cast<std::ptrdiff_t>(quedan), dia.items.end());
  dia.cursor = t;
  dia.items.insert(dia.items.begin() + static_cast<std::ptrdiff_t>(*donde), std::move(item));
}

}  // namespace

std::vector<Evento> filtrar_eventos_del_dia(const std::vector<Evento>& eventos, const std::string& fecha,
                                            int64_t dia_semana) {
  std::vector<Evento> r;
  for (const auto& e : eventos) {
    if (!e.activo) continue;
    const bool fechado = e.fecha && !e.fecha->empty();
    if (fechado ? *e.fecha == fecha : std::find(e.dias.begin(), e.dias.end(), dia_semana) != e.dias.end())
      r.push_back(e);
  }
  return r;
}

std::vector<Evento> filtrar_eventos_desde_hora(const std::vector<Evento>& eventos, int64_t primera_hora) {
  std::vector<Evento> r;
  for (const auto& e : eventos)
    if (e.hora_seg >= primera_hora * 3600) r.push_back(e);
  return r;
}

void colocar_eventos_fijos(const ContextoGeneracion& ctx, EstadoDia& dia, int64_t hora, const std::string& clock,
                           bool cerrar) {
  while (!dia.cola.empty()) {
    const int64_t f = dia.cola.front().hora_seg;
    if (f >= (hora + 1) * 3600) return;
    if (!cerrar && f > dia.cursor) return;
    Evento e = std::move(dia.cola.front());
    dia.cola.pop_front();
    const int64_t inicio = e.modo == "corte" ? f : std::max(dia.cursor, f);
    if (e.modo != "corte")
      if (auto corte = corte_de_hora_siguiente(dia, hora); corte && inicio >= *corte) {
        // Waiting for what sounds would put it inside the next hour, after the cut.
        adelantar_antes_del_corte(ctx, dia, e, *corte, clock);
        continue;
      }
    ItemLog item = item_de_evento(ctx, e, inicio, clock);
    if (item.cancion_id) agregar_escucha(ctx, dia, *item.cancion_id, inicio);
    dia.cursor = sumar_saturado(inicio, largo_de_evento(item));
    dia.items.push_back(std::move(item));
  }
}

std::optional<EleccionReglas> elegir_cancion_de_categoria(const ContextoGeneracion& ctx, EstadoDia& dia,
                                                          int64_t categoria, const std::vector<int64_t>& ids,
                                                          int64_t segundo, std::optional<double> objetivo) {
  const int64_t t = sumar_saturado(dia.inicio_dia_ms, multiplicar_saturado(segundo, 1000));
  const ListaCompacta* compactos = nullptr;
  if (ctx.ofertas && ctx.canciones_por_categoria.puntero() == ctx.ofertas->listas) {
    // A list of the lent lists cannot change while they are lent: it was looked up beforehand.
    if (auto it = ctx.ofertas->por_categoria.find(categoria); it != ctx.ofertas->por_categoria.end())
      compactos = &it->second.compactos;
  }
  if (!compactos) {
    EstadoDia::Oferta& oferta = dia.ofertas[&ids];
    if (oferta.ids != ids || oferta.compactos.entradas.size() != ids.size()) {
      oferta.ids = ids;
      oferta.compactos = ListaCompacta(compactar(buscar_candidatos(ids, *ctx.candidatos)));
    }
    compactos = &oferta.compactos;
  }
  auto eleccion =
      elegir_candidato(*compactos, t, *dia.escuchas, ctx.reglas, dia.inicio_dia_ms, *dia.azar, objetivo);
  if (eleccion) agregar_escucha(ctx, dia, eleccion->cancion_id, segundo);
  return eleccion;
}

namespace {

// One hour being filled from its clock: where it started, where a later hour's cut ends it, and
// the warnings it gathers.
class HoraEnCurso {
 public:
  HoraEnCurso(ContextoGeneracion& ctx, EstadoDia& dia, int64_t h, const Clock& clock)
      : ctx_(ctx), dia_(dia), h_(h), clock_(clock), comienzo_(h * 3600) {
    inicio_ = std::max(dia.cursor, comienzo_);
    if (!dia.cola.empty() && dia.cola.front().modo == "corte" && dia.cola.front().hora_seg >= comienzo_ &&
        dia.cola.front().hora_seg < inicio_)
      inicio_ = dia.cola.front().hora_seg;
    dia.cursor = inicio_;
    // Events of a later hour stay queued through this one, so the cut is known from the start.
    fin_por_corte_ = corte_de_hora_siguiente(dia, h);
    if (inicio_ > comienzo_ + 30)
      avisos_.push_back(
          fmt::format("Empieza {} tarde porque la hora anterior se pasó", texto_duracion(inicio_ - comienzo_)));
  }

  bool cortada() const { return fin_por_corte_ && dia_.cursor >= *fin_por_corte_; }

  // Each element of the clock in its turn, with the fixed-time events due before it.
  void colocar_elementos() {
    for (const auto& el : clock_.elementos) {
      if (dia_.cursor >= 86400 || cortada()) break;
      colocar_eventos_fijos(ctx_, dia_, h_, clock_.nombre, false);
      if (el.tipo == "corte") colocar_corte(el);
      else if (el.tipo == "cancion") colocar_fija(el);
      else if (el.tipo == "categoria") colocar_de_categoria(el);
      else colocar_bloque(el);
    }
  }

  // Songs of the clock's fill category until the hour's target, less a margin.
  void rellenar() {
    if (!clock_.relleno_categoria_id) return;
    const int64_t fin_objetivo = this->fin_objetivo();
    auto it = ctx_.canciones_por_categoria->find(*clock_.relleno_categoria_id);
    static const std::vector<int64_t> kNinguna;
    const std::vector<int64_t>& lista = it != ctx_.canciones_por_categoria->end() ? it->second : kNinguna;
    if (lista.empty()) {
      if (dia_.cursor < restar_saturado(fin_objetivo, 60))
        avisos_.push_back("La categoría de relleno no tiene canciones");
      return;
    }
    const int64_t limite = std::min<int64_t>(restar_saturado(fin_objetivo, 45), 86400);
    for (int puestas = 0; dia_.cursor < limite && puestas < 80;) {
      colocar_eventos_fijos(ctx_, dia_, h_, clock_.nombre, false);
      if (dia_.cursor >= restar_saturado(fin_objetivo, 45) || cortada()) break;
      std::optional<double> objetivo;
      const int64_t falta = restar_saturado(fin_objetivo, dia_.cursor);
      if (auto d = distancia_a_corte(dia_); d && *d > 0 && *d < 480) objetivo = static_cast<double>(*d);
      else if (falta < 480) objetivo = static_cast<double>(falta);
      auto eleccion =
          elegir_cancion_de_categoria(ctx_, dia_, *clock_.relleno_categoria_id, lista, dia_.cursor, objetivo);
      if (!eleccion) break;
      auto c = ctx_.canciones->find(eleccion->cancion_id);
      if (c == ctx_.canciones->end()) break;
      colocar_cancion(eleccion->cancion_id, c->second, std::move(eleccion->avisos), std::move(eleccion->motivo));
      ++puestas;
    }
  }

  // The hour's summary: its length against the clock's target and its warnings, each once.
  void resumir(const std::optional<EtiquetaPrograma>& programa) {
    colocar_eventos_fijos(ctx_, dia_, h_, clock_.nombre, true);
    avisos_.insert(avisos_.end(), std::make_move_iterator(dia_.avisos.begin()),
                   std::make_move_iterator(dia_.avisos.end()));
    dia_.avisos.clear();

    std::vector<std::string> unicos;
    for (auto& a : avisos_)
      if (std::find(unicos.begin(), unicos.end(), a) == unicos.end()) unicos.push_back(std::move(a));

    int64_t fin = dia_.cursor;
    if (!dia_.cola.empty() && dia_.cola.front().modo == "corte" && dia_.cola.front().hora_seg >= inicio_ &&
        dia_.cola.front().hora_seg < dia_.cursor)
      fin = dia_.cola.front().hora_seg;
    const int64_t desfase = restar_saturado(fin, fin_objetivo());
    if (desfase > 90) unicos.push_back(fmt::format("Se pasa {} de su duración", texto_duracion(desfase)));
    if (desfase < -90)
      unicos.push_back(fmt::format("Le faltan {} para llenar la hora{}", texto_duracion(desfase),
                                   clock_.relleno_categoria_id ? "" : " (ponle una categoría de relleno al Clock)"));

    ResumenHora r;
    r.hora = h_;
    r.clock = clock_.nombre;
    r.color = clock_.color;
    r.objetivo_seg = objetivo_seg();
    r.real_seg = restar_saturado(fin, inicio_);
    r.avisos = std::move(unicos);
    if (programa) {
      r.programa = programa->nombre;
      r.programa_color = programa->color;
    }
    r.desfase_seg = desfase;
    dia_.resumen.push_back(std::move(r));
  }

 private:
  int64_t objetivo_seg() const { return multiplicar_saturado(clock_.objetivo_min, 60); }
  int64_t fin_objetivo() const { return sumar_saturado(comienzo_, objetivo_seg()); }

  void colocar_cancion(int64_t id, const CancionLog& c, std::vector<std::string> av, std::string motivo) {
    dia_.items.push_back(item_de_cancion(id, c, dia_.cursor, h_, clock_.nombre, std::move(av), std::move(motivo)));
    dia_.cursor = sumar_saturado(dia_.cursor, segundos_de_cancion(c.duracion));
  }

  void colocar_corte(const ElementoClock& el) {
    if (!el.corte_id) return;
    ResultadoCorte corte =
        ctx_.llenar_corte_fn(ctx_.comercial, *ctx_.canciones, *el.corte_id, dia_.fecha, dia_.cursor, h_, clock_.nombre);
    if (corte.aviso) avisos_.push_back(*corte.aviso);
    for (auto& item : corte.items) {
      if (cortada()) break;
      const double d = item.duracion;
      dia_.items.push_back(std::move(item));
      dia_.cursor = sumar_saturado(dia_.cursor, segundos_de_cancion(d));
    }
  }

  void colocar_fija(const ElementoClock& el) {
    if (!el.cancion_id) return;
    auto it = ctx_.canciones->find(*el.cancion_id);
    if (it == ctx_.canciones->end()) {
      avisos_.push_back("Una canción fija del Clock ya no está en la biblioteca");
      return;
    }
    agregar_escucha(ctx_, dia_, *el.cancion_id, dia_.cursor);
    colocar_cancion(*el.cancion_id, it->second, {}, "Está fija en el Clock en esta posición.");
  }

  void colocar_de_categoria(const ElementoClock& el) {
    if (!el.categoria_id) return;
    auto nombre_it = ctx_.nombres_categoria.find(*el.categoria_id);
    const std::string nombre = nombre_it != ctx_.nombres_categoria.end() ? nombre_it->second : "(borrada)";
    auto lista = ctx_.canciones_por_categoria->find(*el.categoria_id);
    if (lista == ctx_.canciones_por_categoria->end() || lista->second.empty()) {
      avisos_.push_back(fmt::format("La categoría \"{}\" no tiene canciones", nombre));
      return;
    }
    std::optional<double> objetivo;
    if (auto d = distancia_a_corte(dia_); d && *d > 0 && *d < 480) objetivo = static_cast<double>(*d);
    auto eleccion = elegir_cancion_de_categoria(ctx_, dia_, lista->first, lista->second, dia_.cursor, objetivo);
    if (!eleccion) {
      avisos_.push_back(fmt::format("Ninguna canción de \"{}\" cumple las reglas", nombre));
      return;
    }
    auto c = ctx_.canciones->find(eleccion->cancion_id);
    if (c != ctx_.canciones->end())
      colocar_cancion(eleccion->cancion_id, c->second, std::move(eleccion->avisos), std::move(eleccion->motivo));
  }

  void colocar_bloque(const ElementoClock& el) {
    ItemLog i;
    i.hora = segundos_a_hora(dia_.cursor);
    i.bloque_hora = h_;
    i.titulo = recortar_espacios(el.titulo).empty() ? "Bloque manual" : el.titulo;
    i.categoria = "Programa";
    i.tipo = "manual";
    const int64_t largo = std::max<int64_t>(el.duracion_seg, 0);
    i.duracion = static_cast<double>(largo);
    i.clock = clock_.nombre;
    i.motivo = "Bloque manual del Clock.";
    dia_.items.push_back(std::move(i));
    dia_.cursor = sumar_saturado(dia_.cursor, largo);
  }

  ContextoGeneracion& ctx_;
  EstadoDia& dia_;
  const int64_t h_;
  const Clock& clock_;
  const int64_t comienzo_;
  int64_t inicio_;
  std::optional<int64_t> fin_por_corte_;
  std::vector<std::string> avisos_;
};

}  // namespace

void llenar_hora(ContextoGeneracion& ctx, EstadoDia& dia, int64_t h, const Clock& clock,
                 const std::optional<EtiquetaPrograma>& programa) {
  HoraEnCurso hora(ctx, dia, h, clock);
  hora.colocar_elementos();
  hora.rellenar();
  hora.resumir(programa);
}

Resultado<LogFinal> generar_dia(Bd& bd, ContextoGeneracion& ctx, const std::string& fecha, int64_t desde_hora,
                                int64_t offset_min, ListaEscuchas& escuchas, uint64_t& azar, int64_t ahora) {
  const auto dia_num = fecha_a_dias(fecha);
  if (!dia_num) return fallo("Fecha no válida");
  const int64_t dia_semana = mod_piso(*dia_num + 4, 7);

  std::array<std::optional<int64_t>, 24> clock_de{};
  std::array<std::optional<EtiquetaPrograma>, 24> programa_de{};
  auto semana = clocks_de_dia_semana(bd, static_cast<int>(dia_semana));
  if (!semana) return fallo(semana.error());
  for (const auto& [hora, clock] : *semana) clock_de[hora] = clock;
  auto programas = leer_programas(bd);
  if (!programas) return fallo(programas.error());
  for (const auto& p : *programas) {
    if (!p.activo || std::find(p.dias.begin(), p.dias.end(), dia_semana) == p.dias.end()) continue;
    for (int h : horas_cubiertas(p)) {
      if (h < 0 || h > 23) continue;
      if (p.clock_id) clock_de[h] = *p.clock_id;
      programa_de[h] = EtiquetaPrograma{p.nombre, p.color};
    }
  }
  // A date's own grid overrides the week's and its programmes, hour by hour.
  auto de_la_fecha = clocks_de_fecha(bd, fecha);
  if (!de_la_fecha) return fallo(de_la_fecha.error());
  for (const auto& [hora, clock] : *de_la_fecha) {
    clock_de[hora] = clock;
    programa_de[hora].reset();
  }

  const int64_t primera = std::clamp<int64_t>(desde_hora, 0, 23);
  auto eventos = leer_eventos(bd);
  if (!eventos) return fallo(eventos.error());
  EstadoDia dia;
  dia.fecha = fecha;
  for (auto& e : filtrar_eventos_desde_hora(filtrar_eventos_del_dia(*eventos, fecha, dia_semana), primera))
    dia.cola.push_back(std::move(e));
  dia.inicio_dia_ms =
      restar_saturado(multiplicar_saturado(*dia_num, 86400000), multiplicar_saturado(offset_min, 60000));
  dia.escuchas = &escuchas;
  dia.azar = &azar;
  dia.cursor = primera * 3600;

  for (int64_t h = primera; h <= 23; ++h) {
    const auto programa = programa_de[h];
    auto clock = clock_de[h] ? ctx.clocks.find(*clock_de[h]) : ctx.clocks.end();
    if (clock != ctx.clocks.end()) {
      llenar_hora(ctx, dia, h, clock->second, programa);
      if (dia.cursor > 86399) break;
      continue;
    }
    const int64_t inicio = std::max(dia.cursor, h * 3600);
    const size_t antes = dia.items.size();
    const int64_t cursor_previo = dia.cursor;
    dia.cursor = inicio;
    colocar_eventos_fijos(ctx, dia, h, "", true);
    const bool hubo = dia.items.size() > antes;
    ResumenHora r;
    r.hora = h;
    r.avisos.push_back("Esta hora no tiene Clock asignado");
    if (hubo) r.avisos.push_back("Solo tiene sus eventos a hora fija");
    r.avisos.insert(r.avisos.end(), std::make_move_iterator(dia.avisos.begin()), std::make_move_iterator(dia.avisos.end()));
    dia.avisos.clear();
    r.real_seg = hubo ? restar_saturado(dia.cursor, h * 3600) : 0;
    if (programa) {
      r.programa = programa->nombre;
      r.programa_color = programa->color;
    }
    dia.resumen.push_back(std::move(r));
    if (!hubo) dia.cursor = cursor_previo;
  }
  marcar_cortes_por_evento(dia.items);

  LogFinal log;
  log.fecha = fecha;
  log.generado_ms = ahora;
  log.items = std::move(dia.items);
  log.resumen = std::move(dia.resumen);
  return log;
}

namespace {

Resultado<TextoJson> generar_log_final(const Args& a, Contexto& c) {
  auto bd = abrir_base(c);
  if (!bd) return fallo(bd.error());
  const std::string& fecha = a.texto("fecha");
  const auto dia = fecha_a_dias(fecha);
  if (!dia) return fallo("Fecha no válida");
  const int64_t ahora = ahora_ms();
  auto p = preparar_generacion(c, *bd, Escenario{}, ahora);
  if (!p) return fallo(p.error());
  // Today is generated from the hour it is now at the earliest: an hour gone can air nothing, so
  // no spot goes there and the day's goal is met in the hours still to come. The spots still
  // waiting in today's order before the first hour stay on air with the day generated (it is put
  // on air after them), so they count as placed. "Now" is the page's clock when it sends it (the
  // one its plays are recorded on), else the program's.
  int64_t desde = a.entero("desdeHora");
  const int64_t ahora_estacion = a.opt<int64_t>("reloj_ms").value_or(ahora);
  if (const RelojLocal reloj = reloj_local(a.entero("offsetMin"), ahora_estacion); *dia == reloj.dia) {
    desde = std::clamp<int64_t>(std::max(desde, reloj.segundo / 3600), 0, 23);
    if (auto r = sumar_pauta_pendiente(p->ctx.comercial, *bd, reloj, desde * 3600); !r) return fallo(r.error());
  }
  uint64_t azar = (static_cast<uint64_t>(ahora) ^ (static_cast<uint64_t>(*dia) * 0x9E3779B97F4A7C15ull)) | 1u;
  auto log = generar_dia(*bd, p->ctx, fecha, desde, a.entero("offsetMin"), p->escuchas, azar, ahora);
  if (!log) return fallo(log.error());
  return guardar_y_responder_log_final(*bd, std::move(*log));
}

}  // namespace

void registrar_comandos_generacion_dia(TablaComandos& t) {
  // A day's generation reads the whole library and places hundreds of items: planning work.
  t.registrar_texto("generar_log_final", TipoComando::SincronoLargo,
              {arg::texto("fecha"), arg::entero("desdeHora"), arg::entero("offsetMin"), arg::opcional(arg::entero("reloj_ms"))},
              generar_log_final);
}

}  // namespace orquil
