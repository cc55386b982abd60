#pragma once
// Audio files made by the tests themselves: tones and silences as WAV written by code, MP3 through
// LAME, and other formats (FLAC, Ogg Vorbis, AAC in MP4 or ADTS, Opus in WebM, ...) through
// FFmpeg's own encoders. Every helper throws on failure, so a broken fixture fails the test loudly.
// Also the measure of a tone in what the tests record.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orquil::prueba {

// Amplitude of `hz` in a window of a mono signal (Goertzel): how loud one tone sounds in what was
// played, whatever else sounds beside it.
inline double amplitud(const float* x, size_t n, double hz, int frecuencia) {
  double w = 2 * M_PI * hz / frecuencia, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
  return 2 * std::sqrt(re * re + im * im) / double(n);
}

// Interleaved 16-bit sine, the same on every channel.
inline std::vector<int16_t> tono(double segundos, double hz, double amplitud, int canales, int frecuencia) {
  size_t frames = static_cast<size_t>(std::llround(segundos * frecuencia));
  std::vector<int16_t> v(frames * static_cast<size_t>(canales));
  for (size_t i = 0; i < frames; ++i) {
    auto s = static_cast<int16_t>(std::lround(amplitud * 32767.0 * std::sin(2 * M_PI * hz * double(i) / frecuencia)));
    for (int c = 0; c < canales; ++c) v[i * canales + c] = s;
  }
  return v;
}

inline std::vector<int16_t> silencio(double segundos, int canales, int frecuencia) {
  return std::vector<int16_t>(static_cast<size_t>(std::llround(segundos * frecuencia)) * canales, 0);
}

// Six channels in FFmpeg's 5.1 order (L, R, centre, LFE, the two surrounds) with a tone in the
// centre alone, where a recording usually keeps its voice.
inline std::vector<int16_t> tono_en_el_centro(double segundos, double hz, double amplitud, int frecuencia) {
  auto mono = tono(segundos, hz, amplitud, 1, frecuencia);
  std::vector<int16_t> v(mono.size() * 6, 0);
  for (size_t i = 0; i < mono.size(); ++i) v[i * 6 + 2] = mono[i];
  return v;
}

// Each frame carries its own index (mod 32768) on every channel: a decoded position can be read
// back from any sample of a lossless file.
inline std::vector<int16_t> rampa(size_t frames, int canales) {
  std::vector<int16_t> v(frames * canales);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < canales; ++c) v[i * canales + c] = static_cast<int16_t>(i % 32768);
  return v;
}

inline void escribir_wav(const std::filesystem::path& ruta, const std::vector<int16_t>& muestras, int canales,
                         int frecuencia) {
  std::ofstream f(ruta, std::ios::binary);
  auto u32 = [&](uint32_t x) { f.write(reinterpret_cast<const char*>(&x), 4); };
  auto u16 = [&](uint16_t x) { f.write(reinterpret_cast<const char*>(&x), 2); };
  uint32_t datos = static_cast<uint32_t>(muestras.size() * 2);
  f.write("RIFF", 4);
  u32(36 + datos);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(canales));
  u32(static_cast<uint32_t>(frecuencia));
  u32(static_cast<uint32_t>(frecuencia * canales * 2));
  u16(static_cast<uint16_t>(canales * 2));
  u16(16);
  f.write("data", 4);
  u32(datos);
  f.write(reinterpret_cast<const char*>(muestras.data()), static_cast<std::streamsize>(datos));
  if (!f) throw std::runtime_error("no se pudo escribir " + ruta.string());
}

inline void escribir_mp3(const std::filesystem::path& ruta, const std::vector<int16_t>& muestras, int canales,
                         int frecuencia, int kbps = 192) {
  lame_t l = lame_init();
  lame_set_num_channels(l, canales);
  lame_set_in_samplerate(l, frecuencia);
  lame_set_out_samplerate(l, frecuencia);
  lame_set_brate(l, kbps);
  lame_set_mode(l, canales == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(l, 5);
  if (lame_init_params(l) < 0) {
    lame_close(l);
    throw std::runtime_error("LAME no acepta los parámetros");
  }
  int frames = static_cast<int>(muestras.size() / canales);
  std::vector<unsigned char> out(static_cast<size_t>(1.25 * frames + 7200 + 16384));
  int n = canales == 1 ? lame_encode_buffer(l, muestras.data(), muestras.data(), frames, out.data(), (int)out.size())
                       : lame_encode_buffer_interleaved(l, const_cast<short*>(muestras.data()), frames, out.data(),
                                                        (int)out.size());
  if (n < 0) throw std::runtime_error("LAME falló");
  int m = lame_encode_flush(l, out.data() + n, static_cast<int>(out.size()) - n);
  // The first frame is LAME's info tag; filled in now it tells decoders the encoder delay and
  // padding, so the decoded length equals the original, as with real files.
  unsigned char tag[4096];
  size_t t = lame_get_lametag_frame(l, tag, sizeof tag);
  if (t > 0 && t <= static_cast<size_t>(n)) std::copy(tag, tag + t, out.begin());
  lame_close(l);
  std::ofstream f(ruta, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), n + (m > 0 ? m : 0));
}

// Encodes with one of FFmpeg's encoders ("flac", "libvorbis", "aac", "libopus", "pcm_s16le", ...)
// into one of its muxers ("flac", "ogg", "mp4", "adts", "matroska", "webm", ...).
inline void escribir_con_ffmpeg(const std::filesystem::path& ruta, const std::vector<int16_t>& muestras, int canales,
                                int frecuencia, const char* codificador, const char* formato, int64_t bitrate = 128000) {
  auto falla = [&](const char* que) { throw std::runtime_error(std::string("fixture ") + codificador + ": " + que); };
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, formato, ruta.c_str()) < 0 || !oc) falla("muxer");
  const AVCodec* cod = avcodec_find_encoder_by_name(codificador);
  if (!cod) falla("codificador");
  AVStream* st = avformat_new_stream(oc, nullptr);
  AVCodecContext* cc = avcodec_alloc_context3(cod);
  av_channel_layout_default(&cc->ch_layout, canales);
  cc->sample_rate = frecuencia;
  cc->sample_fmt = cod->sample_fmts ? cod->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  cc->bit_rate = bitrate;
  cc->time_base = AVRational{1, frecuencia};
  cc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(cc, cod, nullptr) < 0) falla("abrir codificador");
  avcodec_parameters_from_context(st->codecpar, cc);
  st->time_base = cc->time_base;
  if (avio_open(&oc->pb, ruta.c_str(), AVIO_FLAG_WRITE) < 0) falla("crear archivo");
  if (avformat_write_header(oc, nullptr) < 0) falla("cabecera");

  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &cc->ch_layout, cc->sample_fmt, frecuencia, &cc->ch_layout, AV_SAMPLE_FMT_S16,
                      frecuencia, 0, nullptr);
  swr_init(swr);
  AVPacket* pk = av_packet_alloc();
  auto vaciar = [&] {
    while (avcodec_receive_packet(cc, pk) == 0) {
      av_packet_rescale_ts(pk, cc->time_base, st->time_base);
      pk->stream_index = st->index;
      av_interleaved_write_frame(oc, pk);
    }
  };
  int tam = cc->frame_size > 0 ? cc->frame_size : 1024;
  size_t frames = muestras.size() / canales;
  int64_t pts = 0;
  for (size_t i = 0; i < frames; i += tam) {
    int n = static_cast<int>(std::min<size_t>(tam, frames - i));
    AVFrame* fr = av_frame_alloc();
    fr->nb_samples = n;
    fr->format = cc->sample_fmt;
    fr->sample_rate = frecuencia;
    av_channel_layout_copy(&fr->ch_layout, &cc->ch_layout);
    av_frame_get_buffer(fr, 0);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(muestras.data() + i * canales);
    swr_convert(swr, fr->data, n, &in, n);
    fr->pts = pts;
    pts += n;
    if (avcodec_send_frame(cc, fr) < 0) falla("codificar");
    av_frame_free(&fr);
    vaciar();
  }
  avcodec_send_frame(cc, nullptr);
  vaciar();
  av_write_trailer(oc);
  av_packet_free(&pk);
  swr_free(&swr);
  avcodec_free_context(&cc);
  avio_closep(&oc->pb);
  avformat_free_context(oc);
}

}  // namespace orquil::prueba
