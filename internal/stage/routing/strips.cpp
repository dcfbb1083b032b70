// The strip order: the plan of a drag, its apply with the band file and the
// source-type order following, the journal's hook, and the page's undo.

#include "internal/stage/routing/strips.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/made.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/treatments.h"

namespace tovanel::stage::routing {

void to_json(base::Json& j, const OrderMove& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}, {"from", v.From}, {"to", v.To}};
}

void to_json(base::Json& j, const OrderPlan& v) {
  j = base::Json::object();
  j["moves"] = base::Json::array();
  for (const OrderMove& m : v.Moves) j["moves"].push_back(m);
  j["lines"] = v.Lines;
  j["type_order"] = v.TypeOrder;
  j["type_order_before"] = v.TypeOrderBefore;
  j["types_move"] = v.TypesMove;
  j["silent"] = v.Silent;
  j["silent_sec"] = v.SilentSec;
  j["writes"] = v.Writes;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  j["token"] = v.Token;
}

void to_json(base::Json& j, const OrderUndo& v) {
  j = base::Json::object();
  if (v.Entry != 0) j["entry"] = v.Entry;
  j["channels"] = base::Json::object();
  for (const auto& [name, ch] : v.Channels) j["channels"][name] = ch;
  if (!v.TypeOrder.empty()) j["type_order"] = v.TypeOrder;
}

void from_json(const base::Json& j, OrderUndo& v) {
  v = OrderUndo{};
  if (auto it = j.find("entry"); it != j.end() && !it->is_null()) it->get_to(v.Entry);
  if (auto it = j.find("channels"); it != j.end() && !it->is_null()) it->get_to(v.Channels);
  if (auto it = j.find("type_order"); it != j.end() && !it->is_null()) it->get_to(v.TypeOrder);
}

namespace {

// A source by its owner as the line check names it ("Playback", "Venue
// mics") and its name: two players may each have a source of one name.
std::string orderKey(std::string_view who, std::string_view name) { return fmt::format("{}/{}", who, name); }

const base::Error kNeedsAssistant = base::NewError("reordering the strips needs the assistant (on by default)");

constexpr std::string_view kWholeSetupNote =
    "Each channel's whole setup moves with it: name, input, processing, sends and groups. Layers on the console's "
    "surface stay where they are.";

// What a reorder renumbered in the band file, kept per journal entry (0:
// a reorder that wrote nothing to the console) so that the journal's undo
// and redo can renumber it again. In memory only.
struct OrderMemo {
  std::map<std::string, int64_t> Before{};
  std::map<std::string, int64_t> After{};
};

struct OrderMemory {
  base::Mutex Mu;
  std::map<int64_t, OrderMemo> Orders GUARDED_BY(Mu);
};

// A repointed reference's new value in words: "channel 12" for CH.12.
std::string RefWords(const std::string& value) {
  const size_t dot = value.find('.');
  return dot == std::string::npos ? value : "channel " + value.substr(dot + 1);
}

std::string MovesText(const std::vector<OrderMove>& moves) {
  std::string out = "[";
  for (size_t i = 0; i < moves.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{{{} {} {} {}}}", moves[i].ID, moves[i].Name, moves[i].From, moves[i].To);
  }
  return out + "]";
}

base::Result<OrderPlan> PlanOrder(const Service& svc, const assistant::Context& ctx,
                                  const std::vector<std::string>& ids) {
  auto lc = soundcheck::LineCheckOf(svc);
  if (!lc) return std::unexpected(lc.error());
  std::map<std::string, const soundcheck::LineItem*> inputs;
  std::vector<int64_t> slots;
  for (const soundcheck::LineItem& it : lc->Items) {
    if (it.Channel <= 0) continue;
    inputs.emplace(it.ID, &it);
    slots.push_back(it.Channel);
  }
  if (ids.size() != slots.size()) return std::unexpected(ErrStripsChanged);
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!inputs.contains(id) || !seen.insert(id).second) return std::unexpected(ErrStripsChanged);
  }

  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const sourcetypes::Set types = svc.sourceTypes();
  std::map<std::string, std::string> typeOf;  // name "@" socket → type id
  for (const sourcetypes::Placed& p : sourcetypes::Sources(*file)) {
    const std::optional<band::Musician> typed = AsTyped(*file, p.Musician);
    typeOf[p.Source->Name + "@" + p.Source->Port] = types.For(typed ? &*typed : nullptr, *p.Source).ID;
  }

  OrderPlan plan;
  std::map<std::string, std::string> channelMap;
  for (size_t i = 0; i < ids.size(); ++i) {
    const soundcheck::LineItem& in = *inputs.at(ids[i]);
    const int64_t to = slots[i];
    plan.Channels[orderKey(in.Who, in.Name)] = to;
    if (in.Channel == to) continue;
    const std::string from = fmt::format("/ch/{}", in.Channel);
    const std::string dest = fmt::format("/ch/{}", to);
    const std::string name = ConsoleName(in.Name);
    if (std::string why = svc.LockedWhy(from + "/fdr"); !why.empty()) {
      return std::unexpected(base::Errorf("channel {} ({}) is locked: {}", in.Channel, name, why));
    }
    if (std::string why = svc.LockedWhy(dest + "/fdr"); !why.empty()) {
      return std::unexpected(base::Errorf("channel {} is locked: {}", to, why));
    }
    plan.Moves.push_back({.ID = in.ID, .Name = in.Name, .From = in.Channel, .To = to});
    plan.Lines.push_back(fmt::format("{}: channel {} \u2192 {}", name, in.Channel, to));
    plan.Silent.push_back(name);
    channelMap[from] = dest;
  }

  if (!channelMap.empty()) {
    if (!svc.Assistant) return std::unexpected(kNeedsAssistant);
    auto reorder = svc.Assistant->PlanReorder(ctx, channelMap);
    if (!reorder) return std::unexpected(reorder.error());
    plan.Changes = std::move(reorder->Changes);
    plan.Writes = reorder->Writes;
    const auto memo = assistant::SharedModelOf(svc.Assistant.get());
    const assistant::Model& model = memo->Model();
    for (const assistant::RefChange& ref : reorder->Repointed) {
      plan.Notes.push_back(fmt::format("{} · {}: {}, and follows it to {}", model.StripName(ref.Path),
                                       model.SettingTitle(ref.Path), model.SourceWords(ref.Before),
                                       RefWords(ref.After)));
    }
    plan.Notes.emplace_back(kWholeSetupNote);
  }

  // The types the band uses trade places among the positions they hold in
  // the board order; every other type keeps its place.
  std::vector<std::string> collected;
  for (const std::string& id : ids) {
    auto t = typeOf.find(id);
    if (t == typeOf.end() || t->second.empty()) continue;
    if (std::find(collected.begin(), collected.end(), t->second) == collected.end()) collected.push_back(t->second);
  }
  std::vector<std::string> present;
  for (const sourcetypes::Type& t : types.Types()) present.push_back(t.ID);
  // A type the board order lacks (the fallback of an unknown one) has no
  // position to trade; placing it would push a listed type out of the order.
  std::vector<std::string> placeable;
  for (const std::string& id : collected) {
    if (types.Type(id)) placeable.push_back(id);
  }
  plan.NewTypeIDs = present;
  size_t next = 0;
  for (std::string& id : plan.NewTypeIDs) {
    if (std::find(placeable.begin(), placeable.end(), id) != placeable.end()) id = placeable[next++];
  }
  for (const std::string& id : collected) {
    const sourcetypes::Type* t = types.Type(id);
    plan.TypeOrder.push_back(t ? t->Name : "");
  }
  for (const std::string& id : present) {
    if (std::find(collected.begin(), collected.end(), id) != collected.end()) {
      plan.TypeOrderBefore.push_back(types.Type(id)->Name);
    }
  }
  plan.TypesMove = plan.NewTypeIDs != present;

  if (!plan.Moves.empty()) plan.SilentSec = std::max<int64_t>(2, (plan.Writes + 4) / 5);
  plan.Token =
      soundcheck::Token16(fmt::format("[{}]|{}|{}", fmt::join(ids, " "), MovesText(plan.Moves), soundcheck::RequestsText(plan.Changes)));
  return plan;
}

// Puts the channels of the sources named by owner and name ("Ana/Vox",
// as orderKey makes them) to these numbers; true when one changed. before
// (when given) gets the numbers they had. A key of a name alone (an undo
// kept by an older page) takes the band's only source of that name.
bool Renumber(band::File& file, const std::map<std::string, int64_t>& channels,
              std::map<std::string, int64_t>* before) {
  bool changed = false;
  std::map<std::string, int> named;
  for (const SrcRef& r : SourceRefs(file)) {
    if (r.Src) ++named[r.Src->Name];
  }
  for (const SrcRef& r : SourceRefs(file)) {
    if (!r.Src) continue;
    std::string key = orderKey(r.Who, r.Src->Name);
    auto it = channels.find(key);
    if (it == channels.end() && named[r.Src->Name] == 1) {
      key = r.Src->Name;
      it = channels.find(key);
    }
    if (it == channels.end() || r.Src->Channel == it->second) continue;
    if (before) (*before)[key] = r.Src->Channel;
    r.Src->Channel = it->second;
    changed = true;
  }
  return changed;
}

}  // namespace

base::Result<OrderPlan> PlanStripOrder(const Service& svc, const std::vector<std::string>& ids) {
  return PlanOrder(svc, assistant::Context(), ids);
}

std::tuple<std::optional<OrderPlan>, std::optional<OrderUndo>, base::Error> ApplyStripOrder(
    const Service& svc, const assistant::Context& ctx, const std::vector<std::string>& ids, bool remember,
    std::string_view expect) {
  auto planned = PlanOrder(svc, ctx, ids);
  if (!planned) return {std::nullopt, std::nullopt, planned.error()};
  OrderPlan plan = std::move(*planned);
  if (!expect.empty() && expect != plan.Token) return {std::move(plan), std::nullopt, ErrStripsChanged};

  OrderUndo undo;
  if (!plan.Changes.empty()) {
    std::vector<std::string> names;
    for (const OrderMove& m : plan.Moves) names.push_back(ConsoleName(m.Name));
    auto done =
        svc.Assistant->SetAll(ctx, fmt::format("Channel strips reordered: {}", fmt::join(names, ", ")), plan.Changes);
    if (!done) {
      const base::Error& err = done.error();
      const auto* stopped = base::As<assistant::StoppedError>(err);
      if (stopped && stopped->Entry.ID != 0) return {std::move(plan), OrderUndo{.Entry = stopped->Entry.ID}, err};
      return {std::move(plan), std::nullopt, err};
    }
    // The console took the move, confirmed or not: the band file and the
    // type order follow it all the same, and the person hears what is
    // unsure.
    plan.Warning = assistant::WarningOf(*done);
    undo.Entry = done->Entry.ID;
  }

  if (!plan.Moves.empty()) {
    std::map<std::string, int64_t> before;
    base::Error err = svc.Edit([&](band::File& f) -> base::Error {
      before.clear();
      Renumber(f, plan.Channels, &before);
      return {};
    });
    if (err) return {std::move(plan), std::move(undo), err};
    undo.Channels = before;
    if (!before.empty()) {
      OrderMemo memo{.Before = before, .After = {}};
      for (const auto& [name, was] : before) memo.After[name] = plan.Channels.at(name);
      auto& memory = svc.State<OrderMemory>();
      base::MutexLock lock(memory.Mu);
      memory.Orders[undo.Entry] = std::move(memo);
    }
  }

  if (remember && plan.TypesMove && svc.SourceTypes) {
    for (const sourcetypes::Type& t : svc.SourceTypes->Snapshot().first.Types()) undo.TypeOrder.push_back(t.ID);
    if (base::Error err = svc.SourceTypes->SetOrderBecause(plan.NewTypeIDs, "a drag on the Channel Strips")) {
      return {std::move(plan), std::move(undo), err};
    }
  }
  return {std::move(plan), std::move(undo), base::Error{}};
}

void FollowReverse(const Service& svc, const assistant::Entry& reversed, std::string_view kind) {
  if (!svc.Assistant || !svc.Assistant->Journal) return;
  devices::followUnplug(svc, reversed, kind);
  mixes::followMonitorStep(svc, reversed, kind);
  const assistant::Entry origin = svc.Assistant->Journal->Origin(reversed);
  OrderMemo memo;
  {
    auto& memory = svc.State<OrderMemory>();
    base::MutexLock lock(memory.Mu);
    auto it = memory.Orders.find(origin.ID);
    if (it == memory.Orders.end()) return;
    memo = it->second;
  }
  const auto& channels = reversed.ID != origin.ID && kind == "redo" ? memo.After : memo.Before;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    Renumber(f, channels, nullptr);
    return {};
  });
  // The journal's hook answers nothing, but a band file left behind the
  // console must not go unnoticed.
  if (err && svc.Assistant->Log) {
    svc.Assistant->Log->Error("stage: the band file's channels didn't follow the journal",
                              {{"entry", reversed.ID}, {"kind", kind}, {"error", err}});
  }
}

base::Error UndoStripOrder(const Service& svc, const assistant::Context& ctx, const OrderUndo& undo,
                           std::string* warning) {
  if (undo.Entry > 0) {
    if (!svc.Assistant) return kNeedsAssistant;
    auto undone = svc.Assistant->Undo(ctx, undo.Entry, false);
    if (!undone) return base::WrapMessage(svc.Assistant->ErrorWords(undone.error()), undone.error());
    if (warning) *warning = assistant::WarningOf(*undone);
  }
  if (!undo.Channels.empty()) {
    base::Error err = svc.Edit([&](band::File& f) -> base::Error {
      Renumber(f, undo.Channels, nullptr);
      return {};
    });
    if (err) return err;
  }
  if (!undo.TypeOrder.empty() && svc.SourceTypes) {
    svc.SourceTypes->ForgetOrderChange();
    return svc.SourceTypes->SetOrder(undo.TypeOrder);
  }
  return {};
}

}  // namespace tovanel::stage::routing
