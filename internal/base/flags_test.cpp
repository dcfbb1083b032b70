/*
 * Checks FlagSet from the outside: what Parse stores, leaves over and reports, and the exact text
 * Usage prints. The parsing test runs a table of argument lists, each against a fresh set with the
 * same options, while the usage test builds one set and compares its whole output. That second
 * test then parses with the same set, to show where help is written and that a hidden option still
 * works.
 */
#include "internal/base/flags.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

TEST(FlagSet, Parsing) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    // text, on and wait are the values expected after parsing, so an option the arguments leave
    // alone must still hold its default: "def", false and 2s.
    std::string text;
    bool on;
    base::Duration wait;
    std::vector<std::string> rest;
    std::string err;  // first line of the error output
  };
  std::vector<Case> cases = {
      {"defaults", {}, FlagSet::kOK, "def", false, 2s, {}, ""},
      {"separate value", {"-text", "a b"}, FlagSet::kOK, "a b", false, 2s, {}, ""},
      {"value after =", {"-text=x=y"}, FlagSet::kOK, "x=y", false, 2s, {}, ""},
      {"double dash", {"--text", "v", "--on"}, FlagSet::kOK, "v", true, 2s, {}, ""},
      {"switch forms", {"-on=false", "-on=T"}, FlagSet::kOK, "def", true, 2s, {}, ""},
      {"a switch takes no separate value", {"-on", "false"}, FlagSet::kOK, "def", true, 2s, {"false"}, ""},
      {"duration", {"-wait", "1m30s"}, FlagSet::kOK, "def", false, 90s, {}, ""},
      {"stops at a word", {"-on", "word", "-text", "x"}, FlagSet::kOK, "def", true, 2s, {"word", "-text", "x"}, ""},
      {"stops at a lone dash", {"-", "-on"}, FlagSet::kOK, "def", false, 2s, {"-", "-on"}, ""},
      {"stops after --", {"--", "-on"}, FlagSet::kOK, "def", false, 2s, {"-on"}, ""},
      {"an empty value", {"-text="}, FlagSet::kOK, "", false, 2s, {}, ""},
      {"unknown", {"-what"}, FlagSet::kError, "def", false, 2s, {}, "t: -what is not one of its options"},
      {"mistyped", {"-txet", "x"}, FlagSet::kError, "def", false, 2s, {},
       "t: -txet is not one of its options: did you mean -text?"},
      {"hidden, never suggested", {"-secrte"}, FlagSet::kError, "def", false, 2s, {}, "t: -secrte is not one of its options"},
      {"three dashes", {"---on"}, FlagSet::kError, "def", false, 2s, {},
       "t: ---on is not an option: an option is one dash and its name, such as -help"},
      {"missing value", {"-text"}, FlagSet::kError, "def", false, 2s, {}, "t: -text needs a value after it"},
      {"bad switch", {"-on=yes"}, FlagSet::kError, "def", false, 2s, {},
       "t: -on is a switch: give it alone, or as -on=true or -on=false, not \"yes\""},
      {"bad duration", {"-wait", "5"}, FlagSet::kError, "def", false, 2s, {},
       "t: -wait wants a time such as 2s, 500ms or 1m30s, not \"5\""},
      {"help", {"-help", "-what"}, FlagSet::kHelp, "def", false, 2s, {}, "Usage: t [options]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, along with the variables below, so no value stored by one case
    // reaches the next.
    FlagSet fs("t");
    std::string text = "def";
    bool on = false;
    base::Duration wait = 2s;
    fs.Text("text", &text, "a text");
    fs.Switch("on", &on, "a switch");
    fs.Duration("wait", &wait, "a time");
    std::string secret;
    fs.Text("secret", &secret, "kept from the usage");
    // Hidden after it is registered, since Hide looks the name up. The "-secrte" case is a near
    // miss for this name and expects no suggestion.
    fs.Hide("secret");
    std::ostringstream err;
    // No help stream is passed, so the "-help" case finds its usage in err.
    EXPECT_EQ(fs.Parse(c.args, err), c.outcome);
    // Variables and leftover arguments are compared only on success; in the other cases those
    // columns are just filler.
    if (c.outcome == FlagSet::kOK) {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(on, c.on);
      EXPECT_EQ(wait, c.wait);
      EXPECT_EQ(fs.Rest(), c.rest);
      EXPECT_EQ(err.str(), "");
    } else {
      // The full usage follows the reason, so only the text before the first newline is compared.
      // For help, that is the "Usage:" line itself.
      EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.err);
    }
  }
}

TEST(FlagSet, Usage) {
  FlagSet fs("tovanel-engine band check");
  fs.Describe("Checks a band file.", "band.yaml", "More:\n  words\n");
  // log and service start empty, so no default is printed for log, while config shows its own in
  // quotes.
  std::string config = "config.yaml", log, service;
  bool check = false;
  base::Duration timeout = 2s;
  // Registered before check, yet expected after it in the output, which shows that the usage sorts
  // by name. The backquoted word becomes the value's name and loses its quotes in the help text.
  fs.Text("config", &config, "path to the configuration `file`");
  // A switch that starts off shows neither a value word nor a default.
  fs.Switch("check", &check, "validate the configuration and exit");
  fs.Text("log", &log, "append logs to this file");
  fs.Duration("timeout", &timeout, "how long to wait");
  fs.Text("service", &service, "no longer offered");
  fs.Hide("service");
  std::ostringstream err;
  fs.Usage(err);
  EXPECT_EQ(err.str(),
            "Usage: tovanel-engine band check [options] band.yaml\n"
            "Checks a band file.\n"
            "\n"
            "More:\n"
            "  words\n"
            "\n"
            "Options:\n"
            "  -check\n"
            "    \tvalidate the configuration and exit\n"
            "  -config file\n"
            "    \tpath to the configuration file (default \"config.yaml\")\n"
            "  -log text\n"
            "    \tappend logs to this file\n"
            "  -timeout time\n"
            "    \thow long to wait (default 2s)\n");
  // Help goes where it is asked to go; a mistake's reason and the usage to
  // the error stream.
  std::ostringstream out, errs;
  EXPECT_EQ(fs.Parse({"-h"}, errs, &out), FlagSet::kHelp);
  // Asking for help must give the same text as calling Usage directly, with nothing on the error
  // stream.
  EXPECT_EQ(out.str(), err.str());
  EXPECT_EQ(errs.str(), "");
  // Hiding affects only what is printed: the option is absent from the usage above but still takes
  // its value.
  EXPECT_EQ(fs.Parse({"-service", "x"}, errs, &out), FlagSet::kOK);
  EXPECT_EQ(service, "x");
}

}  // namespace
}  // namespace tovanel::base
