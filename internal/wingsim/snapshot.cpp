/*
 * Turns snapshots into files and back, and stored arguments into OSC values. Load reads the whole
 * file, unpacks it when the name ends in ".gz" and hands the text to DecodeSnapshot, where
 * SnapshotReader fills a Snapshot while the JSON is being parsed. Save goes the other way: encode
 * builds the full JSON text in memory, which is then written plain or compressed by the same name
 * rule. Decoding stores JSON numbers as doubles, so a Reply's tags, not the stored type, decide
 * what Message builds. File and format failures are returned as base::Error values.
 */
#include "internal/wingsim/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::wingsim {

// ---------------------------------------------------------------- values

double NumberOf(const Arg& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  // Text is not parsed: "12" counts as 0.
  return 0;
}

std::string TextOf(const Arg& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* d = std::get_if<double>(&v)) return base::FormatFloat(*d, 'g', 64);
  // Whatever is neither text nor double is taken to be an int64_t; std::get throws if Arg ever
  // holds something else.
  return base::FormatInt(std::get<int64_t>(v));
}

// Converts the four numeric types and gives 0 for the rest, so a bool true is 0, not 1.
double NumberOf(const osc::Value& v) {
  return std::visit(
      [](const auto& x) -> double {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, float> ||
                      std::is_same_v<T, double>) {
          return static_cast<double>(x);
        } else {
          return 0;
        }
      },
      v);
}

std::string TextOf(const osc::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return base::FormatInt(x);
        } else if constexpr (std::is_same_v<T, float>) {
          return base::FormatFloat(x, 'g', 32);
        } else if constexpr (std::is_same_v<T, double>) {
          return base::FormatFloat(x, 'g', 64);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, osc::Blob>) {
          // Bytes are listed in decimal with single spaces between them: 1 and 2 give "[1 2]", an
          // empty blob "[]".
          std::string s = "[";
          for (size_t i = 0; i < x.size(); ++i) {
            if (i > 0) s += ' ';
            s += std::to_string(x[i]);
          }
          return s + "]";
        } else if constexpr (std::is_same_v<T, osc::Impulse>) {
          return "{}";
        } else {
          // Any type not handled above must have a bits member that std::to_string accepts, or
          // this stops compiling.
          return std::to_string(x.bits);
        }
      },
      v);
}

namespace {

// Drops the fraction and clamps to the int32_t range: 2.9 gives 2, -2.9 gives -2 and 3e9 gives
// 2147483647. The checks come before the cast because casting NaN or an out-of-range double to an
// integer is undefined in C++.
int32_t toInt32(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

// Converts each argument to the type its tag asks for, whatever type is stored. With Tags "sfi"
// and Args 1.0, 2.0, 3.9 the message carries a text, the float 2 and the integer 3.
osc::Message Reply::Message(const std::string& path) const {
  osc::Message m;
  m.Address = path;
  m.Tags = Tags;
  m.Args.reserve(Args.size());
  for (size_t i = 0; i < Args.size(); ++i) {
    // Arguments beyond the end of Tags go out as text, while m.Tags stays as stored and is not
    // lengthened to match.
    char tag = i < Tags.size() ? Tags[i] : 's';
    if (tag == 'f') {
      m.Args.emplace_back(static_cast<float>(NumberOf(Args[i])));
    } else if (tag == 'i') {
      m.Args.emplace_back(toInt32(NumberOf(Args[i])));
    } else {
      m.Args.emplace_back(TextOf(Args[i]));
    }
  }
  return m;
}

// ---------------------------------------------------------------- stats

std::string Snapshot::Stats() const {
  // Counts leaves per tag string: three leaves tagged "sfi" and one tagged "s" are listed as "s:1
  // sfi:3". The ordered map and the sort keep the text the same whatever order Leaves is walked
  // in.
  std::map<std::string, int> by_tags;
  for (const auto& [_, r] : Leaves) by_tags[r.Tags]++;
  std::vector<std::string> entries;
  for (const auto& [tags, n] : by_tags) entries.push_back(fmt::format("{}:{}", tags, n));
  std::sort(entries.begin(), entries.end());
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += entries[i];
  }
  return fmt::format("{} nodes, {} parameters ({}), {} descriptions", Nodes.size(), Leaves.size(), joined,
                     Descs.size());
}

// ---------------------------------------------------------------- files

namespace {

// Takes the errno value as an argument, so a caller can save it before another system call changes
// it.
base::Error pathError(std::string_view op, const std::string& file, int e) {
  return base::Errorf("{} {}: {}", op, file, base::ErrnoText(e));
}

// The name alone decides on compression, for Load and Save alike; the content is not looked at.
bool gzName(const std::string& file) { return base::HasSuffix(file, ".gz"); }

}  // namespace

// Reads until read() reports end of file with 0, so the size need not be known beforehand. An
// empty file gives an empty string, not an error.
base::Result<std::string> ReadFile(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", file, errno));
  std::string data;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close() may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(pathError("read", file, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

namespace {

const base::Error ErrGzipHeader = base::NewError("gzip: invalid header");

// Decompresses every gzip member in data. A bad first header is reported
// alone; damage further on is reported with the file name by the caller.
struct Inflated {
  std::string Data;
  // Set when the data does not start like gzip; Data is then empty and nothing was unpacked.
  base::Error HeaderErr;
  // Set for a failure after the header check; Data still holds what was unpacked up to that point.
  base::Error Err;
};

Inflated gunzip(const std::string& in) {
  Inflated out;
  // A gzip header takes at least 10 bytes: the two magic bytes, then method 8 for deflate, then
  // flags, time and system fields.
  if (in.size() < 10 || static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b ||
      in[2] != 8) {
    out.HeaderErr = ErrGzipHeader;
    return out;
  }
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    out.Err = base::NewError("gzip: cannot start the decompressor");
    return out;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[1 << 16];
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Appended before rc is examined, so bytes produced by the last or a failing call are kept.
    out.Data.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another member follows.
      inflateReset(&zs);
      // The reset leaves next_in and avail_in alone, so the next round starts right after the
      // finished member. Trailing bytes that are not gzip therefore end in Err, with the earlier
      // members still in Data.
      continue;
    }
    // No progress and no input left means the stream stopped before its end marker.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      out.Err = base::NewError("unexpected EOF");
      break;
    }
    if (rc != Z_OK) {
      out.Err = base::Errorf("gzip: {}", zs.msg ? zs.msg : "invalid data");
      break;
    }
  }
  inflateEnd(&zs);
  return out;
}

// Builds a Snapshot straight from the parser's events: the built-in tree is
// several megabytes of JSON, and a document tree of it would be thrown away
// at once.
class SnapshotReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit SnapshotReader(Snapshot& s) : s_(s) {}

  std::string DecodeError;  // our own decoding error, empty when the parser failed

  // Scalars of all kinds meet in Scalar, which checks them against the current context. A bool's
  // value is dropped because no field stores one.
  bool null() override { return Scalar(Kind::kNull, {}, 0); }
  bool boolean(bool) override { return Scalar(Kind::kBool, {}, 0); }
  bool number_integer(number_integer_t v) override { return Scalar(Kind::kNumber, {}, static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(Kind::kNumber, {}, static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(Kind::kNumber, {}, v); }
  bool string(string_t& v) override { return Scalar(Kind::kString, v, 0); }
  bool binary(binary_t&) override { return Fail("unexpected binary value"); }

  bool start_object(std::size_t) override {
    // Inside an ignored container only the depth is tracked. An unknown key holding {"y":[1]}
    // takes skip_ through 1, 2, 1 and 0.
    if (skip_ > 0) return ++skip_, true;
    switch (Top()) {
      case Ctx::kRoot:
        stack_.push_back(Ctx::kTop);
        return true;
      case Ctx::kTop:
        if (key_ == "nodes") return Push(Ctx::kNodesMap);
        if (key_ == "leaves") return Push(Ctx::kLeavesMap);
        if (key_ == "descs") return Push(Ctx::kDescsMap);
        if (key_ == "hashes") return Push(Ctx::kHashesMap);
        if (key_ == "source" || key_ == "identity") return Fail(fmt::format("{}: want a string", key_));
        // The ignored container is not pushed on stack_, so its closing event must not pop either.
        skip_ = 1;
        return true;
      case Ctx::kLeavesMap:
        // The pointer is used until this leaf's object closes, and no other leaf is inserted in
        // between. The reset that follows makes a repeated path replace the earlier leaf instead
        // of mixing with it.
        leaf_ = &s_.Leaves[key_];
        *leaf_ = Reply{};
        return Push(Ctx::kLeaf);
      case Ctx::kLeaf:
        if (key_ == "t" || key_ == "a") return Fail(fmt::format("leaf {}: {}: want a {}", leaf_path_, key_, key_ == "t" ? "string" : "list"));
        skip_ = 1;
        return true;
      default:
        return Fail(WrongType());
    }
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    key_ = k;
    // Kept apart because key_ is overwritten by "t" and "a" inside the leaf, and error messages
    // still need the path.
    if (Top() == Ctx::kLeavesMap) leaf_path_ = k;
    return true;
  }
  bool end_object() override {
    // Must come before the pop: even the close that brings skip_ back to 0 belongs to a container
    // that was never pushed.
    if (skip_ > 0) return --skip_, true;
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (Top()) {
      case Ctx::kNodesMap: {
        auto& list = s_.Nodes[key_];
        // A repeated node path starts over, so its last list wins.
        list.clear();
        list_ = &list;
        return Push(Ctx::kNodeList);
      }
      case Ctx::kLeaf:
        if (key_ == "a") {
          leaf_->Args.clear();
          return Push(Ctx::kLeafArgs);
        }
        if (key_ == "t") return Fail(fmt::format("leaf {}: t: want a string", leaf_path_));
        skip_ = 1;
        return true;
      case Ctx::kTop:
        if (key_ == "nodes" || key_ == "leaves" || key_ == "descs" || key_ == "hashes")
          return Fail(fmt::format("{}: want an object", key_));
        if (key_ == "source" || key_ == "identity") return Fail(fmt::format("{}: want a string", key_));
        skip_ = 1;
        return true;
      default:
        return Fail(WrongType());
    }
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library's own tag ("[json.exception.parse_error.101]") means
    // nothing to the person who picked the file.
    parse_error_ = base::JSONExceptionText(ex);
    return false;
  }

  const std::string& ParseError() const { return parse_error_; }

 private:
  // Where the parser stands. While an entry of a leaf's "a" list is read, the stack holds kTop,
  // kLeavesMap, kLeaf and kLeafArgs.
  enum class Ctx { kRoot, kTop, kNodesMap, kNodeList, kLeavesMap, kLeaf, kLeafArgs, kDescsMap, kHashesMap };
  enum class Kind { kNull, kBool, kNumber, kString };

  Ctx Top() const { return stack_.empty() ? Ctx::kRoot : stack_.back(); }
  bool Push(Ctx c) {
    stack_.push_back(c);
    return true;
  }
  // Returning false makes the parser stop, so the first error is the one reported.
  bool Fail(std::string msg) {
    DecodeError = std::move(msg);
    return false;
  }
  std::string WrongType() const {
    switch (Top()) {
      case Ctx::kNodeList:
        return fmt::format("nodes {}: want a list of names", key_);
      case Ctx::kLeafArgs:
        return fmt::format("leaf {}: a: want texts and numbers", leaf_path_);
      case Ctx::kDescsMap:
        return fmt::format("descs {}: want a string", key_);
      case Ctx::kHashesMap:
        return fmt::format("hashes {}: want an unsigned 32-bit number", key_);
      case Ctx::kNodesMap:
        return fmt::format("nodes {}: want a list of names", key_);
      case Ctx::kLeavesMap:
        return fmt::format("leaves {}: want an object", key_);
      default:
        return "want a snapshot object";
    }
  }

  // Stores or rejects one plain value by context. str matters only for kString and number only for
  // kNumber; the callers pass an empty text or 0 otherwise.
  bool Scalar(Kind kind, const std::string& str, double number) {
    if (skip_ > 0) return true;
    switch (Top()) {
      case Ctx::kRoot:
        return Fail("want a snapshot object");
      case Ctx::kTop:
        if (key_ == "source" || key_ == "identity") {
          std::string& field = key_ == "source" ? s_.Source : s_.Identity;
          if (kind == Kind::kString) field = str;
          else if (kind != Kind::kNull) return Fail(fmt::format("{}: want a string", key_));
          return true;
        }
        if (key_ == "nodes" || key_ == "leaves" || key_ == "descs" || key_ == "hashes") {
          // encode writes null for an empty map, so null is accepted and adds nothing.
          if (kind == Kind::kNull) return true;
          return Fail(fmt::format("{}: want an object", key_));
        }
        return true;  // a key we do not know
      case Ctx::kNodesMap:
        if (kind == Kind::kNull) {
          s_.Nodes[key_].clear();
          return true;
        }
        return Fail(WrongType());
      case Ctx::kNodeList:
        if (kind == Kind::kString) {
          list_->push_back(str);
          return true;
        }
        return Fail(WrongType());
      case Ctx::kLeavesMap:
        if (kind == Kind::kNull) {
          // A null leaf still exists, with no tags and no arguments.
          s_.Leaves[key_] = Reply{};
          return true;
        }
        return Fail(WrongType());
      case Ctx::kLeaf:
        if (key_ == "t") {
          if (kind == Kind::kString) leaf_->Tags = str;
          else if (kind != Kind::kNull) return Fail(fmt::format("leaf {}: t: want a string", leaf_path_));
          return true;
        }
        if (key_ == "a") {
          if (kind == Kind::kNull) {
            leaf_->Args.clear();
            return true;
          }
          return Fail(fmt::format("leaf {}: a: want a list", leaf_path_));
        }
        return true;
      case Ctx::kLeafArgs:
        if (kind == Kind::kString) leaf_->Args.emplace_back(str);
        else if (kind == Kind::kNumber) leaf_->Args.emplace_back(number);
        else return Fail(WrongType());
        return true;
      case Ctx::kDescsMap:
        if (kind == Kind::kString) s_.Descs[key_] = str;
        else if (kind == Kind::kNull) s_.Descs[key_] = "";
        else return Fail(WrongType());
        return true;
      case Ctx::kHashesMap:
        if (kind == Kind::kNull) return true;
        // The double holds every 32-bit integer exactly, so the test is precise: 4294967295
        // passes, while -1, 1.5 and 4294967296 are refused.
        if (kind != Kind::kNumber || number < 0 || number > 4294967295.0 || number != std::floor(number))
          return Fail(WrongType());
        s_.Hashes[key_] = static_cast<uint32_t>(number);
        return true;
    }
    return true;
  }

  // Owned by the caller and filled in place, so it may be half filled when parsing fails.
  Snapshot& s_;
  std::vector<Ctx> stack_;
  // Last key read outside ignored parts. Arrays have no keys of their own, so inside a node list
  // it is still the node's path.
  std::string key_;
  std::string leaf_path_;
  // Points into s_.Leaves; set on entering a leaf and used only in kLeaf and kLeafArgs.
  Reply* leaf_ = nullptr;
  std::vector<std::string>* list_ = nullptr;
  // Depth of open containers being ignored; 0 means events are acted on.
  int skip_ = 0;
  std::string parse_error_;
};

}  // namespace

// file is used only to label errors. On failure the partly filled Snapshot is dropped.
base::Result<Snapshot> DecodeSnapshot(const std::string& file, std::string_view json) {
  Snapshot s;
  SnapshotReader reader(s);
  // Not strict: whatever follows the first JSON value is not read.
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/false);
  if (!ok) {
    // The reader's own error says which entry had the wrong type, so it goes before the parser's
    // text.
    std::string cause = !reader.DecodeError.empty() ? reader.DecodeError : reader.ParseError();
    if (cause.empty()) cause = "invalid JSON";
    return std::unexpected(base::Errorf("{}: {}", file, cause));
  }
  return s;
}

namespace {

// ---------------------------------------------------------------- writing

base::Error appendArg(std::string& out, const Arg& a) {
  if (auto* s = std::get_if<std::string>(&a)) {
    base::AppendJSONString(out, *s);
  } else if (auto* d = std::get_if<double>(&a)) {
    // JSON has no spelling for NaN or infinity, so one such argument fails the whole encoding.
    if (std::isnan(*d) || std::isinf(*d)) return base::Errorf("json: unsupported value: {}", base::FormatFloat(*d));
    out += base::FormatJSONFloat(*d);
  } else {
    out += base::FormatInt(std::get<int64_t>(a));
  }
  return {};
}

// Writes the layout SnapshotReader accepts. Empty nodes, leaves and descs become null, while empty
// hashes are left out entirely; both read back as empty maps.
base::Result<std::string> encode(const Snapshot& s) {
  std::string out;
  // A rough size guess to save reallocations; the string still grows if it is too small.
  out.reserve(64 + s.Leaves.size() * 96 + s.Descs.size() * 512);
  out += "{\"source\":";
  base::AppendJSONString(out, s.Source);
  out += ",\"identity\":";
  base::AppendJSONString(out, s.Identity);

  out += ",\"nodes\":";
  if (s.Nodes.empty()) {
    out += "null";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [path, names] : s.Nodes) {
      if (!first) out += ',';
      first = false;
      base::AppendJSONString(out, path);
      out += ':';
      out += '[';
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        base::AppendJSONString(out, names[i]);
      }
      out += ']';
    }
    out += '}';
  }

  out += ",\"leaves\":";
  if (s.Leaves.empty()) {
    out += "null";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [path, r] : s.Leaves) {
      if (!first) out += ',';
      first = false;
      base::AppendJSONString(out, path);
      out += ":{\"t\":";
      base::AppendJSONString(out, r.Tags);
      out += ",\"a\":[";
      for (size_t i = 0; i < r.Args.size(); ++i) {
        if (i > 0) out += ',';
        if (auto err = appendArg(out, r.Args[i])) return std::unexpected(err);
      }
      out += "]}";
    }
    out += '}';
  }

  out += ",\"descs\":";
  if (s.Descs.empty()) {
    out += "null";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [path, d] : s.Descs) {
      if (!first) out += ',';
      first = false;
      base::AppendJSONString(out, path);
      out += ':';
      base::AppendJSONString(out, d);
    }
    out += '}';
  }

  if (!s.Hashes.empty()) {
    out += ",\"hashes\":{";
    bool first = true;
    for (const auto& [path, h] : s.Hashes) {
      if (!first) out += ',';
      first = false;
      base::AppendJSONString(out, path);
      out += ':';
      out += std::to_string(h);
    }
    out += '}';
  }
  out += "}\n";
  return out;
}

// write() may take only part of the data: if 60 of 100 bytes are accepted, the loop goes on with
// the remaining 40. With n at 0 nothing is written.
base::Error writeAll(int fd, const std::string& file, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return pathError("write", file, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Hands zlib the whole text at once and drains the output in buffer-sized pieces.
base::Error writeGzip(int fd, const std::string& file, const std::string& data) {
  z_stream zs{};
  // The 16 added to the window bits selects the gzip wrapper that gunzip checks for.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return base::NewError("gzip: cannot start the compressor");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[1 << 16];
  base::Error err;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // Z_FINISH is right from the first call because no more input follows; it is repeated until
    // zlib has emitted everything.
    int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      err = base::NewError("gzip: compression failed");
      break;
    }
    // Written before the end check, since the call that returns Z_STREAM_END usually delivers the
    // last bytes too.
    if (auto e = writeAll(fd, file, buf, sizeof buf - zs.avail_out)) {
      err = e;
      break;
    }
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return err;
}

}  // namespace

base::Result<std::string> EncodeSnapshot(const Snapshot& s) { return encode(s); }

// Reads, unpacks if needed and decodes; the first step that fails for good decides the error.
base::Result<Snapshot> Load(const std::string& file) {
  auto raw = ReadFile(file);
  if (!raw) return std::unexpected(raw.error());
  if (!gzName(file)) return DecodeSnapshot(file, *raw);
  Inflated in = gunzip(*raw);
  if (in.HeaderErr) return std::unexpected(in.HeaderErr);
  // Go as far as the JSON goes: damage after a complete value is not read.
  auto s = DecodeSnapshot(file, in.Data);
  // When the text was cut short by damaged gzip data, the unpacking error is the real cause and
  // replaces the JSON one. If decoding succeeded, in.Err is dropped.
  if (!s && in.Err) return std::unexpected(base::WrapMessage(fmt::format("{}: {}", file, in.Err.Message()), in.Err));
  return s;
}

base::Error Snapshot::Save(const std::string& file) const {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return pathError("open", file, errno);
  base::Error err;
  // A stored console is the engine's, as its other stores are: the mode is
  // set whatever the umask and an older file's mode were.
  if (::fchmod(fd, 0640) != 0) {
    err = pathError("chmod", file, errno);
  } else if (auto data = encode(*this); !data) {
    err = data.error();
  } else if (gzName(file)) {
    // data was declared in the condition above and stays in scope through the remaining branches,
    // where it is known to hold a value.
    err = writeGzip(fd, file, *data);
  } else {
    err = writeAll(fd, file, data->data(), data->size());
  }
  // Runs on each path once the file is open. A close() failure is reported too, as delayed write
  // errors can surface there, but it does not hide an earlier error.
  if (::close(fd) != 0 && !err) err = pathError("close", file, errno);
  return err;
}

}  // namespace tovanel::wingsim
