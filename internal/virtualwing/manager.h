#pragma once
// The virtual-console manager: the one object behind the virtual-console
// page. It reports the page's status, switches the engine to a virtual
// console and back through the host (which restarts the run), and renames,
// deletes and updates stored ones; it makes blank ones, ones from a backup
// and duplicates.
//
// One per run: on the real console it has Upstream and no runner, on a
// virtual console the runner (Active) and no Upstream.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/virtualwing/runner.h"
#include "internal/virtualwing/store.h"
#include "internal/virtualwing/tree.h"

namespace tovanel::console {
struct Backup;
struct BackupInfo;
}  // namespace tovanel::console

namespace tovanel::virtualwing {

// The background build of a new virtual console.
struct Build {
  bool Running = false;
  std::string Name{};
  std::string Step{};
  int64_t Paths = 0;
  std::string Error{};
  std::string Done{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("running", &Build::Running, "a build is under way"),
                        base::Field("name", &Build::Name, base::kOmitEmpty, "the name given"),
                        base::Field("step", &Build::Step, base::kOmitEmpty, "what it does"),
                        base::Field("paths", &Build::Paths, "paths read so far"),
                        base::Field("error", &Build::Error, base::kOmitEmpty, "why the last one failed"),
                        base::Field("done", &Build::Done, base::kOmitEmpty, "the id it made"));
  }
  friend bool operator==(const Build&, const Build&) = default;
};

// One stored virtual console as the page shows it.
struct View : Wing {
  std::string ModelName{};
  std::string SourceWords{};
  std::string DeviceWords{};
  bool IsActive = false;
  std::string VirtualName{};
  static constexpr auto Fields() {
    return std::tuple_cat(Wing::Fields(),
                          base::Fields(base::Field("model_name", &View::ModelName, "the model's display name"),
                                       base::Field("source_words", &View::SourceWords, "where it came from"),
                                       base::Field("device_words", &View::DeviceWords, "what is plugged in"),
                                       base::Field("active", &View::IsActive, "the engine runs on it now"),
                                       base::Field("virtual_name", &View::VirtualName, "the name it announces")));
  }
  friend bool operator==(const View&, const View&) = default;
};

struct ModelView {
  std::string ID{};
  std::string Name{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &ModelView::ID, "model id"), base::Field("name", &ModelView::Name, "name"));
  }
  friend bool operator==(const ModelView&, const ModelView&) = default;
};

struct Status {
  bool Available = false;
  std::string Reason{};
  std::optional<View> Active{};
  std::string Since{};
  std::string Real{};
  std::string Saved{};
  bool Unsaved = false;
  std::string SaveError{};
  std::vector<View> Wings{};
  std::vector<DamagedWing> Damaged{};
  virtualwing::Build Build{};
  std::vector<ModelView> Models{};
  bool CanCopyLive = false;
  std::string LiveName{};
  int64_t SaveEveryS = 20;
  std::optional<View> Previous{};
  std::string PreviousAt{};
  bool PreviousDefault = false;
  static constexpr auto Fields() {
    return base::Fields(base::Field("available", &Status::Available, "virtual consoles can be used"),
                        base::Field("reason", &Status::Reason, base::kOmitEmpty, "why not"),
                        base::Field("active", &Status::Active, base::kOmitEmpty, "the one the engine runs on"),
                        base::Field("since", &Status::Since, base::kOmitEmpty, "since when"),
                        base::Field("real", &Status::Real, base::kOmitEmpty, "the real console it stands in for"),
                        base::Field("saved", &Status::Saved, base::kOmitEmpty, "when its tree was last written"),
                        base::Field("unsaved", &Status::Unsaved, base::kOmitEmpty, "changes not yet written"),
                        base::Field("save_error", &Status::SaveError, base::kOmitEmpty, "the last failed save"),
                        base::Field("wings", &Status::Wings, "every stored virtual console"),
                        base::Field("damaged", &Status::Damaged, base::kOmitEmpty,
                                    "stored ones whose record can't be read"),
                        base::Field("build", &Status::Build, "the background build"),
                        base::Field("models", &Status::Models, "the console models"),
                        base::Field("can_copy_live", &Status::CanCopyLive, "the live console can be copied"),
                        base::Field("live_name", &Status::LiveName, base::kOmitEmpty, "the live console's name"),
                        base::Field("save_every_s", &Status::SaveEveryS, "seconds between saves"),
                        base::Field("previous", &Status::Previous, base::kOmitEmpty, "the one left at start-up"),
                        base::Field("previous_at", &Status::PreviousAt, base::kOmitEmpty, "when"),
                        base::Field("previous_default", &Status::PreviousDefault, base::kOmitEmpty, "nobody answered"));
  }
};

void to_json(base::Json& j, const Build& v);
void to_json(base::Json& j, const View& v);
void to_json(base::Json& j, const ModelView& v);
void to_json(base::Json& j, const Status& v);

// What switching back answers when the engine is on the real console: no
// app or browser is dropped for a restart that changes nothing.
inline const base::Error ErrOnTheRealConsole =
    base::NewError("Tovanel is already on the real console: nothing was restarted");
// Under "Tovanel is already switching to ...": a switch asked for while
// another is under way, or after one went through in this run.
inline const base::Error ErrSwitching = base::NewError("Tovanel is already switching");

// What the start-up code does: switching ends the run.
class Host {
 public:
  virtual ~Host() = default;
  virtual base::Error SwitchBack() = 0;
  virtual base::Error SwitchTo(const std::string& id, const RealConsole& real) = 0;
};

// The live console's identity as the engine knows it.
struct LiveConsole {
  std::string Name, Model, Label;
  bool Known = false;
};

// The threads of copies of the live console. A copy goes on across a
// restart of the run that started it, so the start-up code keeps one Jobs
// for the whole process and hands it to each run's manager. Its end stops
// every copy at once and joins it.
class Jobs {
 public:
  Jobs() = default;
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  ~Jobs();
  void Start(std::function<void(std::stop_token)> job) EXCLUDES(mu_);
  // Waits for every job to end (tests).
  void Wait() EXCLUDES(mu_);

 private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> Done = std::make_shared<std::atomic<bool>>(false);
    std::jthread Thread;
  };
  base::Mutex mu_;
  std::vector<Job> jobs_ GUARDED_BY(mu_);
};

class Manager {
 public:
  std::shared_ptr<virtualwing::Store> Store;
  std::shared_ptr<virtualwing::Host> Host;
  std::shared_ptr<Runner> Active;  // the running virtual console, or none
  std::string Upstream;            // the real console's OSC address; empty on a virtual console
  std::string LiveData;
  std::function<std::string()> BandFile;
  std::function<std::string()> Edition;
  std::function<LiveConsole()> Console;
  std::string Backups;
  std::function<base::Result<console::Backup>(const std::string&)> LoadBackup;
  std::shared_ptr<base::Logger> Log;
  // Where copies of the live console run: the process's, handed in by the
  // start-up code; a manager left alone has its own, which ends its copies
  // when the manager ends. Never null.
  std::shared_ptr<virtualwing::Jobs> Copies = std::make_shared<virtualwing::Jobs>();

  bool IsVirtual() const { return Active != nullptr; }
  virtualwing::Status Status();
  // One switch at a time: while one is under way, and once one has gone
  // through (the run ends with it), another is refused with ErrSwitching
  // naming where Tovanel is going.
  base::Error SwitchTo(const std::string& id) EXCLUDES(switchMu_);
  // Saves the virtual console in use and has the host put the engine back on
  // the real one. Already on it: ErrOnTheRealConsole, and nothing restarts.
  base::Error SwitchBack() EXCLUDES(switchMu_);
  base::Result<Wing> Rename(const std::string& id, const std::string& name);
  base::Error Delete(const std::string& id);
  base::Result<Wing> SetEdition(const std::string& edition);
  // The band file the engine is to use: on a virtual console, inside its
  // data folder (a band file from outside is copied into "bands").
  base::Result<std::string> BandFor(const std::string& path);

  base::Result<Wing> Blank(const std::string& name, const std::string& model, const Devices& d);
  base::Result<Wing> Duplicate(const std::string& id, const std::string& name);
  // A virtual console from one of the engine's backups. When the backup's
  // setup cannot be restored, the new console comes back with the error.
  std::pair<std::optional<Wing>, base::Error> FromBackup(const std::string& name, const std::string& backup,
                                                         const std::string& model,
                                                         const std::optional<Devices>& devices);
  // Saves a stored virtual console as an ordinary backup of the engine,
  // read through a simulator on loopback (the running one, or a temporary
  // one closed before this returns).
  base::Result<console::BackupInfo> SaveAsBackup(std::stop_token stop, const std::string& id, const std::string& name);

  // Starts copying the live console into a new virtual console. The copy
  // runs on a thread of Copies, so a restart of the run does not end it
  // (with the process's Copies); it ends by itself after 10 minutes at most.
  base::Error CopyLive(const std::string& name) EXCLUDES(build_->Mu);
  // The copy itself, in the calling thread.
  base::Result<Wing> CopyLiveNow(std::stop_token stop, const std::string& name,
                                 const std::function<void(int)>& progress);

 private:
  LiveConsole LiveNow() const { return Console ? Console() : LiveConsole{}; }
  std::string EditionNow() const { return Edition ? Edition() : ""; }

  // Claims the one switch of this run for the target's name; refused
  // while another holds it.
  base::Error claimSwitch(const std::string& target) EXCLUDES(switchMu_);
  // Gives the claim back after a switch that didn't go through.
  void dropSwitch() EXCLUDES(switchMu_);

  base::Mutex switchMu_;
  std::optional<std::string> switching_ GUARDED_BY(switchMu_);  // where Tovanel is going

  // The build record, shared with a copy that may outlive this manager.
  struct BuildState {
    base::Mutex Mu;
    virtualwing::Build Build GUARDED_BY(Mu);
  };
  std::shared_ptr<BuildState> build_ = std::make_shared<BuildState>();
};

// The status of a manager, or of none ("Virtual WINGs need the assistant's
// undo history turned on").
virtualwing::Status StatusOf(Manager* m);

}  // namespace tovanel::virtualwing
