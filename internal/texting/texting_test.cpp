/*
 * Runs Normalize through a table of typed numbers, then sends messages to an outbox file in a
 * temporary folder. What Send returned is compared with what Outbox reads back and with the file's
 * own bytes and mode, and refused messages and a half-written line are tried as well.
 */
#include "internal/texting/texting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::texting {
namespace {

TEST(Normalize, Numbers) {
  const std::string bad =
      " doesn't look like a mobile number: use the full number, with + and the country code "
      "outside North America";
  struct Case {
    std::string typed, want, err;
  };
  // The bounds are tried from both sides: 8 and 15 digits after a plus pass, 7 and 16 do not.
  // Eleven digits pass without a plus when they begin with 1, not with 2.
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"(555) 123-4567", "+15551234567", ""},
      {"1 555 123 4567", "+15551234567", ""},
      {"+47 123 45 678", "+4712345678", ""},
      {"+12345678", "+12345678", ""},
      {"+123456789012345", "+123456789012345", ""},
      {"+1234567", "", "\"+1234567\"" + bad},
      {"+1234567890123456", "", "\"+1234567890123456\"" + bad},
      {"2 555 123 4567", "", "\"2 555 123 4567\"" + bad},
      {" 12345 ", "", "\"12345\"" + bad},
      {"call me", "", "\"call me\"" + bad},
  };
  for (const auto& c : cases) {
    auto got = Normalize(c.typed);
    // An empty err means success is expected, so blank input must give an empty number and not a
    // refusal.
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.typed << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.typed;
    } else {
      ASSERT_FALSE(got) << c.typed;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

class Outbox : public testkit::TempDirTest {};

TEST_F(Outbox, SendsToTheFileNewestFirst) {
  base::FakeClock clock;
  Mock m;
  m.File = Path("texts-outbox.jsonl");
  m.clock = &clock;
  EXPECT_EQ(m.Source(), "mock (messages go to an outbox file, not to phones)");
  // Nothing has been sent, so the file doesn't exist yet, and that must read as an empty outbox.
  auto none = m.Outbox(20);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto a = m.Send({}, {.To = "+4712345678", .Name = "Nora", .Body = "first"});
  ASSERT_TRUE(a) << a.error().Message();
  // Sets the two receipts five seconds apart, which the 00:00:05 in the expected line below relies
  // on.
  clock.Advance(std::chrono::seconds(5));
  auto b = m.Send({}, {.To = "+4712345679", .Body = "second"});
  ASSERT_TRUE(b);
  EXPECT_EQ(a->Status, "queued (mock: not really sent)");
  EXPECT_EQ(a->ID.size(), 16u);
  EXPECT_NE(a->ID, b->ID);

  auto got = m.Outbox(20);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // Whole receipts are compared, so the time and the name left out of the JSON must also survive
  // the way through the file.
  EXPECT_EQ((*got)[0], *b);
  EXPECT_EQ((*got)[1], *a);
  auto one = m.Outbox(1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Body, "second");

  // One line per message, keys in order, no name when none was given.
  auto text = base::ReadFile(m.File);
  ASSERT_TRUE(text);
  // The text after the first newline is the second message's line, with its own newline at the
  // end.
  EXPECT_EQ(text->substr(text->find('\n') + 1),
            "{\"id\":\"" + b->ID +
                "\",\"to\":\"+4712345679\",\"body\":\"second\",\"status\":\"queued (mock: not really sent)\","
                "\"at\":\"2026-01-01T00:00:05Z\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(m.File.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Outbox, RefusalsAndTornLines) {
  Mock m;
  m.File = Path("out.jsonl");
  struct Case {
    Message msg;
    const base::Error* want;
  };
  const Case cases[] = {
      {{.To = "", .Body = "x"}, &ErrNoNumber},
      {{.To = "4712345678", .Body = "x"}, &ErrNoNumber},
      {{.To = "+4712345678", .Body = std::string(481, 'x')}, &ErrTooLong},
  };
  for (const auto& c : cases) {
    auto got = m.Send({}, c.msg);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), *c.want)) << got.error().Message();
  }
  // 480 bytes is the longest body accepted, one less than the refused case above. This also leaves
  // one good line for the next step.
  ASSERT_TRUE(m.Send({}, {.To = "+4712345678", .Body = std::string(480, 'x')}));
  // A line cut short by a crash is passed over.
  ASSERT_FALSE(base::WriteFileAtomic(m.File, *base::ReadFile(m.File) + "{\"id\":\"ab", 0600));
  auto got = m.Outbox(5);
  ASSERT_TRUE(got);
  // The count of one shows two things: the refused messages never reached the file, and the torn
  // last line was skipped without hiding the good one before it.
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Body.size(), 480u);
}

}  // namespace
}  // namespace tovanel::texting
