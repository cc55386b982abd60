#include "core/biblioteca_diferida.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace orquil {

namespace {

// Reads `n` bytes at `desde`; false when the file is shorter.
bool leer_en(int fd, void* destino, size_t n, uint64_t desde) {
  return ::pread(fd, destino, n, off_t(desde)) == ssize_t(n);
}

// The sonames a 64-bit ELF shared object names as needed (its DT_NEEDED entries), in its order;
// nothing when the file cannot be read as one.
std::vector<std::string> necesitadas(const std::string& ruta) {
  std::vector<std::string> r;
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  Elf64_Ehdr e{};
  std::vector<Elf64_Phdr> ph;
  if (leer_en(fd, &e, sizeof e, 0) && std::memcmp(e.e_ident, ELFMAG, SELFMAG) == 0 &&
      e.e_ident[EI_CLASS] == ELFCLASS64 && e.e_phentsize == sizeof(Elf64_Phdr) && e.e_phnum < 256) {
    ph.resize(e.e_phnum);
    if (!leer_en(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr), e.e_phoff)) ph.clear();
  }
  // Addresses in the dynamic section are where the object is mapped; the loads say where in the file.
  auto en_archivo = [&](uint64_t dir) -> std::optional<uint64_t> {
    for (const auto& p : ph)
      if (p.p_type == PT_LOAD && dir >= p.p_vaddr && dir < p.p_vaddr + p.p_filesz) return dir - p.p_vaddr + p.p_offset;
    return std::nullopt;
  };
  for (const auto& p : ph) {
    if (p.p_type != PT_DYNAMIC || p.p_filesz > (1u << 20)) continue;
    std::vector<Elf64_Dyn> dyn(p.p_filesz / sizeof(Elf64_Dyn));
    if (!leer_en(fd, dyn.data(), dyn.size() * sizeof(Elf64_Dyn), p.p_offset)) break;
    uint64_t tabla = 0, largo = 0;
    for (const auto& d : dyn) {
      if (d.d_tag == DT_STRTAB) tabla = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) largo = d.d_un.d_val;
    }
    auto desde = en_archivo(tabla);
    if (!desde || largo == 0 || largo > (16u << 20)) break;
    std::string textos(largo, '\0');
    if (!leer_en(fd, textos.data(), largo, *desde)) break;
    for (const auto& d : dyn)
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < largo) r.emplace_back(textos.c_str() + d.d_un.d_val);
    break;
  }
  ::close(fd);
  return r;
}

// Where a soname's file most likely is: beside the object that needs it, else in the folder of the
// C library. Only to read what it needs in turn; the loader itself chooses the file it opens.
std::optional<std::string> buscar_archivo(const std::string& soname, const std::string& carpeta) {
  // Never destroyed: a load still running at the program's exit may read it.
  static const std::string& de_libc = *new std::string([] {
    Dl_info i{};
    if (dladdr(reinterpret_cast<void*>(&::pread), &i) && i.dli_fname)
      return std::filesystem::path(i.dli_fname).parent_path().string();
    return std::string();
  }());
  for (const std::string& c : {carpeta, de_libc}) {
    if (c.empty()) continue;
    std::string ruta = c + "/" + soname;
    if (::access(ruta.c_str(), R_OK) == 0) return ruta;
  }
  return std::nullopt;
}

// Whether a loaded object's relocations may write into its read-only segments (text relocations):
// then a page of those segments can be a private copy, and letting it go would lose what was written.
bool con_reubicaciones_en_texto(const dl_phdr_info& o) {
  for (int i = 0; i < o.dlpi_phnum; ++i) {
    if (o.dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(o.dlpi_addr + o.dlpi_phdr[i].p_vaddr); d->d_tag != DT_NULL; ++d)
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL))) return true;
  }
  return false;
}

// Lets go of the resident pages of the never-written segments (code, constants, symbol tables) of
// each object opened since a load began (`todos`: again, else only those not let go yet): linking an
// object reads much of it, and nothing runs it until a first use, which reads the pages back from
// the system's cache. Only inside the loader's own walk of its objects: while it runs, the loader
// holds the lock that an object's unloading takes before its pages are unmapped, so every address
// released here is that object's and nothing else can be mapped there meanwhile.
void soltar_objetos(const std::set<uintptr_t>& antes, std::set<uintptr_t>& soltados, bool todos) {
  struct Datos {
    const std::set<uintptr_t>& antes;
    std::set<uintptr_t>& soltados;
    bool todos;
  } datos{antes, soltados, todos};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) {
        auto& d = *static_cast<Datos*>(p);
        if (d.antes.count(info->dlpi_addr) || (!d.soltados.insert(info->dlpi_addr).second && !d.todos)) return 0;
        if (con_reubicaciones_en_texto(*info)) return 0;
        const uintptr_t pagina = uintptr_t(sysconf(_SC_PAGESIZE));
        // The program headers are read from the object's first page, which is let go too: read
        // once, before, or reading the next one would bring that page and its neighbours back.
        const std::vector<ElfW(Phdr)> segmentos(info->dlpi_phdr, info->dlpi_phdr + info->dlpi_phnum);
        // The pages a segment covers, from the one of its first byte to the one of its last.
        auto paginas = [&](const ElfW(Phdr)& s) {
          return std::pair(uintptr_t(info->dlpi_addr + s.p_vaddr) & ~(pagina - 1),
                           uintptr_t(info->dlpi_addr + s.p_vaddr + s.p_memsz + pagina - 1) & ~(pagina - 1));
        };
        std::vector<std::pair<uintptr_t, uintptr_t>> rangos;
        for (const auto& s : segmentos) {
          if (s.p_type != PT_LOAD || (s.p_flags & PF_W)) continue;
          auto [desde, hasta] = paginas(s);
          // A page it shares with a written segment stays.
          for (const auto& w : segmentos) {
            if (w.p_type != PT_LOAD || !(w.p_flags & PF_W)) continue;
            const auto [w_desde, w_hasta] = paginas(w);
            if (w_desde < hasta && w_hasta > desde) {
              if (w_desde <= desde) desde = std::min(hasta, w_hasta);
              else hasta = w_desde;
            }
          }
          if (hasta > desde) rangos.emplace_back(desde, hasta);
        }
        // Segments one after the other (headers, code, constants) in one call: each call stops
        // every processor running a thread of the process to forget those pages.
        std::sort(rangos.begin(), rangos.end());
        for (size_t i = 0; i < rangos.size();) {
          auto [desde, hasta] = rangos[i];
          for (++i; i < rangos.size() && rangos[i].first == hasta; ++i) hasta = rangos[i].second;
          if (auto f = detalle_diferida::costuras().antes_de_soltar.load()) f(desde, hasta - desde);
          madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_DONTNEED);
        }
        return 0;
      },
      &datos);
}

// Whether an object of that name is open. Asked of the loader's list, not with a dlopen that
// would not load it: such a call, for a name not open yet, searches and maps the loader's cache
// and unmaps it again, and in a process with threads on other processors every unmapping stops
// them all for a moment.
bool abierta(const std::string& soname) {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void* nombre) {
               const char* n = info->dlpi_name;
               const char* barra = n ? std::strrchr(n, '/') : nullptr;
               return int(n && *static_cast<const std::string*>(nombre) == (barra ? barra + 1 : n));
             },
             const_cast<std::string*>(&soname)) != 0;
}

// Opens `soname` after everything it needs that is not open yet, deepest first; false once
// `ceder()` asked to stop.
bool precargar(const std::string& soname, const std::string& carpeta, std::set<std::string>& vistas,
               bool (*ceder)(), const std::function<void()>& abierto) {
  if (ceder()) return false;
  if (!vistas.insert(soname).second) return true;
  if (abierta(soname)) return true;
  if (auto ruta = buscar_archivo(soname, carpeta)) {
    const std::string suya = std::filesystem::path(*ruta).parent_path().string();
    for (const auto& n : necesitadas(*ruta))
      if (!precargar(n, suya, vistas, ceder, abierto)) return false;
  }
  if (ceder()) return false;
  // Kept open for good, as cargar_tabla keeps its libraries; a failure is its to report.
  (void)dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  abierto();
  // The loader's lock, just let go, goes to a thread being started meanwhile (the engine's to open
  // a first file, a lane's) rather than straight back to this thread's next object.
  sched_yield();
  return true;
}

// Commands being served now.
std::atomic<int> comandos_en_curso{0};

}  // namespace

ComandoEnCurso::ComandoEnCurso() { comandos_en_curso.fetch_add(1, std::memory_order_relaxed); }
ComandoEnCurso::~ComandoEnCurso() { comandos_en_curso.fetch_sub(1, std::memory_order_relaxed); }

void esperar_sin_comandos() {
  constexpr auto kTope = std::chrono::seconds(1);
  // A short step: the load goes on within a millisecond of the command's end.
  constexpr auto kPaso = std::chrono::milliseconds(1);
  static std::atomic<std::chrono::steady_clock::rep> esperado{0};
  while (comandos_en_curso.load(std::memory_order_relaxed) > 0 &&
         std::chrono::steady_clock::duration(esperado.load()) < kTope) {
    const auto antes = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPaso);
    esperado.fetch_add((std::chrono::steady_clock::now() - antes).count());
  }
}

namespace detalle_diferida {
Costuras& costuras() {
  static Costuras c;
  return c;
}
}  // namespace detalle_diferida

CargaPorObjetos::CargaPorObjetos(bool (*ceder)(), bool soltar) : ceder_(ceder), soltar_(soltar) {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* antes) {
        static_cast<std::set<uintptr_t>*>(antes)->insert(info->dlpi_addr);
        return 0;
      },
      &antes_);
}

bool CargaPorObjetos::cargar(std::initializer_list<const char*> sonames) {
  const std::function<void()> abierto = [this] {
    if (soltar_) soltar_objetos(antes_, soltados_, false);
  };
  for (const char* so : sonames)
    if (!precargar(so, "", vistas_, ceder_, abierto)) return false;
  return true;
}

void CargaPorObjetos::soltar_todo() { soltar_objetos(antes_, soltados_, true); }

Resultado<std::vector<void*>> abrir_bibliotecas(std::string_view de_que, std::initializer_list<const char*> sonames,
                                                const char* const* nombres, size_t cuantos) {
  std::vector<void*> handles;
  for (const char* so : sonames) {
    // Local: nothing loaded later binds to these libraries' names by accident.
    void* h = dlopen(so, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      // Copied at once: the loader's text lasts only until the thread's next call into the loader,
      // and a sanitizer's runtime makes one when it first reports.
      const char* e = dlerror();
      const std::string motivo = e ? e : "no se encontró";
      return fallo(fmt::format("No se pudo cargar la biblioteca {} {}: {}", de_que, so, motivo));
    }
    handles.push_back(h);
  }
  std::vector<void*> direcciones;
  direcciones.reserve(cuantos);
  for (size_t i = 0; i < cuantos; ++i) {
    void* p = nullptr;
    for (void* h : handles)
      if ((p = dlsym(h, nombres[i]))) break;
    if (!p)
      return fallo(fmt::format("No se pudo cargar la biblioteca {} {}: falta la función {}", de_que,
                               fmt::join(sonames, ", "), nombres[i]));
    direcciones.push_back(p);
  }
  return direcciones;
}

}  // namespace orquil
