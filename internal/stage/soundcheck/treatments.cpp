// One channel's treatment: read from the console values, planned from a
// preset of a source type, applied as one journal entry; and the words
// that describe it.

#include "internal/stage/soundcheck/treatments.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/vocabulary.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/digest.h"
#include "internal/stage/errors.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"

namespace tovanel::stage::soundcheck {

// ---- Reading values ----

std::optional<double> AsNumber(const assistant::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  // Whatever is neither a number, a switch nor text, such as a value that is empty, has no number
  // to give. Empty text passes the character test below and is left to ParseFloat.
  auto* s = std::get_if<std::string>(&v);
  if (!s) return std::nullopt;
  std::string text(base::TrimSpaceUnicode(*s));
  // ParseFloat takes only these characters (digits, signs, points, and the
  // letters of exponents, hex digits, "inf" and "nan"): any other, as in a
  // ratio read as "3:1", fails it, and its error costs more than the test.
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  double scale = 1;
  // "2k5" becomes "2.5" and gives 2500; "10k" becomes "10." and is scaled by 1000. A "k" in first
  // place isn't turned into a point, so the text goes to ParseFloat unchanged.
  if (size_t k = text.find_first_of("kK"); k != std::string::npos && k > 0) {
    text[k] = '.';
    scale = 1000;
  }
  auto n = base::ParseFloat(text);
  if (!n) return std::nullopt;
  return *n * scale;
}

// The tolerance is taken from want alone, so the two arguments can't be swapped freely.
bool SameValue(const assistant::Value& have, const assistant::Value& want) {
  auto h = AsNumber(have);
  auto w = AsNumber(want);
  // A wanted 2500 allows 25 either way, so 2480 passes; a wanted 3 allows only 0.05, since 1 % of
  // it would be 0.03. The fixed 0.05 also keeps a wanted 0 from asking for an exact match.
  if (h && w) return std::abs(*h - *w) <= std::max(0.05, 0.01 * std::abs(*w));
  // Reached when at least one side has no number, as with model codes: "COMP" and "comp" are the
  // same value here.
  return base::ToLowerUnicode(assistant::TextOf(have)) == base::ToLowerUnicode(assistant::TextOf(want));
}

namespace {

// Joined by hand: a plan looks up some thousand of these, and a format
// string costs more than the look-up.
std::string At(std::string_view path, std::string_view rel) {
  std::string out;
  out.reserve(path.size() + 1 + rel.size());
  out.append(path).append(1, '/').append(rel);
  return out;
}


// A path that is missing and one that is there with an empty value count alike: neither holds
// anything.
bool Holds(const assistant::Values& values, std::string_view path) {
  const assistant::Value* v = values.Find(path);
  return v && !std::holds_alternative<std::monostate>(*v);
}

std::string ValueWords(const osc::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return assistant::TextOf(*d);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return osc::ValueText(v);
}

// Both bounds are inclusive and both must be met: −3 dB at Q 4 is narrow, −2.5 dB at Q 8 isn't,
// and a boost never is.
bool IsNarrow(const sourcetypes::EQBand& b) { return b.GainDB <= -3 && b.Q >= 4; }

// %g with the fewest digits.
std::string G(double v) { return fmt::format("{}", v == 0 ? 0.0 : v); }

}  // namespace

// The text goes into the plan token, so the order of the requests and the wording of each value
// matter: changing either here changes the tokens. No requests give "[]".
std::string RequestsText(const std::vector<assistant::SetRequest>& reqs) {
  std::string out = "[";
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (i > 0) out += ' ';
    out += '{';
    out += reqs[i].Path;
    out += ' ';
    out += ValueWords(reqs[i].Value);
    out += '}';
  }
  return out + "]";
}

// The 8 counts bytes of the digest, and each byte makes two hex digits.
std::string Token16(std::string_view text) { return HexDigest(text, 8); }

// The model code decides when there is one. Without a code, a threshold that can be read is taken
// as the sign of the console's own compressor, so a channel with neither counts as running another
// one.
bool OtherComp(const assistant::Values& values, std::string_view path) {
  const std::string code = values.Str(At(path, "dyn/mdl"));
  if (!code.empty()) return !base::EqualFold(code, "COMP");
  return !Holds(values, At(path, "dyn/thr"));
}

// A part is left unset when its values can't be read, which is not the same as a part that is
// switched off. TreatmentEmpty, OverlayTreatment and TreatmentChanges all go by that difference.
sourcetypes::Treatment ChannelTreatment(const assistant::Values& values, std::string_view path) {
  static constexpr std::string_view kBands[4][3] = {
      {"eq/1g", "eq/1f", "eq/1q"}, {"eq/2g", "eq/2f", "eq/2q"}, {"eq/3g", "eq/3f", "eq/3q"}, {"eq/4g", "eq/4f", "eq/4q"}};
  ChannelPaths at(path);
  sourcetypes::Treatment t;
  auto cut = [&](std::string_view sw, std::string_view hz) -> std::optional<sourcetypes::Cut> {
    // The frequency decides whether there is a cut at all. With the frequency there and the switch
    // off, the result is a cut with On false, not nothing.
    auto f = NumberAt(values, at(hz));
    if (!f) return std::nullopt;
    return sourcetypes::Cut{.On = On(values, at(sw)), .Hz = *f};
  };
  t.LowCut = cut("flt/lc", "flt/lcf");
  t.HighCut = cut("flt/hc", "flt/hcf");
  // An EQ that is off leaves the band list empty, so its stored band gains are never taken for a
  // sounding EQ.
  if (On(values, at("eq/on"))) {
    t.EQ.reserve(4);
    for (const auto& band : kBands) {
      auto g = NumberAt(values, at(band[0]));
      if (!g) {
        // One gain that can't be read drops the bands already collected. The list thus has four
        // bands or none, and that is why the code below tests for a size of 4. A missing frequency
        // or Q doesn't drop the band but reads as 0.
        t.EQ.clear();
        break;
      }
      const double hz = NumberAt(values, at(band[1])).value_or(0);
      const double q = NumberAt(values, at(band[2])).value_or(0);
      t.EQ.push_back({.Hz = hz, .GainDB = *g, .Q = q});
    }
  }
  auto thr = NumberAt(values, at("dyn/thr"));
  // Three outcomes: the console's own compressor is read in full; one that has a switch but can't
  // be read becomes a default Comp; a channel with neither gets no Comp.
  if (thr && !OtherComp(values, path)) {
    const assistant::Value* ratio = values.Find(at("dyn/ratio"));
    const double r = ratio ? AsNumber(*ratio).value_or(0) : 0;
    const bool on = On(values, at("dyn/on"));
    t.Comp = sourcetypes::Comp{.On = on,
                               .ThresholdDB = *thr,
                               .Ratio = r,
                               .MakeupDB = NumberAt(values, at("dyn/gain")).value_or(0)};
  } else if (Holds(values, at("dyn/on"))) {
    t.Comp = sourcetypes::Comp{};
  }
  return t;
}

// Only the presence of the parts is tested. A cut or compressor that is there but switched off
// still makes the treatment non-empty, because it sets something.
bool TreatmentEmpty(const sourcetypes::Treatment& t) { return !t.LowCut && !t.HighCut && t.EQ.empty() && !t.Comp; }

bool MatchesTreatment(const assistant::Values& values, std::string_view path, const sourcetypes::Treatment& t) {
  // The test for an empty treatment comes first because an empty list of settings would match
  // every channel.
  return !TreatmentEmpty(t) && MatchesSettings(values, path, t.ConsoleSettings());
}

bool MatchesSettings(const assistant::Values& values, std::string_view path,
                     const std::vector<sourcetypes::ConsoleSetting>& settings) {
  ChannelPaths at(path);
  for (const sourcetypes::ConsoleSetting& s : settings) {
    const assistant::Value* have = values.Find(at(s.Set));
    // A value the console hasn't given counts as a mismatch, so a channel is never reported as
    // holding a setting nobody has read.
    if (!have || std::holds_alternative<std::monostate>(*have)) return false;
    if (!SameValue(*have, assistant::Value(s.To))) return false;
  }
  // An empty list also ends here, so callers that pass settings directly must rule out an empty
  // treatment themselves, as StripPresets does.
  return true;
}

const std::vector<sourcetypes::ConsoleSetting>& SettingsIn(const sourcetypes::Set& set,
                                                          const sourcetypes::Treatment& t,
                                                          std::vector<sourcetypes::ConsoleSetting>& made) {
  // The result refers either into the set or to made. It is good only while the set lives and
  // until made is filled again by another call.
  if (const auto* kept = set.SettingsOf(t)) return *kept;
  made = t.ConsoleSettings();
  return made;
}

// ---- Words ----

double RoundDB(double db) {
  const double r = std::round(db * 10) / 10;
  // −0.04 rounds to negative zero, which compares equal to 0 and is replaced by a plain 0.
  return r == 0 ? 0.0 : r;
}

// These words are also used to compare bands, so two bands that read alike count as the same band.
std::string BandWords(const sourcetypes::EQBand& b) {
  // Frequency and Q don't matter at zero gain: flat bands at 100 Hz and at 8 kHz read the same,
  // and moving one to the other makes no line in a plan.
  if (b.GainDB == 0) return "flat";
  // Put together rather than formatted: a plan words every band it sets.
  std::string out = SignedDB(b.GainDB);
  out.append(" at ").append(HzWords(b.Hz)).append(", Q ").append(G(Round1(b.Q)));
  return out;
}

std::string CompWords(const std::optional<sourcetypes::Comp>& c) {
  // No compressor and one that is off read the same, so going from one to the other isn't shown as
  // a change.
  if (!c || !c->On) return "off";
  std::string out = G(sourcetypes::SnapRatio(c->Ratio));
  out.append(":1 from ").append(SignedDB(c->ThresholdDB));
  if (c->MakeupDB != 0) out += ", make-up " + SignedDB(c->MakeupDB);
  return out;
}

std::string ModelWords(std::string_view code) {
  // The fallbacks run from no code at all, through the name of a known code, to the bare code of a
  // model the vocabulary has no name for.
  if (code.empty()) return "another model";
  if (std::string_view name = assistant::DynModelName(code); !name.empty()) return std::string(name);
  return std::string(code);
}

std::string AOrAn(std::string_view noun) {
  // Only lower-case vowels are looked for, so the noun has to be lower-cased first, as
  // PlanTreatment does.
  if (!noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos) {
    return "an " + std::string(noun);
  }
  return "a " + std::string(noun);
}

// ---- Planning ----

sourcetypes::Treatment OverlayTreatment(const sourcetypes::Treatment& current, const sourcetypes::Treatment& next) {
  // Starts from what the channel has, so parts that next leaves unset stay as they are.
  // PlanTreatment uses this to estimate the level of the channel as it will be, not of the preset
  // alone.
  sourcetypes::Treatment out = current;
  if (next.LowCut) out.LowCut = next.LowCut;
  if (next.HighCut) out.HighCut = next.HighCut;
  if (next.EQ.size() == 4) out.EQ = next.EQ;
  if (next.Comp) out.Comp = next.Comp;
  return out;
}

std::pair<sourcetypes::Treatment, std::vector<NarrowCut>> KeepNarrowCuts(const sourcetypes::Treatment& current,
                                                                         const sourcetypes::Treatment& next,
                                                                         bool keep) {
  // Without four bands on both sides there is nothing to lose: either the channel's EQ is off or
  // can't be read, or next doesn't set the EQ.
  if (current.EQ.size() != 4 || next.EQ.size() != 4) return {next, {}};
  std::vector<NarrowCut> cuts;
  for (size_t i = 0; i < 4; ++i) {
    const sourcetypes::EQBand& b = current.EQ[i];
    // Comparing the words lets a cut that next already has in the same band, alike once rounded,
    // pass without being reported.
    if (IsNarrow(b) && BandWords(b) != BandWords(next.EQ[i])) {
      // Band numbers count from 1, as the console's do; the loops below take 1 off again to index
      // the bands.
      cuts.push_back({.Band = static_cast<int64_t>(i + 1), .Hz = b.Hz, .GainDB = b.GainDB, .Q = b.Q});
    }
  }
  // The cuts are returned even when they aren't to be kept. Kept stays false, and PlanTreatment
  // makes a warning of each.
  if (!keep || cuts.empty()) return {next, cuts};
  sourcetypes::Treatment out = next;
  bool taken[4] = {false, false, false, false};
  // Tells whether a band is the home of another narrow cut, so that a cut that moves doesn't take
  // it. Cuts are told apart by address, so self must be an element of cuts itself and not a copy.
  auto isCut = [&](size_t pos, const NarrowCut& self) {
    for (const NarrowCut& c : cuts) {
      if (&c != &self && static_cast<size_t>(c.Band - 1) == pos) return true;
    }
    return false;
  };
  for (NarrowCut& c : cuts) {
    const size_t own = static_cast<size_t>(c.Band - 1);
    size_t pos = own;
    // A cut stays in its own band when next leaves that band flat. Otherwise it moves to the first
    // flat band that is free and no other cut's home; failing that, it stays and replaces what
    // next set there. With next's gains at 0, −2, 3, 0 and narrow cuts in bands 1 and 2, the first
    // stays in band 1 and the second moves to band 4.
    if (out.EQ[own].GainDB != 0 || taken[own]) {
      pos = own;
      for (size_t j = 0; j < 4; ++j) {
        if (out.EQ[j].GainDB == 0 && !taken[j] && !isCut(j, c)) {
          pos = j;
          break;
        }
      }
    }
    out.EQ[pos] = current.EQ[own];
    taken[pos] = true;
    c.Kept = true;
    c.To = static_cast<int64_t>(pos + 1);
  }
  return {out, cuts};
}

TreatmentWrites TreatmentChanges(const assistant::Values& values, std::string_view path,
                                 const sourcetypes::Treatment& t) {
  // For a caller with a single channel and treatment, the settings and the channel's current
  // treatment are worked out on the spot.
  return TreatmentChanges(values, path, t, t.ConsoleSettings(), ChannelTreatment(values, path));
}

TreatmentWrites TreatmentChanges(const assistant::Values& values, std::string_view path,
                                 const sourcetypes::Treatment& t,
                                 const std::vector<sourcetypes::ConsoleSetting>& settings,
                                 const sourcetypes::Treatment& cur) {
  TreatmentWrites out;
  // Two more than the settings, for the model requests that may come ahead of them.
  out.Requests.reserve(settings.size() + 2);
  std::vector<std::string> modelLines;
  // The model is changed only when the treatment wants a compressor running. One that is to be off
  // leaves the other model in place.
  if (t.Comp && t.Comp->On && OtherComp(values, path)) {
    out.Requests.push_back({At(path, "dyn/mdl"), std::string("COMP")});
    modelLines.push_back(fmt::format("Compressor: {} → the WING's own compressor",
                                     ModelWords(values.Str(At(path, "dyn/mdl")))));
  }
  // With no value for the first band's gain, the bands can't be read as those of the standard EQ,
  // so that model is asked for before the band settings.
  if (t.EQ.size() == 4 && !Holds(values, At(path, "eq/1g"))) {
    out.Requests.push_back({At(path, "eq/mdl"), std::string("STD")});
    modelLines.push_back("EQ: the WING's standard EQ");
  }
  ChannelPaths at(path);
  for (const sourcetypes::ConsoleSetting& s : settings) {
    // Only filter, EQ and compressor settings are written; anything else in the list is passed
    // over.
    if (!s.Set.starts_with("flt/") && !s.Set.starts_with("eq/") && !s.Set.starts_with("dyn/")) continue;
    const std::string_view full = at(s.Set);
    const assistant::Value* have = values.Find(full);
    // What the channel holds already isn't written again. A value that is missing can't be known
    // to match, so it is written.
    if (have && !std::holds_alternative<std::monostate>(*have) && SameValue(*have, assistant::Value(s.To))) continue;
    // The path is copied into the request because full points into the buffer that the next call
    // of at overwrites.
    out.Requests.push_back({std::string(full), s.To});
  }
  if (out.Requests.empty()) return {};
  out.Lines = std::move(modelLines);

  // Every request is under path: only what follows it is compared.
  auto touched = [&](std::string_view prefix) {
    for (const auto& r : out.Requests) {
      // The prefix "/flt/lc" also fits "/flt/lcf", so a new frequency alone counts as touching the
      // low cut.
      if (std::string_view(r.Path).substr(path.size()).starts_with(prefix)) return true;
    }
    return false;
  };
  // "<what>: <before> → <after>", put together rather than formatted.
  auto line = [](std::string_view what, const std::string& before, const std::string& after) {
    std::string l;
    l.reserve(what.size() + before.size() + after.size() + 8);
    l.append(what).append(": ").append(before).append(" \u2192 ").append(after);
    return l;
  };
  auto add = [&](std::string_view what, const std::string& before, const std::string& after, bool hit) {
    // Both tests are needed. A new frequency for a cut that stays off is written but reads "off"
    // before and after, so there can be more requests than lines.
    if (before != after && hit) out.Lines.push_back(line(what, before, after));
  };
  auto cutWords = [](const std::optional<sourcetypes::Cut>& c) {
    return !c || !c->On ? std::string("off") : HzWords(c->Hz);
  };
  if (t.LowCut) add("Low cut", cutWords(cur.LowCut), cutWords(t.LowCut), touched("/flt/lc"));
  if (t.HighCut) add("High cut", cutWords(cur.HighCut), cutWords(t.HighCut), touched("/flt/hc"));
  if (t.EQ.size() == 4) {
    static constexpr std::string_view kBands[4] = {"/eq/1", "/eq/2", "/eq/3", "/eq/4"};
    static constexpr std::string_view kNames[4] = {"EQ band 1", "EQ band 2", "EQ band 3", "EQ band 4"};
    // Switching the EQ on brings in all four bands, so each is described even when its own values
    // aren't written.
    const bool eqOn = touched("/eq/on");
    for (size_t i = 0; i < 4; ++i) {
      if (!eqOn && !touched(kBands[i])) continue;
      // The current treatment has no bands while the EQ is off, so each band then reads as going
      // from "off".
      const std::string before = cur.EQ.size() == 4 ? BandWords(cur.EQ[i]) : "off";
      if (std::string after = BandWords(t.EQ[i]); before != after) out.Lines.push_back(line(kNames[i], before, after));
    }
  }
  if (t.Comp) add("Compressor", CompWords(cur.Comp), CompWords(t.Comp), touched("/dyn/"));
  return out;
}

void to_json(base::Json& j, const NarrowCut& v) {
  j = base::Json{{"band", v.Band}, {"hz", v.Hz}, {"gain_db", v.GainDB}, {"q", v.Q}, {"kept", v.Kept}};
  // Left out unless the cut was kept, since band numbers start at 1 and 0 means it has no new
  // place.
  if (v.To != 0) j["to"] = v.To;
}

void to_json(base::Json& j, const TreatmentPlan& v) {
  j = base::Json{{"path", v.Path},         {"name", v.Name},       {"type", v.Type},
                 {"type_name", v.TypeName}, {"preset", v.Preset},   {"lines", v.Lines},
                 {"level_db", v.LevelDB},   {"changes", v.Changes}, {"token", v.Token}};
  // These four keys appear only when they have something to say, so a reader must take a missing
  // one as none.
  if (!v.Locked.empty()) j["locked"] = v.Locked;
  if (!v.LevelNote.empty()) j["level_note"] = v.LevelNote;
  if (!v.Warnings.empty()) j["warnings"] = v.Warnings;
  if (!v.Narrow.empty()) j["narrow"] = v.Narrow;
  j["keep_narrow"] = v.KeepNarrow;
}

namespace {

// The channel's own source type on a band file already loaded (none when
// it didn't load): the band's first source on the channel decides, else
// the strip's console name.
sourcetypes::Type channelTypeIn(band::File* file, const assistant::Model& model, const sourcetypes::Set& set,
                                std::string_view path) {
  if (file) {
    for (const sourcetypes::Placed& p : sourcetypes::Sources(*file)) {
      // Paths are compared as text, so path must be written exactly as "/ch/5". If several sources
      // share a channel, the first one wins.
      if (fmt::format("/ch/{}", p.Source->Channel) != path) continue;
      // Kept in a local so that the pointer handed to For stays good through the call.
      const std::optional<band::Musician> typed = AsTyped(*file, p.Musician);
      return set.For(typed ? &*typed : nullptr, *p.Source);
    }
  }
  const assistant::Strip* strip = model.StripAt(path);
  // A source with nothing but the strip's name lets the set judge by name alone. Without a strip,
  // even the name is empty.
  band::Source named{.Name = strip ? strip->Name : std::string{}};
  return set.For(nullptr, named);
}

}  // namespace

sourcetypes::Type channelType(const Service& svc, const sourcetypes::Set& set, std::string_view path) {
  auto file = svc.Load();
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  return channelTypeIn(file ? &*file : nullptr, memo->Model(), set, path);
}

std::map<std::string, ChannelPresets> PresetsOf(const Service& svc, const std::vector<std::string>& paths) {
  auto file = svc.Load();
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const sourcetypes::Set set = svc.sourceTypes();
  std::map<std::string, ChannelPresets> out;
  for (const std::string& path : paths) {
    // A path listed twice is worked out once.
    if (out.contains(path)) continue;
    const sourcetypes::Type type = channelTypeIn(file ? &*file : nullptr, memo->Model(), set, path);
    ChannelPresets& c = out[path];
    c.Type = type.ID;
    c.TypeName = type.Name;
    // The type's own treatment first, under the name a plan gives it.
    if (auto own = type.Preset("default")) c.Presets.push_back({own->ID, own->Name});
    for (const sourcetypes::Preset& p : type.Presets) c.Presets.push_back({p.ID, p.Name});
  }
  return out;
}

void to_json(base::Json& j, const ChannelPresets& v) {
  base::Json presets = base::Json::array();
  for (const ChannelPresets::Choice& p : v.Presets) presets.push_back(base::Json{{"id", p.ID}, {"name", p.Name}});
  j = base::Json{{"type", v.Type}, {"type_name", v.TypeName}, {"presets", std::move(presets)}};
}

base::Result<TreatmentPlan> PlanTreatment(const Service& svc, std::string_view path, std::string_view typeID,
                                          std::string_view presetID, bool keepNarrow) {
  // The model, strip and values below all refer into what memo holds, so it stays in scope for the
  // whole function.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Strip* strip = model.StripAt(path);
  if (!strip || strip->Kind != "ch") return std::unexpected(base::Errorf("{} isn't a channel", path));
  const assistant::Values& values = *model.Values;
  const sourcetypes::Set set = svc.sourceTypes();
  // Found even when another type is asked for: its crest goes into the level estimate, and the
  // note on foreign presets compares against it.
  const sourcetypes::Type own = channelType(svc, set, path);
  const sourcetypes::Type* type = set.Type(typeID.empty() ? std::string_view(own.ID) : typeID);
  if (!type) return std::unexpected(sourcetypes::ErrNoType);
  auto preset = type->Preset(presetID);
  if (!preset) return std::unexpected(base::Errorf("{} has no preset {}", type->Name, base::Quote(presetID)));

  // A lock doesn't stop the planning: the reason is only recorded here, and ApplyTreatment is what
  // refuses. The lock is looked up by the EQ switch's path.
  TreatmentPlan plan{.Path = std::string(path),
                     .Name = strip->Label,
                     .Type = type->ID,
                     .TypeName = type->Name,
                     .Preset = *preset,
                     .Locked = svc.LockedWhy(At(path, "eq/on")),
                     .KeepNarrow = keepNarrow};
  const sourcetypes::Treatment cur = ChannelTreatment(values, path);
  // The narrow cuts go in before the level, the lines, the requests and the token are made, so
  // that all of these describe what will really be written.
  auto [next, narrow] = KeepNarrowCuts(cur, preset->Treatment, keepNarrow);
  plan.Narrow = narrow;
  for (const NarrowCut& c : narrow) {
    if (!c.Kept) plan.Warnings.push_back(fmt::format("Removes a narrow cut at {} (likely a ring fix)", HzWords(c.Hz)));
  }
  const std::string code = values.Str(At(path, "dyn/mdl"));
  // A channel without a model code gets no warning, as there is no model to name.
  if (next.Comp && !code.empty() && OtherComp(values, path)) {
    if (next.Comp->On) {
      plan.Warnings.push_back(fmt::format("Swaps the {} for the WING's own compressor", ModelWords(code)));
    } else if (On(values, At(path, "dyn/on"))) {
      plan.Warnings.push_back(fmt::format("Turns off the {}", ModelWords(code)));
    }
  }
  // The difference between the channel after and before, both with the channel's own crest even
  // when the preset is of another type. An estimate of −1.26 after and 0.5 before gives −1.8.
  plan.LevelDB =
      RoundDB(OverlayTreatment(cur, next).LevelChange(own.Crest) - cur.LevelChange(own.Crest));
  // The switch is on, yet the treatment read says off: this is the default Comp that
  // ChannelTreatment gives for a compressor it can't read. This note goes before the one about the
  // type, and a plan carries only one.
  if (On(values, At(path, "dyn/on")) && cur.Comp && !cur.Comp->On && next.Comp) {
    plan.LevelNote =
        fmt::format("The estimate can't count the {} that's on now: check the level by ear.", ModelWords(code));
  } else if (type->ID != own.ID) {
    plan.LevelNote = fmt::format("These are {} presets and this channel looks like {}: check the level by ear.",
                                 base::ToLowerUnicode(type->Name), AOrAn(base::ToLowerUnicode(own.Name)));
  }
  TreatmentWrites writes = TreatmentChanges(values, path, next);
  plan.Lines = std::move(writes.Lines);
  // These lines are added whether or not anything is written, so a plan can have lines and still
  // no changes.
  for (const NarrowCut& c : narrow) {
    if (!c.Kept) continue;
    plan.Lines.push_back(fmt::format("Keeps your narrow cut at {} ({})", HzWords(c.Hz),
                                     c.To == c.Band ? fmt::format("in band {}", c.Band)
                                                    : fmt::format("moved to band {}", c.To)));
  }
  plan.reqs = std::move(writes.Requests);
  // Counted from the plan's own list, because writes.Requests has just been moved from.
  plan.Changes = static_cast<int64_t>(plan.reqs.size());
  // The token covers the choices and the exact requests. A console value that moves so far that
  // the requests differ makes an earlier token stale; one that leaves them as they were doesn't.
  plan.Token = Token16(fmt::format("{}|{}|{}|{}|{}", plan.Path, plan.Type, plan.Preset.ID, keepNarrow ? "true" : "false",
                                 RequestsText(plan.reqs)));
  return plan;
}

std::tuple<std::optional<TreatmentPlan>, std::optional<assistant::Recorded>, base::Error> ApplyTreatment(
    const Service& svc, const assistant::Context& ctx, std::string_view path, std::string_view type,
    std::string_view preset, bool keepNarrow, std::string_view token) {
  // Planned afresh from the console as it is now, never from a plan the caller holds; the token is
  // what ties the two together.
  auto plan = PlanTreatment(svc, path, type, preset, keepNarrow);
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  // An empty token skips the comparison. On a mismatch the fresh plan goes back with the error, so
  // the caller can show what would be written now.
  if (!token.empty() && token != plan->Token) return {std::move(*plan), std::nullopt, ErrTreatmentChanged};
  if (!plan->Locked.empty()) {
    // Made before the return because it reads the plan's name and lock, which moving the plan out
    // would leave empty.
    base::Error err = base::Errorf("{} is locked: {}", plan->Name, plan->Locked);
    return {std::move(*plan), std::nullopt, err};
  }
  // Nothing to write is a success without a journal entry.
  if (plan->reqs.empty()) return {std::move(*plan), std::nullopt, base::Error{}};
  auto applied = svc.Apply(ctx,
                           fmt::format("{}: {} treatment ({})", ConsoleName(plan->Name), plan->TypeName,
                                       base::ToLowerUnicode(plan->Preset.Name)),
                           plan->reqs);
  if (!applied) return {std::move(*plan), std::nullopt, applied.error()};
  return {std::move(*plan), std::move(*applied), base::Error{}};
}

// ---- Read-out for storing, and presets ----

std::pair<sourcetypes::Treatment, base::Error> CurrentTreatment(const Service& svc, std::string_view path) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Strip* strip = model.StripAt(path);
  if (!strip || strip->Kind != "ch") return {{}, base::Errorf("{} isn't a channel", path)};
  sourcetypes::Treatment t = ChannelTreatment(*model.Values, path);
  if (t.Comp) {
    if (t.Comp->On) {
      t.Comp->Ratio = sourcetypes::SnapRatio(t.Comp->Ratio);
    } else {
      // Fixed settings replace those of a compressor that is off, which may be the bare default of
      // one that couldn't be read.
      t.Comp = sourcetypes::Comp{.On = false, .ThresholdDB = -20, .Ratio = 3, .MakeupDB = 0};
    }
  }
  // An EQ that was off or couldn't be read is stored as four flat bands, so a preset made from it
  // sets the EQ flat rather than leaving it alone.
  if (t.EQ.empty()) {
    t.EQ = {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}};
  }
  for (sourcetypes::EQBand& b : t.EQ) {
    // Whole hertz within 20 to 20000; a frequency that was missing and read as 0 ends up at 20.
    b.Hz = std::clamp(std::round(b.Hz), 20.0, 20000.0);
    // To half decibels: −3.3 doubles to −6.6, rounds to −7 and is stored as −3.5.
    b.GainDB = std::round(b.GainDB * 2) / 2;
    b.Q = std::clamp(std::round(b.Q * 100) / 100, 0.44, 10.0);
  }
  // Checked last, so that the verdict is on the rounded values. The treatment is returned even
  // when the check fails, so callers must look at the error.
  base::Error check = t.Check();
  return {t, check};
}

base::Result<std::pair<sourcetypes::Type, sourcetypes::Preset>> SaveChannelPreset(
    const Service& svc, std::string_view path, std::string_view typeID, std::string_view name, bool asDefault) {
  const std::string trimmed(base::TrimSpaceUnicode(name));
  if (trimmed.empty()) return std::unexpected(base::NewError("give the preset a name"));
  if (!svc.SourceTypes) return std::unexpected(base::NewError("presets can't be saved on this Tovanel"));
  // The console is read before the store is locked, so the change below only adds what was already
  // found and checked.
  auto [treatment, err] = CurrentTreatment(svc, path);
  if (err) return std::unexpected(err);
  std::string id(typeID);
  if (id.empty()) id = channelType(svc, svc.sourceTypes(), path).ID;
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Strip* strip = memo->Model().StripAt(path);
  const std::string label = strip ? strip->Label : std::string(path);
  std::string presetID;
  // Read, add and store under the store's one lock: two presets saved at
  // once for one type both land.
  auto saved = svc.SourceTypes->Change(id, [&](sourcetypes::Type& t) -> base::Error {
    // The ID is made from the presets the type has at this moment, which is why it belongs inside
    // the change and not before it.
    sourcetypes::Preset p{.ID = sourcetypes::PresetID(trimmed, t.Presets),
                          .Name = trimmed,
                          .About = "Saved from " + ConsoleName(label),
                          .Treatment = treatment};
    // Copied out before p is moved into the list; the look-up after the change needs it.
    presetID = p.ID;
    t.Presets.push_back(std::move(p));
    // The type's own treatment is replaced as well as the preset added, so the same settings can
    // then be had as "default".
    if (asDefault) t.Treatment = treatment;
    return base::Error{};
  });
  if (!saved) return std::unexpected(saved.error());
  // Looked up in the type that the store gave back, so the caller gets the preset as stored and
  // not the one built here.
  auto p = saved->Preset(presetID);
  if (!p) return std::unexpected(base::Errorf("the preset {} wasn't stored", base::Quote(trimmed)));
  return std::pair{*saved, *p};
}

std::pair<std::map<std::string, std::string>, std::map<std::string, sourcetypes::Type>> StripPresets(
    const Service& svc, const std::map<std::string, std::string>& types) {
  const sourcetypes::Set set = svc.sourceTypes();
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values& values = *memo->Model().Values;
  std::map<std::string, std::string> on;
  std::map<std::string, sourcetypes::Type> found;
  // Many strips share a type: the set lists each treatment's settings once.
  std::vector<sourcetypes::ConsoleSetting> made;
  auto matches = [&](std::string_view path, const sourcetypes::Treatment& t) {
    return !TreatmentEmpty(t) && MatchesSettings(values, path, SettingsIn(set, t, made));
  };
  for (const auto& [path, id] : types) {
    const sourcetypes::Type* t = set.Type(id);
    // A strip whose type ID the set doesn't know appears in neither result.
    if (!t) continue;
    found.try_emplace(id, *t);
    // The first preset that matches wins, so their order in the type decides between presets that
    // the console can't tell apart.
    for (const sourcetypes::Preset& pr : t->Presets) {
      if (matches(path, pr.Treatment)) {
        on[path] = pr.ID;
        break;
      }
    }
    // The type's own treatment is tried only after its presets, so a channel that fits both goes
    // under the preset's ID. A channel that fits nothing has no entry.
    if (!on.contains(path) && matches(path, t->Treatment)) on[path] = "default";
  }
  return {on, found};
}

}  // namespace tovanel::stage::soundcheck
