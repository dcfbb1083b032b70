// The console tree reader.

#include "internal/state/reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/state/internal.h"
#include "internal/wing/wing.h"

namespace tovanel::state {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDefaultTimeout = 500ms;
constexpr base::Duration kDefaultMinInterval = 5ms;
constexpr int kDefaultMaxDepth = 10;
constexpr int kReceiveBuffer = 1 << 20;
constexpr size_t kMaxDatagram = 65536;
constexpr int kAttempts = 2;
constexpr int kMaxResends = 8;
constexpr base::Duration kFirstResendWait = 20ms;

const base::Error ErrNoReply = base::NewError("no reply");

osc::Message bareRead(const std::string& path) { return osc::Message{path, "", {}}; }

bool isDumpRequest(const osc::Message& m) {
  if (m.Args.size() != 1 || m.Tags != "s") return false;
  const auto* s = std::get_if<std::string>(&m.Args[0]);
  return s != nullptr && *s == "*";
}

// Two or more arguments, all texts: the names of a node's children.
bool isListing(const osc::Message& m) {
  if (m.Tags.size() < 2 || m.Tags.find_first_not_of('s') != std::string::npos) return false;
  for (const auto& a : m.Args) {
    if (!std::holds_alternative<std::string>(a)) return false;
  }
  return m.Args.size() == m.Tags.size();
}

std::vector<std::string> names(const osc::Message& m) {
  std::vector<std::string> out;
  out.reserve(m.Args.size());
  for (const auto& a : m.Args) out.push_back(std::get<std::string>(a));
  return out;
}

// The text of a first argument, when it is one.
const std::string* firstText(const osc::Message& m) {
  if (m.Args.empty()) return nullptr;
  return std::get_if<std::string>(&m.Args[0]);
}

// A name the console may give as a node's only child.
bool nameLike(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string child(std::string_view node, std::string_view name) {
  while (!node.empty() && node.back() == '/') node.remove_suffix(1);
  std::string out;
  out.reserve(node.size() + 1 + name.size());
  out.append(node);
  out.push_back('/');
  out.append(name);
  return out;
}

base::Error consoleError(const std::string& text) { return base::Errorf("console error {}", base::Quote(text)); }

base::Result<base::Endpoint> resolveIPv4(std::stop_token stop, std::string_view hostport) {
  auto all = base::ResolveAll(base::Context(std::move(stop)), hostport);
  if (!all) return std::unexpected(all.error());
  for (const auto& e : *all) {
    if (e.IsV4()) return e;
  }
  return std::unexpected(base::Errorf("address {}: no IPv4 address", hostport));
}

}  // namespace

struct Reader::Run {
  std::stop_token stop;
  const ValueFunc* fn = nullptr;
  base::Clock* clock = nullptr;
  base::UdpSocket conn;
  std::vector<std::byte> buf;
  int values = 0;
};

std::pair<ReadReport, base::Error> Reader::Read(std::stop_token stop, std::string_view root, const ValueFunc& fn) {
  if (Timeout <= base::Duration::zero()) Timeout = kDefaultTimeout;
  if (MinInterval <= base::Duration::zero()) MinInterval = kDefaultMinInterval;
  if (MaxDepth <= 0) MaxDepth = kDefaultMaxDepth;

  Run run;
  run.stop = stop;
  run.fn = &fn;
  run.clock = &base::ClockOr(clock);
  if (!send_) {
    auto addr = resolveIPv4(stop, Upstream);
    if (!addr) return {ReadReport{}, addr.error()};
    auto conn = base::UdpSocket::Dial(*addr);
    if (!conn) return {ReadReport{}, conn.error()};
    run.conn = std::move(*conn);
    int size = kReceiveBuffer;
    (void)::setsockopt(run.conn.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  run.buf.resize(kMaxDatagram);
  requests_ = 0;
  errors_.clear();
  base::MonoTime start = run.clock->Mono();

  base::Error err = walk(run, std::string(root), 0, nullptr);

  ReadReport report{.Values = run.values,
                    .Requests = requests_,
                    .Errors = errors_,
                    .Duration = run.clock->Since(start)};
  return {std::move(report), err};
}

base::Error Reader::walk(Run& run, const std::string& path, int level, const osc::Message* reply) {
  if (level > MaxDepth) return {};
  osc::Message got;
  if (reply == nullptr) {
    auto q = query(run, bareRead(path));
    if (!q) return fail(run, path, q.error());
    if (auto text = wing::ErrorReply(*q)) return fail(run, path, consoleError(*text));
    got = std::move(*q);
    reply = &got;
  }
  if (isListing(*reply)) return walkNode(run, path, level, names(*reply));
  value(run, path, *reply);
  return {};
}

base::Error Reader::walkNode(Run& run, const std::string& path, int level, std::span<const std::string> listed) {
  if (path == "/") return split(run, path, level, listed);
  auto q = query(run, wing::BulkRequest(path));
  if (!q) {
    if (run.stop.stop_requested()) return base::ErrStopped;
    return split(run, path, level, listed);
  }
  // An error answer ("BUFFER OVERFLOW" or another) falls through to the
  // child-by-child read below, as every other unusable answer does.
  if (!wing::ErrorReply(*q) && q->Address == path && q->Args.size() == 1) {
    if (const auto* text = std::get_if<std::string>(&q->Args[0])) {
      auto entries = wing::ParseBulk(*text);
      if (!entries.empty()) {
        std::string base = path;
        while (!base.empty() && base.back() == '/') base.pop_back();
        std::unordered_set<std::string> covered;
        for (auto& e : entries) {
          std::string p = base + "/" + e.Key;
          Any v = std::holds_alternative<double>(e.Value) ? Any(std::get<double>(e.Value))
                                                          : Any(std::move(std::get<std::string>(e.Value)));
          ++run.values;
          (*run.fn)(p, v, std::string());
          covered.insert(e.Key.substr(0, e.Key.find('/')));
        }
        std::vector<std::string> kept;
        for (const auto& n : listed) {
          if (covered.contains(n)) continue;
          if (n.starts_with('$') && covered.contains(n.substr(1))) continue;
          kept.push_back(n);
        }
        return split(run, path, level, kept);
      }
    }
  }
  return split(run, path, level, listed);
}

base::Error Reader::split(Run& run, const std::string& path, int level, std::span<const std::string> listed) {
  for (const auto& name : listed) {
    if (run.stop.stop_requested()) return base::ErrStopped;
    std::string p = child(path, name);
    auto q = query(run, bareRead(p));
    base::Error err;
    if (!q) {
      err = q.error();
    } else if (auto text = wing::ErrorReply(*q)) {
      err = consoleError(*text);
    }
    if (err) {
      if (auto stopped = fail(run, p, err)) return stopped;
      continue;
    }
    if (isListing(*q)) {
      if (auto e = walk(run, p, level + 1, &*q)) return e;
      continue;
    }
    if (singleChild(run, p, *q)) {
      // A node whose only child is named by a single text. Beyond the
      // deepest level it is not read further, as any other node there: a
      // console (or a fake one) naming ever deeper single children must not
      // drive the walk without end.
      if (level + 1 > MaxDepth) continue;
      std::string only = std::get<std::string>(q->Args[0]);
      if (auto e = walkNode(run, p, level + 1, std::span<const std::string>(&only, 1))) return e;
      continue;
    }
    if (run.stop.stop_requested()) return base::ErrStopped;
    value(run, p, *q);
  }
  return {};
}

bool Reader::singleChild(Run& run, const std::string& path, const osc::Message& reply) {
  if (reply.Tags != "s" || reply.Args.size() != 1) return false;
  const std::string* text = firstText(reply);
  if (text == nullptr || !nameLike(*text)) return false;
  auto probe = query(run, bareRead(child(path, *text)));
  return probe && !wing::ErrorReply(*probe);
}

void Reader::value(Run& run, const std::string& path, const osc::Message& reply) {
  if (reply.Args.empty()) return;
  auto [v, display] = valueOf(reply);
  ++run.values;
  (*run.fn)(path, v, display);
}

base::Result<osc::Message> Reader::query(Run& run, const osc::Message& m) {
  auto packet = m.Encode();
  if (!packet) return std::unexpected(packet.error());
  const bool dump = isDumpRequest(m);
  base::Clock& clk = *run.clock;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (last_) {
      base::Duration since = clk.Mono() - *last_;
      if (since < MinInterval && !clk.Sleep(run.stop, MinInterval - since)) {
        return std::unexpected(base::ErrStopped);
      }
    }
    if (Limiter) {
      auto r = Limiter->ReserveAt(clk.Mono());
      if (!r.ok) {
        return std::unexpected(base::Errorf("rate: Wait(n=1) exceeds limiter's burst {}", Limiter->Burst()));
      }
      base::Duration wait = ratelimit::Limiter::DelayFrom(r, clk.Mono());
      if (wait > base::Duration::zero() && !clk.Sleep(run.stop, wait)) {
        Limiter->CancelAt(r, clk.Mono());
        return std::unexpected(base::ErrStopped);
      }
    }
    last_ = clk.Mono();
    ++requests_;
    if (Progress) Progress(requests_);
    if (auto err = write(run, std::as_bytes(std::span(*packet)))) return std::unexpected(err);

    base::Deadline deadline(Timeout);
    for (;;) {
      if (run.stop.stop_requested()) return std::unexpected(base::ErrStopped);
      if (!run.conn.IsOpen()) break;  // tests that send without a socket
      auto n = run.conn.Recv(std::span(run.buf), run.stop, deadline.Remaining());
      if (!n) {
        // Stopped: at once, not at the end of the attempt.
        if (base::Is(n.error(), base::ErrStopped)) return std::unexpected(base::ErrStopped);
        break;  // timed out, or any other read error: this attempt is over
      }
      auto got = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(run.buf.data()), *n));
      if (!got) continue;
      if (got->Address == m.Address) return std::move(*got);
      if (got->Address == "/*") {
        const std::string* text = firstText(*got);
        if (text != nullptr && text->starts_with("WING,")) continue;  // an identity, never an answer
        if (text != nullptr && *text == "BUFFER OVERFLOW" && !dump) continue;
        return std::move(*got);
      }
    }
  }
  return std::unexpected(ErrNoReply);
}

base::Error Reader::write(Run& run, std::span<const std::byte> packet) {
  for (int resends = 0;; ++resends) {
    base::Error err = send_ ? send_(packet) : run.conn.Send(packet);
    if (!err) return {};
    const auto* sys = base::As<base::SysError>(err);
    if (sys == nullptr || sys->code != ENOBUFS || resends >= kMaxResends) return err;
    if (!run.clock->Sleep(run.stop, kFirstResendWait * (1 << resends))) return base::ErrStopped;
  }
}

base::Error Reader::fail(Run& run, const std::string& path, const base::Error& err) {
  // Only a stop ends the walk; every other failure belongs to its path.
  if (run.stop.stop_requested()) return base::ErrStopped;
  errors_.push_back(path + ": " + err.Message());
  base::LoggerOr(Log).Debug("state: read failed", {{"path", path}, {"error", err}});
  return {};
}

}  // namespace tovanel::state
