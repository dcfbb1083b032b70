#pragma once
// The plan-share service: keeps the floorplan of the room in use and the
// stage plot of the band in use up to date on the cloud service once they
// are shared (a change is noticed by the stamps of the files that hold it,
// sent once the editing has settled, retried with growing pauses), and
// keeps the plans other engines share with this one as files, with plain
// sentences for what changed.
//
//   auto shares = std::make_shared<planshare::Service>();
//   shares->Cloud = client;  shares->Stage = stage;  shares->Dir = data + "/plan-shares";
//   services.push_back(app::ServiceOf("plan shares", shares));   // Serve
//   stage_pages.PlotSaved = [shares] { shares->Nudge(); };
//
// One lock guards the state; it is never held across a call to the cloud
// service, an export of the stage data, a file stamp or a photo's cleaning.
// "plan-shares.json" and the files in "received" are written whole through
// a temporary file, 0600 in folders of 0750.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cloud/plans.h"

namespace tovanel::cloud {
class Client;
}
namespace tovanel::stage {
class Service;
namespace floor { struct SavedPlan; }
}  // namespace tovanel::stage

namespace tovanel::planshare {

// A share's code as the service gave it.
struct Code {
  std::string Value{};      // `code`
  std::string URL{};        // `url`
  std::string AcceptURL{};  // `accept_url`
  base::Time Made{};        // `made`: when it was kept
};

// A plan this engine uploaded.
struct Plan {
  std::string Kind{};
  std::string Key{};
  std::string Title{};
  std::string ID{};
  std::string Photo{};
  std::string Hash{};
  int64_t Version = 0;
  base::Time Sent{};
};

// An update waiting to be sent.
struct Queued {
  std::string Kind{};
  std::string Key{};
  base::Time Since{};
  base::Time Next{};
  int64_t Tries = 0;
  std::string Error{};  // omitted when empty
};

// plan-shares.json.
struct State {
  std::string Salt{};
  std::map<std::string, Plan> Plans{};
  std::map<std::string, Code> Codes{};
  std::map<std::string, Queued> Queue{};
};

// A plan another engine shares with this one, as kept in "received".
struct Received {
  cloud::PlanShare Share{};
  int64_t Version = 0;
  base::Time Updated{};
  std::string Data{};  // raw JSON as delivered; "" leaves it out
  std::vector<std::string> Changes{};
  std::optional<base::Time> ChangedAt{};
  bool Seen = false;
  base::Time Got{};
};

// A share made by this engine's organisation, with its code when one is kept.
struct MadeShare {
  cloud::PlanShare Share{};
  std::optional<planshare::Code> Code{};
  bool Here = false;  // made from this engine
};

// What the plan-shares page shows.
struct View {
  bool Registered = false;
  bool Connected = false;
  std::vector<MadeShare> Made{};
  std::vector<planshare::Received> Received{};
  std::optional<base::Time> Listed{};
  std::string Error{};
  std::vector<Queued> Waiting{};
  std::vector<Plan> Sent{};
};

void to_json(base::Json& j, const Code& v);
void from_json(const base::Json& j, Code& v);
void to_json(base::Json& j, const Plan& v);
void from_json(const base::Json& j, Plan& v);
void to_json(base::Json& j, const Queued& v);
void from_json(const base::Json& j, Queued& v);
void to_json(base::Json& j, const State& v);
void to_json(base::Json& j, const Received& v);
void from_json(const base::Json& j, Received& v);
void to_json(base::Json& j, const MadeShare& v);
void to_json(base::Json& j, const View& v);

// Where the lists of shares and the received plans come from; the cloud
// client is one.
class Remote {
 public:
  virtual ~Remote() = default;
  virtual base::Result<cloud::SharedPlan> FetchSharedPlan(const base::Context& ctx, std::string_view share_id) = 0;
  virtual base::Result<cloud::PlanShareLists> PlanShares(const base::Context& ctx) = 0;
};

// The stamp of the files at paths: path, size and modification time of each
// that exists; a change to any of them changes it.
std::string stampOf(const std::vector<std::string>& paths);

// A plain sentence for a failed plan-share call; host: the cloud service's
// host name.
std::string plainErr(const base::Error& err, std::string_view host);

class Service {
 public:
  using SendFunc = std::function<base::Result<cloud::PlanSent>(const base::Context&, const cloud::PlanUpload&)>;

  std::shared_ptr<cloud::Client> Cloud;        // may be absent
  std::shared_ptr<stage::Service> Stage;       // may be absent
  std::string Dir{};                             // plan-shares.json and "received"
  std::shared_ptr<base::Logger> Log;           // absent: no log lines
  base::Duration Debounce{};                   // quiet time after a change; 0: 8 s
  base::Duration Poll{};                       // list refresh; 0: 300 s
  base::Duration Tick{};                       // the loop's tick; 0: 2 s
  SendFunc Sender;                             // unset: the cloud client's SendPlan
  std::shared_ptr<planshare::Remote> Remote;   // unset: the cloud client
  base::Clock* clock = nullptr;                // the system clock when null

  Service();
  ~Service();

  // ---- Share operations ----
  base::Result<cloud::PlanShareMade> Share(const base::Context& ctx, std::string_view kind,
                                           const cloud::PlanShareRequest& req);
  base::Result<cloud::PlanShareMade> Again(const base::Context& ctx, std::string_view share_id);
  base::Result<cloud::PlanShare> Extend(const base::Context& ctx, std::string_view share_id, base::Time ends);
  base::Error Revoke(const base::Context& ctx, std::string_view share_id);
  // Refreshes the lists, then sends every queued update at once.
  void Refresh(const base::Context& ctx);
  planshare::View View();
  // Wakes the loop; never blocks, and wake-ups while one waits merge.
  void Nudge();
  // The loop, until stop is requested.
  base::Error Serve(std::stop_token stop);

  // ---- Received plans ----
  base::Result<planshare::Received> Shared(std::string_view share_id);
  std::vector<planshare::Received> SharedList();
  base::Error Seen(std::string_view share_id);
  base::Error Forget(std::string_view share_id);
  base::Result<stage::floor::SavedPlan> Copy(std::string_view share_id);

  // ---- The loop's steps, each as one tick runs it ----
  // Uploads the plan of a kind (unless unchanged and not forced).
  base::Result<Plan> send(const base::Context& ctx, std::string_view kind, bool force);
  // Takes the file stamps of both kinds and notes which changed.
  void look();
  // Queues the settled changes of shared plans.
  void queueDue();
  // Sends what is due (everything with all).
  void flush(const base::Context& ctx, bool all);
  // The lists of shares, the codes they still need, and the received plans.
  void refresh(const base::Context& ctx);
  // Keeps one listed received share up to date.
  base::Error receive(const base::Context& ctx, const cloud::PlanShare& listed);

  // What is shared now for a kind.
  struct Current {
    std::string Key{};
    std::string Title{};
    cloud::PlanUpload Upload{};  // Source still empty
    std::string Photo{};         // the cleaned photo's hash; "" without one
  };
  base::Result<Current> current(std::string_view kind);

 private:
  base::Time now();
  base::Duration debounce() const;
  std::string host() const;
  void logf(std::string_view msg, std::initializer_list<base::Attr> attrs = {});
  State& load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  std::string source(std::string_view key) REQUIRES(mu_);
  void keepCode(const cloud::PlanShareMade& made);
  base::Error keep(const planshare::Received& r);
  std::string receivedFile(std::string_view share_id) const;
  base::Result<cloud::PlanSent> upload(const base::Context& ctx, const cloud::PlanUpload& up);
  planshare::Remote* remote();
  std::vector<std::string> files(std::string_view kind);
  std::map<std::string, bool> sharedKeys();

  base::Mutex mu_;
  std::optional<State> st_ GUARDED_BY(mu_);
  std::optional<cloud::PlanShareLists> lists_ GUARDED_BY(mu_);
  base::Time listed_ GUARDED_BY(mu_);
  std::string listErr_ GUARDED_BY(mu_);
  std::map<std::string, std::string> stamps_ GUARDED_BY(mu_);
  std::map<std::string, base::Time> changed_ GUARDED_BY(mu_);
  std::map<std::string, std::string> photos_ GUARDED_BY(mu_);  // stored photo's hash to the cleaned bytes
  std::unique_ptr<planshare::Remote> clientRemote_;

  // The wake signal, apart from mu_ so that a nudge never waits for a
  // write of the state file.
  base::Mutex wakeMu_;  // a leaf
  base::CondVar wakeCv_;
  bool wake_ GUARDED_BY(wakeMu_) = false;
};

}  // namespace tovanel::planshare
