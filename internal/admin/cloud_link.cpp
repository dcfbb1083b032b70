#include "internal/admin/cloud_link.h"

#include <algorithm>

#include "internal/cloud/cloud.h"
#include "internal/cloud/view.h"
#include "internal/handoff/store.h"
#include "internal/pairing/pairing.h"
#include "internal/planning/manager.h"

namespace tovanel::admin {

std::string CloudLinks::TokenPrefix() const {
  // Without an address the service can't route a link here, whatever id
  // the link could tell.
  if (!Cloud || Cloud->URL().empty()) return {};
  std::string id = Cloud->RigID();
  return id.empty() ? id : id + "-";
}

std::vector<cloud::Link> CloudLinks::Links() const {
  std::vector<cloud::Link> out;
  // A planning show's mix and handoff links belong to a show being planned,
  // not to phones on stage; its pairing codes still pair phones.
  const bool planning = Planning && Planning->Planning();
  if (Pairings) out = Pairings->Links();
  if (MixLinks && !planning) {
    for (cloud::Link& l : MixLinks()) out.push_back(std::move(l));
  }
  if (Handoffs && !planning) {
    for (const handoff::Link& l : Handoffs->Active("")) out.push_back({.Path = "/h/" + l.Token, .Expires = l.Expires});
  }
  std::sort(out.begin(), out.end(), [](const cloud::Link& a, const cloud::Link& b) { return a.Path < b.Path; });
  return out;
}

}  // namespace tovanel::admin
