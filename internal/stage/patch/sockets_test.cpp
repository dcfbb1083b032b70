/*
 * Checks the socket functions against tables of names, drops and groups, and against a small band
 * built in memory. The table tests label a failure with the row's name or text. The free-socket
 * test also lets FreeSocket and reserve take turns until a drop has nothing left, which pins how
 * many sockets it hands out as well as which comes first. Each test builds its own data, so they
 * can run in any order.
 */
#include "internal/stage/patch/sockets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/band/file.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::patch {
namespace {

// Both ends are included; b below a gives an empty list.
std::vector<int64_t> Range(int64_t a, int64_t b) {
  std::vector<int64_t> v;
  for (int64_t n = a; n <= b; ++n) v.push_back(n);
  return v;
}

// Whole SocketRef values are compared, so A.6-5 (group A, no numbers) and A.5- (neither) are told
// apart.
TEST(Sockets, Grammar) {
  struct Case {
    std::string name;
    SocketRef want;
  };
  // The two limits act differently: A.1-100 is cut at 64, while A.1-1000 is refused whole, because
  // its last number is over 999 before the cap is reached.
  const std::vector<Case> cases = {
      {"A.5", {"A", {5}}},
      {"A.5-6", {"A", {5, 6}}},
      {"LCL.1-8", {"LCL", Range(1, 8)}},
      {"$X.1", {"$X", {1}}},
      {"LCL.08", {"LCL", {8}}},
      {"A.1-100", {"A", Range(1, 64)}},
      {"USB.0", {"USB", {0}}},
      {"A.5-5", {"A", {5}}},
      // A reversed range keeps its group but names no socket.
      {"A.6-5", {"A", {}}},
      // Not socket names.
      {"a.5", {}},
      {"A5", {}},
      {"A.5-", {}},
      {"A.-5", {}},
      {" A.5", {}},
      {"A.5 ", {}},
      {"", {}},
      {"A.5-6-7", {}},
      {"A.+5", {}},
      {"A1.5", {}},
      {"A.5\n", {}},
      // Numbers are bounded: no socket group comes near a thousand.
      {"A.999", {"A", {999}}},
      {"A.998-999", {"A", {998, 999}}},
      {"A.0000999", {"A", {999}}},
      {"A.1000", {}},
      {"A.1-1000", {}},
      {"A.99999999999999999999999", {}},
      {"A.1-99999999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sockets(c.name), c.want) << '"' << c.name << '"';
}

TEST(Sockets, WrittenForms) {
  EXPECT_EQ(socketName("A", 5), "A.5");
  EXPECT_EQ(socketName("LCL", 7, 8), "LCL.7-8");
}

// With SD16, the default, a drop has 16 sockets at most. An empty model does not cut LCL 1 to 24
// below its 24.
floor::DropPoint SocketsBox(std::string port, int64_t first, int64_t last, std::string model = "SD16") {
  return floor::DropPoint{.ID = "d", .Label = "A1", .Port = std::move(port), .Model = std::move(model), .First = first,
                   .Last = last};
}

TEST(Sockets, FreeSocket) {
  struct Case {
    std::string what;
    floor::DropPoint drop;
    std::vector<std::string> used;
    bool stereo;
    std::optional<std::string> want;
  };
  // With 1, 2 and 4 taken, mono stops at 3, but 3 has no free partner, so stereo goes on to 5-6.
  // When only 16 or only even sockets are free, no odd number can start a pair. On 1 to 3 with 1
  // taken, 3 would need a socket 4 that the drop does not have.
  const std::vector<Case> cases = {
      {"mono skips taken", SocketsBox("A", 1, 16), {"A.1", "A.2", "A.4"}, false, "A.3"},
      {"a pair needs both free", SocketsBox("A", 1, 16), {"A.1", "A.2", "A.4"}, true, "A.5-6"},
      {"an even first socket is handed out alone", SocketsBox("A", 18, 33), {}, false, "A.18"},
      {"pairs start odd", SocketsBox("A", 18, 33), {}, true, "A.19-20"},
      {"only the last socket is free",
       SocketsBox("A", 1, 16),
       {"A.1", "A.2", "A.3", "A.4", "A.5", "A.6", "A.7", "A.8", "A.9", "A.10", "A.11", "A.12", "A.13", "A.14", "A.15"},
       true,
       std::nullopt},
      {"only even sockets are free", SocketsBox("A", 1, 8, "SD8"), {"A.1", "A.3", "A.5", "A.7"}, true, std::nullopt},
      {"the model caps a wide range", SocketsBox("A", 9, 40), {}, true, "A.9-10"},
      {"a narrow range caps the model", SocketsBox("B", 1, 4), {"B.1", "B.2", "B.3", "B.4"}, false, std::nullopt},
      {"an unknown model has 16", SocketsBox("C", 1, 48, "XR99"), {}, false, "C.1"},
      {"the console's own inputs", SocketsBox("LCL", 1, 24, ""), {}, false, "LCL.1"},
      {"a pair never runs past the last socket", SocketsBox("A", 1, 3, ""), {"A.1"}, true, std::nullopt},
      {"a full box",
       SocketsBox("A", 1, 8, "SD8"),
       {"A.1", "A.2", "A.3", "A.4", "A.5", "A.6", "A.7", "A.8"},
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    UsedSet used(c.used.begin(), c.used.end());
    EXPECT_EQ(FreeSocket(c.drop, used, c.stereo), c.want) << c.what;
  }

  // The model's 16 inputs of a box on 9 to 40: 9 to 24, no more.
  UsedSet used;
  std::vector<std::string> got;
  // Reserving each result is what moves the loop on; without it every turn would give A.9 and the
  // loop would not end.
  while (auto s = FreeSocket(SocketsBox("A", 9, 40), used, false)) {
    got.push_back(*s);
    reserve(used, *s);
  }
  // Fatal on a wrong count, since front and back must not be called on an empty vector.
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), "A.9");
  EXPECT_EQ(got.back(), "A.24");

  // The console's "wing" drop hands out LCL.1 to LCL.24.
  used.clear();
  got.clear();
  while (auto s = FreeSocket(SocketsBox("LCL", 1, 24, ""), used, false)) {
    got.push_back(*s);
    reserve(used, *s);
  }
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(got.back(), "LCL.24");
}

// Only the first two calls add anything: A.3-4 as two entries and LCL.08 without its zero. The
// reversed range expands to no sockets, and the last two names do not parse.
TEST(Sockets, ReserveAndAnyUsed) {
  UsedSet used;
  reserve(used, "A.3-4");
  reserve(used, "LCL.08");
  reserve(used, "A.6-5");
  reserve(used, "nonsense");
  reserve(used, "A.1-5000");
  EXPECT_EQ(used, (UsedSet{"A.3", "A.4", "LCL.8"}));
  // One shared socket is enough: A.4-5 is a hit through A.4. A.4-3 names no socket, so it is no
  // hit although both A.3 and A.4 are taken.
  EXPECT_TRUE(anyUsed(used, "A.4-5"));
  EXPECT_TRUE(anyUsed(used, "LCL.8"));
  EXPECT_FALSE(anyUsed(used, "A.5-6"));
  EXPECT_FALSE(anyUsed(used, "A.4-3"));
  EXPECT_FALSE(anyUsed(used, "a.3"));
}

// Vox and Gtr share A.1, which the set holds once. Spare has no port and the number of Odd is over
// 999, so neither adds a socket.
TEST(Sockets, UsedSocketsOfTheBand) {
  band::File f;
  f.Musicians.push_back({.Name = "Ana"});
  f.Musicians[0].Sources = {{.Name = "Keys", .Stereo = true, .Port = "A.3-4"},
                            {.Name = "Vox", .Port = "A.1"},
                            {.Name = "Spare"},
                            {.Name = "Odd", .Port = "A.1000"}};
  f.Musicians.push_back({.Name = "Ben"});
  f.Musicians[1].Sources = {{.Name = "Gtr", .Port = "A.1"}, {.Name = "Amp", .Port = "B.7"}};
  // Taken after the last source is added: the refs point at the sources inside f, and a growing
  // vector would move them.
  auto refs = SourceRefs(f);
  EXPECT_EQ(usedSockets(refs, nullptr), (UsedSet{"A.1", "A.3", "A.4", "B.7"}));
  // Leaving out Keys frees both sockets of its pair, A.3 and A.4.
  EXPECT_EQ(usedSockets(refs, &f.Musicians[0].Sources[0]), (UsedSet{"A.1", "B.7"}));
  // Another source on the same socket still keeps it taken.
  EXPECT_EQ(usedSockets(refs, &f.Musicians[1].Sources[0]), (UsedSet{"A.1", "A.3", "A.4", "B.7"}));
}

TEST(Sockets, PortOrder) {
  // A.2 and A.2-3 tie on their first number, so the stable sort keeps them in this order. A.2
  // comes before A.10 because numbers, not digits, are compared.
  std::vector<std::string> ports = {"B.2", "A.10", "LCL.10", "AUX.1", "A.2", "LCL.2", "USB.1", "zz", "A.2-3"};
  std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return portLess(a, b); });
  // Plain text order decides against a text that is no socket name: "zz"
  // sorts after every upper-case name.
  EXPECT_EQ(ports, (std::vector<std::string>{"LCL.2", "LCL.10", "A.2", "A.2-3", "A.10", "AUX.1", "B.2", "USB.1",
                                             "zz"}));
  // LCL goes first even against "$", which sorts before the letters in plain text.
  EXPECT_TRUE(portLess("LCL.9", "$X.1"));
  EXPECT_TRUE(portLess("$X.1", "A.1"));
  // Not less in either direction: the two count as equal.
  EXPECT_FALSE(portLess("A.5", "A.5-6"));
  EXPECT_FALSE(portLess("A.5-6", "A.5"));
  // A reversed range still sorts by its first number.
  EXPECT_TRUE(portLess("A.6-5", "A.7"));
  // An oversized number is no socket name: text order.
  EXPECT_TRUE(portLess("A.1000", "A.2"));
  // LCL loses its first place when the other text is no socket name: plain text puts "A" before
  // "L".
  EXPECT_FALSE(portLess("LCL.1", "A.1000"));
}

TEST(Sockets, Groups) {
  struct Case {
    std::string group;
    bool in, out;
    std::string name;
  };
  // Case matters: "lcl" is no group, while "LCL" is both input and output.
  const std::vector<Case> cases = {
      {"LCL", true, true, "Local"},        {"AUX", true, true, "Aux"},
      {"A", true, true, "AES50 A"},        {"B", true, true, "AES50 B"},
      {"C", true, true, "AES50 C"},        {"SC", true, true, "StageConnect"},
      {"USB", true, true, "USB"},          {"CRD", true, true, "Card"},
      {"MOD", true, true, "Module"},       {"AES", true, true, "AES"},
      {"PLAY", true, false, ""},           {"USR", true, false, ""},
      {"OSC", true, false, ""},            {"REC", false, true, "Recorder"},
      {"XYZ", false, false, ""},           {"lcl", false, false, ""},
  };
  // Ten rows are both input and output, three are input only and one is output only: 10 + 3 = 13
  // and 10 + 1 = 11. The sums notice a row lost from the table.
  int in = 0, out = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(isInputGroup(c.group), c.in) << c.group;
    EXPECT_EQ(isOutputGroup(c.group), c.out) << c.group;
    EXPECT_EQ(groupName(c.group), c.name) << c.group;
    in += c.in;
    out += c.out;
  }
  EXPECT_EQ(in, 13);
  EXPECT_EQ(out, 11);
}

}  // namespace
}  // namespace tovanel::stage::patch
