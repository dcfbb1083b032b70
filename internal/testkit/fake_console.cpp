/*
 * Plays an OSC console on a UDP socket: a thread receives datagrams, records them and sends back
 * whatever a test has scripted for that kind of request and address. The setters all end in On,
 * which stores encoded replies by kind and address; Serve classifies each message and looks its
 * answer up through Answer. Scripts, silences and the record are shared between the test's threads
 * and the serving thread under mu_. Stop joins the thread before it closes the socket.
 */
#include "internal/testkit/fake_console.h"

#include <cstdio>
#include <cstdlib>

#include "internal/base/stop.h"

namespace tovanel::testkit {

namespace {

// Ends the program when a message can't be encoded, as that is a mistake in the test itself; what
// opens the line printed.
std::string Encoded(const osc::Message& m, const char* what) {
  auto bytes = m.Encode();
  if (!bytes) {
    std::fprintf(stderr, "testkit: %s %s: %s\n", what, m.String().c_str(), bytes.error().Message().c_str());
    std::abort();
  }
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Encoding happens here, so a bad message aborts where the test builds it and not later on the
// serving thread.
Packet::Packet(const osc::Message& m) : bytes_(Encoded(m, "can't encode")) {}

// Skips the encoder, so a test can also send bytes that are no valid OSC.
Packet Packet::Raw(std::string bytes) {
  Packet p;
  p.bytes_ = std::move(bytes);
  return p;
}

void FakeConsole::Abort(const std::string& what, const base::Error& err) {
  std::fprintf(stderr, "testkit: %s: %s\n", what.c_str(), err.Message().c_str());
  std::abort();
}

base::Result<std::unique_ptr<FakeConsole>> FakeConsole::Start(std::string_view hostport) {
  auto local = base::Endpoint::Parse(hostport);
  if (!local) return std::unexpected(local.error());
  auto sock = base::UdpSocket::Listen(*local);
  if (!sock) return std::unexpected(sock.error());
  std::unique_ptr<FakeConsole> fc(new FakeConsole());
  fc->sock_ = std::move(*sock);
  fc->endpoint_ = fc->sock_.LocalEndpoint();
  // Started last, because Serve uses sock_ without a lock. The raw pointer holds since the object
  // lives on the heap and its destructor joins the thread.
  fc->thread_ = std::jthread([p = fc.get()](std::stop_token stop) { p->Serve(std::move(stop)); });
  return fc;
}

FakeConsole::~FakeConsole() { Stop(); }

void FakeConsole::Stop() {
  // A lock apart from mu_: Serve takes mu_, so joining with that one held could deadlock. A second
  // caller waits here, then finds nothing left to join.
  base::MutexLock stop_lock(stop_mu_);
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  sock_.Close();
}

// No arguments is a read, a single string "*" a dump and any other single string a write. A number
// or several arguments are kOther, which AckWrites doesn't answer.
FakeConsole::Kind FakeConsole::Classify(const osc::Message& m) {
  if (m.Args.empty()) return Kind::kRead;
  if (m.Tags == "s" && m.Args.size() == 1) {
    if (const auto* s = std::get_if<std::string>(&m.Args[0])) return *s == "*" ? Kind::kDump : Kind::kWrite;
  }
  return Kind::kOther;
}

// Replaces an earlier script for the same key. An empty list is a script too: it answers nothing,
// even to a write that AckWrites would confirm.
void FakeConsole::On(Kind kind, std::string address, std::vector<Packet> replies) {
  std::vector<std::string> bytes;
  bytes.reserve(replies.size());
  for (auto& r : replies) bytes.push_back(r.Bytes());
  base::MutexLock lock(mu_);
  scripts_[Key{kind, std::move(address)}] = std::move(bytes);
}

void FakeConsole::Forget(Kind kind, const std::string& address) {
  base::MutexLock lock(mu_);
  scripts_.erase(Key{kind, address});
}

void FakeConsole::SetNode(const std::string& path, const std::vector<std::string>& children) {
  // One type tag for each child, so tags and arguments agree: two children give "ss".
  osc::Message m{path, std::string(children.size(), 's'), {}};
  for (const auto& c : children) m.Args.emplace_back(c);
  On(Kind::kRead, path, {Packet(m)});
}

void FakeConsole::SetDump(const std::string& path, std::string text) {
  On(Kind::kDump, path, {Packet(osc::Message{path, "s", {std::move(text)}})});
}

void FakeConsole::SetError(Kind kind, const std::string& path, std::string text) {
  On(kind, path, {Packet(osc::Message{"/*", "s", {std::move(text)}})});
}

void FakeConsole::SetIdentity(std::string text) {
  On(Kind::kRead, "/?", {Packet(osc::Message{"/*", "s", {std::move(text)}})});
}

void FakeConsole::SetWriteReply(const std::string& path, std::string text) {
  // A write to "/fx/1/mdl" is answered from "/fx/1/mdl*"; with an empty text the reply has no
  // arguments.
  osc::Message m{path + "*", "", {}};
  if (!text.empty()) {
    m.Tags = "s";
    m.Args.emplace_back(std::move(text));
  }
  On(Kind::kWrite, path, {Packet(m)});
}

void FakeConsole::AckWrites(bool on) {
  base::MutexLock lock(mu_);
  ack_writes_ = on;
}

void FakeConsole::Silence(Kind kind, std::string address, int n) {
  base::MutexLock lock(mu_);
  silence_[Key{kind, std::move(address)}] = n;
}

base::Error FakeConsole::Send(const base::Endpoint& to, const Packet& p) {
  if (!to.IsValid()) return base::NewError("testkit: no peer to send to");
  // Uses the serving socket, so the peer sees the same source address as for replies.
  return sock_.SendTo(std::string_view(p.Bytes()), to);
}

base::Endpoint FakeConsole::LastPeer() const {
  base::MutexLock lock(mu_);
  return last_peer_;
}

std::vector<Received> FakeConsole::ReceivedAll() const {
  base::MutexLock lock(mu_);
  return received_;
}

std::vector<osc::Message> FakeConsole::Messages() const {
  base::MutexLock lock(mu_);
  std::vector<osc::Message> out;
  out.reserve(received_.size());
  for (const auto& r : received_) out.push_back(r.msg);
  return out;
}

size_t FakeConsole::Count() const {
  base::MutexLock lock(mu_);
  return received_.size();
}

size_t FakeConsole::Garbage() const {
  base::MutexLock lock(mu_);
  return garbage_;
}

bool FakeConsole::WaitReceived(size_t n, std::chrono::milliseconds timeout) const {
  base::MutexLock lock(mu_);
  // The predicate runs with mu_ held, which the thread safety analysis can't see inside a lambda.
  // Only decoded messages count, and only those since the last ClearReceived.
  return cv_.WaitFor(lock, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return received_.size() >= n; });
}

void FakeConsole::ClearReceived() {
  base::MutexLock lock(mu_);
  received_.clear();
}

// With mu_ held: the datagrams that answer m, after silence has had its say.
std::vector<std::string> FakeConsole::Answer(const osc::Message& m) {
  Key key{Classify(m), m.Address};
  if (auto s = silence_.find(key); s != silence_.end()) {
    if (s->second == kAlways) return {};
    if (s->second > 0) {
      // With n = 2 the first request leaves 1, the second removes the entry, and the third is
      // answered.
      if (--s->second == 0) silence_.erase(s);
      return {};
    }
  }
  // A script goes before the general acknowledgement, so one address can refuse writes while the
  // others confirm them.
  if (auto it = scripts_.find(key); it != scripts_.end()) return it->second;
  if (key.first == Kind::kWrite && ack_writes_) {
    return {Encoded(osc::Message{m.Address + "*", "s", {std::string("OK")}}, "can't encode")};
  }
  return {};
}

void FakeConsole::Serve(std::stop_token stop) {
  // Larger than any UDP payload, so no datagram is cut short.
  std::vector<std::byte> buf(65536);
  while (!stop.stop_requested()) {
    auto d = sock_.RecvFrom(std::span<std::byte>(buf), stop);
    if (!d) {
      if (base::Is(d.error(), base::ErrStopped)) return;
      // Any other failure is passing (a refused earlier send); pause briefly
      // so that a lasting one cannot spin the thread.
      if (!base::SleepFor(stop, std::chrono::milliseconds(1))) return;
      continue;
    }
    auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), d->size));
    std::vector<std::string> replies;
    {
      base::MutexLock lock(mu_);
      // Set before the decoding result is looked at: a sender of garbage becomes the last peer
      // too.
      last_peer_ = d->from;
      if (!m) {
        ++garbage_;
        continue;
      }
      // Has to come before the push_back, which moves the message away.
      replies = Answer(*m);
      received_.push_back(Received{std::move(*m), d->from});
    }
    // Waiters wake before the replies go out, so WaitReceived returning doesn't mean that the
    // answer has been sent. Sending happens without mu_, which leaves the setters free meanwhile.
    cv_.NotifyAll();
    for (const auto& r : replies) {
      // A reply that finds nobody is what a console would do too: ignored.
      (void)sock_.SendTo(std::string_view(r), d->from);
    }
  }
}

}  // namespace tovanel::testkit
