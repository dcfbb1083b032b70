// The band file's reading faults as the crew reads them: the line and whose
// setting it is, by the musician's and source's names, where the reader's
// own record says "musicians[0].sources[0].channel" or, for no document at
// all, "EOF".

#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "internal/band/file.h"
#include "internal/base/yaml.h"

namespace tovanel::band {

namespace {

// The name a list item goes by: its own "name", or none.
std::string ItemName(const base::YamlNode& n) {
  if (n.kind != base::YamlNode::Kind::kMapping) return {};
  for (const auto& [k, v] : n.pairs) {
    if (k->value == "name" && v->kind == base::YamlNode::Kind::kScalar) return v->value;
  }
  return {};
}

// The subject of a value at path ("musicians[0].sources[0].channel") with
// the names of the list items it sits in: "Mia / Vox: channel". A path
// through no named item is given as it stands.
std::string NamedSubject(const base::YamlNode* doc, const std::string& path) {
  std::vector<std::string> owners;
  size_t after = 0;  // where the path goes on after the last named item
  const base::YamlNode* at = doc;
  size_t i = 0;
  while (at != nullptr && i < path.size()) {
    if (path[i] == '.') {
      ++i;
      continue;
    }
    if (path[i] == '[') {
      const size_t close = path.find(']', i);
      if (close == std::string::npos || at->kind != base::YamlNode::Kind::kSequence) break;
      size_t index = 0;
      for (size_t k = i + 1; k < close; ++k) index = index * 10 + static_cast<size_t>(path[k] - '0');
      if (index >= at->items.size()) break;
      at = at->items[index].get();
      i = close + 1;
      if (std::string name = ItemName(*at); !name.empty()) {
        owners.push_back(std::move(name));
        after = i < path.size() && path[i] == '.' ? i + 1 : i;
      }
      continue;
    }
    size_t end = i;
    while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
    const std::string_view key = std::string_view(path).substr(i, end - i);
    const base::YamlNode* next = nullptr;
    if (at->kind == base::YamlNode::Kind::kMapping) {
      for (const auto& [k, v] : at->pairs) {
        if (k->value == key) next = v.get();
      }
    }
    at = next;
    i = end;
  }
  if (owners.empty() || after >= path.size()) return path;
  std::string who;
  for (const std::string& o : owners) who += (who.empty() ? "" : " / ") + o;
  return who + ": " + path.substr(after);
}

}  // namespace

std::string ReadingWords(std::string_view yaml, const base::Error& err) {
  if (base::Is(err, base::ErrNoDocument)) {
    return "the file is empty: a band file names the band, its stage and its musicians (the Band page writes one)";
  }
  const auto* p = base::As<base::YamlProblem>(err);
  if (p == nullptr) return err.Message();
  std::string words = p->Words();
  if (p->kind == base::YamlProblem::Kind::kValue && !p->keyOnly && !p->path.empty()) {
    if (auto doc = base::ParseYAML(yaml); doc && *doc) words = NamedSubject(doc->get(), p->path) + " " + p->what;
  }
  return p->line > 0 ? fmt::format("line {}: {}", p->line, words) : words;
}

}  // namespace tovanel::band
