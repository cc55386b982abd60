#include "audio/motor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <system_error>
#include <type_traits>

#include "core/hilos.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

void linea(const std::string& texto) { std::fprintf(stderr, "[ORQUIL] %s\n", texto.c_str()); }

float limitar(float v, float hasta) { return std::clamp(finito_o_cero(v), 0.0f, hasta); }

}  // namespace

void emitir_error_audio(Emisor& emisor, const std::string& evento, const ErrorAudio& error) {
  try {
    json carga = json::object();
    carga["ruta"] = error.ruta;
    carga["mensaje"] = error.mensaje;
    emisor.emitir(evento, carga);
  } catch (...) {
    // A page that cannot be told changes nothing in the engine.
  }
}

Motor::Motor(PiezasMotor piezas, bool lector_propio)
    : p_(std::move(piezas)), e_(*p_.estado), ultima_apertura_(e_.reloj() - 10000), lector_(lector_propio) {
  if (p_.despertar) p_.salida->fijar_despertador(p_.despertar);
  if (!p_.pletinas) p_.pletinas = std::make_shared<EstadoPletinas>();
}

Motor::~Motor() {
  p_.salida->fijar_despertador(nullptr);
  salida_.reset();
}

void Motor::arrancar() { abrir_salida_audio(); }

void Motor::decir(const std::string& texto) {
  if (dicho_.insert(texto).second) linea(texto);
}

Resultado<Motor::Destino> Motor::destino(const std::optional<std::string>& elegida) {
  if (!p_.capa) return fallo("no hay capa de audio");
  auto l = p_.capa->leer_salidas();
  if (!l) return fallo(l.error());
  Destino d;
  if (elegida) {
    if (auto t = buscar_dispositivo(l->todos, *elegida)) d.tarjetas.push_back({*t, true});
    else decir(fmt::format("La tarjeta de salida '{}' no está conectada; se usa la predeterminada", *elegida));
  }
  if (l->predeterminado && (d.tarjetas.empty() || d.tarjetas[0].d.id != l->predeterminado->id))
    d.tarjetas.push_back({*l->predeterminado, !elegida});
  return d;
}

Resultado<std::unique_ptr<FlujoAudio>> Motor::abrir_en(const DispositivoAudio& d, const Salida& nueva) {
  // The pre-listen never shares a card with the air: one playing there stops before the
  // programme's stream is even asked for.
  if (p_.salida->tomar_para_el_aire(d.id)) {
    linea(fmt::format("Pre-escucha: la tarjeta '{}' pasa a ser la del aire; la pre-escucha se detuvo", d.nombre));
    if (p_.emisor) {
      try {
        p_.emisor->emitir("orquil://preescucha-detenida", json{{"tarjeta", d.nombre}});
      } catch (...) {
        // The page sees the pre-listen end by its own clock.
      }
    }
  }
  // Silence until it is the air's turn: the mix is taken by one output at a time.
  RellenarSalida rellenar = [mezcla = nueva.mezcla, activa = nueva.activa](float* bloque, size_t frames) {
    if (activa->load(std::memory_order_acquire)) mezcla->rellenar(bloque, frames);
    else std::fill(bloque, bloque + 2 * frames, 0.0f);
  };
  // Held on its card: where the air goes is the engine's to decide, never the sound server's.
  AvisarError aviso = [caida = nueva.caida, despertar = p_.despertar](const std::string& t) {
    linea("Error de la salida de audio: " + t);
    caida->store(true);
    if (despertar) despertar();
  };
  auto r = p_.capa->abrir_salida_fija(d, int(e_.frecuencia), 2, std::move(rellenar), std::move(aviso));
  if (!r && !(en_ && en_->id == d.id)) p_.salida->dejar_del_aire(d.id);
  return r;
}

bool Motor::mover(const Destino& d, bool forzar) {
  ultima_apertura_ = e_.reloj();
  if (d.tarjetas.empty()) {
    decir("No se pudo abrir la salida de audio: no hay ninguna tarjeta de salida");
    fuera_de_destino_ = salida_ == nullptr;
    return false;
  }
  for (const auto& t : d.tarjetas) {
    const bool primera = &t == &d.tarjetas.front();
    if (!forzar && salida_ && en_ && en_->id == t.d.id) {
      fuera_de_destino_ = !primera;
      return true;
    }
    // The output that plays, if one does, goes on playing until the new one is up; then the new
    // one takes the mix where the old one left it (the same mixer, its block half played
    // included, when both are the same sound server's), so the programme goes on without a jump.
    Salida nueva;
    nueva.mezcla = salida_ && !forzar ? mezcla_.mezcla : std::make_shared<FuenteMezcla>(p_.estado);
    nueva.activa = std::make_shared<std::atomic<bool>>(salida_ == nullptr);
    auto r = abrir_en(t.d, nueva);
    if (!r) {
      if (t.elegida && d.elegida)
        decir(fmt::format("No se pudo abrir la tarjeta '{}': {}; se usa la predeterminada", *d.elegida, r.error()));
      else decir("No se pudo abrir la salida de audio: " + r.error());
      if (t.elegida && d.elegida)
        decir(fmt::format("La tarjeta de salida '{}' no está conectada; se usa la predeterminada", *d.elegida));
      continue;
    }
    mezcla_.activa->store(false, std::memory_order_release);
    nueva.activa->store(true, std::memory_order_release);
    auto vieja = std::move(salida_);
    auto en_viejo = std::move(en_);
    salida_ = std::move(*r);
    en_ = t.d;
    mezcla_ = std::move(nueva);
    vieja.reset();
    if (en_viejo && en_viejo->id != t.d.id) {
      p_.salida->dejar_del_aire(en_viejo->id);
      linea(fmt::format("El aire pasa a la tarjeta '{}'", t.d.nombre));
    }
    // The new output gets the watchdog's full time to start pulling.
    int64_t ms = e_.ms_desde_inicio();
    e_.ultimo_bloque_ms.store(ms > 0 ? uint64_t(ms) : 0);
    fuera_de_destino_ = !primera;
    if (primera && t.elegida) dicho_.clear();
    return true;
  }
  fuera_de_destino_ = true;
  return false;
}

void Motor::soltar_salida() {
  salida_.reset();
  if (en_) p_.salida->dejar_del_aire(en_->id);
  en_.reset();
  mezcla_ = Salida{};
}

void Motor::mirar(bool forzar) {
  const auto elegida = p_.salida->leer();
  visto_ = {generacion_, p_.capa ? p_.capa->cambios_dispositivos() : 0, elegida, e_.reloj()};
  auto d = destino(elegida);
  if (!d) {
    // Cards that cannot be read are not cards that are gone: the air stays where it is, and they
    // are read again in a while.
    if (!salida_) decir("No se pudo abrir la salida de audio: " + d.error());
    ultima_apertura_ = e_.reloj();
    fuera_de_destino_ = true;
    return;
  }
  d->elegida = elegida;
  mover(*d, forzar);
  elegida_presente_ = elegida && !d->tarjetas.empty() && d->tarjetas[0].elegida;
}

void Motor::abrir_salida_audio() {
  soltar_salida();
  if (p_.capa) generacion_ = p_.capa->seguir_servidor();
  mirar(true);
  avisar_servidor();
  publicar_aire();
}

void Motor::vigilar_salida() {
  const uint64_t generacion = p_.capa ? p_.capa->seguir_servidor() : 0;
  const int64_t ahora = e_.reloj();
  const bool servidor = generacion != generacion_;
  const bool caida = mezcla_.caida->load();
  if (caida) soltar_salida();
  bool mirar_ya = servidor || caida || p_.salida->leer() != visto_.elegida ||
                  (p_.capa && p_.capa->cambios_dispositivos() != visto_.cambios) ||
                  (p_.capa && p_.capa->sigue_un_servidor() && ahora - visto_.cuando >= kMirarTarjetasMs);
  // No output, or not where it should be for want of a card that would not open: tried again, but
  // not more often than that.
  if ((!salida_ || fuera_de_destino_) && ahora - ultima_apertura_ > kEntreAperturasMs) mirar_ya = true;
  if (mirar_ya) {
    generacion_ = generacion;
    // What served the devices changed (the sound server came, went or came back): whatever was
    // open belongs to the one before, even on a card of the same name.
    mirar(servidor || caida);
  }
  avisar_servidor();
  publicar_aire();
  int64_t parada = e_.ms_desde_inicio() - int64_t(e_.ultimo_bloque_ms.load());
  if (parada < 0) parada = 0;
  if (salida_ && parada > kSalidaParadaMs && e_.reloj() - ultima_apertura_ > kEntreAperturasMs) abrir_salida_audio();
}

void Motor::publicar_aire() {
  EstadoAire a;
  a.elegida = visto_.elegida;
  if (salida_ && en_) {
    a.id = en_->id;
    a.nombre = en_->nombre;
    a.nula = p_.capa && p_.capa->nombre_backend() == "nulo";
    a.en_elegida = !fuera_de_destino_ && (!a.elegida || elegida_presente_);
  }
  p_.salida->fijar_aire(a);
  if (aire_publicado_ == a) return;
  aire_publicado_ = a;
  if (!p_.emisor) return;
  try {
    p_.emisor->emitir("orquil://salida-audio", escribir_estado_aire(a));
  } catch (...) {
    // The page reads it again with estado_salida_audio when its events come back.
  }
}

void Motor::avisar_servidor() {
  const bool sin = p_.capa && p_.capa->sin_servidor();
  if (sin == sin_servidor_avisado_) return;
  sin_servidor_avisado_ = sin;
  if (!p_.emisor) return;
  try {
    json carga = json::object();
    carga["conectado"] = !sin;
    p_.emisor->emitir("orquil://servidor-sonido", carga);
  } catch (...) {
    // The page asks again with listar_tarjetas_audio when its events come back.
  }
}

void Motor::recoger() { e_.vaciar_papelera(); }

int64_t Motor::ahora_pared() const { return p_.reloj_pared ? p_.reloj_pared() : ahora_ms(); }

void Motor::avisar_pletinas() {
  if (!p_.emisor) return;
  try {
    const auto c = p_.pletinas->copia();
    const int64_t ahora = ahora_pared();
    p_.emisor->emitir("orquil://pletinas",
                      json{{"actual", c.actual ? a_json(*c.actual, ahora) : json(nullptr)},
                           {"saliendo", c.saliendo ? a_json(*c.saliendo, ahora) : json(nullptr)}});
  } catch (...) {
    // The page reads the decks again with obtener_pletinas when its events come back.
  }
}

void Motor::empezo(const std::string& ruta, const Emision& e, float inicio, const std::shared_ptr<FuenteAudio>& fuente,
                   bool cartucho, bool cruzando) {
  const int64_t ahora = ahora_pared();
  const int64_t en_la_pagina = sumar_saturado(ahora, e.adelanto_reloj_ms);
  if (e.datos && p_.anotador) {
    try {
      p_.anotador->anotar(ArranqueMotor{ruta, e.fila_id, *e.datos, en_la_pagina, e.desfase_min, cartucho});
    } catch (const std::exception& ex) {
      linea(std::string("No se pudo anotar la emisión: ") + ex.what());
    }
  }
  if (cartucho) return;
  Pletina p;
  p.ruta = ruta;
  p.fila_id = e.fila_id;
  p.datos = e.datos;
  p.inicio_ms = en_la_pagina;
  p.real_ms = ahora;
  p.desde = inicio;
  p.salida = e.salida;
  if (e.datos) p.duracion = e.datos->duracion;
  p.fuente = fuente;
  p_.pletinas->poner(std::move(p), cruzando);
  avisar_pletinas();
}

void Motor::reportar(const char* evento, const std::string& ruta, const std::string& mensaje) {
  linea(mensaje);
  if (p_.emisor) emitir_error_audio(*p_.emisor, evento, ErrorAudio{ruta, mensaje});
}

Resultado<Motor::Abierta> Motor::abrir_archivo(const std::string& ruta, float inicio, bool cancion) {
  // Its two messages ("No se pudo abrir el archivo: {}", "No se pudo decodificar el audio: {}")
  // are the ones the page shows.
  auto dec = p_.abrir_archivo ? p_.abrir_archivo(ruta) : Decodificador::abrir_archivo(ruta);
  if (!dec) return fallo(dec.error());
  Abierta a;
  // The song is counted as the output takes it: stereo at the engine's rate.
  a.muestras_por_segundo = 2 * uint64_t(e_.frecuencia);
  auto f = FuenteArchivo::crear(std::move(*dec), e_.frecuencia, cancion ? p_.medidor : nullptr);
  if (!f) return fallo("No se pudo decodificar el audio: " + f.error());
  if (cancion && inicio > 0.05f) {
    if (auto r = (*f)->buscar(inicio); !r)
      linea(fmt::format("No se pudo empezar la canción en el segundo {:.1f}: {}", inicio, r.error()));
    else if ((*f)->sin_nada_que_sonar())
      // A start point past the file's end (a file replaced by a shorter edit) sounds nothing: it is
      // a start that failed, so no row counts as aired by it and the page goes on to the next.
      return fallo(fmt::format("No se pudo empezar la canción en el segundo {:.1f}: el archivo termina antes", inicio));
  }
  (*f)->rellenar();
  lector_.vigilar(*f);
  a.fuente = std::move(*f);
  return a;
}

namespace {

// Which way a message waits in: the decks', the cartridges', or none (levels apply at once).
enum class Via { ninguna, pistas, cartuchos };
Via via_de(const ComandoMotor& c) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, cmd::DispararCartucho> || std::is_same_v<T, cmd::DetenerCartucho>)
          return Via::cartuchos;
        else if constexpr (std::is_same_v<T, cmd::Volumen> || std::is_same_v<T, cmd::BajarMusica> ||
                           std::is_same_v<T, cmd::VolumenTransmision>)
          return Via::ninguna;
        else
          return Via::pistas;
      },
      c);
}

struct Pedido {
  std::string ruta;
  float inicio = 0;
  bool cancion = false;
};
// The file a message plays, if it plays one.
std::optional<Pedido> archivo_de(const ComandoMotor& c) {
  if (auto* m = std::get_if<cmd::Reproducir>(&c)) return Pedido{m->ruta, m->inicio, true};
  if (auto* m = std::get_if<cmd::Cruzar>(&c)) return Pedido{m->ruta, m->inicio, true};
  if (auto* m = std::get_if<cmd::DispararCartucho>(&c)) return Pedido{m->ruta, 0, false};
  return std::nullopt;
}

}  // namespace

void Motor::aplicar(ComandoMotor c) {
  const Via v = via_de(c);
  if (v == Via::ninguna) return ejecutar(std::move(c), nullptr);
  ColaVia& via = v == Via::pistas ? pistas_ : cartuchos_;
  via.cola.push_back(std::move(c));
  avanzar(via);
}

void Motor::avanzar(ColaVia& via) {
  while (!via.esperando && !via.cola.empty()) {
    ComandoMotor c = std::move(via.cola.front());
    via.cola.pop_front();
    auto pedido = archivo_de(c);
    if (!pedido) {
      ejecutar(std::move(c), nullptr);
      continue;
    }
    try {
      // The last open has delivered its file: what is left of its thread touches nothing of the
      // engine, and the engine never waits for it to end.
      if (via.abre.joinable()) via.abre.detach();
      std::promise<Resultado<Abierta>> abierta;
      auto apertura = abierta.get_future();
      // Under a name of its own, so a file slow to open shows as what it is in `top -H`.
      via.abre =
          lanzar_hilo<std::jthread>("abre-archivo", [this, pedido = *pedido, abierta = std::move(abierta)]() mutable {
            try {
              abierta.set_value(abrir_archivo(pedido.ruta, pedido.inicio, pedido.cancion));
            } catch (...) {
              abierta.set_exception(std::current_exception());
            }
          });
      via.apertura = std::move(apertura);
      via.esperando = std::move(c);
    } catch (const std::system_error&) {
      // No thread to be had: open here rather than not at all.
      auto abierta = abrir_archivo(pedido->ruta, pedido->inicio, pedido->cancion);
      ejecutar(std::move(c), &abierta);
    }
  }
}

bool Motor::abriendo() const { return pistas_.esperando || cartuchos_.esperando; }

std::chrono::milliseconds Motor::espera() const {
  using std::chrono::milliseconds;
  if (abriendo()) return milliseconds(5);
  if (p_.capa && p_.capa->sigue_un_servidor()) return milliseconds(500);
  // The moments vigilar_salida() acts on, one millisecond past each of its thresholds.
  int64_t cuando = ultima_apertura_ + kEntreAperturasMs + 1;
  if (salida_ && !fuera_de_destino_)
    cuando = std::max(cuando, e_.inicio + int64_t(e_.ultimo_bloque_ms.load()) + kSalidaParadaMs + 1);
  return milliseconds(std::clamp<int64_t>(cuando - e_.reloj(), 5, kEntreAperturasMs + kSalidaParadaMs));
}

void Motor::atender_aperturas() {
  for (ColaVia* via : {&pistas_, &cartuchos_}) {
    if (!via->esperando || via->apertura.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
    auto abierta = via->apertura.get();
    ComandoMotor c = std::move(*via->esperando);
    via->esperando.reset();
    ejecutar(std::move(c), &abierta);
    avanzar(*via);
  }
}

void Motor::esperar_aperturas() {
  while (abriendo()) {
    for (ColaVia* via : {&pistas_, &cartuchos_})
      if (via->esperando) via->apertura.wait();
    atender_aperturas();
  }
}

void Motor::ejecutar(ComandoMotor c, Resultado<Abierta>* abierta) {
  // Sources taken out of a slot are dropped here, after the lock is released.
  std::shared_ptr<FuenteAudio> soltada1, soltada2;
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, cmd::Reproducir>) {
          auto& f = *abierta;
          if (!f) return reportar("orquil://error-cancion", m.ruta, f.error());
          // Only a song that will play sets the silence meter's rate.
          p_.medidor->muestras_por_segundo.store(f->muestras_por_segundo, std::memory_order_relaxed);
          float g = finito_o_cero(m.ganancia);
          // The output stays as it is: it moves only when the card it should be on is another.
          {
            CerrojoTomado lk(e_.mezcla);
            soltada1 = e_.pistas[pista_actual_].poner(f->fuente, g, 1.0f, 0.0f, 1.0f, g);
          }
          empezo(m.ruta, m.emision, m.inicio, f->fuente, false, false);
        } else if constexpr (std::is_same_v<T, cmd::Pausar>) {
          {
            CerrojoTomado lk(e_.mezcla);
            if (auto& p = e_.pistas[pista_actual_]; !p.vacia()) p.estado = EstadoPista::pausada;
          }
          p_.pletinas->pausar(true, ahora_pared());
          avisar_pletinas();
        } else if constexpr (std::is_same_v<T, cmd::Reanudar>) {
          {
            CerrojoTomado lk(e_.mezcla);
            if (auto& p = e_.pistas[pista_actual_]; !p.vacia()) p.estado = EstadoPista::sonando;
          }
          p_.pletinas->pausar(false, ahora_pared());
          avisar_pletinas();
        } else if constexpr (std::is_same_v<T, cmd::Detener>) {
          {
            CerrojoTomado lk(e_.mezcla);
            soltada1 = e_.pistas[pista_actual_].vaciar();
          }
          p_.pletinas->vaciar_actual();
          avisar_pletinas();
          p_.medidor->muestras_silencio.store(0, std::memory_order_relaxed);
          p_.medidor->muestras_por_segundo.store(0, std::memory_order_relaxed);
        } else if constexpr (std::is_same_v<T, cmd::Volumen>) {
          CerrojoTomado lk(e_.mezcla);
          e_.volumen_local = limitar(m.nivel, 1.5f);
        } else if constexpr (std::is_same_v<T, cmd::Cruzar>) {
          auto& f = *abierta;
          if (!f) return reportar("orquil://error-cancion", m.ruta, f.error());
          p_.medidor->muestras_por_segundo.store(f->muestras_por_segundo, std::memory_order_relaxed);
          float g = finito_o_cero(m.ganancia);
          float segundos = std::max(finito_o_cero(m.duracion), 0.05f);
          {
            CerrojoTomado lk(e_.mezcla);
            Pista& vieja = e_.pistas[pista_actual_];
            float nivel = 1.0f, paso = 0.0f, suave = g;
            if (vieja.estado == EstadoPista::pausada) {
              soltada1 = vieja.vaciar();
            } else if (vieja.estado == EstadoPista::sonando) {
              vieja.desvanecer(segundos, e_.frecuencia);
              nivel = 0.0f;
              paso = 1.0f / frames_de_fundido(segundos, e_.frecuencia);
              suave = 0.0f;
            }
            pista_actual_ = 1 - pista_actual_;
            // A deck still fading out from an earlier crossfade is cut off here.
            soltada2 = e_.pistas[pista_actual_].poner(f->fuente, g, nivel, paso, 1.0f, suave);
          }
          empezo(m.ruta, m.emision, m.inicio, f->fuente, false, true);
        } else if constexpr (std::is_same_v<T, cmd::Saltar>) {
          double s = m.segundos > 0 ? double(m.segundos) : 0.0;
          {
            CerrojoTomado lk(e_.mezcla);
            if (auto& p = e_.pistas[pista_actual_]; !p.vacia()) soltada1 = p.fuente;
          }
          // Seeking reads the file: done outside the mix lock so the output never waits on it.
          if (soltada1) {
            if (auto r = soltada1->buscar(s); !r) linea("No se pudo saltar en la canción: " + r.error());
            else {
              p_.pletinas->reubicar(s, ahora_pared());
              avisar_pletinas();
            }
          }
        } else if constexpr (std::is_same_v<T, cmd::BajarMusica>) {
          CerrojoTomado lk(e_.mezcla);
          e_.nivel_musica = limitar(m.nivel, 1.0f);
        } else if constexpr (std::is_same_v<T, cmd::VolumenTransmision>) {
          CerrojoTomado lk(e_.mezcla);
          e_.volumen_transmision = limitar(m.nivel, 2.0f);
        } else if constexpr (std::is_same_v<T, cmd::DispararCartucho>) {
          auto& f = *abierta;
          if (!f) return reportar("orquil://error-cartucho", m.ruta, f.error());
          float g = finito_o_cero(m.ganancia);
          CartuchoSonando c;
          (void)c.pista.poner(f->fuente, g, 1.0f, 0.0f, 1.0f, g);
          c.id = m.id;
          c.nivel_musica = limitar(m.nivel_musica, 1.0f);
          {
            CerrojoTomado lk(e_.mezcla);
            e_.cartuchos.push_back(std::move(c));
          }
          empezo(m.ruta, m.emision, 0, f->fuente, true, false);
        } else if constexpr (std::is_same_v<T, cmd::DetenerCartucho>) {
          CerrojoTomado lk(e_.mezcla);
          for (auto& c : e_.cartuchos) {
            if (m.id && c.id != *m.id) continue;
            c.pista.desvanecer(0.25f, e_.frecuencia);
            if (m.id) break;
          }
        }
      },
      c);
}

}  // namespace orquil
