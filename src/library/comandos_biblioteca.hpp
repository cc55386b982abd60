#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Every command of the song library.
void registrar_comandos_biblioteca(TablaComandos& t);

// By topic, called from the function above.
void registrar_comandos_catalogo(TablaComandos& t);
void registrar_comandos_importacion(TablaComandos& t);
void registrar_comandos_analisis(TablaComandos& t);

}  // namespace orquil
