#pragma once
// A station whose song list and commercial report are each megabytes: what the tests and the
// benchmarks of readers that stop reading need to fill the sockets between a server and its client.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base.hpp"
#include "core/bd.hpp"
#include "core/eventos.hpp"
#include "shell/app.hpp"

namespace orquil::prueba {

// A library of `canciones` songs and a year of `emisiones` plays of one campaign's spot: a song list
// and a report of megabytes, more than the sockets between a server and its client hold.
inline void llenar_biblioteca_y_reporte(const std::filesystem::path& datos, int canciones, int emisiones) {
  auto ctx = crear_contexto(datos, std::make_shared<HubEventos>());
  auto bd = std::move(abrir_base(*ctx)).valor();
  Transaccion tx(bd);
  auto cancion = bd.preparar("INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES (?1, ?2, 'Grupo', 200.0)");
  for (int i = 1; i <= canciones; ++i) {
    cancion.reiniciar();
    cancion.bind_todos("/musica/tema " + std::to_string(i) + ".mp3", "Canción " + std::to_string(i));
    cancion.ejecutar();
  }
  bd.ejecutar("INSERT INTO clientes (id, nombre) VALUES (1, 'Cliente')");
  bd.ejecutar(
      "INSERT INTO campanas (id, cliente_id, nombre, fecha_inicio, fecha_fin, hora_desde, hora_hasta, por_dia, total) "
      "VALUES (1, 1, 'Campaña', '2026-01-01', '2999-12-31', 0, 24, 0, 0)");
  bd.ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (1, 1, 0)");
  auto emision = bd.preparar(
      "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
      "cancion_id, duracion) VALUES ('2026-06-01', '10:00:00', ?1, 'Cuña', '', '', 'cancion', 'auto', 1, 30.0)");
  for (int i = 0; i < emisiones; ++i) {
    emision.reiniciar();
    emision.bind_todos(int64_t(1'780'000'000'000) + i);
    emision.ejecutar();
  }
  tx.confirmar();
}

}  // namespace orquil::prueba
