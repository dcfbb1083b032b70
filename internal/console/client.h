#pragma once
// The engine's request/response link to the console's OSC port.
//
// One connected UDP socket per client, made on the first send and made again
// after a failure; one exchange at a time. Get reads one parameter, Set writes
// one (no answer awaited), Request carries any other single exchange and
// Identity asks who the console is.
//
//   console::Client c{.Addr = "192.168.1.20:2223"};
//   auto v = c.Get(ctx, "/ch/1/fdr");          // Value{Raw = -6.0f, Display = "-6.0"}
//   auto sent = c.Set("/ch/1/fdr", std::string("-oo"), *v);  // sends ,f -144

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/console/context.h"
#include "internal/osc/osc.h"
#include "internal/wing/wing.h"

namespace tovanel::console {

struct Backup;
struct RestoreResult;

// A parameter's value as the console gave it.
struct Value {
  // JSON `raw`: a 32-bit float, a 32-bit integer, a text, or another
  // argument as decoded.
  osc::Value Raw{};
  // JSON `display` (left out when empty): the console's own display text.
  std::string Display{};

  // The value as text: floats shortest and never in exponent form, integers
  // in decimal, text unchanged. Display plays no part.
  std::string String() const;

  friend bool operator==(const Value&, const Value&) = default;
};

// {"raw": ..., "display": ...}: raw as a number, text, true/false or null
// (a float32 at its own width), display left out when empty.
void to_json(base::Json& j, const Value& v);

// The console was not reachable at all.
struct UnreachableError {
  std::string Addr{};
  base::Error Err{};
  std::string Message() const { return "console " + Addr + ": " + Err.Message(); }
};

inline const base::Error ErrNoReply = base::NewError("console: no reply");
inline const base::Error ErrReadOnly =
    base::NewError("console: read-only: this is the live console, and a show is open");

// True when err is, or wraps, ErrNoReply, an UnreachableError or a network
// error of the socket layer; false for an ended context and for the
// console's own error answers.
bool Unreachable(const base::Error& err);

// Progress of a capture (the node about to be read) and of a restore (index
// and total before each dump, then total and total).
using BackupProgress = std::function<void(std::string_view path)>;
using RestoreProgress = std::function<void(size_t index, size_t total)>;

// The error of a list of writes that stopped after some of them went out:
// the messages sent, in order, beside what stopped the rest. Its text is
// Err's; base::As finds it, base::Is sees through to Err.
struct PartSentError {
  std::vector<osc::Message> Sent{};
  base::Error Err{};

  std::string Message() const { return Err.Message(); }
  // The error carrying this record, wrapping Err.
  base::Error Make() const { return base::MakeError(*this, Err); }
};

class Client {
 public:
  // The console's OSC endpoint, host:port.
  std::string Addr;
  // How long one attempt of an exchange waits; zero means 0.5 s, written
  // here on the first exchange.
  base::Duration Timeout{0};
  // Refuse every message that is not a read.
  bool ReadOnly = false;
  // Receives the client's one log line ("console: making a new socket");
  // none logs nowhere.
  std::shared_ptr<base::Logger> Log;
  // Where a backup's time comes from; nullptr is the system clock.
  base::Clock* clock = nullptr;

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads one parameter. The console's error answer comes back as an error
  // ("console: /ch/1/fdr: BUFFER OVERFLOW"), never as a value.
  base::Result<Value> Get(const Context& ctx, std::string_view path);

  // Writes one parameter, converting value to the kind of current.Raw: the
  // message sent, or why it couldn't be made or sent. Nothing is awaited.
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value, const Value& current);

  // One write of SetMany: the value, converted to the kind of *Current.
  // Converted says To is already what ConvertAt makes of it against
  // *Current (the caller checked the list's types before sending any), so
  // it goes as it is.
  struct Write {
    std::string_view Path;
    osc::Value To;
    const Value* Current = nullptr;
    bool Converted = false;
  };
  // Writes each in order as Set would, several to a system call (sendmmsg),
  // so the writes of one change reach the console together: the messages
  // sent. Stops at the first that can't be converted or sent, with that
  // one's error; when some went out before it, the error carries their
  // messages (PartSentError).
  base::Result<std::vector<osc::Message>> SetMany(std::span<const Write> writes);

  // One raw exchange: the first datagram at expect, or the console's error
  // answer at "/*", returned undigested.
  base::Result<osc::Message> Request(const Context& ctx, std::string_view expect, const osc::Message& msg);

  // The console's name, a blank and its serial number.
  base::Result<std::string> Identity(const Context& ctx);
  // The console's parsed identity.
  base::Result<wing::Identity> IdentityRecord(const Context& ctx);

  // The host part of Addr (Addr itself when it has no port).
  std::string Host() const;

  // Closes the socket; the next send makes a new one.
  base::Error Close();

  // Reads the console into a new backup named name.
  base::Result<Backup> TakeBackup(const Context& ctx, std::string_view name, const BackupProgress& progress = {});

  // Writes every node dump of b back. The result comes back together with an
  // error too: the context's, or one that says how many dumps failed.
  std::pair<RestoreResult, base::Error> RestoreBackup(const Context& ctx, const Backup& b,
                                                      const RestoreProgress& progress = {});

 private:
  struct Impl;
  // One exchange. fresh: first discard whatever already waits on the socket,
  // so only an answer to this very request counts.
  base::Result<osc::Message> exchange(const Context& ctx, std::string_view expect, const osc::Message& msg, bool fresh);
  base::Error backupNode(const Context& ctx, const std::string& path, Backup& b, const BackupProgress& progress);
  base::Error backupChildren(const Context& ctx, const std::string& path, Backup& b, const BackupProgress& progress);
  base::Result<std::vector<std::string>> children(const Context& ctx, const std::string& path);
  void readDevices(const Context& ctx, Backup& b);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tovanel::console
