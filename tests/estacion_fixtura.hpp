#pragma once
// A small station on a test's database: categories and library songs written straight into the
// real tables that the library would fill, so planning suites need no audio files to work with.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base.hpp"
#include "core/contexto.hpp"

namespace orquil::prueba {

struct CancionFixtura {
  std::string titulo;
  std::string artista = "Artista";
  std::optional<std::string> album;
  std::optional<int64_t> categoria_id;
  double duracion = 180.0;
  std::string uso = "normal";
  int64_t prioridad = 1;
};

class Estacion {
 public:
  explicit Estacion(const Contexto& ctx) : ctx_(ctx) {}

  Bd base() const {
    auto bd = abrir_base(ctx_);
    if (!bd) throw std::runtime_error(bd.error());
    return std::move(bd).valor();
  }

  // A category of the given class; answers its id.
  int64_t categoria(const std::string& nombre, const std::string& clase = "musica") const {
    auto bd = base();
    bd.ejecutar("INSERT INTO categorias (nombre, clase) VALUES (?1, ?2)", nombre, clase);
    return bd.ultimo_id();
  }

  // The id of a category by name (the seeded ones included).
  int64_t id_categoria(const std::string& nombre) const {
    auto bd = base();
    auto s = bd.consultar("SELECT id FROM categorias WHERE nombre = ?1", nombre);
    if (!s.paso()) throw std::runtime_error("no existe la categoría " + nombre);
    return s.entero(0);
  }

  // One library song; its path is made unique from its title and a counter. Answers its id.
  int64_t cancion(const CancionFixtura& c) {
    auto bd = base();
    bd.ejecutar(
        "INSERT INTO canciones (ruta, titulo, artista, duracion, album, categoria_id, uso, prioridad) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        "/musica/" + std::to_string(++n_) + " " + c.titulo + ".mp3", c.titulo, c.artista, c.duracion, c.album,
        c.categoria_id, c.uso, c.prioridad);
    return bd.ultimo_id();
  }
  int64_t cancion(const std::string& titulo, std::optional<int64_t> categoria_id = std::nullopt) {
    CancionFixtura c;
    c.titulo = titulo;
    c.artista = "Artista " + titulo;
    c.categoria_id = categoria_id;
    return cancion(c);
  }

  // `n` songs of one category, each of its own artist and album; answers their ids in order.
  std::vector<int64_t> canciones(int64_t categoria_id, int n, const std::string& prefijo = "Canción") {
    std::vector<int64_t> ids;
    for (int i = 0; i < n; ++i) {
      CancionFixtura c;
      c.titulo = prefijo + " " + std::to_string(i + 1);
      c.artista = "Artista " + c.titulo;
      c.album = "Álbum " + c.titulo;
      c.categoria_id = categoria_id;
      ids.push_back(cancion(c));
    }
    return ids;
  }

  // One aired item in the play history, as the page records it; answers its id.
  int64_t reproduccion(std::optional<int64_t> cancion_id, const std::string& fecha, const std::string& hora = "12:00:00",
                       const std::string& titulo = "Emitida", std::optional<double> duracion = 30.0) {
    auto bd = base();
    bd.ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES (?1, ?2, ?3, ?4, '', '', 'cancion', 'auto', ?5, ?6)",
        fecha, hora, ++marca_, titulo, cancion_id, duracion);
    return bd.ultimo_id();
  }

  // One row of today's running order holding a song; answers its id.
  int64_t fila_pauta(const std::string& hora, std::optional<int64_t> cancion_id, const std::string& titulo = "Fila") {
    auto bd = base();
    bd.ejecutar("INSERT INTO pauta (hora, titulo, artista, categoria, tipo, cancion_id) VALUES (?1, ?2, '', '', "
                "'cancion', ?3)",
                hora, titulo, cancion_id);
    return bd.ultimo_id();
  }

  // A trigger that makes `momento` ("INSERT", "UPDATE" or "DELETE") on `tabla` fail with `texto`
  // when `condicion` holds (NEW./OLD. columns), so a test can break a write in its middle.
  void fallar_si(const std::string& tabla, const std::string& momento, const std::string& condicion,
                 const std::string& texto) const {
    auto bd = base();
    bd.lote("CREATE TRIGGER falla_" + tabla + "_" + momento + " BEFORE " + momento + " ON " + tabla + " WHEN " +
            condicion + " BEGIN SELECT RAISE(ABORT, '" + texto + "'); END");
  }
  void fallar_con_titulo(const std::string& tabla, const std::string& titulo, const std::string& texto) const {
    for (const char* momento : {"INSERT", "UPDATE"}) fallar_si(tabla, momento, "NEW.titulo = '" + titulo + "'", texto);
  }

  // Every row of a table as text, in rowid order: a before/after picture of what a write left.
  std::string volcado(const std::string& tabla) const {
    auto bd = base();
    std::string out;
    auto fila = [](void* destino, int n, char** valores, char**) {
      auto& o = *static_cast<std::string*>(destino);
      for (int i = 0; i < n; ++i) (o += valores[i] ? valores[i] : "NULL") += '|';
      o += '\n';
      return 0;
    };
    sqlite3_exec(bd.crudo(), ("SELECT * FROM " + tabla + " ORDER BY rowid").c_str(), fila, &out, nullptr);
    return out;
  }

 private:
  const Contexto& ctx_;
  int n_ = 0;
  int64_t marca_ = 1700000000000;  // history timestamps, rising in insertion order
};

}  // namespace orquil::prueba
