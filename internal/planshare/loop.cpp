// The share operations, the change detection with its debounce, the send
// queue with its pauses, the list refresh, the page view and the loop.

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/base/record_json.h"
#include "internal/cloud/client.h"
#include "internal/cloud/registry.h"
#include "internal/planshare/service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::planshare {

namespace {

// The two kinds, in the order a tick goes through them.
constexpr std::string_view kKinds[] = {"floorplan", "stageplot"};
constexpr auto kFirstPause = std::chrono::seconds(15);
constexpr auto kLongestPause = std::chrono::seconds(600);
// Caps the exponent as well as the pause, so the shift in Pause stays small however long a plan
// has been failing.
constexpr int kDoublings = 6;
// One limit for a whole refresh: the list and the plans fetched after it share the same context.
constexpr auto kRefreshLimit = std::chrono::seconds(120);

// The pause after a failed try: 15 s doubled once a try, counting at most
// six tries, and never more than 600 s.
base::Duration Pause(int64_t tries) {
  // flush adds the failed try before it asks, so the first pause is for 1 try: 15 s * 2 = 30 s.
  // Then come 60, 120, 240 and 480 s; the sixth try would give 960 s and is cut to 600 s.
  const int64_t n = std::min<int64_t>(tries, kDoublings);
  return std::min<base::Duration>(kFirstPause * (int64_t{1} << n), kLongestPause);
}

}  // namespace

// One "path:size:time;" part for each file that exists, the time being the last change in
// nanoseconds. A file of 120 bytes changed at 5 s and 7 ns gives "path:120:5000000007;". A file
// that is missing adds nothing, so its coming or going changes the stamp too.
std::string stampOf(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    struct ::stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0) continue;
    const int64_t ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    out += fmt::format("{}:{}:{};", p, static_cast<int64_t>(st.st_size), ns);
  }
  return out;
}

// Starts from the share's own JSON object and adds to it; "code" is there only while this engine
// still holds the code.
void to_json(base::Json& j, const MadeShare& v) {
  j = v.Share;
  if (v.Code) j["code"] = *v.Code;
  j["here"] = v.Here;
}

void to_json(base::Json& j, const View& v) {
  j = {{"registered", v.Registered}, {"connected", v.Connected}, {"made", base::Json::array()},
       {"received", base::Json::array()}};
  for (const auto& m : v.Made) j["made"].push_back(m);
  for (const auto& r : v.Received) {
    base::Json e = r;
    // The page gets the list without the plans themselves, which would make each answer as large
    // as all the plans together.
    e.erase("data");
    j["received"].push_back(std::move(e));
  }
  // Absent until a list has been fetched since the start, so the page can tell "not asked yet"
  // from an empty list.
  if (v.Listed) j["listed"] = *v.Listed;
  if (!v.Error.empty()) j["error"] = v.Error;
  j["waiting"] = base::Json::array();
  for (const auto& q : v.Waiting) j["waiting"].push_back(q);
  j["sent"] = base::Json::array();
  for (const auto& p : v.Sent) j["sent"].push_back(p);
}

// ---- Share operations ----

base::Result<cloud::PlanShareMade> Service::Share(const base::Context& ctx, std::string_view kind,
                                                  const cloud::PlanShareRequest& req) {
  // The plan has to be in the cloud before a share can point to it, hence the forced send first
  // and its record's ID in the next call. If making the share then fails, the plan stays recorded
  // as sent.
  auto rec = send(ctx, kind, true);
  if (!rec) return std::unexpected(rec.error());
  if (!Cloud) return std::unexpected(cloud::ErrNotSetUp);
  auto made = Cloud->MakePlanShare(ctx, rec->ID, req);
  if (!made) return std::unexpected(made.error());
  // The code is kept before refresh runs, since refresh goes through the kept codes and drops
  // those whose share no longer needs one.
  keepCode(*made);
  refresh(ctx);
  return made;
}

base::Result<cloud::PlanShareMade> Service::Again(const base::Context& ctx, std::string_view share_id) {
  if (!Cloud) return std::unexpected(cloud::ErrNotSetUp);
  auto made = Cloud->PlanShareAgain(ctx, share_id);
  if (!made) return std::unexpected(made.error());
  keepCode(*made);
  refresh(ctx);
  return made;
}

base::Result<cloud::PlanShare> Service::Extend(const base::Context& ctx, std::string_view share_id, base::Time ends) {
  if (!Cloud) return std::unexpected(cloud::ErrNotSetUp);
  auto got = Cloud->ExtendPlanShare(ctx, share_id, ends);
  if (got) refresh(ctx);
  return got;
}

base::Error Service::Revoke(const base::Context& ctx, std::string_view share_id) {
  if (!Cloud) return cloud::ErrNotSetUp;
  if (auto err = Cloud->RevokePlanShare(ctx, share_id)) return err;
  {
    // The code goes at once, even if the refresh after it can't reach the cloud. The lock ends
    // with this block because refresh takes mu_ itself.
    base::MutexLock lock(mu_);
    load().Codes.erase(std::string(share_id));
    (void)save();
  }
  refresh(ctx);
  return {};
}

void Service::Refresh(const base::Context& ctx) {
  refresh(ctx);
  // Someone asked for this by hand, so queued plans are tried now, whatever pause they are in.
  flush(ctx, true);
}

// ---- Change detection ----

std::vector<std::string> Service::files(std::string_view kind) {
  if (!Stage) return {};
  if (kind == "floorplan") {
    if (!Stage->Venues) return {};
    // The picture's own path is stamped too, so replacing only the picture counts as a change.
    std::vector<std::string> out{Stage->Venues->File};
    if (auto img = Stage->Venues->FloorplanImage("")) out.push_back(img->Path);
    return out;
  }
  return {Stage->File()};
}

void Service::look() {
  // Each change seen sets the time anew, which restarts the debounce. With 8 s, edits seen at 0 s
  // and 4 s make the plan due at 12 s, not at 8 s.
  const base::Time at = now();
  for (std::string_view kind : kKinds) {
    const std::string stamp = stampOf(files(kind));
    base::MutexLock lock(mu_);
    const std::string k(kind);
    // The first look after a start counts as a change: what was edited
    // while the engine was stopped is sent then. A plan that is as it was
    // sent is not, for the send compares it with the hash it kept.
    if (auto it = stamps_.find(k); it == stamps_.end() || it->second != stamp) changed_[k] = at;
    stamps_[k] = stamp;
  }
}

// The keys of sent plans that have a live or waiting share. Without a fetched list there are none.
std::map<std::string, bool> Service::sharedKeys() {
  std::map<std::string, bool> keys;
  base::MutexLock lock(mu_);
  if (!lists_) return keys;
  const State& s = load();
  for (const auto& [key, p] : s.Plans) {
    for (const auto& m : lists_->Made) {
      // A record without an ID must not match a listed share whose plan is empty as well.
      if (m.Plan == p.ID && !p.ID.empty() && (m.State == "live" || m.State == "waiting")) keys[key] = true;
    }
  }
  return keys;
}

void Service::queueDue() {
  const base::Time at = now();
  const auto shared = sharedKeys();
  for (std::string_view kind : kKinds) {
    const std::string k(kind);
    {
      // The lock covers only the bookkeeping: current takes mu_ itself for the photo cache and
      // reads the plan from the stage, so it runs between the two locks.
      base::MutexLock lock(mu_);
      auto it = changed_.find(k);
      if (it == changed_.end() || at.Sub(it->second) < debounce()) continue;
      changed_.erase(it);
    }
    auto cur = current(kind);
    if (!cur || !shared.contains(cur->Key)) continue;
    base::MutexLock lock(mu_);
    State& s = load();
    // An entry that is waiting already keeps its age, tries and pause. The newer edit isn't lost,
    // because flush builds the plan afresh when it sends.
    if (s.Queue.contains(cur->Key)) continue;
    // Next is now, so the flush that follows in the same tick takes it up straight away.
    s.Queue[cur->Key] = Queued{.Kind = k, .Key = cur->Key, .Since = at, .Next = at, .Tries = 0, .Error = ""};
    (void)save();
  }
}

void Service::flush(const base::Context& ctx, bool all) {
  const base::Time at = now();
  std::vector<Queued> due;
  {
    // The due entries are copied out because send takes mu_ and removes entries from the queue
    // while this loop is still going.
    base::MutexLock lock(mu_);
    for (const auto& [key, q] : load().Queue) {
      if (all || !q.Next.After(at)) due.push_back(q);
    }
  }
  // Oldest first; entries of the same age keep the key order of the queue.
  std::stable_sort(due.begin(), due.end(), [](const Queued& a, const Queued& b) { return a.Since < b.Since; });
  for (const Queued& q : due) {
    auto cur = current(q.Kind);
    // Only the current room's floorplan and the current band's plot can be built. An entry for
    // another one stays queued, with no try counted, until it is current again.
    if (!cur || cur->Key != q.Key) continue;
    // Not forced, so a plan that is back to what was last sent just leaves the queue without an
    // upload. A successful send removes the entry itself.
    auto sent = send(ctx, q.Kind, false);
    if (sent) {
      logf("update sent", {{"plan", q.Kind}});
      continue;
    }
    const std::string why = plainErr(sent.error(), host());
    {
      base::MutexLock lock(mu_);
      State& s = load();
      // The entry is looked up again, as the lock was open during the send and the copy in due
      // isn't the one to change.
      if (auto it = s.Queue.find(q.Key); it != s.Queue.end()) {
        it->second.Tries++;
        it->second.Error = why;
        it->second.Next = at.Add(Pause(it->second.Tries));
        (void)save();
      }
    }
    logf("an update waits", {{"plan", q.Kind}, {"error", sent.error()}});
  }
}

// ---- The lists ----

void Service::refresh(const base::Context& parent) {
  // An engine that isn't registered has no lists to ask for, so it returns without setting an
  // error. A Remote that was put in skips this test.
  if (!Remote && (!Cloud || !Cloud->Registry || !Cloud->Registry->Identity())) return;
  planshare::Remote* from = remote();
  if (from == nullptr) return;
  const base::Context ctx = parent.WithTimeout(kRefreshLimit);
  auto lists = from->PlanShares(ctx);
  std::vector<cloud::PlanShare> received;
  {
    base::MutexLock lock(mu_);
    if (!lists) {
      // A failed fetch changes only the error: the last lists, their time and the kept codes stay.
      listErr_ = plainErr(lists.error(), host());
      return;
    }
    lists_ = *lists;
    listed_ = now();
    listErr_.clear();
    State& s = load();
    // A code is kept while its share waits, or, for a page, while it is live or frozen. A share of
    // another kind loses its code once it goes live, and so does a share that is no longer in the
    // list.
    for (auto it = s.Codes.begin(); it != s.Codes.end();) {
      bool keep = false;
      for (const auto& m : lists->Made) {
        if (m.ID != it->first) continue;
        keep = m.State == "waiting" || (m.How == "page" && (m.State == "live" || m.State == "frozen"));
      }
      it = keep ? std::next(it) : s.Codes.erase(it);
    }
    (void)save();
    received = lists->Received;
  }
  // Runs after the lock is released, since receive calls remote, which takes mu_. One plan that
  // fails is logged and the rest are still fetched.
  for (const auto& r : received) {
    if (auto err = receive(ctx, r)) logf("couldn't fetch a shared plan", {{"share", r.ID}, {"error", err}});
  }
}

planshare::View Service::View() {
  planshare::View v;
  // Reads the received files from disk, so it is done before mu_ is taken.
  v.Received = SharedList();
  if (Cloud) {
    v.Registered = Cloud->Registry && Cloud->Registry->Identity().has_value();
    v.Connected = Cloud->Status().Connected;
  }
  base::MutexLock lock(mu_);
  const State& s = load();
  if (lists_) {
    for (const auto& m : lists_->Made) {
      MadeShare e{.Share = m};
      if (auto c = s.Codes.find(m.ID); c != s.Codes.end()) e.Code = c->second;
      // True when a plan sent from this engine has the share's plan ID.
      for (const auto& [_, p] : s.Plans) e.Here = e.Here || (!p.ID.empty() && p.ID == m.Plan);
      v.Made.push_back(std::move(e));
    }
    v.Listed = listed_;
  }
  v.Error = listErr_;
  for (const auto& [_, q] : s.Queue) v.Waiting.push_back(q);
  for (const auto& [_, p] : s.Plans) v.Sent.push_back(p);  // the table keeps its keys in byte order
  return v;
}

// ---- The loop ----

void Service::Nudge() {
  {
    // The flag is set under the mutex the loop waits with, so a nudge just before the wait begins
    // is still seen. Several nudges before the loop wakes count as one.
    base::MutexLock lock(wakeMu_);
    wake_ = true;
  }
  wakeCv_.NotifyAll();
}

base::Error Service::Serve(std::stop_token stop) {
  base::Clock& c = base::ClockOr(clock);
  const base::Duration tick = Tick > base::Duration::zero() ? Tick : std::chrono::seconds(2);
  const base::Duration poll = Poll > base::Duration::zero() ? Poll : std::chrono::seconds(300);
  const base::Context ctx(stop);
  // The order matters: look marks both plans as changed, and refresh gets the lists that queueDue
  // needs to know which of them are shared.
  look();
  refresh(ctx);
  base::Time last = now();
  base::MonoTime next = c.Mono() + tick;
  while (!stop.stop_requested()) {
    bool woke = false;
    {
      base::MutexLock lock(wakeMu_);
      woke = c.WaitUntil(lock, wakeCv_, stop, next, [this]() NO_THREAD_SAFETY_ANALYSIS { return wake_; });
      wake_ = false;
    }
    if (stop.stop_requested()) break;
    // A nudge does the listing and sending at once but no look. next isn't moved, so nudges don't
    // push back the regular tick.
    if (woke) {
      refresh(ctx);
      flush(ctx, true);
      last = now();
      continue;
    }
    // Counted from the planned time and not from now, so a slow send doesn't shift the rhythm of
    // the ticks after it.
    next += tick;
    look();
    queueDue();
    flush(ctx, false);
    if (now().Sub(last) >= poll) {
      refresh(ctx);
      last = now();
    }
  }
  return {};
}

}  // namespace tovanel::planshare
