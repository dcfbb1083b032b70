#pragma once
// Command-line options with the usual single-dash rules: "-name value" or
// "-name=value"; a switch alone or as "-name=true"; a double dash works too;
// parsing stops at the first argument that is not an option, or after "--".
//
//   FlagSet fs("find");
//   base::Duration timeout = 2s;
//   fs.Duration("timeout", &timeout, "how long to wait for answers");
//   switch (fs.Parse(args, err)) { case FlagSet::kHelp: return 2; ... }
//
// A parse failure writes the reason and the usage (every option, its help
// text and default) to the error stream.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text.h"

namespace tovanel::base {

class FlagSet {
 public:
  enum Outcome { kOK, kHelp, kError };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Each target holds its default when defined.
  void Text(std::string name, std::string* target, std::string usage);
  void Switch(std::string name, bool* target, std::string usage);
  void Duration(std::string name, base::Duration* target, std::string usage);
  // An option that may be given several times, each value checked first.
  void Multi(std::string name, std::vector<std::string>* target, std::string usage,
             std::function<Error(const std::string&)> check = nullptr);

  // kOK; kHelp after -h or -help (usage written to err); kError after a bad
  // option (reason and usage written to err).
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err);

  // The arguments left after the options.
  const std::vector<std::string>& Rest() const { return rest_; }

  void Usage(std::ostream& err) const;

 private:
  enum class Kind { kText, kSwitch, kDuration, kMulti };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    void* target;
    std::string def;  // the default as the usage shows it; empty: none shown
    std::function<Error(const std::string&)> check{};
  };
  Flag* find(std::string_view name);
  // Sets the flag from text; the error's text on failure.
  std::string set(Flag& f, std::string_view value);

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace tovanel::base
