#include "core/errores_sistema.hpp"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace orquil {

std::string texto_error_sistema(int codigo) {
  switch (codigo) {
    case ECONNREFUSED: return "Conexión rechazada";
    case ECONNRESET: return "El otro lado cortó la conexión";
    case ETIMEDOUT: return "Se agotó el tiempo de espera";
    case EHOSTUNREACH: return "No se puede llegar a ese servidor";
    case ENOENT: return "No existe ese archivo o carpeta";
    case EACCES: return "Permiso denegado";
    case ENOSPC: return "No queda espacio en el disco";
    default: return std::strerror(codigo);
  }
}

std::string texto_error_sistema(const std::error_code& codigo) {
  if (codigo.category() == std::generic_category() || codigo.category() == std::system_category())
    return texto_error_sistema(codigo.value());
  return codigo.message();
}

std::string texto_error_nombre(int codigo) {
  switch (codigo) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "No se encontró ningún servidor con ese nombre";
    case EAI_SYSTEM: return texto_error_sistema(errno);
    default: return ::gai_strerror(codigo);
  }
}

}  // namespace orquil
