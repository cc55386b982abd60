// The song list written as text must be byte for byte the list written from the value tree.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "library/cancion.hpp"
#include "pedir_descartando.hpp"

namespace orquil::prueba {
namespace {

std::vector<Cancion> canciones_raras() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Cancion> v;
  Cancion base;
  base.id = 1;
  base.ruta = "/m/a.mp3";
  base.titulo = "Tema";
  base.artista = "Grupo";
  v.push_back(base);

  Cancion c = base;
  c.id = std::numeric_limits<int64_t>::max();
  c.titulo = "Con \"comillas\" y /";
  c.uso = "\\barras\\";
  c.artista = std::string("Control \x01\x1f\b\f\n\r\t y nulo \0 fin", 27);
  c.album = "Fuera del plano básico \xF0\x9D\x84\x9E \xF0\x9F\x8E\xB5";
  c.genero = "UTF-8 roto \xff \xe2\x82 \xc0\xaf";
  c.ruta = "/música/ñandú/canción \xed\xa0\x80.mp3";
  c.duracion = 215.5;
  c.loudness_lufs = -14.2;
  c.pico_muestra = 0.75;
  c.ganancia = ganancia_para(-14.2, c.pico_muestra);
  c.anio = -1;
  c.categoria_id = 0;
  c.categoria = "Éxitos \"de\" hoy";
  c.categoria_clase = "";
  c.editado = true;
  c.prioridad = std::numeric_limits<int64_t>::min();
  c.cue_in = 0.0;
  c.cue_out = 1e-7;
  c.mix_out = 1e21;
  c.intro_fin = -0.0;
  c.vacios = {{30.0, 33.5}, {0.1, 1e300}, {nan, 5e-324}};
  c.pico = 0.98;
  c.recortes = 3;
  c.analizado = true;
  c.puntos_editados = true;
  c.pisador_id = 42;
  c.pisador_seg = 3.0;
  c.pisador_nivel = 0.30000000000000004;
  c.categoria_mezcla = std::numeric_limits<double>::infinity();
  v.push_back(c);

  Cancion sin_medir = base;
  sin_medir.id = 3;
  sin_medir.duracion = nan;
  sin_medir.loudness_lufs = -std::numeric_limits<double>::infinity();
  sin_medir.ganancia = std::numeric_limits<float>::quiet_NaN();
  sin_medir.cue_in = nan;
  v.push_back(sin_medir);

  for (float g : {0.3f, 3.0f, 1.9952623f, 0.5011872f, 1.0f}) {
    Cancion x = base;
    x.ganancia = g;
    v.push_back(x);
  }
  return v;
}

const std::vector<std::string>& textos_de_vacios() {
  static const std::vector<std::string> v = {
      "[[30.0,33.5]]", "[]", "[[1,2],[3,4]]", "[[-0,0]]", "[[-0.0,1e-7]]", "[[1E5,2e+3]]", "[[0.1,1e300]]",
      "[[ 1,2]]", " [[1,2]]", "[[1,2]] ", "[\n[1,2]\n]", "[[01,2]]", "[[1.,2]]", "[[.5,2]]", "[[1e400,2]]",
      "[[-1e400,2]]", "[[1e-400,2]]", "[[18446744073709551615,1]]", "[[9223372036854775808,1]]",
      "[[-9223372036854775809,1]]", "[[9007199254740993,1]]", "[[1,2],]", "[[1,2]", "[1,2]", "[[1,2,3]]",
      "[[1,\"2\"]]", "[[1,null]]", "no", "", "[[1,2]]x", "[[-,2]]", "[[1e,2]]", "[[+1,2]]", "[[1,2]][]",
      "[[0.30000000000000004,5e-324]]", "[[2.2250738585072014e-308,1.7976931348623157e308]]"};
  return v;
}

// The gaps exactly as the JSON reader gives them, for comparison.
std::vector<Vacio> vacios_del_lector(const std::string& texto) {
  std::vector<Vacio> r;
  auto doc = parsear_json(texto);
  if (!doc || !doc->is_array()) return r;
  for (const auto& par : *doc) {
    if (!par.is_array() || par.size() != 2 || !par[0].is_number() || !par[1].is_number()) return {};
    r.emplace_back(par[0].get<double>(), par[1].get<double>());
  }
  return r;
}

std::string como_texto(const std::vector<Vacio>& v) {
  json j = json::array();
  for (const auto& [a, b] : v) j.push_back(json::array({a, b}));
  return a_texto(j);
}

}  // namespace

TEST(TextoCanciones, VaciosComoLosLeeElLectorJson) {
  for (const auto& t : textos_de_vacios()) {
    auto propio = parsear_vacios(t);
    auto lector = vacios_del_lector(t);
    ASSERT_EQ(propio.size(), lector.size()) << t;
    for (size_t i = 0; i < propio.size(); ++i) {
      // Bit for bit: -0.0 and 0.0 differ on the page.
      EXPECT_EQ(std::bit_cast<uint64_t>(propio[i].first), std::bit_cast<uint64_t>(lector[i].first)) << t;
      EXPECT_EQ(std::bit_cast<uint64_t>(propio[i].second), std::bit_cast<uint64_t>(lector[i].second)) << t;
    }
    EXPECT_EQ(como_texto(propio), como_texto(lector)) << t;
  }
}

TEST(TextoCanciones, IgualQueElArbolCancionACancionYEnLista) {
  auto canciones = canciones_raras();
  for (const auto& c : canciones)
    EXPECT_EQ(texto_canciones({c}).texto, a_texto(serializar_canciones({c}))) << c.id;
  EXPECT_EQ(texto_canciones(canciones).texto, a_texto(serializar_canciones(canciones)));
  EXPECT_EQ(texto_canciones({}).texto, "[]");
}

namespace {

// Awkward rows in a real database: every field at its edges, titles that tie or sort apart only in
// Unicode lower case, empty ones, and stored gaps in every form the reader accepts or refuses.
void poner_canciones_raras(Bd& bd) {
  {
    bd.ejecutar("INSERT INTO categorias (id, nombre, clase, mezcla_seg) VALUES (700, 'Éxitos \"hoy\"', 'musica', 2.5)");
    auto s = bd.preparar(
        "INSERT INTO canciones (ruta, titulo, artista, duracion, loudness_lufs, album, anio, categoria_id, cue_in, "
        "vacios, pico, recortes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    int i = 0;
    for (const auto& c : canciones_raras()) {
      s.reiniciar();
      s.bind_todos(c.ruta + std::to_string(i++), c.titulo, c.artista, std::isfinite(c.duracion) ? c.duracion : 0.0,
                   std::isfinite(c.loudness_lufs) ? c.loudness_lufs : -99.0, c.album, c.anio,
                   c.categoria_id ? std::optional<int64_t>(700) : std::nullopt, c.cue_in,
                   c.vacios.empty() ? std::optional<std::string>() : std::optional<std::string>("[[30.0,33.5],[0.1,1e300]]"),
                   c.pico, c.recortes);
      s.ejecutar();
    }
  }
  {
    const char* titulos[] = {"beta", "Álamo", "alfa", "ÁRBOL", "Beta", "", "  ", "árbol", "Zeta", "éxito"};
    int i = 0;
    for (const auto& v : textos_de_vacios()) {
      const char* t = titulos[i % std::size(titulos)];
      bd.ejecutar("INSERT INTO canciones (ruta, titulo, artista, duracion, vacios) VALUES (?1, ?2, ?3, 1.5, ?4)",
                  "/m/vacios/" + std::to_string(i), t, t, v);
      ++i;
    }
  }
}

// A client that asks for the song list on a raw connection, with little room to receive, and
// reads only as much as it is told.
class LectorLento {
 public:
  LectorLento(const ServidorPrueba& s) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int poco = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &poco, sizeof poco);
    timeval t{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(s.puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string p = "POST /api/cmd/obtener_biblioteca HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.puerto) +
                    "\r\nX-Orquil-Token: " + s.token +
                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_EQ(::send(fd_, p.data(), p.size(), MSG_NOSIGNAL), ssize_t(p.size()));
  }
  ~LectorLento() { ::close(fd_); }
  // Reads `n` bytes, or fewer when the connection ends; answers how many.
  size_t leer(size_t n) {
    char b[4096];
    size_t hecho = 0;
    while (hecho < n) {
      ssize_t k = ::recv(fd_, b, std::min(sizeof b, n - hecho), 0);
      if (k <= 0) break;
      hecho += size_t(k);
    }
    return hecho;
  }

 private:
  int fd_ = -1;
};

}  // namespace

// Through the command on a real database: what the page receives for awkward rows is what the
// value tree of the same rows would give.
TEST(TextoCanciones, LaBibliotecaDeUnaBaseRealSaleIgual) {
  ContextoPrueba p;
  {
    auto bd = std::move(abrir_base(*p.ctx)).valor();
    poner_canciones_raras(bd);
  }
  auto lista = listar_canciones(*p.ctx);
  ASSERT_TRUE(lista);
  auto r = ejecutar_comando_respuesta(*p.ctx, "obtener_biblioteca", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->texto(), a_texto(serializar_canciones(*lista)));
  // A folder's songs: in another case, with a trailing separator, none at all, every song.
  for (std::string c : {"/m", "/M/", "/MÚSICA", "/m/vacios", "/nada", "", "/"}) {
    auto carpeta = ejecutar_comando_respuesta(*p.ctx, "obtener_canciones_carpeta", json{{"carpeta", c}});
    ASSERT_TRUE(carpeta) << c;
    EXPECT_EQ(carpeta->texto(), a_texto(serializar_canciones(canciones_de_carpeta(*lista, c)))) << c;
  }
}

// Through the real server, where the list goes out in pieces while it is read: the page receives
// the very bytes of the list written whole, a client that leaves halfway or stops reading holds
// nothing up, and the server answers others meanwhile.
TEST(TextoCanciones, ElServidorEnviaLaListaEnPiezasIgualQueEntera) {
  ServidorPrueba s;
  // A first answer: the program has created its tables.
  ASSERT_EQ(s.comando("obtener_config_app", {{"clave", "botonera"}})["ok"], true);
  std::string esperado;
  {
    auto bd = std::move(Bd::abrir((s.carpeta.ruta() / "datos" / "orquil.db").string())).valor();
    poner_canciones_raras(bd);
    // Many megabytes of list: more than the sockets hold between a reader and the server.
    Transaccion tx(bd);
    auto ins = bd.preparar("INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES (?1, ?2, 'Grupo', 200.5)");
    for (int i = 0; i < 12000; ++i) {
      ins.reiniciar();
      ins.bind_todos("/relleno/" + std::string(600, char('a' + i % 26)) + std::to_string(i),
                     "Relleno " + std::to_string(i));
      ins.ejecutar();
    }
    tx.confirmar();
    auto entera = texto_biblioteca(bd);
    ASSERT_TRUE(entera);
    esperado = sobre_respuesta(Respuesta(std::move(*entera)));
  }
  ASSERT_GT(esperado.size(), 8u << 20);
  {
    // A folder's songs go out the same way.
    auto bd = std::move(Bd::abrir((s.carpeta.ruta() / "datos" / "orquil.db").string())).valor();
    auto todas = listar_canciones(bd);
    ASSERT_TRUE(todas);
    auto c = s.cliente();
    auto r = c->Post("/api/cmd/obtener_canciones_carpeta", {{"X-Orquil-Token", s.token}}, R"({"carpeta":"/relleno"})",
                     "application/json");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body == sobre_respuesta(Respuesta(texto_canciones(canciones_de_carpeta(*todas, "/relleno")))));
  }
  auto pedir_lista = [&] {
    auto c = s.cliente();
    return c->Post("/api/cmd/obtener_biblioteca", {{"X-Orquil-Token", s.token}}, "{}", "application/json");
  };
  auto r = pedir_lista();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(r->body == esperado) << r->body.size() << " bytes contra " << esperado.size();

  // Clients that leave after a little of the list, at once or later on.
  for (size_t leido : {size_t(0), size_t(1000), size_t(3) << 20}) {
    LectorLento l(s);
    EXPECT_EQ(l.leer(leido), leido);
  }
  // One that stays without reading: the other requests are answered meanwhile, the list whole.
  {
    LectorLento quieto(s);
    EXPECT_EQ(quieto.leer(100), 100u);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.comando("obtener_config_app", {{"clave", "botonera"}})["ok"], true);
    auto otra = pedir_lista();
    ASSERT_TRUE(otra);
    EXPECT_TRUE(otra->body == esperado);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  }
  auto final = pedir_lista();
  ASSERT_TRUE(final);
  EXPECT_TRUE(final->body == esperado);
}

namespace {

// Titles made of pieces the list index orders otherwise than the list: capitals beyond ASCII,
// letters whose lower case leaves ASCII (the Kelvin sign) or grows (a dotted capital I), blanks that
// fall back to the file's name, ties in every case. Each mix draws from its own table, so one
// library has few such rows, one has them among plain titles, and one has nothing else.
void poner_mezcla(Bd& bd, const std::vector<std::string>& piezas, int filas, std::mt19937& azar) {
  auto texto = [&](int hasta) {
    std::string t;
    for (int k = int(azar() % unsigned(hasta + 1)); k > 0; --k) t += piezas[azar() % piezas.size()];
    return t;
  };
  Transaccion tx(bd);
  auto s = bd.preparar("INSERT INTO canciones (ruta, titulo, artista, duracion) VALUES (?1, ?2, 'Grupo', 1.5)");
  for (int i = 0; i < filas; ++i) {
    s.reiniciar();
    // The path decides the order of equal titles: drawn too, and numbered so it stays unique.
    s.bind_todos("/m/" + texto(3) + "/" + texto(3) + "-" + std::to_string(i) + ".mp3", texto(4));
    s.ejecutar();
  }
  tx.confirmar();
}

// What the page receives for the list in pieces: every piece joined.
std::string lista_en_piezas(Bd& bd) {
  std::string recibido, t;
  int piezas = 0;
  Entregar entregar = [&](std::string& p) {
    recibido += p;
    p.clear();
    ++piezas;
    return true;
  };
  auto r = escribir_biblioteca(bd, t, &entregar);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  EXPECT_GT(piezas, 1);
  return recibido + t;
}

}  // namespace

// The list written as it is read, whole and in pieces, is the list sorted whole, whatever the
// titles: the rows the index already orders and the ones placed apart between them.
TEST(TextoCanciones, CualquierMezclaDeTitulosSaleEnElOrdenDeLaLista) {
  const std::vector<std::string> llanas = {"a", "b", "z", "á", "é", "ñ", " ", "1", "_", "~", "canción", "Tema"};
  const std::vector<std::string> pocas = {"a", "B", "z", "á", "é", "ñ", " ", "1", "_", "Tema", "Ñu", "ÉL"};
  const std::vector<std::string> todas = {"a", "A", "b", "Z", "z", "á",  "Á", "é", "É",           "ñ",
                                          "Ñ", "ó", "Ó", " ", "1", "_",  "~", "ß", "ẞ",           "İ",
                                          "K", "ǅ", "Ω", "ω", "Σ", "\t", "Ä", "ä", "\xE2\x84\xAA"};
  const std::vector<std::string> aparte = {"Á", "É", "Ñ", "Ó", "İ", "\xE2\x84\xAA", " ", "ẞ", "Ω"};
  std::mt19937 azar(20261216);
  for (const auto* piezas : {&llanas, &pocas, &todas, &aparte}) {
    ContextoPrueba p;
    auto bd = std::move(abrir_base(*p.ctx)).valor();
    poner_mezcla(bd, *piezas, 3000, azar);
    auto lista = listar_canciones(bd);
    ASSERT_TRUE(lista);
    const std::string esperado = texto_canciones(*lista).texto;
    auto entera = texto_biblioteca(bd);
    ASSERT_TRUE(entera);
    EXPECT_TRUE(entera->texto == esperado) << (*piezas)[1];
    EXPECT_TRUE(lista_en_piezas(bd) == esperado) << (*piezas)[1];
  }
}

namespace {

// A number of the process's /proc/PID/status ("VmHWM", in kB); -1 when absent.
long estado_proceso(pid_t pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind(campo + ":", 0) == 0) return std::stol(l.substr(campo.size() + 1));
  return -1;
}

// The rise of the server's peak memory while it sends a list (`comando` with `args`) of a library
// of `canciones` songs, as the page asks for it. The costs of a first list on any library (its thread, its connection)
// are paid on the empty library first.
long subida_del_pico_con_la_lista(const std::string& comando, const std::string& args, int canciones) {
  static const std::string kMovimiento =
      ": Concierto para piano y orquesta n.º 21 en do mayor, K. 467, segundo movimiento, andante, en la "
      "grabación en vivo de la orquesta de cámara con el solista invitado y la cadencia escrita por el "
      "propio intérprete para esta ocasión, sin cortes ni aplausos";
  ServidorPrueba s;
  auto pedir_lista = [&] {
    auto c = s.cliente();
    auto [estado, bytes] = pedir_descartando(*c, {{"X-Orquil-Token", s.token}}, comando, args);
    EXPECT_EQ(estado, 200);
    return bytes;
  };
  EXPECT_LT(pedir_lista(), 100u);
  {
    auto bd = std::move(Bd::abrir((s.carpeta.ruta() / "datos" / "orquil.db").string())).valor();
    Transaccion tx(bd);
    auto ins = bd.preparar(
        "INSERT INTO canciones (ruta, titulo, artista, duracion, vacios) VALUES (?1, ?2, ?3, 215.5, "
        "'[[30.0,33.5]]')");
    for (int i = 0; i < canciones; ++i) {
      ins.reiniciar();
      // Long titles, as a classical library has them, a few in capitals with accents: whatever is
      // held for each song while the list goes out is then well above what any list costs once.
      const int64_t n = (int64_t(i) * 7919) % canciones;
      ins.bind_todos("/musica/carpeta" + std::to_string(i % 100) + "/tema " + std::to_string(i) + ".mp3",
                     (i % 500 == 0 ? "ÉXITO "
                      : i % 3      ? "Canción "
                                   : "árbol ") +
                         std::to_string(n) + kMovimiento,
                     "Grupo " + std::to_string(i % 500));
      ins.ejecutar();
    }
    tx.confirmar();
  }
  // The peak from here on.
  std::ofstream(("/proc/" + std::to_string(s.pid()) + "/clear_refs").c_str()) << "5";
  const long antes = estado_proceso(s.pid(), "VmHWM");
  EXPECT_GT(pedir_lista(), size_t(canciones) * 100);
  const long pico = estado_proceso(s.pid(), "VmHWM");
  EXPECT_GT(antes, 0);
  return pico - antes;
}

}  // namespace

// A list is sent while it is read: the server's peak while it sends the list of a library five
// times as large is the same, nothing is held for each song. So for every list sent in pieces: the
// whole library and a folder's songs.
TEST(TextoCanciones, ElPicoDelServidorAlEnviarLaListaNoCreceConLaBiblioteca) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps freed memory by size and shadows every byte the server touches:
  // the peak there is the sanitizer's, not the program's, and only the ordinary build judges it.
  GTEST_SKIP() << "el pico de memoria se juzga sin sanitizadores";
#endif
  const std::pair<std::string, std::string> listas[] = {{"obtener_biblioteca", "{}"},
                                                        {"obtener_canciones_carpeta", R"({"carpeta":"/musica"})"}};
  for (const auto& [comando, args] : listas) {
    const long pequena = subida_del_pico_con_la_lista(comando, args, 10000);
    const long grande = subida_del_pico_con_la_lista(comando, args, 50000);
    // 40,000 songs more: their titles alone are 10 MB; what a list costs once varies by a few.
    EXPECT_LT(grande - pequena, 6 * 1024)
        << comando << " sube " << pequena << " kB con 10.000 canciones y " << grande << " kB con 50.000";
  }
}

}  // namespace orquil::prueba
