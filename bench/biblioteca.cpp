// The song library: analysis against decoding alone, import of a large tagged folder with 6 and
// with 1 worker, and the whole catalogue list: its time in process on 50,000 songs, and through
// the server mode on 50,000 and 200,000 timed in turn with sqlite3 writing the same rows as JSON,
// with the server's peak memory before and after (ORQUIL_BINARIO_ANTES: another build asked in the
// same rounds); and the server's memory over many of them.
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "../tests/audio_fixturas.hpp"
#include "audio/decodificador.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "library/analisis.hpp"
#include "library/cancion.hpp"
#include "library/importacion.hpp"
#include "shell/app.hpp"

using namespace orquil;
namespace fs = std::filesystem;

namespace {


// Eight 30 s stereo MP3s at 44.1 kHz (tone plus noise, so the encoder has work to do).
const std::vector<std::string>& archivos_analisis() {
  static std::vector<std::string> v = [] {
    auto dir = carpeta_temporal();
    std::vector<std::string> r;
    for (int i = 0; i < 8; ++i) {
      auto m = orquil::prueba::tono(30.0, 220.0 + 50 * i, 0.4, 2, 44100);
      uint32_t x = 12345u + i;
      for (auto& s : m) {
        x = x * 1664525u + 1013904223u;
        s = int16_t(std::clamp(int(s) + int(x >> 22) - 512, -32768, 32767));
      }
      auto ruta = (dir / ("a" + std::to_string(i) + ".mp3")).string();
      orquil::prueba::escribir_mp3(ruta, m, 2, 44100);
      r.push_back(ruta);
    }
    return r;
  }();
  return v;
}

// Decodes every analysis file, samples thrown away: the floor of any analysis.
void decodificar_todos() {
  std::vector<int16_t> bloque;
  for (const auto& a : archivos_analisis()) {
    auto d = Decodificador::abrir_archivo(a);
    for (;;) {
      bloque.clear();
      auto n = (*d)->leer_s16(bloque);
      if (!n || *n == 0) break;
      benchmark::DoNotOptimize(bloque.data());
    }
  }
}

void BM_SoloDecodificar(benchmark::State& st) {
  const auto& archivos = archivos_analisis();
  metas::Vueltas v;
  for (auto _ : st) v.medir(decodificar_todos);
  st.SetItemsProcessed(st.iterations() * int64_t(archivos.size()));
  metas::guardar_referencia("decodificar", v.mediana());
}
BENCHMARK(BM_SoloDecodificar)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The loudness meter alone, on the same files decoded beforehand: what measuring loudness costs
// by itself, whatever reads the samples.
void BM_SoloLoudness(benchmark::State& st) {
  const auto& archivos = archivos_analisis();
  std::vector<std::vector<int16_t>> muestras;
  for (const auto& a : archivos) {
    auto d = Decodificador::abrir_archivo(a);
    std::vector<int16_t> todo, bloque;
    for (;;) {
      bloque.clear();
      auto n = (*d)->leer_s16(bloque);
      if (!n || *n == 0) break;
      todo.insert(todo.end(), bloque.begin(), bloque.end());
    }
    muestras.push_back(std::move(todo));
  }
  metas::Vueltas v;
  for (auto _ : st)
    v.medir([&] {
      for (const auto& m : muestras) {
        MedidaLoudness medida(2, 44100);
        medida.tomar(m.data(), m.size() / 2);
        benchmark::DoNotOptimize(medida.resultado());
      }
    });
  metas::guardar_referencia("loudness_sola", v.mediana());
}
BENCHMARK(BM_SoloLoudness)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Decodes every analysis file and feeds the loudness meter on the same thread: the least an
// analysis that measures loudness can cost, whatever else it does.
void decodificar_y_medir_todos() {
  std::vector<int16_t> bloque;
  for (const auto& a : archivos_analisis()) {
    auto d = Decodificador::abrir_archivo(a);
    MedidaLoudness medida((*d)->info().canales, (*d)->info().frecuencia);
    for (;;) {
      bloque.clear();
      auto n = (*d)->leer_s16(bloque);
      if (!n || *n == 0) break;
      medida.tomar(bloque.data(), bloque.size() / size_t((*d)->info().canales));
    }
    benchmark::DoNotOptimize(medida.resultado());
  }
}

void BM_AnalisisCompleto(benchmark::State& st) {
  const auto& archivos = archivos_analisis();
  const bool loudness = st.range(0) != 0;
  auto analizar = [&] {
    for (const auto& a : archivos) benchmark::DoNotOptimize(analizar_archivo(a, loudness));
  };
  auto suelo = loudness ? decodificar_y_medir_todos : decodificar_todos;
  // Each analysis is timed in turn with its floor: decoding alone, and with loudness decoding plus
  // the meter. The goal is on the CPU time of the whole process, so the meter's own thread counts
  // and a second core does not hide work the floor does not pay. Each round is one analysis and
  // one floor, which goes first in every other round so that neither always meets the machine as
  // the other left it; the goal is the median of the rounds' ratios, printed with their range.
  const std::string que = loudness ? "CPU del análisis con loudness / decodificar y medir el loudness"
                                   : "CPU del análisis sin loudness / solo decodificar";
  metas::Intercaladas v(metas::Reloj::CpuProceso);
  std::vector<double> razones;
  for (auto _ : st) {
    if (razones.size() % 2 == 0) {
      v.medir(analizar, suelo);
    } else {
      v.programa.medir(analizar);
      v.referencia.medir(suelo);
    }
    razones.push_back(v.programa.todas().back() / v.referencia.todas().back());
    metas::como_maximo(que, razones.back(), 1.15, "×");
  }
  st.SetItemsProcessed(st.iterations() * int64_t(archivos.size()));
  st.counters["razon_suelo"] = metas::mediana(razones);
  st.counters["analisis_ms_cpu"] = v.programa.mediana();
  st.counters["suelo_ms_cpu"] = v.referencia.mediana();
}
BENCHMARK(BM_AnalisisCompleto)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("loudness")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(15);

// 2,000 tagged MP3s of 2 s, each with its own 60 kB cover, under 20 folders.
const std::vector<ArchivoImportacion>& lista_importacion() {
  static std::vector<ArchivoImportacion> v = [] {
    auto dir = carpeta_temporal() / "Musica";
    auto base = dir / "base.mp3";
    fs::create_directories(dir);
    orquil::prueba::escribir_mp3(base, orquil::prueba::tono(2.0, 440, 0.4, 2, 44100), 2, 44100, 128);
    std::string portada = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60000, 'p');
    for (int i = 0; i < 2000; ++i) {
      auto sub = dir / ("carpeta" + std::to_string(i % 20));
      fs::create_directories(sub);
      auto ruta = sub / ("tema" + std::to_string(i) + ".mp3");
      fs::copy_file(base, ruta);
      TagLib::MPEG::File f(ruta.c_str());
      auto* t = f.ID3v2Tag(true);
      t->setTitle("Tema " + TagLib::String::number(i));
      t->setArtist("Grupo " + TagLib::String::number(i % 50));
      t->setAlbum("Disco");
      t->setGenre("Salsa");
      t->setYear(2000 + unsigned(i % 20));
      portada[10] = char(i);
      auto* p = new TagLib::ID3v2::AttachedPictureFrame;
      p->setPicture(TagLib::ByteVector(portada.data(), unsigned(portada.size())));
      t->addFrame(p);
      f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
    }
    fs::remove(base);
    std::vector<std::string> rutas = {dir.string()};
    return construir_lista_importacion(rutas);
  }();
  return v;
}

void BM_Importar2000(benchmark::State& st) {
  const auto& lista = lista_importacion();
  const int hilos = int(st.range(0));
  metas::Vueltas v;
  double pico_propio_mb = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto datos = carpeta_temporal();
    auto ctx = crear_contexto(datos, std::make_shared<HubEventos>());
    // This variant's own peak: the list, the other variant and the fixtures are already resident.
    reiniciar_pico_propio();
    const long antes_kb = estado_propio("VmRSS");
    st.ResumeTiming();
    v.empezar();
    auto r = importar_archivos(*ctx, lista, unsigned(hilos));
    v.parar();
    if (!r) st.SkipWithError(r.error().c_str());
    st.PauseTiming();
    pico_propio_mb = std::max(pico_propio_mb, double(estado_propio("VmHWM") - antes_kb) / 1024.0);
    ctx.reset();
    fs::remove_all(datos);
    st.ResumeTiming();
  }
  st.counters["archivos_por_s"] = double(lista.size()) / (v.mediana() / 1000.0);
  st.counters["pico_propio_MB"] = pico_propio_mb;
  // Results are written as they arrive: the 2,000 covers (120 MB) are never held at once.
  metas::como_maximo("importar 2.000 con " + std::to_string(hilos) + " hilos: pico de memoria propio", pico_propio_mb,
                     60.0, "MB");
  if (hilos == 1) metas::guardar_referencia("importar_1_hilo", v.mediana());
  if (hilos == 6) metas::guardar_referencia("importar_6_hilos", v.mediana());
  auto uno = metas::referencia_de("importar_1_hilo"), seis = metas::referencia_de("importar_6_hilos");
  if (uno && seis && hilos == 1) metas::como_minimo("importar: 6 hilos más rápido que 1", *uno / *seis, 2.0, "×");
}
BENCHMARK(BM_Importar2000)->Arg(6)->Arg(1)->ArgName("hilos")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A data folder holding `n` analysed songs (with waveform and cover, which the list leaves out),
// made once for the benchmarks that read it.
std::filesystem::path crear_datos(int n) {
  auto datos = carpeta_temporal();
  auto ctx = crear_contexto(datos, std::make_shared<HubEventos>());
  auto bd = std::move(abrir_base(*ctx)).valor();
  Transaccion tx(bd);
  auto s = bd.preparar(
      "INSERT INTO canciones (ruta, titulo, artista, duracion, loudness_lufs, album, genero, anio, categoria_id, "
      "cue_in, cue_out, mix_out, vacios, pico, recortes, analizado, forma, caratula_data_uri) "
      "VALUES (?1, ?2, ?3, 215.5, -14.2, 'Disco', 'Salsa', 2001, 7, 0.1, 214.0, 205.5, '[[30.0,33.5]]', 0.98, 3, 1, "
      "?4, ?5)");
  std::string forma(536, 'A'), caratula = "data:image/jpeg;base64," + std::string(10000, 'B');
  for (int i = 0; i < n; ++i) {
    s.reiniciar();
    s.bind_todos("/musica/carpeta" + std::to_string(i % 100) + "/tema " + std::to_string(i) + ".mp3",
                 (i % 3 ? "Canción " : "árbol ") + std::to_string((int64_t(i) * 7919) % n),
                 "Grupo " + std::to_string(i % 500), forma, caratula);
    s.ejecutar();
  }
  tx.confirmar();
  return datos;
}

struct Datos {
  std::filesystem::path carpeta;
  ~Datos() { fs::remove_all(carpeta); }
};
const std::filesystem::path& datos_de(int n) {
  static std::map<int, Datos> hechos;
  auto& d = hechos[n];
  if (d.carpeta.empty()) d.carpeta = crear_datos(n);
  return d.carpeta;
}
const std::filesystem::path& datos_50000() { return datos_de(50000); }

// The command as the dispatcher runs it and the body the server sends. The counters time one more
// text written from the rows, and the way it used to be made for comparison: reading the song
// list, building the value tree, writing it.
void BM_ObtenerBiblioteca50000(benchmark::State& st) {
  const auto& datos = datos_50000();
  auto ctx = crear_contexto(datos, std::make_shared<HubEventos>());
  for (auto _ : st) {
    auto r = ejecutar_comando_respuesta(*ctx, "obtener_biblioteca", json::object());
    if (!r) st.SkipWithError(r.error().c_str());
    auto cuerpo = sobre_respuesta(r);
    benchmark::DoNotOptimize(cuerpo.data());
  }
  using reloj = std::chrono::steady_clock;
  auto ms = [](reloj::time_point a, reloj::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  auto t0 = reloj::now();
  auto texto = texto_biblioteca(*ctx);
  auto t1 = reloj::now();
  auto lista = listar_canciones(*ctx);
  auto t2 = reloj::now();
  auto valor = serializar_canciones(*lista);
  auto t3 = reloj::now();
  auto texto_arbol = a_texto(valor);
  auto t4 = reloj::now();
  st.counters["texto_filas_ms"] = ms(t0, t1);
  st.counters["arbol_leer_ms"] = ms(t1, t2);
  st.counters["arbol_ms"] = ms(t2, t3);
  st.counters["arbol_texto_ms"] = ms(t3, t4);
  st.counters["MB"] = double(texto->texto.size()) / 1e6;
  if (texto->texto != texto_arbol) st.SkipWithError("los dos textos difieren");
  metas::como_maximo("texto de la biblioteca escrito desde las filas / lista, árbol y texto", ms(t0, t1) / ms(t1, t4), 1.0,
                     "×");
  ctx.reset();
}
BENCHMARK(BM_ObtenerBiblioteca50000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// End to end as the page sees it: the request to the server mode and the whole body received,
// timed in turn with the reference, the sqlite3 program writing the same rows in the same order
// as JSON; both answers are read as they arrive and thrown away, the program's from its socket and
// sqlite3's from a pipe, so neither side writes a file the other does not. The server's peak memory is read
// before the first list and after the last: the list is sent while it is read, never held whole.
void BM_ObtenerBibliotecaPorServidor(benchmark::State& st) {
  const int n = int(st.range(0));
  const auto& datos = datos_de(n);
  const std::string sql = std::string(kConsultaCanciones) + kOrdenCanciones;
  ServidorBench servidor(datos);
  // ORQUIL_BINARIO_ANTES: another build (the program before a change), asked for the same list in
  // every round right after this one, its figures printed beside this build's.
  std::optional<ServidorBench> previo;
  if (const char* b = std::getenv("ORQUIL_BINARIO_ANTES"); b && *b) previo.emplace(datos, b);
  auto c = servidor.cliente();
  std::optional<httplib::Client> c_previo;
  if (previo) c_previo.emplace(previo->cliente());
  // A small answer first, then the server's start-up load over, its peak set back to what it holds
  // then: what the server holds once it is running, before any list. That load (the decoder's
  // hundred libraries, linked in the background from the start) is every server's, list or not,
  // once; read before it ended, the peak counted it, or not, as it happened to meet the lists.
  // The start-up's own peak is printed beside it.
  auto pico_en_reposo = [&](ServidorBench& s, httplib::Client& cliente, double& pico_arranque) {
    if (auto r = s.pedir(cliente, "obtener_config_app", R"({"clave":"botonera"})"); !r || r->status != 200)
      st.SkipWithError("sin respuesta");
    if (!s.esperar_fin_del_arranque(60)) st.SkipWithError("el arranque no terminó");
    pico_arranque = s.estado("VmHWM") / 1024.0;
    if (!s.reiniciar_pico()) st.SkipWithError("sin pico que reiniciar");
    return s.estado("VmHWM") / 1024.0;
  };
  double arranque = 0, arranque_previo = 0;
  const double pico_antes = pico_en_reposo(servidor, c, arranque);
  const double pico_antes_previo = previo ? pico_en_reposo(*previo, *c_previo, arranque_previo) : 0;
  auto lista = [&](ServidorBench& s, httplib::Client& cliente) {
    auto [estado, bytes] = s.pedir_y_descartar(cliente, "obtener_biblioteca");
    if (estado != 200 || bytes < size_t(n) * 100) st.SkipWithError("sin respuesta");
  };
  metas::Intercaladas v;
  metas::Vueltas de_antes;
  for (auto _ : st) {
    v.medir([&] { lista(servidor, c); },
            [&] { metas::ms_sqlite3_una_vez(datos, sql, "-json", metas::Salida::Descartada); });
    if (previo) de_antes.medir([&] { lista(*previo, *c_previo); });
  }
  const double pico_despues = servidor.estado("VmHWM") / 1024.0;
  const std::string escala = std::to_string(n / 1000) + "k";
  st.counters["sqlite3_json_ms"] = v.referencia.mediana();
  st.counters["servidor_ms"] = v.programa.mediana();
  st.counters["razon_sqlite3"] = v.razon();
  st.counters["pico_antes_MB"] = pico_antes;
  st.counters["pico_despues_MB"] = pico_despues;
  st.counters["pico_arranque_MB"] = arranque;
  if (previo) {
    const double pico_despues_previo = previo->estado("VmHWM") / 1024.0;
    st.counters["antes_ms"] = de_antes.mediana();
    st.counters["antes_razon_sqlite3"] = de_antes.mediana() / v.referencia.mediana();
    st.counters["antes_sube_pico_MB"] = pico_despues_previo - pico_antes_previo;
    st.counters["antes_pico_arranque_MB"] = arranque_previo;
    std::printf(
        "  %s, compilación anterior: %.1f ms (%.3f × sqlite3 -json); el pico sube %.1f MB (ésta %.1f MB); pico del "
        "arranque %.1f MB (ésta %.1f MB)\n",
        escala.c_str(), de_antes.mediana(), de_antes.mediana() / v.referencia.mediana(),
        pico_despues_previo - pico_antes_previo, pico_despues - pico_antes, arranque_previo, arranque);
  }
  metas::como_maximo(
      "obtener_biblioteca de " + escala + " por el servidor / sqlite3 -json de las mismas filas, intercalados", v, 1.0);
  metas::como_maximo("obtener_biblioteca de " + escala + ": lo que sube el pico de memoria del servidor",
                     pico_despues - pico_antes, 16.0, "MB");
}
BENCHMARK(BM_ObtenerBibliotecaPorServidor)
    ->Arg(50000)
    ->Arg(200000)
    ->ArgName("canciones")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseRealTime();

// The server's resident memory over repeated song lists: after the first call, after 20 in a row
// and after 20 more sent 4 at once. The goal is ratios of at most 1.5 against the first call.
// ORQUIL_BINARIO_ANTES: another build run through the same calls after this one, printed beside it.
struct MemoriaTrasListas {
  double reposo = 0, primera = 0, secuencial = 0, paralelo = 0, hilos = 0;
  bool bien = true;
};
MemoriaTrasListas memoria_tras_listas(const char* binario) {
  MemoriaTrasListas m;
  ServidorBench servidor(datos_50000(), binario);
  auto llamar = [&](httplib::Client& c) {
    auto r = servidor.pedir(c, "obtener_biblioteca");
    return r && r->status == 200 && r->body.size() > 1000000;
  };
  // A small answer on the same connection comes only after the server is done with the long
  // one before it, its buffer freed: the memory read then is what the server keeps.
  auto despues = [&](httplib::Client& c) {
    auto r = servidor.pedir(c, "obtener_config_app", R"({"clave":"botonera"})");
    return r && r->status == 200;
  };
  // The server's start-up load over first (the decoder's libraries, every server's once, lists or
  // not): read while it ran, the first list's figure lacked what it keeps and the later ones did not.
  if (!servidor.esperar_fin_del_arranque(60)) m.bien = false;
  m.reposo = servidor.estado("VmRSS") / 1024.0;
  auto c = servidor.cliente();
  if (!llamar(c) || !despues(c)) m.bien = false;
  m.primera = servidor.estado("VmRSS") / 1024.0;
  m.hilos = double(servidor.estado("Threads"));
  for (int i = 1; i < 20; ++i)
    if (!llamar(c)) m.bien = false;
  if (!despues(c)) m.bien = false;
  m.secuencial = servidor.estado("VmRSS") / 1024.0;
  std::vector<std::thread> hilos;
  std::atomic<bool> bien{true};
  for (int k = 0; k < 4; ++k)
    hilos.emplace_back([&] {
      auto ck = servidor.cliente();
      for (int i = 0; i < 5; ++i)
        if (!llamar(ck)) bien = false;
      if (!despues(ck)) bien = false;
    });
  for (auto& t : hilos) t.join();
  if (!bien) m.bien = false;
  m.paralelo = servidor.estado("VmRSS") / 1024.0;
  return m;
}

void BM_MemoriaServidorBiblioteca50000(benchmark::State& st) {
  MemoriaTrasListas m, previo;
  const char* antes = std::getenv("ORQUIL_BINARIO_ANTES");
  for (auto _ : st) {
    m = memoria_tras_listas(nullptr);
    if (antes && *antes) previo = memoria_tras_listas(antes);
  }
  if (!m.bien || !previo.bien) st.SkipWithError("sin respuesta");
  st.counters["hilos"] = m.hilos;
  st.counters["rss_reposo_MB"] = m.reposo;
  st.counters["rss_primera_MB"] = m.primera;
  st.counters["rss_20_seguidas_MB"] = m.secuencial;
  st.counters["rss_20_de_4_en_4_MB"] = m.paralelo;
  st.counters["razon_seguidas"] = m.secuencial / m.primera;
  st.counters["razon_de_4_en_4"] = m.paralelo / m.primera;
  if (previo.primera > 0)
    std::printf(
        "  compilación anterior: reposo %.1f MB, tras la primera %.1f, tras 20 seguidas %.1f (%.3g ×), tras 20 de "
        "4 en 4 %.1f (%.3g ×)\n",
        previo.reposo, previo.primera, previo.secuencial, previo.secuencial / previo.primera, previo.paralelo,
        previo.paralelo / previo.primera);
  metas::como_maximo("memoria del servidor tras 20 listas seguidas / tras la primera", m.secuencial / m.primera, 1.5,
                     "×");
  metas::como_maximo("memoria del servidor tras 20 listas de 4 en 4 / tras la primera", m.paralelo / m.primera, 1.5,
                     "×");
}
BENCHMARK(BM_MemoriaServidorBiblioteca50000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

ORQUIL_BENCH_MAIN()
