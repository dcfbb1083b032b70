#pragma once
// The stage words and console lookups every stage planner shares: facts
// about sockets, levels, sources and mixes in plain words, texts made to fit
// a console name, and the recurring questions asked of the console's values
// and strips. All are pure: they change none of their arguments and never
// fail.
//
//   stage::PlugWords("A.3-4")            "stage box A, inputs 3 and 4"
//   stage::DBWords(-6)                   "−6 dB"
//   stage::JoinAnd({"a", "b", "c"})      "a, b and c"
//   if (!stage::Same(values, "/ch/1/fdr", -10.0)) changes.push_back({"/ch/1/fdr", -10.0});

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/osc/osc.h"

namespace tovanel::stage {

// One thing a mix hears: JSON {path, what, kind, level_db, pre (left out
// when false)}.
struct RoomFeed {
  std::string Path{};
  std::string What{};
  std::string Kind{};
  double LevelDB = 0;
  bool Pre = false;

  bool operator==(const RoomFeed&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &RoomFeed::Path, "the source's path"),
                        base::Field("what", &RoomFeed::What, "words for it"),
                        base::Field("kind", &RoomFeed::Kind, "what kind of feed it is"),
                        base::Field("level_db", &RoomFeed::LevelDB, "its level in dB"),
                        base::Field("pre", &RoomFeed::Pre, base::kOmitEmpty, "taken before the fader"));
  }
};
void to_json(base::Json& j, const RoomFeed& v);

// AG.GTR: "Acoustic guitar"; BGV_1: "Backing vocal 1"; KICK IN: "Kick in".
std::string PlainSourceName(std::string_view name);
// "a", "a and b", "a, b and c"; "" for none.
std::string JoinAnd(const std::vector<std::string>& words);
// A socket in words ("console input 8", "USB audio channels 1 and 2"); a
// text that is not a socket comes back unchanged.
std::string PlugWords(std::string_view socket);
// No backslashes, at most 16 characters (code points).
std::string ConsoleName(std::string_view text);
// "0 dB", "+3 dB", "−6 dB" (U+2212), whole decibels.
std::string DBWords(double db);
// "1000 Hz": rounded, halves away from zero.
std::string FmtHz(double hz);
// A mix's display name: its name, else "Main mix" / "Main 2" for a main,
// else "Mix <number>".
std::string RoomName(const assistant::Strip& strip);
// The strip's name, else "Bus <n>", "Main <n>" or "Mix <n>".
std::string SlotLabel(const assistant::Strip& strip);
// The strip's name, else "Main mix" for main 1, else SlotLabel.
std::string PlainMixName(const assistant::Strip& strip);

// The value at path as state::Number reads it; none when missing or no number.
std::optional<double> NumberAt(const assistant::Values& values, std::string_view path);
// The value at path reads as a number (state::Number's rule) other than 0.
bool On(const assistant::Values& values, std::string_view path);
// The console already holds wanted at path: a number within 0.05, a switch
// as 1 or 0, a text equal but for case.
bool Same(const assistant::Values& values, std::string_view path, const osc::Value& wanted);
// The mix's direct input when it is switched on and set, or none.
std::optional<RoomFeed> DirectFeed(const assistant::Values& values, std::string_view mix);
// The console's named channels 1 to 40, lowest first, for finding many
// sources' channels by name on one walk of the model's strips. Holds views
// into the model's names: it lives no longer than the model.
class ConsoleNames {
 public:
  explicit ConsoleNames(const assistant::Model& model);
  // The lowest channel whose name, trimmed, equals the trimmed name but for
  // case; 0 when none does.
  int Lowest(std::string_view name) const;

 private:
  struct Named {
    int Channel = 0;
    std::string_view Name{};  // trimmed
    bool ASCII = false;
  };
  std::vector<Named> named_;
};

// The channel (1 to 40) that carries the band source, or 0. A caller asking
// for many sources passes the console's names, found once.
int ConsoleChannel(const assistant::Model& model, const band::Source& source);
int ConsoleChannel(const assistant::Model& model, const band::Source& source, const ConsoleNames& names);
// The musician, as singing lead when the band names them its lead vocalist
// and their own `sings` is empty; nullptr stays nullptr.
std::optional<band::Musician> AsTyped(const band::File& file, const band::Musician* musician);
// Whether AsTyped changes the musician (their `sings` is empty and the band
// names them its lead vocalist): a walk that only reads them keeps the
// others as they are rather than copying them with all their sources.
bool TypedAsLead(const band::File& file, const band::Musician& musician);
// The venue's room mic, talkback and MD mic sources that have a channel.
std::vector<band::Source> VenueSources(const band::File& file);

// The text with its first character (one whole character, any script) in
// upper case.
std::string UpperFirst(std::string_view s);

// Whether the musician is a group of singers (a choir, a praise team...)
// rather than one person.
bool IsGroup(const band::Musician& musician);

}  // namespace tovanel::stage
