// Pages learn of changes they did not make: a command registered with what it changes announces
// it once it has succeeded, and never when it failed.
#include <map>

#include "apoyo.hpp"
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

// Every command of the program with what it must announce; a command that changes nothing other
// pages keep a copy of is listed with nothing. A new command fails here until it is listed.
TEST(Cambios, CadaComandoAnunciaLoQueCambia) {
  const std::vector<std::string> nada;
  const std::vector<std::string> pauta{"pauta"}, listas{"listas"}, programadas{"programadas"},
      biblioteca{"biblioteca"}, ajustes{"ajustes"};
  const std::map<std::string, std::vector<std::string>> esperado = {
      // Today's running order.
      {"obtener_pauta", nada},
      {"crear_item_pauta", pauta},
      {"actualizar_item_pauta", pauta},
      {"eliminar_item_pauta", pauta},
      {"intercambiar_hora_pauta", pauta},
      {"aplicar_cambios_pauta", pauta},
      {"generar_pauta_desde_plantilla", pauta},
      {"aplicar_pauta_generada", pauta},
      {"obtener_plantilla", nada},
      {"crear_item_plantilla", nada},
      {"actualizar_item_plantilla", nada},
      {"eliminar_item_plantilla", nada},
      // Playlists and their schedules: a deleted playlist takes its pending schedules with it.
      {"obtener_listas_reproduccion", nada},
      {"crear_lista_reproduccion", listas},
      {"renombrar_lista_reproduccion", listas},
      {"eliminar_lista_reproduccion", {"listas", "programadas"}},
      {"guardar_items_lista_reproduccion", listas},
      {"guardar_formato_lista", listas},
      {"llenar_formato_lista", listas},
      {"obtener_listas_programadas", nada},
      {"guardar_lista_programada", programadas},
      {"eliminar_lista_programada", programadas},
      {"marcar_lista_programada", programadas},
      // The library: songs carry their category's name, class and mix time.
      {"obtener_biblioteca", nada},
      {"obtener_caratula", nada},
      {"obtener_forma_onda", nada},
      {"obtener_canciones_carpeta", nada},
      {"duracion_archivo", nada},
      {"importar_rutas", biblioteca},
      {"escanear_carpeta", biblioteca},
      {"actualizar_carpeta_biblioteca", biblioteca},
      {"editar_canciones", biblioteca},
      {"guardar_puntos_cancion", biblioteca},
      {"quitar_canciones_biblioteca", biblioteca},
      {"reanalizar_cancion", biblioteca},
      // Run by every page at its start; the page that ran them reloads when they changed something.
      {"analizar_biblioteca", nada},
      {"completar_etiquetas_biblioteca", nada},
      {"crear_mp3_editado", biblioteca},
      {"guardar_voz_en_musica", biblioteca},
      {"asegurar_cancion_hora", biblioteca},
      {"obtener_categorias", nada},
      {"guardar_categoria", biblioteca},
      {"eliminar_categoria", biblioteca},
      {"revisar_canciones", nada},
      {"poner_caratula", nada},  // the cover is read on its own, never with the song
      {"guardar_datos_en_archivo", nada},
      // Settings documents.
      {"obtener_config_app", nada},
      {"guardar_config_app", ajustes},
      {"obtener_config_pisadores", nada},
      {"guardar_config_pisadores", ajustes},
      // Planning, final logs and traffic: read from the program whenever a screen opens.
      {"obtener_rejilla", nada},
      {"guardar_rejilla_semana", nada},
      {"guardar_rejilla_fecha", nada},
      {"obtener_clocks", nada},
      {"guardar_clock", nada},
      {"eliminar_clock", nada},
      {"obtener_eventos", nada},
      {"guardar_evento", nada},
      {"eliminar_evento", nada},
      {"obtener_programas", nada},
      {"guardar_programa", nada},
      {"eliminar_programa", nada},
      {"obtener_reglas_rotacion", nada},
      {"guardar_reglas_rotacion", nada},
      {"elegir_por_reglas", nada},
      {"ordenar_por_reglas", nada},
      {"revisar_con_reglas", nada},
      {"obtener_exposicion", nada},
      {"registrar_historial", nada},
      {"obtener_historial", nada},
      {"obtener_resumen_dia", nada},
      {"obtener_fechas_con_historial", nada},
      {"obtener_log_final", nada},
      {"listar_logs_finales", nada},
      {"aprobar_log_final", nada},
      {"guardar_log_final", nada},
      {"validar_log_final", nada},
      {"generar_log_final", nada},
      {"autocorregir_log_final", nada},
      {"simular_programacion", nada},
      {"comparar_escenario", nada},
      {"obtener_clientes", nada},
      {"guardar_cliente", nada},
      {"eliminar_cliente", nada},
      {"obtener_plantillas_corte", nada},
      {"guardar_plantilla_corte", nada},
      {"eliminar_plantilla_corte", nada},
      {"obtener_campanas", nada},
      {"guardar_campana", nada},
      {"eliminar_campana", nada},
      {"armar_cortes_hoy", nada},
      {"reporte_comercial", nada},
      // Users, sessions and the audit.
      {"obtener_usuarios", nada},
      {"crear_usuario", nada},
      {"editar_usuario", nada},
      {"cambiar_pin_usuario", nada},
      {"eliminar_usuario", nada},
      {"entrar_usuario", nada},
      {"salir_usuario", nada},
      {"recuperar_admin", nada},
      {"anotar_en_registro", nada},
      {"obtener_registro_usuarios", nada},
      // AI, voices and the weather.
      {"ia_chat", nada},
      {"ia_ubicar_elementos", nada},
      {"ia_escribir_locucion", nada},
      {"generar_pauta_con_ia", nada},
      {"anotar_ia_registro", nada},
      {"obtener_ia_registro", nada},
      {"marcar_ia_deshecho", nada},
      {"probar_ia", nada},
      {"listar_modelos_ia", nada},
      {"claves_ia_guardadas", nada},
      {"guardar_api_key_ia", nada},
      {"guardar_api_key_anthropic", nada},
      {"tiene_api_key_anthropic", nada},
      {"fijar_zona_horaria", nada},
      {"obtener_gasto_ia", nada},
      {"saldo_credito_ia", nada},
      {"guardar_token_credito", nada},
      {"generar_voz", nada},
      {"estado_voz", nada},
      {"voces_disponibles", nada},
      {"guardar_clave_voz", nada},
      {"componer_hora", nada},
      {"revisar_voz_hora", nada},
      {"guardar_ciudad_clima", nada},
      {"obtener_ciudad_clima", nada},
      // On air: the audio engine, inputs, relays, streaming and the controller role.
      {"reproducir_audio", nada},
      {"cruzar_a_cancion", nada},
      {"pausar_audio", nada},
      {"reanudar_audio", nada},
      {"detener_audio", nada},
      {"volumen_audio", nada},
      {"saltar_audio", nada},
      {"bajar_musica_audio", nada},
      {"volumen_transmision", nada},
      {"disparar_cartucho", nada},
      {"detener_cartucho", nada},
      {"cartuchos_sonando", nada},
      {"listar_tarjetas_audio", nada},
      {"elegir_salida_audio", nada},
      {"preescuchar", nada},
      {"detener_preescucha", nada},
      {"elegir_tarjeta_preescucha", nada},
      {"volumen_preescucha", nada},
      {"encender_microfono", nada},
      {"apagar_microfono", nada},
      {"ajustar_microfono", nada},
      {"nivel_microfono", nada},
      {"iniciar_retransmision", nada},
      {"detener_retransmision", nada},
      {"estado_retransmision", nada},
      {"volumen_retransmision_entrada", nada},
      {"iniciar_medidor", nada},
      {"nivel_medidor", nada},
      {"detener_medidor", nada},
      {"probar_retransmision", nada},
      {"iniciar_streaming", nada},
      {"detener_streaming", nada},
      {"obtener_eventos_streaming", nada},
      {"actualizar_titulo_streaming", nada},
      {"obtener_oyentes", nada},
      {"kadu_iniciar_sesion", nada},
      {"kadu_listar_streamings", nada},
      {"kadu_conectar_streaming", nada},
      {"kadu_cerrar_sesion", nada},
      {"renovar_control", nada},
      {"tomar_control", nada},
      {"soltar_control", nada},
      {"estado_control", nada},
      {"publicar_al_aire", nada},
      {"obtener_al_aire", nada},
      // The rest of the program.
      {"buscar_version_nueva", nada},
      {"guardar_texto_en_archivo", nada},
  };
  ContextoPrueba p;
  std::vector<std::string> sin_lista;
  for (const auto& nombre : p.ctx->tabla().nombres()) {
    auto it = esperado.find(nombre);
    if (it == esperado.end()) {
      sin_lista.push_back(nombre);
      continue;
    }
    EXPECT_EQ(p.ctx->tabla().buscar(nombre)->cambios, it->second) << nombre;
  }
  EXPECT_EQ(sin_lista, std::vector<std::string>{}) << "commands that this table does not list";
  for (const auto& [nombre, _] : esperado) EXPECT_NE(p.ctx->tabla().buscar(nombre), nullptr) << nombre;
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
