#pragma once
// FFmpeg (decoding, resampling, picture scaling) opened on first use: see core/biblioteca_diferida.
// Code that decodes calls `cargar_ffmpeg()` once before its first FFmpeg call and then `ff().x(...)`
// instead of `x(...)`; the headers stay for the types, constants and inline helpers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "core/biblioteca_diferida.hpp"

namespace orquil {

#define ORQUIL_FUNCIONES_FFMPEG(F)                                                                        \
  F(av_channel_layout_check) F(av_channel_layout_copy) F(av_channel_layout_default)                       \
  F(av_channel_layout_from_mask) F(av_channel_layout_uninit) F(av_frame_alloc) F(av_frame_free)           \
  F(av_frame_unref) F(av_free) F(av_freep) F(av_image_get_buffer_size) F(av_log_set_level) F(av_malloc)   \
  F(av_match_list) F(av_pix_fmt_desc_get) F(av_rescale_q) F(av_strdup) F(av_strerror)                    \
  F(av_new_packet) F(av_packet_alloc) F(av_packet_free) F(av_packet_unref) F(avcodec_alloc_context3)      \
  F(avcodec_default_get_buffer2) F(avcodec_find_decoder) F(avcodec_flush_buffers) F(avcodec_free_context) \
  F(avcodec_open2) F(avcodec_parameters_to_context) F(avcodec_receive_frame) F(avcodec_send_packet)       \
  F(av_find_best_stream) F(av_probe_input_buffer2) F(av_read_frame) F(av_seek_frame)                      \
  F(avformat_alloc_context) F(avformat_close_input) F(avformat_find_stream_info) F(avformat_open_input)   \
  F(avformat_seek_file) F(avio_alloc_context) F(avio_context_free) F(avio_feof) F(swr_alloc_set_opts2)    \
  F(swr_convert) F(swr_free) F(swr_get_out_samples) F(swr_init) F(swr_set_matrix) F(sws_freeContext)      \
  F(sws_getCoefficients) F(sws_getContext) F(sws_scale) F(sws_setColorspaceDetails)

ORQUIL_TABLA_DIFERIDA(FuncionesFfmpeg, ORQUIL_FUNCIONES_FFMPEG)

// The libraries this build's headers describe, dependencies first.
#define ORQUIL_SONAMES_FFMPEG                                          \
  {                                                                    \
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),             \
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), \
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),       \
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),       \
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)      \
  }

// Error: "No se pudo cargar la biblioteca de audio y video libavcodec.so.59: ...".
inline Resultado<const FuncionesFfmpeg*> cargar_ffmpeg() {
  return cargar_tabla<FuncionesFfmpeg>("de audio y video", ORQUIL_SONAMES_FFMPEG);
}

// Only after cargar_ffmpeg() succeeded (anything holding an FFmpeg object was made after it did).
inline const FuncionesFfmpeg& ff() { return tabla_cargada<FuncionesFfmpeg>(); }

}  // namespace orquil
