// The floorplan file's import into a venue's floorplan: a preview of what
// it brings and which links find nothing here, then, when asked, the
// change through the plan's one edit.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

namespace {

std::string countWords(size_t n) { return n == 1 ? "1 piece" : fmt::format("{} pieces", n); }

// The photo files and the record fields a photo change touches, so the
// previous photo can be put back when the plan's own edit fails after it.
struct PhotoState {
  bool had = false;  // the plan had a floorplan record
  FloorPhoto Photo;
  // Either string stays empty when its file was missing, and restorePhoto then writes nothing for
  // it.
  std::string Bytes, KeptBytes;  // the photo file and the kept unsquared one
};

// Reads the picture files into memory, because the photo change that follows may replace or delete
// them. A venue or floorplan that isn't there gives an empty state, and a missing file just leaves
// its bytes empty. Any other read error is returned, which stops the import before anything has
// changed.
base::Result<PhotoState> keepPhoto(floor::Venues& venues, const Venue& venue) {
  PhotoState s;
  auto v = venues.Get(venue.ID);
  if (!v || !v->Floorplan) return s;
  const Floorplan& fp = *v->Floorplan;
  s.had = true;
  s.Photo = TakePhoto(fp);
  const FloorPhoto& p = s.Photo;
  const std::string dir = venues.FloorplanDir();
  // The name is joined to the folder's path, so it is used only if IsBareName accepts it.
  // restorePhoto applies the same test before it writes or deletes.
  if (!p.Image.empty() && base::IsBareName(p.Image)) {
    auto b = base::ReadFile(dir + "/" + p.Image);
    if (!b && !base::IsNotExist(b.error())) return std::unexpected(b.error());
    if (b) s.Bytes = std::move(*b);
  }
  if (p.Square && base::IsBareName(p.Square->Image)) {
    auto b = base::ReadFile(dir + "/" + p.Square->Image);
    if (!b && !base::IsNotExist(b.error())) return std::unexpected(b.error());
    if (b) s.KeptBytes = std::move(*b);
  }
  return s;
}

// Puts the kept photo back in one edit of the plan, which runs under the
// venue list's lock as every photo file change does.
base::Error restorePhoto(floor::Venues& venues, const std::string& id, const PhotoState& s) {
  const std::string dir = venues.FloorplanDir();
  const FloorPhoto& p = s.Photo;
  auto [_, err] = venues.EditFloorplan(id, [&](Floorplan& fp) -> base::Error {
    // Writes one kept file under its old name. No name or no bytes means there was nothing to
    // keep, which isn't an error.
    const auto put = [&](const std::string& name, const std::string& bytes) -> base::Error {
      if (name.empty() || bytes.empty() || !base::IsBareName(name)) return {};
      if (auto e = base::EnsureDir(dir, 0750)) return e;
      return base::WriteFileAtomic(dir + "/" + name, bytes, 0640);
    };
    if (auto e = put(p.Image, s.Bytes)) return e;
    if (p.Square) {
      if (auto e = put(p.Square->Image, s.KeptBytes)) return e;
    }
    // The picture that the failed import brought in is deleted, unless it has the name of a file
    // just put back. With a.png kept and b.png now in the plan, b.png goes; without this step it
    // would stay in the folder with no plan using it.
    const std::set<std::string> kept = {p.Image, p.Square ? p.Square->Image : std::string()};
    if (!fp.Image.empty() && !kept.contains(fp.Image) && base::IsBareName(fp.Image)) {
      ::unlink((dir + "/" + fp.Image).c_str());
    }
    // The fields come last, so a failed write returns before the record names a file that couldn't
    // be restored.
    PutPhoto(fp, p);
    return {};
  });
  return err;
}

}  // namespace

// Works in two halves. The first builds the gear, the cables and the report without touching the
// venue, and a preview ends there. With apply set, the result is tried on a copy, then the photo
// is changed, then the plan is edited, so that most misfits are refused before anything is stored.
// The keys of links serve as the list of gear kinds known here.
base::Result<PlanPreview> ImportPlanInto(const Service& svc, std::string_view id, std::string_view bytes,
                                         const std::map<std::string, std::string>& links, bool apply) {
  auto file = ParsePlan(bytes);
  if (!file) return std::unexpected(file.error());
  // An empty id can still lead to a venue, so later steps use venue->ID and not the id passed in.
  auto [venue, plan, verr] = planVenue(svc, id);
  if (verr) return std::unexpected(verr);
  if (!venue) {
    return std::unexpected(
        base::NewError("say which place this is first: what a socket goes to is kept with the place"));
  }
  auto band = svc.Load();
  // Names from the file are looked up in lower case. If two rooms differ only in case, emplace
  // keeps the first one's mix, while roomName still has both.
  std::map<std::string, std::string> roomByName, roomName;
  for (const auto& r : Floorplans(svc).floorRooms(&plan)) {
    roomByName.emplace(base::ToLower(r.Name), r.Mix);
    roomName[r.Mix] = r.Name;
  }

  PlanPreview out{.Room = file->Room};
  std::vector<FloorItem> gear;
  std::map<std::string, std::string> newIDs;
  // A stage box goes to one piece of gear at most. With two boxes labelled A1 here, the first
  // piece asking for A1 gets the first box, the second piece gets the other, and a third arrives
  // unlinked.
  std::set<std::string> taken;
  const std::vector<DropPoint> drops = plan.Drops.value_or(std::vector<DropPoint>{});
  for (size_t i = 0; i < file->Items.size(); ++i) {
    const PlanItem& src = file->Items[i];
    // The new id comes from the position in the file: f1, f2 and so on. The kind is trimmed and
    // put in lower case, so " SD16 " is found as sd16.
    FloorItem it{.ID = fmt::format("f{}", i + 1),
                 .Kind = base::ToLower(base::TrimSpace(src.Kind)),
                 .At = src.At,
                 .Angle = src.Angle,
                 .W = src.W,
                 .D = src.D,
                 .Label = src.Label,
                 .Console = src.Console,
                 .Output = src.Output};
    // An unknown kind refuses the whole file, even for a preview. The message quotes the kind as
    // the file spells it, spaces included.
    if (!links.contains(it.Kind)) {
      return std::unexpected(base::Errorf(
          "that floorplan has gear this Tovanel doesn't know ({}): update Tovanel to open it", base::Quote(src.Kind)));
    }
    // The cables further down name gear by the file's ids and are moved to the new ones through
    // this map.
    newIDs[src.ID] = it.ID;
    const std::string shown = src.Label.empty() ? src.Kind : src.Label;
    if (src.Box) {
      const DropPoint* found = nullptr;
      for (const auto& d : drops) {
        if (!taken.contains(d.ID) && base::ToLower(d.Label) == base::ToLower(src.Box->Label) &&
            base::ToLower(d.Model) == base::ToLower(src.Box->Model)) {
          found = &d;
          break;
        }
      }
      if (found) {
        it.Box = found->ID;
        taken.insert(found->ID);
      } else {
        // A link that finds nothing is no error: the piece is still imported, without the link,
        // and the report names it. Rooms and inputs are handled the same way.
        out.Unlinked.push_back(fmt::format("{} (stage box {} {})", shown, src.Box->Label, src.Box->Model));
      }
    }
    if (!src.Room.empty()) {
      if (auto r = roomByName.find(base::ToLower(src.Room)); r != roomByName.end()) {
        it.Room = r->second;
      } else {
        out.Unlinked.push_back(fmt::format("{} (plays {})", shown, src.Room));
      }
    }
    if (!src.Source.empty()) {
      // Without a loaded band no input can be matched, so each piece with a source is reported as
      // unlinked.
      if (band && hasInput(*band, src.Source)) {
        it.Source = src.Source;
      } else {
        std::string words = src.Source;
        // Only the first slash is replaced, so "Cleo/Vox/2" is shown as "Cleo · Vox/2".
        if (auto slash = words.find('/'); slash != std::string::npos) words.replace(slash, 1, " · ");
        out.Unlinked.push_back(fmt::format("{} (input {})", shown, words));
      }
    }
    if (it.Console && !consoleModel(it.Kind)) it.Console = false;
    gear.push_back(std::move(it));
  }

  std::vector<FloorCable> cables;
  for (const auto& c : file->Cables) {
    // The file's band runs are left behind; the plan's own are added after this loop.
    if (bandRunKey(c.Key)) continue;
    FloorCable k = c;
    k.ID.clear();
    // A cable without a key runs between two pieces of the file, and is left out without a word if
    // either end isn't among them. A cable with a key keeps its ends as written.
    if (c.Key.empty()) {
      auto from = newIDs.find(c.From), to = newIDs.find(c.To);
      if (from == newIDs.end() || to == newIDs.end()) continue;
      k.From = from->second;
      k.To = to->second;
    }
    cables.push_back(std::move(k));
  }
  // Counted before the plan's band runs join the list, so the report speaks only of cables that
  // come from the file. drawnNow counts those the import will replace.
  const size_t fromFile = cables.size();
  size_t drawnNow = 0;
  for (const auto& c : plan.Cables) {
    if (bandRunKey(c.Key)) {
      cables.push_back(c);
    } else {
      ++drawnNow;
    }
  }

  out.Lines.push_back(fmt::format("Gear: {} now, {} from the file", countWords(plan.Items.size()),
                                  countWords(file->Items.size())));
  out.Lines.push_back(fmt::format("Walls and areas: {} now, {} from the file", plan.Areas.size(), file->Areas.size()));
  out.Lines.push_back(fmt::format("Cables drawn: {} now, {} from the file", drawnNow, fromFile));
  const bool planPhoto = !plan.Image.empty();
  if (file->Photo && planPhoto) out.Lines.push_back("The photo is replaced by the file's");
  if (file->Photo && !planPhoto) out.Lines.push_back("The file's photo is added");
  if (!file->Photo && planPhoto) out.Lines.push_back("The photo is taken away: the file has none");
  if (file->Scale && file->Scale->Meters > 0) out.Lines.push_back("The scale comes from the file");
  if (out.Unlinked.empty()) {
    out.Lines.push_back("Every link matches this room");
  } else {
    const bool one = out.Unlinked.size() == 1;
    out.Lines.push_back(fmt::format("{} arrive{} not linked yet: link {} in {} details", countWords(out.Unlinked.size()),
                                    one ? "s" : "", one ? "it" : "them", one ? "its" : "their"));
  }
  if (!apply) return out;

  // The check, on a scratch copy that shares nothing with the stored plan.
  {
    // Takes the same steps as the edit below, so a plan that doesn't fit is refused while the
    // photo is still untouched. Cables follow the gear because they name its new ids.
    Floorplan scratch = plan;
    scratch.Width = file->Width;
    scratch.Height = file->Height;
    if (auto err = scratch.SetAreas(file->Areas)) {
      return std::unexpected(base::Wrap(err, "that floorplan's walls and areas don't fit"));
    }
    if (auto r = scratch.SetItems(gear, links, roomName); !r) {
      return std::unexpected(base::Wrap(r.error(), "that floorplan's gear doesn't fit"));
    }
    if (auto err = scratch.SetCables(cables)) {
      return std::unexpected(base::Wrap(err, "that floorplan's cables don't fit"));
    }
    if (file->Slack) {
      if (auto err = scratch.SetSlack(file->Slack->Ends, file->Slack->Stand)) return std::unexpected(err);
    }
  }

  // The photo changes before the edit, which takes the stored picture's
  // size; the previous one is kept aside and put back if the edit fails.
  const bool photoChanges = file->Photo || planPhoto;
  // Stays empty when neither the plan nor the file has a photo, and undoPhoto then has nothing to
  // put back.
  PhotoState before;
  if (photoChanges) {
    auto kept = keepPhoto(*svc.Venues, *venue);
    if (!kept) return std::unexpected(kept.error());
    before = std::move(*kept);
  }
  // Hands back the error that stopped the import, after restoring the photo. If restoring fails as
  // well, the message carries both. It also serves a failed photo change, which may have got
  // partway.
  const auto undoPhoto = [&](base::Error err) -> base::Result<PlanPreview> {
    if (photoChanges) {
      if (auto rerr = restorePhoto(*svc.Venues, venue->ID, before)) {
        return std::unexpected(base::Errorf("{} (and the previous photo couldn't be put back: {})", err.Message(),
                                            rerr.Message()));
      }
    }
    return std::unexpected(err);
  };
  if (!file->Photo && planPhoto) {
    auto [_, err] = svc.Venues->RemoveFloorplanImage(venue->ID);
    if (err) return undoPhoto(err);
  } else if (file->Photo) {
    auto [_, pic, err] = svc.Venues->SetFloorplanPicture(venue->ID, file->Photo->Data);
    if (err) return undoPhoto(base::Wrap(err, "that floorplan's photo can't be used"));
  }

  auto [_, err] = svc.Venues->EditFloorplan(venue->ID, [&](Floorplan& fp) -> base::Error {
    // Lets a test make the edit fail at this point, when the photo has already been changed.
    if (auto& hook = svc.State<ImportEditHook>().Fail) {
      if (auto e = hook()) return e;
    }
    // With a photo the file's own size is ignored: a file of 1200 by 900 with a picture 64 wide
    // leaves the plan 64 wide.
    if (!file->Photo) {
      fp.Width = file->Width;
      fp.Height = file->Height;
    }
    fp.Scale = file->Scale;
    fp.Dim = file->Dim;
    if (auto e = fp.SetAreas(file->Areas)) return e;
    if (fp.Drops) {
      for (const auto& b : file->Boxes) {
        // Only the description of where the box stands is taken over; its position and patching
        // stay. Each box in the file reaches the first match only, and an empty description leaves
        // the present one.
        for (auto& d : *fp.Drops) {
          if (base::ToLower(d.Label) == base::ToLower(b.Label) && base::ToLower(d.Model) == base::ToLower(b.Model)) {
            if (!b.Where.empty()) d.Where = b.Where;
            break;
          }
        }
      }
    }
    if (file->Console && fp.Console && !file->Console->Where.empty()) fp.Console->Where = file->Console->Where;
    // Positions are cleared first, so a room the file doesn't place ends up without one.
    for (auto& r : fp.Rooms) r.At.reset();
    for (const auto& r : file->Rooms) {
      if (!r.At) continue;
      auto mix = roomByName.find(base::ToLower(r.Name));
      if (mix == roomByName.end()) continue;
      auto place = std::find_if(fp.Rooms.begin(), fp.Rooms.end(), [&](const RoomPlace& p) { return p.Mix == mix->second; });
      if (place == fp.Rooms.end()) {
        fp.Rooms.push_back({.Mix = mix->second, .Name = roomName[mix->second]});
        // push_back may move the vector's elements, which makes the earlier iterator invalid, so
        // it is taken again.
        place = fp.Rooms.end() - 1;
      }
      place->At = clampPoint(*r.At);
    }
    // HasPlaces tells a file without places, which leaves the plan's alone, from one with an empty
    // object, which clears them.
    if (file->HasPlaces) fp.Places = file->Places;
    if (auto r = fp.SetItems(gear, links, roomName); !r) return r.error();
    if (auto e = fp.SetCables(cables)) return e;
    if (!file->Slack) {
      // A file without slack settings removes the plan's own.
      fp.Slack.reset();
      return {};
    }
    return fp.SetSlack(file->Slack->Ends, file->Slack->Stand);
  });
  if (err) return undoPhoto(err);
  out.Applied = true;
  return out;
}

}  // namespace tovanel::stage::floor
