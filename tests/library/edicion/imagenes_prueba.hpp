/*
 * Builds small encoded pictures in memory for tests. The caller gives a format, a size and a
 * function that returns the colour of each pixel; the pixels are collected as RGBA, converted to
 * the layout the encoder wants and returned as the bytes of a finished image. An unknown format, a
 * missing encoder, an encoder that does not open or an empty result throws.
 */
#pragma once
// Pictures made by the tests with FFmpeg's own encoders, from an RGBA function of (x, y).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/imagen_caratula.hpp"

namespace orquil::prueba {

using Rgba = std::array<uint8_t, 4>;
using Pintor = std::function<Rgba(int x, int y)>;

inline std::string codificar_imagen(FormatoImagen formato, int w, int h, const Pintor& pintar) {
  const char* nombre = nullptr;
  AVPixelFormat pf = AV_PIX_FMT_NONE;
  switch (formato) {
    case FormatoImagen::Png: nombre = "png"; pf = AV_PIX_FMT_RGBA; break;
    case FormatoImagen::Bmp: nombre = "bmp"; pf = AV_PIX_FMT_BGR24; break;
    case FormatoImagen::Gif: nombre = "gif"; pf = AV_PIX_FMT_RGB8; break;
    case FormatoImagen::WebP: nombre = "libwebp"; pf = AV_PIX_FMT_BGRA; break;
    case FormatoImagen::Jpeg: nombre = "mjpeg"; pf = AV_PIX_FMT_YUVJ444P; break;
    default: throw std::runtime_error("formato de prueba desconocido");
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(nombre);
  if (!codec) throw std::runtime_error(std::string("sin codificador ") + nombre);
  AVCodecContext* cc = avcodec_alloc_context3(codec);
  cc->width = w;
  cc->height = h;
  cc->pix_fmt = pf;
  cc->time_base = {1, 25};
  cc->color_range = AVCOL_RANGE_JPEG;
  // Lossless, so the decoded pixels can be compared with the painted ones; normal WebP compression
  // would shift them.
  if (formato == FormatoImagen::WebP) av_opt_set_int(cc->priv_data, "lossless", 1, 0);
  if (formato == FormatoImagen::Jpeg) {
    cc->flags |= AV_CODEC_FLAG_QSCALE;
    // Fixed quantizer 2, expressed in FFmpeg's lambda units; a low value keeps the JPEG close to
    // the painted colours.
    cc->global_quality = FF_QP2LAMBDA * 2;
  }
  if (avcodec_open2(cc, codec, nullptr) < 0) throw std::runtime_error("no abre el codificador");

  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgba p = pintar(x, y);
      // Four bytes per pixel, row after row: with a width of 10, pixel (3, 2) starts at (2 x 10 +
      // 3) x 4 = 92.
      std::copy(p.begin(), p.end(), rgba.begin() + (size_t(y) * size_t(w) + size_t(x)) * 4);
    }
  AVFrame* f = av_frame_alloc();
  f->width = w;
  f->height = h;
  f->format = pf;
  f->color_range = AVCOL_RANGE_JPEG;
  av_frame_get_buffer(f, 0);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, pf, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {rgba.data(), nullptr, nullptr, nullptr};
  int pasos[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, src, pasos, 0, h, f->data, f->linesize);
  sws_freeContext(sws);
  f->pts = 0;

  std::string out;
  AVPacket* pkt = av_packet_alloc();
  avcodec_send_frame(cc, f);
  // The empty frame tells the encoder that no more input follows, so it releases any packet it
  // still holds.
  avcodec_send_frame(cc, nullptr);
  while (avcodec_receive_packet(cc, pkt) == 0) {
    out.append(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&cc);
  if (out.empty()) throw std::runtime_error("la imagen de prueba quedó vacía");
  return out;
}

}  // namespace orquil::prueba
