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

  // A station planned for three hours of one date, everything a generation reads: music,
  // jingle and commercial categories with their songs, two clocks (category slots, a fixed song, a
  // manual block, a commercial break, fill), the weekly grid for hours 8 to 10, a programme on hour
  // 9, a waiting event with its audio at 09:30 and a cutting live event at 10:58, a client with a
  // campaign of two spots, and a break template opened and closed by jingles.
  struct DiaPlaneado {
    std::string fecha;
    int64_t pop = 0, rock = 0, jingles = 0, comerciales = 0;
    int64_t manana = 0, tarde = 0;
  };
  DiaPlaneado planear_dia(const std::string& fecha, int64_t dia_semana) {
    DiaPlaneado d;
    d.fecha = fecha;
    d.pop = categoria("Pop Fijo");
    d.rock = categoria("Rock Fijo");
    d.jingles = categoria("Jingles Fijos", "jingle");
    d.comerciales = categoria("Comerciales Fijos", "comercial");
    for (int i = 0; i < 40; ++i) {
      CancionFixtura c;
      c.titulo = "Pop " + std::to_string(i + 1);
      c.artista = "Artista Pop " + std::to_string(i % 20 + 1);  // every artist twice, on one album
      c.album = "Álbum Pop " + std::to_string(i % 20 + 1);
      c.categoria_id = d.pop;
      c.duracion = 170 + (i * 37) % 90;
      if (i == 39) c.uso = "bloqueada";
      cancion(c);
    }
    for (int i = 0; i < 30; ++i) {
      CancionFixtura c;
      c.titulo = "Rock " + std::to_string(i + 1);
      c.artista = "Artista Rock " + std::to_string(i + 1);
      c.categoria_id = d.rock;
      c.duracion = 200 + (i * 13) % 70;
      c.prioridad = i == 2 ? 2 : 1;
      cancion(c);
    }
    CancionFixtura j;
    j.categoria_id = d.jingles;
    j.duracion = 8.5;
    j.titulo = "Entrada de tanda";
    const int64_t abre = cancion(j);
    j.titulo = "Salida de tanda";
    const int64_t cierra = cancion(j);
    j.titulo = "Identificación";
    j.duracion = 12;
    const int64_t identificacion = cancion(j);
    CancionFixtura spot;
    spot.categoria_id = d.comerciales;
    spot.duracion = 30;
    spot.artista = "Ferretería";
    spot.titulo = "Spot A";
    const int64_t spot_a = cancion(spot);
    spot.titulo = "Spot B";
    const int64_t spot_b = cancion(spot);
    CancionFixtura noticias;
    noticias.titulo = "Cabecera de noticias";
    noticias.duracion = 240;
    const int64_t audio_noticias = cancion(noticias);

    auto bd = base();
    bd.ejecutar("INSERT INTO clientes (nombre) VALUES ('Ferretería El Clavo')");
    const int64_t cliente = bd.ultimo_id();
    bd.ejecutar("INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin) VALUES (?1, 'Ofertas', ?2, ?2)",
                cliente, fecha);
    const int64_t campana = bd.ultimo_id();
    bd.ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, 0), (?1, ?3, 1)", campana,
                spot_a, spot_b);
    bd.ejecutar("INSERT INTO plantillas_corte (nombre, apertura_id, cierre_id) VALUES ('Tanda', ?1, ?2)", abre, cierra);
    const int64_t tanda = bd.ultimo_id();

    auto clock = [&](const std::string& nombre, int64_t relleno) {
      bd.ejecutar("INSERT INTO clocks (nombre, color, objetivo_min, relleno_categoria_id) VALUES (?1, '#224466', 60, ?2)",
                  nombre, relleno);
      return bd.ultimo_id();
    };
    auto elemento = [&](int64_t clock, int64_t orden, const std::string& tipo, std::optional<int64_t> categoria_id,
                        std::optional<int64_t> cancion_id, const std::string& titulo, int64_t duracion,
                        std::optional<int64_t> corte_id) {
      bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id, cancion_id, titulo, duracion_seg, "
                  "corte_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                  clock, orden, tipo, categoria_id, cancion_id, titulo, duracion, corte_id);
    };
    const std::optional<int64_t> nada;
    d.manana = clock("Mañana Fija", d.pop);
    elemento(d.manana, 0, "categoria", d.pop, nada, "", 0, nada);
    elemento(d.manana, 1, "categoria", d.rock, nada, "", 0, nada);
    elemento(d.manana, 2, "cancion", nada, identificacion, "", 0, nada);
    elemento(d.manana, 3, "corte", nada, nada, "", 0, tanda);
    elemento(d.manana, 4, "manual", nada, nada, "Saludos al aire", 600, nada);
    elemento(d.manana, 5, "categoria", d.pop, nada, "", 0, nada);
    d.tarde = clock("Tarde Fija", d.rock);
    elemento(d.tarde, 0, "categoria", d.rock, nada, "", 0, nada);
    elemento(d.tarde, 1, "corte", nada, nada, "", 0, tanda);
    elemento(d.tarde, 2, "categoria", d.pop, nada, "", 0, nada);
    for (int64_t h : {8, 9}) bd.ejecutar("INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (?1, ?2, ?3)", dia_semana, h, d.manana);
    bd.ejecutar("INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (?1, 10, ?2)", dia_semana, d.tarde);
    bd.ejecutar("INSERT INTO programas (nombre, color, dias, desde_hora, hasta_hora) VALUES ('Despertar', '#ff0000', ?1, 9, 10)",
                "[" + std::to_string(dia_semana) + "]");
    bd.ejecutar("INSERT INTO eventos (nombre, hora_seg, dias, tipo, cancion_id, modo) VALUES ('Noticias', ?1, ?2, "
                "'cancion', ?3, 'esperar')",
                9 * 3600 + 1800, "[" + std::to_string(dia_semana) + "]", audio_noticias);
    bd.ejecutar("INSERT INTO eventos (nombre, hora_seg, fecha, tipo, duracion_seg, modo) VALUES ('Enlace en vivo', ?1, "
                "?2, 'manual', 90, 'corte')",
                10 * 3600 + 58 * 60, fecha);
    return d;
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
