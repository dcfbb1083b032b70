/*
 * Checks error values by their text, their identity and the records they carry. Several tests put
 * a shared sentinel or a typed record under wraps and joins, then look for it through the layers;
 * the others cover empty errors and Result.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace tovanel::base {
namespace {

const Error ErrSentinel = NewError("no reply");

struct NotReady {
  int percent;
  std::string Message() const { return fmt::format("still reading ({}%)", percent); }
};

TEST(Error, EmptyMeansSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Message(), "");
  EXPECT_FALSE(Wrap(e, "context"));
  EXPECT_FALSE(Join({Error(), Error()}));
}

TEST(Error, WrapKeepsIdentityAndText) {
  Error w = Wrap(Wrap(ErrSentinel, "reading /ch/1/fdr"), "backup");
  EXPECT_EQ(w.Message(), "backup: reading /ch/1/fdr: no reply");
  EXPECT_TRUE(Is(w, ErrSentinel));
  EXPECT_FALSE(Is(w, NewError("no reply")));  // same text, other error
  Error m = WrapMessage("band file: " + ErrSentinel.Message() + " (line 3)", ErrSentinel);
  EXPECT_EQ(m.Message(), "band file: no reply (line 3)");
  EXPECT_TRUE(Is(m, ErrSentinel));
}

TEST(Error, TypedRecordsAndJoin) {
  Error typed = MakeError(NotReady{42});
  // The empty entry is dropped, which leaves two causes and no blank line in the text. As then has
  // to go down through the join and the wrap to reach the record.
  Error joined = Join({NewError("first"), Error(), Wrap(typed, "state")});
  EXPECT_EQ(joined.Message(), "first\nstate: still reading (42%)");
  const NotReady* nr = As<NotReady>(joined);
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(nr->percent, 42);
  EXPECT_EQ(As<NotReady>(ErrSentinel), nullptr);
  EXPECT_EQ(Unwrap(joined).size(), 2u);
}

TEST(Error, RecordWrappingItsCause) {
  struct Transport {
    std::string Message() const { return "send failed"; }
  };
  Error cause = Wrap(ErrSentinel, "read");
  Error e = MakeError(Transport{}, cause);
  EXPECT_EQ(e.Message(), "send failed");
  EXPECT_NE(As<Transport>(e), nullptr);
  EXPECT_TRUE(Is(e, ErrSentinel));
  ASSERT_EQ(Unwrap(e).size(), 1u);
  // Unwrap hands back the same node that was passed in, so == holds; an error built anew with
  // equal text would not match.
  EXPECT_EQ(Unwrap(e)[0], cause);
  // Without a cause it is the plain record.
  EXPECT_TRUE(Unwrap(MakeError(Transport{}, Error())).empty());
}

TEST(Error, ResultCarriesEither) {
  Result<int> good = 5;
  Result<int> bad = std::unexpected(Errorf("bad {}", 7));
  EXPECT_EQ(*good, 5);
  EXPECT_EQ(bad.error().Message(), "bad 7");
}

}  // namespace
}  // namespace tovanel::base
