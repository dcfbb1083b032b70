/*
 * Pins the shared patterns down by example: that the listed set holds no duplicates, what single
 * patterns match and capture at their edges, and how the ordered kind list decides. MatchSocketRef
 * is compared with SocketRefPattern name by name, the pattern serving as the reference for the
 * split done by hand. The tests read the same object from Patterns(), so whichever runs first also
 * compiles it.
 */
#include "internal/stage/patterns.h"

#include <gtest/gtest.h>

#include <set>

namespace tovanel::stage {
namespace {

TEST(Patterns, EveryPatternCompilesOnce) {
  const auto& p = Patterns();
  EXPECT_EQ(&p, &Patterns());
  auto all = p.All();
  // Adding or removing a pattern changes this count and the two set sizes below. The sets drop
  // duplicates, so a size under 80 there means that two patterns share a text or two rows share a
  // name.
  EXPECT_EQ(all.size(), 80u);
  std::set<std::string> texts, names;
  for (const auto& [name, re] : all) {
    EXPECT_TRUE(re->ok()) << name << ": " << re->error();
    texts.insert(re->pattern());
    names.insert(std::string(name));
  }
  EXPECT_EQ(texts.size(), 80u) << "one compiled pattern per distinct text";
  EXPECT_EQ(names.size(), 80u);
  ASSERT_EQ(p.KindPatterns.size(), 8u);
  EXPECT_EQ(p.KindPatterns.front().Kind, "vocal");
  EXPECT_EQ(p.KindPatterns.back().Kind, "trumpet");
  EXPECT_EQ(p.GroupWordPatterns.size(), 2u);
}

// A pattern, a text, whether it matches (anywhere, unless anchored) and the
// captures it gives.
TEST(Patterns, EdgeCases) {
  const auto& p = Patterns();
  struct Case {
    // RE2 objects cannot be copied, so a case refers to the one inside the shared patterns, which
    // outlives the table.
    const re2::RE2& re;
    std::string text;
    bool match;
    // Left empty, the captures are not compared, even where the pattern has groups, as for "TB
    // mic".
    std::vector<std::string> captures = {};
  };
  // Many cases come in pairs on either side of a limit: "v" and 80 letters make 81 characters, the
  // longest VenueIDPattern takes, and one more fails. Where a pattern wants [^a-z] beside a word,
  // a digit counts as an edge, so "Trk2" matches while "Trackside BGV" does not.
  const Case cases[] = {
      {p.SocketRefPattern, "A.1-8", true, {"A", "1", "8"}},
      {p.SocketRefPattern, "$X.3", true, {"$X", "3", ""}},
      {p.SocketRefPattern, "LCL.3-4", true, {"LCL", "3", "4"}},
      {p.SocketRefPattern, "a.1", false},
      {p.SocketRefPattern, "A.1-", false},
      {p.PortRangePattern, "$X.3", false},
      {p.PortRangePattern, "SC.1-8", true, {"SC", "1", "8"}},
      {p.OutSocketPattern, "A.1-8", false},
      {p.OutSocketPattern, "AUX.3", true, {"AUX", "3"}},
      {p.DefaultStripPattern, "CH 07", true, {"CH"}},
      {p.DefaultStripPattern, "input 3", true, {"input"}},
      {p.DefaultStripPattern, "Local12", true, {"Local"}},
      {p.DefaultStripPattern, "Ch 7 Vox", false},
      {p.ChNumberPattern, "CH012", true, {"12"}},
      {p.MixNamePattern, "KEYS.IEM", true, {"KEYS", "IEM"}},
      {p.MixNamePattern, "keys.wedge", true, {"keys", "wedge"}},
      {p.MixNamePattern, "KEYS .IEM", false},
      {p.MixNamePattern, "A.B.IEM", false},
      {p.TalkbackPattern, "TB mic", true},
      {p.TalkbackPattern, "tb2", true},
      {p.TalkbackPattern, "Stable", false},
      {p.SpeechPattern, "Stable", true},
      {p.VocalPattern, "Vox 2", true},
      {p.AmbientPattern, "Amb L", true},
      {p.PlaybackPattern, "2TR", true},
      {p.SpeechPattern, "Pastor", true},
      {p.VocalPattern, "Lead", true},
      {p.VocalPattern, "Leader", false},
      {p.MixPathPattern, "/bus/16", true},
      {p.MixPathPattern, "/bus/17", false},
      {p.MixPathPattern, "/main/5", false},
      {p.MixPathPattern, "/mtx/9", false},
      {p.MixOnlyPattern, "/ch/3/send/MX2/lvl", true},
      {p.MixOnlyPattern, "/ch/3/send/2/lvl", false},
      {p.StripPathPattern, "/dca/4", true, {"dca", "4"}},
      {p.StripPrefixPattern, "/ch/12/mix/fader", true},
      {p.SavedPlanIDPattern, std::string(40, 'a'), true},
      {p.SavedPlanIDPattern, std::string(41, 'a'), false},
      {p.SavedPlanIDPattern, "Plan", false},
      {p.GearKindPattern, "-wedge", false},
      {p.GearKindPattern, "wedge-2", true},
      {p.VenueIDPattern, "v" + std::string(80, 'a'), true},
      {p.VenueIDPattern, "v" + std::string(81, 'a'), false},
      {p.TunerInputPattern, "LCL.24", true, {"LCL", "24"}},
      {p.TunerInputPattern, "A.3", true, {"A", "3"}},
      {p.TunerInputPattern, "USB.1", false},
      {p.AESPlacePattern, "B2", true, {"B", "2"}},
      {p.QuotedNamePattern, "Tobias \"Tobi\" Berg", true, {"Tobi"}},
      {p.HexEscapePattern, R"(Kick\0a)", true},
      // The edges that close on the left only.
      {p.BusFXPattern, "Room.Verb", true},
      {p.BusFXPattern, "room.", true},
      {p.BusFXPattern, "bathroom.", false},
      {p.RoomNamePattern, "hall/way", true},
      {p.RoomNamePattern, "hall", false},
      {p.PhantomMicPattern, "KM184 pair", true},
      {p.PhantomMicPattern, "SM58", false},
      {p.MainRoomPattern, " The Main Hall ", true},
      {p.MusicGroupWordPattern, "  Worship team", true},
      {p.TalkingGroupWordPattern, "wordy", false},
      {p.LavPattern, "Lav 2", true},
      {p.LavPattern, "Clavier", false},
      // A room's Music part takes whole words: a singer whose name holds
      // the letters of one stays out of it.
      {p.RoomMusicPattern, "Topcat Vox", false},
      {p.RoomMusicPattern, "Epcot Choir", false},
      {p.RoomMusicPattern, "Musical Director Vox", false},
      {p.RoomMusicPattern, "Trackside BGV", false},
      {p.RoomMusicPattern, "Walking Bass", false},
      {p.RoomMusicPattern, "Tracks L", true},
      {p.RoomMusicPattern, "Trk2", true},
      {p.RoomMusicPattern, "PC audio", true},
      {p.RoomMusicPattern, "Walk-in", true},
      {p.RoomMusicPattern, "Pre-service", true},
      {p.RoomMusicPattern, "iPad 2", true},
      {p.RoomMusicPattern, "Band.BGM", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.re.pattern()) + " on " + c.text);
    const int n = c.re.NumberOfCapturingGroups();
    // One string per group, sized before any address is taken: each Arg keeps a pointer to its
    // string and ptrs points into args, so neither vector may grow once the pointers exist.
    std::vector<std::string> got(static_cast<size_t>(n));
    std::vector<re2::RE2::Arg> args;
    args.reserve(got.size());
    for (auto& g : got) args.emplace_back(&g);
    std::vector<const re2::RE2::Arg*> ptrs;
    for (auto& a : args) ptrs.push_back(&a);
    // The N form takes the number of groups at run time, and with 0 it is a plain test. A
    // pattern's own ^ and $ still bind it to the whole text.
    const bool m = re2::RE2::PartialMatchN(c.text, c.re, ptrs.data(), n);
    EXPECT_EQ(m, c.match);
    if (m && !c.captures.empty()) {
      // Cuts got to the length the case gives, so a case may list just the leading groups. A group
      // that took no part yields an empty string, like the third one for "$X.3".
      got.resize(c.captures.size());
      EXPECT_EQ(got, c.captures);
    }
  }
}

// The socket reference read by hand splits every name as the pattern does.
TEST(Patterns, SocketRefByHand) {
  // The last row adds a letter outside A-Z, an empty name, a closing newline, which $ in RE2 does
  // not skip, and a number too large for a signed 64-bit integer, which both sides keep as text.
  const char* names[] = {"A.1",   "A.1-8", "$X.3",  "LCL.3-4", "USB.12-13", "A.007", "a.1",   "A.1-",  "A.-1",
                         "A.",    ".1",    "A1",    "A.1a",    "A.1-2-3",   "A.1 ",  " A.1",  "A.1-b", "AB$.9",
                         "Ä.1",   "A..1",  "A.1.2", "",        "A.1\n",    "A.9999999999999999999"};
  for (std::string_view name : names) {
    std::string group, first, last;
    const bool want = re2::RE2::FullMatch(name, Patterns().SocketRefPattern, &group, &first, &last);
    const auto got = MatchSocketRef(name);
    ASSERT_EQ(got.has_value(), want) << name;
    if (!got) continue;
    EXPECT_EQ(got->Group, group) << name;
    EXPECT_EQ(got->First, first) << name;
    EXPECT_EQ(got->Last, last) << name;
  }
}

// The kind of a strip name for the EQ carve: the first pattern in order.
TEST(Patterns, KindOrder) {
  // The return type is spelled out because the two returns differ: Kind is a view and "other" a
  // literal.
  auto kind = [](std::string_view name) -> std::string_view {
    for (const auto& k : Patterns().KindPatterns) {
      if (re2::RE2::PartialMatch(name, *k.Pattern)) return k.Kind;
    }
    return "other";
  };
  // The vocal and the bass pattern both match here; vocal stands first in the list, so it wins.
  EXPECT_EQ(kind("Bass Vox"), "vocal");
  EXPECT_EQ(kind("Tpt 1"), "trumpet");
  EXPECT_EQ(kind("Cello"), "other");
  EXPECT_EQ(kind("OH L"), "drums");
}

}  // namespace
}  // namespace tovanel::stage
