#pragma once
// Two questions asked of the console about one strip or one band source:
// the colour a strip shows, and whether the console carries a band source
// on the channel the band file gives it.
//
//   auto c = stage::StripColor(values, "/ch/5");   // {Index 4, Lit true, Valid true}
//   auto on = stage::ChannelOnConsole(model, source);
//   if (!on.Mismatch.empty()) notes.push_back(on.Mismatch);

#include <string>
#include <string_view>

#include "internal/assistant/model.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/stage/plain.h"

namespace tovanel::stage {

// A strip's colour: a 1-based index into the console palette and whether
// its colour LED is on. Invalid colours give Index 0 and Lit false.
struct StripColorOf {
  int Index = 0;
  bool Lit = false;
  bool Valid = false;

  bool operator==(const StripColorOf&) const = default;
};

// The colour of the strip at path ("/ch/5"): its own $col when set, else
// col, or the input socket's colour when the strip's colour follows its
// input (clink).
StripColorOf StripColor(const assistant::Values& values, std::string_view path);

// Where the console carries a band source against where the band file puts
// it. Channel is the channel to use (0 when neither knows one); Band is the
// band file's channel when the two disagree, else 0; Mismatch is the
// sentence saying so, else empty.
struct ChannelCheck {
  int Channel = 0;
  int Band = 0;
  std::string Mismatch{};

  bool operator==(const ChannelCheck&) const = default;
};

ChannelCheck ChannelOnConsole(const assistant::Model& model, const band::Source& source);
// The same for one of many sources, with the console's names found once.
ChannelCheck ChannelOnConsole(const assistant::Model& model, const band::Source& source, const ConsoleNames& names);

}  // namespace tovanel::stage
