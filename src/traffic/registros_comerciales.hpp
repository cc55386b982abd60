#pragma once
// Advertisers, their campaigns and the break templates: the records as the page sends and reads
// them, and the readers of their tables shared by the commands, the status, the break builder and
// the report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/campos_registro.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"
#include "scheduling/dias_semana.hpp"

namespace orquil {

struct Cliente {
  std::optional<int64_t> id;
  std::string nombre;
  std::string empresa, contacto, telefono, correo, notas;
  bool activo = true;
};

struct Campana {
  std::optional<int64_t> id;
  int64_t cliente_id = 0;
  std::string nombre;
  std::string fecha_inicio, fecha_fin;  // YYYY-MM-DD, both days included
  std::vector<int64_t> dias;            // 0 = Sunday .. 6 = Saturday; empty = every day
  int64_t hora_desde = 0;               // the window is hora_desde:00 up to hora_hasta:00
  int64_t hora_hasta = 24;
  int64_t por_dia = 0;  // 0 = no daily target
  int64_t total = 0;    // 0 = no contracted total
  std::string posicion = "cualquiera";
  int64_t prioridad = 1;
  std::vector<int64_t> audios;  // in the order of rotation
  bool activa = true;
  std::string notas;
};

struct PlantillaCorte {
  std::optional<int64_t> id;
  std::string nombre;
  int64_t duracion_max_seg = 0;  // 0 = no length limit
  int64_t max_comerciales = 0;   // 0 = no count limit
  std::optional<int64_t> apertura_id;
  std::optional<int64_t> cierre_id;
  std::string color;
};

// Each record's fields, in the order of its members, its row and its argument.
inline constexpr auto kCamposCliente = std::tuple{
    campo("id", &Cliente::id, Lectura::Opcional),
    campo("nombre", &Cliente::nombre),
    campo("empresa", &Cliente::empresa, Lectura::ConDefecto),
    campo("contacto", &Cliente::contacto, Lectura::ConDefecto),
    campo("telefono", &Cliente::telefono, Lectura::ConDefecto),
    campo("correo", &Cliente::correo, Lectura::ConDefecto),
    campo("notas", &Cliente::notas, Lectura::ConDefecto),
    campo("activo", &Cliente::activo, Lectura::ConDefecto),
};
inline constexpr auto kCamposCampana = std::tuple{
    campo("id", &Campana::id, Lectura::Opcional),
    campo("cliente_id", &Campana::cliente_id),
    campo("nombre", &Campana::nombre),
    campo("fecha_inicio", &Campana::fecha_inicio),
    campo("fecha_fin", &Campana::fecha_fin),
    campo<FormaDias>("dias", &Campana::dias, Lectura::ConDefecto),
    campo("hora_desde", &Campana::hora_desde, Lectura::ConDefecto),
    campo("hora_hasta", &Campana::hora_hasta, Lectura::ConDefecto),
    campo("por_dia", &Campana::por_dia, Lectura::ConDefecto),
    campo("total", &Campana::total, Lectura::ConDefecto),
    campo("posicion", &Campana::posicion, Lectura::ConDefecto),
    campo("prioridad", &Campana::prioridad, Lectura::ConDefecto),
    campo("audios", &Campana::audios, Lectura::ConDefecto).fuera_de_fila(),  // campana_audios
    campo("activa", &Campana::activa, Lectura::ConDefecto),
    campo("notas", &Campana::notas, Lectura::ConDefecto),
};
inline constexpr auto kCamposPlantillaCorte = std::tuple{
    campo("id", &PlantillaCorte::id, Lectura::Opcional),
    campo("nombre", &PlantillaCorte::nombre),
    campo("duracion_max_seg", &PlantillaCorte::duracion_max_seg, Lectura::ConDefecto),
    campo("max_comerciales", &PlantillaCorte::max_comerciales, Lectura::ConDefecto),
    campo("apertura_id", &PlantillaCorte::apertura_id, Lectura::Opcional),
    campo("cierre_id", &PlantillaCorte::cierre_id, Lectura::Opcional),
    campo("color", &PlantillaCorte::color, Lectura::ConDefecto),
};

inline constexpr const char* kColorCortePorDefecto = "#e5a50a";

// Object by name or array in key order; missing optional members take their defaults, a member of
// the wrong JSON type refuses the record.
void from_json(const json& j, Cliente& c);
void from_json(const json& j, Campana& c);
void from_json(const json& j, PlantillaCorte& p);

json cliente_a_json(const Cliente& c);
json campana_a_json(const Campana& c);
json plantilla_corte_a_json(const PlantillaCorte& p);
json serializar_clientes(const std::vector<Cliente>& lista);
json serializar_plantillas_corte(const std::vector<PlantillaCorte>& lista);

// Readers: rows that cannot be read into their record are left out.
// Clients by name without regard to case.
Resultado<std::vector<Cliente>> leer_clientes(Bd& bd);
// Campaigns by fecha_fin descending, then name without regard to case, each with its audios.
Resultado<std::vector<Campana>> leer_campanas(Bd& bd);
// Templates by name without regard to case.
Resultado<std::vector<PlantillaCorte>> leer_plantillas_corte(Bd& bd);

// Rows of `clientes` with that id.
Resultado<int64_t> existe_cliente(Bd& bd, int64_t cliente_id);

}  // namespace orquil
