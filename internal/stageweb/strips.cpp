// The Channel Strips page: one strip per line-check input, in the line
// check's order, with its console channel, colours, source type, the preset
// its settings match now and why its fader is locked (GET
// /api/stage/strips). Nothing here changes the console.

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/answer.h"
#include "internal/base/record_json.h"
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

// One strip's parts, gathered before any text is written: its preset is
// known only once the types of all strips are.
struct StripParts {
  const stage::LineItem* item = nullptr;
  const std::string* color = nullptr;       // its musician's
  const stage::Input* input = nullptr;      // on stage by name, with a console colour
  const stage::Channel* channel = nullptr;  // its console channel, when read
  std::string path;                         // of that channel
  std::string locked;                       // why its fader is locked
};

// The strips answer, every key of it, as text. The channels go straight
// from their records into the text: through a tree of some hundred
// kilobytes the answer cost several times the read of the channels.
base::Result<std::string> StripsOf(const stage::Service& svc) {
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

  std::vector<StripParts> strips;
  strips.reserve(lc->Items.size());
  std::map<std::string, std::string> typeOf;  // channel path → source type id
  for (const stage::LineItem& it : lc->Items) {
    StripParts s;
    s.item = &it;
    if (view) {
      for (const stage::Musician& m : view->Musicians) {
        if (m.Name != it.Who) continue;
        if (!m.Color.empty()) s.color = &m.Color;
        break;
      }
    }
    if (auto in = inputs.find(it.Name); in != inputs.end() && in->second->ConsoleColor.Valid()) s.input = in->second;
    if (it.Channel > 0) {
      s.path = StripPath(it.Channel);
      if (auto ch = channels.find(s.path); ch != channels.end()) {
        s.channel = &ch->second;
        if (s.input && !s.input->Type.empty()) typeOf[s.path] = s.input->Type;
      }
      s.locked = svc.LockedWhy(s.path + "/fdr");
    }
    strips.push_back(std::move(s));
  }
  const auto [presets, types] = stage::StripPresets(svc, typeOf);

  base::JSONWriter w;
  // Some 4 KB a strip: room for all of them at once.
  w.Reserve(4096 * (strips.size() + 1));
  auto text = [&w](std::string_view key, std::string_view value) {
    w.Key(key);
    w.String(value);
  };
  w.BeginObject();
  text("band", lc->Band);
  w.Key("strips");
  w.BeginArray();
  for (const StripParts& s : strips) {
    w.BeginObject();
    w.Key("input");
    w.Value(base::Json(*s.item));
    if (s.color) text("color", *s.color);
    if (s.input) {
      const stage::Input& i = *s.input;
      if (!i.Type.empty()) text("type", i.Type);
      if (!i.TypeName.empty()) text("type_name", i.TypeName);
      w.Key("console_color");
      w.Value(base::Json(i.ConsoleColor));
      if (!i.ColorHex.empty()) text("color_hex", i.ColorHex);
    }
    if (s.channel) {
      w.Key("channel");
      base::WriteJSON(w, *s.channel);
    }
    if (!s.locked.empty()) text("locked", s.locked);
    if (s.channel) {
      if (auto p = presets.find(s.path); p != presets.end() && !p->second.empty()) text("preset", p->second);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("types");
  w.BeginObject();
  for (const auto& [id, t] : types) {
    w.Key(id);
    w.Value(base::Json(t));
  }
  w.EndObject();
  auto flag = [&w](std::string_view key, bool on) {
    w.Key(key);
    w.Bool(on);
  };
  flag("can_save_presets", svc.SourceTypes != nullptr);
  w.Key("heard");
  w.Int(lc->Heard);
  w.Key("gain_set");
  w.Int(lc->GainSet);
  w.Key("total");
  w.Int(lc->Total);
  w.Key("target_db");
  w.Double(lc->Target);
  flag("meters", svc.Meters && svc.Meters->Status().Live);
  flag("reading", view && (view->Reading || view->ReadErrors > 0));
  w.EndObject();
  auto out = w.Take();
  // An answer that cannot be written is a fault (answered 500 and logged),
  // never a 200 with nothing in it.
  if (!out) throw std::runtime_error("writing the answer: " + out.error().Message());
  out->push_back('\n');
  return std::move(*out);
}

void Strips(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto out = StripsOf(*svc);
  if (!out) return admin::Fail(w, out.error());
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*out);
}

}  // namespace

void RouteStrips(const Pages& pages, admin::Server& srv, httpd::Router& t) {
  detail::Registrar on(pages, srv, t);
  on.On("GET /api/stage/strips", Strips);
}

}  // namespace tovanel::stageweb
