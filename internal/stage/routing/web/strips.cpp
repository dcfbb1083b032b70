// The Channel Strips page: one strip per line-check input, in the line
// check's order, with its console channel, colours, source type, the preset
// its settings match now and why its fader is locked (GET
// /api/stage/strips); and the strips dragged into a new order, previewed,
// applied against the preview's token and taken back (POST
// /api/stage/strips/order and order/undo). A move that stops part way says
// whether everything was put back, in words for people.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/meters/meters.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/errors.h"
#include "internal/stage/plain.h"
#include "internal/stage/routing/strips.h"
#include "internal/stage/routing/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/treatments.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::routing::web {

namespace {

// Every input on stage by its owner and name, as the line check names
// them ("Playback" for the playback rig's): two players may each have a
// source of one name. Each with its musician (none for playback).
struct StageSource {
  const band::Source* source = nullptr;
  const band::Musician* musician = nullptr;
};
using OwnedName = std::pair<std::string_view, std::string_view>;
std::map<OwnedName, StageSource> StripSourcesByName(const band::File& file) {
  std::map<OwnedName, StageSource> by;
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) by.try_emplace({m.Name, s.Name}, StageSource{&s, &m});
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) by.try_emplace({"Playback", s.Name}, StageSource{&s, nullptr});
  }
  return by;
}

// The type the view gives a source: its musician's as typed (AsTyped).
const sourcetypes::Type& StageType(const sourcetypes::Set& types, const band::File& file, const StageSource& on) {
  const std::optional<band::Musician> as = on.musician ? stage::AsTyped(file, on.musician) : std::nullopt;
  return types.For(as ? &*as : nullptr, *on.source);
}

std::string StripPath(int64_t channel) { return "/ch/" + std::to_string(channel); }

// One strip's parts, gathered before any text is written: its preset is
// known only once the types of all strips are.
struct StripParts {
  const soundcheck::LineItem* item = nullptr;
  const std::string* color = nullptr;       // its musician's
  const views::Input* input = nullptr;      // on stage by name, with a console colour
  const views::Channel* channel = nullptr;  // its console channel, when read
  std::string path;                         // of that channel
  std::string locked;                       // why its fader is locked
};

// The strips answer, every key of it, as text. The channels go straight
// from their records into the text: through a tree of some hundred
// kilobytes the answer cost several times the read of the channels.
base::Result<std::string> StripsOf(const stage::Service& svc) {
  // One load of the band file for the line check and the view's part: the
  // two each classified every source and found its console channel.
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const soundcheck::TypedLineCheck typed = soundcheck::LineCheckOn(svc, *file, memo->Model());
  const soundcheck::LineCheck* lc = &typed.Check;
  // Without the view the strips go on bare: no colours, types or reading.
  const auto look = views::ViewLookOf(svc, *file);
  std::map<OwnedName, StageSource> sources;
  if (look) sources = StripSourcesByName(*file);
  std::set<std::string_view> musicians;
  if (look) {
    for (const band::Musician& m : file->Musicians) musicians.insert(m.Name);
  }

  std::vector<std::string> paths;
  for (const soundcheck::LineItem& it : lc->Items) {
    if (it.Channel > 0) paths.push_back(StripPath(it.Channel));
  }
  // On the band file loaded above: a second load would copy all of it again.
  const std::map<std::string, views::Channel> channels = views::Channels(svc, &*file, paths);

  std::vector<StripParts> strips;
  strips.reserve(lc->Items.size());
  std::vector<views::Input> inputs;  // the strips' inputs as the view shows them
  inputs.reserve(lc->Items.size());
  std::map<std::string, std::string> typeOf;  // channel path → source type id
  for (size_t i = 0; i < lc->Items.size(); ++i) {
    const soundcheck::LineItem& it = lc->Items[i];
    StripParts s;
    s.item = &it;
    if (look && musicians.contains(it.Who)) {
      if (auto c = look->Colors.find(it.Who); c != look->Colors.end() && !c->second.empty()) s.color = &c->second;
    }
    if (auto in = sources.find(OwnedName{it.Who, it.Name}); in != sources.end()) {
      // The item's own source was classified by the line check already.
      const StageSource& on = in->second;
      const sourcetypes::Type& type =
          on.source == typed.Sources[i] ? *typed.Typed[i] : StageType(typed.Types, *file, on);
      inputs.push_back(views::InputLook(*on.source, type));
      if (inputs.back().ConsoleColor.Valid()) s.input = &inputs.back();
    }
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
  const auto [presets, types] = soundcheck::StripPresets(svc, typeOf);

  base::JSONWriter w;
  // Some 4 KB a strip: room for all of them at once.
  w.Reserve(4096 * (strips.size() + 1));
  // A strip's keys, written for every strip.
  static const base::JSONKey kInput("input"), kColor("color"), kType("type"), kTypeName("type_name"),
      kConsoleColor("console_color"), kLit("lit"), kColorHex("color_hex"), kChannel("channel"), kLocked("locked"),
      kPreset("preset");
  auto text = [&w](const base::JSONKey& key, std::string_view value) {
    w.Key(key);
    w.String(value);
  };
  w.BeginObject();
  w.Key("band");
  w.String(lc->Band);
  w.Key("strips");
  w.BeginArray();
  for (const StripParts& s : strips) {
    w.BeginObject();
    w.Key(kInput);
    soundcheck::WriteJSON(w, *s.item);
    if (s.color) text(kColor, *s.color);
    if (s.input) {
      const views::Input& i = *s.input;
      if (!i.Type.empty()) text(kType, i.Type);
      if (!i.TypeName.empty()) text(kTypeName, i.TypeName);
      // The band file's form of a console colour (lit only when lit),
      // without a tree per strip.
      w.Key(kConsoleColor);
      w.BeginObject();
      w.Key(kColor);
      w.Int(i.ConsoleColor.Color);
      if (i.ConsoleColor.Lit) {
        w.Key(kLit);
        w.Bool(true);
      }
      w.EndObject();
      if (!i.ColorHex.empty()) text(kColorHex, i.ColorHex);
    }
    if (s.channel) {
      w.Key(kChannel);
      base::WriteJSON(w, *s.channel);
    }
    if (!s.locked.empty()) text(kLocked, s.locked);
    if (s.channel) {
      if (auto p = presets.find(s.path); p != presets.end() && !p->second.empty()) text(kPreset, p->second);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("types");
  w.BeginObject();
  for (const auto& [id, t] : types) {
    w.Key(id);
    base::WriteJSON(w, t);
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
  flag("reading", look && (look->Reading || look->ReadErrors > 0));
  w.EndObject();
  auto out = w.Take();
  // An answer that cannot be written is a fault (answered 500 and logged),
  // never a 200 with nothing in it.
  if (!out) throw std::runtime_error("writing the answer: " + out.error().Message());
  out->push_back('\n');
  return std::move(*out);
}

void Strips(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto out = StripsOf(*svc);
  if (!out) return admin::kit::Fail(w, out.error());
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*out);
}

base::Json StripPlanOr(const std::optional<routing::OrderPlan>& plan) {
  return plan ? base::Json(*plan) : base::Json(nullptr);
}

base::Json StripUndoOrNull(const std::optional<routing::OrderUndo>& undo) {
  return undo ? base::Json(*undo) : base::Json(nullptr);
}

std::string StripWords(const stage::Service& svc, const base::Error& err) {
  return svc.Assistant ? svc.Assistant->ErrorWords(err) : err.Message();
}

void StripsReorder(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::vector<std::string> ids;
  std::string expect;
  bool remember = false, confirmed = false;
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "ids", ids);
            base::ReadField(j, "remember", remember);
            base::ReadField(j, "expect", expect);
            base::ReadField(j, "confirmed", confirmed);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  if (expect.empty()) {
    auto plan = routing::PlanStripOrder(*svc, ids);
    if (!plan) return admin::kit::Fail(w, plan.error());
    return admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
  }
  if (stage::web::LockedAsk(*svc, w, confirmed)) return;
  auto [plan, undo, err] = routing::ApplyStripOrder(*svc, admin::kit::ChangeContext(r), ids, remember, expect);
  if (base::Is(err, stage::ErrStripsChanged)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", StripPlanOr(plan)}});
  }
  if (const auto* stopped = base::As<assistant::StoppedError>(err)) {
    base::LoggerOr(c.Log).Warn("admin: channel reorder stopped part way", {{"error", err},
                                                                           {"rolled_back", stopped->RolledBack},
                                                                           {"entry", stopped->Entry.ID},
                                                                           {"remote", admin::kit::Remote(r)}});
    return admin::kit::WriteJSONStatus(
        w, 422,
        StoppedMoveAnswer(
            *stopped, [&](const base::Error& e) { return StripWords(*svc, e); }, StripUndoOrNull(undo)));
  }
  if (err) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"undo", StripUndoOrNull(undo)}});
  base::LoggerOr(c.Log).Info(
      "admin: channel strips reordered",
      {{"moves", static_cast<int64_t>(plan->Moves.size())}, {"remember", remember}, {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true}, {"plan", *plan}, {"undo", StripUndoOrNull(undo)}};
  if (!plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

void StripsReorderUndo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  routing::OrderUndo undo;
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  if (!admin::kit::DecodeWith(
          w, r, [&](const base::Json& j) { base::ReadField(j, "undo", undo); }, admin::kit::kMaxLargeBody)) {
    return;
  }
  std::string warning;
  if (base::Error err = routing::UndoStripOrder(*svc, admin::kit::ChangeContext(r), undo, &warning)) {
    return admin::kit::Fail(w, err);
  }
  base::Json out{{"ok", true}};
  if (!warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace

base::Json StoppedMoveAnswer(const assistant::StoppedError& stopped,
                             const std::function<std::string(const base::Error&)>& words, const base::Json& undo) {
  const std::string at = words(stopped.Err);
  if (stopped.RolledBack) {
    const std::string count = stopped.Sent == 1 ? "1 setting" : fmt::format("{} settings", stopped.Sent);
    return base::Json{
        {"error", "Couldn't move the channels; everything is back as it was"},
        {"rolled_back", true},
        {"details", fmt::format("Tovanel stopped at {}. {} had changed by then, and all of them were put back, the "
                                "mutes last.",
                                at, count)}};
  }
  return base::Json{
      {"error", "Couldn't move the channels, and some settings couldn't be put back: press Undo to take back the rest"},
      {"rolled_back", false},
      {"details",
       fmt::format("Tovanel stopped at {}. Putting the settings back stopped too: {}.", at, words(stopped.BackErr))},
      {"undo", undo}};
}

admin::kit::RouteGroup StripRoutes(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    on("GET /api/stage/strips", mark::kAnyPhone, Strips);
    on("POST /api/stage/strips/order", mark::kConsole | mark::kOperator, StripsReorder);
    on("POST /api/stage/strips/order/undo", mark::kOperator, StripsReorderUndo);
  };
}

}  // namespace tovanel::stage::routing::web
