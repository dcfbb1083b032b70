#include "internal/wingsim/models.h"

#include <algorithm>
#include <optional>

#include "internal/wingsim/builtin.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {

namespace {

// Settings every model has, which keep their values across a model change.
bool keptOnRemodel(const std::string& name) { return name == "on" || name == "mix" || name == "gain" || name == "mdl"; }

// The first element of a path ("ch" for "/ch/1/dyn").
std::string firstElement(const std::string& path) {
  size_t end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// "ch/dyn/COMP" for a node "/ch/1/dyn" holding COMP; "fx/fx/HALL" for any
// effects slot holding HALL.
std::string modelKey(const std::string& node, const std::string& model) {
  std::string kind = firstElement(node);
  std::string name = kind == "fx" ? "fx" : SplitPath(node).second;
  return kind + "/" + name + "/" + model;
}

// The shape of a node as it is now.
ModelTemplate templateOf(const Tree& tree, const std::string& node) {
  ModelTemplate t;
  if (const auto* kids = tree.Children(node)) {
    t.Children = *kids;
    for (const auto& name : *kids) {
      if (const Reply* v = tree.Value(Join(node, name))) t.Leaves.emplace(name, *v);
    }
  }
  t.Params = tree.NodeRecords(node);
  if (const std::string* desc = tree.DescText(node)) t.Desc = *desc;
  return t;
}

}  // namespace

Models::Models(const Tree& tree) {
  LearnTree(tree);
  LearnEffects();
}

void Models::LearnTree(const Tree& tree) {
  // Sorted, so that of several nodes holding one model the same one serves
  // on every run.
  std::vector<std::string> paths;
  for (const auto& [path, r] : tree.Leaves()) {
    if (!r.Args.empty() && SplitPath(path).second == "mdl") paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::string node = SplitPath(path).first;
    if (node == "/") continue;
    std::string key = modelKey(node, TextOf(tree.Value(path)->Args[0]));
    if (templates_.contains(key)) continue;
    templates_.emplace(key, templateOf(tree, node));
  }
}

// The templates of the effects models built into the engine, made once per
// process: every simulator and virtual console starts from the same ones, and
// unpacking and parsing them took most of a small simulator's start. A file
// that does not decode gives none.
namespace {
const std::vector<std::pair<std::string, ModelTemplate>>& builtinEffects() {
  static const std::vector<std::pair<std::string, ModelTemplate>> effects = [] {
    std::vector<std::pair<std::string, ModelTemplate>> out;
    auto models = BuiltinFXModels();
    if (!models) return out;
    for (const auto& [model, desc] : *models) {
      auto params = std::make_shared<const std::map<std::string, Param>>(ParseDesc(desc));
      ModelTemplate t;
      for (const auto& name : DescOrder(desc)) {
        auto p = params->find(name);
        if (p == params->end()) continue;
        t.Children.push_back(name);
        const std::string tags = p->second.Kind == "int" ? "sfi" : (p->second.Kind == "list" || p->second.Kind == "string") ? "s" : "sff";
        auto v = ValueOf(&p->second, Reply{tags, {}}, osc::Value(DefaultOf(desc, name)));
        if (v) t.Leaves.emplace(name, std::move(*v));
      }
      t.Params = std::move(params);
      t.Desc = desc;
      out.emplace_back("fx/fx/" + model, std::move(t));
    }
    return out;
  }();
  return effects;
}
}  // namespace

// The effects models built into the engine complete the templates learnt
// from the tree, so that an effects slot takes the shape of any model
// written to it; the simulator works on with the models of its tree alone
// when the built-in file does not decode.
void Models::LearnEffects() {
  for (const auto& [key, t] : builtinEffects()) {
    if (!templates_.contains(key)) templates_.emplace(key, t);
  }
}

void Models::Remodel(Tree& tree, const std::string& node, const std::string& model) const {
  if (node == "/") return;
  const std::string kind = firstElement(node);
  const std::string name = kind == "fx" ? "fx" : SplitPath(node).second;

  // A donor: another node of the same kind that holds the model now, the
  // smallest path first.
  std::optional<std::string> donor;
  const std::string prefix = "/" + kind + "/";
  for (const auto& [path, r] : tree.Leaves()) {
    if (r.Args.empty() || TextOf(r.Args[0]) != model) continue;
    auto [d, leaf_name] = SplitPath(path);
    if (leaf_name != "mdl" || d == node || !d.starts_with(prefix)) continue;
    if (kind != "fx" && SplitPath(d).second != name) continue;
    if (!donor || d < *donor) donor = d;
  }
  ModelTemplate t;
  if (donor) {
    t = templateOf(tree, *donor);
  } else if (auto m = templates_.find(kind + "/" + name + "/" + model); m != templates_.end()) {
    t = m->second;
  } else {
    return;
  }

  // Leaves the new model lacks go, with their records.
  if (const auto* kids = tree.Children(node)) {
    const std::vector<std::string> old = *kids;
    for (const auto& child : old) {
      if (!t.Leaves.contains(child)) tree.EraseLeaf(Join(node, child));
    }
  }
  for (const auto& [leaf_name, value] : t.Leaves) {
    std::string path = Join(node, leaf_name);
    if (keptOnRemodel(leaf_name) && tree.Value(path) != nullptr) continue;
    const Param* p = nullptr;
    if (t.Params) {
      if (auto it = t.Params->find(leaf_name); it != t.Params->end()) p = &it->second;
    }
    tree.PutLeaf(path, value, p);
  }
  tree.Reshape(node, t.Children, t.Params, t.Desc);
}

}  // namespace tovanel::wingsim
