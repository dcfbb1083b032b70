#pragma once
// One player handed to the band builder: who they are, the instruments they
// play with their setups, and how they sing and listen.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/json.h"
#include "internal/library/choices.h"

namespace tovanel::library {

struct Player {
  std::string Name{};                // name
  std::vector<Part> Instruments{};   // instruments
  std::string Sings{};               // sings: "lead", "backing" or empty
  std::string Voice{};               // voice: "male", "female" or empty
  std::string Monitor{};             // monitor: "iem", "wedge" or "none"
  std::string Mic{};                 // mic, omitted: the vocal mic's name
  bool Phantom = false;              // phantom, omitted: the vocal mic needs phantom power
  std::string VoxVia{};              // vox_via, omitted: a vocal effects pedal the voice goes through
  bool VoxStereo = false;            // vox_stereo, omitted: that pedal is stereo
  std::vector<std::string> Notes{};  // notes, omitted
  std::string Phone{};               // phone, omitted

  bool operator==(const Player&) const = default;
};

void to_json(base::Json& j, const Player& v);
void from_json(const base::Json& j, Player& v);

}  // namespace tovanel::library
