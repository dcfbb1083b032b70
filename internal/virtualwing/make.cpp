// Making virtual consoles from a backup and from the live console, and
// saving one as a console backup.

#include <algorithm>
#include <filesystem>

#include "internal/base/limit.h"
#include "internal/base/text.h"
#include "internal/console/backup.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/showfile/bundle.h"
#include "internal/virtualwing/manager.h"
#include "internal/wingsim/capture.h"
#include "internal/wingsim/sim.h"

namespace tovanel::virtualwing {

namespace {

// Bounds a whole copy, however slowly the console answers: CopyLive ties it to the job's own stop
// token, so either one ends the reading.
constexpr auto kCopyLimit = std::chrono::minutes(10);
// For each read of a simulator on loopback, where answers come quickly.
constexpr auto kBackupReadTimeout = std::chrono::milliseconds(500);

}  // namespace

// ---- Jobs that outlive a run ----

Jobs::~Jobs() {
  // The threads are taken out under the lock but joined after it is let go, so a job that still
  // needs mu_ can finish instead of deadlocking with the join.
  std::vector<Job> jobs;
  {
    base::MutexLock lock(mu_);
    jobs.swap(jobs_);
  }
  jobs.clear();  // each jthread stops and joins
}

// Starts the job at once on its own thread, and uses the occasion to clear away the threads of
// jobs that have ended.
void Jobs::Start(std::function<void(std::stop_token)> job) {
  Job j;
  // The flag is shared, not a member the thread points at: the Job moves into the vector, and
  // moves again as that grows, while the thread runs.
  j.Thread = std::jthread([job = std::move(job), done = j.Done](std::stop_token stop) {
    job(stop);
    done->store(true);
  });
  // Declared before the lock so that it is destroyed after it: the ended threads are joined with
  // mu_ already free.
  std::vector<Job> finished;
  base::MutexLock lock(mu_);
  // Running jobs go to the front, ended ones to the back. With ended, running, ended, one job
  // stays and two move to finished.
  auto keep = std::partition(jobs_.begin(), jobs_.end(), [](const Job& x) { return !x.Done->load(); });
  std::move(keep, jobs_.end(), std::back_inserter(finished));
  jobs_.erase(keep, jobs_.end());
  jobs_.push_back(std::move(j));
}

// Joins without asking any job to stop, and holds mu_ throughout: a Start meanwhile waits, and a
// job must not call Start itself.
void Jobs::Wait() {
  base::MutexLock lock(mu_);
  for (Job& j : jobs_) {
    if (j.Thread.joinable()) j.Thread.join();
  }
  jobs_.clear();
}

// ---- Copying the live console ----

base::Error Manager::CopyLive(const std::string& name) {
  if (Active) {
    return base::NewError(
        "Tovanel is on a virtual WING: switch back to the real console to copy it, or duplicate this one");
  }
  if (Upstream.empty()) return base::NewError("there's no console connected to copy");
  const std::string trimmed(base::TrimSpace(name));
  if (trimmed.empty()) return base::NewError("give the virtual WING a name, like the show's");
  {
    base::MutexLock lock(build_->Mu);
    // The check and the claim share one lock, so of two calls at once only one starts a copy.
    if (build_->Build.Running) return base::NewError("a virtual WING is already being made: wait for it to finish");
    // A fresh record clears the last build's Error, Done and path count. From here on the job must
    // be reached: an early return would leave Running set and refuse later copies.
    build_->Build = virtualwing::Build();
    build_->Build.Running = true;
    build_->Build.Name = trimmed;
    build_->Build.Step = "Reading the console";
  }
  // The job keeps what it needs by value: the run (and this manager) may end
  // while it reads.
  auto copy = std::make_shared<Manager>();
  // The copy has no Active, which CopyLiveNow requires, and a build record of its own that nobody
  // reads; progress goes to this manager's record through state.
  copy->Store = Store;
  copy->Upstream = Upstream;
  copy->LiveData = LiveData;
  // The callbacks are called now and replaced by ones that return the answers, since what they
  // reach into may be gone once the run ends.
  const std::string band = BandFile ? BandFile() : "";
  const std::string edition = EditionNow();
  const LiveConsole live = LiveNow();
  copy->BandFile = [band] { return band; };
  copy->Edition = [edition] { return edition; };
  copy->Console = [live] { return live; };
  copy->Log = Log;
  Copies->Start([copy, state = build_, trimmed](std::stop_token own) {
    base::LimitedStop limit(own, kCopyLimit, copy->Store ? copy->Store->clock : nullptr);
    auto w = copy->CopyLiveNow(limit.Token(), trimmed, [state](int n) {
      base::MutexLock lock(state->Mu);
      state->Build.Paths = n;
    });
    {
      // Running and the outcome change under one lock, so Status can't show an ended build that
      // has neither Done nor Error.
      base::MutexLock lock(state->Mu);
      state->Build.Running = false;
      if (w) {
        state->Build.Done = w->ID;
      } else {
        state->Build.Error = w.error().Message();
      }
    }
    if (w) {
      base::LoggerOr(copy->Log).Info("virtual WING made",
                                     {{"name", w->Name}, {"id", w->ID}, {"from", w->Source.Kind}, {"model", w->Model}});
    } else {
      base::LoggerOr(copy->Log).Warn("virtual WING: not made", {{"name", trimmed}, {"error", w.error()}});
    }
  });
  // No error means only that the copy has started; how it ended is read from Status().Build.
  return {};
}

base::Result<Wing> Manager::CopyLiveNow(std::stop_token stop, const std::string& name,
                                        const std::function<void(int)>& progress) {
  // Checked here too, since this can be called without CopyLive.
  if (Active || Upstream.empty()) return std::unexpected(base::NewError("there's no real console connected to copy"));
  auto snap = wingsim::Capture(stop, Upstream, "/", progress);
  if (!snap) return std::unexpected(base::Wrap(snap.error(), "reading the console"));
  LiveConsole live = LiveNow();
  // Details of a console that isn't known are dropped whole, so that a stale name or label doesn't
  // reach the record.
  if (!live.Known) live = LiveConsole{};
  // A console named "FOH" gives "A copy of FOH"; a blank name gives the general words.
  snap->Source = base::TrimSpace(live.Name).empty() ? "A copy of the live setup" : "A copy of " + live.Name;
  CreateOptions opts;
  opts.Name = name;
  opts.Snapshot = &*snap;
  opts.Source =
      Source{.Kind = "live", .Name = live.Name, .Console = live.Label, .Time = base::ClockOr(Store->clock).Now().UTC()};
  opts.Edition = EditionNow();
  opts.SetupDir = LiveData;
  opts.BandFile = BandFile ? BandFile() : "";
  return Store->Create(opts);
}

// ---- From a backup ----

std::pair<std::optional<Wing>, base::Error> Manager::FromBackup(const std::string& name, const std::string& backup,
                                                                const std::string& model,
                                                                const std::optional<Devices>& devices) {
  // The pair has three outcomes: no console and an error, a console alone, or a console with an
  // error when it was made but its setup could not be restored.
  if (!LoadBackup) return {std::nullopt, base::NewError("backups aren't available here")};
  auto b = LoadBackup(backup);
  if (!b) return {std::nullopt, b.error()};
  const std::string wing_name = base::TrimSpace(name).empty() ? b->Name : name;
  // The model asked for wins, then the hardware the backup names; with neither, it stays empty for
  // virtualwing::FromBackup to judge.
  std::string m = model;
  if (m.empty() && b->Source) m = b->Source->Hardware;
  Devices d;
  // Devices that are given replace the backup's entirely, even when they are empty; the two are
  // not merged.
  if (devices) {
    d = *devices;
  } else if (b->Source) {
    for (const console::SourceChain& c : b->Source->AES50) d.AES50.push_back(Chain{c.Port, c.Boxes, ""});
    d.StageConnect = b->Source->StageConnect;
  }
  auto snap = virtualwing::FromBackup(&*b, m, d);
  if (!snap) return {std::nullopt, snap.error()};
  CreateOptions opts;
  opts.Name = wing_name;
  opts.Snapshot = &*snap;
  opts.Source = Source{.Kind = "backup", .Name = b->Name, .Console = b->Console, .Backup = backup, .Time = b->Time};
  opts.Edition = EditionNow();
  auto w = Store->Create(opts);
  if (!w) return {std::nullopt, w.error()};
  // The console is in the store by now, so a backup without a setup is a complete success.
  if (b->Setup.empty()) return {*w, {}};
  auto bundle = showfile::Bundle::FromJSON(b->Setup);
  if (!bundle) return {*w, {}};  // a setup that does not decode is passed over
  auto data = Store->DataDir(w->ID);
  auto band = bundle->Restore(*data);
  if (!band) return {*w, base::WrapMessage("the backup's setup: " + band.error().Message(), band.error())};
  if (band->empty()) return {*w, {}};
  // The record keeps the band file relative to the console's data folder: bands/rock.yaml, not the
  // full path.
  std::string rel = std::filesystem::path(*band).lexically_normal().lexically_relative(*data).string();
  auto [updated, err] = Store->Update(w->ID, [&](Wing& rec) { rec.Band = rel; });
  if (err) return {std::nullopt, err};
  return {updated, {}};
}

// ---- Saving as a backup ----

base::Result<console::BackupInfo> Manager::SaveAsBackup(std::stop_token stop, const std::string& id,
                                                        const std::string& name) {
  auto w = Store->Get(id);
  if (!w) return std::unexpected(w.error());
  if (Backups.empty()) return std::unexpected(base::NewError("backups aren't available here"));
  std::string backup_name = name;
  if (base::TrimSpace(backup_name).empty()) {
    // A blank name becomes the console's name and the local time, like "Sunday, Mar 7, 2026 9:05
    // PM".
    backup_name = w->Name + ", " + base::ClockOr(Store->clock).Now().Local().Format("Jan 2, 2006 3:04 PM");
  }
  // The console in use is read from its running simulator, so the backup has changes not yet
  // written to the store.
  const bool running = Active && Active->Wing.ID == id;
  std::stop_source temp_stop;  // closes the temporary simulator's socket when this returns
  // Asks for the stop on every way out, the error returns included. It refers to temp_stop, which
  // must therefore be declared before it.
  struct StopAtEnd {
    std::stop_source& S;
    ~StopAtEnd() { S.request_stop(); }
  } stop_at_end{temp_stop};
  std::shared_ptr<wingsim::Sim> temp;
  std::string addr;
  if (running) {
    addr = Active->OSC;
  } else {
    auto snap = Store->Snapshot(id);
    if (!snap) return std::unexpected(base::Wrap(snap.error(), "the virtual WING's console"));
    temp = wingsim::New(std::move(*snap));
    // Answers as a console would, in this order: address, name, model, serial, firmware.
    temp->Identity = fmt::format("WING,127.0.0.1,{},{},{},{}", VirtualName(w->Name), w->Model, w->Serial, w->Firmware);
    // Port 0 lets the system pick a free one, so this can run beside other simulators; bound holds
    // the address to connect to.
    auto bound = temp->Listen(temp_stop.get_token(), "127.0.0.1:0");
    if (!bound) return std::unexpected(bound.error());
    addr = *bound;
  }
  auto client = std::make_shared<console::Client>();
  client->Addr = addr;
  client->ReadOnly = true;
  client->Timeout = kBackupReadTimeout;
  struct CloseAtEnd {
    std::shared_ptr<console::Client> C;
    ~CloseAtEnd() { (void)C->Close(); }
  } close_at_end{client};

  const std::string data = *Store->DataDir(id);
  // In use, the engine's current band file counts; otherwise the one in the stored record.
  const std::string band = running && BandFile ? BandFile() : Store->BandFile(id);
  console::Backups backups;
  backups.Dir = Backups;
  backups.Console = client;
  const std::string virtual_of = w->VirtualOf();
  // Adds what the console itself doesn't hold. A setup that can't be collected, or is empty,
  // leaves the backup without one rather than failing it. The captures by reference hold because
  // Take runs before this function returns.
  backups.Extra = [&](console::Backup& b) {
    if (auto bundle = showfile::Collect(data, band); bundle && *bundle) b.Setup = (*bundle)->ToJSON();
    if (b.Source) b.Source->VirtualOf = virtual_of;
  };
  return backups.Take(console::Context(stop), backup_name);
}

}  // namespace tovanel::virtualwing
