// The night as the changeover page reads it, a step with the console read
// again after a big one, the house setup, the line-up's store and summary,
// and the printed running order with the stage manager's link.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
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

stage::LineupSummary Summary(changeover::Store& store) {
  auto [lineup, err] = store.Get();
  return {.Date = lineup.Date, .Acts = lineup.Acts.size()};
}

base::Json NightState(const Night& n, Engine& e, const assistant::Context& ctx, std::string_view to) {
  auto [lineup, read_err] = n.Lineup->Get();
  const base::Time now = base::ClockOr(n.clock).Now();
  const std::string running = lineup.Run && !lineup.Run->Finished ? lineup.Run->To : std::string();
  const Where where = Locate(Slots(lineup, base::Zone::Local()), now, lineup.Current, running);

  base::Json out = base::Json::object();
  to_json(out["lineup"], lineup);
  // A line-up file that doesn't read plans nothing: every change to it is
  // refused until it is mended, and the page says why.
  auto plan = read_err ? base::Result<Plan>(std::unexpected(read_err)) : e.plan(ctx, lineup, to);
  if (plan) {
    to_json(out["plan"], *plan);
  } else {
    out["plan"] = nullptr;
    out["plan_error"] = plan.error().Message();
  }
  to_json(out["where"], where);
  out["now"] = now.Local();
  out["rack_locked"] = e.Console->RackLocked();
  out["band"] = n.Stage ? n.Stage->File() : std::string();
  return out;
}

std::pair<Acted, base::Error> DoStep(const Night& n, Engine& e, const assistant::Context& ctx, std::string_view to,
                                     std::string_view kind, int expect, std::string_view token, bool skip) {
  // The token the page was shown goes with the count: a set of changes of
  // the same size but not the same settings is as stale as another count.
  auto [acted, err] = skip ? e.Skip(ctx, to, kind) : e.Do(ctx, to, kind, expect, token);
  if (err) return {std::move(acted), err};
  if ((kind == kHouse || kind == kConsole) && n.RefreshState && acted.Result.Changes > kRefreshAbove) {
    (void)n.RefreshState();
  }
  return {std::move(acted), {}};
}

base::Result<console::BackupInfo> TakeHouse(const Night& n, const assistant::Context& ctx) {
  if (!n.Backups) return std::unexpected(ErrHouseNeedsBackups);
  const std::string taken = "House \u00b7 " + base::ClockOr(n.clock).Now().Local().Format("Jan 2, 2006 3:04 PM");
  return n.Backups->Take(ctx, taken);
}

std::pair<Lineup, base::Error> ChooseHouse(const Night& n, const std::string& id, std::string name) {
  if (!n.Backups) return {Lineup{}, ErrHouseNeedsBackups};
  if (name.empty()) {
    auto backup = n.Backups->Load(id);
    if (!backup) return {Lineup{}, backup.error()};
    name = backup->Name;
  }
  return n.Lineup->SetHouse(id, name);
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

std::optional<handoff::Link> StageManagerLink(const Night& n) {
  if (!n.Handoffs) return std::nullopt;
  std::vector<handoff::Link> live = n.Handoffs->Active(kStageLinkKind);
  if (live.empty()) return std::nullopt;
  return std::move(live.front());
}

base::Result<RunningOrder> PrintRunningOrder(const Night& n, const std::string& paper, std::string_view hint,
                                             std::string_view title) {
  std::string heading(base::TrimSpace(title));
  if (heading.empty() || heading.size() > kMostTitle) heading = std::string(kRunningOrder);
  const Lineup lineup = n.Lineup->Get().first;
  Sheet sheet = MakeSheet(heading, base::Zone::Local(), ActPlayers, lineup);
  band::PrintOptions opts{.Paper = paper, .Time = base::ClockOr(n.clock).Now()};
  RunningOrder out{.Acts = lineup.Acts.size(), .Place = lineup.Place};
  if (auto link = StageManagerLink(n)) {
    auto root = n.LinkBase ? n.LinkBase(hint)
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
