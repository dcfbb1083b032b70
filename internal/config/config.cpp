// Loading the configuration file: read, strict decode, defaults; and the
// small accessors the rest of the engine reads instead of raw fields.

#include "internal/config/config.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "internal/auth/password.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"

namespace tovanel::config {

namespace {

// count units of unit, saturating instead of overflowing.
base::Duration Times(int64_t count, base::Duration unit) {
  // The division rounds towards zero, so unit times anything from -limit to limit fits, and the
  // product below can't overflow, which would be undefined for signed numbers. unit must be above
  // zero, as it is for every caller here.
  const int64_t limit = base::Duration::max().count() / unit.count();
  if (count > limit) return base::Duration::max();
  if (count < -limit) return base::Duration::min();
  return unit * count;
}

void DefaultListener(Listener& l) {
  // The older role setting still counts when default_role is empty: role "guest" alone gives
  // DefaultRole "guest", and with neither set it is "operator".
  if (l.DefaultRole.empty()) l.DefaultRole = l.Role.empty() ? "operator" : l.Role;
  if (l.OnDeny.empty()) l.OnDeny = "error";
}

}  // namespace

// ---- Accessors ----

base::Duration State::Refresh() const {
  // Only an absent value takes the default. A written 0 passes through Times as a zero duration
  // and keeps its own meaning, unlike the settings below, where 0 counts as unset.
  if (!RefreshMinutes.has_value()) return std::chrono::minutes(10);
  return Times(*RefreshMinutes, std::chrono::minutes(1));
}

base::Duration State::AnswerMaxAge() const {
  // Zero and negative values both fall through to the default, so the result is always above zero.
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
  // Without this, an empty given password would pass the plain comparison at the end, where both
  // sizes would be 0.
  if (Password.empty()) return false;
  if (base::HasPrefix(Password, kHashPrefix)) {
    auto h = auth::ParseHash(Password);
    if (!h) {
      // A setting that begins like a hash but can't be parsed admits nobody. It is never compared
      // as plain text, so typing the broken hash itself doesn't log in.
      auth::VerifyNobody(given, gate);
      return false;
    }
    return h->Verify(given, gate);
  }
  // The sizes are compared first because CRYPTO_memcmp reads given.size() bytes from both sides.
  return given.size() == Password.size() && CRYPTO_memcmp(given.data(), Password.data(), given.size()) == 0;
}

bool Web::Allows(const base::Endpoint& addr) const {
  // An empty list admits everybody here, the opposite of Listener::Allows, where it admits nobody.
  // Keep the two apart when changing either.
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
  // Before validation has set addr_ the answer is false, so ask only on a checked record.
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
    // The mask keeps the upper four bits, which covers 16 to 31: 20 & 0xF0 is 16 and matches, 32 &
    // 0xF0 is 32 and doesn't.
    if (b0 == 172 && (b1 & 0xF0) == 16) return false;  // private
    if (b0 == 192 && b1 == 168) return false;          // private
    // The upper two bits cover 64 to 127: 100 & 0xC0 is 64 and matches, 128 & 0xC0 is 128 and
    // doesn't.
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
    // fe80::/10, so the second byte may be anything from 0x80 to 0xBF.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
    // Dropping the lowest bit makes 0xFC and 0xFD alike, which is the whole /7.
    if ((b[0] & 0xFE) == 0xFC) return false;                  // private fc00::/7
    return true;
  }
  return false;
}

// ---- Paths ----

std::string Config::Resolve(std::string_view p) const {
  if (p.empty() || p.front() == '/' || path_.empty()) return std::string(p);
  std::filesystem::path dir = std::filesystem::path(path_).parent_path();
  // A bare "config.yaml" has no folder part, so p stays relative to the working directory, where
  // that file was found too.
  if (dir.empty()) return std::string(p);
  // Works on the text alone, without asking the disk: "../data/j.jsonl" from /etc/app/config.yaml
  // becomes /etc/data/j.jsonl.
  return (dir / std::filesystem::path(p)).lexically_normal().string();
}

std::string Config::DataDir() const {
  // After Load the journal path is already resolved, so a default journal beside
  // /srv/app/config.yaml gives /srv/app.
  std::string dir = std::filesystem::path(Assistant.Journal).parent_path().string();
  return dir.empty() ? "." : dir;
}

// ---- Defaults ----

void Config::applyDefaults() {
  // The order matters: the listeners further down copy Proxy.Name and the console's ports, so
  // these must have their defaults first.
  if (Proxy.Name.empty()) Proxy.Name = "Tovanel";
  if (Log.Level.empty()) Log.Level = "info";
  if (Log.Format.empty()) Log.Format = "text";
  if (Console.NativePort == 0) Console.NativePort = 2222;
  if (Console.OSCPort == 0) Console.OSCPort = 2223;
  if (Admin.Listen.empty()) Admin.Listen = "127.0.0.1:8089";
  if (Phones.Listen.empty()) Phones.Listen = "0.0.0.0:8090";
  // Without a key the URL stays empty.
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
    // Numbered by place in the list, not by how many lack a name: an unnamed second listener is
    // planning-2 even when the first has a name.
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
    // The decoder's error stays the cause, which lets InTheFile find the YamlProblem and its line
    // again.
    return std::unexpected(base::WrapMessage("config: " + err.Message(), err));
  }
  // Defaults come before the checks, so validate sees the values a run would use.
  cfg.applyDefaults();
  if (base::Error err = cfg.validate()) return std::unexpected(err);
  return cfg;
}

std::string ProblemWords(const base::YamlProblem& p) {
  if (p.kind != base::YamlProblem::Kind::kUnknownKey) return p.Words();
  std::string words = p.Subject() + " isn't a setting Tovanel knows";
  if (!p.nearest.empty()) return words + ": did you mean " + p.nearest + "?";
  words += ": check its spelling, or take it out";
  // A short list of what would work; the top level's is the whole file.
  if (!p.keys.empty() && p.keys.size() <= 10) {
    // Cuts off the unknown key to name the section around it: "listeners[0].adress" gives
    // "listeners[0]", and a key at the top level gives "", said as "here". A closing bracket
    // belongs to the section and is kept, a dot isn't.
    const size_t dot = p.path.find_last_of(".]");
    std::string where = dot == std::string::npos ? "" : p.path.substr(0, dot + (p.path[dot] == ']' ? 1 : 0));
    words += " (the settings " + (where.empty() ? std::string("here") : "of " + where) + ": ";
    for (size_t i = 0; i < p.keys.size(); ++i) words += (i == 0 ? "" : ", ") + p.keys[i];
    words += ")";
  }
  return words;
}

namespace {

// The key path a check's message begins with ("listeners[0].allow" of
// "listeners[0].allow \"x\": ..."), when its first word names a setting.
std::string LeadingPath(std::string_view message) {
  size_t end = 0;
  while (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '_' ||
                                  message[end] == '.' || message[end] == '[' || message[end] == ']')) {
    ++end;
  }
  std::string path(message.substr(0, end));
  while (!path.empty() && path.back() == '.') path.pop_back();
  // The first part must be a top-level setting, so a message that starts with an ordinary word
  // gives no path and hence no line.
  const std::string top = path.substr(0, path.find_first_of(".["));
  if (top.empty() || ConfigYaml().Shape()->FieldIndex(top) < 0) return "";
  return path;
}

// The line of the setting at path in the document, or of the nearest part
// of the path the document has (the section whose setting is missing); 0
// when it has none of it.
int LineOf(const base::YamlNode& root, std::string_view path) {
  // Walks down one key or index at a time, and line keeps the last part that was found. For
  // "listeners[0].address" in an item without address, that is the line where item 0 stands.
  const base::YamlNode* at = &root;
  int line = 0;
  while (!path.empty()) {
    if (path.front() == '.') path.remove_prefix(1);
    if (path.front() == '[') {
      const size_t close = path.find(']');
      if (close == std::string_view::npos) break;
      auto index = base::ParseInt(path.substr(1, close - 1));
      path.remove_prefix(close + 1);
      if (!index || at->kind != base::YamlNode::Kind::kSequence || *index < 0 ||
          static_cast<size_t>(*index) >= at->items.size()) {
        break;
      }
      at = at->items[static_cast<size_t>(*index)].get();
      line = at->line;
      continue;
    }
    const size_t end = path.find_first_of(".[");
    const std::string_view key = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    if (at->kind != base::YamlNode::Kind::kMapping) break;
    const base::YamlNode* next = nullptr;
    for (const auto& [k, v] : at->pairs) {
      if (k->value == key) {
        // Taken from the key, not the value, whose text may begin on a later line.
        line = k->line;
        next = v.get();
        break;
      }
    }
    if (next == nullptr) break;
    at = next;
  }
  return line;
}

// Parse's error for the file at path, holding bytes, said with the file's
// name and each fault's line.
base::Error InTheFile(const std::string& path, std::string_view bytes, const base::Error& err) {
  auto where = [&](int line) { return line > 0 ? fmt::format("{} line {}: ", path, line) : path + ": "; };
  if (base::Is(err, base::ErrNoDocument)) {
    return base::WrapMessage(path + " holds no settings: it needs at least the console's address (console.host) "
                                    "and one listener; tovanel-engine init writes a first one",
                             err);
  }
  // A decoding error is a single problem that carries its own line, so the document needn't be
  // searched.
  if (const auto* p = base::As<base::YamlProblem>(err)) return base::WrapMessage(where(p->line) + ProblemWords(*p), err);
  // The checks' messages, one per line, each beginning with its setting.
  auto doc = base::ParseYAML(bytes);
  std::string out;
  const std::string all = err.Message();
  std::string_view text = all;
  // A newline at the end of the message leaves text empty and ends the loop, so no bare file name
  // is added after the last fault.
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const std::string key = LeadingPath(line);
    out += (out.empty() ? "" : "\n") + where(doc && !key.empty() ? LineOf(**doc, key) : 0) + std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return base::WrapMessage(out, err);
}

// Why the file at path, as given, can't be read, in a person's words: what
// it is instead and what to give -config. The file system's error stays
// the cause.
base::Error Unread(const std::string& path, const base::Error& err) {
  std::string words;
  // Null when the cause is no system error; the last branch then supplies the words.
  const auto* sys = base::As<base::SysError>(err);
  if (base::IsNotExist(err)) {
    words = "there is no file " + path +
            ": give -config the configuration file's path, or write a first one with tovanel-engine init";
  } else if (sys != nullptr && sys->code == EISDIR) {
    words = path + " is a folder, not a file: give -config the configuration file in it, such as " +
            (std::filesystem::path(path) / "config.yaml").string();
  } else if (sys != nullptr && sys->code == ELOOP) {
    words = path +
            " is a link that leads round to itself through other links: point it at the configuration file, or give "
            "-config the file itself";
  } else if (sys != nullptr && sys->code == ENOTDIR) {
    words = path +
            ": a part of this path before the file's name is a file, not a folder: give -config the "
            "configuration file's own path";
  } else if (sys != nullptr && (sys->code == EACCES || sys->code == EPERM)) {
    words = path +
            " can't be read by the user Tovanel runs as: let that user read it, or give -config a copy it "
            "may read";
  } else {
    words = path + " can't be read: give -config a configuration file, one that the user Tovanel runs as may read";
  }
  return base::WrapMessage(words, err);
}

}  // namespace

base::Result<Config> Load(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::unexpected(Unread(path, bytes.error()));
  auto cfg = Parse(*bytes);
  if (!cfg) return std::unexpected(InTheFile(path, *bytes, cfg.error()));
  // Must be set before Resolve, which returns paths unchanged while path_ is empty.
  cfg->path_ = path;
  cfg->Assistant.Journal = cfg->Resolve(cfg->Assistant.Journal);
  return cfg;
}

CheckResult CheckFile(const std::string& path) {
  auto cfg = Load(path);
  if (!cfg) return CheckResult{2, "", "tovanel-engine: " + cfg.error().Message() + "\n"};
  // Counts the live listeners only; those under planning are not in the number.
  return CheckResult{0, fmt::format("{}: OK ({} listener(s))\n", path, cfg->Listeners.size()), ""};
}

base::Error TryStart(const Config& c) {
  // Nothing is passed as held, so a port that a running engine has open counts as taken here.
  base::Error err = TryPlaces(c, {}, true);
  if (!err || c.Path().empty()) return err;
  auto bytes = base::ReadFile(c.Path());
  // The problems begin with their settings just as the checks' do, so InTheFile can add lines to
  // them. If the file can't be read any more, they are returned without lines.
  return bytes ? InTheFile(c.Path(), *bytes, err) : err;
}

CheckResult CheckStart(const std::string& path) {
  CheckResult r = CheckFile(path);
  if (r.Code != 0) return r;
  // CheckFile hands back texts, not the record, so the file is loaded a second time; it may have
  // changed in between, hence the second error path.
  auto cfg = Load(path);
  if (!cfg) return CheckResult{2, "", "tovanel-engine: " + cfg.error().Message() + "\n"};
  if (base::Error err = TryStart(*cfg)) {
    return CheckResult{1, "", "tovanel-engine: " + err.Message() + "\n"};
  }
  return r;
}

}  // namespace tovanel::config
