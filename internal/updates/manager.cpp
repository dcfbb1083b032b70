/*
 * Keeps the update state (settings, last feed, notes, install record and event log) in memory
 * under mu_, with a copy in a JSON file, and moves it forward. Serve loads and settles it, then
 * alternates checks and steps until it is stopped: Check reads the feed, Step starts an install
 * when Decide says so, and Settle and ReadHelper bring the install record up to date. Load, Note,
 * Settle and Save work on the state directly, so their callers hold mu_. Check takes check_mu_
 * first and lets go of mu_ while it is on the network.
 */
#include "internal/updates/manager.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/platform.h"
#include "internal/base/record_json.h"
#include "internal/semver/semver.h"
#include "internal/updates/client.h"
#include "internal/updates/limit.h"

namespace tovanel::updates {

const base::Error ErrAutoNeedsCheck = base::NewError("installing by itself needs the daily check on");

namespace {

constexpr size_t kMaxEvents = 100;
constexpr base::Duration kDefaultStartDelay = std::chrono::seconds(20);
constexpr base::Duration kDefaultEvery = std::chrono::hours(24);
constexpr base::Duration kDefaultTick = std::chrono::seconds(60);
constexpr base::Duration kFeedLimitTime = std::chrono::seconds(45);
// Counted from the record's last update, not its start, so each change of status gives an install
// another 30 minutes.
constexpr base::Duration kUnfinished = std::chrono::minutes(30);
// Waits this long are as good as forever (a development build's start
// delay) and stay clear of the clock's overflow.
constexpr base::Duration kForever = std::chrono::hours(24 * 365 * 100);

using base::Computed, base::Field, base::kOmitEmpty;

// Times are written in UTC, so they are read apart.
constexpr auto kEventFields = base::Fields(Computed<Event>(
                                               "at", [](const Event& e) { return e.At.UTC(); }, ""),
                                           Field("kind", &Event::Kind, ""), Field("text", &Event::Text, ""));

constexpr auto kInstallFields = base::Fields(
    Field("version", &Install::Version, ""), Field("from", &Install::From, kOmitEmpty, ""),
    Field("state", &Install::State, ""), Field("message", &Install::Message, kOmitEmpty, ""),
    Field("manual", &Install::Manual, kOmitEmpty, ""), Field("rollback", &Install::Rollback, kOmitEmpty, ""),
    Computed<Install>(
        "started", [](const Install& i) { return i.Started.UTC(); }, ""),
    Computed<Install>(
        "updated", [](const Install& i) { return i.Updated.UTC(); }, ""));

// These keys are the file's format: a renamed one no longer matches files already on disk.
constexpr auto kStateFields = base::Fields(
    Field("prefs", &State::Prefs, ""),
    Computed<State>(
        "last_check", [](const State& s) { return s.LastCheck.UTC(); }, ""),
    Field("last_error", &State::LastError, kOmitEmpty, ""), Field("latest", &State::Latest, kOmitEmpty, ""),
    Field("notes", &State::Notes, kOmitEmpty, ""), Field("install", &State::Install, kOmitEmpty, ""),
    Field("log", &State::Log, kOmitEmpty, ""), Field("channel", &State::Channel, kOmitEmpty, ""),
    Field("back", &State::Back, kOmitEmpty, ""), Field("skip_through", &State::SkipThrough, kOmitEmpty, ""));

}  // namespace

// ---- JSON ----

void to_json(base::Json& j, const Event& v) { base::ToJSONWith(j, v, kEventFields); }

void from_json(const base::Json& j, Event& v) {
  base::ReadField(j, "at", v.At);
  base::FromJSONWith(j, v, kEventFields);
}

void to_json(base::Json& j, const Install& v) { base::ToJSONWith(j, v, kInstallFields); }

void from_json(const base::Json& j, Install& v) {
  base::FromJSONWith(j, v, kInstallFields);
  base::ReadField(j, "started", v.Started);
  base::ReadField(j, "updated", v.Updated);
}

void to_json(base::Json& j, const State& v) { base::ToJSONWith(j, v, kStateFields); }

void from_json(const base::Json& j, State& v) {
  base::ReadField(j, "last_check", v.LastCheck);
  base::FromJSONWith(j, v, kStateFields);
}

// ---- The token memory ----

void Token::Set(std::string tok, base::Time at) {
  base::MutexLock lock(mu_);
  tok_ = std::move(tok);
  at_ = at;
}

std::string Token::Get(base::Time now) const {
  base::MutexLock lock(mu_);
  // Exactly kTokenLife still counts. Before the first Set tok_ is empty, so the caller gets an
  // empty string either way.
  if (now.Sub(at_) > kTokenLife) return "";
  return tok_;
}

// ---- Inner operations ----

base::Time Manager::Now() const { return base::ClockOr(clock).Now(); }

std::string Manager::ArchOrDefault() const { return Arch.empty() ? "amd64" : Arch; }

std::string Manager::FeedAddress() const {
  if (!FeedURL.empty()) return FeedURL;
  // The platform is appended directly, so kCloudBase has to end in a slash. With Platform "linux"
  // the path ends in linux/latest.json.
  return std::string(kCloudBase) + (Platform.empty() ? "mac" : Platform) + "/latest.json";
}

// Builds the client on first use and then shares it. Current goes into the user agent only at that
// moment, so a later change doesn't reach it.
std::shared_ptr<updates::Client> Manager::ClientFor() {
  base::MutexLock lock(client_mu_);
  if (!Client) {
    auto c = std::make_shared<updates::Client>();
    c->UserAgent = fmt::format("Tovanel/{} ({}; {})", updates::Clean(Current), base::BuildOS(), base::BuildArch());
    c->Keys = Keys;
    c->Proxies = Proxies;
    Client = std::move(c);
  }
  // Kept apart from the building above, so a client that was set from outside, or made before Auth
  // was, still gets it. The lambda holds this, so the client mustn't ask for a token after the
  // manager is gone.
  if (Auth && !Client->Auth) {
    // Recorded so that an install request can hand the same token to the
    // Linux helper for a while.
    Client->Auth = [this](std::stop_token stop) {
      std::string tok = Auth(std::move(stop));
      tok_.Set(tok, Now());
      return tok;
    };
  }
  return Client;
}

void Manager::Load() {
  if (loaded_) return;
  // Set before reading, so a missing or broken file isn't tried again: the manager goes on with
  // defaults, and the next save replaces the file.
  loaded_ = true;
  st_ = State{};
  if (File.empty()) return;
  auto bytes = base::ReadFile(File);
  if (!bytes) return;
  // Decoding into a separate State keeps a file that fails halfway from leaving a half-filled st_.
  State fresh;
  if (base::DecodeJSONWith(*bytes, 0, [&](const base::Json& j) {
        if (!j.is_object()) throw base::JSONError("not an object");
        j.get_to(fresh);
      })) {
    return;
  }
  st_ = std::move(fresh);
}

// For callers that go on whether or not the file was written; Write has already logged the
// failure. SetPrefs calls Write itself because it has to undo.
void Manager::Save() { (void)Write(); }

base::Error Manager::Write() {
  if (File.empty()) return {};
  auto text = base::MarshalJSONIndent(base::Json(st_));
  if (!text) {
    base::LoggerOr(Log).Warn("updates: can't save", {{"error", text.error()}});
    return text.error();
  }
  auto slash = File.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = base::EnsureDir(File.substr(0, slash), 0750)) {
      base::LoggerOr(Log).Warn("updates: can't save", {{"error", err}});
      return err;
    }
  }
  if (auto err = base::WriteFileAtomic(File, *text, 0640)) {
    base::LoggerOr(Log).Warn("updates: can't save", {{"error", err}});
    return err;
  }
  return {};
}

// Changes memory only, so callers save afterwards. Past 100 events the oldest go: the 101st pushes
// out the first.
void Manager::Note(std::string_view kind, const std::string& text, std::initializer_list<base::Attr> attrs) {
  st_.Log.push_back(Event{Now().UTC(), std::string(kind), text});
  if (st_.Log.size() > kMaxEvents) st_.Log.erase(st_.Log.begin(), st_.Log.end() - kMaxEvents);
  std::vector<base::Attr> all;
  all.reserve(attrs.size() + 1);
  all.push_back({"kind", kind});
  all.insert(all.end(), attrs.begin(), attrs.end());
  bool warn = kind == "error" || kind == "failed" || kind == "rolled_back";
  base::LoggerOr(Log).LogAttrs(warn ? base::Level::kWarn : base::Level::kInfo, "updates: " + text, all);
}

bool Manager::Installing() const {
  return st_.Install && (st_.Install->State == "pending" || st_.Install->State == "installing");
}

void Manager::Settle() {
  if (!st_.Install) return;
  // The helper's word comes first: a failure it reports ends the install, and the time limit below
  // no longer applies.
  ReadHelper();
  if (!Installing()) return;
  auto& rec = *st_.Install;
  const std::string version = rec.Version;
  // Both directions must say "not newer", which means equal. Running 0.5.1 with a record for 0.5.0
  // passes the first test and fails the second, so it doesn't count as installed.
  if (semver::Compare(version, Current) <= 0 && semver::Compare(Current, version) <= 0) {
    rec.State = "installed";
    rec.Message.clear();
    rec.Updated = Now().UTC();
    st_.Back.reset();
    Note("installed", "Installed " + version, {{"version", version}});
    st_.Notes.clear();
    Save();
    return;
  }
  if (Now().Sub(rec.Updated) > kUnfinished) {
    rec.State = "failed";
    rec.Message = "It didn't finish installing.";
    rec.Updated = Now().UTC();
    Note("failed", "Didn't install " + version + ": it didn't finish", {{"version", version}});
    Save();
  }
}

void Manager::ReadHelper() {
  if (Mode != "deb" || !st_.Install) return;
  auto [status, ok] = Deb.Status();
  if (!ok) return;
  auto& rec = *st_.Install;
  if (rec.Version != status.Version) return;
  // Turns away a status left from an earlier request for the same version, with a second's
  // allowance between the two times.
  if (status.Requested.Before(rec.Started.Add(-std::chrono::seconds(1)))) return;
  // Reading the same status again ends here, so repeated calls add no events and don't rewrite the
  // file.
  if (status.State == rec.State && status.Message == rec.Message) return;
  bool changed = status.State != rec.State;
  rec.State = status.State;
  rec.Message = status.Message;
  rec.Updated = status.Updated.UTC();
  if (changed && status.State == "failed") {
    Note("failed", "Didn't install " + status.Version + ": " + status.Message, {{"version", status.Version}});
  } else if (changed && status.State == "rolled_back") {
    Note("rolled_back", "Went back to " + status.From + ": " + status.Message, {{"version", status.Version}});
  }
  Save();
}

// ---- The loop ----

base::Error Manager::Serve(std::stop_token stop) {
  {
    base::MutexLock lock(mu_);
    Load();
    {
      // Kicks are ignored until now. Here mu_ is held while kick_mu_ is taken, so code holding
      // kick_mu_ mustn't wait for mu_.
      base::MutexLock g(kick_mu_);
      kickable_ = true;
    }
    Settle();
  }
  base::Clock& c = base::ClockOr(clock);
  base::Duration delay = StartDelay > base::Duration::zero() ? StartDelay : kDefaultStartDelay;
  if (!c.Sleep(stop, std::min(delay, kForever))) return {};
  const base::Duration every = Every > base::Duration::zero() ? Every : kDefaultEvery;
  const base::Duration tick = Tick > base::Duration::zero() ? Tick : kDefaultTick;
  if (Prefs().Check) (void)Check(stop);
  base::MonoTime next = c.Mono() + tick;
  for (;;) {
    bool due = false;
    {
      base::MutexLock lock(mu_);
      due = st_.Prefs.Check && Now().Sub(st_.LastCheck) >= every;
    }
    if (due) (void)Check(stop);
    Step(stop);
    base::MutexLock lock(kick_mu_);
    c.WaitUntil(lock, kick_cv_, stop, next, [&]() NO_THREAD_SAFETY_ANALYSIS { return kicked_; });
    if (stop.stop_requested()) return {};
    // A kick leaves next alone, so the regular tick still comes when it was due.
    if (kicked_) {
      kicked_ = false;
    } else {
      // A ticker: the next tick keeps the period, and one missed while a
      // check ran is not made up.
      next += tick;
      // With a 60-second tick and next at 120, a check that ends at 270 moves next to 180, which
      // has passed, so it becomes 330.
      if (auto now = c.Mono(); next <= now) next = now + tick;
    }
  }
}

void Manager::Kick() {
  {
    base::MutexLock g(kick_mu_);
    if (!kickable_) return;
    kicked_ = true;
  }
  kick_cv_.NotifyAll();
}

base::Error Manager::Check(std::stop_token stop) {
  // One check at a time, and held to the end: mu_ is released between storing the feed and storing
  // its notes, and another check in that gap could pair one feed with another's notes.
  base::MutexLock check(check_mu_);
  // The feed and the release list share one limit.
  LimitedStop limit(stop, kFeedLimitTime);
  FetchResult got = ClientFor()->FetchChannel(limit.Token(), FeedAddress(), "");
  bool newer = false;
  std::string version;
  {
    base::MutexLock lock(mu_);
    Load();
    // Set for failures too, so Serve tries again after a full period and not at each tick. Latest
    // and Notes keep what the last good check found.
    st_.LastCheck = Now().UTC();
    if (got.Err) {
      // What people read: what happened and what to do, not the HTTP
      // client's own words.
      st_.LastError = CheckWords(FeedAddress(), got.Err);
      Note("error", "Couldn't check for updates: " + st_.LastError);
      Save();
      return got.Err;
    }
    if (!got.Channel.empty() && got.Channel != st_.Channel) {
      if (!st_.Channel.empty()) Note("settings", "Update channel: " + got.Channel);
      st_.Channel = got.Channel;
    }
    st_.LastError.clear();
    st_.Latest = got.Feed;
    version = got.Feed.Version;
    newer = semver::Compare(version, Current) > 0;
  }
  std::vector<Item> notes;
  if (newer) {
    // The feed's own items are the fallback: they stay when the release list is empty or Since
    // finds nothing in it. Without a newer version the notes end up empty.
    notes = got.Feed.Items;
    std::string url = Releases.empty() ? std::string(kCloudBase) + "releases.json" : Releases;
    auto releases = ClientFor()->Releases(limit.Token(), url);
    if (!releases.empty()) {
      auto since = Since(releases, Current, version);
      if (!since.empty()) notes = std::move(since);
    }
  }
  base::MutexLock lock(mu_);
  st_.Notes = std::move(notes);
  if (newer) {
    Note("check", "Tovanel " + version + " is ready (you have " + updates::Clean(Current) + ")", {{"latest", version}});
  } else {
    Note("check", "Up to date (" + updates::Clean(Current) + ")", {{"latest", version}});
  }
  Save();
  return {};
}

void Manager::Step(std::stop_token) {
  base::MutexLock lock(mu_);
  Load();
  ReadHelper();
  Decision d = Decide();
  if (d.Action != kActionInstall) return;
  if (auto err = Start(false, false)) {
    std::string version = st_.Latest ? st_.Latest->Version : "";
    Note("failed", "Couldn't start installing " + version + ": " + err.Message());
    Save();
  }
}

updates::Prefs Manager::Prefs() {
  base::MutexLock lock(mu_);
  Load();
  return st_.Prefs;
}

base::Error Manager::SetPrefs(const updates::Prefs& p) {
  if (p.Auto && !p.Check) return ErrAutoNeedsCheck;
  {
    base::MutexLock lock(mu_);
    Load();
    bool was_auto = st_.Prefs.Auto;
    bool was_check = st_.Prefs.Check;
    // A choice the file didn't take is no choice: the next start would
    // read the old one, so the settings and their events stay as they were.
    State was = st_;
    st_.Prefs = p;
    if (p.Auto != was_auto) {
      Note("settings", p.Auto ? "Automatic updates turned on" : "Automatic updates turned off");
    }
    if (p.Check != was_check) {
      Note("settings", p.Check ? "Daily update checks turned on" : "Daily update checks turned off");
    }
    if (base::Error err = Write()) {
      // Takes back the events noted above along with the settings.
      st_ = std::move(was);
      return err;
    }
  }
  // Called after mu_ is released; it wakes Serve, so the new settings are acted on without waiting
  // for the next tick.
  Kick();
  return {};
}

State Manager::Snapshot() {
  base::MutexLock lock(mu_);
  Load();
  return st_;
}

}  // namespace tovanel::updates
