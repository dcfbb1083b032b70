// The set-up's bus steps: the band's own buses and the boost routed, and
// their processing and effects, planned onto the set-up plan they are
// handed.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/params.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/treatment.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/stage/soundcheck/treatments.h"
#include "internal/stage/sourcepick.h"

namespace tovanel::stage::soundcheck {

// Plans the band's own buses as console writes: routingPlan names, fades and routes them and opens
// their sends, and processingPlan adds channel settings, bus settings and effects. Both read the
// console's present values from the model and append to the ConsolePlan they are handed: writes to
// Changes, readable lines to the steps, and what can't be done or gets adjusted to Warnings or
// Notes. The order of the writes matters: levels stand before switches, and effect models before
// their settings and inserts. Routing and Processing each hold the references and the memory for
// one pass.
std::string busSentence(std::string_view name) {
  const std::string upper = base::ToUpperUnicode(name);
  std::string words = upper == "TRACKS" ? "Tracks" : upper == "CLICK.CUE" ? "Click and cues" : PlainSourceName(name);
  if (words.empty()) return words;
  // Only the first character's case changes: ASCII letters carry every
  // name this is asked for, and a character beyond ASCII stays as it is.
  const bool secondCapital = words.size() > 1 && words[1] >= 'A' && words[1] <= 'Z';
  if (!secondCapital && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

namespace {

// A band setting's value as the console takes it: a switch as 1 or 0, a
// number as a float, text as it is.
osc::Value ConsoleValue(const band::AnyValue& to) {
  const base::Json& j = to.Get();
  if (j.is_boolean()) return j.get<bool>() ? 1.0 : 0.0;
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  return j.dump();
}

assistant::Value NumberOrText(const osc::Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::monostate{};
}

bool HasChange(const patch::ConsolePlan& plan, std::string_view path) {
  for (const assistant::SetRequest& c : plan.Changes) {
    if (c.Path == path) return true;
  }
  return false;
}

std::string BusNumberText(std::string_view path) {
  return std::string(path.starts_with("/bus/") ? path.substr(5) : path);
}

// v is the console as it stood before the plan and doesn't follow planned writes. What this pass
// has already decided is looked up in plan.Changes through HasChange and, for the names of new
// buses, in labels.
struct Routing {
  const assistant::Model& model;
  const assistant::Values& v;
  patch::ConsolePlan& plan;
  patch::StepBook& step;
  std::map<std::string, std::string> labels{};  // bus path → the band's name, for buses named here

  // Returns false only when the bus has no path, and the caller must then skip its sends. A bus
  // that already exists keeps its name and fader; only its way to the mains is checked.
  bool SetUp(const mixes::PlaybackBus& bus, std::string_view why, double fader) {
    if (bus.Path.empty()) {
      plan.Warnings.push_back(fmt::format(
          "No free bus for the {}: free one up on the console (no name, nothing sent to it), then run this again.",
          busSentence(bus.Name)));
      return false;
    }
    if (bus.New) {
      plan.Changes.push_back({bus.Path + "/name", ConsoleName(bus.Name)});
      plan.Changes.push_back({bus.Path + "/fdr", fader});
      step("routing").Lines.push_back(
          fmt::format("Bus {} named {}, at {:+.1f} dB: {}", BusNumberText(bus.Path), bus.Name, fader, why));
      labels[bus.Path] = bus.Name;
    }
    if (bus.House) {
      if (!On(v, bus.Path + "/main/1/on")) {
        if (bus.New) {
          plan.Changes.push_back({bus.Path + "/main/1/on", 1.0});
        } else {
          plan.Warnings.push_back(
              fmt::format("The {} bus isn't sent to the main mix: assign it, or the band won't hear it in the house.",
                          busSentence(bus.Name)));
        }
      }
    } else {
      // Runs for new and existing buses alike: one that feeds mains 1 and 3 gets two writes and
      // two lines.
      for (int m : mixes::mainsOn(v, bus.Path)) {
        plan.Changes.push_back({fmt::format("{}/main/{}/on", bus.Path, m), 0.0});
        step("routing").Lines.push_back(fmt::format("{}: off main {}", bus.Name, m));
      }
    }
    return true;
  }

  // With on true the send is opened at the level, unless it is open already, when its level stays
  // too. With on false it is only made ready: no switch is written and no line added. Sources
  // outside channels 1 to 40 are passed over.
  void Send(std::string_view busPath, bool on, double level, const band::Source& src) {
    if (src.Channel < 1 || src.Channel > 40) return;
    const std::string send = fmt::format("/ch/{}/send/{}", src.Channel, BusNumberText(busPath));
    // Two sources can share a channel; the first planned send stands, so the plan doesn't switch
    // it on twice.
    if (HasChange(plan, send + "/on")) return;
    const auto lvl = NumberAt(v, send + "/lvl");
    const bool isOn = On(v, send + "/on");
    if (on) {
      if (isOn) return;
      // The level goes before the switch, so the send doesn't open at its old level. With -6 asked
      // for and 0 stored, the writes are lvl -6, then on 1; with -6 stored, just the switch.
      if (!lvl || *lvl != level) plan.Changes.push_back({send + "/lvl", level});
      plan.Changes.push_back({send + "/on", 1.0});
      std::string label;
      if (auto it = labels.find(std::string(busPath)); it != labels.end()) {
        label = it->second;
      } else if (const assistant::Strip* s = model.StripAt(busPath)) {
        label = s->Label;
      }
      step("routing").Lines.push_back(fmt::format("{} \u2192 {}", ConsoleName(src.Name), label));
      return;
    }
    // A level the console already holds above -90 is kept: -12 stays, while -100 or no value at
    // all gives way to the asked level.
    if (!lvl || *lvl <= -90) plan.Changes.push_back({send + "/lvl", level});
  }
};

// The large effect models, which only slots 1 to 8 hold.
const std::set<std::string, std::less<>>& LargeModels() {
  static const std::set<std::string, std::less<>> models = [] {
    std::set<std::string, std::less<>> out;
    std::string_view text =
        "HALL ROOM CHAMBER PLATE CONCERT AMBI V-ROOM V-REV V-PLATE GATED REVERSE DEL/REV SHIMMER SPRING DIMCRS "
        "CHORUS FLANGER ST-DL TAP-DL TAPE-DL OILCAN BBD-DL PITCH D-PITCH VSS3 BPLATE";
    while (!text.empty()) {
      const size_t sp = text.find(' ');
      out.emplace(text.substr(0, sp));
      text = sp == std::string_view::npos ? std::string_view{} : text.substr(sp + 1);
    }
    return out;
  }();
  return models;
}

// "FX3" (or "3") as slot 3; 0 for anything else.
int SlotOf(std::string text) {
  if (text.starts_with("FX")) text.erase(0, 2);
  auto n = base::ParseInt(text);
  // Numbers of 0 or less count as no slot too, so callers can use 0 as their mark for none: "FX12"
  // gives 12, "NONE" gives 0.
  return n && *n > 0 ? static_cast<int>(*n) : 0;
}

// One Processing serves the whole pass, so a model planned by one Apply call is known to later
// calls through wanted. v stays the console's present state, which decides whether a write is
// needed.
struct Processing {
  const assistant::Model& model;
  const assistant::Values& v;
  patch::ConsolePlan& plan;
  patch::StepBook& step;

  // Whether the plan already changes the model of param's section.
  bool remodels(const std::string& param) const {
    const std::string mdl = assistant::ModelOf(param);
    return std::any_of(plan.Changes.begin(), plan.Changes.end(),
                       [&](const assistant::SetRequest& c) { return c.Path == mdl; });
  }

  // The console's values with this step's own writes laid over them: a
  // model planned here decides what its section's settings take.
  assistant::Values wanted = assistant::Values::Over(model.Values);

  // A setting the band asks for that the console can't hold, said once a
  // plan in its notes, however often it is asked.
  void Lacks(const std::string& label, const std::string& param, const assistant::Value& want,
             const assistant::Value* have, const assistant::Param& p) {
    std::string title = model.SettingTitle(param);
    // "EQ model" stays as it is; "Fader" reads "fader" mid-sentence.
    if (title.size() > 1 && !std::isupper(static_cast<unsigned char>(title[1]))) {
      title[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[0])));
    }
    std::string note = fmt::format("{} asks for {} as its {}, which the console doesn't have (it has {})", label,
                                   assistant::TextOf(want), title, p.ItemWords());
    if (have && !std::holds_alternative<std::monostate>(*have)) {
      note += fmt::format(", so it stays {}", assistant::TextOf(*have));
    }
    note += ": choose one of those in its settings in the band file.";
    Note(std::move(note));
  }

  void Note(std::string note) {
    if (!plan.Notes) plan.Notes.emplace();
    if (std::find(plan.Notes->begin(), plan.Notes->end(), note) == plan.Notes->end()) plan.Notes->push_back(note);
  }

  // Plans one strip's settings in the order given, which matters: a model has to come before the
  // settings that depend on it. A setting is either skipped or adds one change and one line.
  void Apply(const std::string& path, const std::string& label, const std::vector<band::Setting>& settings) {
    for (const band::Setting& s : settings) {
      const std::string param = path + "/" + s.Set;
      osc::Value want = ConsoleValue(s.To);
      const assistant::Value* have = v.Find(param);
      // Compared as the console would hold it, so a console that holds it
      // already (within its step) gets no write. A number is written as
      // the band asks, the console finding its own step, unless it lies
      // beyond the range: the plan's lines then say what the band wrote.
      if (std::optional<assistant::Param> p = assistant::Param::At(wanted, param)) {
        bool clamped = false;
        auto taken = p->Takes(NumberOrText(want), &clamped);
        if (!taken) {
          if (p->IsList()) Lacks(label, param, NumberOrText(want), have, *p);
          continue;
        }
        if (clamped) {
          Note(fmt::format("{} asks for {} at {}, beyond what the console goes to, so it gets {}.", label,
                           model.SettingTitle(param), model.ValueWords(param, NumberOrText(want)),
                           model.ValueWords(param, *taken)));
        }
        if (have && p->Same(*have, *taken)) continue;
        if (const auto* d = std::get_if<double>(&*taken)) {
          // With a range ending at 15, a wish for 20 is written as 15, while 3.14 goes out as 3.14
          // even if Takes gave a nearby step.
          if (clamped) want = *d;
        } else if (const auto* t = std::get_if<std::string>(&*taken)) {
          want = *t;
        }
      } else if (have && SameValue(*have, NumberOrText(want))) {
        continue;
      }
      // A setting the console doesn't have is planned only where a model
      // change before it in this plan may make it; else every plan would
      // write it again, and every apply be refused.
      if (!have && !remodels(param)) continue;
      plan.Changes.push_back({param, want});
      // Later settings are judged with this one in place, so a new mdl decides which parameters
      // Param::At finds for those after it.
      wanted.Set(param, NumberOrText(want));
      std::string line =
          model.StripChangeWords(label, param, have ? *have : assistant::Value{std::monostate{}}, NumberOrText(want));
      if (!s.Why.empty()) line += " (" + s.Why + ")";
      step("processing").Lines.push_back(std::move(line));
    }
  }
};

}  // namespace

std::string levelEstimate(const assistant::Values& values, std::string_view strip,
                          const std::vector<band::Setting>& settings) {
  // The closing slash keeps "/ch/1" from also taking in the values under "/ch/10".
  const std::string prefix = std::string(strip) + "/";
  assistant::Values after;
  for (const auto& [path, value] : values) {
    if (path.starts_with(prefix)) after.Set(path, value);
  }
  for (const band::Setting& s : settings) after.Set(prefix + s.Set, NumberOrText(ConsoleValue(s.To)));
  const double diff = ChannelTreatment(after, strip).LevelChange(0) - ChannelTreatment(values, strip).LevelChange(0);
  // Rounded to a tenth before the comparison: a change of 0.46 becomes 0.5 and reads as louder,
  // 0.44 becomes 0.4 and counts as the same.
  const double r = std::round(diff * 10) / 10;
  if (r >= 0.5) return fmt::format("about {} dB louder overall", r);
  if (r <= -0.5) return fmt::format("about {} dB quieter overall", -r);
  return "about the same level overall";
}

void routingPlan(const assistant::Model& model, const band::File& file, patch::ConsolePlan& plan, patch::StepBook& step,
                 const mixes::BusNeeds& needs, const sourcetypes::Set& types) {
  Routing r{.model = model, .v = *model.Values, .plan = plan, .step = step};
  struct Player {
    const band::Musician* musician;
    const band::Source* source;
    std::string name;  // lower-cased once for every bus's patterns
  };
  std::vector<Player> players;
  eachPlayerSource(file, [&](const band::Musician* m, const band::Source& s) {
    players.push_back(Player{.musician = m, .source = &s, .name = base::ToLowerUnicode(s.Name)});
  });
  for (const mixes::RoutingBus& bus : needs.Routing) {
    const std::string& why = bus.Def.Why.empty() ? bus.Def.Purpose : bus.Def.Why;
    // Without a bus neither the sends nor the processing warning follow; SetUp has already said
    // why.
    if (!r.SetUp(bus, why, bus.Def.FaderDB.value_or(0))) continue;
    const SourcePick pick(bus.Def.Sources, types);
    for (const Player& p : players) {
      if (pick.TakesLower(p.name, p.musician, *p.source)) r.Send(bus.Path, true, bus.Def.SendDB, *p.source);
    }
    if (!bus.Def.Processing.empty()) {
      plan.Warnings.push_back(fmt::format("Set {}'s processing by hand: {}", bus.Name, bus.Def.Processing));
    }
  }
  if (!needs.Boost) return;
  // No boost in the file, or one of 0 dB or less, falls back to 3. The same lift feeds both the
  // plan's wording and the fader.
  const double lift = file.Mix && file.Mix->Boost && file.Mix->Boost->DB > 0 ? file.Mix->Boost->DB : 3;
  if (!r.SetUp(*needs.Boost, fmt::format("lifts the lead vocal, or a solo, about {:.0f} dB", lift),
               band::BoostFaderDB(lift))) {
    return;
  }
  const std::string lead = file.Mix && file.Mix->Vocals ? file.Mix->Vocals->Lead : "";
  const bool boosted = file.Mix && file.Mix->Boost;
  const SourcePick solos(boosted ? file.Mix->Boost->Solos : std::vector<std::string>{}, types);
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) {
      const bool vocal = s.Kind.starts_with("vocal");
      if (!vocal && !solos.Takes(&m, s)) continue;
      // Only the lead's vocal sources are switched on, and only on a boost bus new in this plan.
      // With Ana as lead, her vocal send is opened at 0 dB; another singer's or a soloist's is
      // only made ready. On a boost that already exists no switch is written, so a rerun leaves
      // those set on the console alone.
      r.Send(needs.Boost->Path, needs.Boost->New && vocal && m.Name == lead, 0, s);
    }
  }
}

void processingPlan(const assistant::Model& model, const band::File& file, patch::ConsolePlan& plan, patch::StepBook& step,
                    const mixes::BusNeeds& needs) {
  const assistant::Values& v = *model.Values;
  Processing p{.model = model, .v = v, .plan = plan, .step = step};
  for (const band::Source* s : roster::playerSources(file)) {
    if (s->Settings.empty() || s->Channel < 1 || s->Channel > 40) continue;
    const std::string path = fmt::format("/ch/{}", s->Channel);
    const std::string label = ConsoleName(s->Name);
    // Counting lines before and after Apply shows whether it planned anything, so a channel
    // already set as asked gets no level estimate.
    const size_t before = step("processing").Lines.size();
    p.Apply(path, label, s->Settings);
    if (step("processing").Lines.size() > before) {
      step("processing").Lines.push_back(label + " · " + levelEstimate(v, path, s->Settings));
    }
  }

  // The slots in use: read from every insert of the console, only when a
  // bus brings an effect.
  std::set<int> used;
  const bool effects = std::any_of(needs.Routing.begin(), needs.Routing.end(),
                                   [](const mixes::RoutingBus& b) { return !b.Path.empty() && b.Def.FX; });
  if (effects) {
    for (uint32_t place : v.Inserts()) {
      if (int n = SlotOf(assistant::TextOf(v.At(place).second))) used.insert(n);
    }
  }
  for (const mixes::RoutingBus& bus : needs.Routing) {
    if (bus.Path.empty()) continue;
    p.Apply(bus.Path, bus.Name, bus.Def.Settings);
    if (!bus.Def.FX) continue;
    const band::FX& fx = *bus.Def.FX;
    const std::string point = fx.Insert == "post" ? "postins" : "preins";
    int slot = static_cast<int>(fx.Slot);
    // A slot named in the band file comes first, then the one already in this bus's insert.
    // Without that second step a rerun would find the bus's own slot in use and take another.
    if (slot == 0) {
      const std::string now = v.Str(bus.Path + "/" + point + "/ins");
      if (now.starts_with("FX")) slot = SlotOf(now);
    }
    if (slot == 0) {
      std::vector<int> candidates;
      // Smaller models try 9 to 16 first, leaving 1 to 8 to the large ones, which can go nowhere
      // else. With 9 and 10 in use a small model gets 11; a large one starts its search at 1.
      if (!LargeModels().contains(base::ToUpperUnicode(fx.Model))) {
        for (int n = 9; n <= 16; ++n) candidates.push_back(n);
      }
      for (int n = 1; n <= 8; ++n) candidates.push_back(n);
      for (int n : candidates) {
        if (!used.contains(n)) {
          slot = n;
          break;
        }
      }
    }
    if (slot == 0) {
      plan.Warnings.push_back(
          fmt::format("No free FX slot for {}'s {}: free one up (not inserted anywhere), then run this again.",
                      bus.Name, fx.Model));
      continue;
    }
    // Claimed at once, as the next bus chooses from the same set and the console's values don't
    // show this insert yet.
    used.insert(slot);
    std::vector<band::Setting> fxSettings;
    // The model leads the list so that the effect's settings are checked against it, not against
    // what the slot holds now.
    fxSettings.push_back({.Set = "mdl", .To = band::AnyValue(base::Json(fx.Model)), .Why = fx.Why});
    fxSettings.insert(fxSettings.end(), fx.Settings.begin(), fx.Settings.end());
    p.Apply(fmt::format("/fx/{}", slot), fmt::format("FX{}", slot), fxSettings);
    // The insert is planned after the effect, so the bus isn't sent through the slot while it
    // still holds another model.
    p.Apply(
        bus.Path, bus.Name,
        {{.Set = point + "/ins", .To = band::AnyValue(base::Json(fmt::format("FX{}", slot))), .Why = "its " + fx.Model},
         {.Set = point + "/on", .To = band::AnyValue(base::Json(1)), .Why = ""}});
  }
  // An existing boost keeps its processing. An empty path means that no bus was free, which
  // routingPlan has already warned about.
  if (needs.Boost && needs.Boost->New && !needs.Boost->Path.empty()) {
    p.Apply(needs.Boost->Path, needs.Boost->Name,
            {{.Set = "dyn/on", .To = band::AnyValue(base::Json(0)), .Why = "the boost stays dry"},
             {.Set = "eq/on", .To = band::AnyValue(base::Json(0)), .Why = ""}});
  }
}

}  // namespace tovanel::stage::soundcheck
