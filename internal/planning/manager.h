#pragma once
// The planning manager: planning mode's service object behind the planning
// pages. The live engine's manager lists rig profiles and shows and asks the
// host to open and close shows; each open show's engine core has a manager
// of its own whose Session is that show, which saves it, takes band files
// into it, captures rig profiles from its console and compares it with the
// live console.
//
//   planning::Manager live;                       // filled by the start-up code
//   live.Store = store; live.Host = host; live.Upstream = "10.0.0.2:2223";
//   auto status = planning::StatusOf(&live);      // also for no manager at all
//   live.Open("2026-10-04-spring-gala");
//
// Capture and comparison run on threads the manager owns; they end on their
// own time limits (600 s, 180 s) and are stopped and joined when the manager
// goes. The manager's lock guards only their progress and is never held
// while the store, the host, the session or a console is called.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/console/context.h"
#include "internal/planning/session.h"
#include "internal/planning/store.h"

namespace tovanel::console {
class Client;
}

namespace tovanel::planning {

// A capture or a comparison is refused while one runs: "a capture is
// already running".
inline const base::Error ErrRunning = base::NewError("already running");

inline constexpr base::Duration kCaptureLimit = std::chrono::seconds(600);
inline constexpr base::Duration kCompareLimit = std::chrono::seconds(180);
inline constexpr size_t kCompareExamples = 8;

// The engine listener an open show took over.
struct ListenerView {
  std::string Address{};
  int64_t OSCPort = 0;
  int64_t NativePort = 0;
  std::string Name{};
  std::string Error{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("address", &ListenerView::Address, "the listener's address"),
                        base::Field("osc_port", &ListenerView::OSCPort, "its OSC port"),
                        base::Field("native_port", &ListenerView::NativePort, "its native-protocol port"),
                        base::Field("name", &ListenerView::Name, "the console name it announces"),
                        base::Field("error", &ListenerView::Error, base::kOmitEmpty, "why it isn't listening"));
  }
  friend bool operator==(const ListenerView&, const ListenerView&) = default;
};

// One open show.
struct SessionView {
  std::string ID{};
  std::string Title{};
  base::Time Since{};
  std::string URL{};
  std::optional<ListenerView> Listener{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &SessionView::ID, "the show's id"),
                        base::Field("title", &SessionView::Title, "the show's display title"),
                        base::Field("since", &SessionView::Since, "when it was opened"),
                        base::Field("url", &SessionView::URL, "the session's pages"),
                        base::Field("listener", &SessionView::Listener, base::kOmitEmpty, "the listener it took"));
  }
  friend bool operator==(const SessionView&, const SessionView&) = default;
};

// Progress of a rig-profile capture.
struct Capture {
  bool Running = false;
  std::string Name{};
  int64_t Paths = 0;
  std::string Error{};
  std::string Done{};  // the profile the last capture made

  static constexpr auto Fields() {
    return base::Fields(base::Field("running", &Capture::Running, "a capture runs"),
                        base::Field("name", &Capture::Name, base::kOmitEmpty, "the profile's name"),
                        base::Field("paths", &Capture::Paths, "parameter paths read so far"),
                        base::Field("error", &Capture::Error, base::kOmitEmpty, "why the last capture failed"),
                        base::Field("done", &Capture::Done, base::kOmitEmpty, "the profile it made"));
  }
  friend bool operator==(const Capture&, const Capture&) = default;
};

// An open show's console against the live console.
struct Comparison {
  base::Time Time{};
  int64_t Differences = 0;
  std::vector<std::string> Examples{};
  std::string Error{};
  bool Running = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("time", &Comparison::Time, "when the comparison started"),
                        base::Field("differences", &Comparison::Differences, "parameter paths that differ"),
                        base::Field("examples", &Comparison::Examples, "the first differences"),
                        base::Field("error", &Comparison::Error, base::kOmitEmpty, "why it failed"),
                        base::Field("running", &Comparison::Running, base::kOmitEmpty, "one runs now"));
  }
  friend bool operator==(const Comparison&, const Comparison&) = default;
};

// One show on the planning page: the show record, then what the page adds.
struct ShowView : Show {
  std::string DisplayTitle{};
  bool Open = false;
  std::string URL{};
  bool Past = false;
  bool Unsaved = false;

  static constexpr auto Fields() {
    return std::tuple_cat(
        Show::Fields(),
        base::Fields(
            base::Field("title", &ShowView::DisplayTitle, "the show's display title"),
            base::Field("open", &ShowView::Open, "a session runs for it"),
            base::Field("url", &ShowView::URL, "its pages"), base::Field("past", &ShowView::Past, "dated before today"),
            base::Field("unsaved", &ShowView::Unsaved, base::kOmitEmpty, "this core's open show has unsaved changes")));
  }
  friend bool operator==(const ShowView&, const ShowView&) = default;
};

// The planning page's state.
struct Status {
  bool Available = false;
  std::string Reason{};
  std::string Mode = "live";
  std::optional<ShowView> Show{};
  base::Time Since{};
  std::vector<SessionView> Sessions{};
  std::optional<ListenerView> Listener{};
  int64_t Listeners = 0;
  std::vector<Profile> Profiles{};
  std::vector<ShowView> Shows{};
  planning::Capture Capture{};
  std::optional<Comparison> Compare{};
  std::string Error{};
  bool CanSwitch = false;
  std::string LastClosed{};
  std::string Today{};
  int64_t SaveEveryS = 0;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("available", &Status::Available, "planning can be used"),
        base::Field("reason", &Status::Reason, base::kOmitEmpty, "why not"),
        base::Field("mode", &Status::Mode, "planning or live"),
        base::Field("show", &Status::Show, base::kOmitEmpty, "this core's open show"),
        base::Field("since", &Status::Since, base::kOmitEmpty, "when that show was opened"),
        base::Field("sessions", &Status::Sessions, "every open show"),
        base::Field("listener", &Status::Listener, base::kOmitEmpty, "the listener of this core's show"),
        base::Field("listeners", &Status::Listeners, "listeners in the live configuration"),
        base::Field("profiles", &Status::Profiles, "every rig profile"),
        base::Field("shows", &Status::Shows, "every show"),
        base::Field("capture", &Status::Capture, "rig-profile capture progress"),
        base::Field("compare", &Status::Compare, base::kOmitEmpty, "the last or running comparison"),
        base::Field("error", &Status::Error, base::kOmitEmpty, "the planning state's or a save's error"),
        base::Field("can_switch", &Status::CanSwitch, "shows can be opened and closed here"),
        base::Field("last_closed", &Status::LastClosed, base::kOmitEmpty, "the show closed last"),
        base::Field("today", &Status::Today, "today's date, YYYY-MM-DD"),
        base::Field("save_every_s", &Status::SaveEveryS, "seconds between a session's saves"));
  }
};

void to_json(base::Json& j, const ListenerView& v);
void to_json(base::Json& j, const SessionView& v);
void to_json(base::Json& j, const Capture& v);
void to_json(base::Json& j, const Comparison& v);
void to_json(base::Json& j, const ShowView& v);
void to_json(base::Json& j, const Status& v);

// What the start-up code does for the managers: runs, saves and lists the
// planning sessions next to the live engine.
class Host {
 public:
  virtual ~Host() = default;
  virtual base::Error CloseSession(const std::string& id) = 0;
  // How many listeners the live configuration has.
  virtual int64_t Listeners() = 0;
  virtual base::Error OpenSession(const std::string& id) = 0;
  // Saves that open show's console when it changed.
  virtual base::Error SaveSession(const std::string& id) = 0;
  // Every open show, by since and then id.
  virtual std::vector<SessionView> Sessions() = 0;
};

// The pages of a show, relative to the web root: "plan/<id>/".
std::string URL(std::string_view id);

// How a value is written in a comparison's example: "(none)" when path is
// missing, "\"\"" for an empty text, else its text form.
std::string Shown(const std::map<std::string, std::variant<double, std::string>>& values, const std::string& path);

class Manager {
 public:
  std::shared_ptr<planning::Store> Store;      // none when planning is unavailable
  std::shared_ptr<planning::Session> Session;  // the session this core runs, or none
  std::shared_ptr<planning::Host> Host;        // none when planning is unavailable
  std::string Upstream{};                      // OSC address a rig-profile capture reads
  std::shared_ptr<console::Client> Live;       // read-only client of the live console (session cores)
  std::string DataDir{};                       // this core's data folder
  std::shared_ptr<base::Logger> Log;
  std::string Unavailable{};  // why planning is unavailable
  base::Clock* clock = nullptr;

  Manager() = default;
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  planning::Status Status() EXCLUDES(mu_);
  // This core runs a session of its own.
  bool Planning() const { return Session != nullptr; }

  base::Error Open(const std::string& id);
  base::Error Close(const std::string& id);
  base::Error Save();
  base::Result<planning::Show> CreateShow(const NewShow& req);
  base::Error DeleteShow(const std::string& id);
  // The path the engine is to use for a band file put on stage: in a
  // session's core, inside the show's data folder.
  base::Result<std::string> BandFor(const std::string& path);

  // Starts capturing the console at Upstream into a rig profile.
  base::Error CaptureProfileFrom(const std::string& name, const std::string& band_file) EXCLUDES(mu_, jobs_mu_);
  // A rig profile from the built-in console: "wing", "wing-rack" or
  // "wing-compact", with the named stage boxes (port -> device).
  base::Result<Profile> StockProfile(const std::string& name, const std::string& model,
                                     const std::map<std::string, std::string>& boxes);
  // Starts comparing this core's show with the live console.
  base::Error Compare() EXCLUDES(mu_, jobs_mu_);
  // The comparison itself; failures are reported inside.
  Comparison CompareNow(const console::Context& ctx);

  // Waits for the capture and comparison threads to end (tests).
  void WaitJobs() EXCLUDES(jobs_mu_);

 private:
  bool IsOpenHere(const std::string& id);
  base::Result<Profile> CaptureNow(std::stop_token stop, const std::string& name, const std::string& band_file);

  // Threads first, then progress: starting a job checks and marks it under
  // mu_ while jobs_mu_ keeps the thread handles.
  base::Mutex jobs_mu_ ACQUIRED_BEFORE(mu_);
  std::jthread capture_thread_ GUARDED_BY(jobs_mu_);
  std::jthread compare_thread_ GUARDED_BY(jobs_mu_);
  base::Mutex mu_;
  planning::Capture capture_ GUARDED_BY(mu_);
  std::optional<Comparison> compare_ GUARDED_BY(mu_);
  bool comparing_ GUARDED_BY(mu_) = false;
};

// The status of a manager, or of none ("Planning needs the assistant's undo
// history (assistant.journal) turned on").
planning::Status StatusOf(Manager* m);

}  // namespace tovanel::planning
