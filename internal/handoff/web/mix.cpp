// What moves more than one fader from a phone: a level against the others
// of its balance set, one part of what a room hears, a volunteer mix's group
// or one channel inside it; the groups as the phone shows them, and the
// meters of a link.

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "internal/admin/kit/answer.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/handoff/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/handoff/web/internal.h"
#include "internal/stage/web/meterstream.h"

namespace tovanel::handoff::web {

namespace {

// How far, in dB, a volunteer mix's level may go either side of its Base, the value kept in the
// grant. Group builds the planner's windows from it: a Base of -4 allows -10 to 2.
constexpr double kWindow = 6;

// A tap whose planner made no plan is answered 422 with the planner's
// reason; returns whether it answered.
template <class PlanOr>
bool Unplanned(httpd::ResponseWriter& w, const PlanOr& planned) {
  // Both are needed to go on: callers dereference Plan straight after this returns false, so a
  // result with neither an error nor a plan must be answered here too.
  if (!planned.Err && planned.Plan) return false;
  admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", planned.Err ? planned.Err.Message() : "nothing to plan"}});
  return true;
}

}  // namespace

namespace detail {

// The console's groups are looked up for a mix link alone. For other kinds, or when that lookup
// fails, the view goes in as null and HandoffGroups works from the link and the cached levels.
base::Json HandoffWeb::Groups(const handoff::Link& l) const {
  std::optional<tovanel::stage::volunteer::GroupsView> view;
  if (l.Kind == "mix" && !l.Grant.Mix.empty() && p_.Stage) {
    if (auto v = tovanel::stage::volunteer::GroupsIn(*p_.Stage, l.Grant.Mix)) view = std::move(*v);
  }
  return stage::HandoffGroups(l, view ? &*view : nullptr, [this](std::string_view path) { return Cached(path); });
}

// An empty object stands for nothing to meter, whatever the cause: no service, a link without a
// mix, groups or rooms that can't be read, or another kind of link. Meters turns it into a 404.
base::Json HandoffWeb::MeterChannels(const handoff::Link& l) const {
  if (!p_.Stage || !p_.Stage->Assistant) return base::Json::object();
  if (l.Kind == "mix") {
    if (l.Grant.Mix.empty()) return base::Json::object();
    auto view = tovanel::stage::volunteer::GroupsIn(*p_.Stage, l.Grant.Mix);
    if (!view) return base::Json::object();
    return stage::HandoffMeterTable(l, &*view, nullptr);
  }
  // These kinds take their channels from the rooms, so the groups argument is null; a mix link is
  // the other way round.
  if (l.Kind == "usher" || l.Kind == "helper" || l.Kind == "stream") {
    std::optional<stage::HandoffRooms> rooms = RoomsView();
    if (!rooms) return base::Json::object();
    return stage::HandoffMeterTable(l, nullptr, &*rooms);
  }
  return base::Json::object();
}

void HandoffWeb::Meters(httpd::ResponseWriter& w, httpd::Request& r) {
  // Resolve has already written the refusal when it returns none, so nothing more may be written
  // here.
  auto found = Resolve(w, r);
  if (!found) return;
  if (!w.CanFlush()) return admin::kit::PlainError(w, "streaming unsupported", 500);
  // Worked out once: a group or room that changes later shows when the
  // phone opens its meters again.
  std::set<int> all;
  // The table maps a key to its channels, such as music to 1 and 2 and talking to 5. The set
  // merges them, so a channel under two keys is asked for once.
  const base::Json table = MeterChannels(*found);
  for (const auto& [key, chans] : table.items()) {
    for (const auto& ch : chans) all.insert(ch.get<int>());
  }
  if (all.empty()) {
    admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "nothing to meter on this link"}});
    return;
  }
  // A set iterates in order, so the stream gets its channels ascending and without repeats.
  std::vector<int> chans(all.begin(), all.end());
  const tovanel::stage::web::OnePhoneStream one = [phones = p_.Phones](const std::string& session, std::function<void()> cancel) {
    return phones->OnePhoneMeterStream(session, std::move(cancel));
  };
  // Stage can be dereferenced here because MeterChannels gives an empty table without one, and
  // that was answered above. With meters off the stream still opens on a null source, so the phone
  // is told why nothing moves.
  if (!p_.Stage->Meters) return tovanel::stage::web::PhoneAwareMeterStream(one, w, r, nullptr, Clk(), chans, {});
  const tovanel::stage::web::MeterSource src = tovanel::stage::web::SourceOf(p_.Stage->Meters);
  tovanel::stage::web::PhoneAwareMeterStream(one, w, r, &src, Clk(), chans, {});
}

// ---- The taps ----

void HandoffWeb::Balance(Tap& t, const handoff::Level& lv) const {
  const int dir = t.a.Dir;
  tovanel::stage::levels::RebalanceRequest req = stage::BalanceRequest(t.l, lv, dir, t.label);
  // BalanceRequest is for one tap. Three taps of a 2 dB step down make one request of -6, planned
  // and journalled as a whole.
  req.Delta *= t.a.Taps;
  // A planner set in the Context takes the real one's place; the checks below treat both plans
  // alike.
  tovanel::stage::rebalance::Planned planned = p_.PlanRebalance ? p_.PlanRebalance(req) : tovanel::stage::rebalance::PlanRebalance(*p_.Stage, req);
  if (Unplanned(t.w, planned)) return;
  const tovanel::stage::rebalance::RebalancePlan& plan = *planned.Plan;
  // The binary search needs Paths() in sorted order; in any other order it could miss a granted
  // path and refuse a good tap.
  const std::vector<std::string> paths = t.l.Grant.Paths();
  for (const auto& c : plan.Changes) {
    // One path outside the grant refuses the whole plan before anything is written, so a balance
    // is never half applied.
    if (std::binary_search(paths.begin(), paths.end(), c.Path)) continue;
    Log().Warn("admin: handoff rebalance went outside its grant", {{"who", t.label}, {"path", c.Path}});
    admin::kit::WriteJSONStatus(t.w, 403, base::Json{{"error", "this link can't change " + SettingWords(c.Path)}});
    return;
  }
  // This comes after the planner's own error: a plan that was made but changes nothing means the
  // level is at its end, which the phone is told with limit.
  if (plan.Changes.empty()) {
    admin::kit::WriteJSONStatus(
        t.w, 409,
        base::Json{{"error", std::string("That's ") +
                                 (dir > 0 ? "as loud as it goes from here" : "as quiet as it goes from here") + "."},
                   {"limit", true}});
    return;
  }
  double up = 0, others = 0;
  for (const auto& m : plan.Moves) {
    if (m.Target) up = m.Delta;
  }
  // The first other level that moves speaks for them all in the sentence; those that stay put are
  // passed over.
  for (const auto& m : plan.Moves) {
    if (!m.Target && m.Delta != 0) {
      others = m.Delta;
      break;
    }
  }
  // The amount is the planned one, which may differ from what was asked; the direction word comes
  // from the tap. With no amount for the target, only the direction is said.
  std::string words = up != 0 ? fmt::format("{} {:g} dB {}", lv.Label, std::abs(up), dir > 0 ? "up" : "down")
                              : lv.Label + (dir > 0 ? " up" : " down");
  // The others go against the tap, rounded to whole dB: Guitar up 2 with the others at -0.67 reads
  // "Guitar 2 dB up, the others down 1 dB".
  if (others != 0) words += fmt::format(", the others {} {:.0f} dB", dir > 0 ? "down" : "up", std::abs(others));
  req.Expect = plan.Token;
  req.Reason = t.prefix + words;
  // The rack lock keeps everyone else off the show; the person it was
  // handed to, inside the grant just checked, is who it was locked for.
  // The plan applied is this one (its token), so nothing outside the grant
  // rides along.
  req.Confirmed = true;
  ApplyRebalance(t, req, words);
}

// Balance and PartTap both end here, after checking their plan against the grant. The request must
// carry its Reason with the link's prefix, since an empty said is filled from the entry's Reason
// with that prefix cut off.
void HandoffWeb::ApplyRebalance(Tap& t, const tovanel::stage::levels::RebalanceRequest& req, const std::string& said) const {
  tovanel::stage::rebalance::Rebalanced done = tovanel::stage::rebalance::Rebalance(*p_.Stage, assistant::Context(t.r.Stop()), req);
  if (done.Err) {
    admin::kit::WriteJSONStatus(t.w, 422, base::Json{{"error", done.Err.Message()}});
    return;
  }
  // The apply plans again; with nothing left to change it writes no entry.
  if (!done.Entry) {
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", kChangedAtDesk}});
    return;
  }
  std::string words = said;
  if (words.empty()) {
    words = done.Entry->Reason;
    if (words.starts_with(t.prefix)) words.erase(0, t.prefix.size());
  }
  Applied(t, *done.Entry, words, done.Warning);
}

void HandoffWeb::PartTap(Tap& t) const {
  const std::string& mix = t.a.Path;
  // The mix itself must be among the link's parts before anything is planned for it.
  if (!t.l.Grant.Part(mix)) return Refuse(t, "change that");
  // The direction and the number of taps become one signed number: down with 3 taps is -3.
  const int steps = t.a.Dir < 0 ? -t.a.Taps : t.a.Taps;
  tovanel::stage::rooms::RoomStep step =
      p_.PlanRoomHears ? p_.PlanRoomHears(mix, t.a.Part, steps) : tovanel::stage::rooms::PlanRoomHears(*p_.Stage, mix, t.a.Part, steps);
  if (step.Err) {
    // An error with an empty plan beside it means the part is at its limit, 409; an error without
    // a plan means it couldn't be planned, 422.
    const bool limit = step.Plan && step.Plan->Changes.empty();
    admin::kit::WriteJSONStatus(t.w, limit ? 409 : 422, base::Json{{"error", step.Err.Message()}, {"limit", limit}});
    return;
  }
  // Puts the mix in the form a send's path uses: "/bus/6" becomes "6" and "/mtx/3" becomes "MX3".
  // Other paths stay whole and match no send, so changes planned for them would be refused.
  std::string send = mix;
  if (mix.starts_with("/bus/")) send = mix.substr(5);
  if (mix.starts_with("/mtx/")) send = "MX" + mix.substr(5);
  // Only a send's level or its on switch fits, and the match covers the whole path; the group
  // captures where the send goes.
  static const re2::RE2 kSend(R"(/(?:ch|aux|bus|main)/\d+/send/([A-Z]*\d+)/(?:lvl|on))");
  const std::vector<assistant::SetRequest> none;
  // The named empty list keeps both arms of the choice lvalues of one type, so the plan's changes
  // are walked without a copy.
  for (const auto& c : step.Plan ? step.Plan->Changes : none) {
    std::string to;
    // For "/mtx/3" a change on "/ch/4/send/MX3/lvl" passes, while "/ch/4/send/MX4/lvl" refuses the
    // whole step.
    if (re2::RE2::FullMatch(c.Path, kSend, &to) && to == send) continue;
    Log().Warn("admin: handoff balance went outside its mix", {{"who", t.label}, {"path", c.Path}});
    admin::kit::WriteJSONStatus(t.w, 403, base::Json{{"error", "this link can't change " + SettingWords(c.Path)}});
    return;
  }
  tovanel::stage::levels::RebalanceRequest req = step.Request;
  // A view into req.Reason: the new reason is built in full from it before the assignment replaces
  // that string, and the view mustn't be read afterwards.
  std::string_view said = req.Reason;
  if (said.starts_with("Rooms: ")) said.remove_prefix(7);
  req.Actor = t.label;
  req.Reason = t.prefix + std::string(said);
  // With no words given, the phone is told the journal entry's own reason.
  ApplyRebalance(t, req, "");
}

// Checks run from the link to the plan: retired, group and channel granted, direction given,
// planned changes inside the grant, then the limit. Only after all of them is the step applied, by
// the plan's token.
void HandoffWeb::Group(Tap& t) const {
  const handoff::Grant& g = t.l.Grant;
  if (t.l.Retired()) {
    admin::kit::WriteJSONStatus(t.w, 410, base::Json{{"error", kRetired}, {"retired", true}});
    return;
  }
  if (admin::kit::StillReading(t.w, p_.State.get())) return;
  auto refuse = [&](std::string_view what) {
    Log().Warn("admin: handoff link refused a change outside its grant", {{"who", t.label},
                                                                           {"do", "group"},
                                                                           {"group", t.a.Group},
                                                                           {"path", std::string(what)},
                                                                           {"remote", Remote(t.r)}});
    admin::kit::WriteJSONStatus(t.w, 403, base::Json{{"error", "this link can't change " + std::string(what)}});
  };
  auto gr = std::find_if(g.Groups.begin(), g.Groups.end(), [&](const auto& x) { return x.Key == t.a.Group; });
  if (gr == g.Groups.end()) return refuse("that");
  // An empty path moves the whole group; otherwise the path must be a member of this very group,
  // so a channel granted under another group is refused.
  if (!t.a.Path.empty() &&
      std::none_of(gr->Members.begin(), gr->Members.end(), [&](const auto& m) { return m.Path == t.a.Path; })) {
    return refuse("that channel");
  }
  if (t.a.Dir == 0) {
    admin::kit::RefuseField(t.w, "dir", tovanel::stage::volunteer::ErrStepDirection.Message());
    return;
  }
  // Any size of dir counts as one step that way: 4 becomes 1. Only Taps makes a step bigger.
  tovanel::stage::volunteer::GroupStep step{.Mix = g.Mix,
                        .Group = gr->Key,
                        .Member = t.a.Path,
                        .Dir = t.a.Dir > 0 ? 1 : -1,
                        .Carve = g.Carve,
                        .Taps = t.a.Taps};
  std::vector<std::string> against;
  // Each other group is one this step may be played against, while the windows cover every granted
  // level and member, the moving group's included.
  for (const auto& other : g.Groups) {
    if (other.Key != gr->Key) against.push_back(other.Key);
    for (const auto* list : {&other.Levels, &other.Members}) {
      for (const auto& lv : *list) step.Windows[lv.Path] = {lv.Base - kWindow, lv.Base + kWindow};
    }
  }
  step.Against = std::move(against);

  // Buses whose EQ the dip may touch: those that are the lever of a granted group and are marked
  // Only. If the groups can't be read the set stays empty, and every bus EQ change is refused
  // below.
  std::set<std::string> carve_buses;
  if (auto view = tovanel::stage::volunteer::GroupsIn(*p_.Stage, g.Mix)) {
    for (const auto& other : g.Groups) {
      const tovanel::stage::volunteer::SoundGroup* sg = view->Group(other.Key);
      if (sg && sg->Lever.Kind == "bus" && sg->Lever.Only) carve_buses.insert(sg->Lever.Path);
    }
  }
  tovanel::stage::volunteer::PlannedStep planned = p_.PlanGroupStep ? p_.PlanGroupStep(step) : tovanel::stage::volunteer::PlanGroupStep(*p_.Stage, step);
  if (Unplanned(t.w, planned)) return;
  const tovanel::stage::volunteer::GroupStepPlan& plan = *planned.Plan;
  const std::vector<std::string> paths = g.Paths();
  // Captures the bus, so "/bus/6/eq/2g" gives "/bus/6" to look up among the carve buses.
  static const re2::RE2 kBusEQ(R"((/bus/\d+)/eq/(?:on|[1-6][fgq]))");
  for (const auto& c : plan.Changes) {
    if (std::binary_search(paths.begin(), paths.end(), c.Path)) continue;
    std::string bus;
    // A bus EQ isn't in the grant's paths, so it passes only with all three: the link allows the
    // dip, the path is a bus EQ setting, and the bus is one collected above.
    if (g.Carve && re2::RE2::FullMatch(c.Path, kBusEQ, &bus) && carve_buses.contains(bus)) continue;
    Log().Warn("admin: volunteer mix went outside its grant", {{"who", t.label}, {"path", c.Path}});
    admin::kit::WriteJSONStatus(
        t.w, 403, base::Json{{"error", "the console's groups have changed since this link was made: ask for a new one"}});
    return;
  }
  // Checked after the grant, so a plan that strays is refused as such even when it is also at its
  // limit.
  if (plan.Limit) {
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", plan.Words + "."}, {"limit", true}});
    return;
  }
  // The token ties the apply to the plan just checked; a stale one comes back as ErrStale, which
  // the phone reads as a change at the desk.
  tovanel::stage::volunteer::AppliedStep done = tovanel::stage::volunteer::ApplyGroupStep(*p_.Stage, assistant::Context(t.r.Stop()), plan.Token, t.label,
                                                  t.prefix + plan.Words, step);
  if (done.Err) {
    std::string why = base::Is(done.Err, tovanel::stage::ErrStale) ? std::string(kChangedAtDesk) : done.Err.Message();
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", why}});
    return;
  }
  if (!done.Entry) {
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", kChangedAtDesk}});
    return;
  }
  // The words of the plan as applied win over those of the plan made before it.
  Applied(t, *done.Entry, done.Plan ? done.Plan->Words : plan.Words, done.Warning);
}

}  // namespace detail

}  // namespace tovanel::handoff::web
