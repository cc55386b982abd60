#pragma once
// Shared libraries that only some work needs (decoding, the sound server, the local voice) are
// opened the first time that work starts, not when the program starts: linked in, they and the
// hundred-odd libraries they pull in would be mapped and relocated by every one-command run.
// A table of function pointers takes each library's functions, typed from its own header.
//
//   #define FUNCIONES_X(F) F(x_abrir) F(x_cerrar)
//   ORQUIL_TABLA_DIFERIDA(FuncionesX, FUNCIONES_X)
//   Resultado<const FuncionesX*> r = cargar_tabla<FuncionesX>("de ejemplo", {"libx.so.1"});
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

// Opens every soname and looks each name up in all of them; answers the addresses in the order of
// `nombres`. A library that is not there gives "No se pudo cargar la biblioteca {de_que} {soname}:
// {the loader's text}", a missing function "No se pudo cargar la biblioteca {de_que} {sonames}:
// falta la función {name}". Libraries stay open for the life of the process (those of a failed
// attempt too: the next attempt finds them already there).
Resultado<std::vector<void*>> abrir_bibliotecas(std::string_view de_que, std::initializer_list<const char*> sonames,
                                                const char* const* nombres, size_t cuantos);

// Opens the libraries one shared object at a time, each after those it needs; stops early, leaving
// the rest to the caller that needs them, once `ceder()` answers true. While the system's loader
// maps and links an object no thread of the process can start, and no other load can proceed:
// loading a hundred objects in one call would hold back, for the whole of it, a lane that starts
// its thread meanwhile; one at a time, the loader's lock is let go between objects. Each object's
// never-written pages that linking it read are let go as soon as it is open, so the load never
// holds them all at once. Failures are left to the real load (cargar_tabla) to report.
// Answers false when it stopped early.
bool precargar_bibliotecas(std::initializer_list<const char*> sonames, bool (*ceder)());

// The files mapped into the process now.
std::set<std::string> archivos_mapeados();

// Lets go of the resident pages of the files mapped since `antes` that were only read (code and
// constants, never copied on write): loading touched them, nothing runs them until a first use,
// and that use reads them back from the system's cache. A loaded decoder then weighs on a server
// at rest what its relocated data does, not every page the load went through.
void soltar_paginas_leidas(const std::set<std::string>& antes);

#define ORQUIL_PUNTERO_DIFERIDO(f) decltype(&::f) f = nullptr;
#define ORQUIL_NOMBRE_DIFERIDO(f) #f,
#define ORQUIL_ASIGNAR_DIFERIDO(f) f = reinterpret_cast<decltype(f)>(d[i++]);

// A struct `Tipo` with one pointer per function of `LISTA` (an X-macro of global function names).
#define ORQUIL_TABLA_DIFERIDA(Tipo, LISTA)                                    \
  struct Tipo {                                                               \
    LISTA(ORQUIL_PUNTERO_DIFERIDO)                                            \
    static constexpr const char* nombres[] = {LISTA(ORQUIL_NOMBRE_DIFERIDO)}; \
    void llenar(const std::vector<void*>& d) {                                \
      size_t i = 0;                                                           \
      LISTA(ORQUIL_ASIGNAR_DIFERIDO)                                          \
    }                                                                         \
  };

namespace detalle_diferida {
// One per table: the table once filled, and the lock that lets one thread at a time try.
template <class Tabla>
struct CargaBiblioteca {
  std::mutex m;
  std::atomic<const Tabla*> lista{nullptr};
  std::atomic<int> esperan{0};  // callers that need the table now and find it not there yet
  Tabla tabla;
};
template <class Tabla>
CargaBiblioteca<Tabla>& carga() {
  static CargaBiblioteca<Tabla> c;
  return c;
}
}  // namespace detalle_diferida

// Opens the libraries and fills a `Tabla`; once that succeeded, every later call answers the same
// table at once, from any thread. A failure is not kept: what made it (no descriptor free for a
// moment, a library installed since) may have passed, so the next call tries again. A call that
// comes while another thread loads waits for that load instead of starting one of its own.
template <class Tabla>
Resultado<const Tabla*> cargar_tabla(std::string_view de_que, std::initializer_list<const char*> sonames) {
  auto& c = detalle_diferida::carga<Tabla>();
  if (const Tabla* t = c.lista.load(std::memory_order_acquire)) return t;
  c.esperan.fetch_add(1);
  struct Fin {
    std::atomic<int>& n;
    ~Fin() { n.fetch_sub(1); }
  } fin{c.esperan};
  std::lock_guard l(c.m);
  if (const Tabla* t = c.lista.load(std::memory_order_relaxed)) return t;
  auto d = abrir_bibliotecas(de_que, sonames, Tabla::nombres, std::size(Tabla::nombres));
  if (!d) return fallo(d.error());
  c.tabla.llenar(*d);
  c.lista.store(&c.tabla, std::memory_order_release);
  return &c.tabla;
}

// A command being served, for as long as this lives: a load in the background waits for it.
class ComandoEnCurso {
 public:
  ComandoEnCurso();
  ~ComandoEnCurso();
  ComandoEnCurso(const ComandoEnCurso&) = delete;
  ComandoEnCurso& operator=(const ComandoEnCurso&) = delete;
};

// Returns once no command is being served. A fresh server's first command, sent the moment it
// starts, would otherwise share the processor, the loader and the memory map with a load that
// nobody waits for. A second in all, over the whole process, is the most it waits: a long planning
// command or a stream of them does not keep the decoder from a first play that comes later.
void esperar_sin_comandos();

// Loads the table ahead of its first use, a shared object at a time (precargar_bibliotecas), then
// fills it, waiting between objects while a command is served. Run in the background, it is never
// waited for: as soon as a caller needs the table, the rest of the load is left to that caller, on
// its own thread and at its priority.
template <class Tabla>
void precargar_tabla(std::string_view de_que, std::initializer_list<const char*> sonames) {
  auto ceder = [] {
    esperar_sin_comandos();
    return detalle_diferida::carga<Tabla>().esperan.load() > 0;
  };
  const auto antes = archivos_mapeados();
  if (!precargar_bibliotecas(sonames, ceder) || ceder()) return;
  if (cargar_tabla<Tabla>(de_que, sonames) && !ceder()) soltar_paginas_leidas(antes);
}

// The table, only after cargar_tabla<Tabla> succeeded.
template <class Tabla>
const Tabla& tabla_cargada() {
  return *detalle_diferida::carga<Tabla>().lista.load(std::memory_order_acquire);
}

}  // namespace orquil
