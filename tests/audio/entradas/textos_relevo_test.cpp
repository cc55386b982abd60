// Playlists, header cleaning, format hint, descriptions and the relay test's verdict, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/buffer_audio.hpp"
#include "audio/listas_reproduccion.hpp"
#include "audio/textos_relevo.hpp"

namespace orquil {
namespace {

// Runs tables of raw input through the helpers behind a stream relay and compares their exact
// output: the link or error drawn from a playlist, the format guess, the description and the
// verdict. The last two tests follow samples through BufferAudio instead, where guardar_muestras
// appends and trims and sacar_pico measures and drains. Each test builds its own data.
const char* kHls =
    "Ese link es de tipo HLS (.m3u8 por pedazos), que ORQUIL todavía no abre directo. Usa 🖥 Sonido de la "
    "computadora y ponlo a sonar en el navegador.";
const char* kSinLink = "La lista no trae ningún link de streaming.";

TEST(ListasReproduccion, PrimerLinkUtilOElTextoDelFallo) {
  struct Caso {
    std::string cuerpo, esperado;
  };
  std::vector<Caso> casos = {
      {"#EXTM3U\n# comentario\nhttp://radio.example/vivo\nhttp://otra/\n", "http://radio.example/vivo"},
      {"[playlist]\nNumberOfEntries=2\nFile1=http://a.example:8000/stream\nFile2=http://b/\n",
       "http://a.example:8000/stream"},
      {"[playlist]\r\nfile1 =  https://a.example/x  \r\nVersion=2\r\n", "https://a.example/x"},
      {"FILE1=ftp://no\nhttp://si/\n", "http://si/"},
      // A link with '=' in its query is not a File entry, so it is skipped.
      {"http://a.example/s?id=3\nhttp://b.example/\n", "http://b.example/"},
      {"http://a.example/s?id=3\n", kSinLink},
      {"  \t https://con-espacios.example/  \n", "https://con-espacios.example/"},
      {"\u00a0http://nbsp.example/\u2003\n", "http://nbsp.example/"},
      {"HTTP://MAYUSCULAS/\n", kSinLink},
      {"relativo/stream.mp3\n", kSinLink},
      {"", kSinLink},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\nhttp://seg/1.ts\n", kHls},
      {"http://primero/\n#EXT-X-ENDLIST\n", kHls},
      {std::string("\xff\xfe") + "http://tras-basura/\n", kSinLink},
      {std::string("\xff\xfe\n") + "http://tras-basura/\n", "http://tras-basura/"},
      {"sin salto final http://x/", kSinLink},
      {"http://sin-salto-final/", "http://sin-salto-final/"},
  };
  for (const auto& c : casos) {
    auto r = enlace_de_lista(c.cuerpo);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.esperado) << c.cuerpo;
  }
}

TEST(ListasReproduccion, SeReconocenPorTipoOPorElFinalDelLink) {
  struct Caso {
    const char *tipo, *link;
    bool lista;
  };
  // Either the type or the link is enough, so audio/mpeg with lista.M3U is still a list. The link
  // is judged by the end of its path: .m3u8?token=1 counts, ?x=.m3u does not.
  for (auto c : std::vector<Caso>{
           {"audio/x-mpegurl", "http://a/stream", true},
           {"application/vnd.apple.mpegURL", "http://a/s", true},
           {"audio/x-scpls", "http://a/s", true},
           {"Audio/X-PLS; charset=utf-8", "http://a/s", true},
           {"audio/mpeg", "http://a/lista.M3U", true},
           {"", "http://a/lista.m3u8?token=1", true},
           {"", "http://a/radio.pls#frag", true},
           {"audio/mpeg", "http://a/s?x=.m3u", false},
           {"audio/mpeg", "http://a/lista.m3u.mp3", false},
           {"audio/aacp", "http://a/stream", false},
       })
    EXPECT_EQ(es_lista_reproduccion(c.tipo, c.link), c.lista) << c.tipo << " " << c.link;
}

TEST(ListasReproduccion, BytesInvalidosSeReemplazan) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(utf8_con_reemplazo("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_con_reemplazo("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  // ED may only be followed by 80 to 9F, so A0 already breaks the sequence and each of the three
  // bytes gets its own replacement.
  EXPECT_EQ(utf8_con_reemplazo("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_con_reemplazo("ñ€😀"), "ñ€😀");
}

TEST(TextosRelevo, CabecerasLimpias) {
  struct Caso {
    std::string crudo, limpio;
  };
  // A bar turns into a space, while a NUL or a non-ASCII letter empties the whole header instead
  // of being cut out.
  for (const auto& c : std::vector<Caso>{
           {"Radio Uno", "Radio Uno"},
           {"Radio|Dos", "Radio Dos"},
           {"con\ttab", "con\ttab"},
           {"Canción", ""},  // not plain ASCII: shown as absent
           {std::string("nul\0x", 5), ""},
           {"", ""},
       })
    EXPECT_EQ(limpiar_cabecera(c.crudo), c.limpio) << c.crudo;
}

TEST(TextosRelevo, PistaDeFormato) {
  struct Caso {
    const char *tipo, *link, *pista;
  };
  // A mention of aac in the type or the link, even mid-path as in /aacplus/, beats an audio/mpeg
  // type; mp3 is the fallback.
  for (auto c : std::vector<Caso>{
           {"audio/aacp", "http://a/s", "aac"},
           {"audio/mp4", "http://a/s", "aac"},
           {"audio/mpeg", "http://a/radio.AAC", "aac"},
           {"audio/mpeg", "http://a/aacplus/s", "aac"},
           {"application/ogg", "http://a/s", "ogg"},
           {"", "http://a/s.ogg", "ogg"},
           {"audio/mpeg", "http://a/s.ogg?x", "mp3"},
           {"", "http://a/s", "mp3"},
       })
    EXPECT_EQ(pista_formato(c.tipo, c.link), c.pista) << c.tipo << " " << c.link;
}

TEST(TextosRelevo, Descripciones) {
  EXPECT_EQ(describir_emisora("mp3", 44100, limpiar_cabecera("Radio|Sol"), "128"),
            "Radio Sol · MP3 · 44100 Hz · 128 kbps");
  EXPECT_EQ(describir_emisora("ogg", 48000, "", ""), "OGG · 48000 Hz");
  EXPECT_EQ(describir_emisora("aac", 22050, "", "64"), "AAC · 22050 Hz · 64 kbps");
  EXPECT_EQ(describir_emisora("mp3", 32000, "N", ""), "N · MP3 · 32000 Hz");
  EXPECT_EQ(describir_captura(false, "Line In", 48000), "Entrada de la tarjeta: Line In · 48000 Hz");
  EXPECT_EQ(describir_captura(true, "Monitor", 44100), "Sonido de la computadora: Monitor · 44100 Hz");
}

TEST(TextosRelevo, VeredictoDeLaPrueba) {
  struct Caso {
    size_t total;
    float pico;
    bool sistema;
    std::string texto;
  };
  const std::string silencio =
      "Llega señal pero en silencio (revisa que la otra emisora esté sonando o el volumen de la entrada).";
  // The sistema flag changes the text when total is 0, not when samples arrived. Halves round up,
  // so 0.125 gives 12.5 and then 13. 0.445f lies just under 0.445, yet multiplied by 100 in float
  // it becomes 44.5 and gives 45; in double it would give 44.
  for (const auto& c : std::vector<Caso>{
           {100, 0.0f, false, silencio},
           {100, 0.0099f, true, silencio},
           {100, 0.01f, false, "✅ Llega bien: nivel 1%"},
           {100, 0.456f, false, "✅ Llega bien: nivel 46%"},
           {100, 0.445f, false, "✅ Llega bien: nivel 45%"},
           {100, 0.125f, false, "✅ Llega bien: nivel 13%"},
           {100, 1.0f, false, "✅ Llega bien: nivel 100%"},
           {100, 3.5f, false, "✅ Llega bien: nivel 100%"},
           {0, 0.0f, true,
            "No está sonando nada en la computadora ahora (pon a sonar la página o el programa y prueba otra vez)."},
           {0, 0.0f, false, "Se conectó pero no llega audio."},
       })
    EXPECT_EQ(veredicto_prueba(c.total, c.pico, c.sistema), c.texto) << c.pico;
}

TEST(BufferAudio, VeinteSegundosComoMaximoYSoloFramesEnteros) {
  BufferAudio b;
  std::vector<float> bloque(441 * 2);
  float n = 0;
  // 30 s of stereo 44.1 kHz, numbered so the survivors can be checked.
  for (int i = 0; i < 3000; ++i) {
    for (auto& m : bloque) m = n++;
    guardar_muestras(b, bloque.data(), bloque.size(), 2, 44100);
  }
  EXPECT_EQ(b.cola.size(), 44100u * 2 * 20);
  // Of 2,646,000 samples the last 1,764,000 stay, so the first one out is number 882,000: the
  // oldest ten seconds were dropped.
  EXPECT_EQ(b.cola.sacar(), n - 44100 * 2 * 20);
  // An odd overflow keeps the remainder that completes no frame rather than splitting one.
  BufferAudio c;
  // At 8 Hz and 3 channels the limit is 480 samples and 485 go in. The excess of 5 holds one whole
  // frame, so 3 are dropped and 482 remain.
  std::vector<float> impar(8 * 3 * 20 + 5, 0.5f);
  guardar_muestras(c, impar.data(), impar.size(), 3, 8);
  EXPECT_EQ(c.cola.size(), 8u * 3 * 20 + 2);
}

TEST(BufferAudio, ElPicoIgnoraNaNYVaciaElBuffer) {
  BufferAudio b;
  std::vector<float> v = {0.1f, NAN, -0.7f, 0.3f};
  guardar_muestras(b, v.data(), v.size(), 2, 48000);
  size_t contadas = 0;
  // The peak is the largest absolute value, so -0.7 wins; the NaN cannot win but still counts
  // among the 4 samples.
  EXPECT_FLOAT_EQ(sacar_pico(b, &contadas), 0.7f);
  EXPECT_EQ(contadas, 4u);
  EXPECT_EQ(sacar_pico(b, &contadas), 0.0f);
  EXPECT_EQ(contadas, 0u);
}

}  // namespace
}  // namespace orquil
