#pragma once
// Talkback and announcements on a festival stage: the input strips that may
// serve as the talkback, announcement and house-music mics, a guess of them
// from their names, the monitor mixes, the talkback set-up, and the start
// and end of an announcement. Pure: each returns the changes (dB for
// faders and sends, 1 or 0 for switches) and the lines in words; the caller
// applies them as one journal entry and keeps what must be remembered in
// the line-up's mics.
//
//   auto strips = changeover::Strips(model.Values);
//   changeover::Mics mics = changeover::GuessMics(lineup.Mics, strips);
//   auto [changes, lines] = changeover::TalkbackPlan(model.Values, mics.Talkback,
//                                                    changeover::MonitorMixes(model.Values));
//   auto on = changeover::AnnounceOn(model.Values, mics);   // keep on.Ducked and on.Was
//
// Levels within 0.05 dB count as equal.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/base/json.h"
#include "internal/changeover/lineup.h"

namespace tovanel::changeover {

struct Strip {
  std::string Path{};   // "/ch/12", "/aux/3"
  std::string Name{};   // its name, or its input socket's
  std::string Label{};  // "Ch 12 · Lead Vox"
  bool operator==(const Strip&) const = default;
};
void to_json(base::Json& j, const Strip& v);

using Changes = std::vector<assistant::SetRequest>;

// The named channels 1-40 and aux inputs 1-8 (a strip without a name by
// its socket's name).
std::vector<Strip> Strips(const assistant::Values& values);

// The mics with their empty choices filled from the strips' names.
Mics GuessMics(Mics mics, const std::vector<Strip>& strips);

// The buses whose names say monitor. A matrix's name says too little (a
// "Front fill" is the house): which matrices are monitor mixes is the band
// file's or the person's to say, through the stage's mix typer.
std::vector<std::string> MonitorMixes(const assistant::Values& values);

// The send from a strip to a mix: /ch/5/send/3, /ch/5/send/MX2.
std::string sendPath(std::string_view strip, std::string_view mix);

// Talkback into every monitor mix at 0 dB, off the mains, fader at 0 dB,
// muted until somebody presses Talk.
std::pair<Changes, std::vector<std::string>> TalkbackPlan(const assistant::Values& values, std::string_view talkback,
                                                          const std::vector<std::string>& mixes);

struct AnnounceStart {
  changeover::Changes Changes{};
  std::map<std::string, double> Ducked{};  // music strip to its fader before, dB
  std::optional<Level> Was{};              // the announcement mic before; none without one
  std::vector<std::string> Lines{};
};
// The music down by the duck depth, the announcement mic up at 0 dB.
AnnounceStart AnnounceOn(const assistant::Values& values, const Mics& mics);
// Everything the announcement moved put back as remembered.
std::pair<Changes, std::vector<std::string>> AnnounceOff(const assistant::Values& values, const Mics& mics);

// The strip's name, else "Channel 7", "Aux 3".
std::string nameOf(const assistant::Values& values, std::string_view strip);
// A level in words: "−12.5", "0", "4.2", "−∞" at −90 dB and below.
std::string db(double level);

}  // namespace tovanel::changeover
