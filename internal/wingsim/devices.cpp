// Stage boxes and devices on the console's AES50 and StageConnect ports:
// the reports as the status tree shows them, and the test addresses under
// "/$sim/" that set them at run time.

#include "internal/wingsim/devices.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {

namespace {

// The top of the scale given to IntReply for the two error counts: a count of 3 shows as the text
// "3" with 3/9999 as its fraction.
constexpr double kMaxErrors = 9999;
constexpr double kMaxChannels = 32;

// Empty pieces are kept and an empty text gives one empty piece, so pieces[0] exists for any
// input; "a//b" gives three. The views point into s, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

std::string upperTrim(std::string_view s) { return base::ToUpper(base::TrimSpace(s)); }

// The parse error is dropped here so that the callers can quote the whole report in their own
// message.
std::optional<int64_t> count(std::string_view s) {
  auto n = base::ParseInt(base::TrimSpace(s), 64);
  if (!n) return std::nullopt;
  return *n;
}

// The place of "/$sim/unplug" as sent: an int32, a float32 truncated toward
// zero (saturating, NaN as 0), or a text that starts with a decimal integer.
int64_t placeOf(const osc::Value& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* f = std::get_if<float>(&v)) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(*f)) return 0;
    double t = std::trunc(static_cast<double>(*f));
    // 9.2e18 lies a little under 2^63 (about 9.223e18), so what passes both tests fits an int64
    // and the cast is defined.
    if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string_view t = *s;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    size_t n = 0;
    if (n < t.size() && (t[n] == '+' || t[n] == '-')) ++n;
    size_t digits = n;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    // No digit, as in "x" or "-", gives 0, which Unplug refuses because places start at 1.
    if (n == digits) return 0;
    // "2x" parses as "2". What is left is a sign and digits, so a failure is taken as overflow and
    // gives the end of the range on that side, which Unplug refuses too.
    auto r = base::ParseInt(t.substr(0, n), 64);
    if (r) return *r;
    return t[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return 0;
}

// Null for a missing argument as well as for one of another type; otherwise the pointer is into m.
const std::string* textArg(const osc::Message& m, size_t i) {
  if (i >= m.Args.size()) return nullptr;
  return std::get_if<std::string>(&m.Args[i]);
}

}  // namespace

base::Result<AES50Report> ParseAES50(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return std::unexpected(base::Errorf("{}: want PORT=BOXES[/STATUS[/CORRECTED[/UNCORRECTED]]], e.g. B=S16,DL32/OK/0/17",
                                        base::Quote(text)));
  }
  AES50Report r;
  r.Port = upperTrim(text.substr(0, eq));
  auto pieces = split(text.substr(eq + 1), '/');
  r.Boxes = std::string(base::TrimSpace(pieces[0]));
  if (pieces.size() > 1) r.Status = upperTrim(pieces[1]);
  // Pieces 2 and 3 are the counts, and a count left out keeps the struct's 0. Anything from the
  // fifth piece on is ignored, so "B=S16/OK/0/17/x" parses.
  for (size_t i = 2; i < pieces.size() && i < 4; ++i) {
    auto n = count(pieces[i]);
    if (!n) return std::unexpected(base::Errorf("{}: an error count isn't a number", base::Quote(text)));
    (i == 2 ? r.Corrected : r.Uncorrected) = *n;
  }
  return r;
}

base::Result<StageConnectReport> ParseStageConnect(std::string_view text) {
  auto pieces = split(text, '/');
  // The struct's defaults stand for counts left out: 32 down, 0 up.
  StageConnectReport r;
  r.Devices = std::string(base::TrimSpace(pieces[0]));
  if (pieces.size() > 1) r.Status = upperTrim(pieces[1]);
  for (size_t i = 2; i < pieces.size() && i < 4; ++i) {
    auto n = count(pieces[i]);
    if (!n) {
      return std::unexpected(
          base::Errorf("{}: want DEVICES[/STATUS[/DOWN[/UP]]], e.g. DN4816-O/OK/32/0", base::Quote(text)));
    }
    (i == 2 ? r.Down : r.Up) = *n;
  }
  return r;
}

base::Error Desk::SetAES50(const AES50Report& r, std::vector<Outgoing>& out) {
  const std::string port = upperTrim(r.Port);
  // Checked before the first Put, so a refused port leaves the tree as it was.
  if (port != "A" && port != "B" && port != "C") return base::Errorf("AES50 port {}: A, B or C", base::Quote(port));
  std::string status = r.Status;
  if (status.empty()) status = r.Boxes.empty() ? "-" : "OK";
  const std::string base = "/$stat/" + port + "/";
  Put(base + "dev", Reply{"s", {r.Boxes}}, out);
  Put(base + "stat", Reply{"s", {status}}, out);
  Put(base + "errorsc", IntReply(static_cast<double>(r.Corrected), kMaxErrors), out);
  Put(base + "errorsu", IntReply(static_cast<double>(r.Uncorrected), kMaxErrors), out);
  return {};
}

void Desk::SetStageConnect(const StageConnectReport& r, std::vector<Outgoing>& out) {
  std::string status = r.Status;
  if (status.empty()) status = r.Devices.empty() ? "-" : "OK";
  Put("/$stat/sc_devices", Reply{"s", {r.Devices}}, out);
  Put("/$stat/sc_stat", Reply{"s", {status}}, out);
  Put("/$stat/sc_dncnt", IntReply(static_cast<double>(r.Down), kMaxChannels), out);
  Put("/$stat/sc_upcnt", IntReply(static_cast<double>(r.Up), kMaxChannels), out);
}

// Unplugging a box drops it and the boxes after it in the chain: "S16,DL32,SD8" at place 2 leaves
// "S16". An unknown port isn't refused by name here; its dev text reads as empty, so it has no box
// at any place.
base::Result<std::string> Desk::Unplug(const std::string& port_text, int64_t place, std::vector<Outgoing>& out) {
  const std::string port = upperTrim(port_text);
  const std::string dev = tree_.Str("/$stat/" + port + "/dev");
  std::vector<std::string> chain;
  for (auto box : split(dev, ',')) {
    box = base::TrimSpace(box);
    if (!box.empty() && box != "-") chain.emplace_back(box);
  }
  if (place < 1 || place > static_cast<int64_t>(chain.size())) {
    return std::unexpected(
        base::Errorf("AES50 {} has {} box(es): there's no box {} to unplug", port, chain.size(), place));
  }
  std::string left;
  for (int64_t i = 0; i + 1 < place; ++i) {
    if (i > 0) left += ',';
    left += chain[static_cast<size_t>(i)];
  }
  // The empty status lets SetAES50 choose "OK" or "-" from what is left, and both error counts
  // start again at 0.
  if (auto err = SetAES50(AES50Report{port, left, "", 0, 0}, out)) return std::unexpected(err);
  return left;
}

base::Error Desk::Devices(const osc::Message& msg, std::vector<Outgoing>& out) {
  const std::string* text = textArg(msg, 0);
  if (msg.Address == "/$sim/aes50") {
    if (text == nullptr) return base::NewError("want a string: \"A=S16,SD8\"");
    auto r = ParseAES50(*text);
    if (!r) return r.error();
    return SetAES50(*r, out);
  }
  if (msg.Address == "/$sim/unplug") {
    if (text == nullptr || msg.Args.size() < 2) return base::NewError("want a port and a place: \"A\" 2");
    auto left = Unplug(*text, placeOf(msg.Args[1]), out);
    return left ? base::Error{} : left.error();
  }
  if (msg.Address == "/$sim/stageconnect") {
    // A missing, non-text or blank argument stands for nothing connected: status "-" and 32 for
    // both counts, where the parser's defaults are 32 and 0.
    if (text == nullptr || base::TrimSpace(*text).empty()) {
      SetStageConnect(StageConnectReport{"", "-", 32, 32}, out);
      return {};
    }
    auto r = ParseStageConnect(*text);
    if (!r) return r.error();
    SetStageConnect(*r, out);
    return {};
  }
  return base::Errorf("{}: not a device control", msg.Address);
}

}  // namespace tovanel::wingsim
