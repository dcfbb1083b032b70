// What the theater's pages and the stage manager's phone read of the show,
// each once undos made elsewhere are followed: the page's view with what
// the current scene wants of the console, where the show stands for the
// phone, the cue sheet and the cue log; and the saves of its lists.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/printer.h"
#include "internal/base/clock.h"
#include "internal/stage/service.h"
#include "internal/theater/live.h"
#include "internal/theater/micplan.h"
#include "internal/theater/sheet.h"

namespace tovanel::theater {

base::Result<theater::View> Live::View() const {
  auto store = storeOf();
  if (!store || !parts_.Stage || !parts_.Stage->Assistant) return theater::View{};
  theater::View out{.Enabled = true,
                    .Locked = parts_.Macros && parts_.Macros->Locked ? parts_.Macros->Locked() : false};
  const std::string key = parts_.Stage->File();
  if (key.empty()) return out;
  auto show = followed({.Store = store, .Key = key});
  if (!show) return std::unexpected(show.error());
  {
    // A first look after a start, or one after the show, the band file or
    // the console moved under the GO held: the next GO is planned now.
    std::shared_ptr<const Armed> held;
    {
      base::MutexLock hold(armed_mu_);
      held = armed_;
    }
    const bool stands = held && held->Key == key && held->Rev == show->Rev && held->At == show->At &&
                        held->Band == bandShared() && consoleStands(*held);
    if (!stands) {
      base::MutexLock hold(parts_.Stores->step_mu_);
      arm(*store, key);
    }
  }
  Casting cast = castShared(show->Cast);
  out.Problem = cast.Err.Message();
  out.Band = cast.Band;
  out.Cast = *cast.Cast;
  out.Mics = PlanMics(show->Scenes, out.Cast);
  const int at = show->Index(show->At);
  if (at >= 0) out.Current = planScene(*show, out.Cast, show->Scenes[static_cast<size_t>(at)]);
  if (static_cast<size_t>(at + 1) < show->Scenes.size()) {
    out.Next = planScene(*show, out.Cast, show->Scenes[static_cast<size_t>(at + 1)]);
  }
  if (at >= 1) out.Prev = show->Scenes[static_cast<size_t>(at - 1)];
  out.Handoff = sceneLink();
  out.Show = std::move(*show);
  return out;
}

base::Result<Standing> Live::Phone() const {
  auto show = followed();
  if (!show) return std::unexpected(show.error());
  const int at = show->Index(show->At);
  const int count = static_cast<int>(show->Scenes.size());
  Standing out{.Count = count, .Position = at + 1, .At = show->At};
  // The band file's own name; a band file that doesn't load has none.
  Casting cast = castShared(show->Cast);
  if (!cast.Err) out.Band = cast.Band;
  if (at >= 0) out.Current = show->Scenes[static_cast<size_t>(at)];
  if (at >= 1) out.Prev = show->Scenes[static_cast<size_t>(at - 1)];
  if (at + 1 < count) {
    const theater::Scene& next = show->Scenes[static_cast<size_t>(at + 1)];
    // Ids are unique once cleaned, but a hand-edited file may repeat one:
    // the first scene with the id is the one GO reaches.
    const int before = show->Index(next.ID);
    for (const theater::Swap& s : PlanMics(show->Scenes, *cast.Cast).Swaps) {
      if (s.Before == before) out.Swaps.push_back(s.Words);
    }
    out.Next = next;
  }
  return out;
}

base::Result<Printed> Live::Print(std::string_view paper) const {
  auto show = followed();
  if (!show) return std::unexpected(show.error());
  Casting cast = castShared(show->Cast);
  if (cast.Err) return std::unexpected(cast.Err);
  Printed out{.Title = cast.Band.empty() ? std::string("The show") : cast.Band,
              .Scenes = static_cast<int64_t>(show->Scenes.size())};
  // With the macros off every cue is nameless: the sheet says it is missing.
  auto cue_name = [this](std::string_view id) {
    return parts_.Macros && parts_.Macros->Name ? parts_.Macros->Name(id) : std::string();
  };
  CueSheet sheet = MakeCueSheet(out.Title, cue_name, *show, *cast.Cast);
  auto pdf = sheet.Print(band::PrintOptions{.Paper = std::string(paper), .Time = base::ClockOr(parts_.Clock).Now()});
  if (!pdf) return std::unexpected(base::MakeError(PrintErr{.Err = pdf.error()}, pdf.error()));
  out.PDF = std::move(*pdf);
  return out;
}

base::Result<cues::Report> Live::Log(bool clear) const {
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  if (clear) {
    if (base::Error err = opened->Store->ClearLog(opened->Key)) return std::unexpected(err);
  }
  auto show = opened->Store->Get(opened->Key);
  if (!show) return std::unexpected(show.error());
  return cues::MakeReport(show->Log, "");
}

base::Result<Show> Live::Edit(int64_t rev, const ShowEdit& edit) const {
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  auto saved = opened->Store->Edit(opened->Key, rev, edit);
  if (saved) {
    // The next GO is planned from the show as it is now.
    base::MutexLock hold(parts_.Stores->step_mu_);
    arm(*opened->Store, opened->Key);
    return saved;
  }
  // The pages are told the store's own error; only a stale revision
  // answers the show as stored with it.
  const ShowErr* kept = base::As<ShowErr>(saved.error());
  if (!kept) return saved;
  if (base::Is(kept->Err, ErrStale))
    return std::unexpected(base::MakeError(Refused{.Err = kept->Err, .Current = kept->Current}, kept->Err));
  return std::unexpected(kept->Err);
}

}  // namespace tovanel::theater
