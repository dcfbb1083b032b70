#pragma once
// An act's channel strips, kept in a file beside its band file: for each of
// its channels the input trim, filters, EQ, gate and dynamics settings as
// the act's own console had them, so that a venue can put them back.
//
//   auto plan = band::PlanStrips(path, model.Values, locked);   // none: no strips file
//   if (plan) show(plan->Rows, plan->Line);
//   auto list = band::StripChanges(path, model.Values, locked);
//   token = stage::PlanToken(list.Changes);                     // the review's check
//   band::SaveStrips(path, band::MapStrips(shared, mapped_file));
//
// The strips file of "acts/duo.yaml" (or "acts/duo.yml") is
// "acts/duo.strips.json": one path rule for reading and writing, so a band
// file is never written over whatever its ending.
//
// ShareFile takes people's contact details out of a band file before it
// leaves this engine (and out of one that came in by code).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A channel's values are held by value (and compared), so the whole JSON
// type is needed here; only the band and share code include this header.
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::band {

// One channel's saved settings: JSON {source, ch, values}.
struct StripChannel {
  std::string Source{};                        // the act's source on that channel
  int64_t Ch = 0;                              // the channel, 1 to 40
  std::map<std::string, base::Json> Values{};  // a parameter under the channel ("eq/1g") to its value

  bool operator==(const StripChannel&) const = default;
};

// JSON {console, channels}.
struct Strips {
  std::string Console{};  // the console they were read from
  std::vector<StripChannel> Channels{};

  bool operator==(const Strips&) const = default;
};
void to_json(base::Json& j, const StripChannel& v);
void from_json(const base::Json& j, StripChannel& v);
void to_json(base::Json& j, const Strips& v);
void from_json(const base::Json& j, Strips& v);

// The strips file of a band file: its path without a ".yaml" or ".yml"
// ending, plus ".strips.json".
std::string StripsPath(std::string_view band_path);

// The part of the strip a parameter under a channel belongs to: "EQ",
// "dynamics", "gate", "filters" or "trim"; "" for anything that is no strip
// setting.
std::string StripPart(std::string_view leaf);

// The strips saved beside a band file; none when the file is missing or
// doesn't read as strips.
std::optional<Strips> ReadStrips(std::string_view band_path);

// Writes the strips beside the band file as indented JSON (mode 0644);
// with none, removes that file (a missing one is no error).
base::Error SaveStrips(std::string_view band_path, const std::optional<Strips>& strips);

// Whether a console path is locked, with the lock's reason: {why, locked}.
using StripLock = std::function<std::pair<std::string, bool>(std::string_view path)>;

// One channel of a strips plan.
struct StripRow {
  int64_t Ch = 0;
  std::string Source{};
  std::vector<std::string> Parts{};  // in the order EQ, dynamics, gate, filters, trim
  int64_t Changes = 0;               // settings that differ and will change
  int64_t Locked = 0;                // settings that differ but are locked
  std::string Why{};                 // the last locked one's reason

  bool operator==(const StripRow&) const = default;
};
void to_json(base::Json& j, const StripRow& v);

struct StripPlan {
  std::vector<StripRow> Rows{};                  // by channel
  std::vector<assistant::SetRequest> Changes{};  // what to write, in row order
  std::string Line{};                            // "" without changes
  std::vector<std::string> Notes{};              // settings this console can't hold, one line each
};

// Plans bringing back the strips saved beside the band file onto the
// console's values: channels 1 to 40 only, each channel's strip settings in
// sorted order, each as the console would hold it (on its step, one of its
// items) compared with the console's value at "/ch/<ch>/<parameter>"
// within that step; an equal one is skipped, a locked one counted with its
// reason, one the console has no such value for named in Notes, any other
// a change of the value the console takes. None without a strips file (or
// one that doesn't read).
std::optional<StripPlan> PlanStrips(std::string_view band_path, const assistant::Values& console,
                                    const StripLock& locked);

// The changes of PlanStrips (locked ones left out) with its line; none and
// "" when there is nothing to change.
struct StripChangeList {
  std::vector<assistant::SetRequest> Changes{};
  std::string Line{};
};
StripChangeList StripChanges(std::string_view band_path, const assistant::Values& console, const StripLock& locked);

// A share's strips renumbered onto the channels that the mapped band file's
// sources have now: each channel follows the source of its name (the first
// one not yet taken, in file order); channels whose source is gone or has
// no channel 1 to 40 are dropped. None for none.
std::optional<Strips> MapStrips(const std::optional<Strips>& strips, const File& mapped);

// The strips of a band's channels as the console holds them: per source
// with a channel 1 to 40 (musicians' sources, then playback's; the first
// source of a channel), the strip settings among the values that under(ch)
// gives, as paths "/ch/<ch>/..." with their values. Channels without any
// are left out; the channels come sorted.
Strips StripsOf(const File& f, std::string console,
                const std::function<std::vector<std::pair<std::string, base::Json>>(int64_t ch)>& under);

// Takes e-mail addresses and phone numbers out of the file's contact and
// every note, in place; the advance contact keeps only its name.
void ShareFile(File& f);

// The text with e-mail addresses and phone numbers taken out, trimmed.
std::string ScrubContact(std::string_view text);

}  // namespace tovanel::band
