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

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

// Opens every soname and looks each name up in all of them; answers the addresses in the order of
// `nombres`. A library that is not there gives "No se pudo cargar la biblioteca {de_que} {soname}:
// {the loader's text}", a missing function "No se pudo cargar la biblioteca {de_que} {sonames}:
// falta la función {name}". Libraries stay open for the life of the process.
Resultado<std::vector<void*>> abrir_bibliotecas(std::string_view de_que, std::initializer_list<const char*> sonames,
                                                const char* const* nombres, size_t cuantos);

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

// Opens the libraries and fills a `Tabla` once per process; every later call answers the same
// outcome at once, from any thread.
template <class Tabla>
const Resultado<const Tabla*>& cargar_tabla(std::string_view de_que, std::initializer_list<const char*> sonames) {
  static const Resultado<const Tabla*> cargada = [&]() -> Resultado<const Tabla*> {
    auto d = abrir_bibliotecas(de_que, sonames, Tabla::nombres, std::size(Tabla::nombres));
    if (!d) return fallo(d.error());
    static Tabla t;
    t.llenar(*d);
    return &t;
  }();
  return cargada;
}

}  // namespace orquil
