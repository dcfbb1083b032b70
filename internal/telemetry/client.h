#pragma once
// Opt-in telemetry: the install report, a daily ping of counts, and error
// reports, sent to the cloud service only after the user said yes on the
// privacy page. The choice, an anonymous install id, the queue waiting to be
// sent and a log of what was sent live in telemetry.json (mode 0600).
//
//   auto c = telemetry::New(data_dir, version, log);
//   c->Info = [&] { return telemetry::Info{.Version = version, ...}; };
//   runner.Add([c](std::stop_token st) { return c->Serve(st); });
//   c->Change(true);                         // the privacy page's yes
//   c->Report({.Area = "stage", .Type = "log.error", .Message = "..."});
//
// One worker (Serve) owns all sending; Report never blocks and never takes
// the client's lock, so any thread may call it, a logging one included.
// Info and Counts run under the client's lock and must not call the client;
// Names runs without it.
//
// Locks, in this order: mu_ (the state), then wake_mu_ (the inbox and the
// wake-up flag).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/telemetry/post.h"

namespace tovanel::telemetry {

inline constexpr size_t kInboxSize = 64;
inline constexpr size_t kQueueSize = 50;
inline constexpr size_t kSentSize = 30;
inline constexpr size_t kNewErrorsPerHour = 10;
inline constexpr int64_t kMaxPages = 1000000;
inline constexpr auto kSendLimit = std::chrono::seconds(15);
inline constexpr std::string_view kUserAgent = "Tovanel-telemetry/1";

struct Info {
  std::string Version;       // version
  std::string OS;            // os
  std::string Arch;          // arch
  std::string Edition;       // edition
  std::string ConsoleModel;  // console_model
  std::string Firmware;      // firmware
};

struct Prefs {
  bool Asked = false;  // asked: the user has answered
  bool On = false;     // on: reports are on
};

// An error report, in memory only.
struct Report {
  std::string Source;  // "ui" or "engine"
  std::string Area;
  std::string Type;
  std::string Message;
  std::string Stack;
};

// One line of the sent log.
struct Sent {
  base::Time At;        // at, UTC
  std::string Kind;     // kind
  std::string Result;   // result, in words
  std::string Payload;  // payload, the JSON that was sent
};

// What the privacy page shows.
struct View {
  telemetry::Prefs Prefs;
  std::string InstallID;  // left out when empty
  int Waiting = 0;
  std::vector<telemetry::Sent> Sent;  // newest first
  bool Sending = false;

  std::string JSON() const;
};

// 16 lower-case hex digits identifying an error regardless of its numbers
// and its stack.
std::string Fingerprint(const Report& r);

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string File;  // the state file; empty keeps the state in memory
  std::string Base;  // the endpoint's base address; empty: the cloud service's
  std::optional<HTTPClient> HTTP;  // absent: 15 s per request
  std::shared_ptr<base::Logger> Log;
  bool Off = false;  // this build never sends
  std::function<telemetry::Info()> Info;
  std::function<std::map<std::string, int64_t>()> Counts;
  std::function<std::vector<std::string>()> Names;
  base::Clock* clock = nullptr;
  base::Duration Every{};  // worker period; zero or less: 30 s
  // Called after each pass of the worker, with no lock held (tests).
  std::function<void()> Passed;

  telemetry::Prefs Prefs() EXCLUDES(mu_);
  // Records an answer; without on, only that the user was asked.
  telemetry::Prefs Change(std::optional<bool> on) EXCLUDES(mu_);
  telemetry::View View() EXCLUDES(mu_);
  // Hands an error report to the worker; never blocks, never locks mu_.
  void Report(telemetry::Report r);
  // Whether reports are on, without a lock.
  bool On() const { return on_.load(); }
  // Counts one page of the web application opened.
  void CountView() EXCLUDES(mu_);

  // The worker; returns no error when stop comes.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);
  base::Error Run(std::stop_token stop) { return Serve(std::move(stop)); }

 private:
  struct Queued {
    std::string Kind;
    std::string Payload;
    std::string Key;
  };
  struct State {
    std::string InstallID;
    telemetry::Prefs Prefs;
    std::optional<base::Time> AskedAt;
    bool InstallSent = false;
    std::string LastPingDay;
    std::string PagesDay;
    int64_t Pages = 0;
    bool Running = false;
    std::deque<Queued> Queue;
    std::vector<telemetry::Sent> SentLog;
  };
  struct Outcome {
    std::string Result;
    bool Retry = false;
    bool Keep = false;  // cut by the worker's stop with reports on: try again next run
  };

  base::Clock& Clock() const { return base::ClockOr(clock); }
  base::Logger& Logger() const { return base::LoggerOr(Log); }
  void LoadLocked() REQUIRES(mu_);
  void SaveLocked() REQUIRES(mu_);
  void EnsureIDLocked() REQUIRES(mu_);
  void EnqueueLocked(Queued q) REQUIRES(mu_);
  telemetry::Info InfoLocked() REQUIRES(mu_);
  void DecideLocked() REQUIRES(mu_);
  void Take(telemetry::Report r, const std::vector<std::string>& names) EXCLUDES(mu_);
  void Pass(std::stop_token stop) EXCLUDES(mu_);
  Outcome Send(std::stop_token stop, const Queued& q);
  void LogSentLocked(const Queued& q, const std::string& result) REQUIRES(mu_);
  void Kick();
  std::string Host() const;

  base::Mutex mu_;  // before wake_mu_
  State st_ GUARDED_BY(mu_);
  bool loaded_ GUARDED_BY(mu_) = false;
  std::optional<std::stop_source> cancel_ GUARDED_BY(mu_);
  std::map<std::string, base::Time> folded_ GUARDED_BY(mu_);
  std::vector<base::Time> sent_at_ GUARDED_BY(mu_);
  base::Duration backoff_ GUARDED_BY(mu_){};
  std::optional<base::MonoTime> next_try_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;

  // Whether reports are on, readable without mu_: an error logged by code
  // running under mu_ (Info, Counts) reaches Report without a second lock.
  std::atomic<bool> on_{false};

  // Only inbox_ and kicked_ are read under it, and no other lock is taken
  // while it is held.
  base::Mutex wake_mu_;
  base::CondVar wake_;
  std::vector<telemetry::Report> inbox_ GUARDED_BY(wake_mu_);
  bool kicked_ GUARDED_BY(wake_mu_) = false;
};

// The engine's client: File is telemetry.json in data_dir; Base is
// TOVANEL_TELEMETRY_URL; when that is unset, a version that is empty, "dev"
// or "dirty" never sends.
std::shared_ptr<Client> New(const std::string& data_dir, std::string_view version, std::shared_ptr<base::Logger> log);

}  // namespace tovanel::telemetry
