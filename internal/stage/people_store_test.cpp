/*
 * Runs the people store against a real file in a temporary directory, with a fake clock that moves
 * only when a test advances it. The tests call the public methods and then check both sides: what
 * the store answers, and what the file holds as text or parsed JSON. Whether something was written
 * is judged by comparing VersionOf before and after a call. Exact times and file texts are
 * expected, so a change to the start time, the key order or the rounding shows up here.
 */
#include "internal/stage/people_store.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/stage/stores_internal.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

using namespace std::chrono_literals;

class PeopleStore : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    people_.File = Path("people.json");
    people_.clock = &clock_;
  }
  std::string File() { return base::ReadFile(people_.File).value_or("<missing>"); }
  base::Json Doc() { return base::ParseJSON(File()).value_or(base::Json()); }

  // Starts half a second past a whole one, so that full-precision times (created) can be told from
  // those cut to whole seconds (last_text, opened, last_seen).
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 500000000)};
  People people_;
};

TEST_F(PeopleStore, Phones) {
  EXPECT_EQ(people_.Phone("Band", "Nora"), "");
  EXPECT_TRUE(people_.Valid().empty());
  // Stored with an exclamation mark and in capitals, read back below without them: the slug and
  // the lower-cased player name bring both spellings to one entry.
  ASSERT_FALSE(people_.SetPhone("The Example Band!", "NORA", "+4712345678"));
  EXPECT_EQ(File(),
            "{\n  \"phones\": {\n    \"the-example-band\": {\n      \"nora\": \"+4712345678\"\n    }\n  },\n"
            "  \"links\": {}\n}");
  EXPECT_EQ(Mode(people_.File), 0600u);
  EXPECT_EQ(people_.Phone("the example band", "nora"), "+4712345678");

  // No link of /b.yaml exists here, so this moves the phone number alone.
  ASSERT_FALSE(people_.Rename("The Example Band", "/b.yaml", "Nora", "Petra"));
  EXPECT_EQ(people_.Phone("The Example Band", "Petra"), "+4712345678");
  EXPECT_EQ(people_.Phone("The Example Band", "Nora"), "");

  ASSERT_FALSE(people_.SetPhone("The Example Band", "petra", ""));
  EXPECT_EQ(Doc()["phones"].dump(), R"({"the-example-band":{}})") << "the band's empty map stays";
}

TEST_F(PeopleStore, LinksAndTokens) {
  auto [nora, err] = people_.Link("/bands/a.yaml", "Nora");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(RE2::FullMatch(nora.Token, "[A-Za-z0-9_-]{22}")) << nora.Token;
  EXPECT_EQ(nora.Expires, nora.Created.Add(12h));

  // Taken after the first Link, so an equal version later proves that handing out the live link
  // did not touch the file.
  const auto version = VersionOf(people_.File);
  clock_.Advance(1h);
  auto [again, err2] = people_.Link("/bands/a.yaml", "nora");
  EXPECT_EQ(again.Token, nora.Token) << "the live link, any case";
  EXPECT_EQ(VersionOf(people_.File), version) << "and nothing written";
  EXPECT_NE(people_.Link("/bands/b.yaml", "Nora").first.Token, nora.Token) << "another band file, another link";

  people_.TokenPrefix = [] { return std::string("rig7-"); };
  auto [ole, err3] = people_.Link("/bands/a.yaml", "Ole");
  EXPECT_TRUE(RE2::FullMatch(ole.Token, "rig7-[A-Za-z0-9_-]{22}")) << ole.Token;

  // The written link: key order, last_text as the zero time, no opened yet.
  const base::Json l = Doc()["links"][nora.Token];
  std::vector<std::string> keys;
  for (const auto& [k, _] : l.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "band", "player", "created", "expires", "last_text"}));
  EXPECT_EQ(l["last_text"], "0001-01-01T00:00:00Z");
  // The half second is kept, unlike in the times of visits and texts.
  EXPECT_EQ(l["created"], "2026-03-02T18:04:05.5Z");

  auto [renewed, err4] = people_.Renew("/bands/a.yaml", "NORA");
  ASSERT_FALSE(err4);
  EXPECT_NE(renewed.Token, nora.Token);
  EXPECT_TRUE(base::Is(people_.Lookup(nora.Token).error(), ErrLinkExpired));
  // The new link takes the spelling passed to Renew, not that of the link it replaced.
  EXPECT_EQ(people_.Lookup(renewed.Token)->Player, "NORA");

  // The band has no phone entry in this test; the link is still moved, found by band file path and
  // by name in any case.
  ASSERT_FALSE(people_.Rename("Band", "/bands/a.yaml", "nora", "Petra"));
  EXPECT_EQ(people_.Active("/bands/a.yaml", "petra").first.Token, renewed.Token);

  ASSERT_FALSE(people_.Revoke("/bands/a.yaml", ""));
  EXPECT_FALSE(people_.Active("/bands/a.yaml", "Ole").second);
  EXPECT_EQ(people_.Valid().size(), 1u) << "the other band file's link stays";
}

// Asked for again after the rig's id changed (a cloud registration), a
// live link the relay no longer routes is made anew under the new id; one
// it routes is kept.
TEST_F(PeopleStore, LinkChangesAreToldWithTheLockReleased) {
  // What the cloud relay sends when told: the live links then, read back
  // from the store, as a hook run under its lock couldn't.
  std::vector<size_t> told;
  // Valid takes the store's lock, so this hook would hang or fail if it ran before Link or Revoke
  // let go of it.
  people_.Changed = [&] { told.push_back(people_.Valid().size()); };
  ASSERT_FALSE(people_.Link("/bands/a.yaml", "Nora").second);
  ASSERT_FALSE(people_.Link("/bands/a.yaml", "Ola").second);
  ASSERT_FALSE(people_.Renew("/bands/a.yaml", "Nora").second);
  ASSERT_FALSE(people_.Revoke("/bands/a.yaml", ""));
  // Nora's link makes 1 and Ola's makes 2. Renew tells twice, 1 after its Revoke and 2 after its
  // Link, and the last Revoke leaves 0.
  EXPECT_EQ(told, (std::vector<size_t>{1, 2, 1, 2, 0}));
}

TEST_F(PeopleStore, ALinkTheRelayNoLongerRoutesIsMadeAnew) {
  std::string prefix = "rold-";
  people_.TokenPrefix = [&] { return prefix; };
  auto [first, err] = people_.Link("/b.yaml", "Nora");
  ASSERT_FALSE(err) << err.Message();
  // The hooks capture prefix by reference, so this one assignment changes both what new tokens
  // start with and, below, which tokens count as routed.
  prefix = "gnew-";
  people_.Routed = [&](std::string_view token) { return token.starts_with(prefix); };
  auto [again, err2] = people_.Link("/b.yaml", "nora");
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_TRUE(again.Token.starts_with("gnew-")) << again.Token;
  EXPECT_TRUE(base::Is(people_.Lookup(first.Token).error(), ErrLinkExpired)) << "the dead token goes";
  EXPECT_EQ(people_.Active("/b.yaml", "Nora").first.Token, again.Token);
  EXPECT_EQ(people_.Link("/b.yaml", "Nora").first.Token, again.Token) << "a routed link is kept";
}

TEST_F(PeopleStore, Expiry) {
  auto [a, e1] = people_.Link("/b.yaml", "A");
  clock_.Advance(6h);
  auto [b, e2] = people_.Link("/b.yaml", "B");
  // Twelve hours after the first link was made, to the nanosecond: its expiry is now, and a link
  // is live only before that instant. The second has six hours left.
  clock_.Advance(6h);
  EXPECT_TRUE(base::Is(people_.Lookup(a.Token).error(), ErrLinkExpired)) << "at its expiry, before any write";
  EXPECT_TRUE(Doc()["links"].contains(a.Token));
  auto valid = people_.Valid();
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid[0].Token, b.Token);
  // A write drops links whose expiry lies strictly in the past, so at the exact instant the first
  // would have stayed in the file. One nanosecond more lets the write in Texted remove it.
  clock_.Advance(1ns);
  people_.Texted(b.Token);
  EXPECT_FALSE(Doc()["links"].contains(a.Token)) << "dropped by the next write";
  EXPECT_EQ(Doc()["links"][b.Token]["last_text"], "2026-03-03T06:04:05Z");
  EXPECT_TRUE(base::Is(people_.SetHolder("never", "x"), ErrLinkExpired));
}

TEST_F(PeopleStore, SeenAtMostOnceAMinute) {
  auto [l, err] = people_.Link("/b.yaml", "A");
  struct Step {
    base::Duration after;
    bool writes;
  } steps[] = {{0s, true}, {30s, false}, {31s, true}};
  // The visits fall at 0 s, 30 s and 61 s. The second is under a minute after the first and is not
  // written; the third is 61 s after the last recorded one.
  for (const auto& s : steps) {
    clock_.Advance(s.after);
    const auto before = VersionOf(people_.File);
    people_.Seen(l.Token);
    EXPECT_EQ(VersionOf(people_.File) != before, s.writes);
  }
  const base::Json link = Doc()["links"][l.Token];
  EXPECT_EQ(link["opened"], "2026-03-02T18:04:05Z") << "the first visit, whole seconds";
  EXPECT_EQ(link["last_seen"], "2026-03-02T18:05:06Z");
}

TEST_F(PeopleStore, Holder) {
  auto [l, err] = people_.Link("/b.yaml", "A");
  ASSERT_FALSE(people_.SetHolder(l.Token, "  Kofi  "));
  EXPECT_EQ(people_.Lookup(l.Token)->Holder, "Kofi");
  // 39 bytes, then a two-byte character cut in half.
  ASSERT_FALSE(people_.SetHolder(l.Token, std::string(39, 'x') + "éé"));
  // The input is 39 + 4 = 43 bytes and the cut at 40 keeps the first byte of the first é. Memory
  // holds that lone byte; the file gets the replacement character instead.
  EXPECT_EQ(people_.Lookup(l.Token)->Holder.size(), 40u);
  EXPECT_NE(File().find(std::string(39, 'x') + "\\ufffd\""), std::string::npos) << File();
}

TEST_F(PeopleStore, BrokenAndRestoredFiles) {
  Write("people.json", "{broken");
  EXPECT_TRUE(people_.SetPhone("b", "a", "1"));
  EXPECT_TRUE(people_.Link("/b.yaml", "A").second);
  EXPECT_EQ(people_.Phone("b", "a"), "");
  // None of the failed calls may overwrite a file that can't be read, or its contents would be
  // lost.
  EXPECT_EQ(File(), "{broken");

  // Null in place of either map reads as empty and is no error.
  Write("people.json", R"({"phones": null, "links": null})");
  ASSERT_FALSE(people_.SetPhone("b", "a", "1"));
  Write("people.json", R"({"phones": {"b": {"z": "9"}}, "links": {}})");
  ASSERT_FALSE(people_.SetPhone("b", "y", "2"));
  // The "a" stored before is gone and "z" is there: the replaced file takes the place of what was
  // in memory and is not merged with it.
  EXPECT_EQ(Doc()["phones"]["b"].dump(), R"({"y":"2","z":"9"})") << "the restored file was read again";
}

}  // namespace
}  // namespace tovanel::stage
