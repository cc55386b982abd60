// The account record, the start refusals and the history table.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "streaming/comandos_streaming.hpp"
#include "streaming/config_streaming.hpp"
#include "streaming/historial_streaming.hpp"

namespace orquil::prueba {
namespace {

// Pins down the rules of a streaming account: which protocol, source port, bitrate, mount and user
// follow from its fields, what the JSON reader rejects and what blocks a start. Each account test
// begins from the same valid record, built as JSON and passed through the real reader, and changes
// only the fields it is about. The history tests write to a data folder of their own and read rows
// back through the command or the reading function.
json cuenta_json() {
  return json{{"tipo", "icecast"}, {"servidor", "127.0.0.1"}, {"puerto", 8000}, {"montaje", "live"},
              {"usuario", ""},     {"clave", "secreta"},      {"sid", 0},       {"bitrate", 128},
              {"nombre", "Radio"}, {"genero", "Pop"},         {"url", "http://radio"}, {"publico", true}};
}

ConfigStreaming cuenta() { return leer_config_streaming(cuenta_json()).valor(); }

// Matching is case-sensitive and an unknown type counts as Icecast, yet "shoutcastX" still counts
// as Shoutcast. Shoutcast sources use the port above the configured one, 8000 giving 8001, except
// that 65535 stays put because 65536 does not fit in 16 bits.
TEST(CuentaStreaming, TipoDecideElProtocoloYElPuertoDeLaFuente) {
  struct Caso {
    const char* tipo;
    int puerto;
    bool shoutcast, v2;
    int fuente;
  } casos[] = {
      {"icecast", 8000, false, false, 8000},      {"shoutcast", 8000, true, false, 8001},
      {"shoutcast1", 8000, true, false, 8001},    {"shoutcast2", 8000, true, true, 8001},
      {"shoutcas", 8000, false, false, 8000},     {"Shoutcast2", 8000, false, false, 8000},
      {"shoutcast2", 65535, true, true, 65535},   {"", 80, false, false, 80},
      {"azuracast", 8000, false, false, 8000},    {"shoutcastX", 9000, true, false, 9001},
  };
  for (auto c : casos) {
    auto cfg = cuenta();
    cfg.tipo = c.tipo;
    cfg.puerto = static_cast<uint16_t>(c.puerto);
    EXPECT_EQ(es_shoutcast(cfg.tipo), c.shoutcast) << c.tipo;
    EXPECT_EQ(es_shoutcast2(cfg.tipo), c.v2) << c.tipo;
    EXPECT_EQ(puerto_fuente(cfg), c.fuente) << c.tipo << " " << c.puerto;
  }
}

TEST(CuentaStreaming, ElBitrateSeAjustaAUnaTasaMp3) {
  // The nearest rate wins and a tie goes down: 144 lies midway between 128 and 160 and gives 128,
  // while 145 gives 160. The last value exceeds a signed 32-bit int, so narrowing it before
  // comparing would turn it negative and pick 32 instead of 320.
  std::pair<uint32_t, int> casos[] = {{0, 32},    {40, 32},   {41, 48},   {56, 48},   {57, 64},  {100, 96},
                                      {121, 128}, {128, 128}, {144, 128}, {145, 160}, {288, 256}, {289, 320},
                                      {300, 320}, {4000000000u, 320}};
  for (auto [configurado, esperado] : casos) EXPECT_EQ(bitrate_codificador(configurado), esperado) << configurado;
}

TEST(CuentaStreaming, MontajeYUsuarioDeLaFuente) {
  EXPECT_EQ(montaje_icecast("live"), "/live");
  EXPECT_EQ(montaje_icecast("/live"), "/live");
  EXPECT_EQ(montaje_icecast(""), "/");
  // Blanks alone count as no user, but a name with blanks around it is kept exactly as typed.
  EXPECT_EQ(usuario_fuente("   "), "source");
  EXPECT_EQ(usuario_fuente(""), "source");
  EXPECT_EQ(usuario_fuente(" dj "), " dj ");
}

TEST(CuentaStreaming, ElLectorRechazaSinCitarElValor) {
  auto j = cuenta_json();
  // One of the values a 16-bit port cannot hold; the message must name the field without repeating
  // what was in it.
  j["puerto"] = 70000;
  auto r = leer_config_streaming(j);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("70000"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("puerto"), std::string::npos) << r.error();

  j = cuenta_json();
  j["clave"] = 5;
  r = leer_config_streaming(j);
  ASSERT_FALSE(r.ok());
  j = cuenta_json();
  j.erase("publico");
  EXPECT_FALSE(leer_config_streaming(j).ok());
  j = cuenta_json();
  // Unknown keys are tolerated, whereas a missing known key, as just above, is an error.
  j["extra"] = "lo manda la página";
  EXPECT_TRUE(leer_config_streaming(j).ok());
}

TEST(CuentaStreaming, ElInicioRechazaCuentasIncompletasOConSaltos) {
  const std::string incompleta = "Falta el servidor o la contraseña en la configuración de Streaming";
  struct Caso {
    std::function<void(ConfigStreaming&)> cambiar;
    std::string error;  // "" = accepted
  } casos[] = {
      {[](ConfigStreaming& c) { c.servidor = " \t "; }, incompleta},
      {[](ConfigStreaming& c) { c.clave = ""; }, incompleta},
      {[](ConfigStreaming& c) { c.clave = "   "; }, ""},
      {[](ConfigStreaming& c) { c.servidor = "  host  "; }, ""},
      {[](ConfigStreaming& c) { c.montaje = "a\r\nX: y"; }, "La configuración de Streaming no puede llevar saltos de línea (montaje)"},
      {[](ConfigStreaming& c) { c.url = "u\n"; c.nombre = "n\r"; }, "La configuración de Streaming no puede llevar saltos de línea (nombre)"},
      {[](ConfigStreaming& c) { c.genero = std::string("g\0h", 3); }, "La configuración de Streaming no puede llevar saltos de línea (genero)"},
      {[](ConfigStreaming& c) { c.clave = "a\nb"; c.url = "x\r"; }, "La configuración de Streaming no puede llevar saltos de línea (url)"},
      {[](ConfigStreaming& c) { c.clave = "a\nb"; }, "La configuración de Streaming no puede llevar saltos de línea (clave)"},
      {[](ConfigStreaming& c) { c.servidor = ""; c.clave = "a\nb"; }, incompleta},
  };
  // The order of the checks matters: an empty server is reported even when the password also has a
  // line break, and among several bad fields nombre comes before url and url before clave. A NUL
  // byte is refused like a line break. A password of blanks is accepted, a server of blanks is
  // not.
  for (auto& caso : casos) {
    auto c = cuenta();
    caso.cambiar(c);
    auto r = validar_inicio_streaming(c);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), caso.error);
  }
}

TEST(HistorialStreaming, FechasGuardadasSeLeenComoEnteros) {
  // The whole text has to be a number with an optional sign; trailing letters, a leading blank, a
  // lone sign or a value beyond 64 bits all read as 0.
  std::pair<const char*, int64_t> casos[] = {{"1700000000", 1700000000}, {"-5", -5}, {"+7", 7}, {"12a", 0},
                                             {"", 0}, {"-", 0}, {"99999999999999999999", 0}, {" 5", 0}};
  for (auto [t, v] : casos) EXPECT_EQ(leer_fecha_evento(t), v) << t;
}

TEST(HistorialStreaming, ElComandoLeeLoMasNuevoPrimeroConTope) {
  ContextoPrueba p;
  // An account without rows answers an empty list, and the table exists afterwards.
  EXPECT_EQ(p.ok("obtener_eventos_streaming", {{"cuenta", "a"}, {"limite", 10}}), json::array());
  {
    auto bd = abrir_base(*p.ctx).valor();
    auto s = bd.consultar("SELECT count(*) FROM sqlite_master WHERE name IN ('streaming_eventos', 'streaming_eventos_cuenta')");
    ASSERT_TRUE(s.paso());
    EXPECT_EQ(s.entero(0), 2);
    // A single transaction spares a commit for each of the 2100 inserts.
    bd.lote("BEGIN");
    for (int i = 0; i < 2100; ++i)
      bd.ejecutar("INSERT INTO streaming_eventos (cuenta, fecha, tipo, mensaje, duracion_seg) VALUES ('a', ?1, 'error', ?2, ?3)",
                  std::to_string(i), "m" + std::to_string(i), i);
    // Dates are stored as text, so a row can hold one that is not a number; these two also leave
    // out the duration.
    bd.ejecutar("INSERT INTO streaming_eventos (cuenta, fecha, tipo, mensaje) VALUES ('b', '-5', 'encendido', 'x')");
    bd.ejecutar("INSERT INTO streaming_eventos (cuenta, fecha, tipo, mensaje) VALUES ('b', '3x', 'detenido', 'y')");
    bd.lote("COMMIT");
  }
  // A limit of 0 means no rows, not unlimited.
  EXPECT_EQ(p.ok("obtener_eventos_streaming", {{"cuenta", "a"}, {"limite", 0}}), json::array());
  auto todo = p.ok("obtener_eventos_streaming", {{"cuenta", "a"}, {"limite", 100000}});
  // The 2100 rows exceed the cap of 2000, which holds however large the requested limit is.
  ASSERT_EQ(todo.size(), 2000u);
  EXPECT_EQ(todo[0], (json{{"fecha", 2099}, {"tipo", "error"}, {"mensaje", "m2099"}, {"duracion_seg", 2099}}));
  // Comparing the serialized text also fixes the key order and shows the date leaving as a number.
  EXPECT_EQ(todo[0].dump(), R"({"fecha":2099,"tipo":"error","mensaje":"m2099","duracion_seg":2099})");
  auto b = p.ok("obtener_eventos_streaming", {{"cuenta", "b"}, {"limite", 5}});
  ASSERT_EQ(b.size(), 2u);
  // This is the "3x" row: its unreadable date becomes 0 and the row is still listed.
  EXPECT_EQ(b[0]["fecha"], 0);
  EXPECT_EQ(b[1]["fecha"], -5);
}

TEST(HistorialStreaming, AnotarNuncaFallaHaciaQuienLlama) {
  CarpetaTemporal c;
  anotar_evento_streaming(c / "datos", "x", "encendido", "Se prendió", 0);
  auto bd = abrir_base(c / "datos").valor();
  auto v = leer_eventos_streaming(bd, "x", 10);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].tipo, "encendido");
  // The caller passes no date, so the function stamps it; the bound, September 2020 in Unix
  // seconds, only rules out an unset or nonsensical clock value.
  EXPECT_GT(v[0].fecha, 1600000000);
  // A data folder that cannot exist: nothing thrown, nothing written.
  anotar_evento_streaming("/proc/no/se/puede", "x", "encendido", "m", 0);
}

}  // namespace
}  // namespace orquil::prueba
