/*
 * Finds an already installed systemd service with the configuration it runs on, and drives the
 * welcome from searching to a running engine. Connect and UseOld differ only in the configuring
 * function they hand to finish, which restarts the engine and lets wait poll it. Step changes go
 * through update, so the window redraws from the new state. The callbacks capture this, so a
 * Welcome must outlive the answers it still waits for.
 */
#include "internal/appshell/welcome.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "internal/appengine/process.h"
#include "internal/base/files.h"

namespace tovanel::appshell {

namespace fs = std::filesystem;

// ---- The older service ----

std::vector<std::string> OldService::Units(const std::string& root) {
  // The order counts: systemd lets a unit in /etc override one of the same name in /lib, and Find
  // takes the first that reads.
  return {root + "/etc/systemd/system/tovanel.service", root + "/lib/systemd/system/tovanel.service"};
}

std::optional<OldService> OldService::Find(const std::string& root, const std::string& dpkgQuery) {
  for (const auto& u : Units(root)) {
    if (auto s = Read(u)) {
      // With the package's unit installed, any unit of the name is its
      // (an override in /etc included): nothing of it is older.
      s->packaged = Packaged(dpkgQuery, root);
      return s;
    }
  }
  return std::nullopt;
}

bool OldService::Packaged(const std::string& dpkgQuery, const std::string& root) {
  // Both spellings are asked because dpkg matches the path its package lists, even where /lib is
  // only a link to /usr/lib.
  for (const char* unit : {"/lib/systemd/system/tovanel.service", "/usr/lib/systemd/system/tovanel.service"}) {
    std::vector<std::string> args;
    if (!root.empty()) args.push_back("--root=" + root);
    args.insert(args.end(), {"-S", unit});
    // "tovanel: /lib/systemd/system/tovanel.service"
    auto out = appengine::RunTool(dpkgQuery, args);
    // The colon and space belong to the test: "tovanel-old: /lib/..." must not count as this
    // package.
    if (out && out->starts_with("tovanel: ")) return true;
  }
  return false;
}

bool OldService::ServiceRuns(const std::string& systemctl) {
  // Ends with 0 only while the unit is active.
  return appengine::RunTool(systemctl, {"is-active", "--quiet", "tovanel.service"}).has_value();
}

namespace {

// The words of a command line as the service manager splits them: white
// space apart, double or single quotes keeping spaces, a backslash the
// next character.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  // Tells an empty quoted word from no word at all: a "" b gives three words, while two spaces in
  // a row add none.
  bool have = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      have = true;
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        cur += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

}  // namespace

std::optional<OldService> OldService::Read(const std::string& unitPath) {
  auto bytes = base::ReadFile(unitPath, 1 << 20);
  if (!bytes) return std::nullopt;
  // A file without a single section is no unit file: as good as absent.
  std::istringstream in(*bytes);
  std::string line, section, exec;
  bool sections = false;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      sections = true;
      continue;
    }
    // The first ExecStart with a value wins, and only inside [Service]; 10 is the length of
    // "ExecStart=".
    if (section == "Service" && line.starts_with("ExecStart=") && exec.empty()) exec = line.substr(10);
  }
  if (!sections) return std::nullopt;
  OldService s{unitPath};
  auto words = Words(exec);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "-config") continue;
    // Only a regular file this user can read is taken, since UseOld has to copy it. Otherwise
    // config stays empty, and the unit still counts as found.
    if (i + 1 < words.size() && ::access(words[i + 1].c_str(), R_OK) == 0) {
      std::error_code ec;
      if (fs::is_regular_file(words[i + 1], ec)) s.config = words[i + 1];
    }
    break;
  }
  return s;
}

std::string OldService::RemoveCommands() const {
  if (packaged) return {};
  return "sudo systemctl disable --now tovanel.service\nsudo rm " + unit;
}

// ---- The welcome ----

std::string Welcome::Choice(const appengine::FoundConsole& c) { return c.Title() + " at " + c.ip; }

std::string Welcome::PickText() const {
  if (found.empty()) return WelcomeWords::For(desktop).noAnswer;
  return found.size() == 1 ? "Found your WING:" : "Found these consoles. Which one is the band's?";
}

namespace {

std::string Trimmed(const std::string& s) {
  auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The first n characters of a UTF-8 text (a character is a code point).
std::string FirstCharacters(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: "Ü" starts with 0xC3, and 0xC3 >> 5 is 6, so two bytes. A
    // stray byte counts as one character, so the loop always moves on.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

bool Welcome::CanConnect() const { return chosen.has_value() || !Trimmed(manualIP).empty(); }

std::pair<std::string, std::string> Welcome::Target() const {
  auto typed = Trimmed(manualIP);
  std::string address = !typed.empty() ? typed : chosen ? chosen->ip : "";
  std::string name = chosen && chosen->ip == address ? chosen->name : "";
  return {address, name.empty() ? "Tovanel" : FirstCharacters(name, 16)};
}

void Welcome::Search() {
  error.clear();
  step = Step::kSearching;
  update();
  if (!find) return;
  find(kSearchSeconds, [this](std::vector<appengine::FoundConsole> consoles) {
    found = std::move(consoles);
    chosen = found.empty() ? std::nullopt : std::optional(found.front());
    step = Step::kPick;
    update();
  });
}

void Welcome::Connect() {
  auto [address, name] = Target();
  finish([this, address, name](std::function<void(base::Error)> done) {
    if (setUp) {
      // The two strings live in the function finish holds, so a setUp that answers after it has
      // returned must keep copies of its own.
      setUp(address, name, std::move(done));
    } else {
      done(base::NewError("the engine can't be set up here"));
    }
  });
}

void Welcome::UseOld() {
  if (!oldService || oldService->packaged || !oldService->config) return;
  auto from = *oldService->config;
  // Every way out calls done exactly once, with the first error met or the result of the write.
  finish([this, from](std::function<void(base::Error)> done) {
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) return done(base::NewError(ec.message()));
    if (fs::exists(config, ec)) fs::remove(config, ec);
    if (ec) return done(base::NewError(ec.message()));
    auto bytes = base::ReadFile(from);
    if (!bytes) return done(bytes.error());
    // The copy holds the admin password and keys: readable by this user only.
    done(base::WriteFileAtomic(config, *bytes, 0600));
  });
}

void Welcome::CopyCommands() {
  if (oldService && !oldService->packaged && copyText) copyText(oldService->RemoveCommands());
}

void Welcome::Open() {
  if (openMain) openMain();
}

void Welcome::finish(std::function<void(std::function<void(base::Error)>)> configure) {
  error.clear();
  step = Step::kStarting;
  update();
  configure([this](base::Error err) {
    if (err) {
      error = err.Message();
      step = Step::kPick;
      update();
      return;
    }
    // Runs only once the configuration is in place, so the restarted engine can read it. A failed
    // configure has returned above and leaves login and engine alone.
    if (loginEnabled && !loginEnabled() && loginOn) loginOn();
    if (restart) restart();
    wait(0);
  });
}

void Welcome::wait(int failed) {
  // Copied into the callbacks below, which may run after wait has returned.
  auto done = [this] {
    step = Step::kDone;
    update();
  };
  if (!status) return done();
  status([this, failed, done](bool answered) {
    if (answered) return done();
    if (!after) return done();
    after(kWait, [this, failed, done] {
      // failed counts the earlier asks without an answer. At 19 this is the 20th, so the welcome
      // ends in kDone after 20 pauses of 500 ms: kDone doesn't prove that the engine answered.
      if (failed + 1 >= kWaits) return done();
      wait(failed + 1);
    });
  });
}

}  // namespace tovanel::appshell
