/*
 * Turns relay frames into JSON text and back, with the bytes they carry either in Base64 or raw
 * after the JSON. Encode and EncodeRaw both go through Writer, which streams the text. Decode
 * splits off raw bytes at the first newline, tries Flat's own scanner, and parses a full tree only
 * when that gives up or Build doesn't make the kind. Both roads end in the same Build, so the
 * rules for request, response, chunk, end and cancel stand there once. A field added to a frame
 * has to go into the writing and the reading side alike.
 */
#include "internal/cloud/frames.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "internal/base/base64.h"
#include "internal/base/json.h"

namespace tovanel::cloud::frame {

namespace {

// A missing key and a value of another type both read as empty, so a caller can't tell them from
// an empty text.
std::string Text(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const base::Error ErrFrame = base::NewError("relay: a frame Tovanel can't read");

// A frame's JSON, written straight (no tree in between: a relayed request
// and its answer make a few each). raw: the bytes go after the JSON, and
// only their count in it.
struct Writer {
  bool raw = false;
  base::JSONWriter w;

  // Headers go out as an array of two-element arrays, not as an object, which keeps their order
  // and lets a name come twice, as Set-Cookie may.
  void Headers(const HeaderList& h) {
    static const base::JSONKey kHeaders("headers");
    w.Key(kHeaders);
    w.BeginArray();
    for (const auto& [k, v] : h) {
      w.BeginArray();
      w.String(k);
      w.String(v);
      w.EndArray();
    }
    w.EndArray();
  }
  // The bytes "hello" under the field data give "data":"aGVsbG8=", or "raw":5 when raw is set. The
  // count is only half of the raw form: EncodeRaw has to append the newline and the bytes
  // themselves.
  void Bytes(const base::JSONKey& field, const std::string& bytes) {
    if (raw) {
      static const base::JSONKey kRaw("raw");
      w.Key(kRaw);
      w.Uint(bytes.size());
    } else {
      w.Key(field);
      w.String(base::EncodeBase64(bytes));
    }
  }
  // Leaves the object open for the caller's own fields; Write closes it.
  void Head(std::string_view type, int64_t id) {
    static const base::JSONKey kType("type"), kID("id");
    w.BeginObject();
    w.Key(kType);
    w.String(type);
    w.Key(kID);
    w.Int(id);
  }

  // Asks for the frames of relayed traffic first and hands the rest to Other. Other opens its
  // object itself, so the one EndObject at the end closes either.
  void Write(const Any& any) {
    static const base::JSONKey kMethod("method"), kTarget("target"), kBody("body"), kRemote("remote"),
        kPhone("phone"), kStatus("status"), kData("data"), kEnd("end");
    if (const auto* f = std::get_if<Request>(&any)) {
      Head("request", f->ID);
      w.Key(kMethod);
      w.String(f->Method);
      w.Key(kTarget);
      w.String(f->Target);
      Headers(f->Headers);
      // An empty body is left out, since Build reads a missing one as empty; phone and end are
      // likewise written only when true. A chunk writes its data field even when it is empty.
      if (!f->Body.empty()) Bytes(kBody, f->Body);
      w.Key(kRemote);
      w.String(f->Remote);
      if (f->Phone) {
        w.Key(kPhone);
        w.Bool(true);
      }
    } else if (const auto* f = std::get_if<Response>(&any)) {
      Head("response", f->ID);
      w.Key(kStatus);
      w.Int(f->Status);
      Headers(f->Headers);
      if (!f->Data.empty()) Bytes(kData, f->Data);
      if (f->End) {
        w.Key(kEnd);
        w.Bool(true);
      }
    } else if (const auto* f = std::get_if<Chunk>(&any)) {
      Head("chunk", f->ID);
      Bytes(kData, f->Data);
    } else if (const auto* f = std::get_if<End>(&any)) {
      Head("end", f->ID);
    } else if (const auto* f = std::get_if<Cancel>(&any)) {
      Head("cancel", f->ID);
    } else {
      Other(any);
    }
    w.EndObject();
  }

  // The frames a link sends a few of.
  void Other(const Any& any) {
    static const base::JSONKey kType("type");
    w.BeginObject();
    w.Key(kType);
    if (const auto* f = std::get_if<Hello>(&any)) {
      w.String("hello");
      w.Key("public_url");
      w.String(f->PublicURL);
      w.Key("address");
      w.String(f->Address);
      // Left out and empty read back alike: Decode gives an empty list for both.
      if (!f->Rigs.empty()) {
        w.Key("rigs");
        w.BeginArray();
        for (const std::string& rig : f->Rigs) w.String(rig);
        w.EndArray();
      }
    } else if (const auto* f = std::get_if<Links>(&any)) {
      w.String("links");
      w.Key("links");
      w.BeginArray();
      for (const Link& l : f->List) w.Value(base::Json(l));
      w.EndArray();
    } else if (std::holds_alternative<Plans>(any)) {
      w.String("plans");
    } else if (const auto* f = std::get_if<TunnelAsk>(&any)) {
      w.String("tunnel_ask");
      w.Key("port");
      w.Int(f->Port);
    } else if (const auto* f = std::get_if<Tunnel>(&any)) {
      w.String("tunnel");
      w.Key("host");
      w.String(f->Host);
      w.Key("token");
      w.String(f->Token);
      if (!f->Error.empty()) {
        w.Key("error");
        w.String(f->Error);
      }
    }
  }
};

// extra is room, on top of 256 bytes, for what EncodeRaw appends. When the writer yields no text
// the result is an empty string and no error comes with it, so a caller has to look for that.
std::string Written(const Any& f, bool raw, size_t extra) {
  Writer out{.raw = raw};
  out.w.Reserve(256 + extra);
  out.Write(f);
  auto text = out.w.Take();
  return text ? std::move(*text) : std::string();
}

}  // namespace

std::string Encode(const Any& f) { return Written(f, false, 0); }

std::string EncodeRaw(const Any& f) {
  // The bytes the frame carries.
  const std::string* bytes = nullptr;
  if (const auto* r = std::get_if<Request>(&f)) {
    bytes = &r->Body;
  } else if (const auto* a = std::get_if<Response>(&f)) {
    bytes = &a->Data;
  } else if (const auto* c = std::get_if<Chunk>(&f)) {
    bytes = &c->Data;
  }
  // A frame with nothing to carry goes out just as Encode writes it, with no raw count and no
  // newline, and Decode reads it as the plain form.
  if (bytes == nullptr || bytes->empty()) return Encode(f);
  std::string out = Written(f, true, 1 + bytes->size());
  // Without the JSON in front, the bytes would be no frame at all, so a failed write stays empty.
  if (out.empty()) return out;
  out += '\n';
  out += *bytes;
  return out;
}

namespace {

// The top level of a frame: its texts, whole numbers and switches (any
// other value only as there), and its headers' pairs. Read (a scanner of
// its own, for the frames every relayed request and answer makes) gives up
// on anything else: a float, a \u escape, a nested object, a key said
// twice, invalid UTF-8, bad JSON; such a frame goes through the tree, and
// FromTree takes the same from it. Build makes one frame of either.
class Flat {
 public:
  // A whole number written with a minus becomes kInt, one without becomes kUint. kOther keeps the
  // key but drops the value, so Find still sees that the key was there.
  enum class Kind { kString, kInt, kUint, kBool, kOther };
  struct Field {
    std::string key;
    Kind kind = Kind::kOther;
    std::string text;
    int64_t i = 0;
    uint64_t u = 0;
    bool b = false;
  };

  // UTF-8 is checked first, because the scanner copies bytes from 0x80 up without looking at them.
  // When this returns false, out may be half filled and is of no use.
  static bool Read(std::string_view text, Flat& out) {
    if (!base::ValidUTF8(text)) return false;
    out.fields_.reserve(8);
    Scanner s{text, out};
    return s.Frame();
  }

  // The top level of a parsed object; the last of a key said twice, as
  // the tree keeps it.
  static void FromTree(const base::Json& j, Flat& out) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      const base::Json& v = it.value();
      if (it.key() == "headers") {
        out.has_headers_ = true;
        out.headers_ok_ = v.is_array();
        // Anything but an array only clears headers_ok_. Build refuses that for a request or a
        // response and doesn't ask for the other kinds.
        if (!out.headers_ok_) continue;
        for (const auto& pair : v) {
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            out.headers_ok_ = false;
            out.headers_.clear();
            break;
          }
          out.headers_.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
        continue;
      }
      Field f{.key = it.key()};
      // Unsigned is asked before integer, since nlohmann counts an unsigned number as an integer
      // too. The other way round kUint would never be set here, and Build takes a raw count only
      // as kUint.
      if (v.is_string()) {
        f.kind = Kind::kString;
        f.text = v.get<std::string>();
      } else if (v.is_number_unsigned()) {
        f.kind = Kind::kUint;
        f.u = v.get<uint64_t>();
      } else if (v.is_number_integer()) {
        f.kind = Kind::kInt;
        f.i = v.get<int64_t>();
      } else if (v.is_boolean()) {
        f.kind = Kind::kBool;
        f.b = v.get<bool>();
      }
      out.fields_.push_back(std::move(f));
    }
  }

  // The pointer goes into fields_, so it holds only until another field is added; Build looks
  // fields up after the reading is over.
  const Field* Find(std::string_view key) const {
    for (const Field& f : fields_) {
      if (f.key == key) return &f;
    }
    return nullptr;
  }
  std::string Text(std::string_view key) const {
    const Field* f = Find(key);
    return f != nullptr && f->kind == Kind::kString ? f->text : std::string();
  }
  HeaderList& Headers() { return headers_; }
  // No headers, or a list of name and value pairs.
  bool HeadersRead() const { return headers_ok_; }

 private:
  // The JSON grammar for the shapes above; false for anything else.
  struct Scanner {
    std::string_view t;
    Flat& out;
    size_t i = 0;

    void Space() {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) i++;
    }
    bool Take(char c) {
      Space();
      if (i >= t.size() || t[i] != c) return false;
      i++;
      return true;
    }
    bool Quoted(std::string& s) {
      if (!Take('"')) return false;
      for (;;) {
        // Plain characters are copied in runs: ab\/c gives ab, then /, then c. The cast to
        // unsigned keeps UTF-8 bytes from 0x80 up from counting as control characters where char
        // is signed.
        size_t j = i;
        while (j < t.size() && t[j] != '"' && t[j] != '\\' && static_cast<unsigned char>(t[j]) >= 0x20) j++;
        s.append(t.data() + i, j - i);
        i = j;
        if (i >= t.size()) return false;
        if (t[i] == '"') {
          i++;
          return true;
        }
        if (t[i] != '\\' || i + 1 >= t.size()) return false;  // a control character
        switch (t[i + 1]) {
          case '"': s += '"'; break;
          case '\\': s += '\\'; break;
          case '/': s += '/'; break;
          case 'b': s += '\b'; break;
          case 'f': s += '\f'; break;
          case 'n': s += '\n'; break;
          case 'r': s += '\r'; break;
          case 't': s += '\t'; break;
          default: return false;  // \u and the rest: the tree's
        }
        i += 2;
      }
    }
    // Doesn't look at what follows the word: trueish passes here and fails at the comma or brace
    // that Frame asks for next.
    bool Word(std::string_view w) {
      if (t.substr(i, w.size()) != w) return false;
      i += w.size();
      return true;
    }
    // Called with i on a minus or a digit. For -42, first lies just after the minus, v becomes 42
    // and Int gets -42; a plain 42 goes to Uint. On a very long run of digits v wraps, which is
    // defined for unsigned, and the digit count then throws it away.
    bool Number() {
      size_t j = i;
      const bool minus = t[j] == '-';
      if (minus) j++;
      const size_t first = j;
      uint64_t v = 0;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') v = v * 10 + static_cast<uint64_t>(t[j++] - '0');
      const size_t digits = j - first;
      // Up to 18 digits fit either type; longer, leading zeros, fractions
      // and exponents are the tree's.
      if (digits == 0 || digits > 18 || (digits > 1 && t[first] == '0')) return false;
      if (j < t.size() && (t[j] == '.' || t[j] == 'e' || t[j] == 'E')) return false;
      i = j;
      return minus ? out.Int(-static_cast<int64_t>(v)) : out.Uint(v);
    }
    // Calls itself for the items of an array, but BeginArray refuses an array inside a header
    // pair, so it goes at most three calls deep whatever the input.
    bool Value() {
      Space();
      if (i >= t.size()) return false;
      const char c = t[i];
      if (c == '"') {
        std::string v;
        return Quoted(v) && out.String(std::move(v));
      }
      if (c == '[') {
        i++;
        if (!out.BeginArray()) return false;
        if (Take(']')) return out.EndArray();
        for (;;) {
          if (!Value()) return false;
          if (Take(',')) continue;
          return Take(']') && out.EndArray();
        }
      }
      if (c == 't') return Word("true") && out.Bool(true);
      if (c == 'f') return Word("false") && out.Bool(false);
      if (c == 'n') return Word("null") && out.Scalar(Kind::kOther);
      if (c == '-' || (c >= '0' && c <= '9')) return Number();
      return false;
    }
    bool Frame() {
      if (!Take('{')) return false;
      if (!Take('}')) {
        for (;;) {
          std::string k;
          if (!Quoted(k) || !out.Key(std::move(k)) || !Take(':') || !Value()) return false;
          if (Take(',')) continue;
          if (!Take('}')) return false;
          break;
        }
      }
      Space();
      // After the closing brace only white space may follow.
      return i == t.size() && out.depth_ == 1;
    }
  };

  bool Bool(bool v) {
    if (!Scalar(Kind::kBool)) return false;
    fields_.back().b = v;
    return true;
  }
  bool Int(int64_t v) {
    if (!Scalar(Kind::kInt)) return false;
    fields_.back().i = v;
    return true;
  }
  bool Uint(uint64_t v) {
    if (!Scalar(Kind::kUint)) return false;
    fields_.back().u = v;
    return true;
  }
  bool String(std::string v) {
    if (depth_ == 3) {
      // A header's name, then its value; a third is none of ours.
      if (pair_ == 0) {
        headers_.emplace_back(std::move(v), std::string());
      } else if (pair_ == 1) {
        headers_.back().second = std::move(v);
      } else {
        return false;
      }
      pair_++;
      return true;
    }
    if (!Scalar(Kind::kString)) return false;
    fields_.back().text = std::move(v);
    return true;
  }
  // headers never gets into fields_, so a second one is caught by has_headers_, not by Find.
  bool Key(std::string k) {
    // A key said twice: the tree keeps the last; it reads those.
    if (Find(k) != nullptr || (k == "headers" && has_headers_)) return false;
    key_ = std::move(k);
    return true;
  }
  // Opens the header list at depth 1 and a pair at depth 2. For [["a","b"]] depth_ goes 1, 2, 3,
  // the two strings bring pair_ to 2, and the closing brackets take depth_ back to 2 and 1. An
  // array under another key, such as rigs, is refused, which leaves the frame to the tree.
  bool BeginArray() {
    if (depth_ == 1 && key_ == "headers") {
      has_headers_ = true;
      depth_ = 2;
      return true;
    }
    if (depth_ == 2) {
      depth_ = 3;
      pair_ = 0;
      return true;
    }
    return false;
  }
  bool EndArray() {
    if (depth_ == 3) {
      // An empty pair, or a name without its value, is turned down here.
      if (pair_ != 2) return false;
      depth_ = 2;
      return true;
    }
    depth_ = 1;
    return true;
  }
  // A value at the top level, under the key just read.
  bool Scalar(Kind kind) {
    // A string or number straight in the header list, a number in a pair, or headers given as a
    // plain value all fail here and go to the tree, where FromTree marks them unreadable.
    if (depth_ != 1 || key_ == "headers") return false;
    fields_.push_back(Field{.key = std::move(key_), .kind = kind});
    key_.clear();
    return true;
  }

  std::vector<Field> fields_;
  HeaderList headers_;
  std::string key_;
  int depth_ = 1;  // 1 in the frame, 2 in its headers, 3 in a pair
  int pair_ = 0;
  bool has_headers_ = false;
  bool headers_ok_ = true;
};

// A frame that carries a request or an answer, from its top level and the
// raw bytes after its JSON; nullopt for the other kinds.
std::optional<base::Result<Any>> Build(Flat& j, const std::optional<std::string_view>& raw) {
  const std::string type = j.Text("type");
  if (type != "request" && type != "response" && type != "chunk" && type != "end" && type != "cancel") {
    return std::nullopt;
  }
  // An error from here is final: Decode returns it without trying the tree. Only nullopt sends
  // Decode on to the other kinds.
  const base::Result<Any> bad = std::unexpected(ErrFrame);
  // The count and the bytes must come together and agree: "raw":9 with 8 bytes, a count with no
  // newline after the JSON, and bytes without a count are all refused. A newline with nothing
  // after it needs "raw":0.
  if (const Flat::Field* n = j.Find("raw"); n != nullptr || raw) {
    if (!raw || n == nullptr || n->kind != Flat::Kind::kUint || n->u != raw->size()) return bad;
  }
  if (raw && (type == "end" || type == "cancel")) return bad;
  // Takes the bytes from after the JSON or from the Base64 field, and refuses a frame that has
  // both. Without raw bytes, a missing, empty or non-text field counts as no bytes, while bad
  // Base64 fails.
  auto bytes = [&](const char* field, std::string& out) {
    if (raw) {
      if (j.Find(field) != nullptr) return false;
      out.assign(*raw);
      return true;
    }
    const Flat::Field* f = j.Find(field);
    if (f == nullptr || f->kind != Flat::Kind::kString || f->text.empty()) return true;
    auto d = base::DecodeBase64(f->text);
    if (!d) return false;
    out = std::move(*d);
    return true;
  };
  // A whole number as the tree reads one into a narrower type.
  auto whole = [&](const char* key, int64_t& out) {
    const Flat::Field* f = j.Find(key);
    if (f == nullptr || (f->kind != Flat::Kind::kInt && f->kind != Flat::Kind::kUint)) return false;
    out = f->kind == Flat::Kind::kInt ? f->i : static_cast<int64_t>(f->u);
    return true;
  };
  // A missing switch, or one that isn't a boolean, counts as off.
  auto on = [&](const char* key) {
    const Flat::Field* f = j.Find(key);
    return f != nullptr && f->kind == Flat::Kind::kBool && f->b;
  };
  int64_t id = 0;
  if (!whole("id", id)) return bad;
  if (type == "request") {
    Request r{.ID = id, .Method = j.Text("method"), .Target = j.Text("target")};
    // The target has to start with /, so a full URL or * is refused; the empty check comes first
    // because Target[0] is read after it.
    if (r.Method.empty() || r.Target.empty() || r.Target[0] != '/' || !j.HeadersRead()) return bad;
    r.Headers = std::move(j.Headers());
    if (!bytes("body", r.Body)) return bad;
    r.Remote = j.Text("remote");
    r.Phone = on("phone");
    return r;
  }
  if (type == "response") {
    Response r{.ID = id};
    int64_t status = 0;
    // Status has to be there: the 200 that Response starts with never stands in for a missing one.
    if (!whole("status", status) || !j.HeadersRead()) return bad;
    r.Status = static_cast<int>(status);
    r.Headers = std::move(j.Headers());
    if (!bytes("data", r.Data)) return bad;
    r.End = on("end");
    return r;
  }
  if (type == "chunk") {
    Chunk c{.ID = id};
    if (!bytes("data", c.Data)) return bad;
    return c;
  }
  if (type == "end") return End{.ID = id};
  return Cancel{.ID = id};
}

}  // namespace

base::Result<Any> Decode(std::string_view text) {
  // Raw bytes after the JSON, if any, stand for its Base64 field.
  std::optional<std::string_view> raw;
  // Only the first newline splits, so raw bytes may hold newlines of their own. They are kept out
  // of the UTF-8 and JSON checks, which see just the part before.
  if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
    raw = text.substr(nl + 1);
    text = text.substr(0, nl);
  }
  if (Flat fields; Flat::Read(text, fields)) {
    if (auto f = Build(fields, raw)) return std::move(*f);
  }
  auto parsed = base::ParseJSON(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(ErrFrame);
  const base::Json& j = *parsed;
  // Starts empty again, as the Flat that Read gave up on may hold some of the fields already.
  Flat fields;
  Flat::FromTree(j, fields);
  if (auto f = Build(fields, raw)) return std::move(*f);
  // The frames a link sends a few of carry no bytes.
  if (raw || j.contains("raw")) return std::unexpected(ErrFrame);
  const std::string type = Text(j, "type");
  // Converting an entry to a Link can throw when its JSON has the wrong shape; the catch turns
  // that into the ordinary frame error.
  try {
    if (type == "hello") {
      Hello h{.PublicURL = Text(j, "public_url"), .Address = Text(j, "address")};
      if (auto it = j.find("rigs"); it != j.end() && it->is_array()) {
        for (const auto& e : *it) {
          // Entries that aren't text are passed over, and the rest of the list still counts.
          if (e.is_string()) h.Rigs.push_back(e.get<std::string>());
        }
      }
      return h;
    }
    if (type == "links") {
      Links l;
      if (auto it = j.find("links"); it != j.end() && it->is_array()) {
        for (const auto& e : *it) l.List.push_back(e.get<Link>());
      }
      return l;
    }
    if (type == "plans") return Plans{};
    if (type == "tunnel_ask") {
      // A missing port, or one that isn't a whole number, reads as 0 and not as an error, so the
      // receiver has to judge it.
      auto it = j.find("port");
      return TunnelAsk{.Port = it != j.end() && it->is_number_integer() ? it->get<int>() : 0};
    }
    if (type == "tunnel") return Tunnel{.Host = Text(j, "host"), .Token = Text(j, "token"), .Error = Text(j, "error")};
  } catch (const std::exception&) {
    return std::unexpected(ErrFrame);
  }
  return std::unexpected(ErrFrame);
}

}  // namespace tovanel::cloud::frame
