#include "internal/wingsim/sim.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/wing/wing.h"

namespace tovanel::wingsim {

namespace {

const base::Error& errNodeNotFound() {
  static const base::Error e = base::NewError("NODE NOT FOUND");
  return e;
}
const base::Error& errIncomplete() {
  static const base::Error e = base::NewError("INCOMPLETE DATA");
  return e;
}
const base::Error& errValue() {
  static const base::Error e = base::NewError("VALUE ERROR");
  return e;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// s without the given characters at either end.
std::string_view trimChars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The first n characters (not bytes) of s.
std::string cutRunes(const std::string& s, int n) {
  size_t i = 0;
  int count = 0;
  while (i < s.size()) {
    if (count == n) return s.substr(0, i);
    auto r = base::DecodeRune(std::string_view(s).substr(i));
    i += r.len;
    ++count;
  }
  return s;
}

// "[A B A+B]": the items as a list prints.
std::string listText(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ' ';
    s += items[i];
  }
  return s + "]";
}

int64_t toInt64(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The number a written value stands for.
base::Result<double> toNumber(const osc::Value& v) {
  if (std::holds_alternative<int32_t>(v) || std::holds_alternative<int64_t>(v) || std::holds_alternative<float>(v) ||
      std::holds_alternative<double>(v))
    return num(v);
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string_view t = trimSpace(*s);
    if (t == "-oo") return -144.0;
    double f = parseNum(t);
    if (f == 0 && !trimChars(*s, " +-0.k").empty()) return std::unexpected(base::Errorf("{} isn't a number", base::Quote(*s)));
    return f;
  }
  return std::unexpected(base::Errorf("unexpected {}", osc::TypeName(v)));
}

// A describe line split around its value column. The read-only form is
// tried first: in the general form an empty value column would take the
// "r/o" marker for the value, and the reply would lose it.
const RE2& describeLineRO() {
  static const RE2 re(R"(^(\s*(\S+)\s+)(.*?)(\s+r/o\s+(?:int|lin|log|fader|list|string)\s+\[))");
  return re;
}
const RE2& describeLine() {
  static const RE2 re(R"(^(\s*(\S+)\s+)(.*?)(\s+(?:r/o\s+)?(?:int|lin|log|fader|list|string)\s+\[))");
  return re;
}

}  // namespace

// ---------------------------------------------------------------- paths

std::pair<std::string, std::string> splitPath(const std::string& path) {
  auto i = path.rfind('/');
  if (i == std::string::npos) return {"/", path};
  return {i == 0 ? "/" : path.substr(0, i), path.substr(i + 1)};
}

std::string join(const std::string& node, std::string_view name) {
  std::string p;
  if (node == "/") {
    p.reserve(name.size() + 1);
    p += '/';
  } else {
    p.reserve(node.size() + name.size() + 1);
    p += node;
    p += '/';
  }
  p += name;
  return p;
}

std::string bulkValue(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  bool quote = false;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == ',') quote = true;
    if (c == '\'') {
      out += "\\'";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  if (quote) return "'" + out + "'";
  return out;
}

Reply intReply(double v, double max) {
  int64_t t = toInt64(v);
  return Reply{"sfi", {base::FormatInt(t), clamp01(v / max), t}};
}

Reply timeReply(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  int64_t secs = ms / 1000;
  std::string t = fmt::format("{}:{:02d}:{:02d}", secs / 3600, (secs % 3600) / 60, secs % 60);
  return Reply{"sff", {std::move(t), clamp01(static_cast<double>(ms) / 36000000.0), static_cast<double>(ms)}};
}

// ---------------------------------------------------------------- construction

std::shared_ptr<Sim> New(Snapshot snap) { return std::make_shared<Sim>(std::move(snap)); }

Sim::Sim(wingsim::Snapshot snap) : snap_(std::move(snap)) {
  Identity = snap_.Identity;
  snapNodes_.reserve(snap_.Nodes.size());
  for (const auto& [path, names] : snap_.Nodes) snapNodes_.emplace(path, &names);
  descs_.reserve(snap_.Descs.size());
  // A full console repeats a few texts thousands of times (every send of
  // every strip, every socket of a group): each distinct text is parsed once
  // and its records are shared, as they are never changed in place.
  std::unordered_map<std::string_view, std::shared_ptr<const std::map<std::string, Param>>> parsed;
  for (const auto& [node, text] : snap_.Descs) {
    auto& p = parsed[text];
    if (!p) p = std::make_shared<const std::map<std::string, Param>>(parseDesc(text));
    descs_.emplace(node, p);
  }
  // The values move into the Sim: the kept snapshot needs only its nodes,
  // describe texts and hashes.
  vals_.reserve(snap_.Leaves.size());
  for (auto& [path, r] : snap_.Leaves) {
    auto [parent, name] = splitPath(path);
    if (auto d = descs_.find(parent); d != descs_.end()) {
      if (auto p = d->second->find(name); p != d->second->end()) params_.emplace(path, p->second);
    }
    vals_.emplace(path, std::move(r));
  }
  snap_.Leaves.clear();
  if (Identity.empty()) Identity = std::string(kDefaultIdentity);
  learnModels();
  learnFXModels();
  setupCards();
  setupSignals();
}

wingsim::Snapshot Sim::Snapshot() const {
  std::lock_guard lock(mu_);
  wingsim::Snapshot out;
  out.Source = snap_.Source;
  out.Identity = Identity;
  out.Nodes = snap_.Nodes;
  out.Descs = snap_.Descs;
  out.Hashes = snap_.Hashes;
  for (const auto& [node, names] : nodes_) out.Nodes[node] = names;
  for (const auto& [node, text] : descText_) out.Descs[node] = text;
  for (const auto& [path, r] : vals_) out.Leaves.emplace(path, r);
  return out;
}

uint64_t Sim::Changes() const {
  std::lock_guard lock(mu_);
  return changes_;
}

std::optional<Param> Sim::param(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = params_.find(path);
  if (it == params_.end()) return std::nullopt;
  return it->second;
}

std::optional<Reply> Sim::leaf(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = vals_.find(path);
  if (it == vals_.end()) return std::nullopt;
  return it->second;
}

Sim::Clock::time_point Sim::now() const { return base::ClockOr(clock).Mono(); }

// ---------------------------------------------------------------- writes

base::Error Sim::Set(const std::string& path, const osc::Value& value) {
  base::Error err;
  std::vector<outgoing> out;
  {
    std::lock_guard lock(mu_);
    out = set(path, value, err);
  }
  send(out);
  return err;
}

base::Error Sim::WriteNode(const std::string& path, std::string_view dump) {
  base::Error err;
  std::vector<outgoing> out;
  {
    std::lock_guard lock(mu_);
    if (children(path) == nullptr) return errNodeNotFound();
    out = nodeWrite(path, dump, err);
  }
  send(out);
  return err;
}

OverlayResult Sim::Overlay(const std::map<std::string, osc::Value>& values) {
  OverlayResult r;
  for (const auto& [path, v] : values) {
    if (base::HasPrefix(path, "/$")) continue;
    if (Set(path, v)) {
      r.refused.push_back(path);
    } else {
      ++r.set;
    }
  }
  return r;
}

const std::vector<std::string>* Sim::children(const std::string& path) const {
  if (!nodes_.empty()) {
    if (auto it = nodes_.find(path); it != nodes_.end()) return &it->second;
  }
  if (auto it = snapNodes_.find(path); it != snapNodes_.end()) return it->second;
  return nullptr;
}

std::vector<outgoing> Sim::set(const std::string& path, const osc::Value& v, base::Error& err) {
  auto it = vals_.find(path);
  if (it == vals_.end()) {
    err = base::Errorf("{}: NODE NOT FOUND", path);
    return {};
  }
  auto pit = params_.find(path);
  const Param* p = pit == params_.end() ? nullptr : &pit->second;
  if (p != nullptr && p->RO) {
    err = errReadOnly;
    return {};
  }
  auto next = valueOf(p, it->second, v);
  if (!next) {
    err = next.error();
    return {};
  }
  std::string oldFirst = it->second.Args.empty() ? std::string() : text(it->second.Args[0]);
  bool hadFirst = !it->second.Args.empty();
  it->second = std::move(*next);
  ++changes_;

  auto [node, name] = splitPath(path);
  bool firstChanged = hadFirst && !it->second.Args.empty() && text(it->second.Args[0]) != oldFirst;
  if (name == "mdl" && firstChanged) remodel(node, text(it->second.Args[0]));

  std::vector<outgoing> out = event(path);

  if (name != "name" && name != "$fname" && isUserSlot(node)) {
    if (name == "mode" && firstChanged) {
      auto cur = vals_.find(path);
      remodelSlot(node, text(cur->second.Args[0]));
    }
    std::string fname = node + "/$fname";
    if (auto f = vals_.find(fname); f != vals_.end()) {
      f->second = Reply{"s", {slotFunction(node)}};
      auto more = event(fname);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  auto reactions = react(path);
  out.insert(out.end(), reactions.begin(), reactions.end());
  return out;
}

base::Result<Reply> valueOf(const Param* p, const Reply& cur, const osc::Value& v) {
  if (p == nullptr) {
    if (cur.Tags == "s") return Reply{"s", {text(v)}};
    auto f = toNumber(v);
    if (!f) return std::unexpected(f.error());
    return Reply{cur.Tags, {base::FormatFloat(*f, 'f', 64), int64_t{0}, *f}};
  }
  if (p->Kind == "string") {
    std::string t = text(v);
    if (p->MaxLen > 0) t = cutRunes(t, p->MaxLen);
    return Reply{"s", {std::move(t)}};
  }
  if (p->Kind == "list") {
    const auto& items = p->List;
    const int64_t n = static_cast<int64_t>(items.size());
    std::optional<int64_t> idx;
    if (auto* s = std::get_if<std::string>(&v)) {
      std::string_view t = trimSpace(*s);
      for (int64_t i = 0; i < n; ++i) {
        if (base::EqualFold(t, items[static_cast<size_t>(i)])) idx = i;
      }
    }
    if (!idx) {
      auto f = toNumber(v);
      if (!f) return std::unexpected(base::Errorf("{} isn't one of {}", base::Quote(text(v)), listText(items)));
      if (cur.Tags == "sff") {
        double best = 0;
        for (int64_t i = 0; i < n; ++i) {
          double d = std::abs(parseNum(items[static_cast<size_t>(i)]) - *f);
          if (!idx || d < best) {
            idx = i;
            best = d;
          }
        }
      } else {
        double r = std::round(*f);
        idx = (std::isnan(r) || r < -1e18 || r > 1e18) ? int64_t{-1} : static_cast<int64_t>(r);
      }
    }
    if (!idx || *idx < 0 || *idx >= n) return std::unexpected(base::Errorf("{} isn't one of {}", text(v), listText(items)));
    const std::string& item = items[static_cast<size_t>(*idx)];
    if (cur.Tags == "sff") {
      double pos = n > 1 ? static_cast<double>(*idx) / static_cast<double>(n - 1) : 0.0;
      return Reply{"sff", {item, pos, parseNum(item)}};
    }
    return Reply{"s", {item}};
  }
  auto f = toNumber(v);
  if (!f) return std::unexpected(f.error());
  double x = p->snap(*f);
  if (p->Kind == "int") return Reply{"sfi", {p->display(x), p->normalized(x), toInt64(x - p->Min)}};
  return Reply{"sff", {p->display(x), p->normalized(x), x}};
}

std::vector<outgoing> Sim::event(const std::string& path) {
  nativeChanged(path);
  if (!sub_ || now() > sub_->until) return {};
  auto it = vals_.find(path);
  if (it == vals_.end()) return {};
  osc::Message m = it->second.Message(path);
  if (sub_->compact && m.Args.size() > 1) {
    m.Args.erase(m.Args.begin(), m.Args.end() - 1);
    m.Tags = m.Tags.empty() ? std::string() : m.Tags.substr(m.Tags.size() - 1);
  }
  std::vector<outgoing> out;
  out.push_back(outgoing{std::move(m), sub_->addr});
  return out;
}

std::vector<outgoing> Sim::nodeWrite(const std::string& node, std::string_view dump, base::Error& err) {
  auto entries = wing::ParseBulk(dump);
  if (entries.empty()) {
    err = errIncomplete();
    return {};
  }
  std::vector<outgoing> out;
  for (const auto& e : entries) {
    std::string path = join(node, e.Key);
    if (vals_.find(path) == vals_.end()) {
      err = errNodeNotFound();
      return out;
    }
    osc::Value v;
    if (auto* d = std::get_if<double>(&e.Value); d != nullptr && !e.Quoted) {
      v = base::FormatFloat(*d, 'f', 64);
    } else if (d != nullptr) {
      v = *d;
    } else {
      v = std::get<std::string>(e.Value);
    }
    base::Error serr;
    auto more = set(path, v, serr);
    if (serr) {
      if (serr == errReadOnly) continue;
      err = errValue();
      return out;
    }
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// ---------------------------------------------------------------- reads

std::string Sim::bulk(const std::string& node) const {
  std::string out;
  std::vector<std::string> names, prev;
  bulkWalk(node, names, prev, out);
  return out;
}

void Sim::bulkWalk(const std::string& node, std::vector<std::string>& names, std::vector<std::string>& prev,
                   std::string& out) const {
  const auto* kids = children(node);
  if (kids == nullptr) return;
  for (const auto& name : *kids) {
    if (!name.empty() && name[0] == '$') continue;
    std::string path = join(node, name);
    names.push_back(name);
    if (children(path) != nullptr) {
      bulkWalk(path, names, prev, out);
      names.pop_back();
      continue;
    }
    auto it = vals_.find(path);
    if (it == vals_.end() || it->second.Args.empty()) {
      names.pop_back();
      continue;
    }
    size_t dir = names.size() - 1;
    size_t i = 0;
    while (i < prev.size() && i < dir && prev[i] == names[i]) ++i;
    if (!out.empty()) out += ',';
    out.append(prev.size() - i, '.');
    for (size_t k = i; k < names.size(); ++k) {
      if (k > i) out += '.';
      out += names[k];
    }
    out += '=';
    out += bulkValue(text(it->second.Args[0]));
    prev.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(dir));
    names.pop_back();
  }
}

std::string Sim::describe(const std::string& node, bool live) const {
  const std::string* textp = nullptr;
  if (auto it = descText_.find(node); it != descText_.end()) {
    textp = &it->second;
  } else if (auto s = snap_.Descs.find(node); s != snap_.Descs.end()) {
    textp = &s->second;
  }
  if (textp == nullptr) return "";
  std::string_view all = *textp;
  std::string out;
  out.reserve(all.size());
  size_t start = 0;
  while (true) {
    size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    re2::StringPiece groups[5];
    re2::StringPiece piece(line.data(), line.size());
    if (describeLineRO().Match(piece, 0, line.size(), RE2::ANCHOR_START, groups, 5) ||
        describeLine().Match(piece, 0, line.size(), RE2::ANCHOR_START, groups, 5)) {
      size_t vStart = static_cast<size_t>(groups[3].data() - line.data());
      size_t vEnd = vStart + groups[3].size();
      out.append(line.substr(0, vStart));
      if (live) {
        auto it = vals_.find(join(node, std::string_view(groups[2].data(), groups[2].size())));
        if (it != vals_.end() && !it->second.Args.empty()) out += text(it->second.Args[0]);
      }
      out.append(line.substr(vEnd));
    } else {
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void Sim::logDebug(std::string_view msg, std::string_view path, std::string_view err) const {
  base::LoggerOr(Log).Debug(msg, {{"path", path}, {"error", err}});
}

// ---------------------------------------------------------------- leaf helpers

std::string Sim::str(const std::string& path) const {
  auto it = vals_.find(path);
  if (it == vals_.end() || it->second.Args.empty()) return "";
  return text(it->second.Args[0]);
}

double Sim::num(const std::string& path) const {
  auto it = vals_.find(path);
  if (it == vals_.end() || it->second.Args.empty()) return 0;
  const Reply& r = it->second;
  if (r.Tags.size() == 3 && r.Tags[2] != 's') {
    double v = r.Args.size() >= 3 ? wingsim::num(r.Args[2]) : 0;
    if (auto p = params_.find(path); p != params_.end() && p->second.Kind == "int") v += p->second.Min;
    return v;
  }
  return parseNum(text(r.Args[0]));
}

std::vector<outgoing> Sim::put(const std::string& path, Reply r) {
  auto it = vals_.find(path);
  if (it == vals_.end()) return {};
  it->second = std::move(r);
  return event(path);
}

}  // namespace tovanel::wingsim
