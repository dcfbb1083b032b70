/*
 * Keeps the user's telemetry choice and a queue of JSON payloads in one state file, and posts the
 * queued items one at a time from a single worker. Reports from other threads land in an inbox;
 * the worker swaps it out, Take scrubs, folds and queues them, and Pass queues an install or ping
 * that is due, then sends from the front until the queue is empty or a retry is pending. State is
 * loaded on first use under mu_. A change of the choice wakes the worker, and a no also empties
 * the queue and stops the send in flight.
 */
#include "internal/telemetry/client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/platform.h"
#include "internal/base/text.h"
#include "internal/telemetry/scrub.h"

namespace tovanel::telemetry {
namespace {

constexpr auto kHour = std::chrono::hours(1);
constexpr auto kDefaultEvery = std::chrono::seconds(30);

std::string Day(const base::Time& t) { return t.Local().Format("2006-01-02"); }

// s cut to at most n bytes, backing off to the last whole character.
std::string CutBytes(std::string s, size_t n) {
  if (s.size() <= n) return s;
  // The early return leaves s[n] a real byte. In UTF-8 a continuation byte has the top bits 10, so
  // a cut inside a character steps back to its lead byte and drops the whole character: "a" plus a
  // two-byte letter, cut at 2, gives "a".
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

std::string CleanArea(std::string_view a) {
  std::string out;
  for (char c : a) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out.push_back(c);
    }
  }
  // What is left is plain ASCII, so this cuts at exactly 40 characters. "a b/c" has become "abc"
  // by now, and an area with no allowed character is empty.
  return CutBytes(std::move(out), 40);
}

std::string NewUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, the version and
  // variant marks of a random UUID. A byte 6 of 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

// A payload's JSON: keys sorted (nlohmann's plain json keeps them in a map).
std::string Marshal(const nlohmann::json& j) { return base::MarshalJSON(base::Json(j)).value_or("{}"); }

// Used for both the state file and the page's view. The payload is parsed again so that it is
// nested as JSON rather than as an escaped string; one that doesn't parse becomes null.
base::Json SentJSON(const Sent& s) {
  base::Json j;
  j["at"] = s.At.UTC().FormatRFC3339Nano();
  j["kind"] = s.Kind;
  j["result"] = s.Result;
  auto p = base::ParseJSON(s.Payload);
  j["payload"] = p ? *p : base::Json(nullptr);
  return j;
}

}  // namespace

// Each run of digits becomes one N, so "after 3 s" and "after 12 s" give the same text, and the
// first 8 bytes of its SHA-256 give the 16 digits. The bars keep the fields apart: area "ab" with
// type "c" must not match area "a" with type "bc". Take compares these values to fold repeats.
std::string Fingerprint(const Report& r) {
  std::string msg;
  for (size_t i = 0; i < r.Message.size(); ++i) {
    if (r.Message[i] >= '0' && r.Message[i] <= '9') {
      msg.push_back('N');
      while (i + 1 < r.Message.size() && r.Message[i + 1] >= '0' && r.Message[i + 1] <= '9') ++i;
    } else {
      msg.push_back(r.Message[i]);
    }
  }
  std::string in = r.Source + "|" + r.Area + "|" + r.Type + "|" + msg;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.data(), in.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// base::Json keeps keys in the order they are added, so the order of these lines is the order of
// the output.
std::string View::JSON() const {
  base::Json j;
  j["asked"] = Prefs.Asked;
  j["on"] = Prefs.On;
  if (!InstallID.empty()) j["install_id"] = InstallID;
  j["waiting"] = Waiting;
  j["sent"] = base::Json::array();
  for (const auto& s : Sent) j["sent"].push_back(SentJSON(s));
  j["sending"] = Sending;
  return base::MarshalJSON(j).value_or("{}");
}

Client::Client() = default;

Client::~Client() = default;

// Cuts the scheme, then the path, then anything up to the last @. The result goes into texts that
// are logged and shown, so user details in the address stay out of them; a port is kept.
std::string Client::Host() const {
  std::string_view b = Base.empty() ? kServiceBase : std::string_view(Base);
  if (size_t s = b.find("://"); s != std::string_view::npos) b.remove_prefix(s + 3);
  b = b.substr(0, b.find('/'));
  if (size_t at = b.rfind('@'); at != std::string_view::npos) b.remove_prefix(at + 1);
  return std::string(b);
}

void Client::LoadLocked() {
  if (loaded_) return;
  // Set before the read, so a missing or unreadable file is not tried again and the defaults,
  // reports off, stand for the life of the client.
  loaded_ = true;
  if (File.empty()) return;
  auto text = base::ReadFile(File, 4 << 20);
  if (!text) return;
  // Filled apart from st_ and moved over only when the whole text has decoded, so a failure
  // halfway can't leave a mix of old and new state.
  State s;
  base::Error err = base::DecodeJSONWith(*text, 0, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError("not an object");
    auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
    s.InstallID = str("install_id");
    if (j.contains("prefs") && j["prefs"].is_object()) {
      s.Prefs.Asked = j["prefs"].value("asked", false);
      s.Prefs.On = j["prefs"].value("on", false);
    }
    if (auto at = str("asked_at"); !at.empty()) {
      if (auto t = base::ParseRFC3339(at)) s.AskedAt = *t;
    }
    s.InstallSent = j.value("install_sent", false);
    s.LastPingDay = str("last_ping_day");
    s.PagesDay = str("pages_day");
    s.Pages = j.value("pages", int64_t{0});
    s.Running = j.value("running", false);
    if (j.contains("queue") && j["queue"].is_array()) {
      for (const auto& q : j["queue"]) {
        if (!q.is_object() || !q.contains("payload")) continue;
        Queued item{q.value("kind", ""), base::MarshalJSON(q["payload"]).value_or("{}"), q.value("key", "")};
        s.Queue.push_back(std::move(item));
      }
    }
    if (j.contains("sent") && j["sent"].is_array()) {
      for (const auto& e : j["sent"]) {
        if (!e.is_object()) continue;
        telemetry::Sent line;
        if (auto t = base::ParseRFC3339(e.value("at", ""))) line.At = *t;
        line.Kind = e.value("kind", "");
        line.Result = e.value("result", "");
        if (e.contains("payload")) line.Payload = base::MarshalJSON(e["payload"]).value_or("");
        s.SentLog.push_back(std::move(line));
      }
    }
  });
  if (err) {
    Logger().Debug("telemetry: unreadable state, starting over", {{"error", err}});
    return;
  }
  st_ = std::move(s);
  // Report looks only at on_, so until the state has been loaded here or an answer given in
  // Change, reports are dropped.
  on_.store(st_.Prefs.On);
}

// Fields that are empty, zero or false are mostly left out, and LoadLocked reads a missing one as
// that same default; a new field needs both sides. A failed write is only logged, and the state in
// memory goes on being used.
void Client::SaveLocked() {
  if (File.empty()) return;
  base::Json j;
  if (!st_.InstallID.empty()) j["install_id"] = st_.InstallID;
  j["prefs"] = base::Json::object();
  j["prefs"]["asked"] = st_.Prefs.Asked;
  j["prefs"]["on"] = st_.Prefs.On;
  if (st_.AskedAt) j["asked_at"] = st_.AskedAt->UTC().FormatRFC3339Nano();
  if (st_.InstallSent) j["install_sent"] = true;
  if (!st_.LastPingDay.empty()) j["last_ping_day"] = st_.LastPingDay;
  if (!st_.PagesDay.empty()) j["pages_day"] = st_.PagesDay;
  if (st_.Pages != 0) j["pages"] = st_.Pages;
  if (st_.Running) j["running"] = true;
  if (!st_.Queue.empty()) {
    j["queue"] = base::Json::array();
    for (const auto& q : st_.Queue) {
      base::Json e;
      e["kind"] = q.Kind;
      auto p = base::ParseJSON(q.Payload);
      e["payload"] = p ? *p : base::Json::object();
      if (!q.Key.empty()) e["key"] = q.Key;
      j["queue"].push_back(std::move(e));
    }
  }
  if (!st_.SentLog.empty()) {
    j["sent"] = base::Json::array();
    for (const auto& s : st_.SentLog) j["sent"].push_back(SentJSON(s));
  }
  auto text = base::MarshalJSONIndent(j, "  ");
  base::Error err = text ? base::WriteFileAtomic(File, *text + "\n", 0600) : text.error();
  if (err) Logger().Debug("telemetry: can't save", {{"error", err}});
}

// NewUUID gives an empty string when no random bytes can be had, so the id stays empty and the
// next call tries again.
void Client::EnsureIDLocked() {
  if (st_.InstallID.empty()) st_.InstallID = NewUUID();
}

telemetry::Info Client::InfoLocked() {
  telemetry::Info in;
  if (Info) in = Info();
  // OS and Arch are filled as a pair: an empty OS replaces the Arch too, whatever Info put there.
  if (in.OS.empty()) {
    in.OS = std::string(base::BuildOS());
    in.Arch = std::string(base::BuildArch());
  }
  return in;
}

// At the limit the oldest item goes, not the new one. The save also writes whatever else the
// caller has changed in st_ just before.
void Client::EnqueueLocked(Queued q) {
  st_.Queue.push_back(std::move(q));
  while (st_.Queue.size() > kQueueSize) st_.Queue.pop_front();
  SaveLocked();
}

namespace {

nlohmann::json BaseFields(const std::string& id, const Info& in) {
  nlohmann::json j;
  j["install_id"] = id;
  j["version"] = in.Version;
  j["os"] = in.OS;
  j["arch"] = in.Arch;
  j["edition"] = in.Edition;
  j["console_model"] = in.ConsoleModel;
  j["firmware"] = in.Firmware;
  return j;
}

}  // namespace

// Queues at most one item a call: the install first, and the day's ping only once the install is
// queued or sent. The checks on the queue stop a second copy while the first waits for a retry.
void Client::DecideLocked() {
  if (!st_.Prefs.On) return;
  EnsureIDLocked();
  auto queued = [&](std::string_view kind) REQUIRES(mu_) {
    return std::any_of(st_.Queue.begin(), st_.Queue.end(), [&](const Queued& q) { return q.Kind == kind; });
  };
  std::string today = Day(Clock().Now());
  if (!st_.InstallSent && !queued("install")) {
    EnqueueLocked({"install", Marshal(BaseFields(st_.InstallID, InfoLocked())), ""});
  } else if (today != st_.LastPingDay && !queued("ping")) {
    std::map<std::string, int64_t> counts;
    if (Counts) {
      try {
        counts = Counts();
      } catch (...) {
        // A failing collaborator leaves the ping with what it has.
      }
    }
    int64_t pages = 0;
    // The days are year-month-day text, so comparing strings compares dates. Pages opened after
    // yesterday's ping have a PagesDay equal to LastPingDay and go into today's ping; a count from
    // before the last ping is left out.
    if (st_.PagesDay == today || (!st_.PagesDay.empty() && st_.PagesDay >= st_.LastPingDay)) pages = st_.Pages;
    counts["pages_opened"] = pages;
    st_.Pages = 0;
    st_.PagesDay = today;
    // The day is marked when the ping is queued, not when it is sent, so a refused ping is not
    // made again that day.
    st_.LastPingDay = today;
    nlohmann::json j = BaseFields(st_.InstallID, InfoLocked());
    j["day"] = today;
    j["counts"] = counts;
    EnqueueLocked({"ping", Marshal(j), ""});
  }
}

telemetry::Prefs Client::Prefs() {
  base::MutexLock lock(mu_);
  LoadLocked();
  return st_.Prefs;
}

telemetry::Prefs Client::Change(std::optional<bool> on) {
  telemetry::Prefs p;
  {
    base::MutexLock lock(mu_);
    LoadLocked();
    // Only the first answer sets the time; later changes of mind keep it.
    if (!st_.Prefs.Asked) st_.AskedAt = Clock().Now().UTC();
    st_.Prefs.Asked = true;
    if (on) st_.Prefs.On = *on;
    on_.store(st_.Prefs.On);
    // A no takes effect at once: waiting items are dropped, the send in flight is told to stop,
    // and folded_ is emptied so that an error seen before can be queued as new after a later yes.
    // The install id stays.
    if (!st_.Prefs.On) {
      st_.Queue.clear();
      if (cancel_) cancel_->request_stop();
      st_.Pages = 0;
      folded_.clear();
    }
    // The mark of a running worker is kept only while reports are on. Setting it here, and not
    // just in Serve, lets a crash be noticed when the yes came after the start.
    st_.Running = st_.Prefs.On && running_;
    if (st_.Prefs.On) EnsureIDLocked();
    SaveLocked();
    p = st_.Prefs;
  }
  Kick();
  return p;
}

telemetry::View Client::View() {
  base::MutexLock lock(mu_);
  LoadLocked();
  telemetry::View v;
  v.Prefs = st_.Prefs;
  v.InstallID = st_.InstallID;
  v.Waiting = static_cast<int>(st_.Queue.size());
  v.Sent.assign(st_.SentLog.rbegin(), st_.SentLog.rend());
  v.Sending = !Off;
  return v;
}

void Client::Report(telemetry::Report r) {
  if (!on_.load()) return;
  {
    base::MutexLock lock(wake_mu_);
    // A full inbox drops the new report instead of waiting, which keeps the caller from blocking.
    if (inbox_.size() >= kInboxSize) return;
    inbox_.push_back(std::move(r));
  }
  wake_.NotifyAll();
}

// Starts again from 0 on a new day. Nothing is saved here, so the count reaches the file only with
// the next save made for another reason.
void Client::CountView() {
  base::MutexLock lock(mu_);
  LoadLocked();
  if (!st_.Prefs.On) return;
  std::string today = Day(Clock().Now());
  if (st_.PagesDay != today) {
    st_.PagesDay = today;
    st_.Pages = 0;
  }
  if (st_.Pages < kMaxPages) ++st_.Pages;
}

void Client::Kick() {
  {
    base::MutexLock lock(wake_mu_);
    kicked_ = true;
  }
  wake_.NotifyAll();
}

// Scrubs before cutting, so Scrub sees the whole text and not one cut mid-word, and takes the
// fingerprint last, from the cleaned fields. Runs on the worker with mu_ free until the state is
// needed.
void Client::Take(telemetry::Report r, const std::vector<std::string>& names) {
  r.Source = r.Source == "ui" ? "ui" : "engine";
  r.Area = CleanArea(r.Area);
  r.Type = CutBytes(Scrub(r.Type, names), 100);
  r.Message = CutBytes(Scrub(r.Message, names), 1000);
  r.Stack = CutBytes(Scrub(r.Stack, names), 6000);
  std::string fp = Fingerprint(r);

  base::MutexLock lock(mu_);
  LoadLocked();
  if (!st_.Prefs.On) return;
  base::Time now = Clock().Now();
  // The hour runs from the first sighting, since repeats don't renew the time. After it, the same
  // error counts as new.
  std::erase_if(folded_, [&](const auto& kv) { return now.Sub(kv.second) > kHour; });
  if (folded_.contains(fp)) {
    // A repeat of an error still in the queue only raises that item's count and keeps its first
    // message. When the item has already gone, the repeat is dropped.
    for (auto& q : st_.Queue) {
      if (q.Key != fp) continue;
      auto j = base::ParseJSON(q.Payload);
      if (j && j->is_object() && j->contains("error") && (*j)["error"].is_object()) {
        auto& e = (*j)["error"];
        int64_t n = e.contains("count") && e["count"].is_number_integer() ? e["count"].get<int64_t>() : 0;
        e["count"] = n + 1;
        q.Payload = base::MarshalJSON(*j).value_or(q.Payload);
        SaveLocked();
      }
      break;
    }
    return;
  }
  std::erase_if(sent_at_, [&](const base::Time& t) { return now.Sub(t) > kHour; });
  // Past the limit the error is dropped without a mark in folded_, so it can still be queued once
  // an older entry is over an hour old.
  if (sent_at_.size() >= kNewErrorsPerHour) return;
  sent_at_.push_back(now);
  folded_[fp] = now;
  EnsureIDLocked();
  nlohmann::json j = BaseFields(st_.InstallID, InfoLocked());
  j["error"] = {{"area", r.Area}, {"count", 1},         {"message", r.Message},
                {"source", r.Source}, {"stack", r.Stack}, {"type", r.Type}};
  EnqueueLocked({"error", Marshal(j), fp});
}

// Turns one request into a result text and a choice between retrying and dropping. It runs without
// mu_, so a slow service doesn't hold up the other methods.
Client::Outcome Client::Send(std::stop_token stop, const Queued& q) {
  if (Off) return {"not sent: this build doesn't send", false, false};
  std::string url = TrimSlashes(Base.empty() ? kServiceBase : std::string_view(Base)) + "/v1/telemetry/" + q.Kind;
  HTTPClient http = HTTP.value_or(HTTPClient{});
  auto got = Post(stop, http, url, {"Content-Type: application/json", "User-Agent: " + std::string(kUserAgent)},
                  q.Payload, 4096, kSendLimit);
  std::string host = Host();
  if (!got) {
    if (base::Is(got.error(), ErrRequest)) return {"not sent", false, false};
    // Pass compares against this exact text, so the two must change together.
    if (Stopped(got.error())) return {"not sent: turned off", false, false};
    Logger().Debug("telemetry: offline, will try again", {{"error", got.error()}});
    return {"waiting: couldn't reach " + host, true, false};
  }
  int code = got->Status;
  if (code >= 200 && code <= 299) return {"sent", false, false};
  // For an install or a ping, 429 means the service has it already, so it is done. For an error,
  // 429 means wait, the same as a 5xx. Other codes, such as 400, drop the item.
  if (code == 429 && q.Kind != "error") return {"sent (already counted)", false, false};
  if (code == 429 || code >= 500) return {"waiting: " + host + " said " + std::to_string(code), true, false};
  return {"not sent: " + host + " said " + std::to_string(code), false, false};
}

// A retry with the same payload replaces the last line, so ten failed tries of one install show as
// one line. A report whose count has grown since has a new payload and gets its own line.
void Client::LogSentLocked(const Queued& q, const std::string& result) {
  if (!st_.SentLog.empty() && st_.SentLog.back().Payload == q.Payload) st_.SentLog.pop_back();
  st_.SentLog.push_back({Clock().Now().UTC(), q.Kind, result, q.Payload});
  if (st_.SentLog.size() > kSentSize) st_.SentLog.erase(st_.SentLog.begin(), st_.SentLog.end() - kSentSize);
}

void Client::Pass(std::stop_token stop) {
  {
    base::MutexLock lock(mu_);
    LoadLocked();
    DecideLocked();
  }
  for (;;) {
    if (stop.stop_requested()) return;
    Queued item;
    std::stop_source send;
    {
      base::MutexLock lock(mu_);
      if (st_.Queue.empty()) return;
      // The wait holds for the whole queue: while the front item backs off, those behind it wait
      // too.
      if (next_try_ && Clock().Mono() < *next_try_) return;
      item = st_.Queue.front();
      if (!st_.Prefs.On) {
        st_.Queue.pop_front();
        SaveLocked();
        continue;
      }
      // The copy shares its stop state with send, so Change can cut the request while mu_ is free.
      cancel_ = send;
    }
    Outcome out;
    {
      // The worker's stop cuts the send too.
      std::stop_callback also(stop, [&send] { send.request_stop(); });
      out = Send(send.get_token(), item);
    }
    base::MutexLock lock(mu_);
    cancel_.reset();
    if (out.Result == "not sent: turned off" && stop.stop_requested() && st_.Prefs.On) {
      // The engine is stopping, not the user: the item stays saved in the
      // queue and goes out on the next run.
      return;
    }
    // Change may have emptied the queue during the send. Then the item must be neither retried nor
    // popped, since the front is no longer this one.
    bool unchanged = !st_.Queue.empty() && st_.Queue.front().Payload == item.Payload;
    LogSentLocked(item, out.Result);
    if (out.Retry && unchanged) {
      // Waits 1, 2, 4 and so on up to 64 minutes: 32 is still under the hour and doubles once
      // more, 64 is not. Any result that isn't retried resets it.
      if (backoff_ == base::Duration::zero()) {
        backoff_ = std::chrono::minutes(1);
      } else if (backoff_ < kHour) {
        backoff_ *= 2;
      }
      next_try_ = Clock().Mono() + backoff_;
      SaveLocked();
      return;
    }
    backoff_ = base::Duration::zero();
    next_try_.reset();
    if (unchanged) st_.Queue.pop_front();
    // Both "sent" and "sent (already counted)" pass this test, and "not sent" doesn't. A build
    // that doesn't send also sets the flag, or DecideLocked would queue a new install on every
    // pass.
    if ((item.Kind == "install" && out.Result.starts_with("sent")) || Off) st_.InstallSent = true;
    SaveLocked();
  }
}

base::Error Client::Serve(std::stop_token stop) {
  bool unclean = false;
  {
    base::MutexLock lock(mu_);
    LoadLocked();
    unclean = st_.Running;
    running_ = true;
    // With reports off and no old mark there is nothing to write, so a fresh install gets no state
    // file before an answer.
    if (st_.Running || st_.Prefs.On) {
      st_.Running = st_.Prefs.On;
      SaveLocked();
    }
  }
  if (unclean) {
    // Dropped by Report when reports are off. It goes through the inbox like others, so it is
    // queued after the first pass.
    Report({"engine", "engine", "unclean exit", "Tovanel stopped unexpectedly the last time it ran", ""});
  }
  base::Duration every = Every > base::Duration::zero() ? Every : base::Duration(kDefaultEvery);
  base::Clock& c = Clock();
  Pass(stop);
  if (Passed) Passed();
  base::MonoTime due = c.Mono() + every;
  while (!stop.stop_requested()) {
    std::vector<telemetry::Report> batch;
    {
      base::MutexLock lock(wake_mu_);
      c.WaitUntil(lock, wake_, stop, due, [&]() NO_THREAD_SAFETY_ANALYSIS { return kicked_ || !inbox_.empty(); });
      if (stop.stop_requested()) break;
      batch.swap(inbox_);
      kicked_ = false;
    }
    // Moved only once it has passed, so frequent reports and kicks don't put off the periodic
    // pass.
    if (c.Mono() >= due) due = c.Mono() + every;
    if (!batch.empty()) {
      std::vector<std::string> names;
      if (Names) {
        try {
          names = Names();
        } catch (...) {
          // Scrubbed without learned names rather than not at all.
        }
      }
      for (auto& r : batch) Take(std::move(r), names);
    }
    Pass(stop);
    if (Passed) Passed();
  }
  // A mark still in the file at the next start means this point was never reached, which Serve
  // takes as an unclean exit.
  base::MutexLock lock(mu_);
  running_ = false;
  if (st_.Running) {
    st_.Running = false;
    SaveLocked();
  }
  return {};
}

std::shared_ptr<Client> New(const std::string& data_dir, std::string_view version, std::shared_ptr<base::Logger> log) {
  auto c = std::make_shared<Client>();
  c->File = data_dir + "/telemetry.json";
  const char* url = std::getenv("TOVANEL_TELEMETRY_URL");
  c->Base = url != nullptr ? url : "";
  c->Log = std::move(log);
  // The version matters only when the variable is unset, so a development build can send to an
  // address given on purpose.
  if (url == nullptr) {
    c->Off = version.empty() || version == "dev" || version.find("dirty") != std::string_view::npos;
  }
  return c;
}

}  // namespace tovanel::telemetry
