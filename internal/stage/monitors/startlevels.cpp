// How loud each source starts in a person's monitor mix, and the sends and
// fader that bring a matrix there. Pure over one snapshot and a band file.

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/classify.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::monitors {

namespace {

// A level in a monitor line: "-∞ dB" at -90 dB or below, else whole dB with
// its sign ("-12 dB", "+0 dB").
std::string StartLevelWords(double db) {
  if (db <= -90) return "-∞ dB";
  return fmt::format("{:+.0f} dB", db);
}

bool StartLevelContains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

void to_json(base::Json& j, const MixStart& v) { base::ToJSON(j, v); }

SourceClass classify(const band::Source& source, const band::Musician* owner) {
  const std::string name = base::ToLowerUnicode(source.Name);
  const auto has = [&](std::string_view w) { return StartLevelContains(name, w); };
  const std::string_view role = owner ? std::string_view(owner->Role) : std::string_view();
  // What the source is comes from the one classifier; the name rules below
  // only sort within that, so a singer's Kick Vox is no kick.
  const std::string_view type = sourcetypes::Classify(owner, source);
  const sourcetypes::Type* shipped = sourcetypes::Default(type);
  const bool voice = shipped && shipped->Group == "voices";
  if (type == "talkback") return SourceClass::kTalkback;
  // The music director's mic is a voice to the classifier; what it is for
  // only its kind says.
  if (source.Kind == "md-mic") return SourceClass::kMDMic;
  if (type == "ambient") return SourceClass::kRoomMic;
  if (has("click")) return SourceClass::kClick;
  if (has("cue")) return SourceClass::kCue;
  if (source.InEarsOnly()) return SourceClass::kInEarsOnly;
  // A mic named like "pastor.mic" is for speaking, not singing.
  if (voice && type != "speech" && !has(".mic")) return SourceClass::kVocal;
  if (type == "playback") return SourceClass::kPlayback;
  if (!voice) {
    if (has("kick") || has("snare")) return SourceClass::kRhythm;
    // An electronic kit's pads are the whole kit, whatever each is named.
    if (type == "drums" || (shipped && shipped->Group == "drums" && source.Kind == "e-drum")) {
      return SourceClass::kRhythm;
    }
    if (has("drums l/r")) return SourceClass::kRhythm;
  }
  // Before the bass name: a drummer's Bass Drum is part of the kit.
  if (role == "drums") return SourceClass::kKit;
  if (!voice && has("bass")) return SourceClass::kRhythm;
  if (role == "bass" || role == "upright-bass") return SourceClass::kRhythm;
  return SourceClass::kOther;
}

std::optional<double> startLevel(const band::Musician& listener, const band::Musician* owner, std::string_view lead,
                                 const band::Source& source) {
  const bool owns = owner && owner->Name == listener.Name;
  const bool wedge = listener.Monitor && listener.Monitor->Type == "wedge";
  const bool playsPlayback = std::any_of(listener.Sources.begin(), listener.Sources.end(), [&](const band::Source& s) {
    return sourcetypes::Classify(&listener, s) == "playback";
  });
  const bool isLead =
      owner && ((!lead.empty() && owner->Name == lead) || (lead.empty() && owner->Sings == "lead"));
  const SourceClass c = classify(source, owner);

  if (source.IEMDB && !owns && !wedge) {
    if (c == SourceClass::kRoomMic) return std::nullopt;
    return *source.IEMDB;
  }
  // On a wedge the last four rows sit 6 dB lower: a wedge is heard by the
  // whole stage, so the band itself stays further back.
  const auto pair = [&](double inEars) { return wedge ? inEars - 6 : inEars; };
  switch (c) {
    case SourceClass::kClick:
      if (wedge) return std::nullopt;
      return listener.Role == "drums" || playsPlayback ? -5 : -15;
    case SourceClass::kRoomMic:
      return std::nullopt;
    case SourceClass::kTalkback:
      return -5;
    case SourceClass::kMDMic:
      if (source.IEMOnly) return wedge ? std::nullopt : std::optional<double>(-10);
      return -5;
    case SourceClass::kCue:
      if (wedge) return std::nullopt;
      return -10;
    case SourceClass::kInEarsOnly:
      if (wedge) return std::nullopt;
      return -12;
    default:
      break;
  }
  if (owns) {
    if (c == SourceClass::kVocal) return 0;
    return wedge ? -8 : -3;
  }
  switch (c) {
    case SourceClass::kVocal:
      return isLead ? -5 : -12;
    case SourceClass::kRhythm:
      return pair(-10);
    case SourceClass::kKit:
      return pair(-18);
    case SourceClass::kPlayback:
      return pair(-12);
    default:
      return pair(-15);
  }
}

std::optional<double> busLevel(const band::Musician& listener, const mixes::PlaybackBus& bus) {
  band::Source as{.Name = bus.House ? "TRK" : "CLICK", .Kind = "playback"};
  as.IEMOnly = !bus.House;
  return startLevel(listener, nullptr, "", as);
}

MixCtx newMixCtx(const assistant::Model& model, const band::File& file, std::string_view lead) {
  MixCtx ctx;
  ctx.v = model.Values;
  ctx.lead = std::string(lead);
  for (const band::Musician& m : file.Musicians) {
    // As typed: the band's lead vocalist sings into their own mic of no kind.
    auto owner = std::make_shared<const band::Musician>(*AsTyped(file, &m));
    for (const band::Source& s : m.Sources) ctx.all.push_back(MixSrc{s, owner});
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) ctx.all.push_back(MixSrc{s, nullptr});
  }
  for (const band::Source& s : VenueSources(file)) ctx.all.push_back(MixSrc{s, nullptr});
  for (const MixSrc& e : ctx.all) ctx.bandCh.insert(e.source.Channel);
  // Without a picker nothing is claimed: a preview must not hold buses.
  mixes::BusNeeds needs = mixes::consoleBusesPick(model, file, nullptr);
  ctx.tracks = std::move(needs.Tracks);
  ctx.click = std::move(needs.Click);
  return ctx;
}

std::optional<mixes::PlaybackBus> MixCtx::viaBus(const band::Source& source) const {
  if (source.Kind != "playback") return std::nullopt;
  const std::string name = base::ToLowerUnicode(source.Name);
  const bool inEars =
      source.IEMOnly || StartLevelContains(name, "click") || StartLevelContains(name, "cue");
  const std::optional<mixes::PlaybackBus>& bus = inEars ? click : tracks;
  if (!bus || bus->Path.empty() || bus->New) return std::nullopt;
  return bus;
}

std::vector<assistant::SetRequest> MixCtx::sends(const band::Musician& listener, std::string_view mix,
                                                 MixStart& rec) const {
  const assistant::Values& values = *v;
  const std::string num(mix.substr(std::min<size_t>(mix.size(), 5)));
  std::vector<assistant::SetRequest> out;
  // To level (on, then the level), or off; nothing when it is there already.
  const auto bring = [&](const std::string& send, const std::string& what, std::optional<double> level,
                         std::string_view tag) {
    const std::string on = send + "/on", lvl = send + "/lvl";
    if (level) {
      const std::optional<double> now = NumberAt(values, lvl);
      const bool wasOn = On(values, on);
      if (wasOn && now && std::fabs(*now - *level) < 0.5) return;
      // Nobody hears a send into a mix whose own fader is all the way
      // down, turned on or only moved: said as the monitor checks say a
      // route added beneath such a fader.
      const std::string unheard = rec.down ? ", heard off (-\u221e) while a fader on the way is down" : "";
      rec.Lines.push_back(
          fmt::format("{}: {} → {}{}{}", what, sendWas(values, send), StartLevelWords(*level), tag, unheard));
      // A switch already on is left alone: written again, its undo would
      // say it goes back on.
      if (!wasOn) out.push_back({on, osc::Value(1.0)});
      // Nor is a level that stays, turned on with its switch: its undo
      // would be a line that changes nothing.
      if (!now || std::fabs(*now - *level) >= 0.5) out.push_back({lvl, osc::Value(*level)});
      ++rec.Sends;
    } else if (On(values, on)) {
      rec.Lines.push_back(fmt::format("{}: {} → off", what, sendWas(values, send)));
      out.push_back({on, osc::Value(0.0)});
      ++rec.Sends;
    }
  };
  for (const MixSrc& e : all) {
    if (e.source.Channel < 1 || e.source.Channel > 40) continue;
    const std::string send = fmt::format("/ch/{}/send/MX{}", e.source.Channel, num);
    if (const std::optional<mixes::PlaybackBus> bus = viaBus(e.source)) {
      if (On(values, send + "/on")) {
        rec.Lines.push_back(
            fmt::format("{}: {} → off (it comes through {})", e.source.Name, sendWas(values, send), bus->Name));
        out.push_back({send + "/on", osc::Value(0.0)});
        ++rec.Sends;
      }
      continue;
    }
    const bool theirs = e.owner && e.owner->Name == listener.Name;
    bring(send, e.source.Name, startLevel(listener, e.owner.get(), lead, e.source), theirs ? " (theirs)" : "");
  }
  for (const std::optional<mixes::PlaybackBus>* bus : {&tracks, &click}) {
    if (!*bus || (*bus)->Path.empty() || (*bus)->New) continue;
    bring(fmt::format("{}/send/MX{}", (*bus)->Path, num), (*bus)->Name, busLevel(listener, **bus), "");
  }
  return out;
}

std::vector<assistant::SetRequest> MixCtx::master(std::string_view mix, double level, MixStart& rec) const {
  const assistant::Values& values = *v;
  const std::string fdr = std::string(mix) + "/fdr", mute = std::string(mix) + "/mute";
  std::vector<assistant::SetRequest> out;
  const std::optional<double> now = NumberAt(values, fdr);
  if (!now || std::fabs(*now - level) >= 0.5) {
    rec.Lines.push_back(fmt::format("Mix volume: {} → {}, like the other mixes",
                                    now ? StartLevelWords(*now) : "not set", StartLevelWords(level)));
    out.push_back({fdr, osc::Value(level)});
  }
  if (On(values, mute)) {
    rec.Lines.push_back("Mix mute: on → off");
    out.push_back({mute, osc::Value(0.0)});
  }
  return out;
}

std::string sendWas(const assistant::Values& values, std::string_view send) {
  const std::string base(send);
  if (!On(values, base + "/on")) return "off";
  const std::optional<double> level = NumberAt(values, base + "/lvl");
  if (!level) return "on";
  return StartLevelWords(*level);
}

double typicalMixLevel(const assistant::Model& model, const band::File& file) {
  const assistant::Values& values = *model.Values;
  std::vector<double> faders;
  for (const band::Musician& m : file.Musicians) {
    if (!mixes::liveMix(model, m.Monitor)) continue;
    const std::optional<double> fdr = NumberAt(values, m.Monitor->Path + "/fdr");
    if (fdr && *fdr > -40 && !On(values, m.Monitor->Path + "/mute")) faders.push_back(*fdr);
  }
  if (faders.empty()) return 0;
  std::sort(faders.begin(), faders.end());
  return std::round(faders[faders.size() / 2]);
}

bool mixOnly(const std::vector<assistant::SetRequest>& changes) {
  return std::all_of(changes.begin(), changes.end(), [](const assistant::SetRequest& c) {
    return re2::RE2::FullMatch(c.Path, Patterns().MixOnlyPattern);
  });
}

}  // namespace tovanel::stage::monitors
