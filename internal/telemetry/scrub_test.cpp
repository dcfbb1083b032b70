/*
 * Runs Scrub over a table of short inputs and compares each whole output with the wanted text,
 * then checks how UsableNames turns raw names into search terms. Both are pure calls, so no row
 * depends on another and rows may stand in any order. Several rows come in pairs that hold a
 * rule's edge from both sides, such as 32 letters becoming a token and 31 staying as they are.
 */
#include "internal/telemetry/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::telemetry {
namespace {

struct Case {
  const char* name;
  // A std::string with an explicit length, because some rows hold NUL bytes that would end a C
  // string early. The forged placeholder is written as two adjacent literals so that the 1 is not
  // read as part of the octal escape before it.
  std::string in;
  std::string want;
  // Empty by default, so a row that doesn't concern learned names leaves it out.
  std::vector<std::string> names = {};
};

TEST(Scrub, Table) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain text untouched", "fader moved on ch 3", "fader moved on ch 3"},
      {"token value", "token=abc123XYZ, then more", "token=<redacted>, then more"},
      {"quoted password", R"(Password: "two words" left)", "Password: <redacted> left"},
      {"single-quoted secret", "secret = 'x y'", "secret = <redacted>"},
      {"bearer keeps its case", "Authorization: Bearer abc.def.ghi", "Authorization: Bearer <redacted>"},
      {"basic", "basic dXNlcjpwYXNz", "basic <redacted>"},
      {"query and fragment", "GET https://example.org/a/b?x=1&y=2#frag ok", "GET https://example.org/a/b?<query>#frag ok"},
      {"no query, ip host", "http://192.168.1.20/x", "http://<ip>/x"},
      {"email", "from ana.b+x@mail.example.org.", "from <email>."},
      {"ipv4", "dial 192.168.1.20:2223", "dial <ip>:2223"},
      {"ipv6", "fe80::1:2:3 up", "<ip> up"},
      {"ipv6 brackets", "[fe80::1:2:3]:80", "<ip>:80"},
      {"mac", "aa:bb:cc:dd:ee:ff", "<mac>"},
      {"mac hyphens", "AA-BB-CC-DD-EE-FF", "<mac>"},
      {"local host", "mixer.local and box-2.lan", "<host> and <host>"},
      {"localhost stays", "mixer.localhost", "mixer.localhost"},
      {"uuid whole", "id 123e4567-e89b-12d3-a456-426614174000 end", "id <id> end"},
      {"product key", "tov_abcd1234 and tov_ab", "<key> and tov_ab"},
      {"32 letters", std::string(32, 'a'), "<token>"},
      {"31 letters", std::string(31, 'a'), std::string(31, 'a')},
      {"phone plus", "+1 555-123-4567", "<phone>"},
      {"phone parens", "(555) 123 4567", "<phone>"},
      {"nul removed", std::string("tok\0en=abc", 10), "token=<redacted>"},
      {"nul cannot forge", std::string("\0" "1\0", 3), "1"},
      {"invalid utf8 run", "a\xff\xfe" "b\xc3", "a?b?"},
      {"escaped home", "%2FUsers%2Fme%2Fx", "~/x"},
      {"home linux", "/home/me/a/b.txt", "~/a/b.txt"},
      {"home windows", R"(C:\Users\me\x)", R"(~\x)"},
      {"tree path", "/home/me/src/tovanel/internal/app/run.cpp:12", "internal/app/run.cpp:12"},
      {"work tree path", "D:\\src\\hv-fix.2\\cmd\\tovanel\\main.cpp", "cmd\\tovanel\\main.cpp"},
      {"toolchain", "/usr/include/c++/12/bits/stl_vector.h:1", "$CXXROOT/bits/stl_vector.h:1"},
      {"name keeps label", "call +1 555-123-4567 on Phone", "call <phone> on <name>", {"Phone"}},
      {"name word", "kick drum and kickstand", "<name> drum and kickstand", {"Kick"}},
      {"name possessive and hyphen", "Sax's mic, sax-2, Saxophone", "<name>'s mic, <name>-2, Saxophone", {"Sax"}},
      {"name with separator edge", "a.mix done, .mixes", "a<name> done, .mixes", {".mix"}},
      {"name words", "lead vox and VOX", "<name> and <name>", {"Lead Vox"}},
      {"unicode fold", "ÉLODIE said", "<name> said", {"élodie"}},
      {"too short names", "DJ 12 #", "<name> 12 #", {"DJ", "12", "#", "x"}},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    EXPECT_EQ(Scrub(c.in, c.names), c.want) << c.name;
  }
}

TEST(Scrub, UsableNames) {
  // A name of several words also yields its single words, here 8, 4 and 3 bytes long, so the full
  // name is tried before its parts.
  EXPECT_EQ(detail::UsableNames({"Lead Vox"}), (std::vector<std::string>{"Lead Vox", "Lead", "Vox"}));
  // Two letters are enough to keep a name; digits alone or a lone sign are not.
  EXPECT_EQ(detail::UsableNames({"DJ", "12", "#"}), (std::vector<std::string>{"DJ"}));
  // Names that differ only in case are searched once.
  EXPECT_EQ(detail::UsableNames({"Kick", "KICK", "  kick "}), (std::vector<std::string>{"Kick"}));
}

}  // namespace
}  // namespace tovanel::telemetry
