#pragma once
// Where the patch bay and the floorplan view read the boxes kept in the
// plan after they left a port (keptBoxes, patchbay.h): the device store
// (devices/store.h, a folder above this one) holds the only such records
// and sets the hook when the service's store is made.
//
//   svc.State<stage::patch::KeptBoxesHook>().Set([&store](std::string_view port) { ... });
//   if (auto read = svc.State<stage::patch::KeptBoxesHook>().Get()) models = read("A");

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/sync.h"

namespace tovanel::stage::patch {

class KeptBoxesHook {
 public:
  // The models of a port's kept boxes, in stored order.
  using Reader = std::function<std::vector<std::string>(std::string_view port)>;
  void Set(Reader r) EXCLUDES(mu_);
  Reader Get() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  Reader read_ GUARDED_BY(mu_);
};

}  // namespace tovanel::stage::patch
