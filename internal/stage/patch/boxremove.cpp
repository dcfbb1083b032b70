// A stage box taken off the floorplan with a question first and an Undo
// after. The question is the removal played on a copy: the floorplan
// without the box and the quiet assignment's preview on it, so what it
// names is what the removal does.

#include "internal/stage/patch/boxremove.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/stage/digest.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

void to_json(base::Json& j, const BoxRemoval& v) { base::ToJSON(j, v); }

namespace {

// One removal's undo: the venue, its boxes before and after, and each
// input the assignment moved with its socket before and after.
struct RemovalMemo {
  std::string Venue{};
  std::string Label{};
  std::vector<floor::DropPoint> Before{};
  std::vector<floor::DropPoint> After{};
  // The box's figures and the cables drawn to them, each with its place in
  // its list, so the undo puts them back as they were, ids and order.
  std::vector<std::pair<size_t, floor::FloorItem>> Figures{};
  std::vector<std::pair<size_t, floor::FloorCable>> Cables{};
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> Ports{};
};

struct RemovalMemory {
  base::Mutex mu;
  std::map<int64_t, RemovalMemo> memos GUARDED_BY(mu);
  int64_t next GUARDED_BY(mu) = 0;
};

bool sameBoxes(const std::vector<floor::DropPoint>& a, const std::vector<floor::DropPoint>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    base::Json x, y;
    base::ToJSON(x, a[i]);
    base::ToJSON(y, b[i]);
    if (x != y) return false;
  }
  return true;
}

// The box on its port and place in the chain: "Drums (SD16, A2)"; a box
// labelled with its place only: "A2 (SD16)".
std::string removedBoxWords(const floor::DropPoint& d) {
  const std::string place = fmt::format("{}{}", d.Port, d.Chain);
  if (d.Label.empty() || d.Label == place) return fmt::format("{} ({})", place, d.Model);
  return fmt::format("{} ({}, {})", d.Label, d.Model, place);
}

// What taking box off fp takes with it: its figures and the cables drawn
// to them (a cable of a run outlives its ends and stays), each with its
// place in its list.
struct BoxFigures {
  std::vector<std::pair<size_t, floor::FloorItem>> items{};
  std::vector<std::pair<size_t, floor::FloorCable>> cables{};
};
BoxFigures figuresOf(const floor::Floorplan& fp, std::string_view box) {
  BoxFigures out;
  std::set<std::string> ids;
  for (size_t i = 0; i < fp.Items.size(); ++i) {
    if (fp.Items[i].Box != box) continue;
    out.items.emplace_back(i, fp.Items[i]);
    ids.insert(fp.Items[i].ID);
  }
  for (size_t i = 0; i < fp.Cables.size(); ++i) {
    const floor::FloorCable& c = fp.Cables[i];
    if (c.Key.empty() && (ids.contains(c.From) || ids.contains(c.To))) out.cables.emplace_back(i, c);
  }
  return out;
}

bool sameCables(const BoxFigures& a, const BoxFigures& b) {
  if (a.cables.size() != b.cables.size()) return false;
  for (size_t i = 0; i < a.cables.size(); ++i) {
    base::Json x, y;
    base::ToJSON(x, a.cables[i].second);
    base::ToJSON(y, b.cables[i].second);
    if (a.cables[i].first != b.cables[i].first || x != y) return false;
  }
  return true;
}

// A floor item as the plan's reader knows it: its label, its box's, the
// console, else its kind in words.
std::string figureWords(const floor::Floorplan& fp, const floor::FloorItem& it) {
  if (!it.Label.empty()) return it.Label;
  if (!it.Box.empty() && fp.Drops) {
    for (const floor::DropPoint& d : *fp.Drops) {
      if (d.ID == it.Box) return d.Label.empty() ? fmt::format("{}{}", d.Port, d.Chain) : d.Label;
    }
  }
  if (it.Console) return "the console";
  std::string s = it.Kind;
  std::replace(s.begin(), s.end(), '-', ' ');
  return s;
}

// Whether any socket of src is one of d's.
bool pluggedInto(const band::Source& src, const floor::DropPoint& d) {
  const SocketRef s = sockets(src.Port);
  if (s.Group != d.Port) return false;
  const int64_t hi = std::min(d.Last, d.First + d.Sockets() - 1);
  return std::any_of(s.Numbers.begin(), s.Numbers.end(), [&](int64_t n) { return n >= d.First && n <= hi; });
}

// The question and, for the removal, the floorplan after and the preview
// of the assignment on it (none when the quiet assignment wouldn't run).
struct RemovalAsked {
  BoxRemoval q{};
  std::string venue{};
  std::vector<floor::DropPoint> before{};
  std::vector<floor::DropPoint> after{};
  BoxFigures figures{};
  bool assigns = false;
};

base::Result<RemovalAsked> askRemoval(const Service& svc, std::string_view id) {
  auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
  if (err) return std::unexpected(err);
  if (!venue) return std::unexpected(ErrNoPlace);
  RemovalAsked out;
  out.venue = venue->ID;
  out.before = fp.Drops.value_or(std::vector<floor::DropPoint>{});
  auto gone = std::find_if(out.before.begin(), out.before.end(), [&](const floor::DropPoint& d) { return d.ID == id; });
  floor::Floorplan after = fp;
  if (base::Error e = after.RemoveDrop(id)) return std::unexpected(e);
  const floor::DropPoint box = *gone;
  out.after = after.Drops.value_or(std::vector<floor::DropPoint>{});
  out.q.Box = removedBoxWords(box);
  out.q.Question = fmt::format("Remove {} from the floorplan?", out.q.Box);

  for (const floor::DropPoint& was : out.before) {
    for (const floor::DropPoint& now : out.after) {
      if (now.ID != was.ID || now.Chain == was.Chain) continue;
      const std::string wasAt = fmt::format("{}{}", was.Port, was.Chain);
      const std::string nowAt = fmt::format("{}{}", now.Port, now.Chain);
      if (was.Label.empty() || was.Label == wasAt) {
        out.q.Lines.push_back(fmt::format("{} becomes {}: it moves up the chain.", wasAt, nowAt));
      } else {
        out.q.Lines.push_back(fmt::format("{} moves up the chain: {}, where it was {}.", was.Label, nowAt, wasAt));
      }
    }
  }
  out.figures = figuresOf(fp, id);
  for (const auto& [_, c] : out.figures.cables) {
    auto end = [&](const std::string& item) {
      auto it = std::find_if(fp.Items.begin(), fp.Items.end(), [&](const floor::FloorItem& x) { return x.ID == item; });
      return it == fp.Items.end() ? item : figureWords(fp, *it);
    };
    out.q.Lines.push_back(fmt::format("The cable drawn from {} to {} goes with it.", end(c.From), end(c.To)));
  }

  auto file = svc.Load();
  if (file) {
    const bool locked = svc.RackLocked && svc.RackLocked();
    out.assigns = !locked && !out.after.empty() && handCountIn(*file, &*venue) == 0;
    std::optional<Assigned> preview;
    if (out.assigns) {
      auto got = assignPreviewOn(svc, after);
      if (!got) return std::unexpected(got.error());
      preview = std::move(*got);
    }
    // Each move said with its player, as two players may share an input's
    // name: the preview's undo holds each moved input under its player.
    auto owner = [&](const CableMove& m) -> std::string {
      for (const auto& [who, inputs] : preview->Undo) {
        if (auto it = inputs.find(m.Input); it != inputs.end() && it->second == m.From) return who;
      }
      return "";
    };
    if (preview) {
      for (const CableMove& m : preview->Moves) {
        const std::string who = owner(m);
        // Where it was is said on the plan as it is, with the box still there.
        std::string words = m.Words;
        if (size_t arrow = words.find(" \u2192 "); !m.From.empty() && arrow != std::string::npos) {
          words = fmt::format("{}: {}{}", m.Input, physical(&fp, m.From), words.substr(arrow));
        }
        out.q.Lines.push_back(who.empty() ? words : fmt::format("{} \u00b7 {}", who, words));
      }
      for (const std::string& c : preview->Console) out.q.Lines.push_back(c);
    }
    for (const SrcRef& r : SourceRefs(*file)) {
      if (r.Src == nullptr || !pluggedInto(*r.Src, box)) continue;
      if (preview) {
        auto p = preview->Undo.find(r.Who);
        if (p != preview->Undo.end() && p->second.contains(r.Src->Name)) continue;
      }
      out.q.Lines.push_back(
          fmt::format("{} \u00b7 {} stays on {}, which no stage box on the floorplan carries once it's gone.", r.Who,
                      r.Src->Name, r.Src->Port));
    }
  }
  if (out.q.Lines.empty()) out.q.Lines.push_back("Nothing else changes: no input is plugged into it.");
  out.q.Token = HexDigest(fmt::format("{}\n{}", id, fmt::join(out.q.Lines, "\n")), 8);
  return out;
}

}  // namespace

base::Result<BoxRemoval> AskBoxRemoval(const Service& svc, std::string_view id) {
  auto a = askRemoval(svc, id);
  if (!a) return std::unexpected(a.error());
  return std::move(a->q);
}

base::Result<BoxRemoved> RemoveBox(const Service& svc, std::string_view id, std::string_view token) {
  auto a = askRemoval(svc, id);
  if (!a) return std::unexpected(a.error());
  if (token != a->q.Token) return std::unexpected(ErrBoxRemovalChanged);
  // The edit takes the box off only from the boxes the question was asked
  // on: a box added or moved in between is not removed unasked.
  // So too for the cables drawn to it: one drawn in between is not taken
  // off unnamed.
  BoxFigures taken;
  auto [v, err] = svc.Venues->EditFloorplan(a->venue, [&](floor::Floorplan& fp) -> base::Error {
    if (!sameBoxes(fp.Drops.value_or(std::vector<floor::DropPoint>{}), a->before)) return ErrBoxRemovalChanged;
    taken = figuresOf(fp, id);
    if (!sameCables(taken, a->figures)) return ErrBoxRemovalChanged;
    return fp.RemoveDrop(id);
  });
  if (err) return std::unexpected(err);
  BoxRemoved out{.Asked = std::move(a->q)};
  RemovalMemo memo{
      .Venue = a->venue,
      .Before = a->before,
      .After = v.Floorplan ? v.Floorplan->Drops.value_or(std::vector<floor::DropPoint>{}) : std::vector<floor::DropPoint>{},
      .Figures = std::move(taken.items),
      .Cables = std::move(taken.cables)};
  for (const floor::DropPoint& d : a->before) {
    if (d.ID == id) memo.Label = d.Label.empty() ? fmt::format("{}{}", d.Port, d.Chain) : d.Label;
  }
  if (a->assigns) {
    auto got = AssignFresh(svc);
    // The box is off: an assignment that failed leaves the inputs where
    // they were, which the undo then has nothing to put back of, and the
    // answer says so rather than what the question promised.
    if (!got) out.Unmoved = got.error();
    if (got && *got) {
      auto file = svc.Load();
      for (const auto& [who, inputs] : (*got)->Undo) {
        for (const auto& [name, before] : inputs) {
          std::string now;
          if (file) {
            for (const SrcRef& r : SourceRefs(*file)) {
              if (r.Src != nullptr && r.Who == who && r.Src->Name == name) now = r.Src->Port;
            }
          }
          memo.Ports[who][name] = {before, now};
        }
      }
      out.Moved = std::move(**got);
    }
  }
  RemovalMemory& mem = svc.State<RemovalMemory>();
  base::MutexLock lock(mem.mu);
  out.Undo = ++mem.next;
  mem.memos[out.Undo] = std::move(memo);
  if (mem.memos.size() > kBoxRemovals) mem.memos.erase(mem.memos.begin());
  return out;
}

base::Result<std::string> UndoBoxRemoval(const Service& svc, int64_t key) {
  RemovalMemo memo;
  RemovalMemory& mem = svc.State<RemovalMemory>();
  {
    base::MutexLock lock(mem.mu);
    auto it = mem.memos.find(key);
    if (it == mem.memos.end()) {
      return std::unexpected(base::NewError(
          "there's nothing to put back: the box was removed before Tovanel last started, or it was already put back"));
    }
    memo = it->second;
  }
  const std::string moved = fmt::format(
      "the stage boxes on the floorplan changed since {} was removed, so it isn't "
      "put back: add it again under Stage boxes",
      memo.Label);
  if (!svc.Venues) return std::unexpected(base::NewError(moved));
  const auto current = svc.Venues->Current();
  if (!current || current->ID != memo.Venue) {
    return std::unexpected(base::NewError(fmt::format(
        "another floorplan is in use since {} was removed: use that one again to put it back", memo.Label)));
  }
  // The boxes first, checked and put back in one edit; then the sockets,
  // checked and put back in one edit of the band file; a band file that
  // refuses takes the boxes off again, so nothing is put back by half.
  auto [v, err] = svc.Venues->EditFloorplan(memo.Venue, [&](floor::Floorplan& fp) -> base::Error {
    if (!sameBoxes(fp.Drops.value_or(std::vector<floor::DropPoint>{}), memo.After)) return base::NewError(moved);
    // The figure comes back under its own id with its cables, or not at
    // all: a cable whose other end is gone since, or an id another piece
    // holds, would leave it back by half.
    std::set<std::string> items;
    for (const floor::FloorItem& it : fp.Items) items.insert(it.ID);
    for (const auto& [_, it] : memo.Figures) {
      if (items.contains(it.ID)) return base::NewError(moved);
      items.insert(it.ID);
    }
    for (const auto& [_, c] : memo.Cables) {
      const bool taken =
          std::any_of(fp.Cables.begin(), fp.Cables.end(), [&](const floor::FloorCable& x) { return x.ID == c.ID; });
      if (taken || !items.contains(c.From) || !items.contains(c.To)) {
        return base::NewError(fmt::format(
            "the gear the cables of {} went to changed since it was removed, so it isn't put back: add it again "
            "under Stage boxes and draw its cables again",
            memo.Label));
      }
    }
    fp.Drops = memo.Before;
    for (const auto& [at, it] : memo.Figures) {
      fp.Items.insert(fp.Items.begin() + static_cast<std::ptrdiff_t>(std::min(at, fp.Items.size())), it);
    }
    for (const auto& [at, c] : memo.Cables) {
      fp.Cables.insert(fp.Cables.begin() + static_cast<std::ptrdiff_t>(std::min(at, fp.Cables.size())), c);
    }
    return {};
  });
  if (err) return std::unexpected(err);
  if (!memo.Ports.empty()) {
    base::Error berr = svc.Edit([&](band::File& file) -> base::Error {
      std::vector<SrcRef> refs = SourceRefs(file);
      for (const auto& [who, inputs] : memo.Ports) {
        for (const auto& [name, ports] : inputs) {
          auto r = std::find_if(refs.begin(), refs.end(), [&](const SrcRef& x) {
            return x.Src != nullptr && x.Who == who && x.Src->Name == name;
          });
          if (r == refs.end() || r->Src->Port != ports.second) {
            return base::NewError(
                fmt::format("{}'s {} was moved since {} was removed, so nothing is put back: "
                            "plug it in on the Patch Bay",
                            who, name, memo.Label));
          }
          r->Src->Port = ports.first;
        }
      }
      return {};
    });
    if (berr) {
      auto [_, back] = svc.Venues->EditFloorplan(memo.Venue, [&](floor::Floorplan& fp) -> base::Error {
        fp.Drops = memo.After;
        return {};
      });
      if (back)
        return std::unexpected(
            base::Join({berr, base::Wrap(back, "and the box couldn't be taken off the floorplan again")}));
      return std::unexpected(berr);
    }
  }
  {
    base::MutexLock lock(mem.mu);
    mem.memos.erase(key);
  }
  return fmt::format("{} is back on the floorplan{}.", memo.Label,
                     memo.Ports.empty() ? "" : ", and the inputs it had are plugged into it again");
}

}  // namespace tovanel::stage::patch
