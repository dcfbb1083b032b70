/*
 * Picks a free mix for a planner, steering it away from mixes that an output socket already
 * carries. patchedMixes turns the rows of the outputs view into a map from mix path to socket
 * words. pickMix builds that map and hands it to pickMixPatched, which orders the candidates by it
 * and lets the service pick. The claims live in the service, and pickMixPatched may drop some of
 * them before it picks.
 */
#include <cctype>

#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {

std::vector<std::string> unclaimed(const Service& svc, const assistant::Model& model,
                                   const std::vector<std::string>& paths, std::string_view by) {
  return svc.Claims().Unclaimed(svc.ID(), model, paths, by);
}

namespace {

// The mix number of a source such as "BUS.3": the digits after the point,
// blanks before them skipped; none without a digit.
std::optional<int64_t> ClaimsMixNumber(std::string_view source, size_t dot) {
  size_t i = dot + 1;
  while (i < source.size() && (source[i] == ' ' || source[i] == '\t')) ++i;
  int64_t n = 0;
  bool any = false;
  for (; i < source.size() && std::isdigit(static_cast<unsigned char>(source[i])); ++i) {
    // Stops growing at seven digits, so n peaks at 9999999 and 2 * n - 1 in patchedMixes can't
    // overflow; later digits are read but dropped.
    if (n < 1'000'000) n = n * 10 + (source[i] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return n;
}

}  // namespace

std::map<std::string, std::string> patchedMixes(const Service& svc) {
  std::map<std::string, std::string> out;
  auto view = patch::Outputs(svc);
  if (!view) return out;
  for (const patch::OutputGroup& g : view->Groups) {
    for (const patch::OutputRow& row : g.Rows) {
      const size_t dot = row.Source.find('.');
      if (dot == std::string::npos) continue;
      const std::optional<int64_t> n = ClaimsMixNumber(row.Source, dot);
      if (!n) continue;
      // The source counts mixes and mixOf is given the odd number of a pair: "BUS.3" asks for 5,
      // "BUS.1" for 1.
      const std::string path = patch::mixOf(row.Source.substr(0, dot), 2 * *n - 1).first;
      if (path.empty()) continue;
      std::string words = row.Socket;
      if (!row.GoesTo.empty()) words += " (" + row.GoesTo + ")";
      auto [it, fresh] = out.emplace(path, words);
      if (!fresh) it->second += " and " + words;
    }
  }
  return out;
}

PickedMix pickMixPatched(Service& svc, const assistant::Model& model, const std::map<std::string, std::string>& patched,
                         const std::vector<std::string>& candidates, std::string_view by, std::string_view purpose) {
  std::vector<std::string> order;
  std::vector<std::string> carried;
  // Both lists keep the caller's order: from a, b, c with b carried, the picker is offered a, c,
  // b.
  for (const std::string& c : candidates) (patched.contains(c) ? carried : order).push_back(c);
  // While an uncarried mix is there to take, the planner's earlier choice of
  // a carried one for the same purpose is given up.
  if (!order.empty()) svc.Claims().DropAmong(svc.ID(), model, by, purpose, patched);
  order.insert(order.end(), carried.begin(), carried.end());
  Service::Picked p = svc.PickBus(model, order, by, purpose);
  PickedMix out{.Path = std::move(p.Path), .Notes = std::move(p.Notes)};
  // Looked up by the path picked, since the picker may have had to fall back on a carried mix.
  if (auto it = patched.find(out.Path); it != patched.end()) out.Patched = it->second;
  return out;
}

PickedMix pickMix(Service& svc, const assistant::Model& model, const std::vector<std::string>& candidates,
                  std::string_view by, std::string_view purpose) {
  return pickMixPatched(svc, model, patchedMixes(svc), candidates, by, purpose);
}

}  // namespace tovanel::stage::mixes
