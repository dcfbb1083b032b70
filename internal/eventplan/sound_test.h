#pragma once
// The live sound's tests share a small wedding: the officiant's lav on
// channel 1, a reader's handheld on 2, the couple's two mics on 3 and 4,
// and the walk-in music on 5 and 6, plus a way to read a plan's changes.

#include <string>
#include <variant>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/eventplan/sound.h"
#include "internal/osc/osc.h"

namespace tovanel::eventplan {

inline band::Source SoundSource(std::string name, std::string kind, int64_t channel) {
  return band::Source{.Name = std::move(name), .Kind = std::move(kind), .Channel = channel};
}

inline band::File SoundWedding() {
  band::File f;
  f.Band = "Wedding";
  f.Musicians = {
      {.Name = "Officiant", .Sources = {SoundSource("OFFICIANT LAV", "vocal-mic", 1)}},
      {.Name = "Reader", .Sources = {SoundSource("READER HH", "vocal-mic", 2)}},
      {.Name = "Couple",
       .Sources = {SoundSource("BRIDE LAV", "vocal-mic", 3), SoundSource("GROOM HH", "vocal-mic", 4)}},
  };
  f.Playback =
      band::Playback{.Sources = {SoundSource("Walk-in L", "playback", 5), SoundSource("Video", "playback", 6)}};
  return f;
}

// A plan's changes as "path=value" texts, in their order.
inline std::vector<std::string> SoundChanges(const Plan& p) {
  std::vector<std::string> out;
  for (const auto& c : p.Changes) out.push_back(c.Path + "=" + osc::ValueText(c.Value));
  return out;
}

}  // namespace tovanel::eventplan
