#pragma once
// Channel treatments on the console: reading a channel's low cut, high cut,
// EQ and compressor as a source-type treatment, planning one channel's
// treatment from a preset (narrow cuts kept, a level estimate, a token for
// the apply), and starting treatments for every channel nobody has touched.
//
//   auto plan = stage::soundcheck::PlanTreatment(svc, "/ch/5", "", "default", true);  // preview
//   auto [fresh, entry, err] = stage::soundcheck::ApplyTreatment(svc, ctx, "/ch/5", "", "default", true, plan->Token);
//   auto start = stage::soundcheck::PlanStartingTreatments(svc);
//   stage::soundcheck::ApplyStartingTreatments(svc, ctx, start->Token);
//
// Every console write goes through Service::Apply as one journal entry.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/json.h"
#include "internal/sourcetypes/treatment.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::sourcetypes {
class Set;
}

namespace tovanel::stage {
class Service;
struct TypedSources;
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {


// ---- Reading values ----

// One node's paths made in one buffer ("/ch/5" and "eq/on" give
// "/ch/5/eq/on"): a plan reads some twenty values of each channel it looks
// at. A path stays good until the next one.
class ChannelPaths {
 public:
  explicit ChannelPaths(std::string_view path) : base_(path.size() + 1) {
    if (base_ <= sizeof(short_)) {
      std::memcpy(short_, path.data(), path.size());
      short_[path.size()] = '/';
    } else {
      long_.append(path).push_back('/');
    }
  }
  std::string_view operator()(std::string_view rel) {
    // Most paths fit the buffer on the stack; a longer one is made in a
    // string.
    if (base_ + rel.size() <= sizeof(short_)) {
      std::memcpy(short_ + base_, rel.data(), rel.size());
      return {short_, base_ + rel.size()};
    }
    if (long_.empty()) long_.assign(short_, base_);
    long_.resize(base_);
    long_.append(rel);
    return long_;
  }

 private:
  size_t base_;
  char short_[48];
  std::string long_;
};

// A value as a number: numbers as they are, switches as 1 and 0, text
// trimmed with a "k" or "K" after its first character read as the point
// and times 1000, other text as a decimal number.
std::optional<double> AsNumber(const assistant::Value& v);
// The console value have is the wanted one: numbers within 0.05 or 1 % of
// the wanted value (the larger), else the texts equal but for case.
bool SameValue(const assistant::Value& have, const assistant::Value& want);

// ---- A channel's treatment ----

// The channel's treatment as the console values hold it (path: /ch/5).
sourcetypes::Treatment ChannelTreatment(const assistant::Values& values, std::string_view path);
// The channel runs a compressor whose settings can't be read as the
// console's own.
bool OtherComp(const assistant::Values& values, std::string_view path);
// The channel holds every setting of a treatment that sets anything.
bool MatchesTreatment(const assistant::Values& values, std::string_view path, const sourcetypes::Treatment& t);
// MatchesTreatment of a treatment whose settings (t.ConsoleSettings() of
// one that sets something) the caller has already: a plan tries the same
// treatments on every channel, and making the settings costs more than
// reading them.
bool MatchesSettings(const assistant::Values& values, std::string_view path,
                     const std::vector<sourcetypes::ConsoleSetting>& settings);
// The settings of t as the set keeps them when t is one of its own, else
// made into made.
const std::vector<sourcetypes::ConsoleSetting>& SettingsIn(const sourcetypes::Set& set,
                                                          const sourcetypes::Treatment& t,
                                                          std::vector<sourcetypes::ConsoleSetting>& made);
// No low cut, high cut, EQ band or compressor.
bool TreatmentEmpty(const sourcetypes::Treatment& t);

// ---- Planning one channel ----

struct NarrowCut {
  int64_t Band = 0;
  double Hz = 0;
  double GainDB = 0;
  double Q = 0;
  bool Kept = false;
  int64_t To = 0;  // where it lands when kept
};
void to_json(base::Json& j, const NarrowCut& v);

struct TreatmentPlan {
  std::string Path{};
  std::string Name{};
  std::string Type{};
  std::string TypeName{};
  sourcetypes::Preset Preset{};
  std::vector<std::string> Lines{};
  double LevelDB = 0;
  int64_t Changes = 0;
  std::string Token{};
  std::string Locked{};
  std::string LevelNote{};
  std::vector<std::string> Warnings{};
  std::vector<NarrowCut> Narrow{};
  bool KeepNarrow = false;
  std::vector<assistant::SetRequest> reqs{};  // not in JSON
};
void to_json(base::Json& j, const TreatmentPlan& v);

// The console changes that give a channel a treatment, and them in words.
struct TreatmentWrites {
  std::vector<assistant::SetRequest> Requests{};
  std::vector<std::string> Lines{};
};
TreatmentWrites TreatmentChanges(const assistant::Values& values, std::string_view path,
                                 const sourcetypes::Treatment& t);
// TreatmentChanges with t's settings (t.ConsoleSettings()) and the
// channel's treatment (ChannelTreatment) as the caller has them already.
TreatmentWrites TreatmentChanges(const assistant::Values& values, std::string_view path,
                                 const sourcetypes::Treatment& t,
                                 const std::vector<sourcetypes::ConsoleSetting>& settings,
                                 const sourcetypes::Treatment& current);
// The treatment to apply with the channel's narrow cuts carried in (when
// keep), and the narrow cuts found.
std::pair<sourcetypes::Treatment, std::vector<NarrowCut>> KeepNarrowCuts(const sourcetypes::Treatment& current,
                                                                         const sourcetypes::Treatment& next,
                                                                         bool keep);
// current with each part next sets put in its place (its EQ only when it
// has four bands).
sourcetypes::Treatment OverlayTreatment(const sourcetypes::Treatment& current, const sourcetypes::Treatment& next);

// The change list as the plan tokens read it: "[{path value} {path value}]",
// numbers in their shortest decimal form; and the token of a text: the
// first 16 hex digits of its SHA-256.
std::string RequestsText(const std::vector<assistant::SetRequest>& reqs);
std::string Token16(std::string_view text);

// ---- Words ----

double RoundDB(double db);  // to 0.1 dB, halves away from zero, never -0
// "999 Hz", "1 kHz", "2.5 kHz"; "+2.3 dB", "−3.5 dB", "0 dB": the console
// vocabulary's own.
using assistant::HzWords;
using assistant::SignedDB;
std::string BandWords(const sourcetypes::EQBand& b);
std::string CompWords(const std::optional<sourcetypes::Comp>& c);
std::string ModelWords(std::string_view code);
std::string AOrAn(std::string_view noun);

// ---- Starting treatments ----

struct ChannelStart {
  int64_t Channel = 0;
  std::string Path{};
  std::string Name{};
  std::string TypeName{};
  std::string Preset{};
  std::vector<std::string> Lines{};
  double LevelDB = 0;
};
void to_json(base::Json& j, const ChannelStart& v);

struct StartSkip {
  int64_t Channel = 0;
  std::string Name{};
  std::string Why{};
};
void to_json(base::Json& j, const StartSkip& v);

struct StartingPlan {
  std::vector<ChannelStart> Channels{};
  std::vector<StartSkip> Skipped{};
  int64_t Changes = 0;
  std::string Token{};
  std::vector<assistant::SetRequest> reqs{};  // not in JSON
};
void to_json(base::Json& j, const StartingPlan& v);

// The name of the first preset of the type the channel holds, else
// "default" for the type's own treatment, else "".
std::string PresetOn(const assistant::Values& values, std::string_view path, const sourcetypes::Type& type);
// Nobody has worked on the channel: compressor off, cuts off, EQ flat (or off).
bool Untouched(const assistant::Values& values, std::string_view path, const sourcetypes::Treatment& current);
// Untouched of the channel's own treatment (ChannelTreatment), read from
// the values alone: most channels of a show have been worked on, and making
// the whole treatment of each costs more than these few reads.
bool UntouchedAt(const assistant::Values& values, std::string_view path);
// One line per planned channel.
std::vector<std::string> StartingLines(const StartingPlan& plan);
// The channels left alone for a reason other than "already has it", or "".
std::string SkippedNote(const StartingPlan& plan);

// ---- Through the stage service ----

base::Result<TreatmentPlan> PlanTreatment(const Service& svc, std::string_view path, std::string_view type,
                                          std::string_view preset, bool keepNarrow);

// The fresh plan (none after a planning error), the entry when the
// console changed (made, with what the console left unsure), and the error.
std::tuple<std::optional<TreatmentPlan>, std::optional<assistant::Recorded>, base::Error> ApplyTreatment(
    const Service& svc, const assistant::Context& ctx, std::string_view path, std::string_view type,
    std::string_view preset, bool keepNarrow, std::string_view token);

// The channel's own source type.
sourcetypes::Type channelType(const Service& svc, const sourcetypes::Set& set, std::string_view path);

// What a channel's treatment is chosen from, by name: the channel's own
// source type (the one PlanTreatment takes when no type is asked for) and
// its presets, its own treatment ("default") first.
struct ChannelPresets {
  struct Choice {
    std::string ID{};
    std::string Name{};
  };
  std::string Type{};             // `type`
  std::string TypeName{};         // `type_name`
  std::vector<Choice> Presets{};  // `presets`: `id`, `name`
};
void to_json(base::Json& j, const ChannelPresets& v);
// Per channel path, from one read of the band file and the source types.
std::map<std::string, ChannelPresets> PresetsOf(const Service& svc, const std::vector<std::string>& paths);

// The channel's treatment made fit to store, and the check of it (or why
// the path is no channel).
std::pair<sourcetypes::Treatment, base::Error> CurrentTreatment(const Service& svc, std::string_view path);

// The channel's treatment as a new preset of a type (empty: the channel's own).
base::Result<std::pair<sourcetypes::Type, sourcetypes::Preset>> SaveChannelPreset(
    const Service& svc, std::string_view path, std::string_view type, std::string_view name, bool asDefault);

// Per channel path (to its type id): the preset it is on; and the types.
std::pair<std::map<std::string, std::string>, std::map<std::string, sourcetypes::Type>> StripPresets(
    const Service& svc, const std::map<std::string, std::string>& types);

base::Result<StartingPlan> PlanStartingTreatments(const Service& svc);

std::tuple<std::optional<StartingPlan>, std::optional<assistant::Recorded>, base::Error> ApplyStartingTreatments(
    const Service& svc, const assistant::Context& ctx, std::string_view token);

// ownSettings: leave out sources that carry settings of their own. The
// plan has no token: a plan that carries these changes among its own has
// its own token (PlanStartingTreatments sets this one's).
StartingPlan startingPlan(const Service& svc, const band::File& file, bool skipOwnSettings);
// startingPlan of the model and the sources the caller typed already
// (typedSources).
StartingPlan startingPlan(const Service& svc, const assistant::Model& model, const TypedSources& sources,
                          bool skipOwnSettings);

}  // namespace tovanel::stage::soundcheck
