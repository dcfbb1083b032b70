/*
 * Builds the parameter tree from a snapshot and serves reads, dumps, describe texts and hash
 * lookups from it. The constructor moves the values into a map keyed by full path and freezes the
 * rest of the snapshot behind a shared pointer. Nodes and describe texts rebuilt later go into
 * maps of their own, which reads consult first, so the loaded part is never written; Copy and
 * ToSnapshot lay those entries over the loaded ones again. Hashes are indexed from the paths
 * present at the first hash call, and a path that comes later gets its hash when HashOf is asked
 * for it.
 */
#include "internal/wingsim/tree.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/wingsim/native.h"

namespace tovanel::wingsim {

namespace {

// A describe line split around its value column. The read-only form is
// tried first: in the general form an empty value column would take the
// "r/o" marker for the value, and the reply would lose it.
const RE2& describeLineRO() {
  // Group 1 is the indent, name and blanks, group 2 the name, group 3 the value, group 4
  // everything from the blanks after it to the "[". In "  v   r/o int [" the value is empty: group
  // 1 gives one blank back for group 4 to begin with, and group 3 is an empty match between them.
  static const RE2 re(R"(^(\s*(\S+)\s+)(.*?)(\s+r/o\s+(?:int|lin|log|fader|list|string)\s+\[))");
  return re;
}
const RE2& describeLine() {
  static const RE2 re(R"(^(\s*(\S+)\s+)(.*?)(\s+(?:r/o\s+)?(?:int|lin|log|fader|list|string)\s+\[))");
  return re;
}

// Where each line of a describe text has its value column.
DescLayout layoutOf(std::string_view all) {
  std::vector<DescLine> lines;
  size_t start = 0;
  while (true) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    // Until a pattern matches, the value column is an empty range at the line's end, so Describe
    // copies such a line whole and puts nothing in.
    DescLine d{start, end, end, end, {}};
    re2::StringPiece groups[5];
    re2::StringPiece piece(line.data(), line.size());
    // Only a line with a "[" can match either pattern, and only one with
    // "r/o" the read-only one: most lines of a text skip one match or both.
    const bool field = line.find('[') != std::string_view::npos;
    if (field && ((line.find("r/o") != std::string_view::npos &&
                   describeLineRO().Match(piece, 0, line.size(), RE2::ANCHOR_START, groups, 5)) ||
                  describeLine().Match(piece, 0, line.size(), RE2::ANCHOR_START, groups, 5))) {
      // The groups are views into the text, so the pointer difference is an offset in the line and
      // start makes it one in the whole text. Offsets, unlike pointers, also hold for another
      // node's equal text, which is why a layout can be shared.
      d.Value = start + static_cast<size_t>(groups[3].data() - line.data());
      d.ValueEnd = d.Value + groups[3].size();
      d.Name.assign(groups[2].data(), groups[2].size());
    }
    lines.push_back(std::move(d));
    // Tested after the push, so a text ending in a newline gets a last, empty line: "a\nb\n" gives
    // three. Describe puts newlines only between lines and so gives the ending back.
    if (end == all.size()) break;
    start = end + 1;
  }
  return std::make_shared<const std::vector<DescLine>>(std::move(lines));
}

// A newline is not among these, so words() has to be handed one line at a time.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The blank-separated words of one line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    // The test fails only when trailing blanks were skipped and no word followed. The words are
    // views and live no longer than the text behind line.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls f with each line, without its newline, until f returns false. Because of the <= below, an
// empty text still gives one empty line, as does the end of a text that closes with a newline.
template <typename F>
void eachLine(std::string_view text, F f) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!f(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

// Appends the dump entries of every leaf below node: names holds the path
// from the dumped node down to node, prev the directory of the entry before.
void bulkWalk(const Tree& tree, const std::string& node, std::vector<std::string>& names,
              std::vector<std::string>& prev, std::string& out) {
  const auto* kids = tree.Children(node);
  if (kids == nullptr) return;
  for (const auto& name : *kids) {
    // This holds for nodes as well as leaves, so everything below a "$" node is left out too.
    if (!name.empty() && name[0] == '$') continue;
    std::string path = Join(node, name);
    names.push_back(name);
    if (tree.Children(path) != nullptr) {
      bulkWalk(tree, path, names, prev, out);
      names.pop_back();
      continue;
    }
    const Reply* value = tree.Value(path);
    if (value == nullptr || value->Args.empty()) {
      names.pop_back();
      continue;
    }
    // Keys are relative to the last entry written: one dot for each directory to leave, then the
    // names not shared with it. Dumping "/ch", the leaves 1/name, 1/fdr and 2/name get the keys
    // "1.name", "fdr" and ".2.name". Stopping i at dir keeps the leaf's own name from being taken
    // for a shared directory.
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
    out += BulkValue(TextOf(value->Args[0]));
    // Only the directories are kept, and only after an entry was written; a skipped leaf must not
    // move the point the next key is relative to.
    prev.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(dir));
    names.pop_back();
  }
}

}  // namespace

// ---------------------------------------------------------------- paths and texts

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  auto i = path.rfind('/');
  if (i == std::string::npos) return {"/", path};
  return {i == 0 ? "/" : path.substr(0, i), path.substr(i + 1)};
}

// The root is its own parent, as "/" splits into "/" and an empty name; a loop that climbs the
// tree has to stop at "/" itself.
std::string ParentOf(const std::string& path) { return SplitPath(path).first; }

std::string Join(const std::string& node, std::string_view name) {
  std::string p;
  // The root already ends in a slash. Adding another would give "//ch", which no lookup by full
  // path would find.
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

std::string BulkValue(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  bool quote = false;
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative, and c >> 4 would index outside
    // hex.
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

std::vector<std::string> DescOrder(std::string_view desc) {
  std::vector<std::string> names;
  eachLine(desc, [&](std::string_view line) {
    auto w = words(line);
    if (!w.empty()) names.emplace_back(w[0]);
    return true;
  });
  return names;
}

// The second word is the default only where the value column is filled. On a line with an empty
// one it is the word of the next column, such as "int".
std::string DefaultOf(std::string_view desc, std::string_view name) {
  std::string out;
  eachLine(desc, [&](std::string_view line) {
    auto w = words(line);
    if (w.size() >= 2 && w[0] == name) {
      out = std::string(w[1]);
      return false;
    }
    return true;
  });
  return out;
}

// ---------------------------------------------------------------- construction

Tree::Tree(Snapshot snap) {
  records_.reserve(snap.Descs.size());
  // A full console repeats a few texts thousands of times (every send of
  // every strip, every socket of a group): each distinct text is parsed once
  // and its records are shared, as they are never changed in place.
  std::unordered_map<std::string_view, std::pair<Records, DescLayout>> parsed;
  layouts_.reserve(snap.Descs.size());
  for (const auto& [node, text] : snap.Descs) {
    // A text not seen before gets an empty pair here, and its null records pointer marks it as
    // still to be parsed. The keys are views of the texts in snap.Descs, which must therefore stay
    // unchanged until the loop ends.
    auto& [p, layout] = parsed[text];
    if (!p) {
      p = std::make_shared<const std::map<std::string, Param>>(ParseDesc(text));
      layout = layoutOf(text);
    }
    records_.emplace(node, p);
    layouts_.emplace(node, layout);
  }
  // The values move into the tree: the kept snapshot needs only its nodes,
  // describe texts and hashes.
  values_.reserve(snap.Leaves.size());
  // Runs after the records are in place, since each leaf takes its own copy of its record from its
  // parent node's here. Record() is then one lookup by full path.
  for (auto& [path, r] : snap.Leaves) {
    auto [parent, name] = SplitPath(path);
    if (auto d = records_.find(parent); d != records_.end()) {
      if (auto p = d->second->find(name); p != d->second->end()) params_.emplace(path, p->second);
    }
    values_.emplace(path, std::move(r));
  }
  snap.Leaves.clear();
  loaded_ = std::make_shared<const Snapshot>(std::move(snap));
  // The index points at the child lists inside the shared snapshot, so it can only be filled after
  // the snapshot has moved there. The pointers hold as long as loaded_ does.
  loaded_nodes_.reserve(loaded_->Nodes.size());
  for (const auto& [path, names] : loaded_->Nodes) loaded_nodes_.emplace(path, &names);
}

TreeCopy Tree::Copy() const {
  TreeCopy c;
  c.loaded_ = loaded_;
  c.nodes_.assign(nodes_.begin(), nodes_.end());
  c.descs_.assign(desc_texts_.begin(), desc_texts_.end());
  c.values_.assign(values_.begin(), values_.end());
  return c;
}

Snapshot TreeCopy::ToSnapshot(std::string identity) && {
  Snapshot out;
  out.Source = loaded_->Source;
  out.Identity = std::move(identity);
  out.Nodes = loaded_->Nodes;
  out.Descs = loaded_->Descs;
  out.Hashes = loaded_->Hashes;
  // The rebuilt nodes and texts come after the loaded ones and replace the entries of the same
  // path.
  for (auto& [node, names] : nodes_) out.Nodes[node] = std::move(names);
  for (auto& [node, text] : descs_) out.Descs[node] = std::move(text);
  // In the map's order, each value goes in at its end without a search.
  std::sort(values_.begin(), values_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [path, r] : values_) out.Leaves.emplace_hint(out.Leaves.end(), std::move(path), std::move(r));
  values_.clear();
  return out;
}

// ---------------------------------------------------------------- reads

const std::vector<std::string>* Tree::Children(const std::string& path) const {
  // A rebuilt node's list hides the loaded one. A later Reshape of the node changes what a pointer
  // returned from here stands for, so a caller that reshapes while reading copies the list first.
  if (!nodes_.empty()) {
    if (auto it = nodes_.find(path); it != nodes_.end()) return &it->second;
  }
  if (auto it = loaded_nodes_.find(path); it != loaded_nodes_.end()) return it->second;
  return nullptr;
}

const Reply* Tree::Value(const std::string& path) const {
  auto it = values_.find(path);
  return it == values_.end() ? nullptr : &it->second;
}

const Param* Tree::Record(const std::string& path) const {
  auto it = params_.find(path);
  return it == params_.end() ? nullptr : &it->second;
}

// The caller shares ownership, so the records it got outlive a Reshape that replaces the node's
// entry.
Records Tree::NodeRecords(const std::string& node) const {
  auto it = records_.find(node);
  return it == records_.end() ? nullptr : it->second;
}

const std::string* Tree::DescText(const std::string& node) const {
  if (auto it = desc_texts_.find(node); it != desc_texts_.end()) return &it->second;
  if (auto it = loaded_->Descs.find(node); it != loaded_->Descs.end()) return &it->second;
  return nullptr;
}

std::string Tree::Str(const std::string& path) const {
  const Reply* r = Value(path);
  if (r == nullptr || r->Args.empty()) return "";
  return TextOf(r->Args[0]);
}

double Tree::Num(const std::string& path) const {
  const Reply* r = Value(path);
  if (r == nullptr || r->Args.empty()) return 0;
  // The third argument is the raw number, counted from the minimum for an int: for "int [1 .. 76]"
  // a raw 4 reads as 5. Without a record no minimum is added.
  if (r->Tags.size() == 3 && r->Tags[2] != 's') {
    double v = r->Args.size() >= 3 ? NumberOf(r->Args[2]) : 0;
    if (const Param* p = Record(path); p != nullptr && p->Kind == "int") v += p->Min;
    return v;
  }
  return ParseNum(TextOf(r->Args[0]));
}

std::string Tree::Bulk(const std::string& node) const {
  std::string out;
  std::vector<std::string> names, prev;
  bulkWalk(*this, node, names, prev, out);
  return out;
}

std::string Tree::Describe(const std::string& node, bool live) const {
  const std::string* text = DescText(node);
  if (text == nullptr) return "";
  auto it = layouts_.find(node);
  const DescLayout layout = it != layouts_.end() ? it->second : layoutOf(*text);
  std::string_view all = *text;
  std::string out;
  out.reserve(all.size());
  bool first = true;
  for (const DescLine& line : *layout) {
    if (!first) out += '\n';
    first = false;
    out.append(all.substr(line.Begin, line.Value - line.Begin));
    if (live && !line.Name.empty()) {
      // The value goes in without padding, so the columns after it shift with its length.
      const Reply* r = Value(Join(node, line.Name));
      if (r != nullptr && !r->Args.empty()) out += TextOf(r->Args[0]);
    }
    out.append(all.substr(line.ValueEnd, line.End - line.ValueEnd));
  }
  return out;
}

// ---------------------------------------------------------------- writes

bool Tree::Store(const std::string& path, Reply value) {
  auto it = values_.find(path);
  if (it == values_.end()) return false;
  it->second = std::move(value);
  return true;
}

// Touches only the value and the record. The leaf shows up in Children and Bulk once its node's
// child list names it, which is Reshape's part.
void Tree::PutLeaf(const std::string& path, Reply value, const Param* record) {
  values_[path] = std::move(value);
  if (record != nullptr) {
    params_[path] = *record;
  } else {
    // Without this a leaf put again with no record would go on being read by its old one.
    params_.erase(path);
  }
}

void Tree::EraseLeaf(const std::string& path) {
  values_.erase(path);
  params_.erase(path);
}

void Tree::Reshape(const std::string& node, std::vector<std::string> children, Records records, std::string desc) {
  if (records) records_[node] = std::move(records);
  nodes_[node] = std::move(children);
  if (!desc.empty()) {
    // The layout holds offsets into this very text, so both are replaced together, and the layout
    // is taken before desc is moved away.
    layouts_[node] = layoutOf(desc);
    desc_texts_[node] = std::move(desc);
  }
}

// ---------------------------------------------------------------- native hashes

void Tree::EnterHash(const std::string& path, uint32_t hash) const {
  // Keeps the two maps exact inverses: an entry whose path or hash is already taken is dropped
  // whole.
  if (path_of_.contains(hash) || hash_of_.contains(path)) return;
  hash_of_.emplace(path, hash);
  path_of_.emplace(hash, path);
}

// The index is built from the paths of the tree as it is at the first use,
// in sorted order, so that of two paths whose hashes collide the same one
// keeps the first choice on every run.
void Tree::BuildHashes() const {
  if (hashes_built_) return;
  // Set before any work, because the loop at the end calls HashOf, which calls BuildHashes again
  // and would otherwise recurse without end.
  hashes_built_ = true;
  // The given hashes go in before any is computed, so a computed one has to step around them.
  if (!loaded_->Hashes.empty()) {
    for (const auto& [path, h] : loaded_->Hashes) EnterHash(path, h);
  } else {
    for (const auto& [path, h] : kKnownHashes) EnterHash(std::string(path), h);
  }
  std::vector<std::string> paths;
  paths.reserve(loaded_->Nodes.size() + nodes_.size() + values_.size() + 1);
  paths.emplace_back("/");
  for (const auto& [path, _] : loaded_->Nodes) paths.push_back(path);
  for (const auto& [path, _] : nodes_) paths.push_back(path);
  for (const auto& [path, _] : values_) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  hash_of_.reserve(paths.size() + hash_of_.size());
  path_of_.reserve(paths.size() + path_of_.size());
  for (const auto& p : paths) HashOf(p);
}

uint32_t Tree::HashOf(const std::string& path) const {
  BuildHashes();
  if (auto it = hash_of_.find(path); it != hash_of_.end()) return it->second;
  // Takes the first choice that is neither 0 nor held by another path: if choice 0 is taken,
  // choice 1 is tried, and so on. Whether the path exists in the tree is not checked, so asking is
  // enough to give it a hash.
  for (uint32_t i = 0;; ++i) {
    uint32_t h = PathHash(path, i);
    if (h == 0 || path_of_.contains(h)) continue;
    hash_of_.emplace(path, h);
    path_of_.emplace(h, path);
    return h;
  }
}

std::string Tree::PathOf(uint32_t hash) const {
  BuildHashes();
  auto it = path_of_.find(hash);
  return it == path_of_.end() ? std::string() : it->second;
}

}  // namespace tovanel::wingsim
