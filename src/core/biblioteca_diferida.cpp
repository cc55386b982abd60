#include "core/biblioteca_diferida.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orquil {

Resultado<std::vector<void*>> abrir_bibliotecas(std::string_view de_que, std::initializer_list<const char*> sonames,
                                                const char* const* nombres, size_t cuantos) {
  std::vector<void*> handles;
  for (const char* so : sonames) {
    // Local: nothing loaded later binds to these libraries' names by accident.
    void* h = dlopen(so, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      return fallo(fmt::format("No se pudo cargar la biblioteca {} {}: {}", de_que, so, e ? e : "no se encontró"));
    }
    handles.push_back(h);
  }
  std::vector<void*> direcciones;
  direcciones.reserve(cuantos);
  for (size_t i = 0; i < cuantos; ++i) {
    void* p = nullptr;
    for (void* h : handles)
      if ((p = dlsym(h, nombres[i]))) break;
    if (!p)
      return fallo(fmt::format("No se pudo cargar la biblioteca {} {}: falta la función {}", de_que,
                               fmt::join(sonames, ", "), nombres[i]));
    direcciones.push_back(p);
  }
  return direcciones;
}

}  // namespace orquil
