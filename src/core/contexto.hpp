#pragma once
// Everything a command handler may reach: the data folder, the event emitter, the shared states,
// the thread pools and the command table. One per process (tests make one each).
#include <filesystem>
#include <memory>

#include "core/comandos.hpp"
#include "core/estados.hpp"
#include "core/eventos.hpp"
#include "core/runtime.hpp"

namespace orquil {

class Contexto {
 public:
  Contexto(std::filesystem::path carpeta_datos, std::shared_ptr<Emisor> emisor);
  Contexto(const Contexto&) = delete;

  const std::filesystem::path& carpeta_datos() const { return carpeta_datos_; }
  Emisor& emisor() { return *emisor_; }
  std::shared_ptr<Emisor> emisor_compartido() { return emisor_; }
  RegistroEstados& estados() { return estados_; }
  TablaComandos& tabla() { return tabla_; }
  const TablaComandos& tabla() const { return tabla_; }
  Runtime& runtime() { return runtime_; }
  // Set by the one-command mode: commands kept to it run only then (see Comando).
  void usar_en_linea_de_comando() { linea_de_comando_ = true; }
  bool en_linea_de_comando() const { return linea_de_comando_; }

 private:
  std::filesystem::path carpeta_datos_;
  std::shared_ptr<Emisor> emisor_;
  RegistroEstados estados_;
  TablaComandos tabla_;
  bool linea_de_comando_ = false;
  Runtime runtime_;  // last: its threads stop before the rest is destroyed
};

}  // namespace orquil
