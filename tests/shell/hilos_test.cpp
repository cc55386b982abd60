// The list of threads at the top of core/hilos.hpp, and its copy in docs/arquitectura.md, are what
// someone reading `top -H` on a station relies on: every thread a running server shows is on it,
// under the name it shows, and the threads it says start with the server are there from the start.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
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
// the lines that go on with an entry start further right. With `de_fondo`, only those whose owner
// begins "(fondo)": the threads that run below the air.
std::set<std::string> hilos_de_la_cabecera(bool de_fondo = false) {
  const std::string texto = leer_texto(fs::path(ORQUIL_FUENTES) / "src/core/hilos.hpp");
  const std::regex entrada(R"(^//   ([a-z][a-z0-9-]*)  +(\(fondo\))?)");
  std::set<std::string> nombres;
  std::istringstream lineas(texto);
  for (std::string l; std::getline(lineas, l);) {
    if (l.starts_with("#include")) break;  // the list is over once the code starts
    std::smatch m;
    if (std::regex_search(l, m, entrada) && m[1] != "name" && (!de_fondo || m[2].matched)) nombres.insert(m[1]);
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
  if (c.prioridad == PrioridadCarril::Fondo) hilo += ", below the air";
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

// A thread as /proc shows it: its name and nice level.
struct HiloVisto {
  std::string nombre;
  int nice = 0;
};

// The threads `pid` has now, by id, with their name and nice level (field 19 of `stat`, counted
// after the name in parentheses, which may itself hold spaces).
std::map<pid_t, HiloVisto> hilos_con_nice(pid_t pid) {
  std::map<pid_t, HiloVisto> hilos;
  const std::string tareas = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tareas.c_str());
  if (!d) return hilos;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string stat = leer_texto(tareas + "/" + e->d_name + "/stat");
    const auto abre = stat.find('('), cierra = stat.rfind(')');
    if (abre == std::string::npos || cierra == std::string::npos) continue;  // it ended meanwhile
    std::istringstream resto(stat.substr(cierra + 1));
    std::string campo;
    for (int i = 3; i <= 19 && resto >> campo; ++i) {
    }
    hilos[pid_t(std::stoi(e->d_name))] = {stat.substr(abre + 1, cierra - abre - 1), std::stoi(campo)};
  }
  closedir(d);
  return hilos;
}

// The name thread `tid` of `pid` has now; empty once it ended.
std::string nombre_hilo(pid_t pid, pid_t tid) {
  std::string n = leer_texto("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  while (!n.empty() && n.back() == '\n') n.pop_back();
  return n;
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
                                                   "parada", "salida-nula", "servidor", "memoria"};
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
  s.senal(SIGTERM);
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

// The air first, for the processor: with every lane at work (planning, an import with its workers,
// an analysis, AI, a small read, the on-air and device controls, a file playing), each thread a
// lane below the air or the header's "(fondo)" names runs 10 nice levels below the program's own
// thread, and every other thread (the engine, the reader, the output's clock, the server's loop,
// the on-air and device lanes) runs at the program's own level. A thread is judged under the name
// it carries when read: one just started may still show its starter's name, lowered already, until
// it names itself a moment later.
TEST(HilosDelServidor, ElFondoCorreDebajoDelAire) {
  std::set<std::string> de_fondo = hilos_de_la_cabecera(true);
  ASSERT_TRUE(de_fondo.count("importa") && de_fondo.count("piezas")) << "no se leyeron las marcas de la cabecera";
  std::set<std::string> carriles_de_fondo, carriles_normales;
  for (const DatosCarril& c : kCarriles)
    (c.prioridad == PrioridadCarril::Fondo ? carriles_de_fondo : carriles_normales).insert(c.hilo);
  de_fondo.insert(carriles_de_fondo.begin(), carriles_de_fondo.end());

  ServidorPrueba s;
  const fs::path carpeta = s.carpeta.ruta() / "musica";
  fs::create_directories(carpeta);
  std::vector<std::string> rutas;
  for (int i = 0; i < 40; ++i) {
    rutas.push_back((carpeta / ("tono" + std::to_string(i) + ".wav")).string());
    escribir_wav(rutas.back(), tono(2, 220 + 10 * i, 0.3, 2, 44100), 2, 44100);
  }
  // The program's own level: that of its first thread, which nothing lowers.
  int base = 0;
  ASSERT_TRUE(esperar(
      [&] {
        for (auto& [tid, h] : hilos_con_nice(s.pid()))
          if (tid == s.pid()) return base = h.nice, true;
        return false;
      },
      5000));

  std::map<std::string, int> vistos;  // name → nice level it was last seen with
  std::set<std::string> faltas;
  auto mirar = [&] {
    for (auto& [tid, h] : hilos_con_nice(s.pid())) {
      const bool fondo = de_fondo.count(h.nombre) > 0;
      const bool bien = fondo ? h.nice == std::min(19, base + 10) : h.nice == base;
      // Lowered under a starter's name: wait for the name it gives itself.
      if (!bien && !fondo && h.nice > base &&
          esperar([&] { return de_fondo.count(nombre_hilo(s.pid(), tid)) || nombre_hilo(s.pid(), tid).empty(); }, 2000))
        continue;
      vistos[h.nombre] = h.nice;
      if (!bien) faltas.insert(h.nombre + " con nice " + std::to_string(h.nice));
    }
  };

  EXPECT_TRUE(esperar([&] { return hilos_con_nice(s.pid()).size() >= 5; }, 20000));
  // Commands of every lane, several at once, the long ones on threads of their own.
  std::vector<std::thread> clientes;
  std::atomic<int> en_curso{0};
  auto enviar = [&](std::string nombre, json args) {
    ++en_curso;
    clientes.emplace_back([&, nombre, args] {
      try {
        (void)s.comando(nombre, args);
      } catch (...) {
      }
      --en_curso;
    });
  };
  enviar("importar_rutas", {{"rutas", rutas}});
  enviar("obtener_exposicion", {{"offsetMin", 0}});
  enviar("generar_log_final", {{"fecha", "2026-01-05"}, {"desdeHora", 0}, {"offsetMin", 0}});
  enviar("listar_modelos_ia", {{"proveedor", "ollama"}, {"url", "http://127.0.0.1:9"}});
  enviar("listar_tarjetas_audio", json::object());
  enviar("encender_microfono", json::object());
  enviar("obtener_biblioteca", json::object());
  enviar("obtener_clientes", json::object());
  enviar("elegir_por_reglas", {{"candidatos", json::array()}, {"excluir", json::array()}, {"offsetMin", 0}});
  enviar("reproducir_audio", {{"ruta", rutas[0]}, {"ganancia", 1.0}});
  enviar("volumen_audio", {{"nivel", 0.8}});
  while (en_curso.load() > 0) mirar();
  for (auto& c : clientes) c.join();
  // The analysis, once the library holds the imported files.
  EXPECT_EQ(s.comando("analizar_biblioteca")["ok"], true);
  mirar();

  for (const auto& f : faltas) ADD_FAILURE() << f;
  // Every lane now holds its threads: each was judged at least once.
  for (const DatosCarril& c : kCarriles) {
    // These may run on the server's own thread instead.
    if (c.en_el_servidor) continue;
    EXPECT_TRUE(vistos.count(c.hilo)) << "el carril de «" << c.hilo << "» no llegó a tener hilo";
  }
  EXPECT_TRUE(vistos.count("importa")) << "no se vio la importación trabajando";
}

}  // namespace orquil::prueba
