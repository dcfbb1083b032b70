#pragma once
// A value that the app's views watch: it announces a change only when the
// value really changes, so an unchanged poll redraws nothing.
//
//   appcore::Published<std::string> name;
//   name.Observe([](const std::string& now) { redraw(now); });
//   name.Update("FOH");   // announced
//   name.Update("FOH");   // the same: nothing announced
//   name.Set("FOH");      // announced even so (a reset that must be seen)
//
// Used on the main loop only, like every piece of the app's state.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tovanel::appcore {

template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(T v) : value_(std::move(v)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& Get() const { return value_; }

  // Assigns v when it differs from the value (by ==) and announces it;
  // true when it did.
  bool Update(T v) {
    if (v == value_) return false;
    Set(std::move(v));
    return true;
  }

  // Assigns v and announces it, changed or not.
  void Set(T v) {
    value_ = std::move(v);
    ++announced_;
    for (const auto& fn : observers_) fn(value_);
  }

  // fn is called with the new value after each announcement.
  void Observe(std::function<void(const T&)> fn) { observers_.push_back(std::move(fn)); }

  // How many times the value was announced.
  uint64_t Announcements() const { return announced_; }

 private:
  T value_{};
  uint64_t announced_ = 0;
  std::vector<std::function<void(const T&)>> observers_;
};

}  // namespace tovanel::appcore
