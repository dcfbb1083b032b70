// The planning manager's background work: capturing a console into a rig
// profile, and comparing an open show's console with the live one. Each
// job's thread belongs to the manager, which stops and joins it when it goes.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "internal/base/limit.h"
#include "internal/base/text.h"
#include "internal/console/backup.h"
#include "internal/console/client.h"
#include "internal/planning/manager.h"
#include "internal/wingsim/capture.h"

namespace tovanel::planning {

namespace {

// ID is what a caller passes and what goes into the console's identity as its model; Label is the
// readable form, used in messages and as the default profile name.
struct StockModel {
  std::string_view ID, Label;
};
constexpr StockModel kStockModels[] = {
    {"wing", "WING"},
    {"wing-rack", "WING Rack"},
    {"wing-compact", "WING Compact"},
};

// Built on first use, so it doesn't depend on the order in which globals are initialised.
const base::Error& ErrNoName() {
  static const base::Error err = base::NewError("give the rig profile a name, like the venue's");
  return err;
}

// A number as a value prints by default: shortest, in exponent form below
// 1e-4 and from 1e21 up.
std::string NumberText(double v) {
  // Zero needs no exponent test, and infinities and NaN have no exponent to read.
  if (v == 0 || !std::isfinite(v)) return base::FormatFloat(v, 'g');
  std::string e = base::FormatFloat(v, 'e');
  // The exponent is read back from the text: 0.00005 has -5 and stays in exponent form, while
  // 1234.5 has 3 and is written out plainly.
  int exp = std::atoi(e.c_str() + e.find('e') + 1);
  if (exp < -4 || exp >= 21) return e;
  return base::FormatFloat(v, 'f');
}

// Comparisons work on this text, so the number 1 and the text "1" count as equal.
std::string TextOf(const std::variant<double, std::string>& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return NumberText(std::get<double>(v));
}

}  // namespace

std::string Shown(const std::map<std::string, std::variant<double, std::string>>& values, const std::string& path) {
  auto it = values.find(path);
  if (it == values.end()) return "(none)";
  std::string t = TextOf(it->second);
  return t.empty() ? "\"\"" : t;
}

// ---- Rig-profile capture ----

base::Error Manager::CaptureProfileFrom(const std::string& name, const std::string& band_file) {
  const std::string trimmed(base::TrimSpace(name));
  if (Slug(trimmed).empty()) return ErrNoName();
  if (base::Error err = NameTooLong("a rig profile's", trimmed)) return err;
  // Held until the new thread is stored, so that two callers can't replace the handle at once.
  // Where both locks are needed, this one comes before mu_.
  base::MutexLock jobs(jobs_mu_);
  {
    base::MutexLock lock(mu_);
    // Checked and marked under one lock, so of two simultaneous calls only one starts. The fresh
    // Capture also clears the path count, error and profile id of the run before.
    if (capture_.Running) return base::WrapMessage("a capture is " + ErrRunning.Message(), ErrRunning);
    capture_ = planning::Capture();
    capture_.Running = true;
    capture_.Name = trimmed;
  }
  // The thread before (if any) has finished its work: this joins it.
  capture_thread_ = std::jthread([this, trimmed, band_file](std::stop_token own) {
    // The token fires when the manager stops the thread or when the time limit is reached,
    // whichever comes first.
    base::LimitedStop limit(own, kCaptureLimit, clock);
    auto p = CaptureNow(limit.Token(), trimmed, band_file);
    {
      // Takes mu_ only. Whoever joins this thread holds jobs_mu_ while waiting, so taking that
      // lock in here would deadlock.
      base::MutexLock lock(mu_);
      capture_.Running = false;
      if (p) {
        capture_.Done = p->ID;
      } else {
        capture_.Error = p.error().Message();
      }
    }
    if (p) {
      base::LoggerOr(Log).Info("planning: rig profile captured",
                               {{"name", trimmed}, {"id", p->ID}, {"model", p->Model}});
    } else {
      base::LoggerOr(Log).Warn("planning: rig profile capture failed", {{"name", trimmed}, {"error", p.error()}});
    }
  });
  return {};
}

base::Result<Profile> Manager::CaptureNow(std::stop_token stop, const std::string& name, const std::string& band_file) {
  if (Upstream.empty()) return std::unexpected(base::NewError("there's no console to capture"));
  if (!Store) return std::unexpected(base::NewError(Unavailable.empty() ? "planning is unavailable" : Unavailable));
  // The callback publishes the count during the read, so Status can show progress. mu_ is free
  // while the console is being read, which lets the callback lock it.
  auto snap = wingsim::Capture(stop, Upstream, "/", [this](int n) {
    base::MutexLock lock(mu_);
    capture_.Paths = n;
  });
  if (!snap) return std::unexpected(base::Wrap(snap.error(), "reading the console"));
  snap->Source = fmt::format("{}, captured by Tovanel {}", snap->Identity,
                             base::ClockOr(clock).Now().Local().Format(base::kDateOnly));
  // In a session's core the show's own name goes into the identity, while model and firmware stay
  // as the console reported them. Source was put together above and keeps the reported identity.
  if (Planning()) {
    IdentityFields f = IdentityParts(snap->Identity);
    snap->Identity = Identity(Session->Show.Name, f.Model, f.Firmware);
  }
  return Store->SaveProfileFrom(name, "captured", *snap, DataDir, band_file);
}

base::Result<Profile> Manager::StockProfile(const std::string& name, const std::string& model,
                                            const std::map<std::string, std::string>& boxes) {
  const StockModel* m = nullptr;
  for (const StockModel& s : kStockModels) {
    // The match is exact, so "WING" with capitals is refused while "wing" is accepted.
    if (s.ID == model) m = &s;
  }
  if (m == nullptr) {
    return std::unexpected(
        base::Errorf("a stock rig profile is a WING, a WING Rack or a WING Compact, not {}", base::Quote(model)));
  }
  if (!Store) return std::unexpected(base::NewError(Unavailable.empty() ? "planning is unavailable" : Unavailable));
  const std::string profile_name = base::TrimSpace(name).empty() ? std::string(m->Label) : name;
  auto snap = wingsim::Builtin();
  if (!snap) return std::unexpected(snap.error());
  snap->Identity = Identity(m->Label, m->ID, IdentityParts(snap->Identity).Firmware);
  snap->Source = "Tovanel's built-in " + std::string(m->Label);
  for (const auto& [port, device] : boxes) {  // in port order
    std::string dev(base::TrimSpace(device));
    if (dev.empty()) continue;
    const std::string leaf = "/$stat/" + port + "/dev";
    // The built-in console's own leaves decide which ports exist. An unknown port ends the call
    // before anything is saved, since only the local snapshot has been changed.
    if (!snap->Leaves.contains(leaf))
      return std::unexpected(base::Errorf("AES50 {}: this console has no such port", port));
    // For port A with device X, "/$stat/A/dev" becomes "X" and "/$stat/A/stat" becomes "OK". A
    // blank device was skipped above and leaves its port as the built-in console has it.
    snap->Leaves[leaf] = wingsim::Reply{"s", {dev}};
    snap->Leaves["/$stat/" + port + "/stat"] = wingsim::Reply{"s", {std::string("OK")}};
  }
  return Store->SaveProfile(profile_name, "stock", *snap);
}

// ---- Comparison with the live console ----

base::Error Manager::Compare() {
  if (!Session || !Live) return base::NewError("compare from the show's own window");
  base::MutexLock jobs(jobs_mu_);
  {
    base::MutexLock lock(mu_);
    if (comparing_) return base::WrapMessage("a comparison is " + ErrRunning.Message(), ErrRunning);
    comparing_ = true;
  }
  // Assigning over the old handle joins the previous thread, which has already cleared comparing_
  // and is about to end.
  compare_thread_ = std::jthread([this](std::stop_token own) {
    // Runs before mu_ is taken, so Status can answer during the whole comparison.
    Comparison c = CompareNow(console::Context(own).WithTimeout(kCompareLimit));
    base::MutexLock lock(mu_);
    // Result and flag change under one lock, so Status can't pair the new result with a running
    // mark.
    compare_ = std::move(c);
    comparing_ = false;
  });
  return {};
}

// Takes a backup of the live console and then one of the show's console, and compares their values
// as text. Both share ctx, so its time limit covers the two together. A failure comes back in
// Error with Time set and no differences.
Comparison Manager::CompareNow(const console::Context& ctx) {
  Comparison c;
  c.Time = base::ClockOr(clock).Now().UTC();
  if (!Live || !Session) {
    c.Error = "compare from the show's own window";
    return c;
  }
  auto live = Live->TakeBackup(ctx, "compare");
  if (!live) {
    c.Error = "Reading the live console: " + live.error().Message();
    return c;
  }
  // A client of its own, pointed at the OSC address of this core's session, so both sides are read
  // by the same backup code.
  console::Client show_client;
  show_client.Addr = Session->OSC;
  show_client.ReadOnly = true;
  auto show = show_client.TakeBackup(ctx, "compare");
  (void)show_client.Close();
  if (!show) {
    c.Error = "Reading the show's console: " + show.error().Message();
    return c;
  }
  const auto live_values = live->Values();
  const auto show_values = show->Values();
  std::vector<std::string> paths;
  for (const auto& [path, v] : show_values) {
    auto it = live_values.find(path);
    if (it == live_values.end() || TextOf(it->second) != TextOf(v)) paths.push_back(path);
  }
  // The first loop found changed paths and those only the show has; this adds those only the live
  // console has, so no path comes up twice. Live {a:1, b:2} against show {b:3, c:4} gives b and c,
  // then a.
  for (const auto& [path, v] : live_values) {
    if (!show_values.contains(path)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  c.Differences = static_cast<int64_t>(paths.size());
  // Differences counts every path, but the examples stop at kCompareExamples: 20 differences give
  // a count of 20 and the first 8 in path order.
  for (size_t i = 0; i < paths.size() && i < kCompareExamples; ++i) {
    c.Examples.push_back(
        fmt::format("{}: live {}, show {}", paths[i], Shown(live_values, paths[i]), Shown(show_values, paths[i])));
  }
  return c;
}

}  // namespace tovanel::planning
