#pragma once
// Everything a command handler may reach: the data folder, the event emitter, the shared states,
// the memories of the data folder's database, the thread pools and the command table. One per process (tests make one each).
#include <filesystem>
#include <memory>

#include "core/comandos.hpp"
#include "core/estados.hpp"
#include "core/eventos.hpp"
#include "core/memorias_base.hpp"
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
  // What commands keep between them of orquil.db; abrir_base hands it to each connection it opens.
  MemoriasBase& memorias() { return *memorias_; }
  const std::shared_ptr<MemoriasBase>& memorias_compartidas() const { return memorias_; }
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
  std::shared_ptr<MemoriasBase> memorias_ = std::make_shared<MemoriasBase>();
  TablaComandos tabla_;
  bool linea_de_comando_ = false;
  Runtime runtime_;  // last: its threads stop before the rest is destroyed
};

}  // namespace orquil
