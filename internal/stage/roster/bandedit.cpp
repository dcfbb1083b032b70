// The band source editor: the band file read afresh with its problems, and
// one player's (or the playback rig's) sources and monitor replaced,
// checked, with the socket moves made for them, and saved when nothing is
// wrong.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/roster_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

base::Result<BandRead> BandForEdit(const Service& svc) {
  const std::string path = svc.File();
  if (path.empty()) return std::unexpected(ErrNoBandFile);
  band::Parsed p = band::Load(path);
  if (!p.file) {
    if (base::IsNotExist(p.err)) {
      return std::unexpected(base::NewError(fmt::format("band file {} doesn't exist: check Settings → Band", path)));
    }
    return std::unexpected(band::AtFile(p, path));
  }
  return BandRead{.File = std::move(*p.file), .Problems = Problems(p.err)};
}

namespace {

std::pair<std::optional<SourcesSaved>, base::Error> EditSources(const Service& svc, const SourcesEdit& edit,
                                                                bool check) {
  auto read = BandForEdit(svc);
  if (!read) return {std::nullopt, read.error()};
  band::File& file = read->File;

  const bool playerNamed = findMusician(file, edit.Musician) >= 0;
  const bool playback = isPlaybackOwner(edit.Musician) && !playerNamed;
  std::vector<base::Error> errs;
  // A body of only whose form it is asks for nothing: it never empties
  // the stored sources or monitor.
  auto nothingSent = [&](std::string_view who, std::string_view fields) {
    return base::NewError(fmt::format("nothing to change for {}: send {} with what they should hold", who, fields));
  };
  if (playback) {
    if (!file.Playback) return {std::nullopt, base::NewError("there's no playback in this setup")};
    if (!edit.Sources && edit.Moves.empty()) return {std::nullopt, nothingSent("the playback rig", "sources")};
    if (edit.Sources) {
      std::vector<band::Source> sources = *edit.Sources;
      keepUnshown(sources, file.Playback->Sources);
      file.Playback->Sources = std::move(sources);
    }
    band::Musician rig{.Name = "Playback"};
    rig.Sources = file.Playback->Sources;
    errs = sourceChecks(rig);
  } else {
    band::Musician* m = nullptr;
    for (band::Musician& o : file.Musicians) {
      if (o.Name == edit.Musician) m = &o;
    }
    if (m == nullptr) return {std::nullopt, NoMusician(edit.Musician)};
    if (!edit.Sources && !edit.Monitor && !edit.NoMonitor && edit.Moves.empty()) {
      return {std::nullopt, nothingSent(m->Name, "sources, monitor or no_monitor")};
    }
    if (edit.Sources) {
      std::vector<band::Source> sources = *edit.Sources;
      keepUnshown(sources, m->Sources);
      m->Sources = std::move(sources);
    }
    const bool given = edit.Monitor && !edit.Monitor->Type.empty();
    // A monitor given means the player has one, unless said otherwise.
    if (edit.NoMonitor) {
      m->NoMonitor = *edit.NoMonitor;
    } else if (given) {
      m->NoMonitor = false;
    }
    if (given && !m->NoMonitor) {
      band::Monitor mon = *edit.Monitor;
      if (mon.Path.empty() && m->Monitor) mon.Path = m->Monitor->Path;
      m->Monitor = std::move(mon);
    } else if (edit.Monitor || m->NoMonitor) {
      m->Monitor.reset();
    }
    errs = sourceChecks(*m);
  }

  // The file's own first problem, then the form's, one a line.
  std::string lines;
  if (auto err = file.Validate()) {
    const std::vector<std::string> all = Problems(err);
    if (!all.empty()) lines = all.front();
  }
  for (const base::Error& e : errs) {
    if (!lines.empty()) lines += '\n';
    lines += e.Message();
  }
  SourcesSaved out{.Problems = Problems(lines.empty() ? base::Error{} : base::NewError(lines))};

  std::vector<patch::SocketBox> boxes = patch::socketBoxesFor(svc, file);
  if (!edit.Moves.empty()) {
    auto moved = patch::applyMoves(file, boxes, edit.Moves);
    if (!moved) return {std::nullopt, moved.error()};
  }
  out.Conflicts = patch::conflictsIn(&file, boxes);
  if (check || !out.Problems.empty()) return {std::move(out), {}};
  return {std::move(out), svc.Save(std::move(file))};
}

}  // namespace

std::pair<std::optional<SourcesSaved>, base::Error> EditSourcesSaved(const Service& svc, const SourcesEdit& edit,
                                                                     bool check) {
  const std::string path = svc.File();
  if (check || path.empty()) return EditSources(svc, edit, check);
  // A save holds the edit lock from the read to the write, so no other
  // edit of the band file lands in between and is lost. The editor reads
  // the file from disk rather than through Load (a file with problems opens
  // there), so it takes the edit lock itself.
  base::MutexLock lock(svc.EditLocks->For(path));
  return EditSources(svc, edit, check);
}

namespace {

// A player's record as the band file holds it, for its version: the
// playback rig's, or null when there is none of that name.
base::Json PlayerRecord(const band::File& file, std::string_view name) {
  const base::Json all = file;
  if (name == "Playback") return all.value("playback", base::Json(nullptr));
  for (const base::Json& m : all.value("musicians", base::Json::array())) {
    if (m.value("name", "") == name) return m;
  }
  return nullptr;
}

}  // namespace

base::Json PlayerVersions(const band::File& file) {
  base::Json out = base::Json::object();
  for (const band::Musician& m : file.Musicians) out[m.Name] = base::ListVersion(PlayerRecord(file, m.Name));
  if (file.Playback) out["Playback"] = base::ListVersion(PlayerRecord(file, "Playback"));
  return out;
}

// The band file a save would land in is named by the path the service
// uses: a virtual console's copy sits in its own folder, so the path tells
// it from the band file it was copied from.
std::string RigVersion(const Service& svc) { return base::ListVersion(base::Json{{"band_file", svc.File()}}); }

// A save typed against one band file and sent once another is in use: a
// player of the same name in a copy of the same band has the same version,
// so only the rig tells them apart, and the words say where the edit
// would have gone, since nothing else on the page does.
base::Error OtherRig(const Service& svc, std::string_view musician, const ReadAt& at) {
  if (!at.Rig || *at.Rig == RigVersion(svc)) return {};
  const std::string what = musician == "Playback" ? std::string("The playback channels weren't saved")
                                                  : fmt::format("{}'s sources and monitor weren't saved", musician);
  std::string where, next;
  if (at.OwnCopy) {
    where = fmt::format(
        "Tovanel was switched to {} since this page read them, and a save now would land in that console's own "
        "copy of the band, not in the band file they were read from",
        at.Console.empty() ? std::string("a virtual console") : at.Console);
    next = "switch back to save them there, or Reload to edit the copy";
  } else {
    const std::string file = std::filesystem::path(svc.File()).filename().string();
    const std::string now = at.Console.empty() ? fmt::format("Tovanel now uses the band in {}", file)
                                               : fmt::format("Tovanel now runs on {} with the band in {}", at.Console, file);
    where = fmt::format(
        "the band in use changed since this page read them ({}), and a save now would land there, not in the band "
        "file they were read from",
        now);
    next = "switch back to save them where they were read, or Reload to edit the band in use";
  }
  return base::MakeError(
      base::StaleSave{.Sentence = base::NewError(fmt::format("{}: {}. Your edit stays on this page: {}.", what, where, next)),
                      .Now = RigVersion(svc)},
      ErrStale);
}

std::pair<std::optional<SourcesSaved>, base::Error> EditSourcesSavedAt(const Service& svc, const SourcesEdit& edit,
                                                                       bool check, const ReadAt& at) {
  base::MutexLock lock(svc.ListSaves());
  if (!check) {
    // Before the player's version: a copy of the band holds the same.
    if (base::Error err = OtherRig(svc, edit.Musician, at)) return {std::nullopt, err};
    if (auto read = BandForEdit(svc)) {
      if (base::Error err = base::CheckListVersion(at.Version, PlayerRecord(read->File, edit.Musician), ErrStale)) {
        return {std::nullopt, err};
      }
    }
  }
  return EditSourcesSaved(svc, edit, check);
}

}  // namespace tovanel::stage::roster
