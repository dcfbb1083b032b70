#pragma once
// One cache version's read model, shared read-only by every caller of that
// version (Service::SharedModel), with its lint findings worked out on the
// first ask and kept beside it. A model is a few hundred microseconds to
// build and twice that to lint on a full console; pages that ask again on
// every console event then pay for it once per change instead of once per
// call.

#include <memory>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/base/sync.h"

namespace tovanel::assistant {

class ModelMemo {
 public:
  explicit ModelMemo(assistant::Model m) : model_(std::make_shared<const assistant::Model>(std::move(m))) {}

  const assistant::Model& Model() const { return *model_; }
  // The same model, for holders that outlive the memo.
  const std::shared_ptr<const assistant::Model>& Shared() const { return model_; }

  // The model's lint findings (Model::Lint), worked out by the first caller;
  // callers at the same time wait for that one run.
  std::shared_ptr<const std::vector<Finding>> Lint() const EXCLUDES(mu_);

 private:
  std::shared_ptr<const assistant::Model> model_;
  mutable base::Mutex mu_;
  mutable std::shared_ptr<const std::vector<Finding>> lint_ GUARDED_BY(mu_);
};

}  // namespace tovanel::assistant
