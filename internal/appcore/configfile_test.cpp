// The admin port as the engine's config.yaml writes it, flow or block form.

#include "internal/appcore/configfile.h"

#include <gtest/gtest.h>

namespace tovanel::appcore {
namespace {

struct PortCase {
  const char* name;
  std::string text;
  // None covers both no match and digits that do not make a number.
  std::optional<int64_t> port;
};

TEST(ConfigFile, AdminPort) {
  // The flow pattern searches the whole text first, so a later flow line beats an earlier block:
  // 8092, not 8091. Once a pattern matches, its digits decide: twenty digits overflow int64_t and
  // give none, though a good block follows. The block form passes only over blank or indented
  // lines, so "meters:" ends the admin section. A carriage return breaks the block form, while
  // flow may run across it up to the closing brace. The host part is greedy, so the port follows
  // the last colon, as in "[fe80::1]:8099".
  const PortCase cases[] = {
      {"empty", "", std::nullopt},
      {"no admin section", "proxy:\n  name: FOH\nlisten: 127.0.0.1:9000\n", std::nullopt},
      {"what init writes",
       "# Tovanel configuration\nproxy:\n  name: Tovanel\n\nadmin:\n  listen: 127.0.0.1:8089\n\naudit_log: x\n", 8089},
      {"one-line flow, quoted", "admin: {listen: \"127.0.0.1:9000\"}\n", 9000},
      {"flow with a key before listen", "admin: {password: secret, listen: :8090}\n", 8090},
      {"flow over three lines", "admin: {\n  listen: 0.0.0.0:8100\n}\n", 8100},
      {"block with a comment, blank lines and other keys",
       "admin: # the pages\n\n  password: x\n   \n  tls: false\n  listen: \"127.0.0.1:8095\"\n", 8095},
      {"block without listen, a later section with one", "admin:\n  password: x\nmeters:\n  listen: 127.0.0.1:9100\n",
       std::nullopt},
      {"a host without a port", "admin:\n  listen: localhost\n", std::nullopt},
      {"IPv6 in brackets", "admin:\n  listen: \"[::1]:8089\"\n", 8089},
      {"IPv6 in brackets, flow", "admin: {listen: [fe80::1]:8099}\n", 8099},
      {"flow wins wherever it stands", "admin:\n  listen: 127.0.0.1:8091\nadmin: {listen: 127.0.0.1:8092}\n", 8092},
      {"twenty digits in flow, then a good block",
       "admin: {listen: 127.0.0.1:12345678901234567890}\nadmin:\n  listen: 127.0.0.1:8089\n", std::nullopt},
      {"block with CRLF line ends", "admin:\r\n  listen: 127.0.0.1:8089\r\n", std::nullopt},
      {"block with CRLF, a comment and other keys", "admin: # pages\r\n  tls: false\r\n  listen: 127.0.0.1:8089\r\n",
       std::nullopt},
      {"flow with CRLF line ends", "admin: {\r\n  listen: 127.0.0.1:8101\r\n}\r\n", 8101},
      {"no range check", "admin:\n  listen: 127.0.0.1:70000\n", 70000},
      {"zero", "admin:\n  listen: 127.0.0.1:0\n", 0},
      {"leading zeros", "admin:\n  listen: 127.0.0.1:08089\n", 8089},
      {"digits of another script", "admin:\n  listen: 127.0.0.1:\u0668\u0660\u0668\u0669\n", std::nullopt},
      {"a no-break space ends the host", "admin: {listen: a\u00a0b:9001}\n", std::nullopt},
      {"admin not at a line start", " admin:\n  listen: 127.0.0.1:9000\n", std::nullopt},
  };
  // The case's name is printed on failure, since many texts look alike.
  for (const auto& c : cases) EXPECT_EQ(ConfigFile::AdminPort(c.text), c.port) << c.name;
}

}  // namespace
}  // namespace tovanel::appcore
