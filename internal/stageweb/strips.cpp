// The Channel Strips page: one strip per line-check input, in the line
// check's order, with its console channel, colours, source type, the preset
// its settings match now and why its fader is locked (GET
// /api/stage/strips). Nothing here changes the console.

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/answer.h"
#include "internal/meters/meters.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/treatments.h"
#include "internal/stage/views/view.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// Every input on stage by name: the musicians' first, then playback, so a
// playback input wins over a musician's of the same name.
std::map<std::string, const stage::Input*> StripInputsByName(const stage::View& view) {
  std::map<std::string, const stage::Input*> by;
  for (const stage::Musician& m : view.Musicians) {
    for (const stage::Input& in : m.Inputs) by[in.Name] = &in;
  }
  if (view.Playback) {
    for (const stage::Input& in : view.Playback->Inputs) by[in.Name] = &in;
  }
  return by;
}

std::string StripPath(int64_t channel) { return "/ch/" + std::to_string(channel); }

// The strips answer, every key of it.
base::Result<base::Json> StripsOf(const stage::Service& svc) {
  auto lc = stage::LineCheckOf(svc);
  if (!lc) return std::unexpected(lc.error());
  // Without the view the strips go on bare: no colours, types or reading.
  auto view = stage::ViewOf(svc);
  std::map<std::string, const stage::Input*> inputs;
  if (view) inputs = StripInputsByName(*view);

  std::vector<std::string> paths;
  for (const stage::LineItem& it : lc->Items) {
    if (it.Channel > 0) paths.push_back(StripPath(it.Channel));
  }
  const std::map<std::string, stage::Channel> channels = stage::Channels(svc, paths);

  // Built in place and moved, never copied: the channels make the answer
  // a tree of some hundred kilobytes.
  base::Json strips = base::Json::array();
  std::map<std::string, std::string> typeOf;  // channel path → source type id
  for (const stage::LineItem& it : lc->Items) {
    base::Json s{{"input", it}};
    if (view) {
      for (const stage::Musician& m : view->Musicians) {
        if (m.Name != it.Who) continue;
        if (!m.Color.empty()) s["color"] = m.Color;
        break;
      }
    }
    std::string type;
    if (auto in = inputs.find(it.Name); in != inputs.end() && in->second->ConsoleColor.Valid()) {
      const stage::Input& i = *in->second;
      type = i.Type;
      if (!i.Type.empty()) s["type"] = i.Type;
      if (!i.TypeName.empty()) s["type_name"] = i.TypeName;
      s["console_color"] = i.ConsoleColor;
      if (!i.ColorHex.empty()) s["color_hex"] = i.ColorHex;
    }
    if (it.Channel > 0) {
      const std::string path = StripPath(it.Channel);
      if (auto ch = channels.find(path); ch != channels.end()) {
        s["channel"] = ch->second;
        if (!type.empty()) typeOf[path] = type;
      }
      if (std::string why = svc.LockedWhy(path + "/fdr"); !why.empty()) s["locked"] = why;
    }
    strips.push_back(std::move(s));
  }

  auto [presets, types] = stage::StripPresets(svc, typeOf);
  for (size_t i = 0; i < strips.size(); ++i) {
    const stage::LineItem& it = lc->Items[i];
    if (it.Channel <= 0 || !strips[i].contains("channel")) continue;
    if (auto p = presets.find(StripPath(it.Channel)); p != presets.end() && !p->second.empty()) {
      strips[i]["preset"] = p->second;
    }
  }
  base::Json typesJ = base::Json::object();
  for (const auto& [id, t] : types) typesJ[id] = t;

  base::Json out = base::Json::object();
  out["band"] = lc->Band;
  out["strips"] = std::move(strips);
  out["types"] = std::move(typesJ);
  out["can_save_presets"] = svc.SourceTypes != nullptr;
  out["heard"] = lc->Heard;
  out["gain_set"] = lc->GainSet;
  out["total"] = lc->Total;
  out["target_db"] = lc->Target;
  out["meters"] = svc.Meters && svc.Meters->Status().Live;
  out["reading"] = view && (view->Reading || view->ReadErrors > 0);
  return out;
}

void Strips(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto out = StripsOf(*svc);
  if (!out) return admin::Fail(w, out.error());
  admin::WriteJSON(w, *out);
}

}  // namespace

void RouteStrips(const Pages& pages, admin::Server& srv, httpd::Router& t) {
  detail::Registrar on(pages, srv, t);
  on.On("GET /api/stage/strips", Strips);
}

}  // namespace tovanel::stageweb
