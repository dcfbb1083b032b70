#pragma once
// The groups a band source can feed (the names of its buses), each with a
// plain label, whether a console bus carries it already, and one free bus
// on which a new group could be made: the source editor's group picker.
//
//   auto view = svc.SourceGroups();   // never fails
//   for (const stage::roster::SourceGroup& g : view->Groups) show(g.Label, g.OnConsole);

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


struct SourceGroup {
  std::string Name{};  // as first met, trimmed
  std::string Label{};
  bool OnConsole = false;
  std::string Path{};  // the bus that carries it, "/bus/3"
};

struct SourceGroupsView {
  std::vector<SourceGroup> Groups{};  // sorted by label
  std::string FreeBus{};              // the first free, unlocked bus
  std::string FreeLabel{};            // "bus 5"
};

// Every group a source's buses may name: the console's group and boost
// buses, then the band file's bus names; the band file or the console that
// cannot be had only leaves its part out.
base::Result<SourceGroupsView> SourceGroups(const Service& svc);

// A group name in plain words: "VOX.BGV" is "Backing vocals"; a name the
// table lacks reads as its words in lower case with a capital first letter.
std::string groupPlain(std::string_view name);

void to_json(base::Json& j, const SourceGroup& v);
void to_json(base::Json& j, const SourceGroupsView& v);

}  // namespace tovanel::stage::roster
