// FFmpeg behind our own I/O context. Nothing here opens a path or a URL: the bytes come only from
// the LectorBytes we were handed, and every nested open a demuxer might attempt is refused.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "audio/decodificador.hpp"
#include "audio/ffmpeg_diferido.hpp"
#include "core/errores_sistema.hpp"
#include "core/hilos.hpp"

namespace orquil {

namespace {

constexpr const char* kDemuxersPermitidos = "mp3,aac,ogg,flac,wav,mov,mp4,matroska,webm";
constexpr int kTamanoBufferIo = 8192;
// The most the demuxer's own seek index of a file may hold, in bytes (24 bytes an entry).
constexpr unsigned kIndiceMaximo = 16 << 10;

// Where a stream's timestamps start, in its time base. A codec's delay puts an Opus stream's start
// before zero (and an unknown start reads as the lowest value): neither is a part of the file.
int64_t inicio_del_flujo(const AVStream* st) { return st->start_time > 0 ? st->start_time : 0; }
// Far outside these a resampler turns a few bytes into gigabytes (a 1 Hz "song" resampled to
// 48 kHz); no real recording lives there.
constexpr int kFrecuenciaMinima = 1000;
constexpr int kFrecuenciaMaxima = 768000;
// Bytes read past a leading ID3v2 tag before a file that shows no audio is given up on: far more
// than any real format needs to be recognised and its stream described (a late MP4 index
// included), and little enough that a huge file of zeros or a disk image is turned away at once.
constexpr int64_t kBytesParaReconocer = 8 << 20;
// Damaged input is skipped packet by packet; this many failures in a row without one good packet
// means the rest of the stream is not audio we can use.
constexpr int kMaxErroresSeguidos = 500;

std::string texto_av(int codigo) {
  // FFmpeg passes the system's errors on as negative errno values: those are told in Spanish.
  if (codigo < 0 && codigo > -4096) return texto_error_sistema(-codigo);
  char b[AV_ERROR_MAX_STRING_SIZE] = {0};
  ff().av_strerror(codigo, b, sizeof b);
  return b;
}

void silenciar_registro_ffmpeg() {
  // Our standard error carries the program's own "[ORQUIL] " lines; FFmpeg's chatter about every
  // damaged frame would bury them.
  static std::once_flag una;
  std::call_once(una, [] { ff().av_log_set_level(AV_LOG_QUIET); });
}

class LectorArchivo final : public LectorBytes {
 public:
  explicit LectorArchivo(int fd) : fd_(fd) {}
  ~LectorArchivo() override { ::close(fd_); }
  long leer(uint8_t* destino, size_t capacidad) override {
    while (true) {
      ssize_t n = ::read(fd_, destino, capacidad);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }
  bool puede_buscar() const override { return true; }
  int64_t buscar(int64_t posicion) override {
    off_t r = ::lseek(fd_, static_cast<off_t>(posicion), SEEK_SET);
    return r < 0 ? -1 : static_cast<int64_t>(r);
  }
  int64_t tamano() override {
    struct stat st{};
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

 private:
  int fd_;
};

class LectorMemoria final : public LectorBytes {
 public:
  explicit LectorMemoria(std::string bytes) : bytes_(std::move(bytes)) {}
  long leer(uint8_t* destino, size_t capacidad) override {
    const size_t n = std::min(capacidad, bytes_.size() - pos_);
    std::memcpy(destino, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }
  bool puede_buscar() const override { return true; }
  int64_t buscar(int64_t posicion) override {
    if (posicion < 0 || static_cast<uint64_t>(posicion) > bytes_.size()) return -1;
    pos_ = static_cast<size_t>(posicion);
    return posicion;
  }
  int64_t tamano() override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

struct LiberarFormato {
  void operator()(AVFormatContext* f) const { ff().avformat_close_input(&f); }
};
struct LiberarCodec {
  void operator()(AVCodecContext* c) const { ff().avcodec_free_context(&c); }
};
struct LiberarIo {
  void operator()(AVIOContext* io) const {
    if (io) ff().av_freep(&io->buffer);
    ff().avio_context_free(&io);
  }
};
struct LiberarPaquete {
  void operator()(AVPacket* p) const { ff().av_packet_free(&p); }
};
struct LiberarCuadro {
  void operator()(AVFrame* f) const { ff().av_frame_free(&f); }
};
struct LiberarSwr {
  void operator()(SwrContext* s) const { ff().swr_free(&s); }
};

int negar_apertura(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

class DecodificadorFfmpeg final : public Decodificador {
 public:
  static Resultado<std::unique_ptr<Decodificador>> crear(std::unique_ptr<LectorBytes> lector,
                                                         const std::string& pista, EtapaApertura* etapa,
                                                         bool* falta_del_proceso) {
    // A library that did not load says nothing of the audio: it is tried again at the next use.
    if (auto av = cargar_ffmpeg(); !av) {
      if (falta_del_proceso) *falta_del_proceso = true;
      return fallo(av.error());
    }
    silenciar_registro_ffmpeg();
    std::unique_ptr<DecodificadorFfmpeg> d(new DecodificadorFfmpeg(std::move(lector)));
    auto r = d->preparar(pista);
    if (etapa) *etapa = d->etapa_;
    if (falta_del_proceso) *falta_del_proceso = d->sin_memoria_;
    if (!r) return fallo(r.error());
    return std::unique_ptr<Decodificador>(std::move(d));
  }

  const InfoAudio& info() const override { return info_; }
  bool senal_danada() const override { return danada_; }

  Resultado<size_t> leer_s16(std::vector<int16_t>& destino) override {
    while (true) {
      if (fin_) return size_t{0};
      int r = ff().avcodec_receive_frame(codec_.get(), cuadro_.get());
      if (r == 0) {
        size_t n = volcar_cuadro(destino);
        ff().av_frame_unref(cuadro_.get());
        if (n > 0) return n;
        continue;
      }
      if (r == AVERROR_EOF) {
        fin_ = true;
        return vaciar_s16(destino);
      }
      if (r != AVERROR(EAGAIN)) {
        // A frame the decoder could not rebuild: count it like a damaged packet.
        if (++errores_seguidos_ > kMaxErroresSeguidos) return error_danado();
        continue;
      }
      if (fin_lectura_) {
        // Draining after the end must end; some decoders answer EAGAIN forever when broken.
        fin_ = true;
        return vaciar_s16(destino);
      }
      auto p = siguiente_paquete();
      if (!p) return fallo(p.error());
    }
  }

  Resultado<size_t> leer_estereo_f32(std::vector<float>& destino, int frecuencia_salida) override {
    if (!conversor_ || conversor_->frecuencia_salida() != frecuencia_salida) {
      auto c = ConversorEstereo::crear(info_.canales, info_.frecuencia, frecuencia_salida, info_.mascara_canales);
      if (!c) return fallo(c.error());
      conversor_.emplace(std::move(c).valor());
    }
    while (true) {
      temporal_.clear();
      auto r = leer_s16(temporal_);
      if (!r) return fallo(r.error());
      size_t frames = temporal_.size() / static_cast<size_t>(info_.canales);
      if (*r == 0) return conversor_->vaciar(destino);
      size_t n = conversor_->convertir(temporal_.data(), frames, destino);
      if (n > 0) return n;
    }
  }

  Resultado<void> buscar(double segundos) override {
    if (!lector_->puede_buscar()) return fallo("este flujo de audio no permite saltar");
    if (!std::isfinite(segundos) || segundos < 0 || segundos > 1e9)
      return fallo("posición fuera del archivo");
    AVStream* st = fmt_->streams[flujo_];
    int64_t ts = ff().av_rescale_q(static_cast<int64_t>(segundos * AV_TIME_BASE), AV_TIME_BASE_Q, st->time_base);
    ts += inicio_del_flujo(st);
    int r = ff().avformat_seek_file(fmt_.get(), flujo_, INT64_MIN, ts, ts, 0);
    if (r < 0) r = ff().av_seek_frame(fmt_.get(), flujo_, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) return fallo("no se pudo saltar: " + texto_av(r));
    ff().avcodec_flush_buffers(codec_.get());
    a_s16_.reset();
    fin_lectura_ = false;
    fin_ = false;
    errores_seguidos_ = 0;
    // The demuxer lands on a packet at or before the target; the samples before it are dropped
    // as they are decoded, so playback resumes at the asked sample.
    objetivo_ = static_cast<int64_t>(std::llround(segundos * info_.frecuencia));
    buscando_ = true;
    descartar_ = 0;
    if (conversor_) conversor_->reiniciar();
    return {};
  }

 private:
  explicit DecodificadorFfmpeg(std::unique_ptr<LectorBytes> lector) : lector_(std::move(lector)) {}

  static int leer_io(void* yo, uint8_t* buf, int tam) {
    auto* d = static_cast<DecodificadorFfmpeg*>(yo);
    if (d->reconociendo_) {
      if (d->leidos_ >= d->limite_reconocer_) {
        d->sin_reconocer_ = true;
        return AVERROR_EOF;
      }
      tam = static_cast<int>(std::min<int64_t>(tam, d->limite_reconocer_ - d->leidos_));
    }
    long n = d->lector_->leer(buf, static_cast<size_t>(tam));
    if (n == 0) return AVERROR_EOF;
    if (n < 0) {
      d->error_lector_ = true;
      return AVERROR(EIO);
    }
    if (d->leidos_ == 0 && n >= 10) d->limite_reconocer_ += tamano_id3v2(buf);
    d->leidos_ += n;
    return static_cast<int>(n);
  }

  // The whole size of an ID3v2 tag at the start of `b` (10 bytes at least), 0 when there is none.
  static int64_t tamano_id3v2(const uint8_t* b) {
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;
    int64_t t = (int64_t(b[6]) << 21) | (int64_t(b[7]) << 14) | (int64_t(b[8]) << 7) | int64_t(b[9]);
    return 10 + t + ((b[5] & 0x10) ? 10 : 0);
  }

  static int64_t buscar_io(void* yo, int64_t pos, int donde) {
    auto* d = static_cast<DecodificadorFfmpeg*>(yo);
    LectorBytes& l = *d->lector_;
    if (!l.puede_buscar()) return -1;
    donde &= ~AVSEEK_FORCE;
    if (donde == AVSEEK_SIZE) return l.tamano();
    if (donde == SEEK_SET) return l.buscar(pos);
    if (donde == SEEK_END) {
      int64_t t = l.tamano();
      return t < 0 ? -1 : l.buscar(t + pos);
    }
    return -1;  // libavformat resolves SEEK_CUR itself
  }

  Error sin_memoria() {
    sin_memoria_ = true;
    return fallo("memoria insuficiente");
  }

  Resultado<void> preparar(const std::string& pista) {
    reconociendo_ = true;
    auto r = preparar_acotado(pista);
    reconociendo_ = false;
    // Whatever FFmpeg made of a beginning that showed no audio, the plain reason is that one.
    if (!r && sin_reconocer_) {
      etapa_ = EtapaApertura::formato;
      return fallo("no se reconoce audio en sus primeros 8 MB");
    }
    if (sin_reconocer_) io_->eof_reached = 0;  // the end met was ours, not the file's
    return r;
  }

  Resultado<void> preparar_acotado(const std::string& pista) {
    auto* buffer = static_cast<uint8_t*>(ff().av_malloc(kTamanoBufferIo));
    if (!buffer) return sin_memoria();
    bool buscable = lector_->puede_buscar();
    io_.reset(
        ff().avio_alloc_context(buffer, kTamanoBufferIo, 0, this, &leer_io, nullptr, buscable ? &buscar_io : nullptr));
    if (!io_) {
      ff().av_free(buffer);
      return sin_memoria();
    }
    io_->seekable = buscable ? AVIO_SEEKABLE_NORMAL : 0;

    // Probing ourselves lets a format outside the list be told apart from a damaged file.
    std::string nombre = "entrada";
    if (!pista.empty() && pista.find_first_of("/:\\") == std::string::npos) nombre += "." + pista;
    const AVInputFormat* formato = nullptr;
    int r = ff().av_probe_input_buffer2(io_.get(), &formato, nombre.c_str(), nullptr, 0, 0);
    if (r < 0 || !formato) return fallo(error_lector_ ? "error al leer el audio" : "formato de audio no reconocido");
    if (ff().av_match_list(formato->name, kDemuxersPermitidos, ',') <= 0)
      return fallo(std::string("formato de audio no admitido: ") + formato->name);

    AVFormatContext* f = ff().avformat_alloc_context();
    if (!f) return sin_memoria();
    f->pb = io_.get();
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->io_open = &negar_apertura;
    f->format_whitelist = ff().av_strdup(kDemuxersPermitidos);
    f->protocol_whitelist = ff().av_strdup("none");
    // FFmpeg indexes every packet it reads of a file without an index of its own (an MP3: one entry
    // per 26 ms frame) up to a megabyte before thinning it: a song on air grew the program by about a
    // kilobyte a second for its whole length. Thinned from a few hundred entries on, the index still
    // covers what was read, and a seek decodes from the entry before its target and drops the samples
    // up to it, so it still lands on the sample asked for.
    f->max_index_size = kIndiceMaximo;
    // Only the extension reaches FFmpeg, as a probing hint; the name is never opened.
    r = ff().avformat_open_input(&f, nombre.c_str(), formato, nullptr);
    if (r < 0) {  // f was freed by avformat_open_input
      return fallo(error_lector_ ? "error al leer el audio" : "el archivo de audio está dañado");
    }
    fmt_.reset(f);
    r = ff().avformat_find_stream_info(fmt_.get(), nullptr);
    if (r < 0 && error_lector_) return fallo("error al leer el audio");

    etapa_ = EtapaApertura::pista;
    const AVCodec* codec = nullptr;
    flujo_ = ff().av_find_best_stream(fmt_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (flujo_ < 0) {
      // FFmpeg passes over an audio stream it cannot use; say why when the reason is plain.
      for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        const AVCodecParameters* p = fmt_->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (p->ch_layout.nb_channels <= 0) return fallo("el flujo de audio no tiene canales");
        if (p->sample_rate <= 0) return fallo("el flujo de audio no tiene frecuencia de muestreo");
      }
    }
    if (flujo_ < 0 && flujo_ != AVERROR_DECODER_NOT_FOUND) return fallo("el archivo no contiene audio");
    etapa_ = EtapaApertura::decodificador;
    if (flujo_ < 0 || !codec) return fallo("no hay decodificador para este tipo de audio");
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
      if (static_cast<int>(i) != flujo_) fmt_->streams[i]->discard = AVDISCARD_ALL;

    AVStream* st = fmt_->streams[flujo_];
    codec_.reset(ff().avcodec_alloc_context3(codec));
    if (!codec_) return sin_memoria();
    if (ff().avcodec_parameters_to_context(codec_.get(), st->codecpar) < 0)
      return fallo("no se pudo preparar el decodificador");
    codec_->pkt_timebase = st->time_base;
    if (ff().avcodec_open2(codec_.get(), codec, nullptr) < 0) return fallo("no se pudo preparar el decodificador");

    int canales = codec_->ch_layout.nb_channels;
    if (canales <= 0) canales = st->codecpar->ch_layout.nb_channels;
    int frecuencia = codec_->sample_rate > 0 ? codec_->sample_rate : st->codecpar->sample_rate;
    if (canales <= 0) return fallo("el flujo de audio no tiene canales");
    if (frecuencia <= 0) return fallo("el flujo de audio no tiene frecuencia de muestreo");
    if (canales > kMaxCanalesAudio) return fallo("el flujo de audio tiene demasiados canales");
    if (frecuencia < kFrecuenciaMinima || frecuencia > kFrecuenciaMaxima)
      return fallo("frecuencia de muestreo no admitida: " + std::to_string(frecuencia) + " Hz");

    info_.canales = canales;
    info_.frecuencia = frecuencia;
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && codec_->ch_layout.nb_channels == canales)
      info_.mascara_canales = codec_->ch_layout.u.mask;
    info_.formato = fmt_->iformat->name;
    if (fmt_->duration > 0 && fmt_->duration != AV_NOPTS_VALUE)
      info_.duracion = static_cast<double>(fmt_->duration) / AV_TIME_BASE;
    else if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
      info_.duracion = static_cast<double>(st->duration) * av_q2d(st->time_base);

    paquete_.reset(ff().av_packet_alloc());
    cuadro_.reset(ff().av_frame_alloc());
    if (!paquete_ || !cuadro_) return sin_memoria();
    return {};
  }

  Error error_final(const char* texto) {
    fin_ = true;
    return fallo(texto);
  }
  Error error_danado() {
    danada_ = true;
    return error_final("demasiados paquetes dañados seguidos");
  }

  // Reads the next packet of our stream and hands it to the decoder.
  Resultado<void> siguiente_paquete() {
    int r = ff().av_read_frame(fmt_.get(), paquete_.get());
    if (r == AVERROR_EOF || (r < 0 && ff().avio_feof(fmt_->pb) && !error_lector_)) {
      ff().avcodec_send_packet(codec_.get(), nullptr);
      fin_lectura_ = true;
      return {};
    }
    if (r < 0) {
      if (error_lector_) return error_final("error al leer el audio");
      if (++errores_seguidos_ > kMaxErroresSeguidos) return error_danado();
      return {};
    }
    if (paquete_->stream_index == flujo_) {
      r = ff().avcodec_send_packet(codec_.get(), paquete_.get());
      // A damaged packet (or one the decoder cannot use) is skipped; the next may be fine.
      if (r < 0 && r != AVERROR(EAGAIN) && ++errores_seguidos_ > kMaxErroresSeguidos) {
        ff().av_packet_unref(paquete_.get());
        return error_danado();
      }
    }
    ff().av_packet_unref(paquete_.get());
    return {};
  }

  // Converts the decoded frame to s16 at the stream's starting layout and rate.
  size_t volcar_cuadro(std::vector<int16_t>& destino) {
    AVFrame* c = cuadro_.get();
    int canales_in = c->ch_layout.nb_channels;
    if (canales_in <= 0 || canales_in > kMaxCanalesAudio || c->sample_rate < kFrecuenciaMinima ||
        c->sample_rate > kFrecuenciaMaxima || c->nb_samples <= 0)
      return 0;
    errores_seguidos_ = 0;
    if (!a_s16_ || c->format != fmt_in_ || c->sample_rate != rate_in_ || canales_in != canales_in_) {
      if (!preparar_s16(c)) return 0;
    }

    if (buscando_) {
      buscando_ = false;
      descartar_ = 0;
      int64_t pts = c->best_effort_timestamp;
      AVStream* st = fmt_->streams[flujo_];
      if (pts != AV_NOPTS_VALUE) {
        pts -= inicio_del_flujo(st);
        int64_t inicio = ff().av_rescale_q(pts, st->time_base, AVRational{1, info_.frecuencia});
        if (objetivo_ > inicio) descartar_ = objetivo_ - inicio;
      }
    }

    const size_t ch = static_cast<size_t>(info_.canales);
    int cabe = ff().swr_get_out_samples(a_s16_.get(), c->nb_samples);
    if (cabe <= 0) return 0;
    size_t antes = destino.size();
    destino.resize(antes + static_cast<size_t>(cabe) * ch);
    auto* out = reinterpret_cast<uint8_t*>(destino.data() + antes);
    int hechos =
        ff().swr_convert(a_s16_.get(), &out, cabe, const_cast<const uint8_t**>(c->extended_data), c->nb_samples);
    if (hechos < 0) hechos = 0;
    destino.resize(antes + static_cast<size_t>(hechos) * ch);
    if (descartar_ > 0) {  // the target may lie several frames ahead
      int64_t quitar = std::min<int64_t>(descartar_, hechos);
      if (quitar < hechos)
        std::memmove(destino.data() + antes, destino.data() + antes + static_cast<size_t>(quitar) * ch,
                     static_cast<size_t>(hechos - quitar) * ch * sizeof(int16_t));
      destino.resize(antes + static_cast<size_t>(hechos - quitar) * ch);
      descartar_ -= quitar;
    }
    return destino.size() - antes;
  }

  bool preparar_s16(const AVFrame* c) {
    AVChannelLayout in{}, out{};
    if (c->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ff().av_channel_layout_check(&c->ch_layout) == 0)
      ff().av_channel_layout_default(&in, c->ch_layout.nb_channels);
    else
      ff().av_channel_layout_copy(&in, &c->ch_layout);
    if (c->ch_layout.nb_channels == info_.canales)
      ff().av_channel_layout_copy(&out, &in);  // same channels: no remixing, only the sample format
    else
      ff().av_channel_layout_default(&out, info_.canales);
    SwrContext* s = nullptr;
    int r = ff().swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_S16, info_.frecuencia, &in,
                                     static_cast<AVSampleFormat>(c->format), c->sample_rate, 0, nullptr);
    ff().av_channel_layout_uninit(&in);
    ff().av_channel_layout_uninit(&out);
    if (r < 0 || !s || ff().swr_init(s) < 0) {
      ff().swr_free(&s);
      return false;
    }
    a_s16_.reset(s);
    fmt_in_ = c->format;
    rate_in_ = c->sample_rate;
    canales_in_ = c->ch_layout.nb_channels;
    return true;
  }

  size_t vaciar_s16(std::vector<int16_t>& destino) {
    if (!a_s16_) return 0;
    const size_t ch = static_cast<size_t>(info_.canales);
    int cabe = ff().swr_get_out_samples(a_s16_.get(), 0);
    if (cabe <= 0) return 0;
    size_t antes = destino.size();
    destino.resize(antes + static_cast<size_t>(cabe) * ch);
    auto* out = reinterpret_cast<uint8_t*>(destino.data() + antes);
    int hechos = ff().swr_convert(a_s16_.get(), &out, cabe, nullptr, 0);
    if (hechos < 0) hechos = 0;
    destino.resize(antes + static_cast<size_t>(hechos) * ch);
    return destino.size() - antes;
  }

  std::unique_ptr<LectorBytes> lector_;
  std::unique_ptr<AVIOContext, LiberarIo> io_;
  std::unique_ptr<AVFormatContext, LiberarFormato> fmt_;
  std::unique_ptr<AVCodecContext, LiberarCodec> codec_;
  std::unique_ptr<AVPacket, LiberarPaquete> paquete_;
  std::unique_ptr<AVFrame, LiberarCuadro> cuadro_;
  std::unique_ptr<SwrContext, LiberarSwr> a_s16_;
  int fmt_in_ = -1, rate_in_ = 0, canales_in_ = 0;
  int flujo_ = -1;
  InfoAudio info_;
  // While opening, reads stop at limite_reconocer_ (sin_reconocer_ then tells why it failed).
  bool reconociendo_ = false, sin_reconocer_ = false;
  int64_t leidos_ = 0, limite_reconocer_ = kBytesParaReconocer;
  bool error_lector_ = false, fin_lectura_ = false, fin_ = false;
  int errores_seguidos_ = 0;
  EtapaApertura etapa_ = EtapaApertura::formato;
  bool danada_ = false;  // the last error was the audio itself, not its bytes
  bool sin_memoria_ = false;  // an opening failed for want of memory, not for the audio
  bool buscando_ = false;
  int64_t objetivo_ = 0, descartar_ = 0;
  std::optional<ConversorEstereo> conversor_;
  std::vector<int16_t> temporal_;
};

}  // namespace

void precargar_decodificador() {
  static std::atomic<bool> pedida{false};
  if (pedida.exchange(true)) return;
  try {
    lanzar_hilo("carga-decod", [] {
      // The batch class: never woken ahead of a running thread, so the load fills idle moments of
      // the processor. Its nice level stays: a lowered thread on a busy machine took 7 to 16 s to
      // load what a first play, coming meanwhile, then had to finish behind it. It never competes
      // with the air: until a file is decoded at the program's priority nothing is on it, and from
      // then the load is that file's (precargar_tabla gives way) and this thread ends. A file
      // decoded below the air (an import, an analysis) waits for this load rather than carry it.
      sched_param p{};
      pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
      precargar_tabla<FuncionesFfmpeg>("de audio y video", ORQUIL_SONAMES_FFMPEG);
    }).detach();
  } catch (const std::system_error&) {
    // No thread for it: the first file decoded loads the libraries, as it would without this.
  }
}

std::unique_ptr<LectorBytes> lector_de_memoria(std::string bytes) {
  return std::make_unique<LectorMemoria>(std::move(bytes));
}

Resultado<std::unique_ptr<LectorBytes>> abrir_lector_archivo(const std::string& ruta, bool* falta_del_proceso) {
  auto del_sistema = [&](int e) {
    if (falta_del_proceso) *falta_del_proceso = es_falta_del_proceso(e);
    return fallo(texto_error_sistema(e));
  };
  if (falta_del_proceso) *falta_del_proceso = false;
  // O_NONBLOCK only for the open itself, so a FIFO named like a song cannot hang the caller.
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return del_sistema(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return del_sistema(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fallo(texto_error_sistema(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  int banderas = ::fcntl(fd, F_GETFL);
  if (banderas >= 0) ::fcntl(fd, F_SETFL, banderas & ~O_NONBLOCK);
  return std::unique_ptr<LectorBytes>(std::make_unique<LectorArchivo>(fd));
}

Resultado<std::unique_ptr<Decodificador>> Decodificador::abrir(std::unique_ptr<LectorBytes> lector,
                                                                const std::string& pista_extension,
                                                                EtapaApertura* etapa, bool* falta_del_proceso) {
  if (etapa) *etapa = EtapaApertura::formato;
  if (falta_del_proceso) *falta_del_proceso = false;
  if (!lector) return fallo("sin datos de audio");
  return DecodificadorFfmpeg::crear(std::move(lector), pista_extension, etapa, falta_del_proceso);
}

Resultado<std::unique_ptr<Decodificador>> Decodificador::abrir_archivo(const std::string& ruta,
                                                                        bool* falta_del_proceso) {
  auto l = abrir_lector_archivo(ruta, falta_del_proceso);
  if (!l) return fallo("No se pudo abrir el archivo: " + l.error());
  std::string ext;
  if (auto p = ruta.find_last_of("./"); p != std::string::npos && ruta[p] == '.') ext = ruta.substr(p + 1);
  auto d = abrir(std::move(l).valor(), ext, nullptr, falta_del_proceso);
  if (!d) return fallo("No se pudo decodificar el audio: " + d.error());
  return d;
}

}  // namespace orquil
