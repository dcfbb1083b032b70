// Freeing a mix left over from another band, and a group on a free bus:
// both previews with a token, applied again as one journal entry.

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patterns.h"
#include "internal/stage/reading.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::mixes {

namespace {

// "3" for bus 3, "MX2" for matrix 2: how a send path names the slot.
std::string FreeSendKey(const assistant::Strip& slot) {
  // Buses go by their bare number here and matrices by an MX prefix, so the key can't be cut out
  // of the slot's path.
  return slot.Kind == "bus" ? std::to_string(slot.Num) : fmt::format("MX{}", slot.Num);
}

// "/bus/3" → "bus 3", "/mtx/2" → "mix 2".
std::string FreeSlotWords(std::string_view path) {
  std::string s(path);
  if (s.starts_with("/")) s.erase(0, 1);
  if (auto i = s.find('/'); i != std::string::npos) s[i] = ' ';
  if (auto i = s.find("mtx"); i != std::string::npos) s.replace(i, 3, "mix");
  return s;
}

const re2::RE2& FreePortPattern() {
  // Compiled on the first call and shared after that. It splits a port such as "LCL.5" into "LCL"
  // and "5"; lower-case letters or a missing number don't match.
  static const re2::RE2 re(R"(^([A-Z]+)\.(\d+)$)");
  return re;
}

}  // namespace

void to_json(base::Json& j, const FreePlan& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const GroupPlan& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GroupSetup& v) { base::FromJSON(j, v); }

// ---- Freeing ----

base::Result<FreePlan> PlanFree(const Service& svc, std::string_view path, bool unpatch) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrMixesNeed);
  if (base::Error err = PlanReadiness(svc.Assistant->Cache.get())) return std::unexpected(err);
  // slot below points into the model that ctx.m keeps alive, so ctx has to outlive every use of
  // it.
  const MixesCtx ctx = mixesCtx(svc);
  const assistant::Strip* slot = ctx.m->StripAt(path);
  if (!slot || (slot->Kind != "bus" && slot->Kind != "mtx")) {
    return std::unexpected(base::Errorf("{} isn't a mix that can be freed", base::Quote(path)));
  }
  if (std::string why = svc.LockedWhy(slot->Path + "/"); !why.empty()) {
    return std::unexpected(base::Errorf("locked: {}", why));
  }
  // Only a leftover goes further, so a mix that someone uses, or one already free, is refused
  // before any change is listed.
  if (ctx.classify(*slot).Use != "leftover") return std::unexpected(ErrMixInUse);

  FreePlan plan{.Path = slot->Path, .Name = slot->Name};
  std::vector<assistant::SetRequest> changes;
  changes.push_back({slot->Path + "/name", std::string()});
  // A copy, because the model is read-only and shared; clearing the name lets SlotLabel give the
  // label the slot falls back to.
  assistant::Strip unnamed = *slot;  // what the slot is called once its name goes
  unnamed.Name.clear();
  plan.Lines.push_back(fmt::format("{} loses its name: it's {} again", slot->Name, SlotLabel(unnamed)));

  const std::string key = FreeSendKey(*slot);
  size_t sends = 0;
  for (const std::string& p : ctx.m->Order) {
    const assistant::Strip& s = ctx.m->Strips.at(p);
    for (const assistant::Route& r : s.Sends) {
      if (r.To != slot->Path) continue;
      // The switch belongs to the sending strip, not to the slot: channel 3 into bus 5 is
      // "/ch/3/send/5/on", into matrix 2 "/ch/3/send/MX2/on". The send's level isn't touched.
      changes.push_back({fmt::format("{}/send/{}/on", s.Path, key), 0.0});
      ++sends;
    }
  }
  if (sends > 0) {
    plan.Lines.push_back(fmt::format("Nothing is sent to it any more: {} switched off",
                                     sends == 1 ? std::string("1 send") : fmt::format("{} sends", sends)));
  }

  // Only the switch is turned off. The chosen input stays set, and is read here just to name it in
  // the preview.
  if (DirectFeed(*ctx.v, slot->Path)) {
    changes.push_back({slot->Path + "/dir/on", 0.0});
    plan.Lines.push_back(fmt::format("Its direct input ({}) switched off", ctx.v->Str(slot->Path + "/dir/in")));
  }

  const std::vector<patch::OutputRow> rows = patch::OutputsOf(svc, slot->Path);
  for (const patch::OutputRow& row : rows) {
    // Recorded before the unpatch test, so the plan lists the sockets whether or not they are to
    // be cleared.
    plan.Outs.push_back(
        MixOut{.Port = row.Port, .Socket = row.Socket, .GoesTo = row.GoesTo, .Side = row.Side, .Stereo = row.Stereo});
    if (!unpatch) continue;
    // A locked socket costs only its own change and leaves a warning; the rest of the mix can
    // still be freed.
    if (!row.Locked.empty()) {
      plan.Warnings.push_back(fmt::format("{} is locked, so it still carries it: {}", row.Socket, row.Locked));
      continue;
    }
    for (const std::string& port : row.Ports) {
      std::string grp, num;
      if (!re2::RE2::FullMatch(port, FreePortPattern(), &grp, &num)) continue;
      // A row can hold several ports, and each gets its own change: "LCL.5" becomes
      // "/io/out/LCL/5/grp" set to "OFF".
      changes.push_back({fmt::format("/io/out/{}/{}/grp", grp, num), std::string("OFF")});
    }
    plan.Lines.push_back(
        fmt::format("{}{} carries nothing", row.Socket, row.GoesTo.empty() ? "" : " (" + row.GoesTo + ")"));
  }
  if (!unpatch && !rows.empty()) {
    plan.Lines.push_back(fmt::format("Its sockets stay as they are: {} still carr{} it, silent", rows.size(),
                                     rows.size() == 1 ? "ies" : "y"));
  }

  Service::Unlocked kept = svc.SkipLocked(changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  // Made from the changes alone, and after SkipLocked has thinned them, so it stands for exactly
  // what FreeMix would apply. Taken any earlier, it would cover changes that are never sent.
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

FreeResult FreeMix(const Service& svc, const assistant::Context& ctx, std::string_view path, bool unpatch,
                   std::string_view token) {
  FreeResult out;
  auto plan = PlanFree(svc, path, unpatch);
  if (!plan) {
    out.Err = plan.error();
    return out;
  }
  // Stored before the token is compared, so a caller that gets ErrStale also gets the fresh plan
  // and can show it as the new preview.
  out.Plan = std::move(*plan);
  if (out.Plan->Token != token) {
    out.Err = ErrStale;
    return out;
  }
  const std::string reason = fmt::format("Mixes: free {} ({})", out.Plan->Name, FreeSlotWords(out.Plan->Path));
  auto applied = svc.Apply(ctx, reason, out.Plan->Changes);
  if (!applied) {
    out.Err = applied.error();
    return out;
  }
  // WarningOf reads the whole result, so it comes before Entry is moved out of it.
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  return out;
}

// ---- A group on a free bus ----

base::Result<GroupPlan> PlanGroup(const Service& svc, GroupSetup& req) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrMixesNeed);
  if (base::Error err = PlanReadiness(svc.Assistant->Cache.get())) return std::unexpected(err);
  const MixesCtx ctx = mixesCtx(svc);
  const assistant::Strip* bus = ctx.m->StripAt(req.Slot);
  if (!bus || bus->Kind != "bus") {
    return std::unexpected(base::NewError("a group is one of the 16 mixes built from channels: choose a free one"));
  }
  if (ctx.classify(*bus).Use != "free" || !svc.LockedWhy(bus->Path + "/").empty()) {
    return std::unexpected(base::Errorf("bus {} isn't free any more: choose another", bus->Num));
  }
  // Checked for emptiness only after trimming and conversion, so a name of nothing but blanks is
  // refused too. The converted name is what the console gets and the plan's lines show.
  const std::string name = ConsoleName(base::TrimSpaceUnicode(req.Name));
  if (name.empty()) return std::unexpected(base::NewError("give the group a name, like VOX or KIT"));
  if (re2::RE2::FullMatch(name, Patterns().MixNamePattern)) {
    return std::unexpected(base::Errorf(
        "{} is named like a player's monitor mix: choose a group's name, like VOX", base::Quote(name)));
  }
  if (req.Channels.empty()) return std::unexpected(base::NewError("choose the channels in it"));

  GroupPlan plan{.Path = bus->Path, .Name = name};
  std::vector<assistant::SetRequest>& ch = plan.Changes;
  ch.push_back({bus->Path + "/name", name});
  // The bus is set to 0 dB, unmuted and assigned to main 1 at 0 dB, so it adds no gain of its own.
  // That is what lets a channel moved into it keep its old level in the house.
  ch.push_back({bus->Path + "/fdr", 0.0});
  ch.push_back({bus->Path + "/mute", 0.0});
  ch.push_back({bus->Path + "/main/1/on", 1.0});
  ch.push_back({bus->Path + "/main/1/lvl", 0.0});
  plan.Lines.push_back(fmt::format("Bus {} named {}, at 0 dB, into the main mix", bus->Num, name));

  // Sorting gives the same changes in the same order however the channels were picked, and so the
  // same token in the preview and in SetUpGroup. With the repeats skipped below, 5, 2, 2 is
  // planned as 2, 5.
  std::sort(req.Channels.begin(), req.Channels.end());
  std::vector<std::string> moved, notIn, twice;
  std::set<int64_t> seen;
  for (int64_t n : req.Channels) {
    if (!seen.insert(n).second) continue;
    const std::string at = fmt::format("/ch/{}", n);
    // A number outside 1 to 40 is never looked up, and one bad channel refuses the whole plan
    // instead of being left out.
    const assistant::Strip* s = n >= 1 && n <= 40 ? ctx.m->StripAt(at) : nullptr;
    if (!s) return std::unexpected(base::Errorf("channel {} isn't on the console", n));
    const std::string send = fmt::format("{}/send/{}", at, bus->Num);
    double level = 0;
    const std::optional<double> on = ctx.v->Num(at + "/main/1/on");
    // A switch with no value read counts as off, so such a channel is treated as not directly in
    // the main mix.
    const bool direct = on && *on != 0;
    if (direct) {
      // A direct channel takes its main level along: at -5 dB in the main mix, its send is set to
      // -5 dB. The other two cases keep the 0 dB set above.
      level = NumberAt(*ctx.v, at + "/main/1/lvl").value_or(0);
      moved.push_back(s->Label);
    } else if (ctx.m->Reaches(at, "/main/1")) {
      twice.push_back(s->Label);
    } else {
      notIn.push_back(s->Label);
    }
    // The new route comes up before the old one goes, so the house never
    // loses the channel between the two writes.
    ch.push_back({send + "/lvl", level});
    // The level is written first, so the send doesn't open at whatever level it had before.
    ch.push_back({send + "/on", 1.0});
    if (direct) ch.push_back({at + "/main/1/on", 0.0});
  }

  auto itThem = [](const std::vector<std::string>& v) { return v.size() == 1 ? "it" : "them"; };
  if (!moved.empty()) {
    plan.Lines.push_back(fmt::format("{}: out of the main mix, into {} at the same level, so the house hears the same",
                                     patch::listWords(moved), name));
  }
  if (!notIn.empty()) {
    plan.Lines.push_back(fmt::format("{}: into {} at 0 dB", patch::listWords(notIn), name));
    plan.Warnings.push_back(fmt::format("{} {} in the main mix before: the house hears {} now, through {}.",
                                        patch::listWords(notIn), notIn.size() == 1 ? "wasn't" : "weren't", itThem(notIn),
                                        name));
  }
  if (!twice.empty()) {
    plan.Lines.push_back(fmt::format("{}: into {} at 0 dB", patch::listWords(twice), name));
    plan.Warnings.push_back(
        fmt::format("{} already reach{} the main mix through another group: the house hears {} twice, louder. Turn "
                    "{} down, or take {} out of the other group.",
                    patch::listWords(twice), twice.size() == 1 ? "es" : "", itThem(twice), name, itThem(twice)));
  }

  // One locked path refuses everything, where PlanFree would skip it. If a channel's send were
  // dropped while its main assign was still switched off, the house would lose that channel.
  for (const assistant::SetRequest& c : plan.Changes) {
    if (std::string why = svc.LockedWhy(c.Path); !why.empty()) return std::unexpected(base::Errorf("locked: {}", why));
  }
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

// req is taken by value because PlanGroup sorts its channels; the caller's own list stays as it
// was.
GroupResult SetUpGroup(const Service& svc, const assistant::Context& ctx, GroupSetup req) {
  GroupResult out;
  auto plan = PlanGroup(svc, req);
  if (!plan) {
    out.Err = plan.error();
    return out;
  }
  // As in FreeMix, the new plan is kept even when the token no longer matches, so it can be shown
  // again.
  out.Plan = std::move(*plan);
  if (out.Plan->Token != req.Expect) {
    out.Err = ErrStale;
    return out;
  }
  std::string num = out.Plan->Path;
  // Drops the five characters of "/bus/", so "/bus/7" reads as "bus 7" in the journal.
  if (num.starts_with("/bus/")) num.erase(0, 5);
  const std::string reason = fmt::format("Mixes: {} set up as a group (bus {})", out.Plan->Name, num);
  auto applied = svc.Apply(ctx, reason, out.Plan->Changes);
  if (!applied) {
    out.Err = applied.error();
    return out;
  }
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  return out;
}

}  // namespace tovanel::stage::mixes
