#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::config {
namespace {

using ::testing::MatchesRegex;

// A record on this test's own loopback host: its admin pages and one
// listener there, at ports free on it; the phone pages off unless asked.
struct Here {
  testkit::OwnPorts own = testkit::OwnHostPorts(3);
  std::string host = own.Host.Address();
  uint16_t admin = own.Ports.at(0), osc = own.Ports.at(1), native = own.Ports.at(2);

  std::string Text(std::string_view admin_listen = "", std::string_view address = "", std::string extra = "") const {
    return fmt::format(
        "console: {{host: 127.0.0.1, osc_port: {}, native_port: {}}}\n"
        "listeners: [{{name: foh, address: \"{}\", allow: [127.0.0.0/8]}}]\n"
        "admin: {{listen: \"{}\", password: eight-letters}}\n"
        "phones: {{local: false}}\n{}",
        osc, native, address.empty() ? host : std::string(address),
        admin_listen.empty() ? fmt::format("{}:{}", host, admin) : std::string(admin_listen), extra);
  }
  static Config Record(const std::string& text) {
    auto c = Parse(text);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : Config{};
  }
};

TEST(TryPlaces, WhatARestartWouldNotOpenIsSaidWithItsSetting) {
  Here h;
  ASSERT_FALSE(h.own.Ports.empty());
  // Held by another program on this computer: a TCP port and a UDP one.
  auto tcp = base::TcpListener::Listen(h.own.Host.WithPort(h.admin));
  ASSERT_TRUE(tcp) << tcp.error().Message();
  auto udp = base::UdpSocket::Listen(h.own.Host.WithPort(h.osc));
  ASSERT_TRUE(udp) << udp.error().Message();
  const std::string at = fmt::format("{}:{}", h.host, h.admin);
  // 203.0.113.0/24 is kept for documentation: no computer of the tests has an address in it.
  const std::string own = "\\(its addresses: 127\\.0\\.0\\.1[^)]*\\)";

  struct Case {
    std::string name, text;
    std::vector<std::string> want;  // regular expressions, one per line
  };
  const std::vector<Case> cases = {
      {"an address this computer lacks, for the pages",
       h.Text("203.0.113.7:8089", "", ""),
       {"admin\\.listen \"203\\.0\\.113\\.7:8089\": 203\\.0\\.113\\.7 is no address of this computer " + own +
            ": give admin\\.listen one of these",
        // The listener's UDP port is another program's too.
        "listeners\\[0\\]\\.address \"" + h.host + "\": the OSC port " + std::to_string(h.osc) +
            " \\(console\\.osc_port\\) is in use by another program on this computer: stop that program, or give the "
            "listener another address"}},
      // The pages on a port no one holds, so the listener's line is all.
      {"a listener on an address this computer lacks, said once for its two ports",
       h.Text(fmt::format("{}:{}", h.host, h.native), "203.0.113.7"),
       {"listeners\\[0\\]\\.address \"203\\.0\\.113\\.7\": 203\\.0\\.113\\.7 is no address of this computer " + own +
        ": give the listener one of these"}},
      {"a port another program holds",
       h.Text(),
       {"admin\\.listen \"" + at + "\": the port " + std::to_string(h.admin) +
            " is in use by another program on this computer: stop that program, or give admin\\.listen another port",
        "listeners\\[0\\]\\.address \"" + h.host + "\": the OSC port " + std::to_string(h.osc) +
            " \\(console\\.osc_port\\) is in use by another program on this computer: stop that program, or give "
            "the listener another address"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = Here::Record(c.text);
    base::Error err = TryPlaces(cfg);
    ASSERT_TRUE(err) << c.text;
    std::vector<std::string> lines;
    std::string text = err.Message();
    for (size_t at = 0; at <= text.size();) {
      size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    ASSERT_EQ(lines.size(), c.want.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], MatchesRegex(c.want[i]));
  }
}

TEST(TryPlaces, TheRunningEnginesOwnPlacesAreFree) {
  Here h;
  ASSERT_FALSE(h.own.Ports.empty());
  // The running engine's admin pages and relays, held as it holds them.
  Config running = Here::Record(h.Text());
  auto tcp = base::TcpListener::Listen(h.own.Host.WithPort(h.admin));
  ASSERT_TRUE(tcp);
  auto osc = base::UdpSocket::Listen(h.own.Host.WithPort(h.osc));
  ASSERT_TRUE(osc);
  auto native = base::TcpListener::Listen(h.own.Host.WithPort(h.native));
  ASSERT_TRUE(native);
  const std::vector<Place> held = Places(running);
  ASSERT_EQ(held.size(), 3u);

  // The same settings, and the admin pages moved to every address on the
  // port they hold now: a restart lets go of it first.
  EXPECT_FALSE(TryPlaces(running, held));
  EXPECT_FALSE(TryPlaces(Here::Record(h.Text(fmt::format("0.0.0.0:{}", h.admin))), held));
  // Without what it holds, the same ports are another program's.
  EXPECT_TRUE(TryPlaces(running));
}

TEST(TryPlaces, TwoSettingsOnOnePortAndThePhonePages) {
  Here h;
  ASSERT_FALSE(h.own.Ports.empty());
  // The pages on the port the listener's WING Edit relay takes there.
  base::Error shared = TryPlaces(Here::Record(h.Text(fmt::format("{}:{}", h.host, h.native))));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared.Message(), fmt::format("listeners[0].address \"{}\": the WING Edit port {} (console.native_port) "
                                          "is admin.listen's too: give each its own port",
                                          h.host, h.native));

  // The phone pages on an address this computer lacks: said by the check;
  // a restart runs without them, so the trial before one passes.
  Config phones = Here::Record(h.Text());
  phones.Phones.Local = true;
  phones.Phones.Listen = "203.0.113.7:8090";
  base::Error err = TryPlaces(phones);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(),
              MatchesRegex("phones\\.listen \"203\\.0\\.113\\.7:8090\": 203\\.0\\.113\\.7 is no address of "
                           "this computer .*: give phones\\.listen one of these"));
  EXPECT_FALSE(TryPlaces(phones, {}, true));
  // The running engine's phone pages as they are stay as they are.
  EXPECT_FALSE(TryPlaces(phones, Places(phones)));
}

// What a start needs, tried on the file as the command line's check and the
// first start see it: each problem with its file, its line and its setting,
// in the words a person acts on, never the system's.
TEST(TryStart, EachProblemWithItsLineAndSetting) {
  Here h;
  ASSERT_FALSE(h.own.Ports.empty());
  testkit::TempDir dir("start");
  struct Case {
    std::string name, text;
    std::vector<std::string> want;  // after "<file> ", one per line; none: it starts
  };
  const std::vector<Case> cases = {
      {"what starts", h.Text(), {}},
      {"two live listeners on one address",
       fmt::format("console: {{host: 127.0.0.1, osc_port: {}, native_port: {}}}\n"
                   "listeners:\n"
                   "  - {{name: foh, address: \"{}\"}}\n"
                   "  - {{name: mon, address: \"{}\"}}\n"
                   "admin: {{listen: \"off\"}}\nphones: {{local: false}}\n",
                   h.osc, h.native, h.host, h.host),
       {fmt::format("line 4: listeners[1].address \"{}\": the OSC port {} (console.osc_port) is listeners[0].address's "
                    "too: give each its own port",
                    h.host, h.osc),
        fmt::format("line 4: listeners[1].address \"{}\": the WING Edit port {} (console.native_port) is "
                    "listeners[0].address's too: give each its own port",
                    h.host, h.native)}},
      {"an address this computer lacks",
       h.Text("", "203.0.113.7"),
       {"line 2: listeners[0].address \"203.0.113.7\": 203.0.113.7 is no address of this computer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("config.yaml", c.text);
    auto cfg = Load(path);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    base::Error err = TryStart(*cfg);
    CheckResult check = CheckStart(path);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(check.Code, 0) << check.Stderr;
      EXPECT_EQ(check.Stdout, path + ": OK (1 listener(s))\n");
      continue;
    }
    ASSERT_TRUE(err);
    std::vector<std::string> lines;
    const std::string all = err.Message();
    for (std::string_view text = all; !text.empty();) {
      const size_t nl = text.find('\n');
      lines.emplace_back(text.substr(0, nl));
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    ASSERT_EQ(lines.size(), c.want.size()) << err.Message();
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::StartsWith(path + " " + c.want[i]));
    EXPECT_EQ(check.Code, 1);
    EXPECT_EQ(check.Stdout, "");
    EXPECT_EQ(check.Stderr, "tovanel-engine: " + err.Message() + "\n");
    EXPECT_EQ(check.Stderr.find("address already in use"), std::string::npos);
  }
}

}  // namespace
}  // namespace tovanel::config
