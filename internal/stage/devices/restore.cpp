// Putting a returned box's routing back: the kept records matched to the
// boxes new on the chain, the console changes that bring their sockets,
// feeds and outputs back, and the apply.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/assistant/made.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {

// Stays outside the unnamed namespace, so that code in other files can link to it.
void to_json(base::Json& j, const RestorePlan& v) { base::ToJSON(j, v); }

namespace {

// Requests where the working values hold the path and something else;
// each one is laid over the working values at once.
struct RestoreChanges {
  // Borrowed, not owned. add() uses it without a check, so it must be set and outlive this object.
  assistant::Values* working = nullptr;
  std::vector<assistant::SetRequest> reqs{};

  // Skips a path the console doesn't have and a value it already holds. Since each change is laid
  // over at once, adding the same one twice makes one request.
  void add(const std::string& path, osc::Value v) {
    if (working->Find(path) == nullptr || Same(*working, path, v)) return;
    // Must come before the next line, which moves v away.
    assistant::Value laid = ModelValue(v);
    reqs.push_back({path, std::move(v)});
    // A value with no model form is still sent, but the working values keep what they had.
    if (!std::holds_alternative<std::monostate>(laid)) working->Set(path, std::move(laid));
  }
};

// k counts from the box's own first socket, not from the port's.
std::string boxSocket(const unplug::ShiftBox& b, int64_t k) { return fmt::format("{} socket {}", b.Label, k); }

// A record's maps are keyed by decimal text: their entries in number order.
template <typename T>
std::vector<std::pair<int64_t, const T*>> byNumber(const std::map<std::string, T>& m) {
  // The pointers lead into m, so the map has to outlive the result. Keys that aren't numbers are
  // dropped.
  std::vector<std::pair<int64_t, const T*>> out;
  for (const auto& [key, v] : m) {
    if (auto n = base::ParseInt(key)) out.emplace_back(*n, &v);
  }
  // The map sorts its keys as text, where "10" comes before "2".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

// Works out the plan and changes nothing. ApplyRestore runs it again with the same arguments and
// goes on only if the token still matches, so the result must depend on nothing but the console,
// the band file and the store.
base::Result<RestorePlan> Restore(const Service& svc, std::string_view portText,
                                  const std::vector<std::string>& phantom) {
  auto key = devicePort(portText);
  if (!key) return std::unexpected(key.error());
  const std::string port = *key;
  const std::string words = portWords(port);
  const std::optional<DeviceEvent> ev = DeviceStoreOf(svc).deviceEvent(port);
  if (!ev || ev->Step != "back") {
    return std::unexpected(base::NewError(fmt::format("nothing on {} is waiting to be put back", words)));
  }
  const std::optional<PortSeen> now = portNow(svc, port);
  if (!now) {
    return std::unexpected(base::NewError("Tovanel can't read the console's ports yet: try again in a few seconds"));
  }
  // Has to be checked before the model is read through svc.Assistant below.
  if (!svc.Assistant) return std::unexpected(base::NewError("Tovanel isn't connected to the console yet"));
  auto loaded = svc.Load();
  // Without a readable band file f is null, and the routing is still planned. It points into
  // loaded, which must live as long.
  const band::File* f = loaded ? &*loaded : nullptr;
  const std::shared_ptr<const assistant::ModelMemo> memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values values = patch::freshDevices(svc, memo->Model().Values);

  RestorePlan plan{.Port = port, .Words = ev->Words};
  // Compares the chain from before the event with the one seen now. Its New list holds the boxes
  // that can take a record back.
  auto sh = unplug::planShift(port, ev->Before, now->Models, {}, {}, {});
  if (!sh) return std::unexpected(sh.error());
  const unplug::CleanupPlan cp = unplug::planCleanup(values, f, *sh, phantom);
  for (const std::string& line : cp.Lines) {
    // Words about lost inputs and outputs are left out here, but the requests behind them stay in
    // cp.reqs and are sent.
    if (line.find("loses its") == std::string::npos && line.find("stops sending") == std::string::npos) {
      plan.Lines.push_back(line);
    }
  }
  plan.Phantom = cp.Phantom;
  // The cleanup goes on first, so what follows is compared with the console as it will be by then,
  // not as it is now.
  assistant::Values working = values;
  layOver(working, cp.reqs);

  const std::vector<unplug::ShiftBox> boxes = unplug::shiftBoxes(port, now->Models, {}, {});
  // All boxes start as taken and just the new ones are opened, so a box that was there all along
  // can't receive another's routing.
  std::vector<bool> taken(boxes.size(), true);
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (const unplug::ShiftBox& n : sh->New) {
      if (n.Place == boxes[i].Place) taken[i] = false;
    }
  }
  const assistant::Model model = assistant::Build(values);
  const unplug::UnplugNamer nm = unplug::newUnplugNamer(f, &model);
  const std::set<std::string> ticked(phantom.begin(), phantom.end());
  RestoreChanges ch{&working};
  std::vector<assistant::SetRequest> phantomOn;
  // Becomes the picture from before the unplug: the kept feeds are written into it below. It
  // serves the impact comparison and is never sent.
  assistant::Values before = values;
  std::vector<std::string> strips, labels;
  std::map<std::string, std::string> names;

  for (const unplug::GoneRecord& rec : DeviceStoreOf(svc).recordsFor(port)) {
    size_t at = boxes.size();
    // The first open box of the same model wins, whatever the case of the letters. With two SD8
    // back, the first record gets the one earlier on the chain and the second gets the other.
    for (size_t i = 0; i < boxes.size() && at == boxes.size(); ++i) {
      if (!taken[i] && base::EqualFold(boxes[i].Model, rec.Model)) at = i;
    }
    // This record's model isn't among the boxes that came back.
    if (at == boxes.size()) continue;
    taken[at] = true;
    const unplug::ShiftBox& box = boxes[at];
    labels.push_back(rec.Label);
    plan.Boxes.push_back(fmt::format("{} ({}) is back {} on the cable, on channels {}\u2013{}.", box.Label, box.Model,
                                     PlaceWords(box.Place), box.First, box.Last));
    // Kept outputs return to the numbers they had if the record knows them and the model has
    // outputs; otherwise they count from where the box is now. With OutFirst 9, output 1 is
    // channel 9.
    const int64_t outStart = !band::OutBlocks(box.Model).empty() && rec.OutFirst > 0 ? rec.OutFirst : box.OutFirst;

    for (const auto& [k, kept] : byNumber(rec.Sockets)) {
      // On a box that now starts at 17, socket 3 is channel 19. A number that runs past the box's
      // last channel is skipped.
      const int64_t channel = box.First + k - 1;
      if (k < 1 || channel > box.Last) continue;
      const std::string base = fmt::format("/io/in/{}/{}/", port, channel);
      const std::string key = std::to_string(k);
      auto named = rec.Names.find(key);
      const std::string name = named == rec.Names.end() ? "" : named->second;
      for (const std::string& setting : unplug::socketKeys()) {
        auto v = kept->find(setting);
        if (v == kept->end()) continue;
        if (setting == "vph") {
          // 48V is offered, never switched on unasked nor off.
          if (assistant::TextOf(v->second) != "1" || On(working, base + "vph")) continue;
          unplug::PhantomBack ph{
              .Port = patch::socketName(port, channel),
              .Words = fmt::format("{} on {}", name.empty() ? fmt::format("socket {}", k) : name, boxSocket(box, k)),
              .path = base + "vph"};
          // The offer is listed whether ticked or not; a request is made only for a ticked one
          // whose path the console has.
          if (ticked.contains(ph.Port) && working.Find(ph.path) != nullptr) phantomOn.push_back({ph.path, 1.0});
          plan.Phantom.push_back(std::move(ph));
          continue;
        }
        // Text kept in escaped form isn't written back, so the socket keeps the name or tags it
        // has now.
        if ((setting == "name" || setting == "tags") && escapedText(v->second)) continue;
        if (std::optional<osc::Value> carried = unplug::carriedValue(v->second)) ch.add(base + setting, std::move(*carried));
      }
      auto feeds = rec.Feeds.find(key);
      if (feeds == rec.Feeds.end()) continue;
      for (const std::string& entry : feeds->second) {
        const FeedPaths p = feedPaths(entry);
        // The strip gets the channel the socket has now, so a box may return at another place:
        // socket 2 was 18 with First 17 and is 10 if the box now starts at 9.
        ch.add(p.grp, port);
        ch.add(p.in, static_cast<double>(channel));
        // User inputs are patched like the others but stay out of the impact comparison, which
        // looks at strips.
        if (!base::HasPrefix(p.strip, "/io/")) {
          strips.push_back(p.strip);
          if (!name.empty()) names[p.strip] = fmt::format("{} ({})", name, unplug::uStrip(p.strip));
          // The old channel number goes in here, and the kept gain under it, because the console's
          // present values no longer show this feed.
          before.Set(p.grp, port);
          before.Set(p.in, static_cast<double>(rec.First + k - 1));
          if (auto g = kept->find("g"); g != kept->end()) {
            before.Set(fmt::format("/io/in/{}/{}/g", port, rec.First + k - 1), g->second);
          }
        }
        plan.Lines.push_back(fmt::format("{} gets its input back: {} on {}.", name.empty() ? unplug::uStrip(entry) : name,
                                         unplug::uStrip(entry), boxSocket(box, k)));
      }
    }

    for (const auto& [o, out] : byNumber(rec.Outs)) {
      const int64_t channel = outStart + o - 1;
      // With outStart 41, output 8 is channel 48 and still goes back; output 9 is dropped.
      if (o < 1 || channel > 48) continue;
      const std::string base = fmt::format("/io/out/{}/{}/", port, channel);
      // Read from the working values, so outputs freed by the cleanup are open, and one that an
      // earlier record just took is not.
      const std::string grp = working.Str(base + "grp");
      // Something else took the output meanwhile: it stays as it is.
      if (!grp.empty() && grp != "OFF") continue;
      ch.add(base + "grp", out->Grp);
      ch.add(base + "in", out->In);
      const auto [carries, owner] = unplug::uOut(nm, out->Grp, static_cast<int64_t>(out->In));
      plan.Lines.push_back(
          fmt::format("{} gets its output back: {} output {}.", owner.empty() ? carries : owner, box.Label, o));
    }
  }
  if (labels.empty()) {
    return std::unexpected(base::NewError(fmt::format("Tovanel has nothing kept for what's back on {}", words)));
  }

  // The order matters: the restored values were compared with the state after the cleanup, which
  // would overwrite them if it came later. 48V goes last, once the sockets are set.
  plan.reqs = cp.reqs;
  plan.reqs.insert(plan.reqs.end(), ch.reqs.begin(), ch.reqs.end());
  plan.reqs.insert(plan.reqs.end(), phantomOn.begin(), phantomOn.end());
  plan.Count = static_cast<int64_t>(plan.reqs.size());

  std::vector<floor::DropPoint> drops;
  // With no venues or no current floorplan the list stays empty, and the refit has the band file
  // alone to work on.
  if (svc.Venues) {
    auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
    if (!err && venue) drops = fp.Drops.value_or(std::vector<floor::DropPoint>{});
  }
  Refit rf = refitPlan(f, drops, port, now->Models, {});
  // rf is set only when the plan changes, so ApplyRestore can tell from it whether there are files
  // to write.
  if (rf.changed) {
    for (const std::string& line : rf.lines) plan.Boxes.push_back("In your plan: " + line);
    plan.rf = std::move(rf);
  }

  assistant::Values after = values;
  layOver(after, plan.reqs);
  // Before the unplug all sockets count as live; afterwards just those on the chain as it stands
  // now do.
  const unplug::Liveness everywhere = [](std::string_view, int64_t) { return true; };
  plan.Impact =
      unplug::impactBetween(before, everywhere, after, unplug::chainLive(port, boxes), strips, nm, &names, "before the unplug");
  plan.reason = fmt::format("{} plugged back in: its routing put back", patch::listWords(labels));
  std::vector<std::string> texts;
  if (plan.rf && plan.rf->file) {
    // A band file that can't be written as YAML can't be applied: no token.
    auto yaml = plan.rf->file->YAML();
    if (!yaml) return plan;
    texts.push_back(std::move(*yaml));
  }
  // Port, requests and the new band file all go into the token, so a change to one of them between
  // showing and applying makes the old token stale.
  plan.Token = unplug::reqToken(port, plan.reqs, texts);
  return plan;
}

// Sends the console changes first, then the floorplan, then the band file, and forgets the event
// and records last. Errors after planning return the fresh plan as well, so that it can be shown
// again; the key is 0 unless all went through.
std::tuple<std::optional<RestorePlan>, int64_t, base::Error> ApplyRestore(const Service& svc,
                                                                          const assistant::Context& ctx,
                                                                          std::string_view portText,
                                                                          const std::vector<std::string>& phantom,
                                                                          std::string_view token) {
  auto fresh = Restore(svc, portText, phantom);
  if (!fresh) return {std::nullopt, 0, fresh.error()};
  RestorePlan plan = std::move(*fresh);
  // The empty check comes first, or a plan that may not be applied would match a caller that
  // passes no token.
  if (plan.Token.empty() || plan.Token != token) return {std::move(plan), 0, ErrConsoleChanged};
  const std::string port = plan.Port;
  DeviceStore& store = DeviceStoreOf(svc);
  // Taken before anything changes, because the event and records kept here for an undo are removed
  // from the store at the end.
  UnplugMemo memo{.Port = port, .EvBefore = store.deviceEvent(port), .Records = store.recordsFor(port)};
  for (const unplug::GoneRecord& r : memo.Records) memo.DropRecs.push_back(r.Label);

  // A plan with nothing to change on the console makes no journal entry:
  // the change service refuses an empty list, and the files must still
  // follow.
  assistant::Entry entry;
  if (!plan.reqs.empty()) {
    auto done = svc.Assistant->SetAll(ctx, plan.reason, plan.reqs);
    // The files are untouched and the event still stands, so the same restore can be tried again.
    if (!done) return {std::move(plan), 0, done.error()};
    // The console took it, confirmed or not: the plan and the records
    // follow it all the same, and the person hears what is unsure.
    plan.Warning = assistant::WarningOf(*done);
    // Moves the entry out of the result, so the warning has to be read first.
    entry = std::move(done->Entry);
  }

  if (plan.rf && plan.rf->file) {
    if (auto loaded = svc.Load()) {
      memo.BandBefore = loaded->Clone();
      memo.BandAfter = plan.rf->file->Clone();
      base::Error err;
      // The floorplan goes before the band file, because it is the one that can be put back if the
      // second write fails.
      if (!plan.rf->drops.empty() && svc.Venues) {
        auto [venue, fp, ferr] = floor::Floorplans(svc).currentFloorplan();
        if (!ferr && venue) {
          memo.Venue = venue->ID;
          auto [_, editErr] = svc.Venues->EditFloorplan(memo.Venue, [&](floor::Floorplan& fpl) -> base::Error {
            // Both pictures are taken inside the edit, so they show the floorplan that is really
            // being changed.
            memo.FPBefore = snapFP(fpl);
            fpl.Drops = plan.rf->drops;
            memo.FPAfter = snapFP(fpl);
            return {};
          });
          err = editErr;
        }
      }
      if (!err) {
        err = svc.Edit([&](band::File& f) -> base::Error {
          // A hook that returns an error makes this save fail before the band file changes, which
          // leads into the put-back below.
          if (auto& hook = svc.State<UnplugSaveHook>().Fail; hook) {
            if (base::Error e = hook()) return e;
          }
          // A copy, since the plan and its file are still returned to the caller.
          f = plan.rf->file->Clone();
          return {};
        });
        // FPBefore is set only if the floorplan edit ran, so there is nothing to put back
        // otherwise. If that fails too, both errors are reported together.
        if (err && memo.FPBefore) {
          if (base::Error back = putFloorplan(svc, memo.Venue, *memo.FPBefore)) {
            err = base::Join({err, base::Wrap(back, "and the floorplan couldn't be put back")});
          }
        }
      }
      if (err) {
        // The box is live, so the console keeps its routing; the event and
        // records stay for a second apply to finish the plan.
        return {std::move(plan), 0,
                base::Wrap(err, "the console has the routing back, but your plan couldn't be changed to match")};
      }
    }
  }
  // Reached only when no step failed. From here the port has nothing waiting, and a second apply
  // is refused by Restore.
  store.dropRecords(port, memo.DropRecs);
  store.setEvent(port, std::nullopt);
  // With no console requests the entry is a blank one, and the memo alone holds what an undo
  // needs.
  const int64_t key = rememberUnplug(svc, entry.ID, std::move(memo));
  return {std::move(plan), key, base::Error{}};
}

}  // namespace tovanel::stage::devices
