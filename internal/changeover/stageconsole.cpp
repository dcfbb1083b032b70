// The step engine's way to the console over the engine's own services: a
// step's console work outlives the request that started it, so it runs on
// a context of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/context.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/band/strips.h"
#include "internal/base/sync.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/mapping.h"
#include "internal/changeover/stageconsole.h"
#include "internal/console/backup_compare.h"
#include "internal/console/backups.h"
#include "internal/stage/errors.h"
#include "internal/stage/house/house.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"

namespace tovanel::changeover {

namespace {

constexpr std::string_view kNeedsBackups = "console backups need the assistant (on by default)";
// The first of the house-music cues the house music page saves as macros.
constexpr std::string_view kWalkIn = "Walk-in music";
// How far back the journal is searched for a step's entry the line-up
// never recorded: what one start's cut-off completion looks at too.
constexpr int kLookBack = 50;

class StageConsole final : public changeover::Console {
 public:
  explicit StageConsole(ConsoleParts c) : c_(std::make_shared<const ConsoleParts>(std::move(c))) {}

  base::Result<changeover::Applied> Apply(const assistant::Context& ctx, std::string_view label,
                                          const std::vector<assistant::SetRequest>& changes) override {
    // A browser that goes away doesn't leave a change half written.
    assistant::Work work(ctx);
    auto applied = c_->Stage->Apply(work.Ctx(), label, changes);
    if (!applied) return std::unexpected(applied.error());
    return changeover::Applied{.Entry = applied->Entry.ID, .Unsure = std::move(applied->Unsure)};
  }

  std::optional<changeover::Unrecorded> EntryAfter(std::string_view reason, base::Time since) override {
    if (!c_->Stage || !c_->Stage->Assistant || !c_->Stage->Assistant->Journal) return std::nullopt;
    const assistant::Journal& journal = *c_->Stage->Assistant->Journal;
    const std::string counted = std::string(reason) + " (";
    // Newest first: the first older than since ends the search.
    for (const assistant::Entry& e : journal.Entries(kLookBack)) {
      if (!e.Time.After(since)) break;
      if (e.Undoes != 0 || e.UndoneBy != 0) continue;
      if (e.Reason == reason || e.Reason.starts_with(counted)) {
        return changeover::Unrecorded{.Entry = e.ID, .Changes = static_cast<int>(e.Changes.size())};
      }
    }
    return std::nullopt;
  }

  base::Result<std::string> Backup(const assistant::Context& ctx, std::string_view name) override {
    if (!c_->Backups) return std::unexpected(base::NewError(std::string(kNeedsBackups)));
    assistant::Work work(ctx);
    auto info = c_->Backups->Take(work.Ctx(), name);
    if (!info) return std::unexpected(info.error());
    return info->ID;
  }

  std::string BandFile() override { return c_->Stage ? c_->Stage->File() : std::string(); }

  base::Result<changeover::Differences> Differences(std::string_view backup) override {
    console::Labeler label;
    if (c_->Stage && c_->Stage->Assistant) label = c_->Stage->Assistant->Labeler();
    auto cmp = console::Differences(c_->Backups.get(), c_->State.get(), backup, label);
    if (!cmp) return std::unexpected(cmp.error());
    changeover::Differences out{.Name = std::move(cmp->Name)};
    out.Diffs.reserve(cmp->Differences.size());
    for (console::Difference& d : cmp->Differences) {
      const osc::Value* now = std::holds_alternative<std::nullptr_t>(d.Now) ? nullptr : &d.Now;
      out.Diffs.push_back(changeover::Diff{.Path = std::move(d.Path),
                                           .Label = std::move(d.Label),
                                           .Strip = std::move(d.Strip),
                                           .Value = console::RestoreValue(d.Backup, now)});
    }
    return out;
  }

  std::pair<std::string, bool> Locked(std::string_view path) override {
    if (!c_->Stage) return {"", false};
    std::string why = c_->Stage->LockedWhy(path);
    const bool locked = !why.empty();
    return {std::move(why), locked};
  }

  changeover::MusicState Music(const assistant::Context& ctx) override {
    auto plan = stage::house::House(*c_->Stage, ctx);
    if (!plan) {
      if (base::Is(plan.error(), stage::ErrNoLiveCard)) {
        return {.Reason = "No WING-LIVE card for house music: play it from the house playback, or skip this step."};
      }
      return {.Reason = plan.error().Message()};
    }
    if (!plan->Ready) {
      return {.Reason = "House music isn't set up yet: set it up on Soundcheck (one step you can undo), or skip "
                        "this step."};
    }
    if (WalkIn()) {
      return {.Lines = {"The Walk-in music cue plays SD card 2 and fades " + plan->Label + " up."}, .Ready = true};
    }
    return {.Lines = {"SD card 2 plays through " + plan->Label + "."}, .Ready = true};
  }

  base::Result<changeover::Played> PlayMusic(const assistant::Context& ctx) override {
    if (WalkIn()) return c_->Macros->Run(ctx, kWalkIn);
    auto card = stage::house::HouseTransport(*c_->Stage, ctx, "play", 0);
    if (!card) return std::unexpected(card.error());
    return changeover::Played{};
  }

  bool RackLocked() override { return c_->Stage && c_->Stage->RackLocked && c_->Stage->RackLocked(); }

  base::Result<changeover::Setup> Setup(std::string_view band) override {
    const stage::Service& live = *c_->Stage;
    // Planned on a stage of its own: the band on stage stays as it is.
    stage::Service planned;
    planned.Assistant = live.Assistant;
    planned.Venues = live.Venues;
    planned.Edition = live.Edition;
    planned.BandCache = live.BandCache;
    planned.SetBandFile(std::string(band));
    auto plan = stage::soundcheck::ConsoleSetupWith(planned, /*ourColors=*/false, /*treatments=*/false);
    if (!plan) return std::unexpected(plan.error());
    changeover::Setup out{.Changes = std::move(plan->Changes), .Warnings = std::move(plan->Warnings)};
    for (const stage::patch::ConsoleStep& s : plan->Steps) out.Lines.push_back(s.Summary);
    if (live.Assistant) {
      const assistant::Model model = live.Assistant->Model();
      band::StripChangeList strips =
          band::StripChanges(band, *model.Values, [this](std::string_view path) { return Locked(path); });
      if (!strips.Changes.empty()) {
        out.Changes.insert(out.Changes.end(), std::make_move_iterator(strips.Changes.begin()),
                           std::make_move_iterator(strips.Changes.end()));
        out.Lines.push_back(std::move(strips.Line));
      }
    }
    return out;
  }

  base::Result<changeover::Fitting> Fit(std::string_view band) override {
    auto fit = Fitted(std::string(band));
    if (!fit) return std::unexpected(fit.error());
    return std::move(fit->Words);
  }

  base::Error StopMusic(const assistant::Context& ctx) override {
    auto card = stage::house::HouseTransport(*c_->Stage, ctx, "stop", 0);
    return card ? base::Error() : card.error();
  }

  base::Result<std::string> Undo(const assistant::Context& ctx, int64_t entry) override {
    if (!c_->Stage->Assistant) return std::unexpected(base::NewError("undo needs the assistant (on by default)"));
    const assistant::Service& svc = *c_->Stage->Assistant;
    // Refused because the console moved since, the step's undo is said in
    // the change lines' words, the journal's own text kept beneath.
    auto undone = svc.Undo(ctx, entry, /*force=*/false);
    if (!undone) return std::unexpected(base::WrapMessage(svc.ErrorWords(undone.error()), undone.error()));
    return assistant::WarningOf(*undone);
  }

  base::Error UseBand(std::string_view band) override {
    const std::string path(band);
    // Fitted as an import is, whichever way the act came to the line-up:
    // kept on a socket or channel the house holds, it would take the
    // house's signal once the console is set up.
    auto fit = Fitted(path);
    if (!fit) return fit.error();
    if (!fit->Words.Moves.empty()) {
      if (base::Error err = c_->Stage->WriteTo(path, std::move(fit->File))) return err;
    }
    if (base::Error err = stage::roster::UseBand(*c_->Stage, path, c_->Home)) return err;
    // The assignment is the band chooser's own; a failure of it is only logged.
    (void)stage::patch::AutoAssign(c_->Stage.get(), c_->Log, "band put on stage");
    return {};
  }

 private:
  struct FitResult {
    band::File File{};
    changeover::Fitting Words{};
  };
  // The band file read and fitted around the locks; the file on disk as it was.
  base::Result<FitResult> Fitted(const std::string& path) {
    band::Parsed loaded = band::Load(path);
    if (loaded.err) return std::unexpected(loaded.err);
    if (!loaded.file) return std::unexpected(base::NewError("band file: nothing to read"));
    FitResult out{.File = std::move(*loaded.file)};
    const Protected taken = TakenBy([this](std::string_view p) { return Locked(p); });
    const Mapping m = Map(out.File, taken);
    for (const Move& mv : m.Moves) out.Words.Moves.push_back(mv.Words);
    out.Words.Misfits = m.Misfits;
    return out;
  }

  bool WalkIn() const { return c_->Macros && c_->Macros->Has && c_->Macros->Run && c_->Macros->Has(kWalkIn); }

  std::shared_ptr<const ConsoleParts> c_;
};

}  // namespace

std::shared_ptr<changeover::Console> ConsoleOf(ConsoleParts c) { return std::make_shared<StageConsole>(std::move(c)); }

}  // namespace tovanel::changeover
