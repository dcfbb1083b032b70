#pragma once
// One environment variable for one test, put back as it was when it goes.
// Set before the threads that read it start (setenv is not thread-safe).
//
//   testkit::ScopedEnv feed("TOVANEL_UPDATE_FEED", "http://127.0.0.1:9/latest.json");
//   testkit::ScopedEnv none("TOVANEL_APP_KEY", nullptr);   // unset for the test

#include <cstdlib>
#include <optional>
#include <string>

namespace tovanel::testkit {

class ScopedEnv {
 public:
  // value nullptr: the variable is unset.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tovanel::testkit
