// Node hashes and binary node definitions of the native protocol: how every
// path gets its 32-bit hash, how a hash finds its path again, the definition
// records of a node's children, and the reader of such records.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putF32(std::vector<uint8_t>& out, double v) {
  float f = static_cast<float>(v);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  putU32(out, bits);
}

// Toward zero, within the 32-bit range.
int32_t truncI32(double v) {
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

const std::array<std::pair<std::string_view, uint32_t>, 10> knownHashes = {{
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

int nativeUnit(std::string_view unit) {
  for (const auto& [u, code] : kUnits) {
    if (u == unit) return code;
  }
  return 0;
}

void appendShortString(std::vector<uint8_t>& out, std::string_view s) {
  if (s.size() > 255) s = s.substr(0, 255);
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

uint32_t pathHash(std::string_view path, uint32_t i) {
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

// ---------------------------------------------------------------- hashes

void Sim::hashTable() {
  if (hub_.built) return;
  hub_.built = true;
  auto enter = [this](const std::string& path, uint32_t h) {
    if (hub_.pathOf.contains(h) || hub_.hashOf.contains(path)) return;
    hub_.hashOf.emplace(path, h);
    hub_.pathOf.emplace(h, path);
  };
  if (!snap_.Hashes.empty()) {
    for (const auto& [path, h] : snap_.Hashes) enter(path, h);
  } else {
    for (const auto& [path, h] : knownHashes) enter(std::string(path), h);
  }
  std::vector<std::string> paths;
  paths.reserve(snap_.Nodes.size() + nodes_.size() + vals_.size() + 1);
  paths.emplace_back("/");
  for (const auto& [path, _] : snap_.Nodes) paths.push_back(path);
  for (const auto& [path, _] : nodes_) paths.push_back(path);
  for (const auto& [path, _] : vals_) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  hub_.hashOf.reserve(paths.size() + hub_.hashOf.size());
  hub_.pathOf.reserve(paths.size() + hub_.pathOf.size());
  for (const auto& p : paths) hashFor(p);
}

uint32_t Sim::hashFor(const std::string& path) {
  hashTable();
  if (auto it = hub_.hashOf.find(path); it != hub_.hashOf.end()) return it->second;
  for (uint32_t i = 0;; ++i) {
    uint32_t h = pathHash(path, i);
    if (h == 0 || hub_.pathOf.contains(h)) continue;
    hub_.hashOf.emplace(path, h);
    hub_.pathOf.emplace(h, path);
    return h;
  }
}

std::string Sim::pathFor(uint32_t hash) {
  hashTable();
  auto it = hub_.pathOf.find(hash);
  return it == hub_.pathOf.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------- definitions

void Sim::nativeDefs(std::vector<uint8_t>& out, const std::string& path) {
  if (const auto* kids = children(path)) {
    for (size_t i = 0; i < kids->size(); ++i) nativeDef(out, path, (*kids)[i], childIndex(*kids, i));
    return;
  }
  std::string parent = parentOf(path);
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int index = 0;
  if (const auto* siblings = children(parent)) {
    for (size_t i = 0; i < siblings->size(); ++i) {
      if ((*siblings)[i] == name) {
        index = childIndex(*siblings, i);
        break;
      }
    }
  }
  nativeDef(out, parent, name, index);
}

void Sim::nativeDef(std::vector<uint8_t>& out, const std::string& parent, const std::string& name, int index) {
  std::string path = join(parent, name);
  std::vector<uint8_t> body;
  body.reserve(32 + 2 * name.size());
  putU32(body, hashFor(parent));
  putU32(body, hashFor(path));
  putU16(body, static_cast<uint32_t>(index));
  appendShortString(body, name);
  appendShortString(body, name);
  uint16_t flags = 0;
  std::vector<uint8_t> tail;
  defType(path, flags, tail);
  putU16(body, flags);
  body.insert(body.end(), tail.begin(), tail.end());

  out.push_back(kEscape);
  if (body.size() <= 0xFFFF) {
    putU16(out, static_cast<uint32_t>(body.size()));
  } else {
    putU16(out, 0);
    putU32(out, static_cast<uint32_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
}

Param Sim::guessParam(const std::string& path) const {
  Param p;
  auto it = vals_.find(path);
  std::string_view tags = it == vals_.end() ? std::string_view() : std::string_view(it->second.Tags);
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

const Param& Sim::kindOf(const std::string& path, Param& guess) const {
  if (auto it = params_.find(path); it != params_.end()) return it->second;
  guess = guessParam(path);
  return guess;
}

void Sim::defType(const std::string& path, uint16_t& flags, std::vector<uint8_t>& tail) const {
  flags = 0;
  tail.clear();
  if (children(path) != nullptr) return;
  Param guess;
  const Param& p = kindOf(path, guess);
  flags = static_cast<uint16_t>(nativeUnit(p.Unit));
  if (p.RO) flags |= 0x0200;
  if (p.Kind == "lin" || p.Kind == "log") {
    flags |= p.Kind == "lin" ? 0x10 : 0x20;
    putF32(tail, p.Min);
    putF32(tail, p.Max);
    putU32(tail, static_cast<uint32_t>(p.Steps));
  } else if (p.Kind == "fader") {
    flags |= 0x30;
  } else if (p.Kind == "int") {
    flags |= 0x40;
    putU32(tail, static_cast<uint32_t>(truncI32(p.Min)));
    putU32(tail, static_cast<uint32_t>(truncI32(p.Max)));
  } else if (p.Kind == "list") {
    auto it = vals_.find(path);
    bool numbers = it != vals_.end() && it->second.Tags == "sff";
    flags |= numbers ? 0x60 : 0x50;
    putU16(tail, static_cast<uint32_t>(p.List.size()));
    for (const auto& item : p.List) {
      if (numbers) {
        putF32(tail, parseNum(item));
      } else {
        appendShortString(tail, item);
      }
      appendShortString(tail, item);
    }
  } else {
    flags |= 0x70;
    putU16(tail, static_cast<uint32_t>(p.MaxLen));
  }
}

// ---------------------------------------------------------------- reading definitions

parsedDefs parseDefs(std::span<const uint8_t> in) {
  parsedDefs r;
  size_t at = 0;
  auto fail = [&r](const base::Error& e) {
    r.err = e;
    r.rest.clear();
    return r;
  };
  while (at < in.size()) {
    if (in[at] == 0xDE) {
      r.rest.assign(in.begin() + static_cast<std::ptrdiff_t>(at + 1), in.end());
      return r;
    }
    if (in[at] != kEscape) {
      r.err = errNotADefinition;
      r.rest.assign(in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
      return r;
    }
    const size_t left = in.size() - at;
    if (left < 3) return fail(errIncompleteToken);
    size_t header = 3;
    size_t length = (size_t{in[at + 1]} << 8) | in[at + 2];
    if (length == 0) {
      if (left < 7) return fail(errIncompleteToken);
      header = 7;
      length = getU32(in, at + 3);
    }
    if (left - header < length) return fail(errIncompleteToken);
    std::span<const uint8_t> body = in.subspan(at + header, length);
    if (body.size() < 11) return fail(errShortDefinition);
    nodeDef d;
    d.parent = getU32(body, 0);
    d.hash = getU32(body, 4);
    d.index = (int{body[8]} << 8) | body[9];
    size_t p = 10;
    size_t n = body[p++];
    if (body.size() - p < n) return fail(errShortDefinition);
    d.name.assign(reinterpret_cast<const char*>(body.data() + p), n);
    p += n;
    if (body.size() - p < 1) return fail(errShortDefinition);
    size_t m = body[p++];
    if (body.size() - p < m) return fail(errShortDefinition);
    d.longName.assign(reinterpret_cast<const char*>(body.data() + p), m);
    p += m;
    if (body.size() - p < 2) return fail(errShortDefinition);
    d.flags = static_cast<uint16_t>((body[p] << 8) | body[p + 1]);
    p += 2;
    d.tail.assign(body.begin() + static_cast<std::ptrdiff_t>(p), body.end());
    r.defs.push_back(std::move(d));
    at += header + length;
  }
  return fail(errIncompleteToken);
}

}  // namespace tovanel::wingsim
