#include "internal/config/config.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::config {
namespace {

namespace fs = std::filesystem;

// The fixtures' folder: found from this file's path when the compiler kept
// it whole, else above the test binary (build folders live in the tree).
fs::path Fixtures() {
  std::vector<fs::path> starts = {fs::path(__FILE__).parent_path(), fs::read_symlink("/proc/self/exe").parent_path(),
                                  fs::current_path()};
  for (fs::path dir : starts) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      if (fs::is_directory(dir / "testdata" / "config")) return fs::absolute(dir / "testdata" / "config");
      if (dir == dir.parent_path()) break;
    }
  }
  return "testdata/config";
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

Config MustParse(std::string_view text) {
  auto cfg = Parse(text);
  EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error().Message());
  return cfg ? *cfg : Config{};
}

// Load on a thread of its own that has given up the right to read past a
// file's mode (root has it, and CI runs as root), so the mode counts as it
// does for the user the engine runs as. Capabilities are the thread's own:
// the test's other threads keep theirs.
base::Result<Config> LoadWithoutReadOverride(const std::string& path) {
  std::optional<base::Result<Config>> out;
  std::thread([&] {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &head, caps) == 0) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
      EXPECT_EQ(::syscall(SYS_capset, &head, caps), 0) << "capset: " << errno;
    }
    out = Load(path);
  }).join();
  return *out;
}

constexpr std::string_view kBase =
    "console: {host: 10.0.0.2}\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n";

// Every file of testdata/config answers -check exactly as its .want file
// says: good-* files with "F: OK (N listener(s))" on standard output, bad-*
// files with every fault on standard error.
TEST(CheckFile, FixtureTable) {
  int cases = 0;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(Fixtures())) {
    if (e.path().extension() == ".yaml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& yaml : files) {
    SCOPED_TRACE(yaml.filename().string());
    fs::path want = fs::path(yaml).replace_extension(".want");
    ASSERT_TRUE(fs::exists(want)) << "no " << want;
    std::string expected = Replace(ReadText(want), "{path}", yaml.string());
    CheckResult r = CheckFile(yaml.string());
    bool good = yaml.filename().string().starts_with("good-");
    EXPECT_EQ(r.Code, good ? 0 : 2);
    EXPECT_EQ(good ? r.Stdout : r.Stderr, expected);
    EXPECT_EQ(good ? r.Stderr : r.Stdout, "");
    ++cases;
  }
  EXPECT_GE(cases, 20);
}

// The console's address as people write it: an address or a host name,
// nothing else.
TEST(Parse, TheConsolesAddressIsAnAddressOrAHostName) {
  struct Case {
    std::string host;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"192.168.1.20", true},  {"wing.local", true},     {"WING-Rack", true},     {"fe80::1", true},
      {"wing.local.", true},   {"S4 from A", false},     {"192.168.1.300", false}, {"-wing", false},
      {"wing-.local", false},  {"wing..local", false},   {"wing_rack", false},     {"[fe80::1]", false},
      {"192.168.1.20:2223", false}, {std::string(64, 'a') + ".local", false},  {"wing/1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto cfg = Parse("console: {host: \"" + c.host + "\"}\nlisteners: [{name: a, address: 127.0.0.1}]\n");
    EXPECT_EQ(cfg.has_value(), c.ok) << (cfg ? "" : cfg.error().Message());
    if (!cfg) {
      EXPECT_THAT(cfg.error().Message(), ::testing::StartsWith("console.host \"" + c.host + "\": "));
    }
  }
}

// The mistakes people make in the file by hand, each said with the file,
// the line to mend, the setting as written and what would work: never a
// type of the program, a YAML tag or a function's name.
TEST(Load, MistakesSaidWhereTheyAreInAPersonsWords) {
  // The example configuration, line by line.
  const std::vector<std::string> good = {
      "# Tovanel against the console simulator",  // 1
      "proxy:",                                   // 2
      "  name: Tovanel",                          // 3
      "",                                         // 4
      "console:",                                 // 5
      "  host: 127.0.0.2",                        // 6
      "",                                         // 7
      "listeners:",                               // 8
      "  - name: this-computer",                  // 9
      "    address: 127.0.0.1",                   // 10
      "    allow: [127.0.0.0/8]",                 // 11
      "",                                         // 12
      "admin:",                                   // 13
      "  listen: 127.0.0.1:8089",                 // 14
      "",                                         // 15
      "ui:",                                      // 16
      "  edition: church",                        // 17
      "",                                         // 18
      "connection_log: logs/connections.jsonl",   // 19
  };
  // The file with drop lines from line n (1-based) replaced by the given ones.
  auto with = [&](size_t n, std::vector<std::string> lines, size_t drop = 1) {
    std::vector<std::string> out = good;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(n - 1), out.begin() + static_cast<std::ptrdiff_t>(n - 1 + drop));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(n - 1), lines.begin(), lines.end());
    std::string text;
    for (const auto& l : out) text += l + "\n";
    return text;
  };
  struct Case {
    std::string name, text, want;  // want after "<file> "
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"a section's name mistyped", with(13, {"admn:"}), "line 13: admn isn't a setting Tovanel knows: did you mean admin?"},
      {"a setting's name mistyped", with(6, {"  hots: 127.0.0.2"}),
       "line 6: console.hots isn't a setting Tovanel knows: did you mean host?"},
      {"a setting nobody has", with(3, {"  colour: red"}),
       "line 3: proxy.colour isn't a setting Tovanel knows: check its spelling, or take it out (the settings of "
       "proxy: name, answer_discovery, native_idle_seconds, osc_quiet_grace_ms)"},
      {"text for a number", with(6, {"  host: 127.0.0.2", "  native_port: abc"}),
       "line 7: console.native_port wants a whole number, not \"abc\""},
      {"a port out of range", with(6, {"  host: 127.0.0.2", "  native_port: 99999"}),
       "line 7: console.native_port 99999: must be 1-65535"},
      {"listeners without their dashes", with(9, {"  name: this-computer", "  address: 127.0.0.1", "  allow: [127.0.0.0/8]"}, 3),
       "line 9: listeners wants a list, not a group of settings: start each item with \"- \""},
      {"a range too wide", with(11, {"    allow: [127.0.0.0/33]"}),
       "line 11: listeners[0].allow \"127.0.0.0/33\": the number after the / goes from 0 to 32 for an IPv4 address "
       "(127.0.0.0/8 is every address starting with 127)"},
      {"a range that is no address", with(11, {"    allow: [localhost]"}),
       "line 11: listeners[0].allow \"localhost\": not an IP address: write one such as 192.168.1.20, or a range "
       "such as 192.168.1.0/24"},
      {"a [ left open", with(11, {"    allow: [127.0.0.0/8"}), "line 11: this [ is never closed: end the list with ]"},
      {"a line out of line", with(10, {"   address: 127.0.0.1"}),
       "line 10: this line is indented by 3 spaces, which lines up with no setting above it: line it up with the "
       "settings of its group"},
      {"a line too far in", with(14, {"  listen: 127.0.0.1:8089", "    password: secret"}),
       "line 15: this line is indented further than line 14 above it: line it up with the settings of its group"},
      {"a tab", with(6, {"\thost: 127.0.0.2"}), "line 6: this line is indented with a tab: use spaces, not tabs, to indent"},
      {"no space after a colon", with(6, {"  host:127.0.0.2"}),
       "line 6: console wants a group of settings, not \"host:127.0.0.2\": put a space after the colon (host: "
       "127.0.0.2)"},
      {"a setting given twice", with(17, {"  edition: church", "  edition: theater"}),
       "line 18: ui.edition is given twice (first on line 17): keep one"},
      {"an edition mistyped", with(17, {"  edition: churhc"}),
       "line 17: ui.edition \"churhc\": must be standard, church, events, theater, venue or festival"},
      {"a console's name in words", with(6, {"  host: S4 from A"}),
       "line 6: console.host \"S4 from A\": give the console's address, such as 192.168.1.20, or its name on the "
       "network, such as wing.local"},
  };
  // clang-format on
  testkit::TempDir dir("config");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("config.yaml", c.text);
    auto cfg = Load(path);
    ASSERT_FALSE(cfg) << c.text;
    const std::string said = cfg.error().Message().substr(std::min(path.size(), cfg.error().Message().size()));
    EXPECT_EQ(cfg.error().Message(), path + " " + c.want);
    for (const char* never : {"!!", "cannot unmarshal", "config.", "policy.", "netip", "ParseAddr", "[]string",
                              "int64", "float64", "yaml:"}) {
      EXPECT_EQ(said.find(never), std::string::npos) << never << " in: " << said;
    }
  }

  // Every fault of the checks on its own line, each with its line, or the
  // file alone where the setting is missing from it.
  const std::string two = dir.Write("two.yaml", "log:\n  level: loud\nconsole:\n  osc_port: 70000\n");
  auto cfg = Load(two);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), two + " line 2: log.level \"loud\": must be debug, info, warn or error\n" + two +
                                       " line 3: console.host is required\n" + two +
                                       " line 4: console.osc_port 70000: must be 1-65535\n" + two +
                                       ": at least one listener is required");

  for (const std::string& text : {std::string(""), std::string("# only a comment\n")}) {
    const std::string empty = dir.Write("empty.yaml", text);
    auto none = Load(empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), empty +
                                          " holds no settings: it needs at least the console's address "
                                          "(console.host) and one listener; tovanel-engine init writes a first one");
  }

  const std::string missing = dir.Path("missing.yaml");
  CheckResult r = CheckFile(missing);
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Stderr, "tovanel-engine: there is no file " + missing +
                          ": give -config the configuration file's path, or write a first one with tovanel-engine "
                          "init\n");
  auto gone = Load(missing);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::IsNotExist(gone.error())) << "the file system's error stays the cause";

  // A path that is no file Tovanel can read: named as given, with what to
  // give -config, never the system's own words for it.
  const std::string folder = dir.Path("dir.yaml");
  fs::create_directories(folder);
  const std::string loop = dir.Path("loop.yaml");
  fs::create_symlink("round.yaml", loop);
  fs::create_symlink("loop.yaml", dir.Path("round.yaml"));
  const std::string locked = dir.Write("locked.yaml", good[0] + "\n");
  fs::permissions(locked, fs::perms::none);
  const std::string through = dir.Path("locked.yaml/config.yaml");
  struct Unreadable {
    std::string name, path, want;
  };
  const std::vector<Unreadable> files = {
      {"a folder", folder,
       folder + " is a folder, not a file: give -config the configuration file in it, such as " + folder +
           "/config.yaml"},
      {"a link that leads round to itself", loop,
       loop + " is a link that leads round to itself through other links: point it at the configuration file, or "
              "give -config the file itself"},
      {"a file its user may not read", locked,
       locked + " can't be read by the user Tovanel runs as: let that user read it, or give -config a copy it may "
                "read"},
      {"a path through a file", through,
       through + ": a part of this path before the file's name is a file, not a folder: give -config the "
                 "configuration file's own path"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    auto cfg = LoadWithoutReadOverride(f.path);
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().Message(), f.want);
    EXPECT_TRUE(base::As<base::SysError>(cfg.error())) << "the file system's error stays the cause";
    for (const char* never :
         {"is a directory", "symbolic links", "ermission denied", "not a directory", "open /", "read /"}) {
      EXPECT_EQ(cfg.error().Message().find(never), std::string::npos) << never;
    }
  }
}

// The leading key path of every validation message names a place in the
// record's description, so the settings page can always place it.
TEST(Description, MessagesNameKeysOfTheRecord) {
  auto walk = [](std::string_view path) -> bool {
    const base::YamlShape* shape = ConfigYaml().Shape().get();
    size_t at = 0;
    while (at <= path.size()) {
      size_t dot = path.find('.', at);
      std::string_view part = path.substr(at, dot == std::string_view::npos ? path.npos : dot - at);
      at = dot == std::string_view::npos ? path.size() + 1 : dot + 1;
      size_t bracket = part.find('[');
      std::string_view key = part.substr(0, bracket);
      if (shape->kind == base::YamlShape::Kind::kMap) {
        shape = shape->elem.get();
      } else {
        int i = shape->FieldIndex(key);
        if (i < 0) return false;
        shape = shape->fields[static_cast<size_t>(i)].second.get();
      }
      if (bracket != std::string_view::npos) {
        if (shape->kind != base::YamlShape::Kind::kList) return false;
        shape = shape->elem.get();
      }
    }
    return true;
  };
  int lines = 0;
  for (const auto& e : fs::directory_iterator(Fixtures())) {
    if (!e.path().filename().string().starts_with("bad-") || e.path().extension() != ".want") continue;
    std::string text = Replace(ReadText(e.path()), "tovanel-engine: ", "");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(" holds no settings: ") != std::string::npos) continue;
      // "{path} line 3: " or "{path}: " before each message.
      line = line.substr(line.find(": ") + 2);
      if (line == "at least one listener is required" || line.starts_with("holds no settings")) continue;
      if (line.find(" isn't a setting ") != std::string::npos || line.find(" wants ") != std::string::npos ||
          line.find(" is given twice ") != std::string::npos || line.starts_with("this ")) {
        continue;  // the reader's words
      }
      std::string path = line.substr(0, line.find_first_of(" :"));
      EXPECT_TRUE(walk(path)) << path << " in " << e.path().filename();
      ++lines;
    }
  }
  EXPECT_GT(lines, 50);
}

TEST(Description, SecretsAreMarkedInTheDescription) {
  const base::YamlShape* root = ConfigYaml().Shape().get();
  auto field = [](const base::YamlShape* s, std::string_view key) {
    return s->fields[static_cast<size_t>(s->FieldIndex(key))].second.get();
  };
  using Set = std::set<std::string, std::less<>>;
  EXPECT_EQ(SecretKeys(field(root, "admin")), (Set{"password"}));
  EXPECT_EQ(SecretKeys(field(root, "cloud")), (Set{"key", "proxy_password"}));
  EXPECT_EQ(SecretKeys(field(root, "assistant")), (Set{"anthropic_key"}));
  EXPECT_TRUE(SecretKeys(field(root, "console")).empty());
  const base::YamlShape* user = field(root, "users")->elem.get();
  EXPECT_EQ(SecretKeys(field(user, "login")), (Set{"password", "password_hash"}));
  EXPECT_TRUE(SecretSection(user, "login"));
  EXPECT_FALSE(SecretSection(user, "match"));
  EXPECT_FALSE(SecretSection(root, "admin"));

  // The top-level keys in record order.
  std::vector<std::string> keys;
  for (const auto& [k, s] : root->fields) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"proxy",     "log",         "console",       "listeners", "connection_log",
                                            "audit_log", "logs_max_mb", "admin",         "phones",    "web",
                                            "state",     "assistant",   "band",          "meters",    "cloud",
                                            "ui",        "planning",    "subscriptions", "roles",     "users"}));
}

TEST(Parse, DecodeErrorsKeepTheDecodersError) {
  auto cfg = Parse("console:\n  host: 10.0.0.2\n  hots: x\n");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), "config: yaml: line 3: console.hots is not a key Tovanel knows: did you mean host?");
  auto causes = base::Unwrap(cfg.error());
  ASSERT_EQ(causes.size(), 1u);
  const auto* p = base::As<base::YamlProblem>(causes[0]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path, "console.hots");
  EXPECT_EQ(p->line, 3);

  cfg = Parse("");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), "config: EOF");
  EXPECT_TRUE(base::Is(cfg.error(), base::ErrNoDocument));
}

// What is not a whole number of milliseconds is the decoder's error, with its
// line; a negative number is the check's.
TEST(Parse, OSCQuietGraceIsWholeMillisecondsFromZero) {
  struct Case {
    std::string proxy;
    std::string want;
  };
  std::vector<Case> cases = {
      {"proxy:\n  name: Main\n  osc_quiet_grace_ms: soon\n",
       "config: yaml: line 3: proxy.osc_quiet_grace_ms wants a whole number, not \"soon\""},
      {"proxy:\n  osc_quiet_grace_ms: 1.5\n",
       "config: yaml: line 2: proxy.osc_quiet_grace_ms wants a whole number, not \"1.5\""},
      {"proxy:\n  osc_quiet_grace_ms: -1\n", "proxy.osc_quiet_grace_ms -1: must be 0 (1000) or more"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.proxy);
    auto cfg = Parse(tc.proxy + std::string(kBase));
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().Message(), tc.want);
  }
}

TEST(Parse, Defaults) {
  Config c = MustParse(
      "console: {host: 10.0.0.2}\n"
      "listeners: [{name: foh, address: 10.0.0.3, role: observer}]\n"
      "planning:\n"
      "  listeners:\n"
      "    - {address: 10.0.0.4}\n"
      "    - {address: 10.0.0.5}\n"
      "subscriptions: [{name: s, paths: /ch/1/mix/fdr, deliver: {osc: '10.0.0.9:9000'}}]\n");
  EXPECT_EQ(c.Proxy.Name, "Tovanel");
  EXPECT_TRUE(c.Proxy.Answers());
  EXPECT_EQ(c.Log.Level, "info");
  EXPECT_EQ(c.Log.Format, "text");
  EXPECT_EQ(c.Console.NativePort, 2222);
  EXPECT_EQ(c.Console.OSCPort, 2223);
  EXPECT_EQ(c.Admin.Listen, "127.0.0.1:8089");
  EXPECT_TRUE(c.Admin.Enabled());
  EXPECT_EQ(c.Phones.Listen, "0.0.0.0:8090");
  EXPECT_TRUE(c.Phones.LocalOn());
  EXPECT_EQ(c.Web.Cert, "tls/web.crt");
  EXPECT_EQ(c.Web.Key, "tls/web.key");
  EXPECT_EQ(c.Web.SessionHours, 12);
  EXPECT_EQ(c.Web.Reads, "console");
  EXPECT_FALSE(c.Web.Enabled());
  EXPECT_TRUE(c.Web.UseTLS());
  EXPECT_EQ(c.Assistant.Role, "operator");
  EXPECT_EQ(c.Assistant.Journal, "assistant-journal.jsonl");
  EXPECT_EQ(c.DataDir(), ".");
  EXPECT_EQ(c.Cloud.URL, "");
  EXPECT_TRUE(c.State.On());
  EXPECT_TRUE(c.Assistant.On());
  EXPECT_TRUE(c.Meters.On());
  EXPECT_EQ(c.State.Refresh(), std::chrono::minutes(10));
  EXPECT_EQ(c.State.AnswerMaxAge(), std::chrono::seconds(30));
  EXPECT_EQ(c.Proxy.NativeIdle(), std::chrono::seconds(10));
  EXPECT_EQ(c.Proxy.OSCQuietGrace(), std::chrono::seconds(1));
  EXPECT_EQ(c.Assistant.JournalWindow(), 3000u);
  ASSERT_TRUE(c.Policy());
  EXPECT_EQ(c.Path(), "");

  ASSERT_EQ(c.Listeners.size(), 1u);
  const Listener& l = c.Listeners[0];
  EXPECT_EQ(l.DefaultRole, "observer");
  EXPECT_EQ(l.OnDeny, "error");
  EXPECT_EQ(l.VirtualName, "Tovanel");
  EXPECT_EQ(l.Reads, "console");
  EXPECT_EQ(l.OSCPort, 0);
  EXPECT_EQ(l.Addr().String(), "10.0.0.3:0");

  ASSERT_EQ(c.Planning.Listeners.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Listener& p = c.Planning.Listeners[i];
    EXPECT_EQ(p.Name, "planning-" + std::to_string(i + 1));
    EXPECT_EQ(p.OSCPort, 2223);
    EXPECT_EQ(p.NativePort, 2222);
    EXPECT_EQ(p.DefaultRole, "operator");
    EXPECT_EQ(p.VirtualName, "");
  }
  ASSERT_EQ(c.Subscriptions.size(), 1u);
  EXPECT_EQ(c.Subscriptions[0].Paths, (policy::List{"/ch/1/mix/fdr"}));
  EXPECT_EQ(c.Subscriptions[0].Format, "full");
}

TEST(Parse, OptionalValuesAndDefaultsThatDependOnOthers) {
  struct Case {
    std::string extra;
    std::function<void(const Config&)> check;
  };
  std::vector<Case> cases = {
      {"state: {refresh_minutes: 0}\n", [](const Config& c) { EXPECT_EQ(c.State.Refresh(), base::Duration(0)); }},
      {"state: {refresh_minutes: 3, answer_max_age_seconds: 5}\n",
       [](const Config& c) {
         EXPECT_EQ(c.State.Refresh(), std::chrono::minutes(3));
         EXPECT_EQ(c.State.AnswerMaxAge(), std::chrono::seconds(5));
       }},
      {"proxy: {native_idle_seconds: 3}\nassistant: {journal_entries: 50}\n",
       [](const Config& c) {
         EXPECT_EQ(c.Proxy.NativeIdle(), std::chrono::seconds(3));
         EXPECT_EQ(c.Assistant.JournalWindow(), 50u);
       }},
      {"proxy: {osc_quiet_grace_ms: 250}\n",
       [](const Config& c) { EXPECT_EQ(c.Proxy.OSCQuietGrace(), std::chrono::milliseconds(250)); }},
      {"state: {enabled: false}\nassistant: {enabled: false}\n",
       [](const Config& c) {
         EXPECT_FALSE(c.State.On());
         EXPECT_FALSE(c.Assistant.On());
       }},
      {"state: {enabled: null}\nmeters: {enabled: ~}\nphones: {local: null}\n",
       [](const Config& c) {
         EXPECT_TRUE(c.State.On());
         EXPECT_TRUE(c.Meters.On());
         EXPECT_TRUE(c.Phones.LocalOn());
       }},
      {"web: {session_hours: 0}\n", [](const Config& c) { EXPECT_EQ(c.Web.SessionHours, 12); }},
      {"cloud: {key: k}\n", [](const Config& c) { EXPECT_EQ(c.Cloud.URL, kCloudConnectURL); }},
      {"cloud: {key: k, url: 'ws://127.0.0.1:9/connect'}\n",
       [](const Config& c) { EXPECT_EQ(c.Cloud.URL, "ws://127.0.0.1:9/connect"); }},
      {"proxy: {name: Stage Left, answer_discovery: false}\n",
       [](const Config& c) {
         EXPECT_FALSE(c.Proxy.Answers());
         EXPECT_EQ(c.Listeners[0].VirtualName, "Stage Left");
       }},
      {"admin: {listen: 'off'}\n", [](const Config& c) { EXPECT_FALSE(c.Admin.Enabled()); }},
      {"state: {answer_max_age_seconds: 9223372036854775807, refresh_minutes: 9223372036854775807}\n",
       [](const Config& c) {
         EXPECT_EQ(c.State.AnswerMaxAge(), base::Duration::max());
         EXPECT_EQ(c.State.Refresh(), base::Duration::max());
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.extra);
    Config c = MustParse(std::string(kBase) + tc.extra);
    tc.check(c);
  }
}

TEST(Load, RelativeJournalFollowsTheConfigurationFile) {
  testkit::TempDir tmp("config-load");
  fs::path dir = tmp.Dir();
  fs::create_directories(dir / "show");
  struct Case {
    std::string journal;
    std::string want;
  };
  std::vector<Case> cases = {
      {"", (dir / "show" / "assistant-journal.jsonl").string()},
      {"data/j.jsonl", (dir / "show" / "data" / "j.jsonl").string()},
      {"../j.jsonl", (dir / "j.jsonl").string()},
      {"/var/lib/tovanel/j.jsonl", "/var/lib/tovanel/j.jsonl"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.journal);
    fs::path file = dir / "show" / "config.yaml";
    std::ofstream(file) << kBase << (tc.journal.empty() ? "" : "assistant: {journal: " + tc.journal + "}\n");
    auto cfg = Load(file.string());
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->Path(), file.string());
    EXPECT_EQ(cfg->Assistant.Journal, tc.want);
    EXPECT_EQ(cfg->DataDir(), fs::path(tc.want).parent_path().string());
    EXPECT_EQ(cfg->Resolve("band.json"), (dir / "show" / "band.json").string());
    EXPECT_EQ(cfg->Resolve("/abs/band.json"), "/abs/band.json");
  }

  // Parse alone has no folder: the journal stays as written.
  Config c = MustParse(std::string(kBase) + "assistant: {journal: data/j.jsonl}\n");
  EXPECT_EQ(c.Assistant.Journal, "data/j.jsonl");
  EXPECT_EQ(c.DataDir(), "data");
  EXPECT_EQ(c.Resolve("band.json"), "band.json");
}

base::Endpoint IP(std::string_view s) { return *base::Endpoint::FromAddress(s, 0); }

TEST(Addresses, AllowsAndPublic) {
  Config c = MustParse(
      "console: {host: 10.0.0.2}\n"
      "listeners:\n"
      "  - {name: a, address: 10.0.0.3, allow: [192.168.1.7/24, 10.0.0.9]}\n"
      "  - {name: b, address: 10.0.0.3}\n"
      "web: {listen: '127.0.0.1:8443', allow: [192.168.1.0/24]}\n"
      "users: [{name: u, role: operator, login: {password_hash: "
      "'$argon2id$v=19$m=65536,t=3,p=2$dG92YW5lbC1maXh0dXJlMQ$X7LYX8SdGTBolgVkJ9M71vbpP4qOFLrNtL7UvDl3Xyc'}}]\n");
  const Listener& a = c.Listeners[0];
  ASSERT_EQ(a.AllowPrefixes().size(), 2u);
  EXPECT_EQ(a.AllowPrefixes()[0].String(), "192.168.1.0/24");
  EXPECT_TRUE(a.Allows(IP("192.168.1.20")));
  EXPECT_TRUE(a.Allows(IP("::ffff:192.168.1.20")));
  EXPECT_TRUE(a.Allows(IP("10.0.0.9")));
  EXPECT_FALSE(a.Allows(IP("10.0.0.10")));
  for (const char* addr : {"192.168.1.20", "127.0.0.1", "::1"}) EXPECT_FALSE(c.Listeners[1].Allows(IP(addr))) << addr;
  EXPECT_TRUE(c.Web.Allows(IP("::ffff:192.168.1.20")));
  EXPECT_FALSE(c.Web.Allows(IP("192.168.2.1")));

  Config open = MustParse(std::string(kBase));
  for (const char* addr : {"192.168.1.20", "8.8.8.8", "::1"}) EXPECT_TRUE(open.Web.Allows(IP(addr))) << addr;

  struct Case {
    const char* address;
    bool public_;
  };
  for (const Case& tc : std::vector<Case>{{"127.0.0.1", false},
                                          {"10.1.2.3", false},
                                          {"172.16.5.4", false},
                                          {"192.168.1.10", false},
                                          {"100.64.1.1", false},
                                          {"169.254.1.1", false},
                                          {"fe80::1", false},
                                          {"fd12::1", false},
                                          {"::ffff:10.0.0.1", false},
                                          {"::1", false},
                                          {"203.0.113.5", true},
                                          {"100.128.0.1", true},
                                          {"2001:db8::5", true}}) {
    Config pc =
        MustParse(fmt::format("console: {{host: 10.0.0.2}}\nlisteners: [{{name: a, address: '{}'}}]\n", tc.address));
    EXPECT_EQ(pc.Listeners[0].Public(), tc.public_) << tc.address;
  }
}

TEST(Admin, PasswordPlainOrHash) {
  auth::MemoryGate gate;
  Admin plain{.Listen = "", .Password = "s3cret"};
  EXPECT_TRUE(plain.CheckPassword("s3cret", gate));
  EXPECT_FALSE(plain.CheckPassword("s3cre", gate));
  EXPECT_FALSE(plain.CheckPassword("", gate));
  EXPECT_EQ(gate.Arrivals(), 0u) << "a plain password is compared, not derived";

  auto hash = auth::HashPasswordWith("s3cret", auth::Params{.memory = 8192, .passes = 1, .threads = 1}, gate);
  ASSERT_TRUE(hash);
  Admin hashed{.Listen = "", .Password = *hash};
  EXPECT_TRUE(hashed.CheckPassword("s3cret", gate));
  EXPECT_FALSE(hashed.CheckPassword(*hash, gate));  // the hash text is not the password
  EXPECT_FALSE(hashed.CheckPassword("other", gate));

  EXPECT_FALSE(Admin{}.CheckPassword("", gate));
  Admin broken{.Listen = "", .Password = "$argon2id$nonsense"};
  EXPECT_FALSE(broken.CheckPassword("$argon2id$nonsense", gate));

  // A hash is accepted where the plain password was, also off loopback.
  Config c = MustParse(std::string(kBase) + "admin: {listen: '0.0.0.0:8089', password: '" + *hash + "'}\n");
  EXPECT_TRUE(c.Admin.CheckPassword("s3cret", gate));
}

// Faults are reported without the secrets of the file: a proxy address is
// shown without the login written into it, a bad hash without its salt and
// key, and a secret's own check never quotes the secret.
TEST(Parse, FaultsNeverShowSecrets) {
  const std::string secrets[] = {"topsecret", "c2VjcmV0c2FsdA", "a2V5a2V5a2V5a2V5a2V5a2V5", "sk-hidden",
                                 "cloud-hidden"};
  auto cfg = Parse(
      "console: {host: 10.0.0.2}\n"
      "admin: {listen: '0.0.0.0:1', password: '$argon2id$v=19$m=1,t=1,p=1$c2VjcmV0c2FsdA$a2V5a2V5a2V5a2V5a2V5a2V5'}\n"
      "cloud: {key: cloud-hidden, proxy: 'http://venue:topsecret@proxy.example.net:3128/x', proxy_password: "
      "topsecret}\n"
      "assistant: {anthropic_key: sk-hidden, role: nobody}\n"
      "users: [{name: u, role: operator, login: {password_hash: '$argon2id$v=19$m=65536,t=3,p=2$c2VjcmV0c2FsdA$x'}}]\n"
      "listeners: [{name: foh, address: 10.0.0.3}]\n");
  ASSERT_FALSE(cfg);
  std::string text = cfg.error().Message();
  EXPECT_NE(text.find("cloud.proxy \"http://proxy.example.net:3128/x\": "), std::string::npos) << text;
  EXPECT_NE(text.find("admin.password: argon2 parameters"), std::string::npos) << text;
  EXPECT_NE(text.find("users[0].login.password_hash: "), std::string::npos) << text;
  for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in\n" << text;
}

TEST(Editions, Table) {
  ASSERT_EQ(EditionList().size(), 6u);
  EXPECT_EQ(EditionChoices(), "standard, church, events, theater, venue or festival");
  EXPECT_TRUE(ValidEdition("church"));
  EXPECT_FALSE(ValidEdition("Church"));
  EXPECT_FALSE(ValidEdition(" church"));
  EXPECT_FALSE(ValidEdition(""));
  auto [gig, found] = EditionByID("gig");
  EXPECT_FALSE(found);
  EXPECT_EQ(gig.ID, "");
  auto [venue, ok] = EditionByID("venue");
  ASSERT_TRUE(ok);
  EXPECT_EQ(venue.Name, "Venue");
  EXPECT_EQ(venue.Theme, "titanium");

  base::Json j = EditionList()[0];
  EXPECT_EQ(
      *base::MarshalJSON(j),
      R"({"id":"standard","name":"Gig Edition","for":"A band running its own sound","theme":"rack","ready":true})");

  std::vector<EditionInfo> table = {{"a", "A", "", "", true}, {"b", "B", "", "", false}, {"c", "C", "", "", true}};
  EXPECT_EQ(EditionChoicesOf(table), "a or c");
  table[2].Ready = false;
  EXPECT_EQ(EditionChoicesOf(table), "a");
  table[0].Ready = false;
  EXPECT_EQ(EditionChoicesOf(table), "");
}

}  // namespace
}  // namespace tovanel::config
