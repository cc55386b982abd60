// A running order row as the page reads and sends it: a full row comes back as the very text it
// was, by name and by position, and what is stored reads back member for member.
#include "apoyo_pauta.hpp"
#include "apoyo_registros.hpp"
#include "core/json.hpp"
#include "log/pauta.hpp"

namespace orquil::prueba {
namespace {

TEST(TextoFilaPauta, VuelveByteAByteEnSuOrden) {
  for (const char* texto : {
           R"({"id":5,"hora":"08:00:00","titulo":"T","artista":"A","categoria":"Música","tipo":"cancion","ruta":"/m/a.mp3","cancion_id":3,"duracion":181.25,"lista_carpeta":null,"lista_cancion_ids":[],"modo_transicion":"esperar_fin"})",
           R"({"id":0,"hora":"9:00","titulo":"","artista":"","categoria":"","tipo":"lista","ruta":null,"cancion_id":null,"duracion":null,"lista_carpeta":"/m","lista_cancion_ids":[4,2,4],"modo_transicion":"corte"})",
       }) {
    vuelve_igual(texto, item_pauta_a_json);
  }
  EXPECT_THROW((void)json::parse(R"({"id":1,"hora":"h","titulo":"t","artista":"a","categoria":"c","tipo":"t"})")
                   .get<ItemPauta>(),
               std::invalid_argument);
}

using Pauta = PruebaPauta;

TEST_F(Pauta, UnaFilaGuardadaSeLeeMiembroAMiembro) {
  json fila = fila_pagina("07:30:00", "Noticias", "cancion");
  fila["ruta"] = "/m/n.mp3";
  fila["cancionId"] = 12;
  fila["duracion"] = 95.5;
  c.ok("crear_item_pauta", fila);
  json leida = c.ok("obtener_pauta").at(0);
  leida.erase("id");
  EXPECT_EQ(a_texto(leida),
            R"({"hora":"07:30:00","titulo":"Noticias","artista":"Artista","categoria":"Música","tipo":"cancion","ruta":"/m/n.mp3","cancion_id":12,"duracion":95.5,"lista_carpeta":null,"lista_cancion_ids":[],"modo_transicion":"esperar_fin"})");
}

}  // namespace
}  // namespace orquil::prueba
