/*
 * Turns the band file and the room's floorplan into one list of electrical loads, each with a key,
 * a place in words, typical and peak watts, and a note of where those figures came from.
 * PowerLoads drives it: it loads the band, gives plot gear its ids, then appends players' needs,
 * the playback rig, plot gear, the console, stage boxes and other room gear, in that order.
 * Lighting rigs get their figures in loadsRig; other loads go through loadFrom, which lays the
 * user's record over a library entry. Only then can effective use the list to decide which room
 * loads a plan leaves out.
 */
#include "internal/stage/power/loads.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/plain.h"
#include "internal/stage/power/power_internal.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::power {

namespace {

// A player or the playback rig asking for more outlets than this is
// counted as this many pieces of the guessed gear.
constexpr int64_t kMostGuessedOutlets = 3;

// A label of spaces alone counts as none, so the gear falls back to a name of its own.
bool loadsBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

// The item plot gear stands for when it names none.
std::string loadsItemOf(const band::Equipment& e) {
  // The piece's own item wins. Without one the kind decides, so a speaker is looked up as
  // "main-pole", and a kind outside the table, such as a riser, gives an empty item.
  if (!e.Item.empty()) return e.Item;
  static const Table<std::string> items = {
      {"wedge", "wedge"}, {"speaker", "main-pole"}, {"stage-box", "sd16"}, {"console", "wing-rack"}};
  auto it = items.find(e.Kind);
  return it == items.end() ? "" : it->second;
}

// The rig a piece carries: its own, else the one its kind stands for.
std::optional<band::Rig> loadsRigOf(const std::optional<band::Rig>& own, std::string_view kind) {
  // Plot gear passes its item as the kind, room gear its kind. None sends the caller on to the
  // ordinary library lookup.
  if (own) return own;
  auto it = RigPresets().find(kind);
  if (it == RigPresets().end()) return std::nullopt;
  return it->second;
}

// An id the library doesn't know gives a default entry, so callers can use the result without
// checking.
tovanel::power::Entry loadsEntry(std::string_view id) {
  tovanel::power::Entry e;
  if (!tovanel::power::Lib().Get(id, e)) return tovanel::power::Entry{};
  return e;
}

// The figures of a lighting rig; false when the library can't draw it (not
// a light, too many fixtures), and the piece then gives no load. The room's
// rigs (not on_plot) are worded as typical figures, with no notes.
bool loadsRig(tovanel::power::Load& load, const band::Rig& rig, bool on_plot) {
  auto draw = tovanel::power::Lib().RigDraw(rig.Fixture, rig.Count, rig.Controller);
  // Leaves before load is touched; both callers then drop it.
  if (!draw) return false;
  tovanel::power::Entry fixture;
  tovanel::power::Lib().ForGear(rig.Fixture, fixture);
  load.Class = "lighting";
  load.Kind = fixture.ID;
  load.TypicalW = draw->Typical;
  load.PeakW = draw->Peak;
  load.Rig = rigWords(rig.Fixture, rig.Count, rig.Controller);
  if (on_plot && !fixture.Maker.Empty()) {
    load.From = "maker";
    load.Label = "maker's figure";
  } else {
    load.From = "typical";
    load.Label = "typical, check your label";
  }
  if (on_plot && !fixture.Warmup.empty()) load.Notes = {fixture.Warmup};
  return true;
}

// Adds a load for each need, keyed by its place in the stored list: Bassist's second need is
// "p:Bassist:1". A need with no cord is left out, but n still counts it, so the other keys keep
// matching the list that SetLoadPower edits.
void loadsNeeds(std::vector<tovanel::power::Load>& out, const band::File& f, const std::vector<band::Power>& needs,
                std::string_view stem, std::string_view who, std::string_view word, const band::Position& at) {
  for (size_t n = 0; n < needs.size(); ++n) {
    const band::Power& rec = needs[n];
    tovanel::power::Load load;
    load.Key = fmt::format("{}:{}", stem, n);
    load.Who = std::string(who);
    const std::string_view name = base::TrimSpace(rec.For);
    load.Name = name.empty() ? "Power" : UpperFirst(name);
    load.X = at.XM;
    load.Y = at.YM;
    load.Where = stageWhere(f.Stage, at.XM, at.YM);
    // The entry is guessed from what the need is for together with the player's role: "amp" for a
    // role of "Bass" reads "amp bass" and gives the bass amp. It counts as a guess only while the
    // record names no kind.
    loadFrom(load, &rec, rec.Kind.empty(), loadsEntry(powerGuess(rec.For, word)));
    // Scales only a bare guess. Five outlets with nothing else known count as three times the
    // guessed gear, while 2 outlets at 150 W stay at 150, since the record's watts already cover
    // the whole need.
    if (rec.Watts == 0 && rec.Kind.empty() && rec.From.empty() && rec.Outlets > 1) {
      const auto times = static_cast<double>(std::min(rec.Outlets, kMostGuessedOutlets));
      load.TypicalW *= times;
      load.PeakW *= times;
    }
    if (load.From != "none") out.push_back(std::move(load));
  }
}

void loadsPlotGear(std::vector<tovanel::power::Load>& out, const band::File& f) {
  const tovanel::power::Library& lib = tovanel::power::Lib();
  for (const band::Equipment& e : f.Equipment) {
    const std::string item = loadsItemOf(e);
    tovanel::power::Load load;
    load.Key = "e:" + e.ID;
    load.Name = e.Name;
    load.X = e.Position.XM;
    load.Y = e.Position.YM;
    load.Where = stageWhere(f.Stage, e.Position.XM, e.Position.YM);
    // A rig settles the piece here: its power record is not read, even when the library can't draw
    // the rig.
    if (auto rig = loadsRigOf(e.Rig, item)) {
      if (loadsRig(load, *rig, true)) out.push_back(std::move(load));
      continue;
    }
    const band::Power* rec = e.Power.empty() ? nullptr : &e.Power.front();
    tovanel::power::Entry entry;
    bool guess = false;
    // Gear the library doesn't hold is skipped only if it is known to need no power and has no
    // record. A record means someone said it draws, so it is then counted like other unknown gear,
    // with an entry guessed from its name and item.
    if (!lib.ForGear(item, entry)) {
      if (lib.Unplugged(item) && rec == nullptr) continue;
      entry = loadsEntry(powerGuess(e.Name + " " + item, ""));
      guess = true;
    }
    loadFrom(load, rec, guess, entry);
    if (load.From == "none") continue;
    // loadFrom works on its own copy of the entry, so this is still the one found for the item,
    // not for the record's kind. Recorded watts switch the flag off.
    load.Bus = !entry.Bus.empty() && (rec == nullptr || rec->Watts == 0);
    out.push_back(std::move(load));
  }
}

void loadsConsole(std::vector<tovanel::power::Load>& out, const floor::FloorplanService& fs, const floor::Floorplan& fp) {
  const floor::ConsoleModel model = std::get<0>(fs.consoleIn(&fp));
  tovanel::power::Entry entry;
  // Library lookups by model use the lower-cased id; a console the library doesn't hold gives no
  // load.
  if (!tovanel::power::Lib().ForGear(base::ToLower(model.ID), entry)) return;
  tovanel::power::Load load;
  load.Key = "console";
  load.Name = model.Name;
  load.Where = "At the mixing position";
  load.Y = -3;  // in front of the stage edge
  // The console's power record sits on the floorplan item marked as the console. Without that
  // item, or without a record on it, the entry's own figures stand.
  auto item = std::find_if(fp.Items.begin(), fp.Items.end(), [](const floor::FloorItem& it) { return it.Console; });
  const band::Power* rec = item != fp.Items.end() && item->Power ? &*item->Power : nullptr;
  loadFrom(load, rec, false, entry);
  // Listed even without a cord: the console is always at the show.
  out.push_back(std::move(load));
}

void loadsBoxes(std::vector<tovanel::power::Load>& out, const band::File& f) {
  for (const band::StageBox& box : f.Boxes()) {
    tovanel::power::Entry entry;
    if (!tovanel::power::Lib().ForGear(base::ToLower(box.Model), entry)) continue;
    tovanel::power::Load load;
    load.Key = "box:" + box.Name;
    load.Name = box.Name + " " + box.Model;
    load.Where = box.Where.empty() ? "On stage" : UpperFirst(box.Where);
    // No record is passed: a stage box takes the library's figures as they are, and SetLoadPower
    // refuses "box:" keys.
    loadFrom(load, nullptr, false, entry);
    load.Bus = !entry.Bus.empty();
    out.push_back(std::move(load));
  }
}

void loadsRoomGear(std::vector<tovanel::power::Load>& out, const floor::Floorplan& fp) {
  for (const floor::FloorItem& it : fp.Items) {
    // The console and the stage boxes have loads of their own from loadsConsole and loadsBoxes;
    // taking them here too would count them twice.
    if (it.Console || !it.Box.empty()) continue;
    tovanel::power::Load load;
    load.Key = "f:" + it.ID;
    // effective reads this mark to leave the room's gear out of the band's plan. loadsConsole
    // doesn't set it.
    load.Room = true;
    load.Where = "In the room";
    if (auto rig = loadsRigOf(it.Rig, it.Kind)) {
      load.Name = loadsBlank(it.Label) ? rigTitle(it.Kind) : it.Label;
      if (loadsRig(load, *rig, false)) out.push_back(std::move(load));
      continue;
    }
    tovanel::power::Entry entry;
    // Nothing is guessed for the room: a kind the library doesn't hold is dropped, where plot gear
    // would get a guessed entry.
    if (!tovanel::power::Lib().ForGear(it.Kind, entry)) continue;
    load.Name = loadsBlank(it.Label) ? entry.Name : it.Label;
    loadFrom(load, it.Power ? &*it.Power : nullptr, false, entry);
    if (load.From == "none") continue;
    load.Bus = !entry.Bus.empty();
    out.push_back(std::move(load));
  }
}

}  // namespace

base::Result<CollectedLoads> PowerLoads(const Service& svc) {
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  // The band file travels with the loads, so the caller sees the same ids that the keys were built
  // from.
  CollectedLoads got{.File = std::move(*loaded)};
  band::File& f = got.File;
  // Plot gear without an id is counted under the id its first save gives
  // it (ensureIDs follows from the file alone), given here in memory only:
  // a read writes nothing, and the person's file keeps its comments.
  floor::ensureIDs(f);

  std::vector<tovanel::power::Load>& out = got.Loads;
  for (const band::Musician& m : f.Musicians) {
    loadsNeeds(out, f, m.Power, "p:" + m.Name, m.Name, m.Role, m.Position);
  }
  if (f.Playback) loadsNeeds(out, f, f.Playback->Power, "pb", "Playback", "playback", f.Playback->Position);
  // Has to come after the ids are given: the key is "e:" plus the id, and pieces without one would
  // all share the key "e:".
  loadsPlotGear(out, f);

  std::optional<floor::Floorplan> fp;
  const floor::FloorplanService fs = floor::Floorplans(svc);
  // The floorplan is optional. With no venue list, or when it can't be read, fp stays empty and
  // the band's own loads are still answered, without the console and the room's gear.
  if (svc.Venues) {
    auto [venue, plan, err] = fs.currentFloorplan();
    if (!err) fp = std::move(plan);
  }
  if (fp) loadsConsole(out, fs, *fp);
  loadsBoxes(out, f);
  if (fp) loadsRoomGear(out, *fp);
  return got;
}

// Answers a copy of the plan with the room's loads added to Skip, except those the plan names in
// Count. A room load "f:g1" is skipped until "f:g1" stands in Count; the plan passed in is not
// changed.
tovanel::power::Plan effective(const std::vector<tovanel::power::Load>& loads, std::string_view edition, const tovanel::power::Plan& plan) {
  tovanel::power::Plan out = plan;
  static constexpr std::array<std::string_view, 4> own = {"", "standard", "festival", "venue"};
  // Only the editions listed skip the room's gear by default; for another one the plan comes back
  // as it was.
  if (std::find(own.begin(), own.end(), edition) == own.end()) return out;
  auto has = [](const std::vector<std::string>& keys, const std::string& k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  };
  for (const tovanel::power::Load& l : loads) {
    // Looks in out.Skip, not plan.Skip, so a key added a moment ago isn't added twice.
    if (l.Room && !has(plan.Count, l.Key) && !has(out.Skip, l.Key)) out.Skip.push_back(l.Key);
  }
  return out;
}

// Picks a library id by looking for words inside the lower-cased text; the first match wins, so
// order is part of the logic. "keyboard amp" must be tried before "keyboard", "preamp" before
// "amp", and bass with amp before amp alone. Matches may fall inside longer words, so "subwoofer"
// counts as "sub".
std::string powerGuess(std::string_view first, std::string_view second) {
  const std::string text = base::ToLower(fmt::format("{} {}", first, second));
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
  };
  if (any({"drum module", "dtx", "e-kit", "drums"})) return "e-kit";
  if (any({"modeler", "quad cortex", "helix"})) return "pedalboard-large";
  if (any({"pedal", "preamp"})) return "pedalboard-small";
  if (any({"keyboard amp", "keys amp"})) return "keys-amp";
  if (any({"keyboard", "keys", "piano"})) return "keys-stage-piano";
  if (any({"synth"})) return "keys-synth";
  if (any({"computer", "laptop", "playback"})) return "playback-rig";
  if (any({"sub"})) return "sub-15";
  // The space after "pa" keeps "pad" from matching. A first text of just "PA" still does, because
  // the two texts are joined with a space.
  if (any({"speaker", "pa "})) return "speaker-12";
  if (any({"wedge", "monitor"})) return "wedge-powered";
  if (any({"bass"}) && any({"amp"})) return "bass-amp-light";
  if (any({"amp"})) return "guitar-amp-ss-large";
  if (any({"light"})) return "led-par";
  if (any({"charger", "phone"})) return "phone-charger";
  return "other";
}

// Fills the load from the entry, then lets the record override it. A record of no cord ends it at
// once, with no figures set, and most callers then drop the load.
void loadFrom(tovanel::power::Load& load, const band::Power* record, bool guess, tovanel::power::Entry entry) {
  if (record != nullptr && record->From == "none") {
    load.From = "none";
    load.Label = "no power cord";
    return;
  }
  if (record != nullptr && !record->Kind.empty()) {
    // A kind the user picked replaces the entry the caller found and is no longer a guess. If the
    // library doesn't know it, the caller's entry stays.
    if (tovanel::power::Entry known; tovanel::power::Lib().Get(record->Kind, known)) {
      entry = std::move(known);
      guess = false;
    }
  }
  load.Kind = entry.ID;
  load.Class = entry.Class;
  load.TypicalW = entry.TypicalW;
  load.PeakW = entry.MaxW;
  // A maker row that fills a side from a typical row isn't all the maker's.
  const bool borrows = !entry.MaxFrom.empty() || !entry.TypicalFrom.empty() || !entry.Generic.empty();
  // An entry with the maker's own figures is labelled so even when it was reached by a guess.
  // Otherwise Ask is set for a guess, or for a typical figure whose record doesn't say how it was
  // found.
  if (!entry.Maker.Empty() && !borrows) {
    load.From = "maker";
  } else if (guess) {
    load.From = "guess";
    load.Ask = true;
  } else {
    load.From = "typical";
    load.Ask = record == nullptr || record->From.empty();
  }
  if (record != nullptr) {
    // Recorded watts replace both figures, and the peak is never below them: 300 W with no peak
    // gives 300 for both, 180 W with a peak of 300 keeps 300. A record that doesn't say where its
    // watts came from counts as read from the label.
    if (record->Watts > 0) {
      load.TypicalW = static_cast<double>(record->Watts);
      load.PeakW = static_cast<double>(std::max(record->Peak, record->Watts));
      load.From = record->From.empty() ? "label" : record->From;
      load.Ask = false;
    } else if (record->From == "typical") {
      load.Ask = false;
    }
  }
  if (load.From == "label" || load.From == "amps") {
    load.Label = "from its label";
  } else if (load.From == "maker") {
    load.Label = "maker's figure";
  } else if (load.From == "meter") {
    load.Label = "measured";
  } else if (load.From == "typical") {
    load.Label = "typical, check your label";
  } else {
    load.Label = "a guess: check its label";
  }
  // Cleared first, so notes already on the load don't pile up.
  load.Notes.clear();
  if (!entry.Warmup.empty()) load.Notes.push_back(entry.Warmup);
  if (!entry.Inrush.empty()) load.Notes.push_back(entry.Inrush);
}

std::string stageWhere(const band::Stage& stage, double x, double y) {
  band::Stage s = stage;
  // Written as "not above zero" so that NaN is caught too. If either side is unusable, both are
  // replaced, giving 16 by 9 m.
  if (!(s.WidthM > 0) || !(s.DepthM > 0)) s = band::Stage{.WidthM = 16, .DepthM = 9};
  // Center reaches a sixth of the width to each side, with the width capped at 8 m: on 6 m that is
  // 1 m, on 8 m or wider about 1.33 m. So x = -2 on an 8 m stage is stage right and x = 1 is
  // center. A point exactly on the border counts as center.
  const double centre = std::min(s.WidthM, 8.0) / 6;
  const double depth = std::min(s.DepthM, s.RowY(2) + 1.1);
  std::string_view side;
  if (x < -centre) {
    side = "right";
  } else if (x > centre) {
    side = "left";
  }
  std::string_view deep = "Center stage";
  // The depth is cut in thirds from the front edge, so over a depth of 6, y below 2 is downstage
  // and y above 4 upstage.
  if (y < depth / 3) {
    deep = "Downstage";
  } else if (y > depth * 2 / 3) {
    deep = "Upstage";
  }
  if (side.empty()) return deep == "Center stage" ? std::string(deep) : fmt::format("{} center", deep);
  if (deep == "Center stage") return fmt::format("Stage {}", side);
  return fmt::format("{} {}", deep, side);
}

// A kind with no title, or a blank one, is called "Lighting rig", so the load still has a name.
std::string rigTitle(std::string_view kind) {
  auto it = RigTitles().find(kind);
  if (it == RigTitles().end() || base::TrimSpace(it->second).empty()) return "Lighting rig";
  return it->second;
}

// An unknown fixture is worded as a plain light: 1 gives "1 light", 4 with a controller "4 lights
// and a controller".
std::string rigWords(std::string_view fixture, int64_t count, bool controller) {
  FixtureWord word{"light", "lights"};
  if (auto it = FixtureWords().find(fixture); it != FixtureWords().end()) word = it->second;
  std::string out = fmt::format("{} {}", count, count == 1 ? word.Singular : word.Plural);
  if (controller) out += " and a controller";
  return out;
}

}  // namespace tovanel::stage::power
