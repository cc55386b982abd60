/*
 * Turns the order of a log's items into start times and warns the operator about cuts and holes.
 * RelojLog::colocar decides each time, and recalcular_horas_log runs one clock over the whole list
 * and stores the results as texts in `hora`. The two marking passes read those texts back, so they
 * need the hours recalculated first.
 */
#include "log/tiempos_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/rutinas.hpp"

namespace orquil {

namespace {

// These must stay the exact opening of the messages formatted below: quitar_avisos finds an old
// warning by them, and a changed wording would leave the old one beside the new.
constexpr std::string_view kPrefijoCorte = "Se corta a las ";
constexpr std::string_view kPrefijoTrasCorte = "Queda después del corte de las ";
constexpr std::string_view kPrefijoHueco = "Hueco de ";

bool empieza_con(const std::string& texto, std::string_view prefijo) {
  return texto.size() >= prefijo.size() && texto.compare(0, prefijo.size(), prefijo) == 0;
}

void quitar_avisos(ItemLog& item, std::string_view prefijo) {
  std::erase_if(item.avisos, [&](const std::string& a) { return empieza_con(a, prefijo); });
}

int64_t inicio_de(const ItemLog& item) { return texto_a_segundos(item.hora); }

}  // namespace

namespace {

// HH:MM:SS into `destino`, which keeps its buffer (the text fits in any string's own space).
void poner_hora(std::string& destino, int64_t segundos) {
  // The clamp keeps each part to two digits, as the eight fixed characters need: 3725 gives
  // 01:02:05, and 90000 gives 23:59:59.
  const int64_t s = std::clamp<int64_t>(segundos, 0, 86399);
  const int64_t partes[3] = {s / 3600, s / 60 % 60, s % 60};
  char t[8];
  for (int k = 0; k < 3; ++k) {
    t[3 * k] = static_cast<char>('0' + partes[k] / 10);
    t[3 * k + 1] = static_cast<char>('0' + partes[k] % 10);
    if (k < 2) t[3 * k + 2] = ':';
  }
  destino.assign(t, 8);
}

}  // namespace

std::string segundos_a_hora(int64_t segundos) {
  std::string r;
  poner_hora(r, segundos);
  return r;
}

std::string texto_duracion(int64_t segundos) {
  // Unsigned, so the magnitude of INT64_MIN is still exact.
  const uint64_t m = segundos < 0 ? uint64_t(0) - static_cast<uint64_t>(segundos) : static_cast<uint64_t>(segundos);
  if (m < 60) return fmt::format("{} s", m);
  return fmt::format("{} min {} s", m / 60, m % 60);
}

std::string etiqueta_hora_12(int64_t hora) {
  const int64_t h = mod_piso(hora, 12);
  return fmt::format("{} {}", h == 0 ? 12 : h, hora < 12 ? "a. m." : "p. m.");
}

int64_t segundos_redondeados(double segundos) { return a_entero_saturado(std::round(segundos)); }

int64_t bloque_de(const ItemLog& item) { return std::clamp<int64_t>(item.bloque_hora, 0, 23); }

int64_t RelojLog::colocar(int64_t bloque_hora, const std::optional<int64_t>& hora_fija, std::string_view modo,
                          double duracion) {
  const int64_t b = std::clamp<int64_t>(bloque_hora, 0, 23);
  int64_t inicio;
  if (!hora_fija) {
    inicio = std::max(t_, b * 3600);
  } else if (modo == "corte") {
    // The one branch that ignores `t_`, so the clock may go back here.
    inicio = *hora_fija;
    // A block 9 that had run to 36120 ends at 36000 when a block 10 event cuts in then; the inner
    // max keeps a span that began after the cut from ending before it starts.
    if (previo_ && *previo_ != b)
      if (auto it = tramos_.find(*previo_); it != tramos_.end())
        it->second.fin = std::min(it->second.fin, std::max(it->second.inicio, *hora_fija));
  } else {
    inicio = std::max(t_, *hora_fija);
  }
  // A NaN or negative length counts as nothing, so an item never ends before it starts.
  const double d = std::isnan(duracion) || duracion < 0 ? 0.0 : duracion;
  t_ = sumar_saturado(inicio, segundos_redondeados(d));
  auto [it, nuevo] = tramos_.try_emplace(b, TramoHora{inicio, t_});
  if (!nuevo) it->second.fin = t_;
  previo_ = b;
  return inicio;
}

TramosHora recalcular_horas_log(std::vector<ItemLog>& items) {
  RelojLog reloj;
  for (ItemLog& item : items) poner_hora(item.hora, reloj.colocar(item));
  return reloj.soltar_tramos();
}

void marcar_cortes_por_evento(std::vector<ItemLog>& items) {
  // Cleared over the whole list first, because the walk back from an event can mark items well
  // before it.
  for (ItemLog& item : items) quitar_avisos(item, kPrefijoTrasCorte);
  for (size_t k = 1; k < items.size(); ++k) {
    const ItemLog& evento = items[k];
    if (evento.modo != "corte" || !evento.hora_fija) continue;
    const int64_t fija = *evento.hora_fija;
    const int64_t bloque = bloque_de(evento);
    // Going back from the event: an earlier hour's items that would start once the event has
    // already cut their hour, then the item that sounds when the event comes in.
    size_t j = k - 1;
    // Goes false when the walk passes the first item, leaving nothing for the event to cut; `j` is
    // unsigned and must not step below 0.
    bool queda_una = true;
    while (inicio_de(items[j]) >= fija && bloque_de(items[j]) < bloque) {
      ItemLog& tarde = items[j];
      quitar_avisos(tarde, kPrefijoCorte);
      tarde.avisos.push_back(fmt::format("Queda después del corte de las {} por el evento \"{}\": su hora ya terminó",
                                         segundos_a_hora(fija), evento.titulo));
      if (j == 0) {
        queda_una = false;
        break;
      }
      --j;
    }
    if (!queda_una) continue;
    ItemLog& antes = items[j];
    quitar_avisos(antes, kPrefijoCorte);
    // With an item from 09:58:00 lasting 240 s and an event at 10:00:00, `fin` is 36120 and 120 s
    // are lost. An overlap of up to 2 s goes unmarked.
    const int64_t largo = segundos_redondeados(antes.duracion);
    const int64_t fin = sumar_saturado(inicio_de(antes), largo);
    if (fin > sumar_saturado(fija, 2)) {
      // What the cut takes is at most the item itself.
      const int64_t perdido = std::min(restar_saturado(fin, fija), largo);
      antes.avisos.push_back(fmt::format("Se corta a las {} por el evento \"{}\" (se pierden {})", segundos_a_hora(fija),
                                         evento.titulo, texto_min_seg(static_cast<double>(perdido))));
    }
  }
}

void marcar_huecos_antes_de_eventos(std::vector<ItemLog>& items, const std::vector<ResumenHora>& resumen) {
  std::set<int64_t> sin_clock;
  for (const ResumenHora& r : resumen)
    if (!r.clock) sin_clock.insert(r.hora);
  for (size_t k = 0; k < items.size(); ++k) {
    ItemLog& evento = items[k];
    // Removed before the skips below, so an item that no longer qualifies loses its old warning
    // too.
    quitar_avisos(evento, kPrefijoHueco);
    if (k == 0 || !evento.hora_fija || sin_clock.count(bloque_de(evento))) continue;
    const ItemLog& antes = items[k - 1];
    const double largo = std::isnan(antes.duracion) || antes.duracion < 0 ? 0.0 : antes.duracion;
    const int64_t desde = sumar_saturado(inicio_de(antes), segundos_redondeados(largo));
    const int64_t hasta = inicio_de(evento);
    // An item ending at 09:55:00 before a 10:00:00 event leaves 300 s and is marked; exactly 120 s
    // is not, nor is an overlap, where the difference is negative.
    if (restar_saturado(hasta, desde) > kHuecoMaximoSeg)
      evento.avisos.push_back(fmt::format("Hueco de {} antes de este evento: no hay nada planeado de {} a {}",
                                          texto_duracion(restar_saturado(hasta, desde)), segundos_a_hora(desde),
                                          segundos_a_hora(hasta)));
  }
}

}  // namespace orquil
