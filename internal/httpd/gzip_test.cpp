/*
 * Checks gzip negotiation, the compressing writer, stream reuse and the whole-buffer helpers. The
 * writer tests send an answer into a ResponseRecorder, close the writer, and then inspect the
 * recorded headers and body, using Gunzip to recover the plain text where compression is expected.
 * Close has to come before the body is decoded, because Gunzip rejects a stream without its
 * trailer.
 */
#include "internal/httpd/gzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/recorder.h"

namespace tovanel::httpd {
namespace {

TEST(Gzip, AcceptsGzip) {
  struct Case {
    std::vector<std::string> values;  // Accept-Encoding headers in order
    bool want;
  } cases[] = {
      {{}, false},
      {{"gzip"}, true},
      {{"GZIP"}, true},
      {{"deflate, gzip;q=0.5"}, true},
      {{"gzip;q=0"}, false},
      {{"gzip ; q = 0"}, false},
      {{" gzip;q=0 , gzip"}, true},
      {{"gzip;q=0.0"}, true},  // only exactly q=0 refuses
      {{"br, deflate"}, false},
      {{"*"}, false},
      {{"identity", "gzip"}, false},  // only the first header counts
      {{"x-gzip"}, false},
  };
  for (const auto& c : cases) {
    auto r = Request::New("GET", "/api/x");
    ASSERT_TRUE(r);
    // Add keeps each value as a separate field, so the "identity", "gzip" case really has two
    // headers and Get sees just the first.
    for (const auto& v : c.values) r->Header.Add("Accept-Encoding", v);
    EXPECT_EQ(AcceptsGzip(*r), c.want) << (c.values.empty() ? "(none)" : c.values[0]);
  }
}

// Ignores the status, so the 204 and 304 cases below are turned down by the writer itself. The
// prefix match also admits a type followed by a charset.
bool JSONOnly(int, const Headers& h) { return h.Get("Content-Type").starts_with("application/json"); }

TEST(Gzip, WriterDecidesOnceAndRoundTrips) {
  GzipPool pool;
  ResponseRecorder rec;
  // These fields exist beforehand to show that Vary gains a value rather than losing "Origin", and
  // that the stale length is removed.
  rec.Header().Add("Vary", "Origin");
  rec.Header().Set("Content-Length", "99");
  {
    GzipWriter gz(rec, pool, JSONOnly);
    gz.Header().Set("Content-Type", "application/json");
    gz.WriteHeader(200);
    EXPECT_TRUE(gz.Compressing());
    ASSERT_FALSE(gz.Write("{\"a\":"));
    // Flushing in mid-body splits the compressed bytes but not the stream, so both writes decode
    // as one text.
    ASSERT_FALSE(gz.Flush());
    ASSERT_FALSE(gz.Write("1}\n"));
    ASSERT_FALSE(gz.Close());
    // The first Close gave the stream away, so this one returns no error and adds no second
    // trailer.
    ASSERT_FALSE(gz.Close());
  }
  EXPECT_EQ(rec.Sent().Get("Content-Encoding"), "gzip");
  EXPECT_FALSE(rec.Sent().Has("Content-Length"));
  EXPECT_THAT(rec.Sent().Values("Vary"), ::testing::ElementsAre("Origin", "Accept-Encoding"));
  EXPECT_EQ(rec.Flushes(), 1);
  auto plain = Gunzip(rec.Body());
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "{\"a\":1}\n");
}

TEST(Gzip, WriterLeavesOtherAnswersAlone) {
  GzipPool pool;
  struct Case {
    std::string name;
    std::string type;
    int status;
    std::string encoding;
  } cases[] = {
      {"plain text", "text/plain; charset=utf-8", 200, ""},
      {"no content", "application/json", 204, ""},
      {"not modified", "application/json", 304, ""},
      {"already encoded", "application/json", 200, "br"},
      {"event stream", "text/event-stream", 200, ""},
  };
  for (const auto& c : cases) {
    ResponseRecorder rec;
    GzipWriter gz(rec, pool, JSONOnly);
    gz.Header().Set("Content-Type", c.type);
    if (!c.encoding.empty()) gz.Header().Set("Content-Encoding", c.encoding);
    gz.WriteHeader(c.status);
    // A body is written only for statuses that may carry one, which is why the body check below
    // expects nothing for 204 and 304.
    if (c.status != 204 && c.status != 304) (void)gz.Write("body");
    ASSERT_FALSE(gz.Close());
    EXPECT_FALSE(gz.Compressing()) << c.name;
    EXPECT_EQ(rec.Sent().Get("Content-Encoding"), c.encoding) << c.name;
    EXPECT_FALSE(rec.Sent().Has("Vary")) << c.name;
    EXPECT_EQ(rec.Body(), c.status == 200 ? "body" : "") << c.name;
  }
}

TEST(Gzip, FirstWriteDecidesWithStatus200) {
  GzipPool pool;
  ResponseRecorder rec;
  // The callback agrees to 200 alone, so a compressed body proves that the implicit status reached
  // it.
  GzipWriter gz(rec, pool, [](int status, const Headers&) { return status == 200; });
  ASSERT_FALSE(gz.Write("x"));
  ASSERT_FALSE(gz.Close());
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_EQ(*Gunzip(rec.Body()), "x");
}

// A stream goes back to the pool it came from and is reused from there: two
// servers in one process keep their own.
TEST(Gzip, StreamsStayWithTheirPool) {
  GzipPool mine, theirs;
  // Each call borrows one stream and Close returns it. The count is thus 1 after the first answer
  // and still 1 after the second; a second new stream would have made it 2.
  auto answer = [](GzipPool& pool, std::string_view body) {
    ResponseRecorder rec;
    GzipWriter gz(rec, pool, JSONOnly);
    gz.Header().Set("Content-Type", "application/json");
    EXPECT_FALSE(gz.Write(body));
    EXPECT_FALSE(gz.Close());
    return *Gunzip(rec.Body());
  };
  EXPECT_EQ(answer(mine, "{}"), "{}");
  EXPECT_EQ(mine.Idle(), 1u);
  EXPECT_EQ(theirs.Idle(), 0u);
  EXPECT_EQ(answer(mine, "[1]"), "[1]") << "a reused stream starts afresh";
  EXPECT_EQ(mine.Idle(), 1u);
  EXPECT_EQ(theirs.Idle(), 0u);
}

TEST(Gzip, WholeBuffers) {
  // The text is larger than Gunzip's 16 KiB buffer, so decoding needs at least seven passes and
  // exercises the appending loop.
  std::string big(100000, 'a');
  auto z = Gzip(big);
  ASSERT_TRUE(z);
  EXPECT_LT(z->size(), 1000u);
  EXPECT_EQ(*Gunzip(*z), big);
  EXPECT_FALSE(Gunzip("not gzip"));
  // Half a stream never reaches its end marker, so it must give an error and not a partial text.
  EXPECT_FALSE(Gunzip(z->substr(0, z->size() / 2)));
}

}  // namespace
}  // namespace tovanel::httpd
