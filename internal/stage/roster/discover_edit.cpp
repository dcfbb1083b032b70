// Applying the first-connect page's corrections to a fresh reading of the
// console. Targets are named by stable ids (a source's key, a mix's path, a
// box's port and chain place); an edit whose target is gone is dropped.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/people.h"
#include "internal/stage/roster/firstsave.h"

namespace tovanel::stage::roster {

void to_json(base::Json& j, const DiscSourceEdit& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, DiscSourceEdit& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const DiscMixEdit& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, DiscMixEdit& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const DiscBoxEdit& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, DiscBoxEdit& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const DiscoverSave& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, DiscoverSave& v) { base::FromJSON(j, v); }

const std::vector<std::string>& DiscSourceTypes() {
  static const std::vector<std::string> t = {"vocal",    "speech",   "instrument", "playback",
                                             "computer", "talkback", "ambient",    "other"};
  return t;
}

const std::vector<std::string>& BoxModels() {
  static const std::vector<std::string> t = {"SD16", "SD8", "S16", "S32", "DL16", "DL32"};
  return t;
}

bool isMonitorType(std::string_view type) { return type == "iem" || type == "wedge" || type == "headphones"; }

bool validMixType(std::string_view type) {
  const auto& all = MixTypes();
  return std::find(all.begin(), all.end(), type) != all.end();
}

namespace {

bool In(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string Joined(const std::vector<std::string>& list) { return fmt::format("{}", fmt::join(list, ", ")); }

std::string RenamedTo(const std::map<std::string, std::string>& rename, const std::string& name) {
  auto it = rename.find(name);
  if (it == rename.end()) return name;
  std::string_view to = base::TrimSpaceUnicode(it->second);
  return to.empty() ? name : std::string(to);
}

}  // namespace

base::Error ApplyCorrections(Discovery& d, const DiscoverSave& e) {
  for (const DiscSourceEdit& se : e.Sources) {
    if (!se.Type.empty() && !In(DiscSourceTypes(), se.Type)) {
      return base::NewError("a source is one of " + Joined(DiscSourceTypes()));
    }
    auto it = std::find_if(d.Sources.begin(), d.Sources.end(), [&](const DiscSource& s) { return s.Key == se.Key; });
    if (it == d.Sources.end()) continue;
    if (se.Skip) {
      d.Sources.erase(it);
      continue;
    }
    if (!se.Type.empty()) it->Type = se.Type;
    if (std::string_view p = base::TrimSpaceUnicode(se.Person); !p.empty()) {
      it->Person = std::string(p);
      it->PersonWhy = "chosen in the review";
    }
    if (se.Nobody) {
      it->Person.clear();
      it->PersonWhy = "nobody yet";
    }
  }
  for (DiscSource& s : d.Sources) s.Person = RenamedTo(e.Rename, s.Person);

  for (const DiscMixEdit& me : e.Mixes) {
    if (!me.Type.empty() && !validMixType(me.Type)) {
      return base::NewError("a mix is one of " + Joined(MixTypes()));
    }
    for (DiscMix& m : d.Mixes) {
      if (m.Path != me.Path) continue;
      if (!me.Type.empty()) m.Type = me.Type;
      m.Owner = std::string(base::TrimSpaceUnicode(me.Owner));
      if (!isMonitorType(m.Type)) m.Owner.clear();
    }
  }
  for (DiscMix& m : d.Mixes) m.Owner = RenamedTo(e.Rename, m.Owner);

  for (const DiscBoxEdit& be : e.Boxes) {
    const std::string port = base::ToUpperUnicode(be.Port);
    for (DiscBox& b : d.Boxes) {
      if (b.Port != port || b.Chain != be.Chain) continue;
      if (be.Skip) {
        b.Skip = true;
        continue;
      }
      if (be.Model.empty()) continue;
      const std::string model = base::ToUpperUnicode(be.Model);
      if (!In(BoxModels(), model)) return base::NewError("the box is one of " + Joined(BoxModels()));
      b.Model = model;
    }
  }
  for (const DiscBox& out : d.Boxes) {
    if (!out.Skip) continue;
    for (const DiscBox& b : d.Boxes) {
      if (b.Port != out.Port || b.Chain <= out.Chain || b.Skip) continue;
      return base::NewError(fmt::format(
          "{} is cabled between the console and {} on AES50 {}, so it stays: leave {} out as well, or keep {}",
          out.Label, b.Label, out.Port, b.Label, out.Label));
    }
  }

  for (const DiscBoxEdit& pe : e.Plan) {
    const std::string port = base::ToUpperUnicode(base::TrimSpaceUnicode(pe.Port));
    const std::string model = base::ToUpperUnicode(base::TrimSpaceUnicode(pe.Model));
    if (std::none_of(d.Ports.begin(), d.Ports.end(), [&](const DiscPort& p) { return p.Port == port; })) {
      return base::NewError(fmt::format(
          "the console reports a box on AES50 {} already, or no channel uses it: there's nothing to plan there", port));
    }
    if (!In(BoxModels(), model)) return base::NewError("choose the box's model: one of " + Joined(BoxModels()));
    if (std::any_of(d.Boxes.begin(), d.Boxes.end(), [&](const DiscBox& b) { return b.Port == port; })) continue;
    DiscBox b;
    b.Label = port + "1";
    b.Port = port;
    b.Chain = 1;
    b.Model = model;
    b.First = 1;
    b.Last = std::min<int64_t>(patch::boxSockets(model).first, 48);
    b.State = "planned";
    b.Words = fmt::format("Planned: the console reports nothing on AES50 {} yet", port);
    b.Why = "You chose to plan it.";
    d.Boxes.push_back(std::move(b));
  }

  d.People = discoverPeople(d.Sources, d.Mixes);
  if (std::string_view b = base::TrimSpaceUnicode(e.Band); !b.empty()) d.Band = std::string(b);
  if (std::string_view v = base::TrimSpaceUnicode(e.Venue); !v.empty()) d.Venue = std::string(v);
  d.OurColors = e.OurColors;
  return {};
}

}  // namespace tovanel::stage::roster
