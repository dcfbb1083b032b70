#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"

namespace tovanel::admin {
namespace {

using testing::Call;
using testing::Req;

// The server's own health answer, which needs no room of a feature.
TEST(Health, SaysTheConsoleAndTheVersion) {
  base::FakeClock clock;
  Server srv;
  srv.Monitor = monitor::New("tovanel", "0.4.8", "127.0.0.1", 2223, {}, &clock);
  auto w = Call(srv.Handler(), Req{.Target = "/api/health"});
  EXPECT_EQ(w.Code(), 200);
  // Compact, so the app can find "version":"..." in the text.
  EXPECT_EQ(w.Body(),
            "{\"console\":{\"host\":\"127.0.0.1\",\"reachable\":false,\"last_check\":\"0001-01-01T00:00:00Z\"},"
            "\"version\":\"0.4.8\"}\n");
}

// The disk of the data folder: its room said, and full when not even a
// small store fits, with what to do about it.
TEST(HealthDisk, SaysAFullDisk) {
  struct Case {
    int64_t free;
    std::string want;
  } cases[] = {
      {int64_t{5} << 30, R"({"free_mb":5120,"full":false})"},
      {int64_t{1} << 20, R"({"free_mb":1,"full":false})"},
      {(int64_t{1} << 20) - 1,
       R"({"free_mb":0,"full":true,"message":"The disk is full, so nothing was saved: free some space and try again"})"},
      {0, R"({"free_mb":0,"full":true,"message":"The disk is full, so nothing was saved: free some space and try again"})"},
  };
  for (const Case& c : cases) {
    Server srv;
    srv.DiskFree = [&c]() -> base::Result<int64_t> { return c.free; };
    auto j = testing::ParseBody(Call(srv.Handler(), Req{.Target = "/api/health"}));
    EXPECT_EQ(j["disk"].dump(), c.want) << c.free;
  }
  // A disk that can't be asked says nothing of it.
  Server srv;
  srv.DiskFree = []() -> base::Result<int64_t> { return std::unexpected(base::NewError("statvfs /x: gone")); };
  EXPECT_FALSE(testing::ParseBody(Call(srv.Handler(), Req{.Target = "/api/health"})).contains("disk"));
}

}  // namespace
}  // namespace tovanel::admin
