// Node hashes and binary node definitions of the native protocol: the hash
// function and the known console hashes, the definition records of a
// node's children, and the reader of such records.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal/wingsim/native_tree.h"

namespace tovanel::wingsim {

namespace {

// High byte first. Bits above the low 16 are dropped without notice: 0x12345 comes out as 0x23
// 0x45.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Narrows to a 32-bit float and writes its bit pattern high byte first; memcpy gets at the bits
// without breaking the aliasing rules. -80.0 becomes C2 A0 00 00.
void putF32(std::vector<uint8_t>& out, double v) {
  float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  putU32(out, bits);
}

// Toward zero, within the 32-bit range.
int32_t truncI32(double v) {
  // NaN would fail both range checks below, and casting it or an out-of-range double to int32_t is
  // undefined, so all three cases are settled before the cast.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t getU32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

constexpr std::pair<std::string_view, int> kUnits[] = {
    {"dB", 1}, {"%", 2}, {"ms", 3}, {"Hz", 4}, {"m", 5}, {"s", 6}, {"oct", 7},
};

constexpr float kMaxFloat32 = 3.4028234663852886e38f;

}  // namespace

const std::array<std::pair<std::string_view, uint32_t>, 10> kKnownHashes = {{
    {"/ch", 0x70B10139},
    {"/ch/1/mute", 0xF50F69F8},
    {"/$ctl/daw", 0xDF17C242},
    {"/$ctl/daw/on", 0x3CB129D5},
    {"/$ctl/daw/conn", 0x4E5C7F34},
    {"/$ctl/daw/emul", 0xE5681680},
    {"/$ctl/daw/config", 0x42701CA9},
    {"/$ctl/daw/ccup", 0xAE1538A4},
    {"/$ctl/daw/preset", 0x892E512D},
    {"/$ctl/daw/$on", 0xBEEFAEAB},
}};

int NativeUnit(std::string_view unit) {
  for (const auto& [u, code] : kUnits) {
    if (u == unit) return code;
  }
  return 0;
}

// The length goes into one byte, so a longer string is cut: 300 bytes are written as 0xFF and the
// first 255.
void AppendShortString(std::vector<uint8_t>& out, std::string_view s) {
  if (s.size() > 255) s = s.substr(0, 255);
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// 32-bit FNV-1a over the bytes of the path. A nonzero i also mixes in a zero byte and the low 16
// bits of i, low byte first, which gives a path another hash when its plain one is taken; i = 1
// adds 00 01 00.
uint32_t PathHash(std::string_view path, uint32_t i) {
  uint32_t h = 0x811C9DC5u;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x01000193u;
  };
  for (char c : path) mix(static_cast<uint8_t>(c));
  if (i > 0) {
    mix(0x00);
    mix(static_cast<uint8_t>(i & 0xFF));
    mix(static_cast<uint8_t>((i >> 8) & 0xFF));
  }
  return h;
}

// ---------------------------------------------------------------- definitions

namespace {

// The record of a leaf's kind when its node's describe text has none, from
// the shape of its value.
Param guessParam(const Tree& tree, const std::string& path) {
  Param p;
  const Reply* v = tree.Value(path);
  std::string_view tags = v == nullptr ? std::string_view() : std::string_view(v->Tags);
  if (tags == "sff") {
    p.Kind = "lin";
    p.Min = -static_cast<double>(kMaxFloat32);
    p.Max = static_cast<double>(kMaxFloat32);
  } else if (tags == "sfi") {
    p.Kind = "int";
    p.Min = 0;
    p.Max = 2147483647;
  } else {
    p.Kind = "string";
    p.MaxLen = 256;
  }
  return p;
}

// The body is built apart from out because its length has to stand in front of it. It holds the
// hashes of parent and child, the index, the name twice, the flags and the tail.
void appendDef(std::vector<uint8_t>& out, const Tree& tree, const std::string& parent, const std::string& name,
               int index) {
  std::string path = Join(parent, name);
  std::vector<uint8_t> body;
  body.reserve(32 + 2 * name.size());
  putU32(body, tree.HashOf(parent));
  putU32(body, tree.HashOf(path));
  putU16(body, static_cast<uint32_t>(index));
  AppendShortString(body, name);
  AppendShortString(body, name);
  DefType type = DefTypeOf(tree, path);
  putU16(body, type.Flags);
  body.insert(body.end(), type.Tail.begin(), type.Tail.end());

  out.push_back(kEscape);
  // A body takes at least 14 bytes, so a two-byte length of 0 is free to announce the four-byte
  // form: 65,536 bytes give DF 00 00 00 01 00 00.
  if (body.size() <= 0xFFFF) {
    putU16(out, static_cast<uint32_t>(body.size()));
  } else {
    putU16(out, 0);
    putU32(out, static_cast<uint32_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// The result refers either into the tree or to the caller's guess, so guess must live as long as
// the reference is used. It is written only when the tree has no record for the path.
const Param& KindOf(const Tree& tree, const std::string& path, Param& guess) {
  if (const Param* p = tree.Record(path)) return *p;
  guess = guessParam(tree, path);
  return guess;
}

void AppendDefs(std::vector<uint8_t>& out, const Tree& tree, const std::string& path) {
  if (const auto* kids = tree.Children(path)) {
    for (size_t i = 0; i < kids->size(); ++i) appendDef(out, tree, path, (*kids)[i], ChildIndex(*kids, i));
    return;
  }
  std::string parent = ParentOf(path);
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Stays 0 when the parent is unknown or does not list the name.
  int index = 0;
  if (const auto* siblings = tree.Children(parent)) {
    for (size_t i = 0; i < siblings->size(); ++i) {
      if ((*siblings)[i] == name) {
        index = ChildIndex(*siblings, i);
        break;
      }
    }
  }
  appendDef(out, tree, parent, name, index);
}

// The flags are or-ed together: the unit in the lowest bits, the kind from 0x10 to 0x70, and
// 0x0200 for read-only. A read-only int in % gives 0x02 + 0x40 + 0x0200 = 0x0242. A node returns
// early with 0 and no tail, which no leaf can match because each kind sets a bit.
DefType DefTypeOf(const Tree& tree, const std::string& path) {
  DefType t;
  if (tree.Children(path) != nullptr) return t;
  Param guess;
  const Param& p = KindOf(tree, path, guess);
  t.Flags = static_cast<uint16_t>(NativeUnit(p.Unit));
  if (p.RO) t.Flags |= 0x0200;
  if (p.Kind == "lin" || p.Kind == "log") {
    t.Flags |= p.Kind == "lin" ? 0x10 : 0x20;
    putF32(t.Tail, p.Min);
    putF32(t.Tail, p.Max);
    putU32(t.Tail, static_cast<uint32_t>(p.Steps));
  } else if (p.Kind == "fader") {
    t.Flags |= 0x30;
  } else if (p.Kind == "int") {
    t.Flags |= 0x40;
    putU32(t.Tail, static_cast<uint32_t>(truncI32(p.Min)));
    putU32(t.Tail, static_cast<uint32_t>(truncI32(p.Max)));
  } else if (p.Kind == "list") {
    const Reply* v = tree.Value(path);
    // Whether the items count as numbers is read off the tags of the current value, not off their
    // text. Numbers go out as float and text, names as the text twice.
    bool numbers = v != nullptr && v->Tags == "sff";
    t.Flags |= numbers ? 0x60 : 0x50;
    putU16(t.Tail, static_cast<uint32_t>(p.List.size()));
    for (const auto& item : p.List) {
      if (numbers) {
        putF32(t.Tail, ParseNum(item));
      } else {
        AppendShortString(t.Tail, item);
      }
      AppendShortString(t.Tail, item);
    }
  } else {
    t.Flags |= 0x70;
    putU16(t.Tail, static_cast<uint32_t>(p.MaxLen));
  }
  return t;
}

// ---------------------------------------------------------------- reading definitions

ParsedDefs ParseDefs(std::span<const uint8_t> in) {
  ParsedDefs r;
  size_t at = 0;
  // Records read before the failure stay in Defs; only Rest is dropped.
  auto fail = [&r](const base::Error& e) {
    r.Err = e;
    r.Rest.clear();
    return r;
  };
  while (at < in.size()) {
    // Looked for just where a record would start, so a 0xDE inside a body is not taken for the
    // end.
    if (in[at] == 0xDE) {
      r.Rest.assign(in.begin() + static_cast<std::ptrdiff_t>(at + 1), in.end());
      return r;
    }
    if (in[at] != kEscape) {
      r.Err = ErrNotADefinition;
      r.Rest.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
      return r;
    }
    const size_t left = in.size() - at;
    if (left < 3) return fail(ErrIncompleteToken);
    size_t header = 3;
    size_t length = (size_t{in[at + 1]} << 8) | in[at + 2];
    if (length == 0) {
      if (left < 7) return fail(ErrIncompleteToken);
      header = 7;
      length = getU32(in, at + 3);
    }
    // At this point left is at least header, so the subtraction cannot wrap, and a length beyond
    // the input is refused before subspan.
    if (left - header < length) return fail(ErrIncompleteToken);
    std::span<const uint8_t> body = in.subspan(at + header, length);
    // Two hashes, the index and the length byte of the name make 11, which covers the fixed reads
    // down to body[10].
    if (body.size() < 11) return fail(ErrShortDefinition);
    NodeDef d;
    d.Parent = getU32(body, 0);
    d.Hash = getU32(body, 4);
    d.Index = (int{body[8]} << 8) | body[9];
    size_t p = 10;
    size_t n = body[p++];
    // Each length is tested before p moves over it, so p never passes the end of the body and the
    // differences here and below cannot wrap.
    if (body.size() - p < n) return fail(ErrShortDefinition);
    d.Name.assign(reinterpret_cast<const char*>(body.data() + p), n);
    p += n;
    if (body.size() - p < 1) return fail(ErrShortDefinition);
    size_t m = body[p++];
    if (body.size() - p < m) return fail(ErrShortDefinition);
    d.LongName.assign(reinterpret_cast<const char*>(body.data() + p), m);
    p += m;
    if (body.size() - p < 2) return fail(ErrShortDefinition);
    d.Flags = static_cast<uint16_t>((body[p] << 8) | body[p + 1]);
    p += 2;
    d.Tail.assign(body.begin() + static_cast<std::ptrdiff_t>(p), body.end());
    r.Defs.push_back(std::move(d));
    at += header + length;
  }
  return fail(ErrIncompleteToken);
}

}  // namespace tovanel::wingsim
