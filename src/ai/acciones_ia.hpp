#pragma once
// What the assistant changed with the operator's consent, so the settings screen can list it and
// the page can undo it. The back end only stores, lists and marks; the page owns the undo.
#include <cstdint>
#include <string>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

struct EntradaRegistroIA {
  int64_t id = 0;
  int64_t ts_ms = 0;
  std::string usuario, herramienta, detalle, deshacer;
  bool deshecho = false;
};

void to_json(json& j, const EntradaRegistroIA& e);

// Stores one entry (detail cut to 2000 characters) and keeps only the newest 2000 ids.
Resultado<int64_t> guardar_registro_ia(Bd& bd, const std::string& usuario, const std::string& herramienta,
                                       const std::string& detalle, const std::string& deshacer);

void registrar_comandos_acciones_ia(TablaComandos& t);

}  // namespace orquil
