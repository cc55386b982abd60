#pragma once
// What plays on the decks, as the engine started it, and who writes each start down.
//
// A play command (a song, a crossfade, a cartridge) may carry the row of today's order it airs and
// the fields of its play record. The engine hands the start, with the instant it began to sound,
// to an `AnotadorArranques` the moment the track is in the mix; a file that does not open never
// gets there, so it is never recorded as aired. The upper layer that owns the play history
// provides the writer: the engine only knows this interface.
//
// The decks' state answers what plays now (track, row, record, start, mix point, length, position,
// pause) to a page that takes over the station: it never has to guess from another page's notes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/fuente_audio.hpp"
#include "core/json.hpp"
#include "core/reglas_hilos.hpp"
#include "core/resultado.hpp"

namespace orquil {

// The fields of a play's record as the page sends them with its play command.
struct DatosEmision {
  std::optional<std::string> usuario;
  std::string titulo;
  std::string artista;
  std::string categoria;
  std::string tipo;    // "cancion" or "manual"
  std::string origen;  // "automatico", "manual", "botonera", "sweeper", ...
  std::optional<int64_t> cancion_id;
  std::optional<double> duracion;
  // A fill the engine chose while no row was due: no row's airing, whatever song it is.
  bool relleno = false;
};

Resultado<DatosEmision> leer_datos_emision(const json& j);
// A play's length as the history keeps it: a length that is no finite, non-negative number of
// seconds is not known, so it never makes a day's total air time negative or infinite.
std::optional<double> duracion_de_emision(std::optional<double> segundos);
json a_json(const DatosEmision& d);

// One start, as the engine made it sound.
struct ArranqueMotor {
  std::string ruta;
  std::optional<int64_t> fila_id;
  DatosEmision datos;
  int64_t inicio_ms = 0;  // Unix ms when it went into the mix, on the page's clock
  std::optional<int64_t> desfase_min;  // the page's local offset, minutes east of UTC
  bool cartucho = false;
};

// Writes starts down. `anotar` runs on the engine thread as a track goes into the mix: it must
// hand the start on and return at once (no disk, no network, no lock held for long).
class AnotadorArranques {
 public:
  virtual ~AnotadorArranques() = default;
  virtual void anotar(ArranqueMotor arranque) = 0;
};

// What a deck plays, as the command that started it described it.
struct Pletina {
  std::string ruta;
  std::optional<int64_t> fila_id;
  std::optional<DatosEmision> datos;
  int64_t inicio_ms = 0;           // Unix ms when it went into the mix, on the starting page's clock
  int64_t real_ms = 0;             // the same instant on the program's clock
  double desde = 0;                // file second it started at (moved by a seek)
  std::optional<double> salida;    // the mix point the page asked for, in file seconds
  std::optional<double> duracion;  // the record's length, when it gave one
  bool pausada = false;
  int64_t pausada_desde_ms = 0;
  int64_t pausas_ms = 0;  // time spent paused since real_ms
  std::weak_ptr<FuenteAudio> fuente;  // the source in the mix, to tell whether it still plays

  // File seconds played at `ahora_ms` (the program's clock).
  double posicion(int64_t ahora_ms) const;
};

json a_json(const Pletina& p, int64_t ahora_ms);

// The decks: the one on air and the one fading out under it. Written by the engine thread, read by
// the commands; its lock is held only to copy, never together with the mix lock.
class EstadoPletinas {
 public:
  struct Copia {
    std::optional<Pletina> actual;
    std::optional<Pletina> saliendo;
  };
  void poner(Pletina p, bool cruzando);
  void vaciar_actual();
  void pausar(bool pausada, int64_t ahora_ms);
  void reubicar(double segundos, int64_t ahora_ms);
  Copia copia() const;

 private:
  mutable Cerrojo m_{OrdenCerrojo::RegistroPletinas};
  Copia c_ ORQUIL_GUARDADO_POR(m_);
};

}  // namespace orquil
