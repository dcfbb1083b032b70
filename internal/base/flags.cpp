/*
 * Binds command-line options to variables owned by the caller, fills them from an argument list
 * and prints the usage. Each registering method appends a record to flags_ with an untyped pointer
 * to the variable and a kind, and set() casts the pointer back by that kind, so the two must
 * agree. Options have to be registered before Parse, and their variables must outlive it. Parse
 * looks each name up with find(), stores through set() and sends every failure through one path
 * that prints the reason and then Usage.
 */
#include "internal/base/flags.h"

#include <algorithm>
#include <optional>
#include <ostream>

namespace tovanel::base {

namespace {

// The switch values the command line accepts.
bool parseSwitch(std::string_view v, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), v) != std::end(kTrue)) {
    out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), v) != std::end(kFalse)) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

void FlagSet::Text(std::string name, std::string* target, std::string usage) {
  // The default is rendered now, so the usage keeps showing it after Parse has overwritten the
  // variable. An empty one leaves def empty, which hides the "(default ...)" note.
  std::string def = target->empty() ? "" : base::Quote(*target);
  flags_.push_back(Flag{std::move(name), std::move(usage), Kind::kText, target, std::move(def)});
}

void FlagSet::Switch(std::string name, bool* target, std::string usage) {
  flags_.push_back(Flag{std::move(name), std::move(usage), Kind::kSwitch, target, *target ? "true" : ""});
}

void FlagSet::Duration(std::string name, base::Duration* target, std::string usage) {
  std::string def = *target == base::Duration::zero() ? "" : base::FormatDuration(*target);
  flags_.push_back(Flag{std::move(name), std::move(usage), Kind::kDuration, target, std::move(def)});
}

void FlagSet::Multi(std::string name, std::vector<std::string>* target, std::string usage,
                    std::function<Error(const std::string&)> check) {
  // Parsed values are appended to what the vector already holds, and no default is recorded for
  // the usage.
  flags_.push_back(Flag{std::move(name), std::move(usage), Kind::kMulti, target, "", std::move(check)});
}

void FlagSet::Describe(std::string about, std::string args, std::string more) {
  about_ = std::move(about);
  args_ = std::move(args);
  more_ = std::move(more);
}

void FlagSet::Hide(std::string_view name) {
  // Only options registered so far can be found, so this has to follow the registration; an
  // unknown name is ignored.
  if (Flag* f = find(name)) f->hidden = true;
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  // With duplicate names the first one registered wins. The pointer returned is into flags_, so
  // registering another option may invalidate it.
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::set(Flag& f, std::string_view value) {
  switch (f.kind) {
    case Kind::kText:
      *static_cast<std::string*>(f.target) = std::string(value);
      return "";
    case Kind::kSwitch: {
      // Parsed into a local first, so a refused value leaves the caller's variable as it was.
      bool b = false;
      if (!parseSwitch(value, b)) {
        return "-" + f.name + " is a switch: give it alone, or as -" + f.name + "=true or -" + f.name +
               "=false, not " + base::Quote(value);
      }
      *static_cast<bool*>(f.target) = b;
      return "";
    }
    case Kind::kDuration: {
      auto d = base::ParseDuration(value);
      if (!d) return "-" + f.name + " wants a time such as 2s, 500ms or 1m30s, not " + base::Quote(value);
      *static_cast<base::Duration*>(f.target) = *d;
      return "";
    }
    case Kind::kMulti: {
      std::string v(value);
      if (f.check) {
        // The check runs before the append, so a refused value is never stored, though values
        // accepted earlier stay.
        if (Error e = f.check(v)) return "-" + f.name + " " + base::Quote(value) + ": " + e.Message();
      }
      static_cast<std::vector<std::string>*>(f.target)->push_back(std::move(v));
      return "";
    }
  }
  return "";
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err, std::ostream* help) {
  // Cleared up front so that a failed or repeated Parse leaves no arguments from an earlier call.
  rest_.clear();
  auto fail = [&](const std::string& msg) {
    err << name_ << ": " << msg << "\n\n";
    Usage(err);
    return kError;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "" and "-" are not options
    std::string_view body = std::string_view(a).substr(1);
    if (body[0] == '-') {
      body.remove_prefix(1);
      if (body.empty()) {  // "--" ends the options
        // Steps past the "--" itself: {"--", "-on"} leaves just "-on" in rest_.
        ++i;
        break;
      }
    }
    // Catches "---on", still dashed after two are gone, and "-=x", which has no name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail(a + " is not an option: an option is one dash and its name, such as -help");
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Splits at the first '=', so "-text=x=y" gives "x=y". "-text=" gives a value that is present
    // but empty, which the optional keeps apart from no value.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    Flag* f = find(name);
    if (f == nullptr) {
      // Reached only when no option has this name, so a command may register its own -h. Options
      // before it are already stored; arguments after it are not looked at.
      if (name == "h" || name == "help") {
        Usage(help != nullptr ? *help : err);
        return kHelp;
      }
      std::vector<std::string> names;
      for (const auto& known : flags_) {
        if (!known.hidden) names.push_back(known.name);
      }
      std::string near = Closest(name, names);
      return fail("-" + std::string(name) + " is not one of its options" +
                  (near.empty() ? std::string() : ": did you mean -" + near + "?"));
    }
    // A bare switch never takes the next argument: "-on false" turns it on, then parsing stops at
    // "false".
    if (f->kind == Kind::kSwitch && !value) {
      *static_cast<bool*>(f->target) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("-" + std::string(name) + " needs a value after it");
      // The next argument is taken whatever it looks like, so "-text -on" stores "-on" as the
      // text.
      value = args[++i];
    }
    if (std::string msg = set(*f, *value); !msg.empty()) return fail(msg);
  }
  // i is the first argument not consumed, or args.size() when all were, which leaves rest_ empty.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return kOK;
}

void FlagSet::Usage(std::ostream& err) const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) {
    if (!f.hidden) sorted.push_back(&f);
  }
  err << "Usage: " << name_ << (sorted.empty() ? "" : " [options]") << (args_.empty() ? "" : " " + args_) << "\n";
  if (!about_.empty()) err << about_ << "\n";
  // Written as given with no newline added, so the text must end with its own.
  if (!more_.empty()) err << "\n" << more_;
  if (sorted.empty()) return;
  err << "\nOptions:\n";
  // Sorts pointers, leaving flags_ in registration order, which find() depends on.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // A word of the help text in backquotes names the value: "the `file`
    // to read" gives "-config file".
    std::string usage = f->usage, value;
    // Only the first pair of backquotes counts; a lone one is printed as it stands.
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        value = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + value + usage.substr(close + 1);
      }
    }
    if (value.empty() && f->kind == Kind::kText) value = "text";
    if (value.empty() && f->kind == Kind::kDuration) value = "time";
    if (value.empty() && f->kind == Kind::kMulti) value = "value";
    if (f->kind != Kind::kSwitch) line += " " + value;
    // A one-letter switch keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += usage;
    if (!f->def.empty()) line += " (default " + f->def + ")";
    err << line << "\n";
  }
}

}  // namespace tovanel::base
