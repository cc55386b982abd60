/*
 * Turns error numbers into Spanish text. An errno value goes first to a fixed table of sentences,
 * then to its symbol, and last to the bare number, so there is always something to show. The
 * std::error_code form joins that path only for the categories whose values are errno numbers.
 * texto_error_nombre keeps getaddrinfo's codes apart, since they have a numbering of their own,
 * and crosses over only for EAI_SYSTEM.
 */
#include "core/errores_sistema.hpp"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orquil {

namespace {

// The texts the operator can meet: files and folders, the network, the sound server, memory and
// processes. Anything else is named by its symbol, still in Spanish.
const char* texto_conocido(int codigo) {
  // Each label must be a distinct number or the switch does not compile; on Linux EWOULDBLOCK
  // equals EAGAIN and ENOTSUP equals EOPNOTSUPP, so each pair has one label. The texts are
  // literals, so the returned pointer stays valid for the whole run.
  switch (codigo) {
    // The network.
    case ECONNREFUSED: return "Conexión rechazada";
    case ECONNRESET: return "El otro lado cortó la conexión";
    // A network peer that did not reply in time; ETIME further down is a timer's expiry and has
    // its own text.
    case ETIMEDOUT: return "Se agotó el tiempo de espera";
    case EHOSTUNREACH: return "No se puede llegar a ese servidor";
    case EHOSTDOWN: return "El servidor está apagado";
    case ENETUNREACH: return "No se puede llegar a esa red";
    case ENETDOWN: return "La red no está disponible";
    case ENETRESET: return "La red cortó la conexión";
    case ECONNABORTED: return "Se interrumpió la conexión";
    // Also what a write to a pipe with no reader gives, so this text can appear for a pipe as well
    // as for a socket.
    case EPIPE: return "La conexión se cerró del otro lado";
    case EAGAIN: return "El recurso no está disponible por ahora";  // also EWOULDBLOCK
    // A non-blocking connect gives this while it is still under way, so it need not mean failure;
    // EALREADY answers a second attempt made meanwhile.
    case EINPROGRESS: return "La operación sigue en curso";
    case EALREADY: return "La operación ya está en curso";
    case EADDRINUSE: return "Esa dirección ya está en uso";
    case EADDRNOTAVAIL: return "Esa dirección no está disponible";
    case EAFNOSUPPORT: return "Tipo de dirección no admitido";
    case EPROTONOSUPPORT: return "Protocolo no admitido";
    case EPROTO: return "Error de protocolo";
    case EPROTOTYPE: return "Protocolo equivocado para esta conexión";
    case ENOPROTOOPT: return "Opción de protocolo no disponible";
    case ENOTCONN: return "No hay conexión";
    case EISCONN: return "Ya hay una conexión";
    case ESHUTDOWN: return "La conexión ya se cerró";
    case ENOTSOCK: return "No es una conexión de red";
    case EDESTADDRREQ: return "Falta la dirección de destino";
    case EMSGSIZE: return "El mensaje es demasiado largo";
    case ENOBUFS: return "No queda memoria para la red";
    case EOPNOTSUPP: return "Operación no admitida";  // also ENOTSUP
    case ECANCELED: return "Operación cancelada";
    case EINTR: return "Se interrumpió la operación";
    // Files and folders.
    case ENOENT: return "No existe ese archivo o carpeta";
    // EACCES is a refusal by access permissions, EPERM an operation the caller lacks the privilege
    // for, so they read differently.
    case EACCES: return "Permiso denegado";
    case EPERM: return "Operación no permitida";
    case ENOSPC: return "No queda espacio en el disco";
    // The disk may still have room here: the limit is a quota's, unlike ENOSPC.
    case EDQUOT: return "Se llegó a la cuota de disco";
    case EEXIST: return "Ya existe";
    case EISDIR: return "Es una carpeta";
    case ENOTDIR: return "No es una carpeta";
    case ENOTEMPTY: return "La carpeta no está vacía";
    case ENAMETOOLONG: return "El nombre es demasiado largo";
    case ELOOP: return "Demasiados enlaces simbólicos seguidos";
    case EROFS: return "El disco es de solo lectura";
    // rename() gives this between two mounted file systems, even on one physical disk; moving the
    // file then takes a copy and a delete.
    case EXDEV: return "No se puede mover entre discos distintos";
    case EBUSY: return "El dispositivo o recurso está ocupado";
    case ETXTBSY: return "El archivo está en uso";
    case EFBIG: return "El archivo es demasiado grande";
    case EOVERFLOW: return "El valor es demasiado grande";
    case EIO: return "Error de lectura o escritura en el disco";
    case ENXIO: return "No existe ese dispositivo o dirección";
    case ENODEV: return "No existe ese dispositivo";
    case ESPIPE: return "No se puede saltar en ese archivo";
    case EBADF: return "El archivo no está abierto";
    case EMLINK: return "Demasiados enlaces";
    case ESTALE: return "El archivo de red ya no es válido";
    case ENOLCK: return "No hay bloqueos disponibles";
    // Memory, processes and limits.
    case ENOMEM: return "No queda memoria";
    // The process's own descriptor limit, where ENFILE is the whole system's; es_falta_del_proceso
    // counts both, with ENOMEM.
    case EMFILE: return "El programa tiene demasiados archivos abiertos";
    case ENFILE: return "El sistema tiene demasiados archivos abiertos";
    case E2BIG: return "La lista de argumentos es demasiado larga";
    case ENOEXEC: return "El archivo no es un programa";
    case ECHILD: return "No hay procesos hijos";
    case ESRCH: return "No existe ese proceso";
    case EDEADLK: return "Se evitó un bloqueo mutuo";
    case EINVAL: return "Argumento no válido";
    case EFAULT: return "Dirección de memoria no válida";
    case ENOSYS: return "Función no implementada";
    case ERANGE: return "Resultado fuera de rango";
    case EDOM: return "Argumento fuera del dominio";
    case EILSEQ: return "Secuencia de bytes no válida";
    case ENOTTY: return "Operación no adecuada para ese dispositivo";
    case ETIME: return "Se agotó el temporizador";
    case ENODATA: return "No hay datos disponibles";
    case ENOMSG: return "No hay mensajes del tipo pedido";
    case EBADMSG: return "Mensaje dañado";
    case ENOKEY: return "Falta la clave necesaria";
    case EKEYEXPIRED: return "La clave venció";
    case EKEYREJECTED: return "La clave fue rechazada";
    case EKEYREVOKED: return "La clave fue revocada";
    case ENOMEDIUM: return "No hay ningún medio en la unidad";
    case EMEDIUMTYPE: return "Tipo de medio equivocado";
    case EREMOTEIO: return "Error de lectura o escritura remota";
    case EUCLEAN: return "El sistema de archivos necesita una revisión";
    case ENOLINK: return "Se cortó el enlace";
    case ECOMM: return "Error de comunicación al enviar";
    case ENOSR: return "No quedan recursos de flujo";
    case ENOSTR: return "No es un dispositivo de flujo";
    case ENOTUNIQ: return "El nombre no es único en la red";
    case EREMCHG: return "La dirección remota cambió";
    case EOWNERDEAD: return "El dueño murió";
    case ENOTRECOVERABLE: return "El estado no se puede recuperar";
    case ERFKILL: return "La radio del equipo está apagada";
    case EHWPOISON: return "Error de memoria del equipo";
    // nullptr sends texto_error_sistema on to the symbol.
    default: return nullptr;
  }
}

}  // namespace

std::string texto_error_sistema(int codigo) {
  if (const char* t = texto_conocido(codigo)) return t;
  // The symbol is the same in every language; the system's sentence would be English.
  const char* nombre = codigo > 0 ? strerrorname_np(codigo) : nullptr;
  // ENOTBLK, 15 on Linux, has no sentence above and comes out as "Error del sistema ENOTBLK
  // (número 15)"; zero, a negative or an unknown number goes on to the bare number below.
  if (nombre) return fmt::format("Error del sistema {} (número {})", nombre, codigo);
  return fmt::format("Error del sistema número {}", codigo);
}

std::string texto_error_sistema(const std::error_code& codigo) {
  // On Linux both categories carry errno values. Another category numbers its own errors: its 1
  // would be told as EPERM, "Operación no permitida", if it took this path.
  if (codigo.category() == std::generic_category() || codigo.category() == std::system_category())
    return texto_error_sistema(codigo.value());
  return codigo.message();
}

std::string texto_error_nombre(int codigo) {
  switch (codigo) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    // An extension that netdb.h may leave undefined, hence the guard; it shares the answer of
    // EAI_NONAME.
    case EAI_NODATA:
#endif
      return "No se encontró ningún servidor con ese nombre";
    case EAI_AGAIN: return "No se pudo consultar el nombre del servidor por ahora; intenta de nuevo";
    case EAI_FAIL: return "Falló la consulta del nombre del servidor";
    case EAI_FAMILY: return "Tipo de dirección no admitido";
    case EAI_MEMORY: return "No queda memoria";
    case EAI_SERVICE: return "Puerto no admitido para ese servidor";
    case EAI_SOCKTYPE: return "Tipo de conexión no admitido";
    case EAI_BADFLAGS: return "Consulta del nombre mal formada";
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return "El servidor no tiene direcciones de ese tipo";
#endif
    // The cause is in errno here, so the caller must reach this before another call overwrites it.
    case EAI_SYSTEM: return texto_error_sistema(errno);
    // EAI_OVERFLOW, -12 in glibc, lands here and shows as "(error -12)".
    default: return fmt::format("No se pudo consultar el nombre del servidor (error {})", codigo);
  }
}

}  // namespace orquil
