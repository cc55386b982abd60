#pragma once
// libcurl (and the thirty-odd libraries it brings: TLS, Kerberos, LDAP, ...) opened on the first
// request or address built through it; see core/biblioteca_diferida.
// libcurl's type checks are macros named like its functions, which would swallow the table's calls.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "core/biblioteca_diferida.hpp"

namespace orquil {

#define ORQUIL_FUNCIONES_CURL(F)                                                                        \
  F(curl_global_init) F(curl_easy_init) F(curl_easy_cleanup) F(curl_easy_reset) F(curl_easy_setopt)     \
  F(curl_easy_perform) F(curl_easy_getinfo) F(curl_easy_strerror) F(curl_free) F(curl_slist_append)     \
  F(curl_slist_free_all) F(curl_url) F(curl_url_cleanup) F(curl_url_get) F(curl_url_set)               \
  F(curl_url_strerror)

ORQUIL_TABLA_DIFERIDA(FuncionesCurl, ORQUIL_FUNCIONES_CURL)

// Error: "No se pudo cargar la biblioteca HTTP libcurl.so.4: ...".
inline Resultado<const FuncionesCurl*> cargar_curl() { return cargar_tabla<FuncionesCurl>("HTTP", {"libcurl.so.4"}); }

// Only after cargar_curl() succeeded.
inline const FuncionesCurl& libcurl() { return tabla_cargada<FuncionesCurl>(); }

}  // namespace orquil
