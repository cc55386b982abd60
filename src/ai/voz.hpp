#pragma once
// Spoken audios made from a text: the voice table, the voice settings, the speech from Azure, the
// maker's service or the built-in voice, the file in the operator's Documents folder, the usage
// record, and filing such an audio into the library.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

struct VozDisponible {
  const char* id;
  const char* nombre;
  const char* pais;
  const char* genero;
};

const std::vector<VozDisponible>& voces_disponibles();
bool es_voz_conocida(const std::string& voz);

struct ConfigVozGuardada {
  std::string proveedor;
  std::string region;
};
// Empty texts when the document is absent or unreadable.
ConfigVozGuardada leer_config_voz(Bd& bd);

inline constexpr const char* kClaveVozAzure = "voz_key_azure";

// "azure", "local" (the built-in voice) or "talleresondia". An empty choice speaks locally when the
// maker's service has no address in this build, so such a build never fails every generation.
std::string proveedor_voz_efectivo(const ConfigVozGuardada& c);

std::string armar_ssml(const std::string& texto, const std::string& voz, int velocidad);

// The Azure endpoint for a checked region: the build's base, or ORQUIL_VOZ_AZURE_URL (https, or
// http to a numeric loopback address), with "{region}" replaced, then "/cognitiveservices/v1".
std::string url_voz_azure(const std::string& region);

// The output file's base name: letters, digits and '-' of the title (else of the text), other
// characters as single blanks, at most 50 characters; "Voz" when nothing is left.
std::string nombre_base_voz(const std::string& titulo, const std::string& texto);

// Documents/ORQUIL/Voces IA; the data folder's "voces" when there is no Documents folder.
std::filesystem::path carpeta_voces(const std::filesystem::path& carpeta_datos);

struct VozObtenida {
  std::string mp3;
  double costo = 0;
  std::optional<double> saldo;
};
Resultado<VozObtenida> pedir_voz_azure(const std::string& clave, const std::string& region, const std::string& texto,
                                       const std::string& voz, int velocidad);
Resultado<VozObtenida> pedir_voz_credito(const std::filesystem::path& carpeta_datos, const std::string& texto,
                                         const std::string& voz, int velocidad);

void registrar_comandos_voz(TablaComandos& t);

}  // namespace orquil
