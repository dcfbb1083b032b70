// Adding playback channels and listing the inputs they could take.

#include "internal/stage/roster/playback.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/patch/cabling.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/roster_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

// Counted in characters by nameLength, not bytes; a name of exactly 24 passes.
constexpr size_t kMaxPlaybackName = 24;
constexpr size_t kListed = 12;  // free inputs per group

// A socket name's group and numbers (second 0 for none); none when the
// text is not one or a number is past any console's.
struct Socket {
  std::string Group;
  int64_t First = 0, Second = 0;
};
// USB.3-4 gives group USB, First 3 and Second 4; USB.3 leaves Second at 0. The upper bound is
// checked here, but whether the console has such an input is left to the caller, since that needs
// the band file.
std::optional<Socket> ReadSocket(std::string_view text) {
  std::string group, first, second;
  if (!re2::RE2::FullMatch(text, Patterns().SocketRefPattern, &group, &first, &second)) return std::nullopt;
  auto a = base::ParseInt(first);
  if (!a || *a > patch::kMaxSocketNumber) return std::nullopt;
  Socket s{.Group = group, .First = *a};
  if (!second.empty()) {
    auto b = base::ParseInt(second);
    if (!b || *b > patch::kMaxSocketNumber) return std::nullopt;
    s.Second = *b;
  }
  return s;
}

// Adding 0.0 turns a negative zero into a plain 0, so that -0 never reaches the band file.
double Tenth(double v) { return std::round(v * 10) / 10 + 0.0; }

}  // namespace

void from_json(const base::Json& j, PlaybackAdd& v) {
  base::ReadField(j, "name", v.Name);
  base::ReadField(j, "stereo", v.Stereo);
  base::ReadField(j, "port", v.Port);
  base::ReadField(j, "buses", v.Buses);
  base::ReadField(j, "moves", v.Moves);
}

void to_json(base::Json& j, const FreeInput& v) { j = base::Json{{"port", v.Port}, {"group", v.Group}}; }

std::string playbackGroup(const band::File& file) {
  std::string lead = "LCL";
  if (!file.Playback) return lead;
  std::map<std::string, int> counts;
  int most = 0;
  for (const band::Source& s : file.Playback->Sources) {
    auto at = ReadSocket(s.Port);
    if (!at) continue;
    const int n = ++counts[at->Group];
    // Only a strictly higher count takes the lead, so a tie stays with the group that reached it
    // first: USB, LCL, LCL, USB gives LCL. Sources with no readable socket don't count.
    if (n > most) {
      most = n;
      lead = at->Group;
    }
  }
  return lead;
}

band::Position playbackSpot(const band::File& file) {
  // Across the stage 0 is the middle, hence half the width. A stage 9 wide and 6.25 deep gives 3.5
  // and 5.3; on one too small for the metre the spot is held at 0.
  return band::Position{.XM = Tenth(std::max(0.0, file.Stage.WidthM / 2 - 1)),
                        .YM = Tenth(std::max(0.0, file.Stage.DepthM - 1)),
                        .Facing = 0,
                        .Assumed = true};
}

size_t nameLength(std::string_view s) {
  size_t n = 0;
  // Moves at least one byte each round, so the loop ends even if the decoder reports a length of
  // 0.
  for (size_t i = 0; i < s.size(); ++n) i += std::max<size_t>(1, base::DecodeRune(s.substr(i)).len);
  return n;
}

std::string takenName(const band::File& file, std::string_view name) {
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) {
      // Gives back the spelling in the file, not the one asked for, so that the message shows the
      // name people will find there.
      if (base::EqualFoldUnicode(s.Name, name)) return s.Name;
    }
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) {
      if (base::EqualFoldUnicode(s.Name, name)) return s.Name;
    }
  }
  return "";
}

base::Result<Added> AddPlayback(const Service& svc, const PlaybackAdd& req, bool preview) {
  Added out;
  const sourcetypes::Set types = svc.sourceTypes();
  // The steps build on each other: name, socket, moves, assignment, then the rig. ChangeBand gets
  // the same work for a preview and for a real change, so both give the same answers and refusals.
  auto work = [&](band::File& file) -> base::Error {
    // Starts afresh on each call, so nothing from an earlier run of work is left in the result.
    out = Added{.Musician = "Playback"};
    const std::string name(base::TrimSpaceUnicode(req.Name));
    if (name.empty()) return base::NewError("give it a name, like CLICK or TRACKS");
    if (nameLength(name) > kMaxPlaybackName) {
      return base::NewError(fmt::format("keep the name under {} characters", kMaxPlaybackName));
    }
    if (const std::string taken = takenName(file, name); !taken.empty()) {
      return base::NewError(fmt::format("there's a {} in this setup already", taken));
    }
    std::string port;
    // Blanks go wherever they stand, so " USB. 48" reads as USB.48. The refusal below quotes the
    // text as typed.
    for (char c : req.Port) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') port += c;
    }
    port = base::ToUpper(port);
    bool pair = req.Stereo;
    if (!port.empty()) {
      const auto at = ReadSocket(port);
      if (!at) {
        return base::NewError(fmt::format("{} isn't an input: like USB.3, or USB.3-4 for a pair", base::Quote(req.Port)));
      }
      // Second is 0 both for no second number and for a written 0, so the dash is looked for too;
      // otherwise USB.3-0 would pass as a single input.
      if (at->Second != 0 || port.find('-') != std::string::npos) {
        if (at->Second != at->First + 1) return base::NewError("a stereo pair is two inputs side by side, like 3-4");
        pair = true;
      } else if (pair) {
        // A stereo request with one number gets its neighbour written in: USB.3 becomes USB.3-4.
        port = patch::socketName(at->Group, at->First, at->First + 1);
      }
      const int64_t size = patch::groupSize(file, at->Group);
      // A group whose size comes back as 0 has no known end and is not checked. For a pair the
      // second input must fit too: USB.48 in stereo would need 49.
      if (size > 0 && (at->First < 1 || at->First > size || (pair && at->First + 1 > size))) {
        return base::NewError(fmt::format("{} isn't on this console", PlugWords(port)));
      }
    }
    if (!req.Moves.empty()) {
      // Moves come before the assignment, which then sees the sockets as they stand afterwards.
      auto moved = patch::applyMoves(file, patch::socketBoxesFor(svc, file), req.Moves);
      if (!moved) return moved.error();
      out.Moved = std::move(*moved);
    }
    band::Source src{.Name = name, .Kind = "playback", .Stereo = pair, .Port = port};
    if (auto buses = patch::cleanBuses(req.Buses)) src.Buses = std::move(*buses);
    src.Settings = vocalTreatment(types, nullptr, src);
    std::vector<band::Source> one{std::move(src)};
    // The source is not in the file yet, so it can't stand in its own way. With no socket given,
    // one is chosen from the group the rig uses, or LCL without a rig.
    if (auto err = assignWith(svc, file, one, false, playbackGroup(file), port, out.Sources)) return err;
    // Only the first channel places the rig; later ones leave its position as it is.
    if (!file.Playback) file.Playback = band::Playback{.Position = playbackSpot(file)};
    file.Playback->Sources.push_back(std::move(one.front()));
    out.Position = file.Playback->Position;
    // Looked up once the new source is in the file, so a socket it shares is reported. Sharing
    // does not stop the change.
    out.Conflicts = patch::conflictsIn(&file, patch::socketBoxesFor(svc, file));
    return {};
  };
  if (auto err = ChangeBand(svc, preview, work)) return std::unexpected(err);
  return out;
}

base::Result<std::vector<FreeInput>> FreeInputs(const Service& svc, bool stereo,
                                                const std::vector<std::string>& except) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const std::vector<const band::Source*> all = bandSources(*file);
  std::vector<std::string> groups;
  // The order of adding is the order of the answer, and a group named again keeps its earlier
  // place.
  auto add = [&](const std::string& g) {
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  };
  if (!except.empty()) {
    // Only the first excepted name decides which group leads; the others just have their sockets
    // count as free.
    const std::string_view first = base::TrimSpaceUnicode(except.front());
    for (const band::Source* s : all) {
      if (!base::EqualFoldUnicode(s->Name, first)) continue;
      if (auto at = ReadSocket(s->Port)) add(at->Group);
    }
  }
  add(playbackGroup(*file));
  for (const char* g : {"LCL", "AUX", "USB"}) add(g);
  for (const band::StageBox& b : file->Boxes()) add(b.Port);

  auto excepted = [&](const band::Source* s) {
    return std::any_of(except.begin(), except.end(),
                       [&](const std::string& e) { return base::EqualFoldUnicode(s->Name, base::TrimSpaceUnicode(e)); });
  };
  std::vector<FreeInput> out;
  const int64_t step = stereo ? 2 : 1;
  for (const std::string& g : groups) {
    const int64_t n = patch::groupSize(*file, g);
    size_t listed = 0;
    // Pairs start on odd inputs, as in 1-2 and 3-4, and one that would run past the end is not
    // offered: a group of 7 stops at 5-6. Only free inputs count towards the limit, so a busy
    // group is searched further.
    for (int64_t in = 1; in + step - 1 <= n && listed < kListed; in += step) {
      const std::string cand = stereo ? patch::socketName(g, in, in + 1) : patch::socketName(g, in);
      const bool taken = std::any_of(all.begin(), all.end(), [&](const band::Source* s) {
        // Overlap is tested, not equality: a mono source on USB.2 rules out the pair USB.1-2.
        return !excepted(s) && portsOverlap(s->Port, cand);
      });
      if (taken) continue;
      out.push_back(FreeInput{.Port = cand, .Group = g});
      ++listed;
    }
  }
  return out;
}

}  // namespace tovanel::stage::roster
