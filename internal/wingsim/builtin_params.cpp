// A leaf's record as the tables of the built-in console tree declare it,
// found by walking the tables down the path: only the nodes on the way are
// made, so a look-up costs a few small lists, not the whole tree.

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/text.h"
#include "internal/wingsim/builtin.h"
#include "internal/wingsim/builtin_gen.h"

namespace tovanel::wingsim {

namespace {

std::optional<Param> recordOf(const gen::Item& it) {
  if (it.Kind.empty()) return std::nullopt;
  auto params = ParseDesc(gen::DescribeLine("x", "", it.RO, it.Kind));
  auto x = params.find("x");
  if (x == params.end()) return std::nullopt;
  return x->second;
}

// The items of an effects slot loaded with model; none for a model the
// engine doesn't carry.
std::optional<gen::Items> effectsItems(std::string_view model) {
  for (const gen::FXModel& m : gen::FXModels()) {
    if (!base::EqualFold(m.Name, model)) continue;
    gen::Items items;
    auto add = [&](const gen::FXParam& p) {
      items.push_back(p.RO ? gen::Status(p.Name, p.Kind, p.Def) : gen::Leaf(p.Name, p.Kind, p.Def));
    };
    for (const gen::FXParam& p : gen::FXCommon(m.Name)) add(p);
    for (const gen::FXParam& p : m.Params) add(p);
    return items;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Param> BuiltinParam(std::string_view path, std::string_view model) {
  if (!path.starts_with("/")) return std::nullopt;
  gen::Items items = gen::ConsoleRoot();
  const bool underFX = path.starts_with("/fx/");
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    rest = last ? std::string_view{} : rest.substr(slash + 1);
    if (last && !model.empty() && name != "mdl") {
      // A node whose model isn't its built-in one has another shape: an
      // effects slot's is carried, any other's is not.
      for (const gen::Item& it : items) {
        if (it.Name != "mdl" || base::EqualFold(it.Def, model)) continue;
        if (!underFX) return std::nullopt;
        std::optional<gen::Items> fx = effectsItems(model);
        if (!fx) return std::nullopt;
        items = std::move(*fx);
        break;
      }
    }
    const gen::Item* found = nullptr;
    for (const gen::Item& it : items) {
      if (it.Name == name) {
        found = &it;
        break;
      }
    }
    if (!found) return std::nullopt;
    if (last) return recordOf(*found);
    if (!found->Sub) return std::nullopt;
    gen::Items next = found->Sub();
    items = std::move(next);
  }
  return std::nullopt;
}

}  // namespace tovanel::wingsim
