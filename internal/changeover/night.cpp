// The night as the changeover page reads it, a step with the console read
// again after a big one, the house setup, the line-up's store and summary,
// the on-stage marks, and the printed running order with the stage
// manager's link.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/changeover/night.h"
#include "internal/changeover/print.h"
#include "internal/changeover/schedule.h"
#include "internal/console/backups.h"
#include "internal/handoff/store.h"
#include "internal/locks/locks.h"
#include "internal/stage/service.h"

namespace tovanel::changeover {

namespace {

constexpr std::string_view kStageLinkKind = "stage";
constexpr std::string_view kRunningOrder = "Running order";
constexpr size_t kMostTitle = 40;
// Without the phone links' addresses (a server built without them).
constexpr std::string_view kNoLinkBase = "phones can't reach this engine";
// What the night's state says while the console is known gone.
constexpr std::string_view kNightCopy =
    "The console isn't answering: the steps are planned from the engine's copy of it, and none can be done until "
    "it answers again. Check that it is on and connected.";

// The console is known gone (the monitor's last check failed).
bool knownGone(const stage::Service* stage) {
  const assistant::Service* change = stage ? stage->Assistant.get() : nullptr;
  return change && change->Gone && change->Gone();
}

// Known gone and not answering a quick read either, as a change looks
// before it writes: a console back since the monitor's last check answers.
bool consoleGone(const stage::Service* stage, const assistant::Context& ctx) {
  if (!knownGone(stage) || !stage->Assistant->Console) return false;
  return !stage->Assistant->Console->Get(ctx.WithTimeout(std::chrono::milliseconds(200)), "/ch/1/mute");
}

}  // namespace

std::shared_ptr<changeover::Store> LineupStore(const console::Backups* backups, const stage::Service* stage) {
  std::optional<std::filesystem::path> dir;
  if (backups && !backups->Dir.empty()) {
    std::filesystem::path b = std::filesystem::path(backups->Dir).lexically_normal();
    if (b.filename().empty()) b = b.parent_path();  // "data/backups/"
    dir = b.parent_path();
  } else if (stage && stage->Assistant) {
    auto* held = dynamic_cast<assistant::StoreLocks<locks::Store>*>(stage->Assistant->Locks.get());
    if (held && held->Inner && !held->Inner->File.empty()) dir = std::filesystem::path(held->Inner->File).parent_path();
  }
  auto store = std::make_shared<changeover::Store>();
  if (dir) store->File = ((dir->empty() ? std::filesystem::path(".") : *dir) / "lineup.json").string();
  return store;
}

stage::floor::LineupSummary Summary(changeover::Store& store) {
  auto [lineup, err] = store.Get();
  return {.Date = lineup.Date, .Acts = lineup.Acts.size()};
}

Night::Night(Parts parts) : parts_(std::move(parts)) {}

changeover::Engine Night::engine() const {
  return changeover::Engine{.Console = parts_.Console, .Store = parts_.Lineup, .clock = parts_.clock};
}

base::Json Night::State(const assistant::Context& ctx, std::string_view to) const {
  auto [lineup, read_err] = parts_.Lineup->Get();
  const base::Time now = base::ClockOr(parts_.clock).Now();
  const std::string running = lineup.Run && !lineup.Run->Finished ? lineup.Run->To : std::string();
  const Where where = Locate(Slots(lineup, base::Zone::Local()), now, lineup.Current, running);

  base::Json out = base::Json::object();
  to_json(out["lineup"], lineup);
  // The acts' and the night's versions right after the line-up, as a page
  // reads the state; both read before either is put in: the object keeps
  // its keys in a list that grows.
  auto [acts, day] = LineupVersions(out["lineup"]);
  out["acts_version"] = std::move(acts);
  out["day_version"] = std::move(day);
  // A line-up file that doesn't read plans nothing: every change to it is
  // refused until it is mended, and the page says why.
  changeover::Engine e = engine();
  auto plan = read_err ? base::Result<Plan>(std::unexpected(read_err)) : e.plan(ctx, lineup, to);
  if (plan) {
    to_json(out["plan"], *plan);
  } else {
    out["plan"] = nullptr;
    out["plan_error"] = plan.error().Message();
  }
  to_json(out["where"], where);
  out["now"] = now.Local();
  out["rack_locked"] = parts_.Console->RackLocked();
  out["band"] = parts_.Stage ? parts_.Stage->File() : std::string();
  if (knownGone(parts_.Stage.get())) out["copy"] = kNightCopy;
  return out;
}

base::Result<changeover::Result> Night::Step(const assistant::Context& ctx, const StepAsk& ask) const {
  // A step on a console that doesn't answer would wait out each read and
  // write, and one that writes nothing would be said as done on a console
  // that may hold anything once back: refused at once. A skip asks nothing
  // of the console.
  if (!ask.Skip && consoleGone(parts_.Stage.get(), ctx)) return std::unexpected(assistant::ErrConsoleGone);
  changeover::Engine e = engine();
  // The token the page was shown goes with the count: a set of changes of
  // the same size but not the same settings is as stale as another count.
  auto [acted, err] = ask.Skip ? e.Skip(ctx, ask.To, ask.Kind) : e.Do(ctx, ask.To, ask.Kind, ask.Expect, ask.Token);
  if (err) return std::unexpected(err);
  if ((ask.Kind == kHouse || ask.Kind == kConsole) && parts_.RefreshState && acted.Result.Changes > kRefreshAbove) {
    (void)parts_.RefreshState();
  }
  return std::move(acted.Result);
}

base::Result<std::string> Night::Undo(const assistant::Context& ctx, std::string_view kind) const {
  if (consoleGone(parts_.Stage.get(), ctx)) return std::unexpected(assistant::ErrConsoleGone);
  auto undone = engine().Undo(ctx, kind);
  if (!undone) return std::unexpected(undone.error());
  return std::move(undone->Warning);
}

base::Error Night::Cancel() const { return engine().Cancel().second; }

base::Result<console::BackupInfo> Night::TakeHouse(const assistant::Context& ctx) const {
  if (!parts_.Backups) return std::unexpected(ErrHouseNeedsBackups);
  // A backup reads the whole console: with none answering it would wait out
  // every read.
  if (consoleGone(parts_.Stage.get(), ctx)) return std::unexpected(assistant::ErrConsoleGone);
  const std::string taken = "House \u00b7 " + base::ClockOr(parts_.clock).Now().Local().Format("Jan 2, 2006 3:04 PM");
  return parts_.Backups->Take(ctx, taken);
}

base::Error Night::ChooseHouse(const std::string& id, std::string name) const {
  if (!parts_.Backups) return ErrHouseNeedsBackups;
  if (name.empty()) {
    auto backup = parts_.Backups->Load(id);
    if (!backup) return backup.error();
    name = backup->Name;
  }
  return parts_.Lineup->SetHouse(id, name).second;
}

base::Result<Marked> Night::MarkOnStage(std::string_view id, bool on, std::string_view by) const {
  const Lineup before = parts_.Lineup->Get().first;
  auto [after, err] = parts_.Lineup->MarkOnStage(id, on, by);
  if (err) return std::unexpected(err);
  return Marked{.Changed = before.OnStage != after.OnStage, .Was = {.ID = before.OnStage, .At = before.OnStageAt}};
}

base::Error Night::RestoreOnStage(const Mark& was, std::string_view by) const {
  return parts_.Lineup->RestoreOnStage(was.ID, was.At, by).second;
}

std::string ActPlayers(const std::string& band) {
  band::Parsed p = band::Load(band);
  if (!p.file) return {};
  std::string out;
  for (const band::Musician& m : p.file->Musicians) {
    if (!out.empty()) out += ", ";
    out += m.Role.empty() ? m.Name : m.Name + " (" + m.Role + ")";
  }
  return out;
}

std::optional<handoff::Link> Night::stageManagerLink() const {
  if (!parts_.Handoffs) return std::nullopt;
  std::vector<handoff::Link> live = parts_.Handoffs->Active(kStageLinkKind);
  if (live.empty()) return std::nullopt;
  return std::move(live.front());
}

base::Result<RunningOrder> Night::PrintRunningOrder(const std::string& paper, std::string_view hint,
                                                    std::string_view title) const {
  std::string heading(base::TrimSpace(title));
  if (heading.empty() || heading.size() > kMostTitle) heading = std::string(kRunningOrder);
  const Lineup lineup = parts_.Lineup->Get().first;
  Sheet sheet = MakeSheet(heading, base::Zone::Local(), ActPlayers, lineup);
  band::PrintOptions opts{.Paper = paper, .Time = base::ClockOr(parts_.clock).Now()};
  RunningOrder out{.Acts = lineup.Acts.size(), .Place = lineup.Place};
  if (auto link = stageManagerLink()) {
    auto root = parts_.LinkBase ? parts_.LinkBase(hint)
                                : base::Result<std::string>(std::unexpected(base::NewError(std::string(kNoLinkBase))));
    if (!root) {
      sheet.Note = link->Name + "'s stage manager link isn't printed: " + root.error().Message();
    } else {
      opts.URL = *root + "/h/" + link->Token;
      sheet.Note = link->Name + " has the stage manager's link: the schedule, Announce and On stage.";
      out.Linked = true;
    }
  }
  auto pdf = sheet.Print(std::move(opts));
  if (!pdf) return std::unexpected(pdf.error());
  out.PDF = std::move(*pdf);
  return out;
}

}  // namespace tovanel::changeover
