// The console tree reader.

#include "internal/state/reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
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
constexpr base::Duration kDefaultMinInterval = 1ms;
// Lanes a read starts with, before the console has shown it keeps up.
constexpr size_t kFirstLanes = 4;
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

// One request of the walk: what is asked, and what follows from the
// answer (or the error that ends it).
struct Reader::Job {
  osc::Message msg;
  std::vector<uint8_t> packet;
  bool dump = false;
  std::function<void(Run&, base::Result<osc::Message>)> done;
};

// A socket of the read's own, with at most one request in flight.
struct Reader::Lane {
  base::UdpSocket conn;
  std::shared_ptr<Job> job;  // in flight, or none
  int attempt = 0;           // attempts made of it
  std::optional<base::Deadline> deadline;
};

struct Reader::Run {
  std::stop_token stop;
  const ValueFunc* fn = nullptr;
  base::Clock* clock = nullptr;
  std::vector<Lane> lanes;
  // Lanes in use now: fewer after a request goes unanswered, one more back
  // with each answer, up to all of them.
  size_t active = 1;
  // What is still to ask, the latest on top: a node's children are asked
  // before its next sibling, so one lane walks depth first.
  std::vector<std::shared_ptr<Job>> todo;
  std::vector<std::byte> buf;
  int values = 0;
};

std::pair<ReadReport, base::Error> Reader::Read(std::stop_token stop, std::string_view root, const ValueFunc& fn) {
  if (Timeout <= base::Duration::zero()) Timeout = kDefaultTimeout;
  if (MinInterval <= base::Duration::zero()) MinInterval = kDefaultMinInterval;
  if (MaxDepth <= 0) MaxDepth = kDefaultMaxDepth;
  if (Lanes <= 0) Lanes = kDefaultLanes;

  Run run;
  run.stop = stop;
  run.fn = &fn;
  run.clock = &base::ClockOr(clock);
  run.lanes.resize(static_cast<size_t>(Lanes));
  if (!send_) {
    auto addr = resolveIPv4(stop, Upstream);
    if (!addr) return {ReadReport{}, addr.error()};
    for (Lane& lane : run.lanes) {
      auto conn = base::UdpSocket::Dial(*addr);
      if (!conn) return {ReadReport{}, conn.error()};
      lane.conn = std::move(*conn);
      int size = kReceiveBuffer;
      (void)::setsockopt(lane.conn.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
  }
  run.active = std::min(run.lanes.size(), kFirstLanes);
  run.buf.resize(kMaxDatagram);
  requests_ = 0;
  errors_.clear();
  base::MonoTime start = run.clock->Mono();

  walk(run, std::string(root), 0);
  base::Error err;
  for (;;) {
    if (run.stop.stop_requested()) {
      err = base::ErrStopped;
      break;
    }
    // Every free lane in use takes the next request.
    bool sent = false;
    for (size_t i = 0; i < run.active && !run.todo.empty(); ++i) {
      Lane& lane = run.lanes[i];
      if (lane.job) continue;
      lane.job = std::move(run.todo.back());
      run.todo.pop_back();
      lane.attempt = 0;
      if ((err = send(run, lane))) break;
      sent = true;
    }
    if (err) break;
    const bool busy = std::any_of(run.lanes.begin(), run.lanes.end(), [](const Lane& l) { return l.job != nullptr; });
    if (!busy && run.todo.empty()) break;
    if (!busy && sent) continue;  // what was sent failed at once; the next
    if ((err = receive(run))) break;
  }

  ReadReport report{.Values = run.values,
                    .Requests = requests_,
                    .Errors = errors_,
                    .Duration = run.clock->Since(start)};
  return {std::move(report), err};
}

void Reader::ask(Run& run, osc::Message m, std::function<void(Run&, base::Result<osc::Message>)> done) {
  auto job = std::make_shared<Job>();
  job->dump = isDumpRequest(m);
  job->msg = std::move(m);
  job->done = std::move(done);
  run.todo.push_back(std::move(job));
}

void Reader::walk(Run& run, const std::string& path, int level) {
  if (level > MaxDepth) return;
  ask(run, bareRead(path), [this, path, level](Run& run, base::Result<osc::Message> q) {
    if (!q) return fail(run, path, q.error());
    if (auto text = wing::ErrorReply(*q)) return fail(run, path, consoleError(*text));
    if (isListing(*q)) return walkNode(run, path, level, names(*q));
    value(run, path, *q);
  });
}

void Reader::walkNode(Run& run, const std::string& path, int level, std::vector<std::string> listed) {
  if (path == "/") return split(run, path, level, listed);
  ask(run, wing::BulkRequest(path),
      [this, path, level, listed = std::move(listed)](Run& run, base::Result<osc::Message> q) {
        // A dump that fails, or any unusable answer (an error, "BUFFER
        // OVERFLOW" among them), is read child by child, unrecorded.
        if (!q || wing::ErrorReply(*q) || q->Address != path || q->Args.size() != 1) {
          return split(run, path, level, listed);
        }
        const auto* text = std::get_if<std::string>(&q->Args[0]);
        if (text == nullptr) return split(run, path, level, listed);
        auto entries = wing::ParseBulk(*text);
        if (entries.empty()) return split(run, path, level, listed);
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
        split(run, path, level, kept);
      });
}

void Reader::split(Run& run, const std::string& path, int level, const std::vector<std::string>& listed) {
  // Asked last to first, so the first comes off the top first.
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    std::string p = child(path, *it);
    ask(run, bareRead(p), [this, p, level](Run& run, base::Result<osc::Message> q) {
      if (!q) return fail(run, p, q.error());
      if (auto text = wing::ErrorReply(*q)) return fail(run, p, consoleError(*text));
      answered(run, p, level, *q);
    });
  }
}

void Reader::answered(Run& run, const std::string& p, int level, const osc::Message& reply) {
  if (isListing(reply)) {
    if (level + 1 <= MaxDepth) walkNode(run, p, level + 1, names(reply));
    return;
  }
  const std::string* text = reply.Tags == "s" && reply.Args.size() == 1 ? firstText(reply) : nullptr;
  if (text == nullptr || !nameLike(*text)) return value(run, p, reply);
  // A single text that may name the node's only child: a probe says. Beyond
  // the deepest level such a node is not read further, as any other node
  // there: a console (or a fake one) naming ever deeper single children
  // must not drive the walk without end.
  std::string only = *text;
  ask(run, bareRead(child(p, only)),
      [this, p, level, only, reply](Run& run, base::Result<osc::Message> probe) {
        if (!probe || wing::ErrorReply(*probe)) return value(run, p, reply);
        if (level + 1 > MaxDepth) return;
        walkNode(run, p, level + 1, std::vector<std::string>{only});
      });
}

void Reader::value(Run& run, const std::string& path, const osc::Message& reply) {
  if (reply.Args.empty()) return;
  auto [v, display] = valueOf(reply);
  ++run.values;
  (*run.fn)(path, v, display);
}

base::Error Reader::send(Run& run, Lane& lane) {
  Job& job = *lane.job;
  if (job.packet.empty()) {
    auto packet = job.msg.Encode();
    if (!packet) {
      finish(run, lane, std::unexpected(packet.error()));
      return {};
    }
    job.packet = std::move(*packet);
  }
  base::Clock& clk = *run.clock;
  // The answers that came meanwhile are taken before a wait, so the walk
  // they lead to is not held up by it.
  auto pace = [&](base::Duration d) {
    for (Lane& l : run.lanes) {
      if (&l != &lane) take(run, l, false);
    }
    return clk.Sleep(run.stop, d);
  };
  if (last_) {
    base::Duration since = clk.Mono() - *last_;
    if (since < MinInterval && !pace(MinInterval - since)) return base::ErrStopped;
  }
  if (Limiter) {
    auto r = Limiter->ReserveAt(clk.Mono());
    if (!r.ok) {
      finish(run, lane, std::unexpected(base::Errorf("rate: Wait(n=1) exceeds limiter's burst {}", Limiter->Burst())));
      return {};
    }
    base::Duration wait = ratelimit::Limiter::DelayFrom(r, clk.Mono());
    if (wait > base::Duration::zero() && !pace(wait)) {
      Limiter->CancelAt(r, clk.Mono());
      return base::ErrStopped;
    }
  }
  last_ = clk.Mono();
  ++requests_;
  ++lane.attempt;
  if (Progress) Progress(requests_);
  if (base::Error err = write(run, lane, std::as_bytes(std::span(job.packet)))) {
    if (base::Is(err, base::ErrStopped)) return err;
    finish(run, lane, std::unexpected(err));
    return {};
  }
  lane.deadline.emplace(Timeout);
  // Tests that send without a socket get no answer: the attempt is over.
  if (!lane.conn.IsOpen()) lane.deadline.emplace(base::Duration::zero());
  return {};
}

void Reader::take(Run& run, Lane& lane, bool block) {
  if (!lane.job || !lane.conn.IsOpen()) return;
  for (;;) {
    if (!lane.job) return;
    auto n = lane.conn.Recv(std::span(run.buf), run.stop, block ? lane.deadline->Remaining() : base::Duration::zero());
    block = false;
    if (!n) return;  // nothing more now (or the stop, which the walk sees)
    auto got = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(run.buf.data()), *n));
    if (!got) continue;
    const osc::Message& m = lane.job->msg;
    if (got->Address == m.Address) return finish(run, lane, std::move(*got));
    if (got->Address == "/*") {
      const std::string* text = firstText(*got);
      if (text != nullptr && text->starts_with("WING,")) continue;  // an identity, never an answer
      if (text != nullptr && *text == "BUFFER OVERFLOW" && !lane.job->dump) continue;
      return finish(run, lane, std::move(*got));
    }
  }
}

void Reader::finish(Run& run, Lane& lane, base::Result<osc::Message> answer) {
  std::shared_ptr<Job> job = std::move(lane.job);
  lane.job = nullptr;
  lane.deadline.reset();
  if (answer) run.active = std::min(run.lanes.size(), run.active + 1);
  job->done(run, std::move(answer));
}

base::Error Reader::receive(Run& run) {
  std::vector<pollfd> fds;
  std::vector<Lane*> waiting;
  base::Duration wait = base::kNoTimeout;
  for (Lane& lane : run.lanes) {
    if (!lane.job) continue;
    base::Duration left = lane.deadline->Remaining();
    if (lane.conn.IsOpen()) {
      fds.push_back(pollfd{.fd = lane.conn.fd(), .events = POLLIN, .revents = 0});
      waiting.push_back(&lane);
    }
    if (wait == base::kNoTimeout || left < wait) wait = left;
  }
  if (!fds.empty() && wait > base::Duration::zero()) {
    auto w = base::PollWithStop(fds, run.stop, wait);
    if (!w) return w.error();
    if (*w == base::WaitStatus::kStopped) return base::ErrStopped;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) take(run, *waiting[i], false);
    }
  }
  if (run.stop.stop_requested()) return base::ErrStopped;
  // Attempts whose time is up: sent again while attempts are left, alone on
  // fewer lanes (the console may not keep up), else the path has no reply.
  for (size_t i = 0; i < run.lanes.size(); ++i) {
    Lane& lane = run.lanes[i];
    if (!lane.job || !lane.deadline->Expired()) continue;
    run.active = std::max<size_t>(1, run.active / 2);
    if (lane.attempt < kAttempts) {
      if (base::Error err = send(run, lane)) return err;
    } else {
      finish(run, lane, std::unexpected(ErrNoReply));
    }
  }
  return {};
}

base::Error Reader::write(Run& run, Lane& lane, std::span<const std::byte> packet) {
  for (int resends = 0;; ++resends) {
    base::Error err = send_ ? send_(packet) : lane.conn.Send(packet);
    if (!err) return {};
    const auto* sys = base::As<base::SysError>(err);
    if (sys == nullptr || sys->code != ENOBUFS || resends >= kMaxResends) return err;
    if (!run.clock->Sleep(run.stop, kFirstResendWait * (1 << resends))) return base::ErrStopped;
  }
}

void Reader::fail(Run& run, const std::string& path, const base::Error& err) {
  // Only a stop ends the walk; every other failure belongs to its path.
  if (run.stop.stop_requested()) return;
  errors_.push_back(path + ": " + err.Message());
  base::LoggerOr(Log).Debug("state: read failed", {{"path", path}, {"error", err}});
}

}  // namespace tovanel::state
