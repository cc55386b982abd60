#pragma once
// Shared by the in-process benchmarks: the program's commands on a fresh data folder, which goes
// away with it.
#include <filesystem>
#include <memory>

#include "apoyo_bench.hpp"
#include "core/eventos.hpp"
#include "shell/app.hpp"

struct ProgramaBench {
  std::filesystem::path carpeta = carpeta_temporal();
  std::unique_ptr<orquil::Contexto> ctx;
  ProgramaBench() {
    ctx = orquil::crear_contexto(carpeta, std::make_shared<orquil::HubEventos>());
    orquil::preparar_aplicacion(*ctx, std::make_shared<orquil::MedidorSilencio>());
  }
  ~ProgramaBench() {
    ctx.reset();
    std::filesystem::remove_all(carpeta);
  }
  ProgramaBench(const ProgramaBench&) = delete;
  ProgramaBench& operator=(const ProgramaBench&) = delete;
};
