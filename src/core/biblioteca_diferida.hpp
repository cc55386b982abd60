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
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/prioridad_hilo.hpp"
#include "core/resultado.hpp"
#include "core/una_vez.hpp"

namespace orquil {

// Opens every soname and looks each name up in all of them; answers the addresses in the order of
// `nombres`. A library that is not there gives "No se pudo cargar la biblioteca {de_que} {soname}:
// {the loader's text}", a missing function "No se pudo cargar la biblioteca {de_que} {sonames}:
// falta la función {name}". Libraries stay open for the life of the process (those of a failed
// attempt too: the next attempt finds them already there).
Resultado<std::vector<void*>> abrir_bibliotecas(std::string_view de_que, std::initializer_list<const char*> sonames,
                                                const char* const* nombres, size_t cuantos);

// Opens libraries one shared object at a time, each after those it needs, so that the system's
// loader is held for one object at a time: while it maps and links an object no thread of the
// process can start and no other load can proceed, and a hundred objects in one call would hold back
// for the whole of them a lane that starts its thread meanwhile, or a play that needs them. Failures
// are left to the real load (cargar_tabla) to report.
class CargaPorObjetos {
 public:
  // `ceder`, asked between objects, stops the load when it answers true.
  // `soltar`: each object's never-written pages that linking it read are let go as soon as it is
  // open, so the load never holds them all at once (they stay in the system's cache for a first use).
  CargaPorObjetos(bool (*ceder)(), bool soltar);
  // Opens the sonames and all they need; false when `ceder()` stopped it early.
  bool cargar(std::initializer_list<const char*> sonames);
  // Lets go once more of those pages of every object opened since this load began: linking each
  // object reads some of the objects opened before it again.
  void soltar_todo();

 private:
  bool (*ceder_)();
  bool soltar_;
  std::set<std::string> vistas_;
  std::set<uintptr_t> antes_, soltados_;  // objects by base address: there before, let go since
};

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

namespace detalle_diferida {

// One per table: the table once filled, and who is loading its libraries now.
template <class Tabla>
struct CargaBiblioteca {
  UnaVezLograda llena;
  Tabla tabla;
  // Threads loading now: at the program's own priority, and below the air (the background load, a
  // lowered thread). Every change of either, and the table filled, moves `cambios`.
  std::atomic<int> urgentes{0}, de_fondo{0};
  std::atomic<unsigned> cambios{0};
};
template <class Tabla>
CargaBiblioteca<Tabla>& carga() {
  static CargaBiblioteca<Tabla> c;
  return c;
}

// Counts one loader in `n` for as long as it lives, and says so on `cambios` when it leaves.
class Cargador {
 public:
  Cargador(std::atomic<int>& n, std::atomic<unsigned>& cambios) : n_(n), cambios_(cambios) { n_.fetch_add(1); }
  ~Cargador() {
    n_.fetch_sub(1);
    avisar(cambios_);
  }
  Cargador(const Cargador&) = delete;
  Cargador& operator=(const Cargador&) = delete;
  static void avisar(std::atomic<unsigned>& cambios) {
    cambios.fetch_add(1);
    cambios.notify_all();
  }

 private:
  std::atomic<int>& n_;
  std::atomic<unsigned>& cambios_;
};

// Where a test steps into a load; nothing is set in the program. `entre_objetos` runs whenever a
// load below the air stops between two objects to see whether to go on: a test holds it there, as a
// busy machine starves it. `antes_de_soltar` runs before each range of pages a load lets go.
struct Costuras {
  std::atomic<void (*)()> entre_objetos{nullptr};
  std::atomic<void (*)(uintptr_t desde, size_t largo)> antes_de_soltar{nullptr};
};
Costuras& costuras();
inline void entre_objetos() {
  if (auto f = costuras().entre_objetos.load()) f();
}

// Fills the table from its libraries, already open or not, and never again once it succeeded. The
// libraries are opened and their functions looked up outside every lock, so a caller at the
// program's priority does that beside a lowered one instead of waiting for it (the loader counts
// what is opened twice), and only the first set found is written into the table.
template <class Tabla>
Resultado<const Tabla*> llenar(std::string_view de_que, std::initializer_list<const char*> sonames) {
  auto& c = carga<Tabla>();
  auto r = c.llena.lograr([&] { return abrir_bibliotecas(de_que, sonames, Tabla::nombres, std::size(Tabla::nombres)); },
                          [&](std::vector<void*> d) { c.tabla.llenar(d); });
  if (!r) return fallo(r.error());
  Cargador::avisar(c.cambios);
  return &c.tabla;
}

// A load below the air gives way, between objects, to a thread at the program's own priority
// that needs the table now.
template <class Tabla>
bool ceder_a_los_urgentes() {
  entre_objetos();
  return carga<Tabla>().urgentes.load() > 0;
}

// The background load goes on between objects once no command is being served (it waits a while
// for that) as long as no caller at the program's priority needs the table.
template <class Tabla>
bool fondo_sigue() {
  entre_objetos();
  esperar_sin_comandos();
  return carga<Tabla>().urgentes.load() == 0;
}
// ... and stops when the table is there: such a caller loaded it.
template <class Tabla>
bool fondo_cede() {
  return !fondo_sigue<Tabla>() || carga<Tabla>().llena.lograda();
}

// A caller below the air never loads beside another loader: it waits for the load under way (the
// background's, a play's), which runs faster than it would, and loads only when nobody else does,
// giving way between objects to a thread at the program's priority that comes meanwhile.
template <class Tabla>
Resultado<const Tabla*> cargar_desde_abajo(std::string_view de_que, std::initializer_list<const char*> sonames) {
  auto& c = carga<Tabla>();
  for (;;) {
    for (;;) {
      if (c.llena.lograda()) return &c.tabla;
      const unsigned visto = c.cambios.load();
      if (c.urgentes.load() == 0 && c.de_fondo.load() == 0) break;
      c.cambios.wait(visto);
    }
    Cargador yo(c.de_fondo, c.cambios);
    if (CargaPorObjetos(ceder_a_los_urgentes<Tabla>, true).cargar(sonames) && !ceder_a_los_urgentes<Tabla>())
      return llenar<Tabla>(de_que, sonames);
  }
}

}  // namespace detalle_diferida

// Opens the libraries and fills a `Tabla`; once that succeeded, every later call answers the same
// table at once, from any thread. A failure is not kept: what made it (no descriptor free for a
// moment, a library installed since) may have passed, so the next call tries again.
// A caller at the program's own priority (the engine opening a file to play, a device control)
// waits for no load below the air: it opens whatever is still missing itself, now, on its own
// thread (or waits for a caller of its own priority already doing so), and a load below the air
// gives way to it at its next object. A caller below the air (an import, an analysis) waits for a
// load under way instead of carrying it at its own low priority, which on a busy machine would
// hold every later caller back with it.
template <class Tabla>
Resultado<const Tabla*> cargar_tabla(std::string_view de_que, std::initializer_list<const char*> sonames) {
  auto& c = detalle_diferida::carga<Tabla>();
  if (c.llena.lograda()) return &c.tabla;
  if (hilo_actual_bajado()) return detalle_diferida::cargar_desde_abajo<Tabla>(de_que, sonames);
  detalle_diferida::Cargador yo(c.urgentes, c.cambios);
  return detalle_diferida::llenar<Tabla>(de_que, sonames);
}

// Loads the table ahead of its first use (run on a thread of its own, in the background), a
// shared object at a time, waiting between objects while a command is served. It is never waited
// for by a caller at the program's priority: as soon as one needs the table, this load stops at its
// next object and the rest is that caller's, on its own thread and at its priority. Callers below the
// air wait for it. When it loaded everything itself, it lets go at the end of the pages that linking
// the later objects read again.
template <class Tabla>
void precargar_tabla(std::string_view de_que, std::initializer_list<const char*> sonames) {
  auto& c = detalle_diferida::carga<Tabla>();
  detalle_diferida::Cargador yo(c.de_fondo, c.cambios);
  CargaPorObjetos carga(detalle_diferida::fondo_cede<Tabla>, true);
  if (!carga.cargar(sonames) || detalle_diferida::fondo_cede<Tabla>()) return;
  if (detalle_diferida::llenar<Tabla>(de_que, sonames) && detalle_diferida::fondo_sigue<Tabla>()) carga.soltar_todo();
}

// The table, only after cargar_tabla<Tabla> succeeded.
template <class Tabla>
const Tabla& tabla_cargada() {
  return detalle_diferida::carga<Tabla>().tabla;
}

}  // namespace orquil
