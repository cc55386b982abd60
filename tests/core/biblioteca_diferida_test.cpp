// Libraries opened on first use: what the operator reads when one is missing, and that the table
// calls the real functions.
#include <espeak-ng/speak_lib.h>
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libavformat/version.h>
#include <link.h>
#include <magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "core/biblioteca_diferida.hpp"

// The resolver's header, which the test helpers bring in, renames a field of the ELF headers.
#undef p_type

namespace orquil::prueba {
namespace {

#define FUNCIONES_ZLIB(F) F(zlibVersion) F(crc32)
ORQUIL_TABLA_DIFERIDA(FuncionesZlib, FUNCIONES_ZLIB)

TEST(BibliotecaDiferida, LaTablaLlamaALasFuncionesDeLaBiblioteca) {
  auto t = cargar_tabla<FuncionesZlib>("de compresión", {"libz.so.1"});
  ASSERT_TRUE(t) << t.error();
  EXPECT_STREQ((*t)->zlibVersion(), zlibVersion());
  const char* s = "ORQUIL";
  const auto* b = reinterpret_cast<const Bytef*>(s);
  EXPECT_EQ((*t)->crc32(0, b, uInt(std::strlen(s))), crc32(0, b, uInt(std::strlen(s))));
  // Once loaded, later calls answer the same table.
  EXPECT_EQ(*cargar_tabla<FuncionesZlib>("de compresión", {"libz.so.1"}), *t);
}

TEST(BibliotecaDiferida, UnaBibliotecaOFuncionQueFaltaEsUnErrorQueLaNombra) {
  struct Caso {
    std::initializer_list<const char*> sonames;
    const char* nombre;
    std::string inicio;
  };
  const Caso casos[] = {
      {{"libno-existe-orquil.so.7"}, "zlibVersion",
       "No se pudo cargar la biblioteca de prueba libno-existe-orquil.so.7: "},
      {{"libz.so.1"}, "no_existe_en_zlib",
       "No se pudo cargar la biblioteca de prueba libz.so.1: falta la función no_existe_en_zlib"},
      {{"libz.so.1", "libno-existe-orquil.so.7"}, "zlibVersion",
       "No se pudo cargar la biblioteca de prueba libno-existe-orquil.so.7: "},
  };
  for (const auto& c : casos) {
    const char* nombres[] = {"zlibVersion", c.nombre};
    auto r = abrir_bibliotecas("de prueba", c.sonames, nombres, 2);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error().substr(0, c.inicio.size()), c.inicio) << r.error();
  }
}

// A library this program never links: its first load here is a real one.
#define FUNCIONES_MAGIA(F) F(magic_version)
ORQUIL_TABLA_DIFERIDA(FuncionesMagia, FUNCIONES_MAGIA)

// Every descriptor up to a low limit in use, for as long as it lives.
class SinDescriptores {
 public:
  SinDescriptores() {
    getrlimit(RLIMIT_NOFILE, &antes_);
    rlimit bajo = antes_;
    bajo.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &bajo);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) abiertos_.push_back(fd);
    errno_ = errno;
  }
  ~SinDescriptores() { liberar(); }
  void liberar() {
    for (int fd : abiertos_) ::close(fd);
    abiertos_.clear();
    setrlimit(RLIMIT_NOFILE, &antes_);
  }
  int error() const { return errno_; }

 private:
  rlimit antes_{};
  std::vector<int> abiertos_;
  int errno_ = 0;
};

// A moment with no descriptor free must not leave the library missing for the rest of the run:
// the next use, once descriptors are back, loads it. Callers that meet at the first use share one
// load and one answer.
TEST(BibliotecaDiferida, UnaCargaFallidaSeIntentaDeNuevoEnElUsoSiguiente) {
  ASSERT_EQ(dlopen("libmagic.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr) << "la biblioteca ya estaba cargada";
  {
    SinDescriptores sin;
    ASSERT_EQ(sin.error(), EMFILE);
    auto r = cargar_tabla<FuncionesMagia>("de tipos", {"libmagic.so.1"});
    const std::string error = r ? "" : r.error();
    sin.liberar();
    ASSERT_FALSE(r) << "se cargó sin descriptores";
    EXPECT_EQ(error.rfind("No se pudo cargar la biblioteca de tipos libmagic.so.1: ", 0), 0u) << error;
    EXPECT_NE(error.find("Too many open files"), std::string::npos) << error;
  }
  std::vector<const FuncionesMagia*> vistas(8);
  {
    std::vector<std::jthread> hilos;
    for (auto& v : vistas)
      hilos.emplace_back([&v] {
        auto r = cargar_tabla<FuncionesMagia>("de tipos", {"libmagic.so.1"});
        v = r ? *r : nullptr;
      });
  }
  ASSERT_NE(vistas[0], nullptr) << "la carga no se intentó de nuevo";
  for (auto* v : vistas) EXPECT_EQ(v, vistas[0]);
  EXPECT_GT(vistas[0]->magic_version(), 0);
  EXPECT_EQ(&tabla_cargada<FuncionesMagia>(), vistas[0]);
}

// Another library this program never links, for the load in the background.
#define FUNCIONES_EXPAT(F) F(XML_ExpatVersion)
ORQUIL_TABLA_DIFERIDA(FuncionesExpat, FUNCIONES_EXPAT)

// The system call a thread of this process is blocked in now; -1 when running or unknown.
long llamada_en_curso(pid_t hilo) {
  std::ifstream f("/proc/self/task/" + std::to_string(hilo) + "/syscall");
  std::string primera;
  f >> primera;
  return !primera.empty() && std::isdigit(static_cast<unsigned char>(primera[0])) ? std::stol(primera) : -1;
}

// A load in the background gives way to a command being served: it stops between objects while one
// is and loads nothing until it ends, then goes on by itself.
TEST(BibliotecaDiferida, LaCargaDeFondoEsperaAQueTermineElComandoEnCurso) {
  constexpr const char* kExpat = "libexpat.so.1";
  ASSERT_EQ(dlopen(kExpat, RTLD_NOW | RTLD_NOLOAD), nullptr) << "la biblioteca ya estaba cargada";
  std::optional<ComandoEnCurso> comando(std::in_place);
  std::atomic<pid_t> hilo{0};
  std::atomic<bool> terminado{false}, cargada_durante_el_comando{false};
  std::jthread carga([&] {
    hilo = gettid();
    precargar_tabla<FuncionesExpat>("de prueba", {kExpat});
    cargada_durante_el_comando = !terminado.load();
  });
  // Asleep in its wait, not loading: the only sleep on the load's path.
  EXPECT_TRUE(esperar([&] {
    const long n = hilo ? llamada_en_curso(hilo) : -1;
    return n == SYS_clock_nanosleep || n == SYS_nanosleep;
  })) << "la carga no se detuvo";
  EXPECT_EQ(dlopen(kExpat, RTLD_NOW | RTLD_NOLOAD), nullptr) << "se cargó con el comando en curso";
  terminado = true;
  comando.reset();
  carga.join();
  EXPECT_FALSE(cargada_durante_el_comando);
  EXPECT_TRUE(detalle_diferida::carga<FuncionesExpat>().llena.lograda()) << "la carga no siguió tras el comando";
}

// What a load holds of the never-written segments (code, constants, symbol tables) of the objects
// opened since the test began, in kB: resident now, and their whole size.
struct SoloLectura {
  long residentes_kb = 0, total_kb = 0;
};
std::set<ElfW(Addr)> objetos_previos;
SoloLectura solo_lectura_de_los_nuevos() {
  SoloLectura r;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* datos) {
        if (objetos_previos.count(info->dlpi_addr)) return 0;
        auto& r = *static_cast<SoloLectura*>(datos);
        const uintptr_t pagina = uintptr_t(sysconf(_SC_PAGESIZE));
        const int mapa = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        long objeto_kb = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& s = info->dlpi_phdr[i];
          if (s.p_type != PT_LOAD || (s.p_flags & PF_W)) continue;
          const uintptr_t desde = (info->dlpi_addr + s.p_vaddr) / pagina,
                          hasta = (info->dlpi_addr + s.p_vaddr + s.p_memsz) / pagina;
          objeto_kb += long((hasta - desde) * pagina / 1024);
          std::vector<uint64_t> entradas(hasta - desde);
          const auto bytes = ssize_t(entradas.size() * sizeof(uint64_t));
          if (pread(mapa, entradas.data(), size_t(bytes), off_t(desde * sizeof(uint64_t))) != bytes) entradas.clear();
          for (uint64_t e : entradas)
            if (e >> 63) r.residentes_kb += long(pagina / 1024);  // present in this process's memory
        }
        close(mapa);
        r.total_kb += objeto_kb;
        return 0;
      },
      &r);
  return r;
}

// Loading the decoder's hundred objects holds, at any moment between two of them, little of the code
// and constants already opened: what linking each one read is let go before the next, not at the
// end all at once (holding it all, a fresh server's peak was its memory at rest and 16 MB more).
TEST(BibliotecaDiferida, LaCargaNoRetieneElCodigoDeLasBibliotecasYaAbiertas) {
  constexpr const char* kFormatos = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
  ASSERT_EQ(dlopen(kFormatos, RTLD_NOW | RTLD_NOLOAD), nullptr) << "la biblioteca ya estaba cargada";
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        objetos_previos.insert(info->dlpi_addr);
        return 0;
      },
      nullptr);
  static SoloLectura peor;
  auto entre_objetos = [] {
    const auto ahora = solo_lectura_de_los_nuevos();
    peor.residentes_kb = std::max(peor.residentes_kb, ahora.residentes_kb);
    return false;
  };
  ASSERT_TRUE(CargaPorObjetos(entre_objetos, true).cargar({kFormatos}));
  ASSERT_NE(dlopen(kFormatos, RTLD_NOW | RTLD_NOLOAD), nullptr) << "no se cargó";
  const long total_kb = solo_lectura_de_los_nuevos().total_kb;
  EXPECT_LE(peor.residentes_kb, total_kb / 10) << "entre dos objetos se retuvieron " << peor.residentes_kb << " kB de "
                                               << total_kb << " kB de código y constantes";
}


// Yet another library this program never links, for the release of its pages.
#define FUNCIONES_VOZ_PRUEBA(F) F(espeak_Info)
ORQUIL_TABLA_DIFERIDA(FuncionesVozPrueba, FUNCIONES_VOZ_PRUEBA)

// What the release went through, and a mapping of this test's own that it must never touch: a
// read-only file mapping, made once the load is under way (as a library's own file would be), that
// is swapped for anonymous memory holding this test's data the moment a release is about to act on
// its address, as another thread reusing that address would.
struct Liberaciones {
  std::mutex m;
  std::vector<std::pair<uintptr_t, size_t>> soltados;
  std::filesystem::path archivo;
  char* propia = nullptr;
  size_t largo = 0;
  bool cambiada = false;
};
Liberaciones liberaciones;
constexpr uint64_t kPatron = 0x4f5251554946ULL;  // any word that is not zero

void al_soltar(uintptr_t desde, size_t largo) {
  auto& l = liberaciones;
  std::lock_guard g(l.m);
  l.soltados.emplace_back(desde, largo);
  const int fd = l.propia ? -1 : ::open(l.archivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    void* p = mmap(nullptr, l.largo, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) l.propia = static_cast<char*>(p);
    return;
  }
  const auto propia = reinterpret_cast<uintptr_t>(l.propia);
  if (l.cambiada || !l.propia || desde >= propia + l.largo || desde + largo <= propia) return;
  if (mmap(l.propia, l.largo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
    return;
  std::fill_n(reinterpret_cast<uint64_t*>(l.propia), l.largo / sizeof(uint64_t), kPatron);
  l.cambiada = true;
}

// Memory is let go only where the loader holds it: each range released lies in the never-written
// segment of an object the loader has open, and memory that another mapping took at an address
// the process had mapped from a file comes through whole. (A pass over the process's mappings,
// listed first and released after, zeroed what another thread had written there meanwhile.)
TEST(BibliotecaDiferida, LaCargaSueltaSoloPaginasDeLosObjetosQueElCargadorTieneAbiertos) {
  constexpr const char* kVoz = "libespeak-ng.so.1";
  ASSERT_EQ(dlopen(kVoz, RTLD_NOW | RTLD_NOLOAD), nullptr) << "la biblioteca ya estaba cargada";
  CarpetaTemporal dir;
  liberaciones.archivo = dir / "propio.bin";
  liberaciones.largo = size_t(16 * sysconf(_SC_PAGESIZE));
  std::ofstream(liberaciones.archivo, std::ios::binary) << std::string(liberaciones.largo, 'x');
  detalle_diferida::costuras().antes_de_soltar = al_soltar;
  precargar_tabla<FuncionesVozPrueba>("de prueba", {kVoz});
  detalle_diferida::costuras().antes_de_soltar = nullptr;
  ASSERT_TRUE(detalle_diferida::carga<FuncionesVozPrueba>().llena.lograda()) << "la carga no terminó";

  std::lock_guard g(liberaciones.m);
  ASSERT_FALSE(liberaciones.soltados.empty()) << "la carga no soltó nada";
  ASSERT_NE(liberaciones.propia, nullptr);
  if (liberaciones.cambiada) {
    const auto* w = reinterpret_cast<const uint64_t*>(liberaciones.propia);
    const auto ceros = std::count(w, w + liberaciones.largo / sizeof(uint64_t), 0);
    EXPECT_EQ(ceros, 0) << "se pusieron a cero " << ceros << " palabras escritas por otro en la misma dirección";
  }
  // Every page released, in a read-only segment of an object open now (none was closed meanwhile).
  static std::vector<std::pair<uintptr_t, uintptr_t>> segmentos;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const uintptr_t pagina = uintptr_t(sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& s = info->dlpi_phdr[i];
          if (s.p_type != PT_LOAD || (s.p_flags & PF_W)) continue;
          const uintptr_t desde = info->dlpi_addr + s.p_vaddr;
          segmentos.emplace_back(desde & ~(pagina - 1), (desde + s.p_memsz + pagina - 1) & ~(pagina - 1));
        }
        return 0;
      },
      nullptr);
  const uintptr_t pagina = uintptr_t(sysconf(_SC_PAGESIZE));
  for (auto [desde, largo] : liberaciones.soltados)
    for (uintptr_t p = desde; p < desde + largo; p += pagina)
      ASSERT_TRUE(std::any_of(segmentos.begin(), segmentos.end(), [&](auto s) { return p >= s.first && p < s.second; }))
          << "se soltó " << std::hex << desde << "+" << largo << ", y su página " << p
          << " no es de ningún segmento de solo lectura de los objetos";
  munmap(liberaciones.propia, liberaciones.largo);
}

}  // namespace
}  // namespace orquil::prueba
