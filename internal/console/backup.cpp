/*
 * Reads a console's settings into a backup node by node and writes such a backup back. TakeBackup
 * notes which console it is, lists the top level and hands each node it keeps to backupNode, which
 * asks for the node's dump in one request; where that can't be used, backupChildren asks child by
 * child and returns to backupNode for children that are nodes themselves. Both append to the same
 * Backup as they go. RestoreBackup sends the stored dumps in the order they were appended and
 * counts one as written when the console answers OK.
 */
#include "internal/console/backup.h"

#include <fmt/format.h>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/console/client.h"
#include "internal/console/convert.h"
#include "internal/wing/wing.h"

namespace tovanel::console {

namespace {

// The longest dump text kept in one piece.
constexpr size_t kMaxBulk = 8000;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A backslash and two hexadecimal digits: a dump text holding it is read
// child by child and never written back.
bool HasEscape(std::string_view s) {
  // Starting again one past the last backslash also finds an escape right behind another
  // backslash. \0A counts; the \' written by BulkValue doesn't, as a quote is no hexadecimal
  // digit.
  for (size_t i = s.find('\\'); i != std::string_view::npos; i = s.find('\\', i + 1)) {
    if (i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) return true;
  }
  return false;
}

// A child parameter's text as a dump item value.
std::string BulkValue(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  // Read as unsigned so that a byte such as 0xC3 is written as \C3, not as a negative number. An é
  // therefore becomes \C3\A9, which HasEscape finds, and backupChildren then lists that child in
  // Skipped.
  for (unsigned char c : text) {
    if (c == '\'') {
      out += "\\'";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:02X}", c);
    }
  }
  // Commas separate the items of a dump, so a value holding one needs quotes, as does one with a
  // blank: a, b becomes 'a, b', while it's becomes it\'s without outer quotes.
  if (text.find_first_of(" ,") != std::string_view::npos) return "'" + out + "'";
  return out;
}

std::string ChildPath(const std::string& node, std::string_view name) {
  // fmt rather than "/" + name: GCC 12 warns falsely (-Wrestrict) on a
  // string put behind a literal.
  return node == "/" ? fmt::format("/{}", name) : fmt::format("{}/{}", node, name);
}

const osc::Message Bare(const std::string& path) { return osc::Message{path, "", {}}; }

// A failed read, a blank value and a lone dash come back empty, so readDevices treats them alike
// as nothing plugged in.
std::string Trimmed(const base::Result<Value>& v) {
  if (!v) return "";
  std::string t(base::TrimSpace(v->Display));
  return t == "-" ? "" : t;
}

std::vector<std::string> SplitTrim(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    auto piece =
        base::TrimSpace(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool SkippedTopLevel(std::string_view name) {
  static constexpr std::string_view kSkip[] = {"$syscfg", "cfg", "$ctl", "cards", "play", "rec", "$stat"};
  if (base::HasPrefix(name, "$")) return true;
  for (auto s : kSkip) {
    if (s == name) return true;
  }
  return false;
}

std::string IncompleteRestoreError::Message() const {
  return fmt::format("{} of {} sections didn't go back onto the console", Failed, Total);
}

std::map<std::string, std::variant<double, std::string>> Backup::Values() const {
  std::map<std::string, std::variant<double, std::string>> out;
  for (const Dump& d : Nodes) {
    for (auto& e : wing::ParseBulk(d.Bulk)) {
      // Assigning over an existing key is what lets a later dump win; a plain insert would keep
      // the first value.
      out.insert_or_assign(ChildPath(d.Path, e.Key), std::move(e.Value));
    }
  }
  return out;
}

size_t Backup::Settings() const {
  size_t n = 0;
  for (const Dump& d : Nodes) n += wing::ParseBulk(d.Bulk).size();
  return n;
}

// ---- Capture ----

void Client::readDevices(const Context& ctx, Backup& b) {
  // Source must already be set; TakeBackup fills it just before the call. Reads that fail leave
  // their entry out and don't stop the backup.
  console::Source& src = *b.Source;
  for (const char* port : {"A", "B", "C"}) {
    const std::string text = Trimmed(Get(ctx, fmt::format("/$stat/{}/dev", port)));
    if (text.empty()) continue;
    SourceChain chain{port, SplitTrim(text)};
    std::string line = fmt::format("AES50 {}: ", port);
    for (size_t i = 0; i < chain.Boxes.size(); ++i) {
      if (i) line += ", ";
      line += chain.Boxes[i];
    }
    src.AES50.push_back(std::move(chain));
    src.Devices.push_back(std::move(line));
  }
  const std::string sc = Trimmed(Get(ctx, "/$stat/sc_devices"));
  if (!sc.empty()) {
    src.StageConnect = sc;
    src.Devices.push_back("StageConnect: " + sc);
  }
}

base::Result<std::vector<std::string>> Client::children(const Context& ctx, const std::string& path) {
  auto ans = Request(ctx, path, Bare(path));
  if (!ans) return std::unexpected(ans.error());
  if (auto text = wing::ErrorReply(*ans)) return std::unexpected(base::NewError(*text));
  std::vector<std::string> out;
  for (const auto& a : ans->Args) {
    if (const auto* s = std::get_if<std::string>(&a); s && !s->empty()) out.push_back(*s);
  }
  return out;
}

base::Error Client::backupNode(const Context& ctx, const std::string& path, Backup& b, const BackupProgress& progress) {
  if (auto err = ctx.Err()) return err;
  if (progress) progress(path);
  auto ans = Request(ctx, path, wing::BulkRequest(path));
  if (!ans) {
    // A dump request without a reply doesn't end the backup, since the children may still answer
    // one at a time. Other request errors do end it.
    if (base::Is(ans.error(), ErrNoReply)) return backupChildren(ctx, path, b, progress);
    return base::Wrap(ans.error(), "reading " + path);
  }
  if (ans->Address == path && ans->Args.size() == 1) {
    if (const auto* text = std::get_if<std::string>(&ans->Args[0])) {
      // A text of 8000 bytes is still kept in one piece, 8001 is not. An empty text is a success
      // that adds no dump.
      if (text->size() > kMaxBulk || HasEscape(*text)) return backupChildren(ctx, path, b, progress);
      if (!text->empty()) b.Nodes.push_back(Dump{path, *text});
      return {};
    }
  }
  if (auto text = wing::ErrorReply(*ans)) {
    if (*text == "BUFFER OVERFLOW") return backupChildren(ctx, path, b, progress);
    return base::Errorf("reading {}: the console said {}", path, *text);
  }
  return base::Errorf("reading {}: unexpected reply {}", path, ans->String());
}

base::Error Client::backupChildren(const Context& ctx, const std::string& path, Backup& b,
                                   const BackupProgress& progress) {
  auto names = children(ctx, path);
  if (!names) return base::Wrap(names.error(), "reading " + path);
  std::vector<std::string> items;
  for (const std::string& name : *names) {
    if (base::HasPrefix(name, "$")) continue;
    const std::string child = ChildPath(path, name);
    auto ans = Request(ctx, child, Bare(child));
    if (!ans) return base::Wrap(ans.error(), "reading " + child);
    if (wing::ErrorReply(*ans)) continue;
    const auto& args = ans->Args;
    // Two or more arguments with nothing but s tags are taken as a list of child names, so the
    // child is read as a node. Tags such as sff, or a single string, mean a value, and its first
    // argument is stored.
    if (args.size() >= 2 && ans->Tags.find_first_not_of('s') == std::string::npos) {
      if (auto err = backupNode(ctx, child, b, progress)) return err;
      continue;
    }
    if (args.empty()) {
      b.Skipped.push_back(child);
      continue;
    }
    const std::string value = BulkValue(DefaultText(args[0]));
    if (HasEscape(value)) {
      b.Skipped.push_back(child);
    } else {
      items.push_back(name + "=" + value);
    }
  }
  // The node's own values are appended after the loop, so dumps of nested nodes stand ahead of
  // them in Nodes, and RestoreBackup writes them in that order.
  if (!items.empty()) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) text += ',';
      text += items[i];
    }
    b.Nodes.push_back(Dump{path, std::move(text)});
  }
  return {};
}

base::Result<Backup> Client::TakeBackup(const Context& ctx, std::string_view name, const BackupProgress& progress) {
  Backup b;
  b.Name = std::string(name);
  b.Time = base::ClockOr(clock).Now();
  // An unreachable console ends the backup here; after another identity error it goes on with
  // Console and Source left empty.
  if (auto id = IdentityRecord(ctx)) {
    b.Console = id->Name + " " + id->Serial;
    b.Source = console::Source{.Name = id->Name,
                               .Serial = id->Serial,
                               .Model = id->Model,
                               .Hardware = id->Hardware,
                               .Firmware = id->Firmware,
                               .IP = id->IP};
    readDevices(ctx, b);
  } else if (Unreachable(id.error())) {
    return std::unexpected(base::Wrap(id.error(), "reading the console"));
  }
  auto top = children(ctx, "/");
  if (!top) return std::unexpected(base::Wrap(top.error(), "reading the console"));
  if (top->empty()) return std::unexpected(base::NewError("the console listed nothing to back up"));
  for (const std::string& n : *top) {
    if (SkippedTopLevel(n)) continue;
    if (auto err = backupNode(ctx, "/" + n, b, progress)) return std::unexpected(err);
  }
  if (b.Nodes.empty()) return std::unexpected(base::NewError("the console sent no settings"));
  return b;
}

// ---- Restore ----

std::pair<RestoreResult, base::Error> Client::RestoreBackup(const Context& ctx, const Backup& b,
                                                            const RestoreProgress& progress) {
  RestoreResult r;
  const size_t n = b.Nodes.size();
  for (size_t i = 0; i < n; ++i) {
    if (auto err = ctx.Err()) return {r, err};
    if (progress) progress(i, n);
    const Dump& d = b.Nodes[i];
    // Dumps passed over here count neither in Written nor in Failed, so the two can add up to less
    // than n.
    if (d.Bulk.empty() || HasEscape(d.Bulk) || !base::HasPrefix(d.Path, "/")) continue;
    const std::string ack = d.Path + "*";
    auto ans = exchange(ctx, ack, osc::Message{d.Path, "s", {d.Bulk}}, true);
    if (!ans) {
      r.Failed.push_back(d.Path + ": " + ans.error().Message());
      // A cancelled context may be why the exchange failed. Checking it here returns the results
      // so far with the context's error instead of going on to the next dump.
      if (auto err = ctx.Err()) return {r, err};
      continue;
    }
    const std::string* first = ans->Args.empty() ? nullptr : std::get_if<std::string>(&ans->Args[0]);
    if ((ans->Address == ack || ans->Address == "/*") && first && *first == "OK") {
      ++r.Written;
    } else {
      r.Failed.push_back(d.Path + ": " + (first ? *first : std::string()));
    }
  }
  if (progress) progress(n, n);
  if (!r.Failed.empty()) return {r, base::MakeError(IncompleteRestoreError{r.Failed.size(), n})};
  return {r, base::Error()};
}

}  // namespace tovanel::console
