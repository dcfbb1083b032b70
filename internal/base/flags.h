#pragma once
// Command-line options with the usual single-dash rules: "-name value" or
// "-name=value"; a switch alone or as "-name=true"; a double dash works too;
// parsing stops at the first argument that is not an option, or after "--".
//
//   FlagSet fs("tovanel-engine find");
//   fs.Describe("Lists the consoles that answer on this network.");
//   base::Duration timeout = 2s;
//   fs.Duration("timeout", &timeout, "how long to wait for answers");
//   if (auto parsed = fs.Parse(args, err, &out); parsed != FlagSet::kOK) return FlagSet::ExitCode(parsed);
//
// A parse failure writes the reason, after the command's name, and the
// usage (what the command does, every option, its help text and default)
// to the error stream; asking for help writes the usage alone.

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

  // name: the command as people type it ("tovanel-engine find"), which
  // every message and the usage begin with.
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // What the usage says besides the options: what the command does (a
  // sentence or two), what follows the options on its line ("band.yaml"),
  // and more text after the description (a list of commands).
  void Describe(std::string about, std::string args = "", std::string more = "");

  // Each target holds its default when defined.
  void Text(std::string name, std::string* target, std::string usage);
  void Switch(std::string name, bool* target, std::string usage);
  void Duration(std::string name, base::Duration* target, std::string usage);
  // An option that may be given several times, each value checked first.
  void Multi(std::string name, std::vector<std::string>* target, std::string usage,
             std::function<Error(const std::string&)> check = nullptr);

  // An option parsed as any other but left out of the usage: one kept
  // only to say what to use instead.
  void Hide(std::string_view name);

  // kOK; kHelp after -h or -help (usage written to help, else to err);
  // kError after a bad option (reason and usage written to err).
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err, std::ostream* help = nullptr);
  // A command's exit status for an outcome that ends it: 0 after help was
  // asked for, 2 after a bad option.
  static int ExitCode(Outcome o) { return o == kHelp ? 0 : 2; }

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
    bool hidden = false;
  };
  Flag* find(std::string_view name);
  // Sets the flag from text; the error's text on failure.
  std::string set(Flag& f, std::string_view value);

  std::string name_;
  std::string about_, args_, more_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace tovanel::base
