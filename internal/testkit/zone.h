#pragma once
// The process's time zone for one test.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tovanel::testkit {

// Sets TZ (a POSIX rule text such as "CET-1CEST,M3.5.0,M10.5.0/3", or a zone
// of the system's tzdata) and puts the old one back when it goes.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tovanel::testkit
