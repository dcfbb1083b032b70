// Loading the configuration file: read, strict decode, defaults; and the
// small accessors the rest of the engine reads instead of raw fields.

#include "internal/config/config.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <limits>

#include "internal/auth/password.h"
#include "internal/base/files.h"

namespace tovanel::config {

namespace {

// count units of unit, saturating instead of overflowing.
base::Duration Times(int64_t count, base::Duration unit) {
  const int64_t limit = base::Duration::max().count() / unit.count();
  if (count > limit) return base::Duration::max();
  if (count < -limit) return base::Duration::min();
  return unit * count;
}

void DefaultListener(Listener& l) {
  if (l.DefaultRole.empty()) l.DefaultRole = l.Role.empty() ? "operator" : l.Role;
  if (l.OnDeny.empty()) l.OnDeny = "error";
}

}  // namespace

// ---- Accessors ----

base::Duration State::Refresh() const {
  if (!RefreshMinutes.has_value()) return std::chrono::minutes(10);
  return Times(*RefreshMinutes, std::chrono::minutes(1));
}

base::Duration State::AnswerMaxAge() const {
  if (AnswerMaxAgeSeconds > 0) return Times(AnswerMaxAgeSeconds, std::chrono::seconds(1));
  return std::chrono::seconds(30);
}

base::Duration Proxy::NativeIdle() const {
  if (NativeIdleSeconds > 0) return Times(NativeIdleSeconds, std::chrono::seconds(1));
  return std::chrono::seconds(10);
}

base::Duration Proxy::OSCQuietGrace() const {
  if (OSCQuietGraceMs > 0) return Times(OSCQuietGraceMs, std::chrono::milliseconds(1));
  return std::chrono::seconds(1);
}

size_t Assistant::JournalWindow() const {
  if (JournalEntries > 0) return static_cast<size_t>(JournalEntries);
  return 3000;
}

bool Admin::CheckPassword(std::string_view given, auth::MemoryGate& gate) const {
  if (Password.empty()) return false;
  if (base::HasPrefix(Password, kHashPrefix)) {
    auto h = auth::ParseHash(Password);
    if (!h) {
      auth::VerifyNobody(given, gate);
      return false;
    }
    return h->Verify(given, gate);
  }
  return given.size() == Password.size() && CRYPTO_memcmp(given.data(), Password.data(), given.size()) == 0;
}

bool Web::Allows(const base::Endpoint& addr) const {
  if (allow_.empty()) return true;
  base::Endpoint a = policy::Unmap(addr);
  for (const auto& p : allow_) {
    if (p.Contains(a)) return true;
  }
  return false;
}

bool Listener::Allows(const base::Endpoint& addr) const {
  base::Endpoint a = policy::Unmap(addr);
  for (const auto& p : allow_) {
    if (p.Contains(a)) return true;
  }
  return false;
}

bool Listener::Public() const {
  if (!addr_.IsValid()) return false;
  base::Endpoint a = policy::Unmap(addr_);
  const sockaddr* sa = a.Sockaddr();
  if (a.IsV4()) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    uint32_t v = ntohl(in->sin_addr.s_addr);
    uint8_t b0 = static_cast<uint8_t>(v >> 24), b1 = static_cast<uint8_t>(v >> 16);
    if (v == 0 || v == 0xFFFFFFFFu) return false;      // unspecified, broadcast
    if (b0 == 127) return false;                       // loopback
    if (b0 == 169 && b1 == 254) return false;          // link-local
    if (b0 >= 224 && b0 <= 239) return false;          // multicast
    if (b0 == 10) return false;                        // private
    if (b0 == 172 && (b1 & 0xF0) == 16) return false;  // private
    if (b0 == 192 && b1 == 168) return false;          // private
    if (b0 == 100 && (b1 & 0xC0) == 64) return false;  // shared 100.64.0.0/10
    return true;
  }
  if (a.IsV6()) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const uint8_t* b = in6->sin6_addr.s6_addr;
    bool zero = true;
    for (int i = 0; i < 16; ++i) zero = zero && b[i] == 0;
    if (zero) return false;                                   // ::
    if (a.IsLoopback()) return false;                         // ::1
    if (b[0] == 0xFF) return false;                           // multicast
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
    if ((b[0] & 0xFE) == 0xFC) return false;                  // private fc00::/7
    return true;
  }
  return false;
}

// ---- Paths ----

std::string Config::Resolve(std::string_view p) const {
  if (p.empty() || p.front() == '/' || path_.empty()) return std::string(p);
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  if (dir.empty()) return std::string(p);
  return (dir / std::filesystem::path(p)).lexically_normal().string();
}

std::string Config::DataDir() const {
  std::string dir = std::filesystem::path(Assistant.Journal).parent_path().string();
  return dir.empty() ? "." : dir;
}

// ---- Defaults ----

void Config::applyDefaults() {
  if (Proxy.Name.empty()) Proxy.Name = "Tovanel";
  if (Log.Level.empty()) Log.Level = "info";
  if (Log.Format.empty()) Log.Format = "text";
  if (Console.NativePort == 0) Console.NativePort = 2222;
  if (Console.OSCPort == 0) Console.OSCPort = 2223;
  if (Admin.Listen.empty()) Admin.Listen = "127.0.0.1:8089";
  if (Phones.Listen.empty()) Phones.Listen = "0.0.0.0:8090";
  if (!Cloud.Key.empty() && Cloud.URL.empty()) Cloud.URL = std::string(kCloudConnectURL);
  if (Web.Cert.empty()) Web.Cert = "tls/web.crt";
  if (Web.Key.empty()) Web.Key = "tls/web.key";
  if (Web.SessionHours == 0) Web.SessionHours = 12;
  if (Assistant.Role.empty()) Assistant.Role = "operator";
  if (Assistant.Journal.empty()) Assistant.Journal = "assistant-journal.jsonl";
  for (auto& l : Listeners) {
    if (l.VirtualName.empty()) l.VirtualName = Proxy.Name;
    DefaultListener(l);
  }
  for (size_t i = 0; i < Planning.Listeners.size(); ++i) {
    Listener& l = Planning.Listeners[i];
    if (l.Name.empty()) l.Name = "planning-" + std::to_string(i + 1);
    DefaultListener(l);
    if (l.OSCPort == 0) l.OSCPort = Console.OSCPort;
    if (l.NativePort == 0) l.NativePort = Console.NativePort;
  }
}

// ---- Loading ----

base::Result<Config> Parse(std::string_view bytes) {
  Config cfg;
  if (base::Error err = base::DecodeYAML(bytes, ConfigYaml(), cfg)) {
    return std::unexpected(base::WrapMessage("config: " + err.Message(), err));
  }
  cfg.applyDefaults();
  if (base::Error err = cfg.validate()) return std::unexpected(err);
  return cfg;
}

base::Result<Config> Load(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto cfg = Parse(*bytes);
  if (!cfg) return cfg;
  cfg->path_ = path;
  cfg->Assistant.Journal = cfg->Resolve(cfg->Assistant.Journal);
  return cfg;
}

CheckResult CheckFile(const std::string& path) {
  auto cfg = Load(path);
  if (!cfg) return CheckResult{2, "", "tovanel: " + cfg.error().Message() + "\n"};
  return CheckResult{0, fmt::format("{}: OK ({} listener(s))\n", path, cfg->Listeners.size()), ""};
}

}  // namespace tovanel::config
