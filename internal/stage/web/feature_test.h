#pragma once
// A fixture for a stage feature's route tests: the feature's routes, made by
// its Register from the context a test fills, on a route table of their own
// over a stage service whose files live in a temporary folder.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::web {

// Context is the feature's, with a Log; its Register is found beside it.
template <class Context>
class FeatureTest : public StageTableTest {
 protected:
  void TearDown() override {
    // The stores go before whatever the fixture gave them, a clock for one.
    svc_.reset();
    table_.reset();
    context_ = Context{};
  }
  // The routes on that context; a context without a log gets the fixture's
  // (KeepLog's, once it was called).
  void Build(Context c) {
    if (!c.Log) c.Log = log_;
    context_ = std::move(c);
    table_ = std::make_shared<httpd::Router>();
    Register(context_)(*table_);
  }
  // The route table again, after the test changed context_.
  void Rebuild() { Build(context_); }
  void Relog() override {
    context_.Log = log_;
    if (table_) Rebuild();
  }

  Context context_{};
};

}  // namespace tovanel::stage::web
