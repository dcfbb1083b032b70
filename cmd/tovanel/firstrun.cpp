/*
 * Implements two commands: a search that prints the consoles it found as JSON, and an init that
 * writes a starter YAML configuration for one console. Both parse their options first and leave
 * with the parser's exit code unless it reports kOK. The search turns each answer into a listing
 * entry, which the JSON library serialises through to_json. Init hands its options to
 * WriteFirstRun, which checks the address, an existing file, the name and then the whole generated
 * text before it touches the disk.
 */
#include "cmd/tovanel/firstrun.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <stop_token>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/flags.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/config/config.h"

namespace tovanel::cmd {

namespace {

using namespace std::chrono_literals;

constexpr int kDiscoveryPort = 2222;
// Counted in bytes, not letters: "café" in UTF-8 uses 5 of the 16.
constexpr size_t kMaxName = 16;

// The computer the first file is written on, in its own words: the Mac's
// as its app names them, or those of any other desktop.
struct FirstRunWords {
  std::string_view app, computer, listener;
};
#if defined(__APPLE__)
constexpr FirstRunWords kWords{"the Mac app", "this Mac", "this-mac"};
#else
constexpr FirstRunWords kWords{"the desktop app", "this computer", "this-computer"};
#endif

// {0} and {1} of the first-run file are each filled as one YAML scalar, so
// a name such as yes, 123 or #1 reads back as the text it is; {2} to {4}
// are the computer's words.
constexpr std::string_view kFirstRun =
    "# Tovanel configuration, written on first run by {2}.\n"
    "# Everything else (settings, band files, logs) is kept next to this file.\n"
    "# Change it in Tovanel: Back Panel -> Settings.\n"
    "\n"
    "proxy:\n"
    "  name: {0}\n"
    "\n"
    "console:\n"
    "  host: {1}\n"
    "\n"
    "# WING Edit on {3} finds Tovanel here. Add one for your band's\n"
    "# network in Back Panel -> Settings -> Ways to connect.\n"
    "listeners:\n"
    "  - name: {4}\n"
    "    address: 127.0.0.1\n"
    "    virtual_name: {0}\n"
    "    allow: [127.0.0.0/8]\n"
    "\n"
    "# The Tovanel pages, on {3} only (no password needed there).\n"
    "admin:\n"
    "  listen: 127.0.0.1:8089\n"
    "\n"
    "connection_log: logs/connections.jsonl\n"
    "audit_log: logs/audit.jsonl\n";

// inet_pton needs a terminated string, hence the copy. The buffer has room for the 16 bytes of an
// IPv6 address, so it also holds the 4 of an IPv4 one. Only literal addresses pass, not host
// names.
bool isIP(std::string_view s) {
  std::string text(s);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// A default stop_token can never be signalled, so the timeout is the one limit handed to the scan.
base::Result<std::vector<discovery::Found>> scanNetwork(base::Duration timeout) {
  return discovery::Scan(std::stop_token(), kDiscoveryPort, timeout);
}

}  // namespace

// The JSON library finds this by argument-dependent lookup when Find pushes a FoundConsole into
// the list, so it has to stay in the namespace of the type.
void to_json(base::Json& j, const FoundConsole& c) {
  j = base::Json::object();
  j["name"] = c.Name;
  j["ip"] = c.IP;
  j["model"] = c.Model;
  j["hardware"] = c.Hardware;
  j["firmware"] = c.Firmware;
}

FoundConsole ConsoleOf(const discovery::Found& f) {
  return FoundConsole{
      .Name = f.Name,
      .IP = f.IP.empty() ? f.From : f.IP,
      .Model = f.Model,
      .Hardware = f.Hardware,
      .Firmware = f.Firmware,
  };
}

int Find(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const ScanFunc& scan) {
  base::FlagSet fs("tovanel-engine find");
  fs.Describe(
      "Lists the WING consoles that answer a search on this network (UDP port 2222) as JSON, with each one's\n"
      "name, ip, model, hardware and firmware; [] when none answers. tovanel-engine init -console takes an ip.");
  // Parse fills this through the pointer, so 2s stands when -timeout is not given.
  base::Duration timeout = 2s;
  fs.Duration("timeout", &timeout, "how long to wait for answers");
  if (auto parsed = fs.Parse(args, err, &out); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);

  auto found = scan ? scan(timeout) : scanNetwork(timeout);
  if (!found) {
    err << "tovanel-engine find: " << found.error().Message() << "\n";
    return 1;
  }
  // Made an array explicitly: a default Json is null, and a search without answers would print
  // null, not [].
  base::Json list = base::Json::array();
  for (const auto& f : *found) list.push_back(ConsoleOf(f));
  auto text = base::MarshalJSONIndent(list);
  if (!text) {
    err << "tovanel-engine find: " << text.error().Message() << "\n";
    return 1;
  }
  out << *text << "\n";
  out.flush();
  return 0;
}

std::string FirstRunName(std::string_view name) {
  // Trimmed before the checks, so blanks around a name don't count towards the limit.
  std::string_view n = base::TrimSpaceUnicode(name);
  if (n.empty() || n.size() > kMaxName || n.find_first_of("\\\"\n") != std::string_view::npos) return "Tovanel";
  return std::string(n);
}

base::Error WriteFirstRun(const std::string& path, std::string_view console, std::string_view name, bool force) {
  if (!isIP(console)) {
    return base::Errorf("-console should be the WING's IP address, like 192.168.1.20, not {}", base::Quote(console));
  }
  // Without force only ENOENT lets the write go on. Any other stat failure, such as a folder that
  // may not be searched, leaves it open whether a file is there, so it is reported.
  if (!force) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return base::Errorf("{} already exists (use -force to replace it)", path);
    if (errno != ENOENT) return base::ErrnoError("stat " + path, errno);
  }
  std::string n = FirstRunName(name);
  // fmt::runtime moves the check of the placeholders from compile time to this call, where a
  // mismatch throws. A literal brace added to the template has to be doubled.
  std::string text = fmt::format(fmt::runtime(kFirstRun), base::YamlQuote(n), base::YamlQuote(console), kWords.app,
                                 kWords.computer, kWords.listener);
  // Catches what FirstRunName lets through but the configuration refuses, such as "FOH, left",
  // while no folder or file has been made yet.
  if (auto cfg = config::Parse(text); !cfg) {
    return base::WrapMessage("the first-run config didn't check out: " + cfg.error().Message(), cfg.error());
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare "config.yaml" has no parent path; it goes into the working directory, which needs no
  // creating.
  if (!dir.empty()) {
    if (auto err = base::EnsureDir(dir, 0755)) return err;
  }
  return base::WriteFileAtomic(path, text, 0600);
}

int InitConfig(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("tovanel-engine init");
  fs.Describe(
      "Writes a first configuration file for one WING: Tovanel's pages on this computer only\n"
      "(http://127.0.0.1:8089/) and one way in for WING Edit and OSC apps on this computer. The engine then runs\n"
      "with it: tovanel-engine -config FILE. tovanel-engine find lists the consoles' addresses.");
  // console has no default: left out, it stays empty, and WriteFirstRun refuses it as no IP
  // address, with exit code 1.
  std::string path = "config.yaml", console, name = "Tovanel";
  bool force = false;
  fs.Text("config", &path, "where to write it (a `file`)");
  fs.Text("console", &console, "the WING's IP `address` (tovanel-engine find lists them)");
  fs.Text("name", &name, "the name apps see for Tovanel's Virtual WING");
  fs.Switch("force", &force, "replace an existing config");
  if (auto parsed = fs.Parse(args, err, &out); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);
  if (auto e = WriteFirstRun(path, console, name, force)) {
    err << "tovanel-engine init: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tovanel::cmd
