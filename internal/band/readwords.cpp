// The band file's reading faults as the crew reads them: the line, whose
// setting it is (by the musician's and source's names) and what it takes,
// where the YAML reader says "cannot unmarshal !!str `one` into int64" or
// "EOF".

#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <re2/re2.h>

#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"

namespace tovanel::band {

namespace {

// What a field of the reader's type takes.
std::string Takes(std::string_view type) {
  if (type.starts_with("int") || type.starts_with("uint")) return "a whole number";
  if (type.starts_with("float")) return "a number";
  if (type == "bool") return "true or false";
  if (type == "string") return "text";
  if (type.starts_with("[]")) return "a list";
  return "its own keys, one per line";
}

// What was written, as the crew wrote it.
std::string Given(const base::YamlNode& n) {
  if (n.kind == base::YamlNode::Kind::kScalar) return base::Quote(n.value);
  if (n.kind == base::YamlNode::Kind::kSequence) return "a list";
  if (n.kind == base::YamlNode::Kind::kMapping) return "a set of keys";
  return "nothing";
}

// The name a list item goes by: its own "name", or none.
std::string ItemName(const base::YamlNode& n) {
  if (n.kind != base::YamlNode::Kind::kMapping) return {};
  for (const auto& [k, v] : n.pairs) {
    if (k->value == "name" && v->kind == base::YamlNode::Kind::kScalar) return v->value;
  }
  return {};
}

struct Found {
  std::vector<std::string> owners;  // the named items it sits in ("Ana", "Vox")
  std::string key;
  const base::YamlNode* value = nullptr;
};

// The key on line whose value has the tag the reader named (and its text,
// when it named one); the first such, else the first key on the line.
void Look(const base::YamlNode& n, int line, std::string_view tag, const std::string* text,
          std::vector<std::string>& owners, Found& best, Found& any) {
  if (n.kind == base::YamlNode::Kind::kMapping) {
    for (const auto& [k, v] : n.pairs) {
      const bool here = k->line == line || v->line == line;
      if (here && v->ShortTag() == tag && (text == nullptr || v->value == *text) && best.value == nullptr) {
        best = {owners, k->value, v.get()};
      }
      if (here && any.value == nullptr) any = {owners, k->value, v.get()};
      Look(*v, line, tag, text, owners, best, any);
    }
  } else if (n.kind == base::YamlNode::Kind::kSequence) {
    for (const auto& item : n.items) {
      const std::string name = ItemName(*item);
      if (!name.empty()) owners.push_back(name);
      Look(*item, line, tag, text, owners, best, any);
      if (!name.empty()) owners.pop_back();
    }
  }
}

std::string Place(const Found& f) {
  std::string who;
  for (const std::string& o : f.owners) who += (who.empty() ? "" : " / ") + o;
  return who.empty() ? f.key : who + ": " + f.key;
}

}  // namespace

std::string ReadingWords(std::string_view yaml, const base::Error& err) {
  if (base::Is(err, base::ErrNoDocument)) {
    return "the file is empty: a band file names the band, its stage and its musicians (the Band page writes one)";
  }
  const std::string text = err.Message();
  static const RE2 kLine(R"(^yaml: line (\d+): (.*)$)");
  int line = 0;
  std::string rest;
  if (!RE2::FullMatch(text, kLine, &line, &rest)) return text;
  static const RE2 kKind(R"(^cannot unmarshal (!!\w+)(?: `(.*)`)? into (\S+)$)");
  std::string tag, value, type;
  if (RE2::FullMatch(rest, kKind, &tag, &value, &type)) {
    if (auto doc = base::ParseYAML(yaml); doc && *doc) {
      std::vector<std::string> owners;
      Found best, any;
      const bool quoted = rest.find(" `") != std::string::npos;
      Look(**doc, line, tag, quoted ? &value : nullptr, owners, best, any);
      const Found& f = best.value != nullptr ? best : any;
      if (f.value != nullptr) {
        return fmt::format("line {}: {} must be {}, not {}", line, Place(f), Takes(type), Given(*f.value));
      }
    }
    return fmt::format("line {}: that must be {}", line, Takes(type));
  }
  static const RE2 kTwice(R"re(^mapping key "(.*)" already defined at line (\d+)$)re");
  std::string key;
  int first = 0;
  if (RE2::FullMatch(rest, kTwice, &key, &first)) {
    return fmt::format("line {}: {} is given twice, here and at line {}: keep one", line, key, first);
  }
  return fmt::format("line {}: {}", line, rest);
}

}  // namespace tovanel::band
