// The signal chain page: which signals there are to follow and which mixes
// are fed, or one chain as the console model builds it, with the reason
// each of its strips is locked, whether the console is still being read and
// whether the meters are live. Nothing here changes the console: the page
// changes a stage through the stage routes.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/assistant/chain.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/meters/meters.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/assistant/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::assistant::web {

namespace {

base::Json ChainPick(const assistant::Strip& s) {
  return base::Json{{"ref", PickRef(s.Kind, s.Num)}, {"label", s.Label}, {"kind", s.Kind}};
}

// A signal worth following: not switched off at its source, and carrying
// something (a name, a source, a route).
bool ChainSignal(const assistant::Strip& s) {
  if (s.Kind != "ch" && s.Kind != "aux") return false;
  if (s.Source.starts_with("OFF")) return false;
  return !s.Name.empty() || !s.Source.empty() || !s.Mains.empty() || !s.Sends.empty();
}

base::Json ChainPickers(const assistant::Model& model) {
  std::set<std::string, std::less<>> fed;
  for (const auto& [path, s] : model.Strips) {
    for (const assistant::Route& r : s.Mains) fed.insert(r.To);
    for (const assistant::Route& r : s.Sends) fed.insert(r.To);
  }
  base::Json signals = base::Json::array(), destinations = base::Json::array();
  for (const std::string& path : model.Order) {
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    if (ChainSignal(*s)) signals.push_back(ChainPick(*s));
    const bool mix = s->Kind == "bus" || s->Kind == "mtx" || s->Kind == "main";
    if (mix && fed.contains(s->Path)) destinations.push_back(ChainPick(*s));
  }
  return base::Json{{"signals", std::move(signals)}, {"destinations", std::move(destinations)}};
}

void ChainView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  const stage::Service* found = stage::web::StageOr404(c.Stage, w);
  if (!found) return;
  const stage::Service& svc = *found;
  // The model of this cache version, shared with every other reader: the
  // page asks again after each change, and building it is the dear part.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  const std::string to = r.Query("to"), from = r.Query("from");
  if (to.empty() && from.empty()) return admin::kit::WriteJSON(w, ChainPickers(model));
  auto strip = model.ParseStripRef(to.empty() ? from : to);
  if (!strip) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", strip.error().Message()}});
  const assistant::Chain chain = to.empty() ? model.ChainFrom(**strip) : model.ChainTo(**strip);
  // The chain goes straight from its record into the text: through a tree
  // it would cost several times the building of the chain.
  base::JSONWriter out;
  // A whole console's chain is some 40 KB: room for it at once.
  out.Reserve(64 * 1024);
  out.BeginObject();
  out.Key("chain");
  base::WriteJSON(out, chain);
  out.Key("locked");
  out.BeginObject();
  for (const assistant::ChainNode& n : chain.Nodes) {
    // A lock on the strip or on anything under it counts.
    if (std::string why = svc.LockedWhy(n.Path + "/"); !why.empty()) {
      out.Key(n.Path);
      out.String(why);
    }
  }
  out.EndObject();
  const state::Cache* cache = c.State ? c.State.get() : svc.Assistant ? svc.Assistant->Cache.get() : nullptr;
  if (cache && !cache->Readiness().Complete) {
    out.Key("reading");
    out.Bool(true);
  }
  if (svc.Meters) {
    out.Key("meters");
    out.Bool(svc.Meters->Status().Live);
  }
  out.EndObject();
  auto text = out.Take();
  // A chain that cannot be written is a fault (answered 500 and logged),
  // never a 200 with nothing in it.
  if (!text) throw std::runtime_error("writing the chain: " + text.error().Message());
  text->push_back('\n');
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*text);
}

}  // namespace

std::string PickRef(std::string_view kind, int num) { return fmt::format("{}.{}", kind, num); }

admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    // A conflict is a bug of this pattern; the server reports it through
    // RouteErrors.
    (void)t.Handle("GET /api/chain", mark::kAnyPhone, [c](httpd::ResponseWriter& w, httpd::Request& r) { ChainView(*c, w, r); });
  };
}

}  // namespace tovanel::assistant::web
