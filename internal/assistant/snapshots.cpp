// Named snapshots of every cached console value: one JSON file each in the
// service's snapshot folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/assistant/history.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/guarded.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/sort.h"

namespace tovanel::assistant {

namespace {

// The pattern is compiled on the first call and shared afterwards. A name starts with a letter or
// digit and goes on for up to 63 more characters, 64 in all. With no slash allowed and no leading
// dot, a name such as ../x or .hidden doesn't match, so the file stays directly in the folder.
const RE2& snapshotNamePattern() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$");
  return re;
}

// ---- The file's text ----

void appendNumber(std::string& out, double d, int bits) {
  // JSON has no number for NaN or the infinities, so these three go out as quoted texts and the
  // file stays valid JSON.
  if (std::isnan(d)) {
    out += "\"NaN\"";
  } else if (std::isinf(d)) {
    out += d > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    out += base::FormatJSONFloat(d, bits);
  }
}

// A value as valueJSON writes it, straight into the text: a snapshot of a
// full console has some 30,000 of them.
void appendValue(std::string& out, const osc::Value& v) {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(int32_t i) const { out += std::to_string(i); }
    void operator()(int64_t i) const { out += std::to_string(i); }
    // The float is widened to double on the way in, and the 32 tells the formatter where it came
    // from: 0.1f widened is 0.10000000149011612.
    void operator()(float f) const { appendNumber(out, f, 32); }
    void operator()(double d) const { appendNumber(out, d, 64); }
    void operator()(const std::string& s) const { base::AppendJSONString(out, s); }
    // A blob has no JSON form here, so its path stays in the file with a null value. An impulse is
    // treated alike.
    void operator()(const osc::Blob&) const { out += "null"; }
    void operator()(osc::Impulse) const { out += "null"; }
    void operator()(osc::Timetag t) const { out += std::to_string(t.bits); }
  };
  std::visit(Visitor{out}, v);
}

// Reads a snapshot file event by event: a whole console is some 30,000
// values, and a document tree of them would cost several times the reading.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Reader(Snapshot& s, bool values) : s_(s), values_(values) {}

  std::string failure;
  int count = 0;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool b) override { return scalar(b); }
  // Every JSON number comes back as a double, whatever type was saved: an int32 of 5 is written as
  // 5 and read as 5.0.
  bool number_integer(number_integer_t n) override { return scalar(static_cast<double>(n)); }
  bool number_unsigned(number_unsigned_t n) override { return scalar(static_cast<double>(n)); }
  bool number_float(number_float_t n, const string_t&) override { return scalar(n); }
  bool string(string_t& s) override { return scalar(std::move(s)); }
  bool binary(binary_t&) override { return fail("a snapshot holds no binary values"); }

  // depth_ counts the objects entered that matter: 0 outside, 1 in the snapshot, 2 in "values", 3
  // in one path's entry. Anything nested elsewhere is passed over by skip_, which counts its open
  // objects and arrays together and leaves depth_ alone.
  bool start_object(std::size_t) override {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (depth_) {
      case 0:
        break;
      case 1:
        // An object under any other heading key is ignored whole, so a file with additional fields
        // still reads.
        if (key_ != "values") return skipping();
        have_values_ = true;
        break;
      case 2:
        // Each entry starts blank. Without this, an entry that has no "d" would keep what the one
        // before it left behind.
        current_ = SnapshotValue{};
        break;
      default:
        return skipping();
    }
    ++depth_;
    return true;
  }

  bool end_object() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    // Depth 2 after the decrement means one path's entry has just closed; closing "values" itself
    // gives 1. The entry is counted even when values aren't kept, which is how a listing gets its
    // number. A path that appears twice keeps its last value.
    if (depth_ == 2) {
      ++count;
      if (values_) s_.Values.insert_or_assign(std::move(path_), std::move(current_));
    }
    return true;
  }

  bool start_array(std::size_t) override {
    // An array inside the snapshot is skipped, except in place of a path's entry, which must be an
    // object. With "values": [] the array is skipped and have_values_ stays false, so done()
    // refuses the file at the end.
    if (skip_ > 0 || depth_ >= 1) {
      if (depth_ == 2 && skip_ == 0) return fail(fmt::format("values: {}: not an object", path_));
      ++skip_;
      return true;
    }
    return fail("a snapshot is a JSON object");
  }
  bool end_array() override {
    // No check is needed: start_array lets the parser go on only after raising skip_, so each
    // array end has a count to take back.
    --skip_;
    return true;
  }

  bool key(string_t& k) override {
    // Keys within a skipped part must not touch path_, which end_object still needs when the entry
    // closes.
    if (skip_ > 0) return true;
    // Paths and field names are held apart because the "v" and "d" of an entry arrive after its
    // path and would overwrite it.
    if (depth_ == 2) {
      path_ = std::move(k);
    } else {
      key_ = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(base::JSONExceptionText(ex));
  }

  bool done() const { return failure.empty() && depth_ == 0 && have_values_; }

 private:
  bool skipping() {
    skip_ = 1;
    return true;
  }

  bool fail(std::string why) {
    // The first reason is the one reported. Returning false makes sax_parse stop and return false
    // as well.
    if (failure.empty()) failure = std::move(why);
    return false;
  }

  bool scalar(osc::Value v) {
    if (skip_ > 0) return true;
    switch (depth_) {
      case 0:
        return fail("a snapshot is a JSON object");
      case 1:
        if (key_ == "name" || key_ == "note" || key_ == "time") {
          const auto* text = std::get_if<std::string>(&v);
          if (text == nullptr) {
            // A null name, note or time is taken as absent and leaves the field at its default.
            if (std::holds_alternative<std::nullptr_t>(v)) return true;
            return fail(fmt::format("{}: not a text", key_));
          }
          if (key_ == "name") {
            s_.Name = *text;
          } else if (key_ == "note") {
            s_.Note = *text;
          } else {
            auto t = base::ParseRFC3339(*text);
            if (!t) return fail("time: " + t.error().Message());
            s_.Time = *t;
          }
        } else if (key_ == "values" && !std::holds_alternative<std::nullptr_t>(v)) {
          // A null gets past this check but doesn't set have_values_, so such a file is still
          // refused, by done().
          return fail("values: not an object");
        }
        return true;
      case 2:
        return fail(fmt::format("values: {}: not an object", path_));
      default:
        // Depth 3, inside an entry: other keys are ignored, and so is a "d" that isn't a text.
        if (key_ == "v") {
          current_.V = std::move(v);
        } else if (key_ == "d") {
          if (auto* text = std::get_if<std::string>(&v)) current_.D = std::move(*text);
        }
        return true;
    }
  }

  Snapshot& s_;
  bool values_;
  int depth_ = 0;
  int skip_ = 0;
  bool have_values_ = false;
  std::string key_, path_;
  SnapshotValue current_;
};

// Decodes text; with values false only the heading and the count are kept.
base::Result<Snapshot> decode(std::string_view text, bool values, int* count) {
  Snapshot s;
  Reader r(s, values);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &r);
  } catch (const std::exception& e) {
    r.failure = base::JSONExceptionText(e);
  }
  if (!ok || !r.done()) {
    // Reached without a reason when the JSON parsed but no "values" object was seen, as with {}.
    if (r.failure.empty()) r.failure = "a snapshot is an object with values";
    return std::unexpected(base::NewError(r.failure));
  }
  if (count != nullptr) *count = r.count;
  return s;
}

// Adds a slash only where the folder lacks one: both /a and /a/ with the name x give /a/x.json.
std::string fileOf(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  out += ".json";
  return out;
}

}  // namespace

// A listing after a save reads every file again otherwise: some 2 MB each
// for a full console. The summaries are kept by file path while the file's
// stamp stays the same; an unreadable file is remembered as such.
struct SnapshotSummaries {
  struct Item {
    base::FileStamp stamp;
    // None means the file was read but didn't decode as a snapshot.
    std::optional<SnapshotInfo> info;
    std::string folder, name;  // where it was listed, to forget it when gone
  };
  using Items = std::unordered_map<std::string, Item>;
  base::Guarded<Items> items;
};

std::shared_ptr<SnapshotSummaries> NewSnapshotSummaries() { return std::make_shared<SnapshotSummaries>(); }

// Builds the text in one pass, for example
// {"name":"a","time":"...","values":{"/x":{"v":1,"d":"on"}}}. An empty note or display text is
// left out and reads back as empty.
std::string EncodeSnapshot(const Snapshot& s) {
  std::string out;
  out.reserve(64 + s.Values.size() * 64);
  out += "{\"name\":";
  base::AppendJSONString(out, s.Name);
  out += ",\"time\":";
  base::AppendJSONString(out, s.Time.FormatRFC3339Nano());
  if (!s.Note.empty()) {
    out += ",\"note\":";
    base::AppendJSONString(out, s.Note);
  }
  out += ",\"values\":{";
  bool first = true;
  for (const auto& [path, v] : s.Values) {
    if (!first) out += ',';
    first = false;
    base::AppendJSONString(out, path);
    out += ":{\"v\":";
    appendValue(out, v.V);
    if (!v.D.empty()) {
      out += ",\"d\":";
      base::AppendJSONString(out, v.D);
    }
    out += '}';
  }
  out += "}}";
  return out;
}

base::Result<Snapshot> DecodeSnapshot(std::string_view text) { return decode(text, true, nullptr); }

// Saving and loading both go through here, so a missing folder setting or a bad name is refused
// before the disk is touched.
base::Result<std::string> Service::snapshotPath(std::string_view name) const {
  if (Snapshots.empty()) return std::unexpected(base::NewError("snapshots aren't configured"));
  if (!RE2::PartialMatch(name, snapshotNamePattern())) {
    return std::unexpected(base::Errorf(
        "snapshot name {}: use letters, digits, dot, dash and underscore (up to 64)", base::Quote(name)));
  }
  return fileOf(Snapshots, name);
}

base::Result<SnapshotInfo> Service::TakeSnapshot(std::string_view name, std::string_view note) const {
  auto path = snapshotPath(name);
  if (!path) return std::unexpected(path.error());
  Snapshot s{.Name = std::string(name), .Time = base::ClockOr(clock).Now(), .Note = std::string(note)};
  // Without a cache the snapshot is still written, with no values.
  if (Cache) {
    Cache->Each([&s](const std::string& p, const state::Value& v) {
      // Paths containing a '$' anywhere are left out of the snapshot.
      if (p.find('$') != std::string::npos) return;
      s.Values.emplace(p, SnapshotValue{v.Value, v.Display});
    });
  }
  std::string text = EncodeSnapshot(s);
  if (auto err = base::EnsureDir(Snapshots, 0750)) return std::unexpected(err);
  // Two saves under one name from different threads are serialised by the
  // atomic write, each through its own temporary file.
  if (auto err = base::WriteFileAtomic(*path, text, 0640)) return std::unexpected(err);
  return SnapshotInfo{.Name = s.Name, .Time = s.Time, .Note = s.Note, .Values = static_cast<int>(s.Values.size())};
}

base::Result<Snapshot> Service::LoadSnapshot(std::string_view name) const {
  auto path = snapshotPath(name);
  if (!path) return std::unexpected(path.error());
  auto text = base::ReadFile(*path);
  if (!text) {
    // A missing file gets its own sentence; other read errors are passed on as they are.
    if (base::IsNotExist(text.error())) return std::unexpected(base::Errorf("no snapshot named {}", base::Quote(name)));
    return std::unexpected(text.error());
  }
  auto s = DecodeSnapshot(*text);
  if (!s) return std::unexpected(base::WrapMessage(fmt::format("snapshot {}: {}", name, s.error().Message()), s.error()));
  return s;
}

base::Result<std::vector<SnapshotInfo>> Service::ListSnapshots() const {
  std::vector<SnapshotInfo> out;
  // With no folder set the listing is empty rather than an error, unlike saving and loading. A
  // folder that can't be opened also lists as empty.
  if (Snapshots.empty()) return out;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Snapshots.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string_view f = e->d_name;
      // The length test drops a file called just .json, whose name would be empty; mix.json gives
      // mix.
      if (f.size() > 5 && base::HasSuffix(f, ".json")) names.emplace_back(f.substr(0, f.size() - 5));
    }
    ::closedir(d);
  }
  // The order matters below: the clean-up looks names up by binary search.
  std::sort(names.begin(), names.end());
  SnapshotSummaries& sum = *summaries_;
  std::string buf;
  for (const auto& name : names) {
    // Names that snapshotPath would refuse aren't listed, since LoadSnapshot couldn't open them.
    if (!RE2::PartialMatch(name, snapshotNamePattern())) continue;
    const std::string path = fileOf(Snapshots, name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that vanished or can't be opened is passed over, and the rest are still listed.
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      continue;
    }
    const base::FileStamp stamp = base::FileStampOf(st);
    // Two levels: the outer one is empty when there is no summary for this stamp, the inner one
    // when the file is known not to decode. Only the first case leads to a read.
    std::optional<std::optional<SnapshotInfo>> known;
    sum.items.With([&](SnapshotSummaries::Items& items) {
      if (auto it = items.find(path); it != items.end() && it->second.stamp == stamp) known = it->second.info;
    });
    if (!known) {
      // Read from the descriptor the stamp came from, so the summary is of
      // the version it is filed under.
      buf.assign(static_cast<size_t>(st.st_size), '\0');
      size_t used = 0;
      bool ok = true;
      while (used < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A read of 0 means the file ended before the size fstat gave. What arrived is then
          // decoded as it is, while a read error skips decoding.
          ok = n == 0;
          break;
        }
        used += static_cast<size_t>(n);
      }
      buf.resize(used);
      std::optional<SnapshotInfo> info;
      int count = 0;
      if (ok) {
        if (auto s = decode(buf, false, &count)) {
          info = SnapshotInfo{.Name = s->Name, .Time = s->Time, .Note = s->Note, .Values = count};
        }
      }
      known = info;
      sum.items.With([&](SnapshotSummaries::Items& items) {
        items.insert_or_assign(path, SnapshotSummaries::Item{stamp, info, Snapshots, name});
      });
    }
    ::close(fd);
    if (*known) out.push_back(**known);
  }
  {
    // Forget the files of this folder that are gone.
    sum.items.With([&](SnapshotSummaries::Items& items) {
      std::erase_if(items, [&](const auto& item) {
        // Only entries of this folder are compared with names, so summaries filed under another
        // folder stay.
        return item.second.folder == Snapshots && !std::binary_search(names.begin(), names.end(), item.second.name);
      });
    });
  }
  // The arguments are swapped in the comparison, which puts the newest snapshot first.
  state::SortGuarded(out, [](const SnapshotInfo& a, const SnapshotInfo& b) { return b.Time < a.Time; });
  return out;
}

}  // namespace tovanel::assistant
