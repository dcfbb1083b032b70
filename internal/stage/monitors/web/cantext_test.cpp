// Whether text messages reach phones, as the Monitors page and the handoff
// ask it.

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/stage/monitors/web/share.h"
#include "internal/texting/texting.h"

namespace tovanel::stage::monitors::web {
namespace {

// A sender that says where its messages go.
class Described final : public texting::Sender {
 public:
  explicit Described(std::string source) : source_(std::move(source)) {}
  // The outbox is empty and Send fails, since CanText decides from Source() alone and needs
  // neither.
  base::Result<std::vector<texting::Receipt>> Outbox(size_t) override { return std::vector<texting::Receipt>{}; }
  base::Result<texting::Receipt> Send(std::stop_token, const texting::Message&) override {
    return std::unexpected(base::NewError("not sent"));
  }
  std::string Source() const override { return source_; }

 private:
  std::string source_;
};

TEST(CanText, OnlyASenderThatReachesPhones) {
  auto outbox = std::make_shared<texting::Mock>();
  // CanText recognises the mock by this prefix. If the mock's wording changed, the cases below
  // would no longer test what they say, so it is checked first.
  ASSERT_TRUE(outbox->Source().starts_with("mock")) << outbox->Source();
  struct Case {
    std::shared_ptr<texting::Sender> sender;
    bool want;
  };
  // No sender at all counts as unable to text. The third case shows that the prefix decides, not
  // the sender's type.
  const Case cases[] = {
      {nullptr, false},
      {outbox, false},
      {std::make_shared<Described>("mock: the outbox"), false},
      {std::make_shared<Described>("text messages through the carrier"), true},
  };
  for (const Case& c : cases) {
    // The message guards against the null sender of the first case.
    EXPECT_EQ(CanText({.Texter = c.sender}), c.want) << (c.sender ? c.sender->Source() : "none");
  }
}

}  // namespace
}  // namespace tovanel::stage::monitors::web
