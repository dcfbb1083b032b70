// One input or aux strip in detail: the console's settings of the strip,
// the people and mixes around it from the band file, and its tips.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "internal/assistant/lint.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/meters/meters.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/sourcepick.h"
#include "internal/stage/views/channel_internal.h"
#include "internal/stage/views/view.h"

namespace tovanel::stage::views {

namespace {

struct BandRow {
  std::string_view Key;
  std::string_view Label;  // empty: named by its frequency
};
constexpr std::array<BandRow, 6> kBands = {{{"l", "Low end"}, {"1", ""}, {"2", ""}, {"3", ""}, {"4", ""},
                                            {"h", "Top end"}}};

// Min, Max and Step are copied unchanged into the Param that buildChannel makes. The ratio row
// keeps zeros because its value is a word picked from RatioOptions, not a number on a scale.
struct DynRow {
  std::string_view Key, Label;
  double Min, Max, Step;
  std::string_view Unit;
};
constexpr std::array<DynRow, 7> kDyn = {{
    {"thr", "Threshold", -60, 0, 0.5, "dB"},
    {"ratio", "Ratio", 0, 0, 0, ""},
    {"peak", "Peak reduction", 0, 100, 1, ""},
    {"att", "Attack", 0, 120, 0.5, "ms"},
    {"rel", "Release", 4, 4000, 1, "ms"},
    {"gain", "Make-up gain", -6, 24, 0.5, "dB"},
    {"mix", "Mix", 0, 100, 1, "%"},
}};

// A path that yields no number reads as 0, so the result can't tell a missing setting from a real
// zero. Code that must know the difference asks v.Find first, as the band and send loops do.
double num(const assistant::Values& v, std::string_view path) { return NumberAt(v, path).value_or(0); }

// The pitch-correction insert of one slot, or none.
std::optional<Insert> pitchIn(const assistant::Values& v, const std::string& p, std::string_view slot) {
  const std::string ins = v.Str(p + "/" + std::string(slot) + "/ins");
  // The insert must name an effect slot, and what follows FX is the slot's key: FX5 leads to
  // /fx/5/mdl.
  if (!base::HasPrefix(ins, "FX")) return std::nullopt;
  const std::string model = v.Str("/fx/" + ins.substr(2) + "/mdl");
  // Either the exact model PCORR or a name with PITCH in it, in upper or lower case, counts as
  // pitch correction.
  if (model != "PCORR" && base::ToUpper(model).find("PITCH") == std::string::npos) return std::nullopt;
  const std::string on = p + "/" + std::string(slot) + "/on";
  return Insert{on, ins, On(v, on)};
}

// The preamp address of a source reference: A.3-4 gives /io/in/A/3/g.
std::string gainPathOf(std::string_view source) {
  // For A.3-4 the dot is at 1, so the group is A and the socket part 3-4, which the cut at the
  // dash shortens to 3. Without a dash find returns npos and substr keeps the whole socket. A
  // reference without a dot, or in group OFF, gives an empty path.
  const size_t dot = source.find('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view group = source.substr(0, dot);
  if (group == "OFF") return "";
  std::string_view socket = source.substr(dot + 1);
  socket = socket.substr(0, socket.find('-'));
  return fmt::format("/io/in/{}/{}/g", group, socket);
}

}  // namespace

// Each bound belongs to the range above it: 60 Hz is already Bass and 250 Hz Low mids. Zero is
// caught first, because num gives 0 for a missing frequency and that would otherwise be called
// Sub.
std::string rangeName(double hz) {
  if (hz <= 0) return "Mids";
  if (hz < 60) return "Sub";
  if (hz < 250) return "Bass";
  if (hz < 800) return "Low mids";
  if (hz < 2500) return "Mids";
  if (hz < 6000) return "High mids";
  return "Highs";
}

// Built once on the first call, so the returned reference stays valid; each ratio Param takes its
// own copy.
const std::vector<std::string>& RatioOptions() {
  static const std::vector<std::string> options = {"1.1:1", "1.3:1", "1.5:1", "2:1",  "2.5:1", "3:1",
                                                   "4:1",   "5:1",   "7:1",   "10:1", "20:1",  "50:1"};
  return options;
}

// Works in two passes: the first main in use, in model order, gives the label to look for, then
// the loudest route ending in that label wins. When no main is in use the label stays empty and a
// route to any destination qualifies.
std::optional<assistant::Path> houseOf(const assistant::Model& model, const assistant::Explanation& e) {
  std::string house;
  for (const auto& path : model.Order) {
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind == "main" && MainInUse(model, s)) {
      house = s.Label;
      break;
    }
  }
  if (!e.Paths) return std::nullopt;
  const assistant::Path* best = nullptr;
  for (const auto& p : *e.Paths) {
    // Routes that carry an effect, and those at -100 dB or below, are no candidates, so a strip
    // with only such routes has no house path.
    if (!p.Effect.empty() || p.TotalDB <= -100) continue;
    if (!house.empty() && !base::HasSuffix(p.Route, house)) continue;
    // The strict comparison keeps the earlier route when two are equally loud.
    if (!best || p.TotalDB > best->TotalDB) best = &p;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Runs its own Explain. buildChannel already holds the explanation for its mains, so it calls
// houseOf directly and avoids a second one.
std::optional<assistant::Path> housePath(const assistant::Model& model, const assistant::Strip& strip) {
  return houseOf(model, model.Explain(strip));
}

// The order of the steps matters: the band file lookup sets Musician and Kind, the monitor sends
// compare their owner with Musician, the lead and solo choice needs Kind and the finished Groups,
// and the tips receive the whole record. Only an unknown path or a strip of another kind fails;
// settings that aren't stored are left out or read as their defaults.
base::Result<views::Channel> buildChannel(const Service& svc, const assistant::Model& model, const band::File* file,
                                          const std::vector<assistant::Finding>& findings, std::string_view path,
                                          const sourcetypes::Set& types) {
  const assistant::Strip* strip = model.StripAt(path);
  if (!strip || (strip->Kind != "ch" && strip->Kind != "aux")) {
    return std::unexpected(base::NewError(fmt::format("{} isn't a channel", path)));
  }
  const assistant::Values& v = *model.Values;
  const std::string P(path);
  views::Channel c;

  const assistant::Explanation e = model.Explain(*strip);
  for (const auto& [main, db] : e.CombinedDB) {
    // A main at -100 dB or below gets no entry, so a missing key means the strip isn't heard
    // there.
    if (db > -100) c.AtMains[main] = db;
  }
  c.Path = P;
  c.Label = strip->Label;
  c.Source = strip->Source;
  c.Fader = strip->Fader;
  c.Muted = strip->Muted;
  c.Gain = strip->GainDB;
  c.Phantom = strip->Phantom;
  c.Dynamics = strip->Dynamics;
  c.House = houseOf(model, e);
  // Level is asked by strip number alone, so aux strips are kept out: aux 3 would otherwise ask
  // with the same number as channel 3.
  if (svc.Meters && strip->Kind == "ch") c.Meter = svc.Meters->Level(strip->Num);

  c.Pan = num(v, P + "/pan");
  c.LowCut = On(v, P + "/flt/lc");
  c.LowCutHz = num(v, P + "/flt/lcf");
  c.HighCut = On(v, P + "/flt/hc");
  c.HighCutHz = num(v, P + "/flt/hcf");
  c.EQ = On(v, P + "/eq/on");
  c.Compressor = On(v, P + "/dyn/on");

  for (const auto& row : kBands) {
    const std::string base = P + "/eq/" + std::string(row.Key);
    const std::string gainPath = base + "g";
    // The stored gain decides whether the strip has this band at all. For key 2 the three settings
    // are eq/2g, eq/2f and eq/2q.
    if (!v.Find(gainPath)) continue;
    Band b;
    b.Key = row.Key;
    b.Gain = num(v, gainPath);
    b.Freq = num(v, base + "f");
    b.Q = num(v, base + "q");
    b.Label = row.Label.empty() ? rangeName(b.Freq) : std::string(row.Label);
    b.GainPath = gainPath;
    c.Bands.push_back(std::move(b));
  }

  c.DynModel = v.Str(P + "/dyn/mdl");
  for (const auto& row : kDyn) {
    const std::string at = P + "/dyn/" + std::string(row.Key);
    const assistant::Value* stored = v.Find(at);
    if (!stored) continue;
    Param p{std::string(row.Key), std::string(row.Label), at, {}, row.Min, row.Max, row.Step, std::string(row.Unit), {}};
    // The ratio stays text so that it can be matched with its options. Other rows become numbers
    // where possible, and a value that isn't one is passed on as stored.
    if (row.Key == "ratio") {
      p.Value = v.Str(at);
      p.Options = RatioOptions();
    } else if (auto n = NumberAt(v, at)) {
      p.Value = *n;
    } else {
      p.Value = *stored;
    }
    c.Dyn.push_back(std::move(p));
  }

  c.GainPath = gainPathOf(strip->Source);

  // The later slot overwrites the earlier one, so with pitch correction in both, the preins insert
  // is the one kept.
  for (std::string_view slot : {"postins", "preins"}) {
    if (auto fix = pitchIn(v, P, slot)) c.PitchFix = std::move(fix);
  }

  std::map<std::string, std::string> owners;
  const band::Source* match = nullptr;
  const band::Musician* player = nullptr;  // nullptr for playback and venue sources
  std::vector<band::Source> venue;         // match may point into it
  if (file) {
    for (const auto& m : file->Musicians) {
      // Keyed by the strip path of the monitor mix; if two musicians share a mix, the later one in
      // the file is named as its owner.
      if (m.Monitor && !m.Monitor->Path.empty()) owners[m.Monitor->Path] = m.Name;
    }
    // Only paths of the form /ch/N can match here. The loops don't stop at a hit, so when two
    // sources name the same channel the last one sets both the musician and the source.
    for (const auto& m : file->Musicians) {
      for (const auto& s : m.Sources) {
        if (fmt::format("/ch/{}", s.Channel) == P) {
          c.Musician = m.Name;
          match = &s;
          player = &m;
        }
      }
    }
    // Musicians come before playback, and playback before the venue's sources. In the last two
    // cases player stays null, which canSolo has to accept.
    if (!match && file->Playback) {
      for (const auto& s : file->Playback->Sources) {
        if (fmt::format("/ch/{}", s.Channel) == P) {
          c.Musician = "Playback";
          match = &s;
        }
      }
    }
    if (!match) {
      // Filled once, before match takes an address inside it. Changing the vector afterwards could
      // leave match dangling when canSolo reads it further down.
      venue = VenueSources(*file);
      for (const auto& s : venue) {
        if (fmt::format("/ch/{}", s.Channel) == P) {
          c.Musician = "Venue mics";
          match = &s;
          break;
        }
      }
    }
    if (match) {
      c.Name = match->Name;
      c.Kind = match->Kind;
    }
  }

  for (int n = 1; n <= 8; ++n) {
    const std::string lvl = fmt::format("{}/send/MX{}/lvl", P, n);
    if (!v.Find(lvl)) continue;
    const std::string to = fmt::format("/mtx/{}", n);
    const assistant::Strip* mtx = model.StripAt(to);
    if (!mtx) continue;
    auto o = owners.find(to);
    const std::string owner = o != owners.end() ? o->second : "";
    // A mix with neither a name on the console nor an owner in the band file is taken as unused
    // and not listed.
    if (mtx->Name.empty() && owner.empty()) continue;
    Send s;
    s.To = to;
    s.Label = mtx->Label;
    s.Owner = owner;
    // The test for an empty owner is needed because Musician is empty too when no source matched,
    // and two empty names would make the mix the player's own.
    s.Own = !owner.empty() && owner == c.Musician;
    s.OnPath = fmt::format("{}/send/MX{}/on", P, n);
    s.LvlPath = lvl;
    s.On = On(v, s.OnPath);
    s.Level = num(v, lvl);
    s.Mode = v.Str(fmt::format("{}/send/MX{}/mode", P, n));
    c.Monitors.push_back(std::move(s));
  }
  // Puts the player's own mixes first and, being stable, keeps the others in number order: with
  // mix 3 the own one, 1, 2, 3 becomes 3, 1, 2.
  std::stable_sort(c.Monitors.begin(), c.Monitors.end(), [](const Send& a, const Send& b) { return a.Own && !b.Own; });

  for (int n = 1; n <= 16; ++n) {
    const std::string to = fmt::format("/bus/{}", n);
    const assistant::Strip* bus = model.StripAt(to);
    // Unlike the matrix mixes, a bus has no owner to fall back on, so one without a name is left
    // out.
    if (!bus || bus->Name.empty()) continue;
    const std::string on = fmt::format("{}/send/{}/on", P, n);
    if (!v.Find(on)) continue;
    Send s;
    s.To = to;
    s.Label = bus->Label;
    s.OnPath = on;
    s.LvlPath = fmt::format("{}/send/{}/lvl", P, n);
    s.On = On(v, on);
    s.Level = num(v, s.LvlPath);
    c.Groups.push_back(std::move(s));
  }

  if (file) {
    const std::string boost = file->BoostBus();
    if (!boost.empty()) {
      // The boost bus is looked for among the groups just listed, so it must be named and have a
      // send on this strip. A vocal can only become lead and other sources only solo; whether it
      // is so now follows from the send being on.
      for (const auto& g : c.Groups) {
        if (!base::EqualFoldUnicode(g.Label, boost)) continue;
        if (base::HasPrefix(c.Kind, "vocal")) {
          c.CanLead = true;
          c.IsLead = g.On;
          c.LeadBusName = g.Label;
        } else if (match && canSolo(*file, player, *match, types)) {
          c.CanSolo = true;
          c.IsSolo = g.On;
          c.LeadBusName = g.Label;
        }
      }
    }
  }

  c.Tips = tipsWith(svc, model, findings, c, *strip, file);
  return c;
}

base::Result<views::Channel> ChannelOf(const Service& svc, std::string_view path) {
  auto file = svc.Load();
  // Holds the memo for the whole call, since the model reference and the lint result are both
  // reached through it.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const assistant::Strip* strip = model.StripAt(path);
  // Checked here although buildChannel checks it again, so that a wrong path returns before Lint
  // and the source types are asked for.
  if (!strip || (strip->Kind != "ch" && strip->Kind != "aux")) {
    return std::unexpected(base::NewError(fmt::format("{} isn't a channel", path)));
  }
  return buildChannel(svc, model, file ? &*file : nullptr, *memo->Lint(), path, svc.sourceTypes());
}

std::map<std::string, views::Channel> Channels(const Service& svc, const std::vector<std::string>& paths) {
  auto file = svc.Load();
  return Channels(svc, file ? &*file : nullptr, paths);
}

// Model, findings and source types are fetched once and serve all paths. A path that isn't a
// channel is simply absent from the result, with no error, so callers must not expect an entry for
// every path they asked for.
std::map<std::string, views::Channel> Channels(const Service& svc, const band::File* file,
                                               const std::vector<std::string>& paths) {
  std::map<std::string, views::Channel> out;
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const std::vector<assistant::Finding>& findings = *memo->Lint();
  const sourcetypes::Set types = svc.sourceTypes();
  for (const auto& p : paths) {
    auto c = buildChannel(svc, model, file, findings, p, types);
    if (c) out[p] = std::move(*c);
  }
  return out;
}

}  // namespace tovanel::stage::views
