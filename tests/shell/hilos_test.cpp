// The list of threads at the top of core/hilos.hpp, and its copy in docs/arquitectura.md, are what
// someone reading `top -H` on a station relies on: every thread a running server shows is on it,
// under the name it shows, and the threads it says start with the server are there from the start.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/carriles.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

// What the kernel keeps of a thread's name.
constexpr size_t kLargoNombreHilo = 15;

std::string leer_texto(const fs::path& ruta) {
  std::ifstream f(ruta);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The names on the list at the top of core/hilos.hpp: a line "//   name   owner   lifetime", where
// the lines that go on with an entry start further right.
std::set<std::string> hilos_de_la_cabecera() {
  const std::string texto = leer_texto(fs::path(ORQUIL_FUENTES) / "src/core/hilos.hpp");
  const std::regex entrada(R"(^//   ([a-z][a-z0-9-]*)  )");
  std::set<std::string> nombres;
  std::istringstream lineas(texto);
  for (std::string l; std::getline(lineas, l);) {
    if (l.starts_with("#include")) break;  // the list is over once the code starts
    std::smatch m;
    if (std::regex_search(l, m, entrada) && m[1] != "name") nombres.insert(m[1]);
  }
  return nombres;
}

// The names in the first column of the thread table of docs/arquitectura.md ("### Threads").
std::set<std::string> hilos_del_documento() {
  const std::string texto = leer_texto(fs::path(ORQUIL_FUENTES) / "docs/arquitectura.md");
  const std::regex nombre("`([^`]+)`");
  std::set<std::string> nombres;
  std::istringstream lineas(texto);
  bool dentro = false;
  for (std::string l; std::getline(lineas, l);) {
    if (l.starts_with("#")) {
      dentro = l == "### Threads";
      continue;
    }
    if (!dentro || !l.starts_with("| `")) continue;
    const std::string primera = l.substr(1, l.find('|', 1) - 1);
    for (std::sregex_iterator it(primera.begin(), primera.end(), nombre), fin; it != fin; ++it)
      nombres.insert((*it)[1]);
  }
  return nombres;
}

// The lines of the lane table of docs/arquitectura.md: the table headed "| lane |".
std::set<std::string> carriles_del_documento() {
  const std::string texto = leer_texto(fs::path(ORQUIL_FUENTES) / "docs/arquitectura.md");
  std::set<std::string> filas;
  std::istringstream lineas(texto);
  bool dentro = false;
  for (std::string l; std::getline(lineas, l);) {
    if (l.starts_with("| lane |")) dentro = true;
    else if (!l.starts_with("|")) dentro = false;
    else if (dentro && l.starts_with("| `")) filas.insert(l);
  }
  return filas;
}

// A lane's line as the document writes it.
std::string fila_del_documento(const DatosCarril& c) {
  std::string hilo = "`" + std::string(c.hilo) + "`";
  if (c.en_el_servidor) hilo += " (or the server's own)";
  if (c.maximo == kPorProcesador) hilo += " (one per processor, at least 2)";
  else if (c.maximo > 1) hilo += " (up to " + std::to_string(c.maximo) + ")";
  return "| `" + std::string(c.nombre_tipo) + "` | " + std::string(c.para) + " | " + hilo + " |";
}

std::set<std::string> hilos_de_carriles() {
  std::set<std::string> nombres;
  for (const DatosCarril& c : kCarriles) nombres.insert(c.hilo);
  return nombres;
}

// The names of the threads `pid` has now.
std::set<std::string> hilos_vivos(pid_t pid) {
  std::set<std::string> nombres;
  const std::string tareas = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tareas.c_str());
  if (!d) return nombres;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string n = leer_texto(tareas + "/" + e->d_name + "/comm");
    while (!n.empty() && n.back() == '\n') n.pop_back();
    if (!n.empty()) nombres.insert(n);  // a thread that ended meanwhile reads as nothing
  }
  closedir(d);
  return nombres;
}

// Whether `pid` holds `ruta` open.
bool tiene_abierto(pid_t pid, const fs::path& ruta) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec_enlace;
    if (fs::read_symlink(e.path(), ec_enlace) == ruta) return true;
  }
  return false;
}

// Whether a library whose file name holds `nombre` is mapped into `pid`.
bool tiene_cargada(pid_t pid, const std::string& nombre) {
  return leer_texto("/proc/" + std::to_string(pid) + "/maps").find(nombre) != std::string::npos;
}

}  // namespace

// The list in the header and the one in the docs name the same threads, each as the kernel shows it.
TEST(HilosDelServidor, LaCabeceraYElDocumentoNombranLosMismosHilos) {
  const auto cabecera = hilos_de_la_cabecera();
  ASSERT_GT(cabecera.size(), 10u) << "no se leyó la lista de core/hilos.hpp";
  EXPECT_EQ(cabecera, hilos_del_documento());
  for (const auto& n : cabecera) EXPECT_LE(n.size(), kLargoNombreHilo) << n << ": top -H lo mostraría cortado";
  // A lane's threads are described by its line in the lane table, and only there.
  for (const auto& n : hilos_de_carriles()) EXPECT_FALSE(cabecera.count(n)) << n << " está en las dos listas";
}

// The document's lane table says of each lane what its line in core/carriles.hpp says, and names
// no other lane.
TEST(HilosDelServidor, ElDocumentoDescribeLosCarrilesDeLaTabla) {
  std::set<std::string> esperadas;
  for (const DatosCarril& c : kCarriles) esperadas.insert(fila_del_documento(c));
  const auto filas = carriles_del_documento();
  for (const auto& f : esperadas) EXPECT_TRUE(filas.count(f)) << "falta en docs/arquitectura.md:\n" << f;
  for (const auto& f : filas) EXPECT_TRUE(esperadas.count(f)) << "no es de core/carriles.hpp:\n" << f;
}

// A server started, answering a command of several lanes, playing a file and stopping: every
// thread it shows at any moment is on the list, and those the list says start with the server are
// there before any command, while no lane holds a thread yet.
TEST(HilosDelServidor, CadaHiloQueSeVeEstaEnLaTabla) {
  auto tabla = hilos_de_la_cabecera();
  ASSERT_FALSE(tabla.empty());
  const auto de_carriles = hilos_de_carriles();
  tabla.insert(de_carriles.begin(), de_carriles.end());
  ServidorPrueba s;
  const fs::path wav = s.carpeta.ruta() / "tono.wav";
  escribir_wav(wav, tono(10, 440, 0.3, 2, 44100), 2, 44100);

  std::set<std::string> vistos;
  auto mirar = [&] {
    for (auto& n : hilos_vivos(s.pid())) vistos.insert(n);
  };

  // With the engine, the loop, its first spare and the stop's reader.
  const std::set<std::string> desde_el_arranque = {"orquil", "motor",       "silencio", "lector",
                                                   "parada", "salida-nula", "servidor"};
  for (const auto& n : desde_el_arranque) EXPECT_TRUE(tabla.count(n)) << n;
  EXPECT_TRUE(esperar(
      [&] {
        mirar();
        return std::includes(vistos.begin(), vistos.end(), desde_el_arranque.begin(), desde_el_arranque.end());
      },
      20000))
      << "faltan hilos del arranque";
  for (const auto& n : de_carriles)
    EXPECT_FALSE(vistos.count(n)) << "el carril de «" << n << "» tiene hilo sin trabajo";

  EXPECT_EQ(s.comando("obtener_clientes")["ok"], true);
  EXPECT_EQ(s.comando("obtener_exposicion", {{"offsetMin", 0}})["ok"], true);
  EXPECT_EQ(s.comando("elegir_por_reglas",
                      {{"candidatos", json::array()}, {"excluir", json::array()}, {"offsetMin", 0}})["ok"],
            true);
  EXPECT_EQ(s.comando("listar_tarjetas_audio")["ok"], true);
  EXPECT_EQ(s.comando("duracion_archivo", {{"ruta", wav.string()}})["ok"], true);
  EXPECT_EQ(s.comando("obtener_biblioteca")["ok"], true);
  mirar();

  EXPECT_EQ(s.comando("reproducir_audio", {{"ruta", wav.string()}, {"ganancia", 1.0}})["ok"], true);
  EXPECT_TRUE(esperar(
      [&] {
        mirar();
        return tiene_abierto(s.pid(), wav);
      },
      20000))
      << "el motor no abrió el archivo";
  mirar();

  // And while it stops.
  kill(s.pid(), SIGTERM);
  EXPECT_TRUE(esperar(
      [&] {
        mirar();
        return hilos_vivos(s.pid()).size() <= 1;
      },
      30000))
      << "el servidor no se detuvo";

  for (const auto& n : vistos)
    EXPECT_TRUE(tabla.count(n)) << "el hilo «" << n << "» no está en la lista de core/hilos.hpp";
}

// The scheduling policy (0 ordinary, 3 batch) of each of `pid`'s threads named `nombre` that is
// still there.
static std::vector<int> politica_de_hilos(pid_t pid, const std::string& nombre) {
  std::vector<int> r;
  const std::string tareas = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tareas.c_str());
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string n = leer_texto(tareas + "/" + e->d_name + "/comm");
    while (!n.empty() && n.back() == '\n') n.pop_back();
    if (n != nombre) continue;
    // Field 41 of stat, counted after the name's closing parenthesis (a name may hold spaces).
    const std::string st = leer_texto(tareas + "/" + e->d_name + "/stat");
    if (st.rfind(')') == std::string::npos) continue;  // ended meanwhile
    std::istringstream campos(st.substr(st.rfind(')') + 2));
    std::string c;
    for (int k = 3; k <= 41 && campos >> c; ++k)
      if (k == 41) r.push_back(std::stoi(c));
  }
  closedir(d);
  return r;
}

// The decoder's libraries (FFmpeg and the hundred it pulls in) come in the background from the
// start, in the background, so that no command carries their load, the first play least of all: a
// fresh server that is asked nothing has them, loaded by a thread of its own in the batch class
// that ends once they are in, and a play then opens its file with them.
TEST(ServidorEnReposo, ElDecodificadorLlegaEnSegundoPlanoSinQueNadaLoPida) {
  ServidorPrueba s;
  const fs::path wav = s.carpeta.ruta() / "tono.wav";
  escribir_wav(wav, tono(10, 440, 0.3, 2, 44100), 2, 44100);
  std::set<int> politicas;
  EXPECT_TRUE(esperar(
      [&] {
        const auto v = politica_de_hilos(s.pid(), "carga-decod");
        politicas.insert(v.begin(), v.end());
        return v.empty() && tiene_cargada(s.pid(), "libavcodec") && tiene_cargada(s.pid(), "libavformat");
      },
      30000))
      << "el decodificador no se cargó solo";
  // Seen while it loads, the loading thread is in the batch class (it moves there first thing).
  for (int p : politicas) EXPECT_TRUE(p == 0 || p == 3) << "política " << p;

  EXPECT_EQ(s.comando("reproducir_audio", {{"ruta", wav.string()}, {"ganancia", 1.0}})["ok"], true);
  EXPECT_TRUE(esperar([&] { return tiene_abierto(s.pid(), wav); }, 20000)) << "el motor no abrió el archivo";
}

}  // namespace orquil::prueba
