#include "internal/stage/patch/assign.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patch/cabling.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::patch {

// ---- JSON ----

void to_json(base::Json& j, const CableMove& v) { base::ToJSON(j, v); }

void to_json(base::Json& j, const Assigned& v) {
  j = base::Json::object();
  j["basis"] = v.Basis;
  j["words"] = v.Words;
  j["moves"] = v.Moves;
  j["kept"] = v.Kept;
  j["hand"] = v.Hand;
  j["unplaced"] = v.Unplaced;
  j["full"] = v.Full;
  j["fallback"] = v.Fallback;
  j["console"] = v.Console;
  j["undo"] = base::Json::object();
  for (const auto& [who, inputs] : v.Undo) j["undo"][who] = inputs;
  if (v.Repatch) j["repatch"] = *v.Repatch;
}

void to_json(base::Json& j, const CableRequest& v) {
  j = base::Json::object();
  j["player"] = v.Player;
  j["inputs"] = v.Inputs ? base::Json(*v.Inputs) : base::Json(nullptr);
  j["drop"] = v.Drop;
  if (v.Ports && !v.Ports->empty()) j["ports"] = *v.Ports;
}

void to_json(base::Json& j, const Cabled& v) {
  j = base::Json::object();
  j["moves"] = v.Moves;
  j["undo"] = v.Undo;
}

void to_json(base::Json& j, const MovedPorts& v) {
  j = base::Json::object();
  j["moves"] = v.Moves;
  j["undo"] = base::Json::object();
  for (const auto& [who, inputs] : v.Undo) j["undo"][who] = inputs;
  j["conflicts"] = v.Conflicts;
}

void from_json(const base::Json& j, AssignRequest& v) {
  if (auto it = j.find("hand"); it != j.end() && !it->is_null()) v.Hand = it->get<bool>();
}

void from_json(const base::Json& j, CableRequest& v) {
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("player", v.Player);
  text("drop", v.Drop);
  if (auto it = j.find("inputs"); it != j.end() && !it->is_null()) v.Inputs = it->get<std::vector<std::string>>();
  if (auto it = j.find("ports"); it != j.end() && !it->is_null()) {
    v.Ports = it->get<std::map<std::string, std::string>>();
  }
}

// ---- Tests on sources and drops ----

bool movable(const band::Source& src) {
  if (src.Port.empty()) return true;
  const std::string g = sockets(src.Port).Group;
  return g == "A" || g == "B" || g == "C" || g == "AUX" || g == "LCL";
}

bool fitsOn(std::string_view port, const floor::DropPoint& d, bool stereo, const UsedSet& used) {
  const SocketRef s = sockets(port);
  if (s.Group != d.Port || s.Numbers.size() != (stereo ? 2u : 1u)) return false;
  if (stereo && s.Numbers.front() % 2 != 1) return false;
  const int64_t hi = std::min(d.Last, d.First + d.Sockets() - 1);
  for (int64_t n : s.Numbers) {
    if (n < d.First || n > hi || used.contains(socketName(s.Group, n))) return false;
  }
  return true;
}

namespace {

struct Item {
  const SrcRef* r = nullptr;
  size_t order = 0;
  std::vector<floor::DropPoint> prefs{};
};

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

AssignPlan planAssignWith(std::string_view basis, const floor::Floorplan& target, const std::vector<SrcRef>& refs,
                          const std::map<std::string, floor::Point>* spots, const std::function<bool(const SrcRef&)>& keep,
                          bool moveHand, const std::function<std::string(const SrcRef&)>& console) {
  AssignPlan plan;
  const bool onPlan = basis == "floorplan";
  const std::vector<floor::DropPoint> cands = candidates(target);
  auto spotOf = [&](const std::string& who) -> std::optional<floor::Point> {
    if (spots == nullptr) return std::nullopt;
    auto it = spots->find(who);
    if (it == spots->end()) return std::nullopt;
    return it->second;
  };

  // Fixed sockets first: what may not move, what was set by hand and what
  // the console already takes are settled before anything is placed.
  UsedSet used;
  std::vector<Item> items;
  for (size_t i = 0; i < refs.size(); ++i) {
    const SrcRef& r = refs[i];
    if (r.Src == nullptr) continue;
    const band::Source& src = *r.Src;
    if (!movable(src)) {
      reserve(used, src.Port);
      continue;
    }
    if (!moveHand && keep && keep(r)) {
      reserve(used, src.Port);
      plan.Hand.push_back(src.Name);
      continue;
    }
    if (console) {
      const std::string c = console(r);
      if (!c.empty() && !anyUsed(used, c)) {
        reserve(used, c);
        plan.Ports[r.Src] = c;
        plan.OnConsole.insert(r.Src);
        continue;
      }
    }
    items.push_back({&r, i, {}});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const int64_t ca = a.r->Src->Channel, cb = b.r->Src->Channel;
    if ((ca != 0) != (cb != 0)) return ca != 0;
    if (ca != cb) return ca < cb;
    return a.order < b.order;
  });

  // Preferences: nearest first for a player with a spot, then by the kind
  // of drop that suits the source.
  for (Item& it : items) {
    const band::Source& src = *it.r->Src;
    std::optional<floor::Point> spot = onPlan ? spotOf(it.r->Who) : std::nullopt;
    if (spot) {
      for (const floor::DropPoint& d : cands) {
        if (d.At) it.prefs.push_back(d);
      }
      std::stable_sort(it.prefs.begin(), it.prefs.end(), [&](const floor::DropPoint& a, const floor::DropPoint& b) {
        return target.distance(*spot, *a.At) < target.distance(*spot, *b.At);
      });
      for (const floor::DropPoint& d : cands) {
        if (!d.At) it.prefs.push_back(d);
      }
    } else {
      it.prefs = cands;
      if (onPlan && !Contains(plan.Unplaced, it.r->Who)) plan.Unplaced.push_back(it.r->Who);
    }
    std::erase_if(it.prefs, [&](const floor::DropPoint& d) { return !auxTakes(d, &src); });
    std::stable_sort(it.prefs.begin(), it.prefs.end(),
                     [&](const floor::DropPoint& a, const floor::DropPoint& b) { return floor::useRank(&src, a) < floor::useRank(&src, b); });
  }

  // Wireless receivers stay together: the drops meant for them holding the
  // most first, then one gathering drop among the stage inputs.
  std::map<std::string, int> count;
  for (const SrcRef& r : refs) {
    if (r.Src == nullptr || !r.Src->IsWireless()) continue;
    if (DropHit hit = dropFor(target, r.Src->Port); hit.Found) ++count[hit.Drop.ID];
  }
  auto countOf = [&](const floor::DropPoint& d) {
    auto c = count.find(d.ID);
    return c == count.end() ? 0 : c->second;
  };
  std::optional<floor::Point> anchor;
  for (const Item& it : items) {
    if (!it.r->Src->IsWireless()) continue;
    if (auto p = spotOf(it.r->Who)) {
      anchor = p;
      break;
    }
  }
  std::vector<floor::DropPoint> receivers;
  for (const floor::DropPoint& d : cands) {
    if (d.Use == "wireless") receivers.push_back(d);
  }
  std::stable_sort(receivers.begin(), receivers.end(), [&](const floor::DropPoint& a, const floor::DropPoint& b) {
    const int ca = countOf(a), cb = countOf(b);
    if (ca != cb) return ca > cb;
    if (a.At.has_value() != b.At.has_value()) return a.At.has_value();
    if (anchor && a.At && b.At) return target.distance(*anchor, *a.At) < target.distance(*anchor, *b.At);
    return false;
  });
  std::optional<floor::DropPoint> gather;
  int most = 0;
  for (const floor::DropPoint& d : cands) {
    if (d.Use.empty() && countOf(d) > most) {
      most = countOf(d);
      gather = d;
    }
  }
  if (!gather) {
    for (const Item& it : items) {
      if (!it.r->Src->IsWireless() || !spotOf(it.r->Who)) continue;
      for (const floor::DropPoint& d : it.prefs) {
        if (d.Use.empty()) {
          gather = d;
          break;
        }
      }
      break;
    }
  }
  for (Item& it : items) {
    const band::Source& src = *it.r->Src;
    if (!src.IsWireless()) continue;
    std::vector<floor::DropPoint> prefs;
    for (const floor::DropPoint& d : receivers) {
      if (auxTakes(d, &src)) prefs.push_back(d);
    }
    if (gather && auxTakes(*gather, &src)) prefs.push_back(*gather);
    for (const floor::DropPoint& d : it.prefs) {
      const bool listed = std::any_of(prefs.begin(), prefs.end(), [&](const floor::DropPoint& p) { return p.ID == d.ID; });
      if (!listed) prefs.push_back(d);
    }
    it.prefs = std::move(prefs);
  }

  // Sources that already fit stay, before anything moves.
  std::vector<bool> settled(items.size(), false);
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const band::Source& src = *it.r->Src;
    if (it.prefs.empty()) continue;
    bool fits = fitsOn(src.Port, it.prefs.front(), src.Stereo, used);
    if (!fits && Contains(plan.Unplaced, it.r->Who)) {
      const int best = floor::useRank(&src, it.prefs.front());
      fits = std::any_of(it.prefs.begin(), it.prefs.end(), [&](const floor::DropPoint& d) {
        return floor::useRank(&src, d) == best && fitsOn(src.Port, d, src.Stereo, used);
      });
    }
    if (fits) {
      reserve(used, src.Port);
      plan.Ports[it.r->Src] = src.Port;
      settled[i] = true;
    }
  }
  // The rest, in order, each on its first preference with room.
  for (size_t i = 0; i < items.size(); ++i) {
    if (settled[i]) continue;
    const band::Source& src = *items[i].r->Src;
    std::optional<std::string> got;
    for (const floor::DropPoint& d : items[i].prefs) {
      if (fitsOn(src.Port, d, src.Stereo, used)) {
        got = src.Port;
      } else {
        got = FreeSocket(d, used, src.Stereo);
      }
      if (got) break;
    }
    if (!got) {
      plan.Full.push_back(src.Name);
      continue;
    }
    reserve(used, *got);
    plan.Ports[items[i].r->Src] = *got;
  }

  for (const auto& [src, port] : plan.Ports) plan.Kept += port == src->Port ? 1 : 0;

  for (const Item& it : items) {
    const band::Source& src = *it.r->Src;
    auto p = plan.Ports.find(it.r->Src);
    if (p == plan.Ports.end()) continue;
    DropHit hit = dropFor(target, p->second);
    if (!hit.Found) continue;
    const std::string& use = hit.Drop.Use;
    const bool meant = src.IsWireless() ? use != "none" : use.empty();
    if (meant) continue;
    const std::string why = use == "none" ? "outputs only" : use == "wireless" ? "receivers" : use;
    plan.Fallback.push_back(fmt::format("{} on {} ({})", src.Name, hit.Drop.Label, why));
  }
  return plan;
}

// ---- Words ----

std::string moveWords(const floor::Floorplan& fp, const band::Source& src, std::string_view from, std::string_view to) {
  const std::string was = from.empty() ? "not plugged in" : physical(&fp, from);
  std::string target(to);
  if (src.Stereo) {
    const SocketRef s = sockets(to);
    if (s.Numbers.size() == 1) target = socketName(s.Group, s.Numbers[0], s.Numbers[0] + 1);
  }
  const std::string now = to.empty() ? "not plugged in" : physical(&fp, target);
  return fmt::format("{}: {} \u2192 {}", src.Name, was, now);
}

std::string consoleWords(const floor::Floorplan& fp, const band::Source& src, std::string_view socket) {
  return fmt::format("{}: on {}, as the console has it", src.Name, physical(&fp, socket));
}

void setHand(floor::Floorplan& fp, const std::string& band, const std::string& player, const std::string& input,
             const std::string& socket) {
  if (!socket.empty()) {
    fp.Hand[band][player][input] = socket;
    return;
  }
  auto b = fp.Hand.find(band);
  if (b == fp.Hand.end()) return;
  auto p = b->second.find(player);
  if (p == b->second.end()) return;
  p->second.erase(input);
  if (p->second.empty()) b->second.erase(p);
  if (b->second.empty()) fp.Hand.erase(b);
}

bool setByHand(const floor::Floorplan& fp, std::string_view band, std::string_view who, const band::Source& src) {
  if (src.Port.empty()) return false;
  auto b = fp.Hand.find(std::string(band));
  if (b == fp.Hand.end()) return false;
  auto p = b->second.find(std::string(who));
  if (p == b->second.end()) return false;
  auto i = p->second.find(src.Name);
  return i != p->second.end() && i->second == src.Port;
}

int namedChannel(const assistant::Model& model, std::string_view name, int64_t channel, bool shared) {
  if (name.empty()) return 0;
  auto matches = [&](const assistant::Strip* s) {
    if (s == nullptr) return false;
    if (!s->Name.empty()) return base::EqualFoldUnicode(base::TrimSpace(s->Name), name);
    return base::EqualFoldUnicode(base::TrimSpace(s->SourceName), name);
  };
  if (channel >= 1 && channel <= 40 && matches(model.StripAt(fmt::format("/ch/{}", channel)))) {
    return static_cast<int>(channel);
  }
  // The first strip of a name two sources share may carry the other one.
  if (shared) return 0;
  for (int ch = 1; ch <= 40; ++ch) {
    if (matches(model.StripAt(fmt::format("/ch/{}", ch)))) return ch;
  }
  return 0;
}

std::string_view basisWords(std::string_view basis) {
  if (basis == "floorplan") {
    return "Each input goes to the stage box for stage inputs nearest its player on the floorplan with a free socket, "
           "wireless receivers together (on a box for receivers when there is one), stereo pairs side by side.";
  }
  if (basis == "band") {
    return "There's no floorplan here, so inputs fill the band file's stage boxes in order, then the WING's own "
           "inputs.";
  }
  return "There's no floorplan or stage box, so inputs fill the WING's own inputs in order.";
}

}  // namespace tovanel::stage::patch
