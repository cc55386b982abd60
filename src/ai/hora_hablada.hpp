#pragma once
// The time said on air with the station's own recorded pieces: one folder of short MP3s per voice
// (hour, hour "en punto", minute, second), joined byte-wise into one file per announcement.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

class Contexto;

struct VozHora {
  std::string id, nombre, carpeta;
  uint32_t desde = 0, hasta = 24;
  bool activa = true;
};

struct ConfigHoraBackend {
  std::vector<VozHora> voces;
  std::string decir = "minutos";
  std::string eleccion, voz_fija;
};

// Anything that is not a well-formed document of this shape reads as the defaults (no voices).
ConfigHoraBackend leer_config_hora(const std::string& texto);

enum TipoPieza : int { kHora = 0, kHoraEnPunto = 1, kMinuto = 2, kSegundo = 3 };

struct PiezaHora {
  int tipo = kHora;
  uint32_t numero = 0;
  std::string ruta;
};

struct PiezasHora {
  std::vector<PiezaHora> piezas;
  uint32_t otros = 0, no_mp3 = 0;
};

Resultado<PiezasHora> leer_piezas_hora(const std::string& carpeta);
std::vector<VozHora> filtrar_voces_por_hora(const std::vector<VozHora>& voces, uint32_t hora);
const PiezaHora* buscar_pieza_hora(const std::vector<PiezaHora>& p, uint32_t hora, uint32_t hora12);
const PiezaHora* buscar_pieza_en_punto(const std::vector<PiezaHora>& p, uint32_t hora, uint32_t hora12);

// The audio bytes of an MP3 piece without its ID3v2 (header, body, footer) and ID3v1 tags.
std::string_view sin_etiquetas_id3(std::string_view bytes);

struct AudioHora {
  std::string ruta;
  double duracion = 0;
  std::string voz;
  std::vector<std::string> partes;
};
void to_json(json& j, const AudioHora& a);

Resultado<AudioHora> armar_audio_hora(Contexto& ctx, uint32_t hora, uint32_t minuto, uint32_t segundo,
                                      const std::optional<std::string>& voz_id);

void registrar_comandos_hora_hablada(TablaComandos& t);

}  // namespace orquil
