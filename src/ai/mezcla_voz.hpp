#pragma once
// A generated voice laid over a music bed, the way a presenter talks over an instrumental: the
// music starts alone, swells, drops under the voice, carries on a moment after it and fades out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

inline constexpr int kTasaMezclaVoz = 44100;
inline constexpr int64_t kEntradaFondo = 66'150;  // 1.5 s of music before the voice
inline constexpr int64_t kColaFondo = 88'200;     // 2 s of music after it
inline constexpr int kKbpsMezclaVoz = 192;

// Frames of the mix for a voice of `frames_voz` frames: lead-in, voice, tail.
inline int64_t frames_mezcla_voz(int64_t frames_voz) { return frames_voz + kEntradaFondo + kColaFondo; }

// The bed's gain at output frame i (32-bit real arithmetic, as the mix computes it).
float ganancia_fondo(int64_t i, int64_t frames_voz, float nivel);

// The mix of interleaved stereo 44.1 kHz voice and bed: the bed loops when shorter than the mix
// and is cut when longer; sums clamp to 16 bits and drop their fraction.
std::vector<int16_t> mezclar_pcm_voz_fondo(const std::vector<int16_t>& voz, const std::vector<int16_t>& fondo,
                                           float nivel);

// The speech MP3 unchanged without a bed; otherwise the mix as MP3 (192 kbit/s, 44.1 kHz stereo).
// The speech is decoded from memory and only as much of the bed as the mix needs.
Resultado<std::string> mezclar_voz_con_fondo(const std::string& voz_mp3, const std::optional<std::string>& fondo,
                                             float nivel);

}  // namespace orquil
