// The changeover plan and its preview.

#include "internal/changeover/engine.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/service.h"

namespace tovanel::changeover {

void to_json(base::Json& j, const Diff& v) {
  j = base::Json::object();
  j["path"] = v.Path;
  if (!v.Label.empty()) j["label"] = v.Label;
  if (!v.Strip.empty()) j["strip"] = v.Strip;
  base::Json value;
  // The value goes through the JSON form of a change request, so a difference shows it just as a
  // request would carry it; only the value is taken from that object.
  assistant::to_json(value, assistant::SetRequest{.Path = v.Path, .Value = v.Value});
  j["value"] = value["value"];
}

// Empty texts and lists, zero counts and false flags are mostly left out, so a reader must take a
// missing key as empty. The kind, title, lines, changes, token and state are written even when
// empty.
void to_json(base::Json& j, const Step& v) {
  j = base::Json::object();
  j["kind"] = v.Kind;
  j["title"] = v.Title;
  j["lines"] = v.Lines;
  if (v.More) j["more"] = v.More;
  j["changes"] = v.Changes;
  j["token"] = v.Token;
  if (!v.Left.empty()) j["left"] = v.Left;
  if (!v.Warn.empty()) j["warnings"] = v.Warn;
  j["state"] = v.State;
  if (!v.Blocked.empty()) j["blocked"] = v.Blocked;
  if (!v.Offer.empty()) j["offer"] = v.Offer;
  if (v.Undo) j["undo"] = true;
  if (v.Skip) j["skip"] = true;
  if (v.Result) to_json(j["result"], *v.Result);
}

void to_json(base::Json& j, const Plan& v) {
  j = base::Json::object();
  if (v.From) to_json(j["from"], *v.From);
  to_json(j["to"], v.To);
  base::Json steps = base::Json::array();
  // emplace_back adds a null element and returns a reference to it, which to_json then fills in
  // place.
  for (const Step& s : v.Steps) to_json(steps.emplace_back(), s);
  j["steps"] = std::move(steps);
  j["running"] = v.Running;
  j["finished"] = v.Finished;
  j["started"] = v.Started;
  j["deadline"] = v.Deadline;
  j["seconds_left"] = v.Left;
  j["minutes"] = v.Minutes;
}

// The pointer leads into Steps, so it holds only while the plan lives and its steps are not added
// to or replaced.
const Step* Plan::StepOf(std::string_view kind) const {
  for (const Step& s : Steps) {
    if (s.Kind == kind) return &s;
  }
  return nullptr;
}

namespace {

std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

// Keeps the first max lines; how many were cut.
int clip(std::vector<std::string>& lines, size_t max) {
  if (lines.size() <= max) return 0;
  const int cut = static_cast<int>(lines.size() - max);
  lines.resize(max);
  return cut;
}

const base::Error ErrNoTarget = base::NewError("there's no act to change over to: add one to the lineup");

}  // namespace

std::string possessive(std::string_view name) {
  if (!name.empty() && name.back() == 's') return std::string(name) + "'";
  return std::string(name) + "'s";
}

// Splits the key at its slashes, names the kind from the first part and adds the number, then a
// word from the label. "/ch/5" with the label "Kick gain" gives "Channel 5 (Kick)".
std::string stripName(std::string_view key, std::string_view label) {
  std::string_view k = key;
  if (k.starts_with('/')) k.remove_prefix(1);
  std::vector<std::string_view> parts;
  // Runs at least once, so even an empty key yields one part and parts[0] below exists. The parts
  // are views into the key and are not kept after the return.
  for (size_t at = 0;;) {
    const size_t slash = k.find('/', at);
    parts.push_back(k.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  static const std::map<std::string_view, std::string_view> kWords = {
      {"ch", "Channel"}, {"aux", "Aux"},   {"bus", "Bus"},   {"mtx", "Monitor mix"},
      {"main", "Main"},  {"dca", "DCA"},   {"fx", "Effect"}, {"io", "Input or output"}};
  auto word = kWords.find(parts[0]);
  // An unknown kind, or a kind without a number, returns the key unchanged with its leading slash.
  if (word == kWords.end() || parts.size() < 2) return std::string(key);
  std::string name;
  // A socket needs four parts: "/io/in/A/3" gives "Input A.3". A shorter key takes the general
  // form below.
  if (parts[0] == "io" && parts.size() >= 4) {
    const std::string_view dir = parts[1] == "in" ? "Input" : parts[1] == "out" ? "Output" : "";
    name = fmt::format("{} {}.{}", dir, parts[2], parts[3]);
  } else {
    name = fmt::format("{} {}", word->second, parts[1]);
  }
  // A label without a space adds nothing, nor does one whose first word starts with a lower-case
  // "ch".
  if (const size_t space = label.find(' '); space != std::string_view::npos) {
    const std::string_view first = label.substr(0, space);
    if (!first.empty() && !first.starts_with("ch")) name += fmt::format(" ({})", first);
  }
  return name;
}

// One pass over the differences: a locked one leaves only its reason, any other becomes a change
// and counts towards its strip's line. The counts in the lines therefore add up to the number of
// changes, and a strip with nothing but locked settings gets no line.
HouseChanges HouseRestore(const std::vector<Diff>& diffs,
                          const std::function<std::pair<std::string, bool>(std::string_view path)>& locked) {
  HouseChanges out;
  // The set drops repeated reasons and sorts them, which gives Left its order.
  std::set<std::string> reasons;
  struct Group {
    std::string name;
    int count = 0;
  };
  std::vector<Group> groups;
  // Maps a strip to its index in groups. An index stays right when the vector grows, where a
  // pointer would not, and the vector keeps the order in which the strips first came.
  std::map<std::string, size_t, std::less<>> place;
  for (const Diff& d : diffs) {
    // An empty function means that nothing is locked.
    if (locked) {
      auto [reason, yes] = locked(d.Path);
      if (yes) {
        reasons.insert(std::move(reason));
        continue;
      }
    }
    out.Changes.push_back({.Path = d.Path, .Value = d.Value});
    const std::string& key = d.Strip.empty() ? d.Path : d.Strip;
    // groups.size() is the index a new group is about to get, so the push below must follow at
    // once. For the strips A, B, A the indexes are 0, 1, 0. The name comes from the first
    // difference's label; later labels of the same strip are not looked at.
    auto [at, fresh] = place.try_emplace(key, groups.size());
    if (fresh) groups.push_back({stripName(key, d.Label)});
    ++groups[at->second].count;
  }
  for (const Group& g : groups) out.Lines.push_back(fmt::format("{}: {} setting{}", g.name, g.count, plural(g.count)));
  out.Left.assign(reasons.begin(), reasons.end());
  return out;
}

base::Time Engine::now() { return base::ClockOr(clock).Now(); }

std::string Engine::backupName(std::string_view act) {
  return fmt::format("{} \u00b7 {}", act, now().Local().Format("Jan 2 3:04 PM"));
}

// A step as the crew sees it, with the writes behind it. Only the house and console steps fill the
// changes.
struct Engine::Preview {
  changeover::Step step;
  std::vector<assistant::SetRequest> changes;
};

// Builds one step from what the console says now. It reads p.To and p.From, so both must be set
// before the call. State stays empty unless the step is blocked; plan() then turns the empty state
// into done, skipped, ready or waiting.
Engine::Preview Engine::preview(const assistant::Context& ctx, const Lineup& lineup, const changeover::Plan& p,
                                std::string_view kind) {
  Preview pv;
  Step& s = pv.step;
  s.Kind = std::string(kind);
  // Lines already added to the step stay when it is blocked, so the crew may see them beside the
  // reason.
  auto block = [&](std::string why, std::string offer) {
    s.State = "blocked";
    s.Blocked = std::move(why);
    s.Offer = std::move(offer);
  };
  const Act& to = p.To;
  if (kind == kSave) {
    s.Skip = true;
    if (p.From) {
      s.Title = fmt::format("Save {} console", possessive(p.From->Name));
      s.Lines.push_back(fmt::format("A console backup named {}, to bring back if they play again.",
                                    base::Quote(backupName(p.From->Name))));
    } else {
      s.Title = "Save the console as it is";
      s.Lines.push_back("Nobody's on stage yet: save the console anyway, so you can go back to it.");
    }
    s.Lines.push_back("Nothing on the console changes.");
  } else if (kind == kHouse) {
    s.Title = "Back to the house setup";
    if (lineup.House.empty()) {
      block("There's no house setup saved yet: save the console as the house setup first (the house mics, "
            "playback and PA as they should be between acts).",
            "save-house");
    } else if (auto d = Console->Differences(lineup.House); !d) {
      block("The house setup couldn't be read: " + d.error().Message() + ". Save the house setup again.", "save-house");
    } else {
      HouseChanges h = HouseRestore(d->Diffs, [this](std::string_view path) { return Console->Locked(path); });
      const int n = static_cast<int>(h.Changes.size());
      // Set before the limit is checked, so a step blocked for its size still tells its count and
      // its token still stands for those changes.
      s.Changes = n;
      s.Left = h.Left;
      pv.changes = std::move(h.Changes);
      // The limit itself passes: 3000 changes are offered, 3001 are blocked.
      if (n > kMostHouseChanges) {
        block(fmt::format("{} settings differ from {}: restore the whole backup instead, from the Back Panel.", n,
                          base::Quote(d->Name)),
              "");
      } else {
        if (n == 0) {
          s.Lines.push_back(fmt::format("The console already matches {}.", base::Quote(d->Name)));
        } else {
          s.Lines.push_back(fmt::format("Put back {} setting{} from {}:", n, plural(n), base::Quote(d->Name)));
          s.Lines.insert(s.Lines.end(), h.Lines.begin(), h.Lines.end());
          // The heading counts as a line: 20 strips make 21 lines, of which 12 stay, the heading
          // and 11 strips, and More is 9.
          s.More = clip(s.Lines, kMostHouseLines);
        }
        // Added after the clipping, so a long list can't cut it off.
        if (!h.Left.empty()) s.Lines.push_back("Locked house inputs and outputs are left alone.");
      }
    }
  } else if (kind == kBand) {
    s.Title = fmt::format("Put {} on stage", to.Name);
    if (to.Placeholder()) {
      block(fmt::format("{} has no setup yet: import their band file, or pick a saved act.", to.Name), "import");
    } else {
      if (Console->BandFile() == to.Band) {
        s.Lines.push_back(fmt::format("{} band file is on stage already.", possessive(to.Name)));
      } else {
        s.Lines.push_back(fmt::format("The stage, Patch Bay and strips switch to {} band file.", possessive(to.Name)));
      }
      // Fitted as an import fits it: what moves is shown here, what finds
      // no place is said before any step writes it.
      if (auto fit = Console->Fit(to.Band); !fit) {
        block(fmt::format("{} band file has a problem: {}", possessive(to.Name), fit.error().Message()), "import");
      } else {
        if (!fit->Moves.empty()) {
          s.Lines.push_back("Moved around what the house keeps:");
          s.Lines.insert(s.Lines.end(), fit->Moves.begin(), fit->Moves.end());
        }
        // A source or monitor without a place only warns; the step can still be done.
        s.Warn = fit->Misfits;
      }
      s.Lines.push_back("Nothing on the console changes yet.");
    }
  } else if (kind == kConsole) {
    s.Title = fmt::format("Set up the console for {}", to.Name);
    if (to.Placeholder()) {
      block(fmt::format("{} has no setup yet.", to.Name), "import");
    } else if (auto setup = Console->Setup(to.Band); !setup) {
      block(fmt::format("{} band file has a problem: {}", possessive(to.Name), setup.error().Message()), "import");
    } else {
      s.Changes = static_cast<int>(setup->Changes.size());
      if (setup->Changes.empty()) {
        s.Lines.push_back(fmt::format("The console is already set up for {}.", to.Name));
      } else {
        s.Lines = setup->Lines;
      }
      // If the fitting fails here, only its warnings are missing. The step isn't blocked for it,
      // since the set-up itself was planned.
      if (auto fit = Console->Fit(to.Band)) s.Warn = fit->Misfits;
      s.Warn.insert(s.Warn.end(), setup->Warnings.begin(), setup->Warnings.end());
      // Moved only now, as the count and the emptiness test above still needed the list.
      pv.changes = std::move(setup->Changes);
    }
  } else if (kind == kMusic) {
    s.Title = "House music between acts";
    s.Skip = true;
    MusicState m = Console->Music(ctx);
    if (m.Ready) {
      s.Lines = std::move(m.Lines);
    } else {
      block(std::move(m.Reason), "house-music");
    }
  }
  // Taken after the branches, from the very changes returned, so the token and the writes can't
  // differ. Steps that write nothing get the token of an empty list.
  s.Token = stage::PlanToken(pv.changes);
  return pv;
}

base::Result<changeover::Plan> Engine::Plan(const assistant::Context& ctx, std::string_view target) {
  auto [lineup, err] = Store->Get();
  if (err) return std::unexpected(err);
  return plan(ctx, lineup, target);
}

base::Result<changeover::Plan> Engine::plan(const assistant::Context& ctx, const Lineup& lineup,
                                            std::string_view target) {
  std::string id(target);
  if (id.empty()) {
    // A finished run no longer decides the target, so the choice falls to the act after the
    // current one. With the last act on stage there is none, and the plan fails with ErrNoTarget.
    if (lineup.Run && !lineup.Run->Finished) {
      id = lineup.Run->To;
    } else if (!lineup.Current.empty()) {
      const Act* next = lineup.Next();
      if (!next) return std::unexpected(ErrNoTarget);
      id = next->ID;
    } else if (!lineup.Acts.empty()) {
      id = lineup.Acts.front().ID;
    } else {
      return std::unexpected(ErrNoTarget);
    }
  }
  const Act* to = lineup.Act(id).first;
  if (!to) return std::unexpected(ErrMissingAct);

  changeover::Plan p{.To = *to, .Minutes = to->ChangeoverMinutes()};
  // A run towards another act is ignored: this plan then shows as not running, with no results,
  // deadline or undo. The pointer leads into the line-up, which must outlive it.
  const Run* run = lineup.Run && lineup.Run->To == id ? &*lineup.Run : nullptr;
  if (run) {
    p.Running = true;
    p.Started = run->Started;
    p.Minutes = run->Minutes;
    p.Finished = run->Finished.has_value();
    p.Deadline = run->Deadline();
    // The cast cuts towards zero: 90.7 seconds left show as 90, and half a second past the
    // deadline still shows as 0.
    p.Left = std::chrono::duration_cast<std::chrono::seconds>(p.Deadline.Sub(now())).count();
  }
  // A run brings its own outgoing act, so the plan keeps naming the same one even if Current has
  // changed since the start.
  const std::string& from_id = run ? run->From : lineup.Current;
  // From stays empty when the outgoing act is not in the line-up or is the target itself.
  if (const Act* from = lineup.Act(from_id).first; from && from_id != id) p.From = *from;
  // Read once, so all the steps of one plan agree on the lock.
  const bool rack = Console->RackLocked();

  // Turns true at the first step that is still to be done, and the later ones then wait. With save
  // done and nothing blocked, house is ready and band, console and music are waiting.
  bool pending = false;
  for (std::string_view kind : kKinds) {
    Step s = preview(ctx, lineup, p, kind).step;
    const Result* done = nullptr;
    // Declared outside the branch below because done may point at it until the end of this pass.
    std::optional<Result> tied;
    if (run) {
      // An undone result counts as none, so the step is offered again.
      if (auto r = run->Done.find(std::string(kind)); r != run->Done.end() && !r->second.Undone) done = &r->second;
    }
    // Shown done with its Undo as soon as the changeover is read, so the
    // page and Recent changes agree on a step the engine stopped in.
    if (run && !done && s.State != "blocked") {
      tied = unrecorded(lineup, p, kind, s.Changes);
      if (tied) done = &*tied;
    }
    if (done) {
      s.State = done->Skipped ? "skipped" : "done";
      s.Result = *done;
      // A recorded result outweighs what blocks the step now; a house step that was done stays
      // done even if its backup can't be read any more.
      s.Blocked.clear();
      s.Offer.clear();
      // The preview names the backup a save would make now, at this minute:
      // a done save names the one it made, a skipped one none.
      if (kind == kSave) {
        if (done->Skipped) {
          s.Lines = {"Skipped: no console backup was saved."};
        } else if (!done->Note.empty()) {
          s.Lines = {fmt::format("Saved as the console backup named {}, to bring back if they play again.",
                                 base::Quote(done->Note))};
        } else {
          s.Lines = {"Saved as a console backup, to bring back if they play again."};
        }
      }
      if (!done->Skipped && kind != kSave && !rack) {
        // The band and music steps can be undone without a journal entry. The house and console
        // steps need one, so a step that had nothing to write offers no undo.
        s.Undo = kind == kBand || kind == kMusic || done->Entry > 0;
      }
    } else {
      if (s.State != "blocked") s.State = pending ? "waiting" : "ready";
      // The lock also turns a waiting step into a blocked one, but a reason the preview gave is
      // kept. Music is exempt here, though it still waits for the steps before it.
      if (rack && kind != kMusic && s.State != "blocked") {
        s.State = "blocked";
        s.Blocked = ErrRack.Message();
        s.Offer = "unlock";
      }
      if (s.State == "ready" || s.State == "blocked") pending = true;
    }
    p.Steps.push_back(std::move(s));
  }
  return p;
}

}  // namespace tovanel::changeover
