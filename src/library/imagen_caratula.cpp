/*
 * Turns a picture file into the JPEG bytes of a cover. preparar_caratula drives the path: it reads
 * the file into memory, decodificar_imagen picks an FFmpeg decoder from the leading bytes and gets
 * packed RGB through a_rgb, medida_caratula chooses the final size, redimensionar_lanczos3
 * resamples to it, and codificar_jpeg compresses the result with libjpeg. FFmpeg is reached
 * through the function table ff(), so cargar_ffmpeg has to succeed before any decoding step, and
 * the smart pointer deleters go through the same table. Failures travel back as Resultado errors;
 * libjpeg's own are turned into one by a long jump.
 */
#include "library/imagen_caratula.hpp"

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "audio/ffmpeg_diferido.hpp"
#include "core/errores_sistema.hpp"

namespace orquil {

namespace {

constexpr int kLadoMaximo = 800;
// Caps both the bytes read from the file and the buffer of the decoded picture.
constexpr int64_t kMemoriaMaxima = int64_t(512) << 20;

template <class T, auto Liberar>  // Liberar: the member of FuncionesFfmpeg that frees a T
struct Liberador {
  // These free functions take the address of the pointer in order to null it; here that is only
  // the deleter's own parameter.
  void operator()(T* p) const { (ff().*Liberar)(&p); }
};
using CodecCtx = std::unique_ptr<AVCodecContext, Liberador<AVCodecContext, &FuncionesFfmpeg::avcodec_free_context>>;
using Cuadro = std::unique_ptr<AVFrame, Liberador<AVFrame, &FuncionesFfmpeg::av_frame_free>>;
using Paquete = std::unique_ptr<AVPacket, Liberador<AVPacket, &FuncionesFfmpeg::av_packet_free>>;

struct LiberarSws {
  void operator()(SwsContext* s) const { ff().sws_freeContext(s); }
};

// The decoder asks for its picture buffer here first, so an absurd size is refused before any
// memory is taken.
int pedir_buffer_acotado(AVCodecContext* cc, AVFrame* f, int flags) {
  // Alignment 1 gives the size without row padding, and a negative result means the format or
  // dimensions are invalid. At 4 bytes per pixel, 16384 x 8192 comes to exactly 536870912 bytes
  // and is still accepted.
  int bytes = ff().av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
  if (bytes < 0 || int64_t(bytes) > kMemoriaMaxima) return AVERROR(ENOMEM);
  return ff().avcodec_default_get_buffer2(cc, f, flags);
}

AVCodecID codec_de(FormatoImagen f) {
  switch (f) {
    case FormatoImagen::Jpeg: return AV_CODEC_ID_MJPEG;
    case FormatoImagen::Png: return AV_CODEC_ID_PNG;
    case FormatoImagen::Gif: return AV_CODEC_ID_GIF;
    case FormatoImagen::WebP: return AV_CODEC_ID_WEBP;
    case FormatoImagen::Bmp: return AV_CODEC_ID_BMP;
    // An unrecognised format finds no decoder, which decodificar_imagen answers with
    // kImagenIlegible.
    default: return AV_CODEC_ID_NONE;
  }
}

// JPEG pictures come in the full-range "J" formats; naming the range explicitly keeps the
// converter from guessing (and from complaining about deprecated formats).
AVPixelFormat sin_rango_j(AVPixelFormat f, bool& completo) {
  completo = true;
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: completo = false; return f;
  }
}

// Converts the pixel format only; width and height stay as decoded.
Resultado<ImagenRgb> a_rgb(const AVFrame* f) {
  bool completo = false;
  AVPixelFormat formato = sin_rango_j(static_cast<AVPixelFormat>(f->format), completo);
  // A frame can also declare full range while using an ordinary format, so either sign is enough.
  if (f->color_range == AVCOL_RANGE_JPEG) completo = true;
  std::unique_ptr<SwsContext, LiberarSws> sws(ff().sws_getContext(
      f->width, f->height, formato, f->width, f->height, AV_PIX_FMT_RGB24,
      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
  if (!sws) return fallo(kImagenIlegible);
  const AVPixFmtDescriptor* d = ff().av_pix_fmt_desc_get(formato);
  // Only colour stored as luma and chroma needs a matrix and a range. RGB, palette and grey
  // pictures (fewer than three components) keep the converter's defaults.
  if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) && d->nb_components >= 3) {
    const int* coef = ff().sws_getCoefficients(SWS_CS_ITU601);
    // The output range is always full; brightness 0 with contrast and saturation at 1 << 16 (1.0
    // in 16.16 fixed point) leaves the levels alone.
    ff().sws_setColorspaceDetails(sws.get(), coef, completo ? 1 : 0, coef, 1, 0, 1 << 16, 1 << 16);
  }
  ImagenRgb img;
  img.ancho = f->width;
  img.alto = f->height;
  img.pixeles.resize(size_t(f->width) * size_t(f->height) * 3);
  uint8_t* destino[4] = {img.pixeles.data(), nullptr, nullptr, nullptr};
  int pasos[4] = {f->width * 3, 0, 0, 0};
  if (ff().sws_scale(sws.get(), f->data, f->linesize, 0, f->height, destino, pasos) != f->height)
    return fallo(kImagenIlegible);
  return img;
}

// Lanczos kernel with support 3: sinc(x) * sinc(x / 3) inside |x| < 3.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= 3.0) return 0.0;
  // The formula would be 0 / 0 at the centre, where its limit is 1.
  if (x < 1e-12) return 1.0;
  double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Pesos {
  int primero = 0;
  std::vector<double> w;
};

// For each output sample, the input samples it draws from and their weights (summing to 1).
std::vector<Pesos> pesos_lanczos(int entrada, int salida) {
  double factor = double(entrada) / double(salida);
  // When reducing, the kernel stretches by the reduction factor so that no input sample is
  // skipped; when enlarging it keeps its natural width.
  double escala = std::max(factor, 1.0);
  double soporte = 3.0 * escala;
  std::vector<Pesos> todos(static_cast<size_t>(salida));
  for (int o = 0; o < salida; ++o) {
    // Pixel centres lie at half positions. Going from 1600 to 800, output 10 has its centre at
    // 10.5 * 2 - 0.5 = 20.5 and a support of 6, so it draws from inputs 15 to 26.
    double centro = (o + 0.5) * factor - 0.5;
    int ini = std::max(0, int(std::floor(centro - soporte)) + 1);
    int fin = std::min(entrada - 1, int(std::ceil(centro + soporte)) - 1);
    // An empty range falls back to the nearest input sample, so each output has at least one
    // weight.
    if (fin < ini) ini = fin = std::clamp(int(std::lround(centro)), 0, entrada - 1);
    Pesos& p = todos[size_t(o)];
    p.primero = ini;
    double suma = 0;
    for (int j = ini; j <= fin; ++j) {
      double w = lanczos3((j - centro) / escala);
      p.w.push_back(w);
      suma += w;
    }
    if (suma == 0) {
      p.w.assign(p.w.size(), 1.0 / double(p.w.size()));
    } else {
      // Near the borders part of the kernel is cut off; without this division a flat colour would
      // change brightness there.
      for (double& w : p.w) w /= suma;
    }
  }
  return todos;
}

// The kernel has negative lobes, so sums can overshoot: 258.4 becomes 255 and -3.2 becomes 0,
// where a bare cast would wrap around.
uint8_t a_byte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

struct ErrorJpeg {
  // Must stay the first member: libjpeg only knows this part, and salir_jpeg casts its address
  // back to the whole ErrorJpeg.
  jpeg_error_mgr base;
  std::jmp_buf salto;
  char mensaje[JMSG_LENGTH_MAX];
};

// libjpeg requires its error_exit not to return. The message is formatted first, while the error
// details are at hand, and control then jumps to the setjmp in codificar_jpeg.
void salir_jpeg(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorJpeg*>(c->err);
  c->err->format_message(c, e->mensaje);
  std::longjmp(e->salto, 1);
}

}  // namespace

FormatoImagen reconocer_formato_imagen(std::string_view s) {
  s = s.substr(0, 16);
  auto empieza = [&](std::string_view m) { return s.size() >= m.size() && s.substr(0, m.size()) == m; };
  if (empieza("\xFF\xD8\xFF")) return FormatoImagen::Jpeg;
  if (empieza("\x89PNG\r\n\x1A\n")) return FormatoImagen::Png;
  if (empieza("GIF87a") || empieza("GIF89a")) return FormatoImagen::Gif;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are not compared.
  if (s.size() >= 12 && s.substr(0, 4) == "RIFF" && s.substr(8, 4) == "WEBP") return FormatoImagen::WebP;
  if (empieza("BM")) return FormatoImagen::Bmp;
  return FormatoImagen::Desconocido;
}

Resultado<ImagenRgb> decodificar_imagen(std::string_view bytes) {
  if (auto av = cargar_ffmpeg(); !av) return fallo(av.error());
  const AVCodec* codec = ff().avcodec_find_decoder(codec_de(reconocer_formato_imagen(bytes)));
  // av_new_packet takes an int and adds padding after the data, so the size must leave room for
  // both.
  if (!codec || bytes.empty() || bytes.size() > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
    return fallo(kImagenIlegible);
  CodecCtx cc(ff().avcodec_alloc_context3(codec));
  Paquete pkt(ff().av_packet_alloc());
  Cuadro cuadro(ff().av_frame_alloc());
  if (!cc || !pkt || !cuadro) return fallo(kImagenIlegible);
  cc->thread_count = 1;
  cc->thread_type = 0;
  // Makes the decoder give up on errors it detects instead of carrying on with a damaged picture.
  cc->err_recognition = AV_EF_EXPLODE;
  cc->get_buffer2 = pedir_buffer_acotado;
  if (ff().avcodec_open2(cc.get(), codec, nullptr) < 0) return fallo(kImagenIlegible);
  if (ff().av_new_packet(pkt.get(), int(bytes.size())) < 0) return fallo(kImagenIlegible);
  std::memcpy(pkt->data, bytes.data(), bytes.size());
  pkt->flags |= AV_PKT_FLAG_KEY;
  if (ff().avcodec_send_packet(cc.get(), pkt.get()) < 0) return fallo(kImagenIlegible);
  // A null packet marks the end of the input, so a decoder that holds frames back releases what it
  // has.
  ff().avcodec_send_packet(cc.get(), nullptr);
  if (ff().avcodec_receive_frame(cc.get(), cuadro.get()) < 0) return fallo(kImagenIlegible);
  if (cuadro->width <= 0 || cuadro->height <= 0 || (cuadro->decode_error_flags != 0))
    return fallo(kImagenIlegible);
  return a_rgb(cuadro.get());
}

std::pair<int, int> medida_caratula(int ancho, int alto) {
  if (ancho <= kLadoMaximo && alto <= kLadoMaximo) return {ancho, alto};
  // The tighter side decides: 3000 x 2000 gives min(0.267, 0.4) and becomes 800 x 533. Smaller
  // pictures have already returned above, so nothing is enlarged.
  double ratio = std::min(double(kLadoMaximo) / ancho, double(kLadoMaximo) / alto);
  // Very thin pictures would round to nothing: 5000 x 1 has a ratio of 0.16, and its height is
  // held at 1.
  int w = std::max(1, int(std::round(ancho * ratio)));
  int h = std::max(1, int(std::round(alto * ratio)));
  return {w, h};
}

ImagenRgb redimensionar_lanczos3(const ImagenRgb& o, int ancho, int alto) {
  if (ancho == o.ancho && alto == o.alto) return o;
  // Horizontal pass into doubles, vertical pass from them: one rounding at the end.
  std::vector<double> medio(size_t(ancho) * size_t(o.alto) * 3);
  // This pass keeps the original height, so medio has o.alto rows of the new width.
  auto ph = pesos_lanczos(o.ancho, ancho);
  for (int y = 0; y < o.alto; ++y) {
    const uint8_t* fila = &o.pixeles[size_t(y) * size_t(o.ancho) * 3];
    double* dst = &medio[size_t(y) * size_t(ancho) * 3];
    for (int x = 0; x < ancho; ++x) {
      const Pesos& p = ph[size_t(x)];
      double r = 0, g = 0, b = 0;
      for (size_t k = 0; k < p.w.size(); ++k) {
        const uint8_t* px = fila + size_t(p.primero + int(k)) * 3;
        r += p.w[k] * px[0];
        g += p.w[k] * px[1];
        b += p.w[k] * px[2];
      }
      dst[size_t(x) * 3] = r;
      dst[size_t(x) * 3 + 1] = g;
      dst[size_t(x) * 3 + 2] = b;
    }
  }
  ImagenRgb r;
  r.ancho = ancho;
  r.alto = alto;
  r.pixeles.resize(size_t(ancho) * size_t(alto) * 3);
  auto pv = pesos_lanczos(o.alto, alto);
  const size_t paso = size_t(ancho) * 3;
  std::vector<double> acum(paso);
  for (int y = 0; y < alto; ++y) {
    const Pesos& p = pv[size_t(y)];
    // Whole rows are added up at once, each times its weight, so acum must start from zero for
    // every output row.
    std::fill(acum.begin(), acum.end(), 0.0);
    for (size_t k = 0; k < p.w.size(); ++k) {
      const double* fila = &medio[size_t(p.primero + int(k)) * paso];
      for (size_t i = 0; i < paso; ++i) acum[i] += p.w[k] * fila[i];
    }
    uint8_t* dst = &r.pixeles[size_t(y) * paso];
    for (size_t i = 0; i < paso; ++i) dst[i] = a_byte(acum[i]);
  }
  return r;
}

Resultado<std::string> codificar_jpeg(const ImagenRgb& img) {
  jpeg_compress_struct c{};
  ErrorJpeg err{};
  unsigned char* salida = nullptr;
  unsigned long largo = 0;
  c.err = jpeg_std_error(&err.base);
  err.base.error_exit = salir_jpeg;
  // Returns 0 when called directly and 1 when salir_jpeg jumps back, so it has to be armed before
  // the first libjpeg call that can fail.
  if (setjmp(err.salto)) {
    jpeg_destroy_compress(&c);
    std::free(salida);
    return fallo(fmt::format("No se pudo preparar la imagen: {}", err.mensaje));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &salida, &largo);
  c.image_width = JDIMENSION(img.ancho);
  c.image_height = JDIMENSION(img.alto);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Reads in_color_space and resets the other parameters, so the settings below must come after
  // it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 88, TRUE);
  for (int i = 0; i < c.num_components; ++i) {
    // The defaults halve the chroma resolution; factors of 1 for every component keep it whole.
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  c.write_JFIF_header = TRUE;
  c.JFIF_major_version = 1;
  c.JFIF_minor_version = 2;
  // Unit 0 makes the densities a mere aspect ratio, here 1:1, with no physical size.
  c.density_unit = 0;
  c.X_density = 1;
  c.Y_density = 1;
  c.optimize_coding = FALSE;
  c.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c, TRUE);
  const size_t paso = size_t(img.ancho) * 3;
  // jpeg_write_scanlines advances next_scanline itself.
  while (c.next_scanline < c.image_height) {
    JSAMPROW fila = const_cast<JSAMPROW>(&img.pixeles[size_t(c.next_scanline) * paso]);
    jpeg_write_scanlines(&c, &fila, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer and its length are final only after jpeg_finish_compress. libjpeg leaves the buffer
  // to the caller, hence the separate free below.
  std::string jpeg(reinterpret_cast<const char*>(salida), largo);
  jpeg_destroy_compress(&c);
  std::free(salida);
  return jpeg;
}

Resultado<std::string> preparar_caratula(const std::string& ruta_imagen) {
  int fd = ::open(ruta_imagen.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fallo(fmt::format("No se pudo abrir la imagen: {}", texto_error_sistema(errno)));
  std::string bytes;
  char trozo[65536];
  bool bien = true;
  while (true) {
    ssize_t n = ::read(fd, trozo, sizeof trozo);
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked before appending, so the string never grows past it. A read error and
    // an oversized file end in the same message.
    if (n < 0 || int64_t(bytes.size()) + n > kMemoriaMaxima) {
      bien = false;
      break;
    }
    if (n == 0) break;
    bytes.append(trozo, size_t(n));
  }
  ::close(fd);
  if (!bien) return fallo(kImagenIlegible);
  auto img = decodificar_imagen(bytes);
  if (!img) return fallo(img.error());
  auto [w, h] = medida_caratula(img->ancho, img->alto);
  return codificar_jpeg(redimensionar_lanczos3(*img, w, h));
}

}  // namespace orquil
