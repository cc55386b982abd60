// Pages learn of changes they did not make: a command registered with what it changes announces
// it once it has succeeded, and never when it failed.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "estacion_fixtura.hpp"

namespace orquil::prueba {

namespace {
std::vector<std::string> cambios(const EmisorGrabador& e) {
  std::vector<std::string> v;
  for (const auto& ev : e.eventos())
    if (ev.nombre == "orquil://cambio") v.push_back(ev.carga.at("que").get<std::string>());
  return v;
}
}  // namespace

TEST(Cambios, SoloLoQueSalioBienSeAnuncia) {
  ContextoPrueba p;
  p.ctx->tabla().registrar("prueba_cambia", TipoComando::Sincrono, cambia("listas"), {arg::booleano("bien")},
                           [](const Args& a, Contexto&) -> Resultado<json> {
                             if (!a.booleano("bien")) return fallo("no");
                             return json(nullptr);
                           });
  p.ctx->tabla().registrar("prueba_no_marcado", TipoComando::Asincrono, {},
                           [](const Args&, Contexto&) -> Resultado<json> { return json(nullptr); });
  p.error("prueba_cambia", {{"bien", false}});
  p.error("prueba_cambia", {{"bien", "sí"}});  // refused before the handler
  p.ok("prueba_no_marcado");
  EXPECT_TRUE(cambios(*p.eventos).empty());
  p.ok("prueba_cambia", {{"bien", true}});
  EXPECT_TRUE(esperar([&] { return cambios(*p.eventos) == std::vector<std::string>{"listas"}; }));
}

TEST(Cambios, UnComandoAnunciaCadaCosaQueCambia) {
  ContextoPrueba p;
  p.ctx->tabla().registrar("prueba_dos_cosas", TipoComando::Sincrono, cambia("listas", "programadas"), {},
                           [](const Args&, Contexto&) -> Resultado<json> { return json(nullptr); });
  p.ok("prueba_dos_cosas");
  EXPECT_TRUE(esperar([&] { return cambios(*p.eventos) == std::vector<std::string>{"listas", "programadas"}; }));
}

namespace {

// Every row written to one database file while the log is open, as SQLite reports it: the
// connections are the program's own, so the hook is set on each as SQLite opens it, for as long as
// this object lives. Writes to other files (another station's, left by work still finishing) are
// not counted.
class EscriturasVistas {
 public:
  struct Fila {
    std::string tabla;
    int64_t rowid;
  };
  EscriturasVistas() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&EscriturasVistas::al_abrir)); }
  ~EscriturasVistas() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&EscriturasVistas::al_abrir));
    cerrar();
  }
  EscriturasVistas(const EscriturasVistas&) = delete;
  EscriturasVistas& operator=(const EscriturasVistas&) = delete;

  void abrir(const std::filesystem::path& archivo) {
    Registro& r = registro();
    std::lock_guard lk(r.m);
    r.filas.clear();
    r.archivo = std::filesystem::weakly_canonical(archivo).string();
    r.abierto = true;
  }
  std::vector<Fila> cerrar() {
    Registro& r = registro();
    std::lock_guard lk(r.m);
    r.abierto = false;
    return std::move(r.filas);
  }

 private:
  // Shared with the hooks, which outlive this object on connections still kept for reuse.
  struct Registro {
    std::mutex m;
    bool abierto = false;
    std::string archivo;
    std::vector<Fila> filas;
  };
  static Registro& registro() {
    static Registro r;
    return r;
  }
  static int al_abrir(sqlite3* bd, char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(bd, &EscriturasVistas::al_escribir, bd);
    return SQLITE_OK;
  }
  static void al_escribir(void* bd, int, const char* base, const char* tabla, sqlite3_int64 rowid) {
    if (std::string_view(base) != "main") return;
    const char* archivo = sqlite3_db_filename(static_cast<sqlite3*>(bd), "main");
    Registro& r = registro();
    std::lock_guard lk(r.m);
    if (r.abierto && archivo && r.archivo == archivo) r.filas.push_back({tabla, rowid});
  }
};

// What other pages keep a copy of, by the table it is stored in. A table that holds no copy of
// any page's is named with nothing: the screens that show it read it afresh whenever they open.
// A table of the schema named nowhere here fails the check until it is placed.
const std::map<std::string, std::string>& copia_de_tabla() {
  static const std::map<std::string, std::string> m = {
      {"pauta", "pauta"},
      {"pauta_lista_items", "pauta"},
      {"listas_reproduccion", "listas"},
      {"listas_reproduccion_items", "listas"},
      {"listas_programadas", "programadas"},
      {"canciones", "biblioteca"},
      {"categorias", "biblioteca"},
      {"configuracion", "ajustes"},  // only the settings documents the pages read: es_documento_de_pagina()
      // Written only by triggers on the tables above, beside their own rows.
      {"cambios_datos", ""},
      {"canciones_cambiadas", ""},
      // Read afresh by the screens that show them.
      {"plantilla_pauta", ""},
      {"plantilla_lista_items", ""},
      {"clocks", ""},
      {"clock_elementos", ""},
      {"rejilla_semana", ""},
      {"rejilla_fechas", ""},
      {"programas", ""},
      {"eventos", ""},
      {"clientes", ""},
      {"campanas", ""},
      {"campana_audios", ""},
      {"plantillas_corte", ""},
      {"logs_finales", ""},
      {"historial_reproduccion", ""},
      {"usuarios", ""},
      {"registro_usuarios", ""},
      {"ia_registro", ""},
      {"ia_uso", ""},
      {"voz_uso", ""},
      {"streaming_eventos", ""},
  };
  return m;
}

// Of the library's tables a page keeps some columns only: a write that leaves those as they were
// changes no copy. Rows added or taken out always do.
struct ColumnasCopiadas {
  const char* tabla;
  std::vector<std::string> solo;  // empty: every column but those below
  std::vector<std::string> salvo;
};
const ColumnasCopiadas kColumnasCopiadas[] = {
    {"canciones", {}, {"caratula_data_uri", "caratula_propia"}},  // the cover is read on its own
    {"categorias", {"nombre", "clase", "mezcla_seg"}, {}},        // what the songs carry of their category
};

constexpr const char* kFecha = "2031-03-04";  // a Tuesday

// A small station every command can run on: a day planned, a real audio file in the library, a
// playlist by categories with its items and schedule, today's running order and its template, an
// administrator, a final log and a play.
struct Puesto {
  explicit Puesto(const std::function<void(TablaComandos&)>& mas) {
    if (mas) mas(p.ctx->tabla());
    Estacion estacion(*p.ctx);
    dia = estacion.planear_dia(kFecha, 2);
    std::filesystem::create_directories(musica);
    escribir_wav(audio, tono(2.0, 440, 0.3, 2, 44100), 2, 44100);
    {
      auto bd = estacion.base();
      bd.ejecutar(
          "INSERT INTO canciones (ruta, titulo, artista, duracion, categoria_id) VALUES (?1, 'Tono', 'Ana', 2.0, ?2)",
          audio.string(), dia.pop);
      cancion = bd.ultimo_id();
    }
    lista = p.ok("crear_lista_reproduccion", {{"nombre", "Tarde"}})[0]["id"].get<int64_t>();
    p.ok("guardar_items_lista_reproduccion",
         {{"id", lista}, {"items", {{{"cancion_id", cancion}, {"categoria", "Música"}}}}});
    p.ok("guardar_formato_lista",
         {{"id", lista}, {"formato", {{"filas", {{{"categoria_id", dia.pop}, {"cantidad", 2}}}}}}});
    programada = p.ok("guardar_lista_programada", {{"programada",
                                                    {{"id", nullptr},
                                                     {"lista_id", lista},
                                                     {"fecha", kFecha},
                                                     {"hora", "10:00:00"},
                                                     {"salida", nullptr}}}})[0]["id"]
                     .get<int64_t>();
    for (const char* hora : {"10:00:00", "10:03:00"}) p.ok("crear_item_pauta", fila_pauta(hora));
    filas_pauta = p.ok("obtener_pauta");
    for (const json& fila : filas_pauta) pauta.push_back(fila.at("id").get<int64_t>());
    p.ok("crear_item_plantilla", fila_pauta("10:00:00"));
    const json creado = p.ok("crear_usuario", {{"nombre", "Ana"}, {"rol", "admin"}, {"pin", "1234"}});
    admin = creado["usuarios"][0]["id"].get<int64_t>();
    codigo_recuperacion = creado["codigo_recuperacion"].get<std::string>();
    const json usuarios = p.ok(
        "crear_usuario", {{"nombre", "Beto"}, {"rol", "locutor"}, {"pin", "2468"}, {"actorId", admin}})["usuarios"];
    for (const json& u : usuarios)
      if (u["nombre"] == "Beto") operador = u["id"].get<int64_t>();
    for (const json& c : p.ok("guardar_cliente", {{"cliente", {{"id", nullptr}, {"nombre", "Sin campañas"}}}}))
      if (c["nombre"] == "Sin campañas") cliente_sin_campanas = c["id"].get<int64_t>();
    for (const json& c : p.ok("guardar_plantilla_corte", {{"plantilla", {{"id", nullptr}, {"nombre", "Sin uso"}}}}))
      if (c["nombre"] == "Sin uso") corte_sin_uso = c["id"].get<int64_t>();
    p.ok("generar_log_final", {{"fecha", kFecha}, {"desdeHora", 8}, {"offsetMin", 0}});
    estacion.reproduccion(cancion, kFecha);
    p.ok("tomar_control", {{"paginaId", "A"}});
    // The station as one file, for the copies each command runs on.
    auto bd = estacion.base();
    bd.ejecutar("VACUUM INTO ?1", (p.carpeta / "puesto.db").string());
  }

  // A copy of `original`'s station on a context of its own, with the play-out engine (on the null
  // device) where asked; its audio stays in the original's folder.
  Puesto(const Puesto& original, const std::function<void(TablaComandos&)>& mas, bool con_motor)
      : p(con_motor),
        dia(original.dia),
        musica(original.musica),
        audio(original.audio),
        cancion(original.cancion),
        lista(original.lista),
        programada(original.programada),
        admin(original.admin),
        operador(original.operador),
        cliente_sin_campanas(original.cliente_sin_campanas),
        corte_sin_uso(original.corte_sin_uso),
        codigo_recuperacion(original.codigo_recuperacion),
        pauta(original.pauta),
        filas_pauta(original.filas_pauta) {
    if (mas) mas(p.ctx->tabla());
    std::filesystem::create_directories(p.carpeta / "datos");
    std::filesystem::copy_file(original.p.carpeta / "puesto.db", p.carpeta / "datos" / "orquil.db");
    p.ok("tomar_control", {{"paginaId", "A"}});
    p.ok("entrar_usuario", {{"id", admin}, {"pin", "1234"}});
  }

  json fila_pauta(const std::string& hora) const {
    return {{"hora", hora},      {"titulo", "Tono"},     {"artista", "Ana"},       {"categoria", "Música"},
            {"tipo", "cancion"}, {"cancionId", cancion}, {"ruta", audio.string()}, {"modoTransicion", "esperar_fin"}};
  }

  // A valid value of each argument a command declares, by its name where the name says what it
  // is, else by its type; optional ones are left out.
  json argumentos(const Comando& c) const {
    json args = json::object();
    for (const ArgSpec& a : c.args) {
      if (a.opcional) continue;
      const std::string& n = a.clave;
      switch (a.tipo) {
        case TipoArg::Texto:
          args[n] = n == "fecha"   ? json(kFecha)
                    : n == "hora"  ? json("10:00:00")
                    : n == "pin"   ? json("1234")
                    : n == "valor" ? json("{}")
                    : n == "clave" ? json("emisora_nombre")
                                   : json("Prueba");
          break;
        case TipoArg::Entero:
        case TipoArg::Entero32:
        case TipoArg::Natural:
        case TipoArg::Natural32:
          args[n] = n == "actorId" ? admin : n == "hora" || n == "desdeHora" ? 10 : n == "offsetMin" ? 0 : 1;
          break;
        case TipoArg::Numero:
        case TipoArg::Numero64:
          args[n] = 0.5;
          break;
        case TipoArg::Booleano:
          args[n] = false;
          break;
        case TipoArg::ListaEnteros:
          args[n] = {cancion};
          break;
        case TipoArg::ListaTextos:
          args[n] = {"Prueba"};
          break;
        case TipoArg::Ruta:
          args[n] = n == "carpeta" ? musica.string() : audio.string();
          break;
        case TipoArg::ListaRutas:
          args[n] = {audio.string()};
          break;
        case TipoArg::ListaPares:
          args[n] = json::array();
          break;
        case TipoArg::Registro:
          args[n] = nullptr;
          break;
      }
    }
    return args;
  }

  ContextoPrueba p;
  Estacion::DiaPlaneado dia;
  std::filesystem::path musica = p.carpeta / "musica";
  std::filesystem::path audio = musica / "tono.wav";
  int64_t cancion = 0, lista = 0, programada = 0, admin = 0;
  int64_t operador = 0, cliente_sin_campanas = 0, corte_sin_uso = 0;
  std::string codigo_recuperacion;
  std::vector<int64_t> pauta;
  json filas_pauta;
};

// What a command changes that pages keep a copy of, from the rows it wrote.
class CopiasCambiadas {
 public:
  // `archivo`: the station's database, as it is before the command.
  explicit CopiasCambiadas(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
    auto bd = abrir();
    antes_ = foto(bd);
  }

  // From the rows written, the file as the command left it; `paginas` answers which settings
  // documents the pages read.
  std::set<std::string> de(const std::vector<EscriturasVistas::Fila>& filas, ContextoPrueba& paginas,
                           std::vector<std::string>& sin_ubicar) {
    auto bd = abrir();
    const auto despues = foto(bd);
    std::set<std::string> r;
    for (const auto& f : filas) {
      const auto it = copia_de_tabla().find(f.tabla);
      if (it == copia_de_tabla().end()) {
        sin_ubicar.push_back(f.tabla);
      } else if (antes_.count(f.tabla)) {
        const auto& a = antes_.at(f.tabla);
        const auto& d = despues.at(f.tabla);
        const auto fa = a.find(f.rowid);
        const auto fd = d.find(f.rowid);
        if (fa == a.end() || fd == d.end() || fa->second != fd->second) r.insert(it->second);
      } else if (f.tabla == "configuracion") {
        auto s = bd.consultar("SELECT clave FROM configuracion WHERE rowid = ?1", f.rowid);
        if (!s.paso() || es_documento_de_pagina(paginas, s.texto(0))) r.insert(it->second);
      } else if (!it->second.empty()) {
        r.insert(it->second);
      }
    }
    return r;
  }

 private:
  using Foto = std::map<std::string, std::map<int64_t, std::string>>;

  // A settings document the pages read and keep: one the page's settings reader answers.
  static bool es_documento_de_pagina(ContextoPrueba& paginas, const std::string& clave) {
    if (clave == "pisadores_config") return true;  // read by its own command
    return paginas.llamar("obtener_config_app", {{"clave", clave}}).ok();
  }
  Bd abrir() const {
    auto bd = Bd::abrir(archivo_.string());
    if (!bd) throw std::runtime_error(bd.error());
    return std::move(bd).valor();
  }
  // Each row of the tables a page keeps some columns of, as the text of those columns.
  static Foto foto(Bd& bd) {
    Foto r;
    for (const ColumnasCopiadas& t : kColumnasCopiadas) {
      std::string columnas;
      auto s = bd.consultar("SELECT name FROM pragma_table_info(?1)", t.tabla);
      while (s.paso()) {
        const std::string c = s.texto(0);
        const bool copiada = t.solo.empty() ? std::find(t.salvo.begin(), t.salvo.end(), c) == t.salvo.end()
                                            : std::find(t.solo.begin(), t.solo.end(), c) != t.solo.end();
        if (copiada) columnas += (columnas.empty() ? "" : " || '|' || ") + ("quote(" + c + ")");
      }
      auto filas = bd.consultar("SELECT rowid, " + columnas + " FROM " + t.tabla);
      auto& de_tabla = r[t.tabla];
      while (filas.paso()) de_tabla[filas.entero(0)] = filas.texto(1);
    }
    return r;
  }
  std::filesystem::path archivo_;
  Foto antes_;
};

json con(json a, const json& b) {
  a.update(b);
  return a;
}

// The arguments of the commands the station's defaults do not fit, built on the station.
json argumentos_propios(const std::string& nombre, const Puesto& e) {
  const json musica = {{"categoria_id", e.dia.pop}};
  const std::map<std::string, json> m = {
      {"escanear_carpeta", {{"ruta", e.musica.string()}}},
      {"actualizar_item_pauta", con(e.fila_pauta("10:01:00"), {{"id", e.pauta[0]}})},
      {"aplicar_cambios_pauta",
       {{"eliminar", {e.pauta[1]}}, {"horas", {{{"id", e.pauta[0]}, {"hora", "09:00"}}}}, {"nuevos", json::array()}}},
      {"aplicar_pauta_generada", {{"items", {con(e.filas_pauta.at(0), {{"hora", "11:00:00"}})}}}},
      {"intercambiar_hora_pauta", {{"idA", e.pauta[0]}, {"idB", e.pauta[1]}}},
      {"eliminar_item_pauta", {{"id", e.pauta[0]}}},
      {"guardar_items_lista_reproduccion",
       {{"id", e.lista},
        {"items",
         {{{"cancion_id", e.cancion}, {"categoria", "Música"}},
          {{"cancion_id", e.cancion}, {"categoria", "Música"}}}}}},
      {"guardar_formato_lista",
       {{"id", e.lista}, {"formato", {{"filas", {{{"categoria_id", e.dia.rock}, {"cantidad", 1}}}}}}}},
      {"llenar_formato_lista", {{"id", e.lista}, {"offsetMin", 0}}},
      {"renombrar_lista_reproduccion", {{"id", e.lista}, {"nombre", "Noche"}}},
      {"eliminar_lista_reproduccion", {{"id", e.lista}}},
      {"guardar_lista_programada",
       {{"programada",
         {{"id", nullptr}, {"lista_id", e.lista}, {"fecha", kFecha}, {"hora", "12:00:00"}, {"salida", nullptr}}}}},
      {"marcar_lista_programada", {{"id", e.programada}, {"estado", "aplicada"}}},
      {"eliminar_lista_programada", {{"id", e.programada}}},
      {"editar_canciones", {{"ids", {e.cancion}}, {"cambios", {{"artista", "Beto"}}}}},
      {"guardar_puntos_cancion", {{"id", e.cancion}, {"puntos", {{"cue_in", 0.1}, {"cue_out", 1.5}}}}},
      {"reanalizar_cancion", {{"id", e.cancion}}},
      {"quitar_canciones_biblioteca", {{"ids", {e.cancion}}}},
      {"crear_mp3_editado",
       {{"id", e.cancion},
        {"opciones",
         {{"recortar", true}, {"pisador_encima", false}, {"escribir_datos", false}, {"reemplazar", false}}}}},
      {"guardar_voz_en_musica", {{"ruta", e.audio.string()}, {"titulo", "Voz"}}},
      {"guardar_categoria",
       {{"id", e.dia.pop}, {"nombre", "Pop Nuevo"}, {"clase", "musica"}, {"color", "#3d8bff"}, {"mezclaSeg", 1.5}}},
      {"eliminar_categoria", {{"id", e.dia.rock}}},
      {"guardar_config_pisadores", {{"valor", "{}"}}},
      {"cambiar_pin_usuario", {{"id", e.admin}, {"pinActual", "1234"}, {"pinNuevo", "5678"}, {"actorId", e.admin}}},
      {"editar_usuario", {{"id", e.admin}, {"cambios", {{"nombre", "Ana María"}}}, {"actorId", e.admin}}},
      {"crear_usuario", {{"nombre", "Carla"}, {"rol", "locutor"}, {"pin", "2468"}, {"actorId", e.admin}}},
      {"entrar_usuario", {{"id", e.admin}, {"pin", "1234"}}},
      {"guardar_cliente", {{"cliente", {{"id", nullptr}, {"nombre", "Panadería"}}}}},
      {"guardar_campana",
       {{"campana",
         {{"id", nullptr},
          {"cliente_id", 1},
          {"nombre", "Pan"},
          {"fecha_inicio", kFecha},
          {"fecha_fin", kFecha},
          {"audios", {e.cancion}}}},
        {"offsetMin", 0}}},
      {"guardar_plantilla_corte", {{"plantilla", {{"id", nullptr}, {"nombre", "Corte"}}}}},
      {"eliminar_plantilla_corte", {{"id", e.corte_sin_uso}}},
      {"eliminar_cliente", {{"id", e.cliente_sin_campanas}}},
      {"eliminar_usuario", {{"id", e.operador}, {"actorId", e.admin}}},
      {"recuperar_admin", {{"codigo", e.codigo_recuperacion}, {"pinNuevo", "9876"}}},
      {"guardar_api_key_ia", {{"proveedor", "anthropic"}, {"valor", "sk-prueba"}}},
      {"guardar_clock",
       {{"clock",
         {{"id", nullptr},
          {"nombre", "Noche"},
          {"color", "#3d8bff"},
          {"objetivo_min", 60},
          {"relleno_categoria_id", nullptr},
          {"elementos", {con(musica, {{"tipo", "categoria"}})}}}}}},
      {"guardar_evento",
       {{"evento",
         {{"id", nullptr},
          {"nombre", "Señal"},
          {"hora_seg", 3600},
          {"dias", {1}},
          {"fecha", nullptr},
          {"tipo", "cancion"},
          {"cancion_id", e.cancion},
          {"duracion_seg", 0},
          {"modo", "esperar"},
          {"activo", true}}}}},
      {"guardar_programa",
       {{"programa",
         {{"id", nullptr},
          {"nombre", "Show"},
          {"color", "#abc"},
          {"dias", {1}},
          {"desde_hora", 8},
          {"hasta_hora", 10},
          {"clock_id", nullptr},
          {"activo", true}}}}},
      {"guardar_rejilla_semana", {{"celdas", {{{"dia", 1}, {"hora", 8}, {"clock_id", e.dia.manana}}}}}},
      {"guardar_rejilla_fecha", {{"celdas", {{{"fecha", kFecha}, {"hora", 8}, {"clock_id", e.dia.tarde}}}}}},
      {"guardar_reglas_rotacion", {{"reglas", {10, 5}}, {"separaciones", {{e.dia.pop, 30}}}}},
      {"revisar_con_reglas",
       {{"pasos", {{{"cancion_id", e.cancion}, {"ts_ms", 1'900'000'000'000}}}}, {"offsetMin", 0}}},
      {"comparar_escenario", {{"horas", 2}, {"offsetMin", 0}, {"escenario", {{"reglas", nullptr}}}}},
      {"guardar_log_final",
       {{"fecha", kFecha},
        {"items",
         {{{"hora", ""},
           {"bloque_hora", 8},
           {"titulo", "Tono"},
           {"artista", "Ana"},
           {"categoria", "Música"},
           {"tipo", "cancion"},
           {"duracion", 2.0},
           {"cancion_id", e.cancion}}}}}},
      {"registrar_historial",
       {{"entrada",
         {{"fecha", kFecha},
          {"hora", "09:50:00"},
          {"timestamp", 1'900'000'000'000},
          {"titulo", "Tono"},
          {"artista", "Ana"},
          {"categoria", "Música"},
          {"tipo", "cancion"},
          {"origen", "automatico"},
          {"cancion_id", e.cancion},
          {"duracion", 2.0}}}}},
      {"publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "manual"}}}}},
      {"fijar_modo_emisora", {{"paginaId", "A"}, {"modo", "automatico"}}},
      {"anotar_carga_diaria", {{"paginaId", "A"}, {"fecha", kFecha}}},
      {"guardar_texto_en_archivo", {{"ruta", (e.musica / "nota.txt").string()}, {"texto", "Hola"}}},
      {"guardar_datos_en_archivo", {{"id", e.cancion}}},
  };
  const auto it = m.find(nombre);
  return it == m.end() ? json() : it->second;
}

// Commands that cannot run on the station, each with why.
const std::map<std::string, std::string>& sin_correr() {
  const std::string ia = "asks an AI provider on the network";
  const std::string voz = "asks a voice provider on the network";
  const std::string estacion = "connects to a station on the network";
  const std::string servidor = "connects to a streaming server";
  const std::string panel = "signs in to the streaming panel over https";
  static const std::map<std::string, std::string> m = {
      {"generar_pauta_con_ia", ia},
      {"ia_chat", ia},
      {"ia_escribir_locucion", ia},
      {"ia_ubicar_elementos", ia},
      {"probar_ia", ia},
      {"listar_modelos_ia", ia},
      {"saldo_credito_ia", "asks the credit service on the network"},
      {"generar_voz", voz},
      {"componer_hora", "needs the spoken hour recorded by a voice provider"},
      {"iniciar_retransmision", estacion},
      {"probar_retransmision", estacion},
      {"iniciar_medidor", estacion},
      {"iniciar_streaming", servidor},
      {"obtener_oyentes", servidor},
      {"actualizar_titulo_streaming", servidor},
      {"kadu_iniciar_sesion", panel},
      {"kadu_listar_streamings", panel},
      {"kadu_conectar_streaming", panel},
      {"kadu_cerrar_sesion", panel},
      {"guardar_token_credito", "kept to the one-command mode: no page can run it"},
      {"buscar_version_nueva", "asks the update service on the network"},
  };
  return m;
}

// Commands whose announcement is not what they change, each with why.
const std::map<std::string, std::string>& anuncio_aparte() {
  static const std::map<std::string, std::string> m = {
      {"analizar_biblioteca", "run by every page at its start: the page that ran it reloads when it changed something"},
      {"completar_etiquetas_biblioteca",
       "run by every page at its start: the page that ran it reloads when it changed something"},
  };
  return m;
}

// Each command (or those of `solo`) run on its own copy of the station, `mas` registered beside the
// program's; answers, per command, how what it changed differs from what it announces.
std::map<std::string, std::string> desacuerdos(const std::function<void(TablaComandos&)>& mas = {},
                                               const std::vector<std::string>& solo = {}) {
  EscriturasVistas escrituras;
  Puesto original(mas);
  std::map<std::string, std::string> r;
  for (const auto& nombre : solo.empty() ? original.p.ctx->tabla().nombres() : solo) {
    if (sin_correr().count(nombre)) continue;
    // The engine's own controls answer only while it runs.
    const bool con_motor = original.p.ctx->tabla().buscar(nombre)->tipo == TipoComando::Dispositivo;
    Puesto puesto(original, mas, con_motor);
    const Comando& c = *puesto.p.ctx->tabla().buscar(nombre);
    json args = argumentos_propios(nombre, puesto);
    if (args.is_null()) args = puesto.argumentos(c);
    // A pre-listen plays only on a card apart from the air: the null device's headphones.
    if (nombre == "preescuchar") {
      EXPECT_TRUE(static_cast<bool>(puesto.p.llamar("elegir_tarjeta_preescucha", {{"nombre", "nula-audifonos"}})));
    }
    const std::set<std::string> anuncia(c.cambios.begin(), c.cambios.end());
    const auto archivo = puesto.p.carpeta / "datos" / "orquil.db";
    CopiasCambiadas copias(archivo);
    escrituras.abrir(archivo);
    auto respuesta = puesto.p.llamar(nombre, args);
    // Work the command left on its context's lanes ends (done or dropped) before the count is taken.
    puesto.p.ctx.reset();
    const auto filas = escrituras.cerrar();
    if (!respuesta) {
      r[nombre] = "did not run on the station: " + respuesta.error();
      continue;
    }
    std::vector<std::string> sin_ubicar;
    const std::set<std::string> cambia = copias.de(filas, original.p, sin_ubicar);
    std::set<std::string> tablas;
    for (const auto& f : filas) tablas.insert(f.tabla);
    if (!sin_ubicar.empty()) {
      r[nombre] = "wrote tables no copy is known for: " + ::testing::PrintToString(sin_ubicar);
    } else if (cambia != anuncia && !anuncio_aparte().count(nombre)) {
      r[nombre] = "changes " + ::testing::PrintToString(cambia) + " (wrote " + ::testing::PrintToString(tablas) +
                  ") but announces " + ::testing::PrintToString(anuncia);
    }
  }
  return r;
}

}  // namespace

// What a command announces is what it changes: every command runs on a small station while SQLite
// reports each row written, and the copies those rows hold must be exactly what it announces.
TEST(Cambios, CadaComandoAnunciaLoQueCambia) {
  const auto r = desacuerdos();
  for (const auto& [nombre, por_que] : r) ADD_FAILURE() << nombre << " " << por_que;
  ContextoPrueba p;
  auto bd = Estacion(*p.ctx).base();
  auto tablas = bd.consultar("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  while (tablas.paso()) EXPECT_TRUE(copia_de_tabla().count(tablas.texto(0))) << tablas.texto(0) << " is not placed";
  for (const auto& lista : {sin_correr(), anuncio_aparte()})
    for (const auto& [nombre, _] : lista) EXPECT_TRUE(p.ctx->tabla().buscar(nombre)) << nombre << " is no command";
}

// The check itself: a write left unannounced, an announcement with nothing behind it, a write of
// a column no page keeps announced all the same, and a table no copy is known for, are each found.
TEST(Cambios, LoQueUnComandoCallaOAnunciaDeMasSeNota) {
  auto escribir = [](const char* sql) -> Manejador {
    return [sql](const Args&, Contexto& ctx) -> Resultado<json> {
      auto bd = abrir_base(ctx);
      if (!bd) return fallo(bd.error());
      bd->lote(sql);
      return json(nullptr);
    };
  };
  auto mas = [&](TablaComandos& t) {
    t.registrar("prueba_calla", TipoComando::Sincrono, {},
                escribir("UPDATE pauta SET titulo = 'Otro' WHERE id = (SELECT MIN(id) FROM pauta)"));
    t.registrar("prueba_de_mas", TipoComando::Sincrono, cambia("listas"), {}, escribir("SELECT 1"));
    t.registrar("prueba_caratula", TipoComando::Sincrono, cambia("biblioteca"), {},
                escribir("UPDATE canciones SET caratula_propia = 1 WHERE id = (SELECT MIN(id) FROM canciones)"));
    t.registrar("prueba_tabla_nueva", TipoComando::Sincrono, {},
                escribir("CREATE TABLE prueba_nueva (x); INSERT INTO prueba_nueva VALUES (1)"));
    t.registrar("prueba_bien", TipoComando::Sincrono, cambia("pauta", "biblioteca"), {},
                escribir("UPDATE pauta SET titulo = 'Otro' WHERE id = (SELECT MIN(id) FROM pauta);"
                         "UPDATE categorias SET mezcla_seg = 2.5 WHERE id = (SELECT MIN(id) FROM categorias)"));
  };
  const auto r =
      desacuerdos(mas, {"prueba_calla", "prueba_de_mas", "prueba_caratula", "prueba_tabla_nueva", "prueba_bien"});
  std::vector<std::string> notados;
  for (const auto& [nombre, _] : r) notados.push_back(nombre);
  EXPECT_EQ(notados,
            (std::vector<std::string>{"prueba_calla", "prueba_caratula", "prueba_de_mas", "prueba_tabla_nueva"}))
      << ::testing::PrintToString(r);
}

// What the categories and the playlists announce, on the wire, when run for real.
TEST(Cambios, CategoriasYListasAnuncianLoQueCambian) {
  ContextoPrueba p;
  Estacion estacion(*p.ctx);
  const int64_t baladas = estacion.categoria("Baladas");
  estacion.canciones(baladas, 3, "Balada");
  const int64_t lista = p.ok("crear_lista_reproduccion", {{"nombre", "Tarde"}})[0]["id"].get<int64_t>();
  p.ok("guardar_formato_lista", {{"id", lista}, {"formato", {{"filas", {{{"categoria_id", baladas}, {"cantidad", 2}}}}}}});
  p.ok("guardar_lista_programada",
       {{"programada",
         {{"id", nullptr}, {"lista_id", lista}, {"fecha", "2031-03-04"}, {"hora", "10:00:00"}, {"salida", nullptr},
          {"modo", "meter"}, {"en_punto", false}, {"salida_en_punto", false}}}});
  struct Caso {
    const char* nombre;
    json args;
    std::vector<std::string> anuncia;
  };
  const Caso casos[] = {
      {"guardar_categoria",
       {{"id", baladas}, {"nombre", "Baladas"}, {"clase", "musica"}, {"color", "#3d8bff"}, {"mezclaSeg", 1.5}},
       {"biblioteca"}},
      {"llenar_formato_lista", {{"id", lista}, {"offsetMin", 0}}, {"listas"}},
      {"eliminar_lista_reproduccion", {{"id", lista}}, {"listas", "programadas"}},
      {"eliminar_categoria", {{"id", baladas}}, {"biblioteca"}},
  };
  // Each command's announcements follow its answer; they arrive in the order the commands ran.
  const std::vector<std::string> preparacion{"listas", "listas", "programadas"};
  ASSERT_TRUE(esperar([&] { return cambios(*p.eventos) == preparacion; })) << ::testing::PrintToString(cambios(*p.eventos));
  std::vector<std::string> esperados = preparacion;
  for (const auto& caso : casos) {
    p.ok(caso.nombre, caso.args);
    esperados.insert(esperados.end(), caso.anuncia.begin(), caso.anuncia.end());
    EXPECT_TRUE(esperar([&] { return cambios(*p.eventos) == esperados; }))
        << caso.nombre << ": " << ::testing::PrintToString(cambios(*p.eventos));
    esperados = cambios(*p.eventos);
  }
  EXPECT_EQ(p.ok("obtener_listas_programadas"), json::array());
}

// The running order edited through any command reaches every page.
TEST(Cambios, LasEdicionesDeLaPautaSeAnuncian) {
  ContextoPrueba p;
  json fila = {{"hora", "10:00:00"}, {"titulo", "Noticias"}, {"artista", ""}, {"categoria", "Programa"},
               {"tipo", "manual"},    {"modoTransicion", "esperar_fin"}};
  p.ok("crear_item_pauta", fila);
  auto filas = p.ok("obtener_pauta");
  ASSERT_EQ(filas.size(), 1u);
  p.ok("aplicar_cambios_pauta", {{"eliminar", {filas[0].at("id")}}, {"horas", json::array()}, {"nuevos", json::array()}});
  EXPECT_TRUE(esperar([&] { return cambios(*p.eventos) == std::vector<std::string>{"pauta", "pauta"}; }));
}

}  // namespace orquil::prueba
