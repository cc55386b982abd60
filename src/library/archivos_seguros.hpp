#pragma once
// File steps for writing the operator's audio safely: a new file is written under a temporary
// name in the target folder (exclusive create), flushed, and only then moved into place; a move
// never replaces an existing file unless the caller means to replace that very file.
#include <functional>
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

// A temporary file in a folder; removed when this goes out of scope unless it was moved away.
class ArchivoTemporal {
 public:
  static Resultado<ArchivoTemporal> crear(const std::string& carpeta, std::string_view pista);
  ArchivoTemporal(ArchivoTemporal&& o) noexcept;
  ArchivoTemporal& operator=(ArchivoTemporal&&) = delete;
  ~ArchivoTemporal();

  const std::string& ruta() const { return ruta_; }
  Resultado<void> escribir(std::string_view bytes);
  Resultado<void> copiar_de(const std::string& origen);  // also takes the source's permissions
  // Flushes to disk and closes the handle (tag writers reopen the file by its name).
  Resultado<void> cerrar();
  // Moves the file to `destino`, which must not exist.
  Resultado<void> mover_a(const std::string& destino);
  // Renames the file over `destino` (the caller's own file, rewritten on purpose).
  Resultado<void> reemplazar(const std::string& destino);

 private:
  ArchivoTemporal(std::string ruta, int fd) : ruta_(std::move(ruta)), fd_(fd) {}
  std::string ruta_;
  int fd_ = -1;
  bool entregado_ = false;
};

// Writes `bytes` as a new file "{base}.{extension}" in `carpeta`, else "{base} 2.{extension}",
// "{base} 3.{extension}", ...: the bytes go to a temporary file first, then the name is reserved by
// exclusive create and the temporary file renamed onto it, so two writers with one base never
// share a name and no file of the operator is touched. Answers the path; on failure nothing is left.
Resultado<std::string> escribir_en_ruta_libre(const std::string& carpeta, const std::string& base,
                                              const std::string& extension, std::string_view bytes);

// rename(2) that fails with "File exists" instead of replacing a file.
Resultado<void> mover_sin_reemplazar(const std::string& de, const std::string& a);

// Flushes a folder's entries, so a rename survives a power cut.
void sincronizar_carpeta_de(const std::string& ruta);

// Tests make these steps fail as the system would (disk full, rename refused): the hook gets the
// step's name ("crear", "escribir", "cerrar", "mover", "reemplazar", "carpeta", "reservar") and
// the path, and answers 0 to let it run or an errno value to fail it with.
using InyectorFallas = std::function<int(std::string_view paso, const std::string& ruta)>;
void instalar_inyector_fallas(InyectorFallas f);
int falla_inyectada(std::string_view paso, const std::string& ruta);

// System error text for an errno value.
std::string texto_errno(int e);

}  // namespace orquil
