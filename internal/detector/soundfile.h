#pragma once
// Sound files through libsndfile: a recording read as floats, standing in
// for the console's microphones where there is no console, and a file
// written (the tests' recordings). Any format libsndfile reads (WAV, AIFF,
// FLAC...).
//
//   auto s = ReadSound("ring.wav");        // s->rate, s->channels, s->samples (interleaved)
//   WriteSound("tone.wav", 48000, 1, samples);
//
//   auto found = DetectFile(*s, 1, 0.5, {});   // the findings of channel 1, in order

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/detector/detector.h"

namespace tovanel::detector {

struct Sound {
  double rate = 0;
  int channels = 0;
  std::vector<float> samples{};  // interleaved, full scale ±1
};

base::Result<Sound> ReadSound(const std::string& path);
// A 32-bit float WAV file.
base::Error WriteSound(const std::string& path, double rate, int channels, const std::vector<float>& samples);

// Channel (from 1) of the recording through a detector bank as a capture
// would feed it, in buffers of 2048 frames; every finding in order.
base::Result<std::vector<FeedbackFinding>> DetectFile(const Sound& sound, int channel, double sensitivity,
                                                      const std::vector<double>& watch);

}  // namespace tovanel::detector
