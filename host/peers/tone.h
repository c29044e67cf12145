// The stand-in peers' test tone: a sine at 8000 of 16-bit full scale.
#pragma once

#include <cmath>
#include <cstdint>

namespace VANTRELL_HOST {

// Writes frames frames of the tone from frame first on, the same value in
// each of channels interleaved samples, into out (frames * channels values).
// One sine and cosine per call; the frames after turn a unit vector by the
// step, as a real sound source costs next to nothing per sample. [any thread]
inline void FillTone(int16_t* out, int64_t first, int64_t frames, int64_t channels, double hz,
                     double sampleRate) {
  const double step = 2.0 * 3.14159265358979323846 * hz / sampleRate;
  const double stepSin = std::sin(step), stepCos = std::cos(step);
  double sine = std::sin(step * static_cast<double>(first));
  double cosine = std::cos(step * static_cast<double>(first));
  for (int64_t frame = 0; frame < frames; ++frame) {
    const auto value = static_cast<int16_t>(std::lround(8000.0 * sine));
    for (int64_t channel = 0; channel < channels; ++channel)
      out[frame * channels + channel] = value;
    const double next = sine * stepCos + cosine * stepSin;
    cosine = cosine * stepCos - sine * stepSin;
    sine = next;
  }
}

}  // namespace VANTRELL_HOST
