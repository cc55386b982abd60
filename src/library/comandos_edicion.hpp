#pragma once
#include "core/comandos.hpp"

namespace orquil {

// The library commands that change songs and their files: folder re-sync, tag completion, song
// edits and points, review, covers, writing tags into files and the edited MP3.
void registrar_comandos_biblioteca_edicion(TablaComandos& t);

// By topic, called from the function above.
void registrar_comandos_carpetas(TablaComandos& t);
void registrar_comandos_etiquetas(TablaComandos& t);
void registrar_comandos_ediciones(TablaComandos& t);
void registrar_comandos_revision(TablaComandos& t);
void registrar_comandos_archivos_cancion(TablaComandos& t);
void registrar_comandos_mp3_editado(TablaComandos& t);

}  // namespace orquil
