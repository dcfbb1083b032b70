/*
 * Turns the rooms view, the band's inputs, the console model, the service plans and the journal
 * into the plain values a handoff link works with. Nothing is cached between calls, so an answer
 * is as fresh as the arguments it is given. HandoffRoomsFrom copies a rooms view into
 * HandoffRooms, which MainRoomOutput then searches. ChoicesOf merges band sources with console
 * strips and ChoiceJSON writes one of them out. PlanTech and RoomOpen read the plan store against
 * the time passed in, and LinkEntries picks a link's own changes out of the journal.
 */
#include "internal/handoff/stage/stage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/views/view.h"

namespace tovanel::handoff::stage {

namespace {

bool MicKind(std::string_view kind) {
  return kind == "drum" || kind == "room-mic" || kind == "vocal-mic" || kind == "instrument-mic";
}

}  // namespace

HandoffRooms HandoffRoomsFrom(const tovanel::stage::rooms::RoomsView& view) {
  auto rows = [](const std::vector<tovanel::stage::rooms::Room>& list) {
    std::vector<HandoffRooms::Room> out;
    out.reserve(list.size());
    for (const tovanel::stage::rooms::Room& r : list) {
      HandoffRooms::Room room{.Path = r.Path, .Parts = {}, .Feeds = {}};
      for (const tovanel::stage::RoomFeed& f : r.Feeds) room.Feeds.push_back(f.Path);
      for (const tovanel::stage::rooms::RoomPart& p : r.Parts) {
        room.Parts.push_back(
            {.Key = p.Key, .Label = p.Label, .Members = p.Members, .LevelDB = p.LevelDB, .Words = p.Words});
      }
      out.push_back(std::move(room));
    }
    return out;
  };
  // The three lists share one row shape, so the same lambda copies them all; MainOutputs starts
  // empty and is filled from the spaces below.
  HandoffRooms out{.Rooms = rows(view.Rooms), .House = rows(view.House), .Stream = rows(view.Stream),
                   .MainRoom = view.MainRoom, .MainOutputs = {}};
  // Outputs of several main spaces are joined in view order, without removing duplicates, as the
  // list is only searched.
  for (const tovanel::stage::rooms::RoomFrame& f : view.Spaces) {
    if (!f.Space.Main) continue;
    out.MainOutputs.insert(out.MainOutputs.end(), f.Space.Outputs.begin(), f.Space.Outputs.end());
  }
  return out;
}

// Without a stage the returned function is itself empty, so a caller must test it before calling.
// Otherwise the closure shares ownership of the service and keeps it alive as long as the function
// exists.
std::function<base::Result<HandoffRooms>()> HandoffRoomsOf(std::shared_ptr<tovanel::stage::Service> stage) {
  if (!stage) return {};
  return [stage = std::move(stage)]() -> base::Result<HandoffRooms> {
    auto view = tovanel::stage::rooms::Rooms(*stage);
    if (!view) return std::unexpected(view.error());
    return HandoffRoomsFrom(*view);
  };
}

bool MainRoomOutput(const HandoffRooms& view, std::string_view room, std::string_view path) {
  if (path.starts_with("/main/")) return true;
  // The empty check matters: an unnamed room would otherwise match a view that has no main room
  // name.
  if (!room.empty() && base::EqualFold(room, view.MainRoom)) return true;
  for (const auto& h : view.House) {
    if (h.Path == path) return true;
  }
  return std::find(view.MainOutputs.begin(), view.MainOutputs.end(), path) != view.MainOutputs.end();
}

// The 0.05 dB of slack lets a reading just above the floor count as off: -143.96 is off, -143.9 is
// not.
bool AtOff(double fader_db) { return fader_db <= kFaderOff + 0.05; }

base::Json ChoiceJSON(const HandoffChoice& c) {
  base::Json j = {{"path", c.Path}, {"label", c.Label}};
  if (!c.Who.empty()) j["who"] = c.Who;
  if (c.Mic) j["mic"] = true;
  j["fader_db"] = c.Fader;
  j["muted"] = c.Muted;
  // A strip that was not read never gets "off", since its fader number is a default and not the
  // console's.
  if (c.Read && AtOff(c.Fader)) j["off"] = true;
  return j;
}

HandoffChoices ChoicesOf(const tovanel::stage::views::View* view, const band::File* file, const assistant::Model& model,
                         const std::function<std::string(std::string_view)>& locked) {
  HandoffChoices out;
  std::set<std::string, std::less<>> seen;
  // The first source to name a path keeps it, so a microphone shared by two musicians is listed
  // once, under the first. An input without a path is skipped, as there is no channel to hand
  // over.
  auto add = [&](const tovanel::stage::views::Input& in, const std::string& who, bool mic) {
    if (in.Path.empty() || seen.contains(in.Path)) return;
    seen.insert(in.Path);
    HandoffChoice c{.Path = in.Path, .Label = in.Label.empty() ? in.Name : in.Label, .Who = who, .Mic = mic};
    // Without a strip in the model the choice is still offered, but with Read false and its fader
    // left at 0.
    if (auto it = model.Strips.find(in.Path); it != model.Strips.end()) {
      c.Fader = it->second.Fader;
      c.Muted = it->second.Muted;
      c.Read = true;
    }
    out.Channels.push_back(std::move(c));
  };
  if (view) {
    for (const auto& m : view->Musicians) {
      if (m.Monitor && tovanel::stage::views::OwnMixPath(m.Monitor->Path)) out.People.push_back(m.Name);
      for (const auto& in : m.Inputs) add(in, m.Name, MicKind(in.Kind));
    }
    if (view->Playback) {
      for (const auto& in : view->Playback->Inputs) add(in, "playback", false);
    }
  }
  if (file && file->Tech && tovanel::stage::views::HasOwnMix(*file->Tech)) {
    out.People.push_back(file->Tech->Name);
  }
  std::vector<HandoffChoice> named;
  for (const auto& [path, s] : model.Strips) {
    // Band sources were added first, so a strip already in seen keeps the musician's label and is
    // not repeated under its console name.
    if ((s.Kind != "ch" && s.Kind != "aux") || s.Name.empty() || seen.contains(path)) continue;
    named.push_back({.Path = path, .Label = s.Label, .Fader = s.Fader, .Muted = s.Muted, .Read = true});
  }
  // The model's own order need not be the console's, so the leftover strips are sorted by path
  // before they follow the band's.
  std::stable_sort(named.begin(), named.end(), [](const HandoffChoice& a, const HandoffChoice& b) {
    return handoff::StripOrder(a.Path) < handoff::StripOrder(b.Path);
  });
  for (auto& c : named) out.Channels.push_back(std::move(c));
  // Runs after both sources are merged so it covers them alike. A lock on either the fader or the
  // mute is enough to drop the channel; Main is set afterwards and does not pass through here.
  if (locked) {
    std::erase_if(out.Channels, [&](const HandoffChoice& c) {
      return !locked(c.Path + "/fdr").empty() || !locked(c.Path + "/mute").empty();
    });
  }
  out.Main = {.Path = "/main/1", .Label = "Main"};
  if (auto it = model.Strips.find("/main/1"); it != model.Strips.end()) {
    out.Main.Fader = it->second.Fader;
    out.Main.Muted = it->second.Muted;
    out.Main.Read = true;
    if (!it->second.Name.empty()) out.Main.Label = it->second.Name;
  }
  return out;
}

std::string PlanTech(serviceplan::Store* plans, base::Time now) {
  if (!plans) return {};
  auto view = plans->View();
  if (!view) return {};
  const std::string today = now.Format("2006-01-02");
  std::string best_date, name;
  // Dates are compared as text, which works because year-month-day strings sort by time. best_date
  // is set only once a name is found, so an earlier service without a tech does not hide a later
  // one that has one. On equal dates the first found stays.
  for (const auto& s : view->Services) {
    if (s.Date < today) continue;
    if (!best_date.empty() && !(s.Date < best_date)) continue;
    for (const auto& p : s.Roles) {
      std::string_view n = base::TrimSpace(p.Name);
      if (base::EqualFold(p.Role, "Tech") && !n.empty()) {
        name = std::string(n);
        best_date = s.Date;
        break;
      }
    }
  }
  return name;
}

RoomOpenAnswer RoomOpen(bool room_qr, std::string_view edition, serviceplan::Store* plans, base::Time now) {
  if (!room_qr) return {.Closed = "This page is switched off."};
  std::string_view word = "show";
  if (edition == "church") word = "service";
  if (edition == "events") word = "event";
  if (edition == "festival") word = "stage day";
  std::string closed = fmt::format("This page works only during the {}.", word);
  if (!plans) return {.Closed = closed};
  auto window = plans->Window(now);
  // The window includes its start and excludes its end: for 10:00 to 11:00 the page works at 10:00
  // and is closed at 11:00 sharp.
  if (!window || now.Before(window->Start) || !now.Before(window->End)) return {.Closed = closed};
  return {.Until = window->End};
}

std::vector<assistant::Entry> LinkEntries(const assistant::Journal& journal, const Link& l, size_t want) {
  const std::string label = l.Actor();
  // A page asks every few seconds: read the newest entries in growing
  // batches and stop at the first one older than the link.
  int batch = 8;
  for (;;) {
    // Entries gives the newest again each time, so out is rebuilt from nothing for each batch and
    // no entry is counted twice.
    std::vector<assistant::Entry> got = journal.Entries(batch);
    std::vector<assistant::Entry> out;
    bool older = false;
    for (auto& e : got) {
      if (e.Time.Before(l.Created)) {
        older = true;
        break;
      }
      if (e.Actor == label && e.UndoneBy == 0 && e.Undoes == 0) out.push_back(std::move(e));
    }
    // Fewer entries than asked for means the journal is exhausted. The want test comes after the
    // whole batch, so the result may hold more than want. Batches grow 8, 32, 128.
    if (older || got.size() < static_cast<size_t>(batch) || (want > 0 && out.size() >= want)) return out;
    batch *= 4;
  }
}

}  // namespace tovanel::handoff::stage
