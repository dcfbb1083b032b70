#pragma once
// The simulated console's parameter tree: node lists, leaf values, the
// parameter records parsed from the describe texts, the describe texts
// themselves and the native hash of every path.
//
//   Tree tree(std::move(snap));
//   tree.Children("/ch/1");              // {"name", "fdr", ...} or nullptr
//   tree.Value("/ch/1/fdr");             // the stored reply or nullptr
//   tree.Bulk("/ch/1");                  // "name='Lead Vox',fdr=-3.0,..."
//
// A Tree is a plain value with no lock of its own: the Desk (desk.h) keeps
// the running console's tree under its lock, and tests build one from a
// snapshot to look at a piece alone. Writing here stores exactly what it is
// given: converting written values, refusing read-only leaves and telling
// anyone of a change are the Desk's.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/wingsim/param.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// The records of one node's leaves by name, shared between the nodes whose
// describe texts are equal; never changed in place.
using Records = std::shared_ptr<const std::map<std::string, Param>>;

// One line of a describe text, as offsets into it: where the line begins and
// ends and, for a parameter's line, where its value column lies.
struct DescLine {
  size_t Begin = 0;
  size_t Value = 0;     // the value column's first byte (End when there is none)
  size_t ValueEnd = 0;  // one past its last byte
  size_t End = 0;       // the line's end, before its newline
  std::string Name;     // the parameter named by the line; empty for other lines
};
// The lines of one describe text, shared like its records.
using DescLayout = std::shared_ptr<const std::vector<DescLine>>;

// What of a tree can change while it runs (the values, and the nodes a model
// or a mode rebuilt), copied with the owner's lock held, beside the loaded
// nodes, describe texts and hashes, which are shared: the copy stays short
// enough for meters and answers not to stall, and the snapshot is put
// together from it after the lock is released.
class TreeCopy {
 public:
  // The tree as it was copied: the loaded nodes, describe texts and hashes
  // with the rebuilt nodes in place, the values and identity.
  Snapshot ToSnapshot(std::string identity) &&;

 private:
  friend class Tree;
  TreeCopy() = default;
  std::shared_ptr<const Snapshot> loaded_;
  std::vector<std::pair<std::string, std::vector<std::string>>> nodes_;
  std::vector<std::pair<std::string, std::string>> descs_;
  std::vector<std::pair<std::string, Reply>> values_;
};

class Tree {
 public:
  // Keeps the snapshot's nodes, describe texts and hashes; its values move
  // into the tree.
  explicit Tree(Snapshot snap);

  // ---- reading

  // The child names of a node in the console's order; nullptr for a leaf or
  // an unknown path.
  const std::vector<std::string>* Children(const std::string& path) const;
  // A leaf's stored value; nullptr when the path is no leaf.
  const Reply* Value(const std::string& path) const;
  // A leaf's parameter record; nullptr when its node's describe text has no
  // line for it.
  const Param* Record(const std::string& path) const;
  // A node's records (nullptr when it has no describe text).
  Records NodeRecords(const std::string& node) const;
  // A node's describe text as stored (a rebuilt node's own text first);
  // nullptr when it has none.
  const std::string* DescText(const std::string& node) const;
  // Every leaf and its value, in no order.
  const std::unordered_map<std::string, Reply>& Leaves() const { return values_; }

  // A leaf's first argument as text; empty for anything else.
  std::string Str(const std::string& path) const;
  // A leaf's number: the raw argument of an "sfi" or "sff" reply (an int's
  // plus its minimum), else its first argument read as a number; 0 for
  // anything else.
  double Num(const std::string& path) const;

  // The node-dump text of a node: every leaf below it but the "$" ones, as
  // "name=value" entries joined by "," with keys relative to the entry
  // before. Empty for a leaf or an unknown path.
  std::string Bulk(const std::string& node) const;
  // A node's describe text with its value column emptied, or filled with the
  // current values when live; empty when the node has none.
  std::string Describe(const std::string& node, bool live) const;

  // What a snapshot of the tree needs, as it stands: TreeCopy::ToSnapshot
  // makes the snapshot, with no lock held.
  TreeCopy Copy() const;

  // ---- native hashes

  // The native hash of a path: the snapshot's (or, when it has none, the
  // known console hashes), else the first free FNV-1a choice, given on first
  // use. The index is built on the first call and only grows, so these stay
  // const reads for their callers; they are called with the owner's lock
  // held, as every other read.
  uint32_t HashOf(const std::string& path) const;
  // The path of a hash; empty when no path has it.
  std::string PathOf(uint32_t hash) const;

  // ---- writing, as it is given

  // Replaces a leaf's value; false (nothing stored) when path is no leaf.
  bool Store(const std::string& path, Reply value);
  // Makes path a leaf holding value with the given record (nullptr: none).
  void PutLeaf(const std::string& path, Reply value, const Param* record);
  // Removes a leaf and its record.
  void EraseLeaf(const std::string& path);
  // Gives a node a new child list, and new records and describe text unless
  // records is nullptr or desc empty (those stay as they are): the shape of
  // a node rebuilt by a model or a mode. Its leaves are put and erased apart.
  void Reshape(const std::string& node, std::vector<std::string> children, Records records, std::string desc);

 private:
  void BuildHashes() const;
  void EnterHash(const std::string& path, uint32_t hash) const;

  // The nodes, describe texts and hashes as loaded (no values); never
  // changed, so copies share it.
  std::shared_ptr<const Snapshot> loaded_;
  std::unordered_map<std::string, const std::vector<std::string>*> loaded_nodes_;  // index into loaded_->Nodes
  std::unordered_map<std::string, Param> params_;
  std::unordered_map<std::string, Reply> values_;
  std::unordered_map<std::string, Records> records_;
  std::unordered_map<std::string, std::vector<std::string>> nodes_;  // rebuilt nodes' child lists
  std::unordered_map<std::string, std::string> desc_texts_;          // rebuilt nodes' describe texts
  // Every describe text's lines, found when the text is stored: matching the
  // line patterns costs far more than the rest of a describe reply.
  std::unordered_map<std::string, DescLayout> layouts_;

  // The native hash index: a cache built on first use.
  mutable bool hashes_built_ = false;
  mutable std::unordered_map<std::string, uint32_t> hash_of_;
  mutable std::unordered_map<uint32_t, std::string> path_of_;
};

// ---- paths and texts

// Splits a leaf path into its parent node ("/" for a top-level leaf) and its
// last element.
std::pair<std::string, std::string> SplitPath(const std::string& path);
// The parent node of a path: "/" for a top-level path or one without "/".
std::string ParentOf(const std::string& path);
// The path of a child: "/" + name under the root, else node + "/" + name.
std::string Join(const std::string& node, std::string_view name);

// A node-dump value: "'" as "\'", bytes 0x20..0x7E as they are, every other
// byte as a backslash and two upper-case hexadecimal digits; in single quotes
// when the text holds a blank or a comma.
std::string BulkValue(std::string_view text);

// The first word of every describe line that has one, in order.
std::vector<std::string> DescOrder(std::string_view desc);
// The second word of the first describe line whose first word is name and
// that has at least two words; empty when there is none.
std::string DefaultOf(std::string_view desc, std::string_view name);

}  // namespace tovanel::wingsim
