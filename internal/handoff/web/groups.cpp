// The engineer's volunteer mixes: the groups of one mix with every live mix
// link, the group buses set up after a preview, a step of a group, a part
// or the master, and a volunteer's mix link made or shared again.

#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/words.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/internal.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phone_links.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"
#include "internal/stage/web/web.h"
#include "internal/texting/texting.h"

namespace tovanel::handoff::web {

namespace detail {

bool HandoffWeb::CanText() const { return p_.Texter && !p_.Texter->Source().starts_with("mock"); }

std::optional<base::Json> HandoffWeb::GroupsSetUp() const {
  if (!p_.Stage || !p_.Stage->Assistant || !p_.Stage->Assistant->Journal) return std::nullopt;
  for (const auto& e : p_.Stage->Assistant->Journal->Entries(200)) {
    if (e.Undoes != 0 || !handoff::GroupSetupReason(e.Reason)) continue;
    if (e.UndoneBy != 0) return std::nullopt;
    return EntryView(e);
  }
  return std::nullopt;
}

void HandoffWeb::GroupsView(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!tovanel::stage::web::StageOr404(p_.Stage, w)) return;
  auto view = tovanel::stage::volunteer::GroupsIn(*p_.Stage, r.Query("mix"));
  if (!view) {
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", view.error().Message()}});
    return;
  }
  std::map<std::string, std::string, std::less<>> labels;
  for (const auto& m : view->Mixes) labels[m.Path] = m.Label;
  // A paired phone may read this answer whatever its role: without the
  // tokens and the links' paths it cannot take a volunteer's mix over.
  const bool phone = r.Value(admin::kit::kPairedPhoneKey) != nullptr || r.Value(admin::kit::kPhoneSessionKey) != nullptr;
  base::Json links = base::Json::array();
  if (p_.Handoffs) {
    const std::vector<handoff::Link> active = p_.Handoffs->Active("mix");
    // The preview names whose links the set-up would leave behind.
    if (view->Setup) view->Setup->Breaks = stage::SetupBreaks(*p_.Stage, *view, active);
    std::map<std::string, std::optional<tovanel::stage::volunteer::GroupsView>> views;  // by mix, read once
    views.emplace(view->Mix, *view);
    for (const auto& l : active) {
      const handoff::Grant& g = l.Grant;
      base::Json v = ViewLink(l);
      if (phone) {
        v.erase("token");
        v.erase("link");
      }
      if (auto it = labels.find(g.Mix); it != labels.end() && !it->second.empty()) v["mix"] = it->second;
      if (!g.Mix.empty()) v["mix_path"] = g.Mix;
      if (l.Kind == "mix" && g.Mix.empty()) {
        v["retired"] = true;
      } else {
        auto [at, fresh] = views.try_emplace(g.Mix);
        if (fresh) {
          if (auto other = tovanel::stage::volunteer::GroupsIn(*p_.Stage, g.Mix)) at->second = std::move(*other);
        }
        // Its taps are refused as outside its grant: the page offers Share again.
        if (at->second && stage::MixLinkOutOfDate(l, *at->second)) v["out_of_date"] = true;
      }
      if (base::Json groups = Groups(l); !groups.empty()) v["groups"] = std::move(groups);
      const handoff::Level* master = nullptr;
      for (const auto& lv : g.Levels) {
        if (lv.Path == g.Mix + "/fdr") master = &lv;
      }
      if (master) {
        double now = Cached(master->Path).value_or(master->Base);
        base::Json m = {{"path", master->Path}, {"label", master->Label}, {"offset_db", Round1(now - master->Base)}};
        if (master->Step != 0) m["step_db"] = master->Step;
        v["master"] = std::move(m);
      }
      if (double dip = g.Carve ? tovanel::stage::volunteer::GroupDip(*p_.Stage, g.Mix) : 0; dip != 0) v["dip_db"] = dip;
      v["entries"] = EntriesJSON(l);
      links.push_back(std::move(v));
    }
  }
  base::Json j = {{"groups", *view},
                  {"links", std::move(links)},
                  {"step_db", stage::kGroupStep},
                  {"master_step_db", stage::kMasterStep},
                  {"window_db", 6}};
  if (auto set_up = GroupsSetUp()) j["set_up"] = *set_up;
  admin::kit::WriteJSON(w, j);
}

void HandoffWeb::GroupsSetup(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!tovanel::stage::web::StageOr404(p_.Stage, w)) return;
  std::string mix, expect;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "mix", mix);
        base::ReadField(j, "expect", expect);
      })) {
    return;
  }
  if (expect.empty()) {
    // The preview changes nothing, so show mode does not stop it.
    auto view = tovanel::stage::volunteer::GroupsIn(*p_.Stage, mix);
    if (!view) {
      admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", view.error().Message()}});
      return;
    }
    if (view->Setup && p_.Handoffs) {
      view->Setup->Breaks = stage::SetupBreaks(*p_.Stage, *view, p_.Handoffs->Active("mix"));
    }
    admin::kit::WriteJSON(w, base::Json{{"plan", view->Setup ? base::Json(*view->Setup) : base::Json(nullptr)}});
    return;
  }
  if (tovanel::stage::web::ShowMode(p_.Stage.get(), w) || admin::kit::RefuseShowMode(w, p_.RackLocked && p_.RackLocked())) return;
  // The links that move this mix now, to say after the set-up which of
  // them it left behind.
  std::vector<handoff::Link> fine;
  std::string at;
  if (auto view = tovanel::stage::volunteer::GroupsIn(*p_.Stage, mix); view && p_.Handoffs) {
    at = view->Mix;
    for (auto& l : p_.Handoffs->Active("mix")) {
      if (l.Grant.Mix == at && !stage::MixLinkOutOfDate(l, *view)) fine.push_back(std::move(l));
    }
  }
  tovanel::stage::volunteer::GroupSetupDone done = tovanel::stage::volunteer::SetupGroups(*p_.Stage, admin::kit::ChangeContext(r), mix, expect);
  base::Json plan = done.Plan ? base::Json(*done.Plan) : base::Json(nullptr);
  if (done.Err) {
    admin::kit::WriteJSONStatus(w, base::Is(done.Err, tovanel::stage::ErrStale) ? 409 : 422,
                           base::Json{{"error", done.Err.Message()}, {"plan", plan}});
    return;
  }
  if (!done.Entry) {
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", tovanel::stage::ErrGroupsHaveBuses.Message()}, {"plan", plan}});
    return;
  }
  std::string words;
  if (done.Plan) {
    for (const auto& phrase : done.Plan->Words) words += (words.empty() ? "" : ", ") + phrase;
  }
  Log().Info("admin: volunteer mixes set up", {{"words", words},
                                               {"worst_db", done.Plan ? done.Plan->Worst : 0.0},
                                               {"entry", done.Entry->ID},
                                               {"remote", Remote(r)}});
  base::Json left = base::Json::array();
  if (!fine.empty()) {
    if (auto now = tovanel::stage::volunteer::GroupsIn(*p_.Stage, at)) {
      for (const auto& l : fine) {
        if (stage::MixLinkOutOfDate(l, *now)) left.push_back(l.Name);
      }
    }
  }
  base::Json out{{"ok", true},
                 {"plan", plan},
                 {"entry", tovanel::admin::kit::EntryOrNull(done.Entry)},
                 {"out_of_date", std::move(left)}};
  // Made, though the console may not have confirmed it: said beside it.
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

void HandoffWeb::GroupsStep(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!tovanel::stage::web::StageOr404(p_.Stage, w)) return;
  tovanel::stage::volunteer::GroupStep step;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { step = j.get<tovanel::stage::volunteer::GroupStep>(); })) return;
  if (step.Dir == 0) {
    admin::kit::RefuseField(w, "dir", tovanel::stage::volunteer::ErrStepDirection.Message());
    return;
  }
  step.Dir = step.Dir > 0 ? 1 : -1;
  tovanel::stage::volunteer::AppliedStep done = tovanel::stage::volunteer::ApplyGroupStep(*p_.Stage, admin::kit::ChangeContext(r), "", "", "", step);
  base::Json plan = done.Plan ? base::Json(*done.Plan) : base::Json(nullptr);
  if (done.Err) {
    // With the console gone the moves were made from a copy it may no
    // longer hold (a power-cycled desk): shown, they would read as its state.
    if (base::Is(done.Err, assistant::ErrConsoleGone)) {
      admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", done.Err.Message()}});
      return;
    }
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", done.Err.Message()}, {"plan", plan}});
    return;
  }
  std::string words = done.Plan ? done.Plan->Words : "";
  if (!done.Entry) {
    admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"limit", true}, {"plan", plan}});
    return;
  }
  Log().Info("admin: volunteer mix step", {{"words", words}, {"entry", done.Entry->ID}, {"remote", Remote(r)}});
  base::Json out{{"ok", true}, {"plan", plan}, {"entry", done.Entry->ID}, {"said", words}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

void HandoffWeb::HandoffMix(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::string name, phone, mix, base, replace;
  handoff::MixAsk ask;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "phone", phone);
        base::ReadField(j, "mix", mix);
        base::ReadField(j, "groups", ask.Groups);
        base::ReadField(j, "parts", ask.Parts);
        base::ReadField(j, "members", ask.Members);
        base::ReadField(j, "carve", ask.Carve);
        base::ReadField(j, "base", base);
        base::ReadField(j, "replace", replace);
      })) {
    return;
  }
  std::optional<handoff::Link> old;
  if (!replace.empty()) {
    auto [l, found] = p_.Handoffs->Get(replace);
    if (!found || l.Kind != "mix" || !l.Valid(base::ClockOr(p_.Handoffs->clock).Now())) {
      admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "that link isn't here any more: make a new one"}});
      return;
    }
    name = l.Name;
    phone.clear();
    mix = l.Grant.Mix;
    ask = MixAskOf(l.Grant);
    old = std::move(l);
  }
  auto view = tovanel::stage::volunteer::GroupsIn(*p_.Stage, mix);
  if (!view) {
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", view.error().Message()}});
    return;
  }
  assistant::Model model = p_.Stage->Assistant->Model();
  handoff::Grant g;
  stage::MixGrantMade made = stage::MixGrant(*view, [&](std::string_view path) { return model.Values->Num(path); }, ask, g);
  if (!made.Missing.empty()) {
    std::string keys;
    for (const auto& k : made.Missing) keys += (keys.empty() ? "" : " or ") + k;
    admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error", fmt::format("there's no {} in {} yet: give its channels their source types on the Sources page",
                                         keys, view->MixLabel)}});
    return;
  }
  if (g.Groups.empty() && g.Levels.empty()) {
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "choose at least one: the music, the talking or the master"}});
    return;
  }
  std::string number;
  if (old) {
    number = old->Phone;
  } else if (!base::TrimSpace(phone).empty()) {
    auto n = texting::Normalize(phone);
    if (!n) {
      admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", n.error().Message()}});
      return;
    }
    number = *n;
  }
  std::string room = view->MixLabel;
  if (view->Mix == "/main/1") {
    if (std::optional<stage::HandoffRooms> rooms = RoomsView(); rooms && !rooms->MainRoom.empty()) room = rooms->MainRoom;
  }
  handoff::Link want{.Kind = "mix",
                     .Name = name,
                     .Phone = number,
                     .Room = room,
                     .Space = "main",
                     .Grant = std::move(g),
                     .CreatedBy = Remote(r),
                     .By = ByName(r),
                     .Replaces = old ? old->Token : ""};
  auto [link, err] = p_.Handoffs->Create(std::move(want), "");
  if (err) {
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
    return;
  }
  base::Json out = {{"ok", true}, {"link", ViewLink(link)}};
  bool delivered = false;
  if (!number.empty()) {
    // Kept in the outbox is not delivered: the old link keeps working
    // until the page has shown the new one.
    delivered = TextLink(r, link, number, base, out,
                         [&](std::string_view hi, std::string_view at, std::string_view until) {
                           return old ? fmt::format("Tovanel: hi {}, here's a new link for the mix (the old one has "
                                                    "stopped): {} (until {})",
                                                    hi, at, until)
                                      : fmt::format("Tovanel: hi {}, here's the mix. Tap for the music, the talking "
                                                    "and the master: {} (until {})",
                                                    hi, at, until);
                         }) &&
                CanText();
  }
  if (old) {
    // The old link keeps working until the new one has reached the person:
    // the page ends it once it has shown the new one.
    if (delivered) {
      if (auto [gone, rerr] = p_.Handoffs->Revoke(old->Token); rerr) {
        Log().Warn("admin: couldn't stop the old mix link", {{"name", old->Name}, {"err", rerr.Message()}});
      }
    } else {
      out["old_token"] = old->Token;
    }
  }
  Log().Info("admin: volunteer mix link made", {{"name", link.Name},
                                                {"mix", link.Grant.Mix},
                                                {"groups", static_cast<int64_t>(link.Grant.Groups.size())},
                                                {"replaces", old.has_value()},
                                                {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, out);
}

}  // namespace detail

}  // namespace tovanel::handoff::web
