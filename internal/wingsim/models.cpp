// Node models: on the console, a node such as a channel's dynamics or an
// effects slot changes shape when its model leaf ("mdl") is written. The
// simulator learns one template per model from the loaded tree (and adds the
// effects models built into the engine, usercontrols.cpp) and rebuilds a
// node from another node of the same kind holding the model, or else from
// the template.

#include <algorithm>

#include "internal/wingsim/sim.h"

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
  std::string name = kind == "fx" ? "fx" : splitPath(node).second;
  return kind + "/" + name + "/" + model;
}

}  // namespace

modelTemplate Sim::templateOf(const std::string& node) const {
  modelTemplate t;
  if (const auto* kids = children(node)) {
    t.children = *kids;
    for (const auto& name : *kids) {
      if (auto v = vals_.find(join(node, name)); v != vals_.end()) t.leaves.emplace(name, v->second);
    }
  }
  if (auto d = descs_.find(node); d != descs_.end()) t.params = d->second;
  if (auto d = descText_.find(node); d != descText_.end()) {
    t.desc = d->second;
  } else if (auto s = snap_.Descs.find(node); s != snap_.Descs.end()) {
    t.desc = s->second;
  }
  return t;
}

void Sim::learnModels() {
  // Sorted, so that of several nodes holding one model the same one serves
  // on every run.
  std::vector<std::string> paths;
  for (const auto& [path, r] : vals_) {
    if (!r.Args.empty() && splitPath(path).second == "mdl") paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::string node = splitPath(path).first;
    if (node == "/") continue;
    std::string key = modelKey(node, text(vals_.at(path).Args[0]));
    if (models_.contains(key)) continue;
    models_.emplace(key, templateOf(node));
  }
}

void Sim::remodel(const std::string& node, const std::string& model) {
  if (node == "/") return;
  const std::string kind = firstElement(node);
  const std::string name = kind == "fx" ? "fx" : splitPath(node).second;

  // A donor: another node of the same kind that holds the model now, the
  // smallest path first.
  std::optional<std::string> donor;
  const std::string prefix = "/" + kind + "/";
  for (const auto& [path, r] : vals_) {
    if (r.Args.empty() || text(r.Args[0]) != model) continue;
    auto [d, leafName] = splitPath(path);
    if (leafName != "mdl" || d == node || !d.starts_with(prefix)) continue;
    if (kind != "fx" && splitPath(d).second != name) continue;
    if (!donor || d < *donor) donor = d;
  }
  modelTemplate t;
  if (donor) {
    t = templateOf(*donor);
  } else if (auto m = models_.find(kind + "/" + name + "/" + model); m != models_.end()) {
    t = m->second;
  } else {
    return;
  }

  // Leaves the new model lacks go, with their records.
  if (const auto* kids = children(node)) {
    for (const auto& child : *kids) {
      if (t.leaves.contains(child)) continue;
      std::string path = join(node, child);
      vals_.erase(path);
      params_.erase(path);
    }
  }
  for (const auto& [leafName, value] : t.leaves) {
    std::string path = join(node, leafName);
    if (keptOnRemodel(leafName) && vals_.contains(path)) continue;
    vals_[path] = value;
    const Param* p = nullptr;
    if (t.params) {
      if (auto it = t.params->find(leafName); it != t.params->end()) p = &it->second;
    }
    if (p != nullptr) {
      params_[path] = *p;
    } else {
      params_.erase(path);
    }
  }
  if (t.params) descs_[node] = t.params;
  nodes_[node] = t.children;
  if (!t.desc.empty()) descText_[node] = t.desc;
}

}  // namespace tovanel::wingsim
