#pragma once
// Cover pictures chosen by the operator: any JPEG, PNG, WebP, GIF or BMP (recognised by content,
// never by the file name), brought down to at most 800 x 800 and stored as one baseline JPEG.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

inline constexpr const char* kImagenIlegible = "Esa imagen no se puede leer. Usa una foto JPG, PNG o WEBP.";

// 8-bit RGB, rows top to bottom, no padding.
struct ImagenRgb {
  int ancho = 0;
  int alto = 0;
  std::vector<uint8_t> pixeles;
};

enum class FormatoImagen { Desconocido, Jpeg, Png, Gif, WebP, Bmp };

// Looks at no more than the first 16 bytes.
FormatoImagen reconocer_formato_imagen(std::string_view inicio);

// Decodes a whole picture to RGB (grey spread over three channels, alpha dropped without blending,
// deeper samples scaled to 8 bits). Any failure, or a picture that would need more than 512 MiB to
// decode, answers kImagenIlegible.
Resultado<ImagenRgb> decodificar_imagen(std::string_view bytes);

// The size a cover is kept at: at most 800 on each side, proportions kept, each side at least 1.
std::pair<int, int> medida_caratula(int ancho, int alto);

// Separable Lanczos (support 3) resampling; the kernel widens when reducing.
ImagenRgb redimensionar_lanczos3(const ImagenRgb& origen, int ancho, int alto);

// Baseline JFIF 1.2 JPEG, quality 88, no chroma subsampling, standard Huffman tables.
Resultado<std::string> codificar_jpeg(const ImagenRgb& imagen);

// Reads the image file and answers the JPEG bytes of the cover to store.
Resultado<std::string> preparar_caratula(const std::string& ruta_imagen);

}  // namespace orquil
