#include "internal/stage/roster/mics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/sourcepick.h"

namespace tovanel::stage::roster {

namespace {

bool Ready(const Service& svc) { return svc.Assistant && svc.Assistant->Cache; }

std::shared_ptr<const assistant::Model> ModelOf(const Service& svc) {
  return assistant::SharedModelOf(svc.Assistant.get())->Shared();
}

std::string LabelOf(const assistant::Model& model, int ch) {
  const assistant::Strip* s = model.StripAt(fmt::format("/ch/{}", ch));
  return s ? s->Label : "";
}

void ByChannel(std::vector<feedback::Channel>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const feedback::Channel& a, const feedback::Channel& b) { return a.Ch < b.Ch; });
}

}  // namespace

// Whether the band file names a source that could be one of the mics:
// without one there is nothing to look up on the console, and the guard's
// look every few seconds builds no model of the whole console for nothing.
template <class Pick>
bool AnySource(const band::File& file, Pick pick) {
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) {
      if (pick(m, s)) return true;
    }
  }
  return false;
}

std::vector<feedback::Channel> PAMics(const Service& svc) {
  if (!Ready(svc)) return {};
  auto file = svc.Load();
  if (!file || !AnySource(*file, [](const band::Musician& m, const band::Source& s) {
        const std::string kind = mixes::PAMicKind(m, s);
        return !kind.empty() && kind != "talkback";
      })) {
    return {};
  }
  return mixes::speechChannels(svc, *ModelOf(svc));
}

namespace {

// A singer's mic, by what the source is (a vocal mic, a lead singer's mic
// of no kind; not a drum named Vocal Tom, not a mic answered as an
// instrument): not a PA mic, not a speaker's.
auto SingersMic(const sourcetypes::Set& types) {
  return [&types](const band::Musician& m, const band::Source& s) {
    return SungInto(s, types.For(&m, s)) && mixes::PAMicKind(m, s).empty() && m.Sings != "speaking";
  };
}

// The singers' vocal mics of the band file, each with the console channel
// that carries it (0: none does).
template <class Each>
void EachVocalMic(const Service& svc, const Each& each) {
  if (!Ready(svc)) return;
  auto file = svc.Load();
  const sourcetypes::Set types = svc.sourceTypes();
  const auto singers = SingersMic(types);
  if (!file || !AnySource(*file, singers)) return;
  const auto model = ModelOf(svc);
  const ConsoleNames names(*model);
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) {
      if (!singers(m, s)) continue;
      each(*model, m, ConsoleChannel(*model, s, names));
    }
  }
}

}  // namespace

std::vector<feedback::Channel> VocalMics(const Service& svc) {
  std::vector<feedback::Channel> out;
  std::set<int> taken;
  EachVocalMic(svc, [&](const assistant::Model& model, const band::Musician& m, int ch) {
    if (ch == 0 || !taken.insert(ch).second) return;
    out.push_back({.Ch = ch, .Name = LabelOf(model, ch), .Kind = "vocal", .Player = m.Name});
  });
  ByChannel(out);
  return out;
}

int VocalMicsOffConsole(const Service& svc) {
  int off = 0;
  EachVocalMic(svc, [&](const assistant::Model&, const band::Musician&, int ch) { off += ch == 0 ? 1 : 0; });
  return off;
}

std::optional<PlayerMixOf> PlayerMix(const Service& svc, std::string_view name) {
  if (!Ready(svc)) return std::nullopt;
  auto file = svc.Load();
  if (!file) return std::nullopt;
  const auto model = ModelOf(svc);
  for (const band::Musician& m : file->Musicians) {
    if (m.Name != name || !mixes::liveMix(*model, m.Monitor)) continue;
    return PlayerMixOf{.Path = m.Monitor->Path, .Type = m.Monitor->Type, .Mix = m.Monitor->Mix};
  }
  return std::nullopt;
}

feedback::USBTaps USBTaps(const Service& svc) {
  feedback::USBTaps out;
  if (!Ready(svc)) return out;
  const auto model = ModelOf(svc);
  const assistant::Values& v = *model->Values;
  std::map<std::string, int64_t, std::less<>> carried;  // source to the lowest USB output
  for (int64_t o = 48; o >= 1; --o) {
    const std::string group = v.Str(fmt::format("/io/out/USB/{}/grp", o));
    const std::optional<double> in = v.Num(fmt::format("/io/out/USB/{}/in", o));
    if (!in || group.empty() || group == "OFF") continue;
    const auto n = static_cast<int64_t>(std::trunc(*in));
    if (group == "MAIN" && n == 1) {
      out.Main = o;
      continue;
    }
    carried[fmt::format("{}.{}", group, n)] = o;
  }
  auto tap = [&](const std::vector<feedback::Channel>& list) {
    for (const feedback::Channel& c : list) {
      const assistant::Strip* s = model->StripAt(fmt::format("/ch/{}", c.Ch));
      if (!s || s->Source.empty()) continue;
      if (auto it = carried.find(s->Source); it != carried.end()) out.Channels[c.Ch] = it->second;
    }
  };
  tap(PAMics(svc));
  tap(VocalMics(svc));
  return out;
}

}  // namespace tovanel::stage::roster
