/*
 * Checks the exact JSON text of the cache's records: which keys appear, in what order, and how
 * each kind of value is spelled. Both tests turn a record into text through one helper, which goes
 * by way of the JSON tree, and compare it with literal strings. A renamed, moved or newly omitted
 * key therefore fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/state/cache.h"

namespace tovanel::state {
namespace {

using std::string;

template <class T>
string Marshal(const T& v) {
  base::Json j = v;
  auto s = base::MarshalJSON(j);
  EXPECT_TRUE(s) << s.error().Message();
  return s ? *s : string();
}

TEST(JSON, Records) {
  // The last argument is in nanoseconds: 41500000 is 0.0415 s, written without trailing zeros.
  base::Time t = base::Time::Date(2026, 1, 31, 20, 15, 2, 41500000);
  Value v{.Value = 0.75, .Display = "-3.0", .Updated = t, .Source = "write", .User = "ann"};
  EXPECT_EQ(Marshal(v),
            R"({"value":0.75,"display":"-3.0","updated":"2026-01-31T20:15:02.0415Z","source":"write","user":"ann",)"
            R"("confirmed":"0001-01-01T00:00:00Z"})");

  Entry e;
  // The shared fields are set through the base, since designated initialisers cannot name a base's
  // members.
  static_cast<Value&>(e) = Value{.Value = nullptr, .Updated = t, .Source = "dump", .Confirmed = t};
  e.Path = "/ch/1/name";
  EXPECT_EQ(Marshal(e), R"({"path":"/ch/1/name","value":null,"updated":"2026-01-31T20:15:02.0415Z","source":"dump",)"
                        R"("confirmed":"2026-01-31T20:15:02.0415Z"})");

  Change c{.Seq = 7, .Time = t, .Path = "/ch/1/mute", .Before = 0.0, .After = string("a<b"), .AfterDisplay = "ON",
           .Source = "event"};
  EXPECT_EQ(Marshal(c), R"({"seq":7,"time":"2026-01-31T20:15:02.0415Z","path":"/ch/1/mute","before":0,)"
                        R"("after":"a\u003cb","after_display":"ON","source":"event"})");

  Stats st{.Values = 3, .ReadDuration = 1.5, .ReadValues = 2, .ReadRequests = 4, .Events = 9};
  EXPECT_EQ(
      Marshal(st),
      R"({"values":3,"reading":false,"last_read":"0001-01-01T00:00:00Z","read_sec":1.5,)"
      R"("read_values":2,"read_requests":4,"read_errors":0,"next_read":"0001-01-01T00:00:00Z","events":9,"writes":0})");
  // Once set, last_error must appear between read_errors and next_read; the text above had no such
  // key.
  st.LastError = "/: no reply";
  EXPECT_NE(Marshal(st).find(R"("read_errors":0,"last_error":"/: no reply","next_read")"), string::npos);

  EXPECT_EQ(Marshal(Readiness{false, 42}), R"({"complete":false,"percent":42})");
}

TEST(JSON, ValueKinds) {
  struct Case {
    Any v;
    const char* want;
  };
  const Case cases[] = {
      {true, "true"},          {int32_t{-3}, "-3"},     {int64_t{1} << 40, "1099511627776"},
      {0.1f, "0.1"},           {1e21, "1e+21"},         {osc::Blob{'a', 'b', 'c', 'd'}, R"("YWJjZA==")"},
      {osc::Impulse{}, "{}"},  {osc::Timetag{5}, "5"},  {string("x"), R"("x")"},
      // No JSON number for these: their text, so the record still writes.
      {-std::numeric_limits<double>::infinity(), R"("-Inf")"},
      {std::numeric_limits<float>::infinity(), R"("+Inf")"},
      {std::numeric_limits<double>::quiet_NaN(), R"("NaN")"},
      {std::numeric_limits<float>::quiet_NaN(), R"("NaN")"},
  };
  for (const auto& c : cases) {
    Value v{.Value = c.v};
    string got = Marshal(v);
    // The value starts after the 9 characters of {"value": and ends where ,"updated" begins, which
    // holds only because the empty display is left out. For true, that key is found at 13, so 13 -
    // 9 = 4 characters are taken.
    EXPECT_EQ(got.substr(9, got.find(",\"updated\"") - 9), c.want) << got;
  }
}

}  // namespace
}  // namespace tovanel::state
