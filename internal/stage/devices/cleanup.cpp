// The console clean-up after boxes left a port: what the port has now,
// what it had, the StageConnect planner, the preview and the apply.

#include <algorithm>

#include <fmt/format.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/errors.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {

namespace {

// Changes made only where the console holds the path and something else.
struct SCChanges {
  const assistant::Values* values = nullptr;
  std::vector<assistant::SetRequest> reqs{};

  // Returns whether a write was queued, which lets the socket loop in planCleanupSC name just the
  // channels that really change.
  bool add(const std::string& path, osc::Value v) {
    if (values->Find(path) == nullptr || Same(*values, path, v)) return false;
    reqs.push_back({path, std::move(v)});
    return true;
  }
};

const base::Error kCleanupNoConsole = base::NewError("Tovanel isn't connected to the console yet");
const base::Error kCleanupNoPorts =
    base::NewError("Tovanel can't read the console's ports yet: check it's connected, and try again in a few seconds");

}  // namespace

// Takes the first source that answers: a fresh reading, then the store's stablePort, then the
// assistant's cached values. read, when given, turns true only for the fresh reading, which lets
// cleanupBasis tell a console that doesn't report the port from ports that couldn't be read.
std::optional<PortSeen> portNow(const Service& svc, std::string_view port, bool* read) {
  const std::string key(port);
  if (read) *read = false;
  if (auto fresh = readPorts(svc)) {
    if (read) *read = true;
    auto it = fresh->find(key);
    // A fresh reading without this port is final; the older sources could still list boxes that
    // have gone.
    if (it == fresh->end()) return std::nullopt;
    return it->second;
  }
  if (auto stable = DeviceStoreOf(svc).stablePort(key)) return stable;
  if (!svc.Assistant || !svc.Assistant->Cache) return std::nullopt;
  // values refers into the memo's model, so memo has to be kept for as long as values is used.
  const std::shared_ptr<const assistant::ModelMemo> memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values& values = *memo->Model().Values;
  if (key == "SC") {
    patch::StageConnectView v = patch::stageConnectView(values);
    return PortSeen{.Models = std::move(v.Devices), .Down = v.Down, .Up = v.Up};
  }
  const auto reports = patch::consoleReports(values);
  auto r = reports.find(key);
  if (r == reports.end() || !r->second.Known) return std::nullopt;
  return PortSeen{.Models = patch::parseChain(r->second.Device)};
}

// Returns what the port had first and what it has now second. What it had comes from a waiting
// clean event when there is one; otherwise, on AES50, from the boxes planned for the port,
// provided at least one of those is missing.
base::Result<std::pair<PortSeen, PortSeen>> cleanupBasis(const Service& svc, const std::string& port,
                                                         const band::File* f) {
  bool read = false;
  std::optional<PortSeen> now = portNow(svc, port, &read);
  if (!now && read) {
    // The console answers, but says nothing of this port.
    return std::unexpected(base::NewError(
        fmt::format("the console doesn't report what's on {}: nothing there can be cleaned up", portWords(port))));
  }
  if (!now) return std::unexpected(kCleanupNoPorts);
  if (auto ev = DeviceStoreOf(svc).deviceEvent(port); ev && ev->Step == "clean") {
    return std::pair{ev->before, std::move(*now)};
  }
  if (port == "SC") return std::unexpected(base::NewError("nothing is waiting to be cleaned up on StageConnect"));
  const PlanBoxes plan = planBoxes(svc, f);
  std::vector<patch::ChainBox> boxes;
  for (patch::ChainBox& b : patch::chainBoxes(plan.Drops, plan.Boxes).second) {
    if (b.Port == port) boxes.push_back(std::move(b));
  }
  // The basis lists models in chain order; boxes with equal places keep the order they came in.
  std::stable_sort(boxes.begin(), boxes.end(), [](const patch::ChainBox& a, const patch::ChainBox& b) { return a.Chain < b.Chain; });
  if (boxes.empty()) {
    return std::unexpected(base::NewError(fmt::format("nothing is waiting to be cleaned up on AES50 {}", port)));
  }
  PortSeen basis;
  for (const patch::ChainBox& b : boxes) basis.Models.push_back(base::ToUpper(b.Model));
  if (lostAndFound(port, basis.Models, now->Models).first.empty()) {
    return std::unexpected(base::NewError(fmt::format("everything your plan has on AES50 {} is connected", port)));
  }
  return std::pair{std::move(basis), std::move(*now)};
}

// Tells whether the band file still counts on boxes that have gone, which decides in ApplyCleanup
// whether an event goes on. For StageConnect one monitor output starting with SC. is enough; for
// AES50 a gone box must have a Drop, or match a drop point or stage box by port and label.
bool planHasGone(const Service& svc, const band::File* f, const std::string& port, const unplug::CleanupPlan& plan) {
  if (port == "SC") {
    if (!f) return false;
    for (const band::Musician& m : f->Musicians) {
      if (m.Monitor && base::HasPrefix(m.Monitor->Output, "SC.")) return true;
    }
    return false;
  }
  if (!plan.Shift) return false;
  const PlanBoxes boxes = planBoxes(svc, f);
  for (const unplug::ShiftBox& g : plan.Shift->Gone) {
    if (!g.Drop.empty()) return true;
    for (const floor::DropPoint& d : boxes.Drops) {
      if (d.Port == port && d.Label == g.Label) return true;
    }
    for (const band::StageBox& b : boxes.Boxes) {
      if (b.Port == port && b.Name == g.Label) return true;
    }
  }
  return false;
}

// Plans the StageConnect clean-up without writing: routes to switch off gather in first, socket
// settings to put back in second, and a GoneRecord notes what was there. values stays the same
// throughout, so the later loops still read the old state.
unplug::CleanupPlan planCleanupSC(const assistant::Values& values, const band::File* f, const PortSeen& basis,
                          const PortSeen& now) {
  const assistant::Model model = assistant::Build(values);
  const unplug::UnplugNamer nm = unplug::newUnplugNamer(f, &model);
  const std::vector<std::string> gone = lostAndFound("SC", basis.Models, now.Models).first;
  const std::string goneWords = patch::listWords(gone);
  unplug::CleanupPlan plan;
  plan.Port = "SC";
  plan.Words = fmt::format("The {} {} connected to StageConnect.", goneWords, gone.size() == 1 ? "isn't" : "aren't");
  // With a box still connected the plan carries a note and no requests, but its token still covers
  // the names of the gone boxes.
  if (!now.Models.empty()) {
    plan.Notes.push_back(fmt::format(
        "The {} {} still connected, and the console can't say which StageConnect channels the {} took (its switches "
        "set that), so nothing changes on the console. Check its StageConnect page.",
        patch::listWords(now.Models), now.Models.size() == 1 ? "is" : "are", goneWords));
    plan.Token = unplug::reqToken("SC", {}, gone);
    return plan;
  }
  // A Down outside 1 to 32 becomes 32, which just looks at more outputs, as those with no group or
  // at OFF are skipped. An Up outside 0 to 32 becomes 0, so with 40 no source is switched off and
  // no socket reset.
  const int64_t down = basis.Down >= 1 && basis.Down <= 32 ? basis.Down : 32;
  const int64_t up = basis.Up >= 0 && basis.Up <= 32 ? basis.Up : 0;
  unplug::GoneRecord rec{.Port = "SC", .Label = goneWords, .Model = goneWords, .Place = 1, .First = 1};
  SCChanges first{&values}, second{&values};

  for (const unplug::SourcePath& p : unplug::sourcePaths()) {
    if (values.Str(p.grp) != "SC") continue;
    const std::optional<int64_t> k = unplug::intOf(values, p.in);
    if (!k || *k > up) continue;
    first.add(p.grp, std::string("OFF"));
    const std::string name = nm.source(patch::socketName("SC", *k), p.strip);
    // One channel can feed several strips: they pile up under its number, while Names keeps the
    // name found last.
    rec.Feeds[std::to_string(*k)].push_back(p.strip);
    rec.Names[std::to_string(*k)] = name;
    plan.Lines.push_back(fmt::format("{} loses its input: it came up StageConnect channel {} ({}).", UpperFirst(name),
                                     *k, unplug::uStrip(p.strip)));
  }

  for (int64_t k = 1; k <= down; ++k) {
    const std::string grpPath = fmt::format("/io/out/SC/{}/grp", k);
    const std::string grp = values.Str(grpPath);
    if (grp.empty() || grp == "OFF") continue;
    const int64_t num = unplug::intOf(values, fmt::format("/io/out/SC/{}/in", k)).value_or(0);
    // The old group and number are recorded even though OFF replaces the group; a number that
    // can't be read is recorded as 0.
    rec.Outs[std::to_string(k)] = unplug::GoneOut{grp, static_cast<double>(num)};
    first.add(grpPath, std::string("OFF"));
    const auto [carries, owner] = unplug::uOut(nm, grp, num);
    if (!owner.empty()) {
      plan.Lines.push_back(
          fmt::format("{} loses its output: it went down StageConnect channel {} to the {}.", owner, k, goneWords));
    } else {
      plan.Lines.push_back(fmt::format("StageConnect channel {} stops sending {} to the {}.", k, carries, goneWords));
    }
  }

  std::vector<int64_t> reset;
  for (int64_t k = 1; k <= up; ++k) {
    std::map<std::string, assistant::Value> had;
    bool any = false;
    for (const auto& [key, fresh] : unplug::cleanSocket()) {
      const std::string path = fmt::format("/io/in/SC/{}/{}", k, key);
      if (const assistant::Value* v = values.Find(path)) had[key] = *v;
      // add has to stand left of any: the other way round, the first queued key would
      // short-circuit the rest and leave them as they were.
      any = second.add(path, fresh) || any;
    }
    rec.Sockets[std::to_string(k)] = std::move(had);
    if (any) reset.push_back(k);
  }
  if (!reset.empty()) {
    plan.Reset.push_back(
        fmt::format("The console's settings for StageConnect channels {} (names, colors) go back to the WING's own.",
                    unplug::rangesWords(reset)));
  }

  // Routes to switch off come ahead of socket resets in the one list, and the token is made from
  // the list in this order.
  plan.reqs = std::move(first.reqs);
  plan.reqs.insert(plan.reqs.end(), second.reqs.begin(), second.reqs.end());
  plan.Count = static_cast<int64_t>(plan.reqs.size());
  plan.record.push_back(std::move(rec));
  // Every source coming up the link counts as gone.
  unplug::Shift sh{.Port = "SC"};
  for (int64_t k = 1; k <= up; ++k) sh.in[k] = 0;
  plan.Impact = unplug::levelImpact(values, plan.reqs, nm, sh);
  plan.reason = fmt::format("The {} unplugged from StageConnect: cleared from the console", goneWords);
  plan.Token = unplug::reqToken("SC", plan.reqs, gone);
  return plan;
}

// Looks for a request that does more than reset a known setting of the port's own input sockets.
// On SC, /io/out/SC/3/grp lies outside /io/in/SC/ and gives true at once; a path inside is judged
// by its last part, and gives true when that isn't in socketKeys.
bool pointsAtGone(const unplug::CleanupPlan& plan) {
  const std::string sockets = fmt::format("/io/in/{}/", plan.Port);
  const std::vector<std::string>& keys = unplug::socketKeys();
  for (const assistant::SetRequest& r : plan.reqs) {
    if (!base::HasPrefix(r.Path, sockets)) return true;
    const std::string_view key = std::string_view(r.Path).substr(r.Path.rfind('/') + 1);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return true;
  }
  return false;
}

// Builds the plan and writes nothing to the console. A band file that doesn't load is passed on as
// null instead of ending the call. gone and phantom matter to AES50 only; the StageConnect plan
// takes neither.
base::Result<unplug::CleanupPlan> Cleanup(const Service& svc, std::string_view portText, const std::vector<std::string>& gone,
                                  const std::vector<std::string>& phantom) {
  auto key = devicePort(portText);
  if (!key) return std::unexpected(key.error());
  const std::string& port = *key;
  if (!svc.Assistant) return std::unexpected(kCleanupNoConsole);
  auto loaded = svc.Load();
  const band::File* f = loaded ? &*loaded : nullptr;
  auto basis = cleanupBasis(svc, port, f);
  if (!basis) return std::unexpected(basis.error());
  const std::shared_ptr<const assistant::ModelMemo> memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values values = patch::freshDevices(svc, memo->Model().Values);
  if (port == "SC") return planCleanupSC(values, f, basis->first, basis->second);
  const PlanBoxes plan = planBoxes(svc, f);
  auto sh = unplug::planShift(port, basis->first.Models, basis->second.Models, plan.Drops, plan.Boxes, gone);
  if (!sh) return std::unexpected(sh.error());
  if (sh->Gone.empty()) {
    return std::unexpected(base::NewError(fmt::format("everything on AES50 {} is connected", port)));
  }
  return unplug::planCleanup(values, f, *sh, phantom);
}

// Plans afresh, and goes on only when the token still matches the plan the caller saw. Then come
// the console writes, the records, the event and the memo, in that order, so a failed console
// write returns before the last three.
std::tuple<std::optional<unplug::CleanupPlan>, assistant::Entry, base::Error> ApplyCleanup(
    const Service& svc, const assistant::Context& ctx, std::string_view portText, const std::vector<std::string>& gone,
    const std::vector<std::string>& phantom, std::string_view token) {
  auto fresh = Cleanup(svc, portText, gone, phantom);
  if (!fresh) return {std::nullopt, assistant::Entry{}, fresh.error()};
  unplug::CleanupPlan plan = std::move(*fresh);
  // The new plan goes back with the error, so the caller gets the current one and its token;
  // nothing has been written yet.
  if (plan.Token != token) return {std::move(plan), assistant::Entry{}, ErrConsoleChanged};

  const std::string port = plan.Port;
  DeviceStore& store = DeviceStoreOf(svc);
  // Read before setEvent below, since the memo at the end needs the event as it was.
  const std::optional<DeviceEvent> was = store.deviceEvent(port);

  assistant::Entry entry;
  // A plan without requests, as when some StageConnect boxes remain, skips the console but still
  // goes on to the event.
  if (!plan.reqs.empty()) {
    auto done = svc.Assistant->SetAll(ctx, plan.reason, plan.reqs);
    if (!done) {
      // What stays written of one stopped part way goes beside the error.
      const auto* stopped = base::As<assistant::StoppedError>(done.error());
      return {std::move(plan), stopped ? stopped->Entry : assistant::Entry{}, done.error()};
    }
    // The console took it, confirmed or not: the event and the records
    // follow it all the same, and the person hears what is unsure.
    plan.Warning = assistant::WarningOf(*done);
    entry = std::move(done->Entry);
  }

  std::vector<unplug::GoneRecord> recs = plan.record;
  for (unplug::GoneRecord& r : recs) r.Port = port;
  store.keepRecords(recs);

  DeviceEvent next;
  if (was) {
    next = *was;
  } else {
    next.Port = port;
    if (auto now = portNow(svc, port)) next.After = now->Models;
  }
  next.Step = "ask";
  next.Entry = entry.ID;
  next.Boxes.clear();
  next.Gone.clear();
  // planCleanupSC sets no Shift, so StageConnect takes its box names from the records.
  if (plan.Shift) {
    for (const unplug::ShiftBox& g : plan.Shift->Gone) {
      next.Boxes.push_back(fmt::format("{} ({})", g.Label, g.Model));
      next.Gone.push_back(g.Label);
    }
  } else {
    for (const unplug::GoneRecord& r : plan.record) {
      next.Boxes.push_back("the " + r.Label);
      next.Gone.push_back(r.Label);
    }
  }
  // The band file is loaded again after the console writes, so PlanHas goes by the file as it is
  // at this point.
  auto again = svc.Load();
  next.PlanHas = planHasGone(svc, again ? &*again : nullptr, port, plan);
  std::optional<DeviceEvent> after;
  if (next.PlanHas) {
    if (next.Words.empty()) next.Words = plan.Words;
    after = next;
  }
  store.setEvent(port, after);

  // The memo is filed under the entry's ID, so it needs an entry from SetAll; it holds the event
  // from before and after this clean-up.
  if (entry.ID > 0) rememberUnplug(svc, entry.ID, UnplugMemo{.Port = port, .EvBefore = was, .EvAfter = after});
  return {std::move(plan), std::move(entry), base::Error{}};
}

}  // namespace tovanel::stage::devices
