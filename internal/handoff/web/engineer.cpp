// The engineer's side of handing off: what may be handed over, making a
// show link, taking it back with its undo, revoking, a link's summary and
// its QR code, and the phone-link check the page asks before it shows one.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/band/png.h"
#include "internal/band/printer.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/base/words.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/internal.h"
#include "internal/handoff/web/web.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/texting/texting.h"

namespace tovanel::handoff::web {

namespace {

// The refusal in Create spells this number out, so the two have to change together.
constexpr size_t kMaxChannels = 8;
constexpr double kShowStep = 2.0;
// Where a link's Louder and Quieter may start when the mains are at −∞.
constexpr double kMainStartLowest = -40;
// Both ends are allowed: -40 and 0 are accepted, -40.1 and 0.1 refused.
constexpr double kMainStartHighest = 0;
constexpr std::string_view kMainsOff =
    "The mains are at −∞: from there the volunteer can't bring them up. Choose a level for them to start from.";

}  // namespace

// 8 pixels a module: one module a millimetre at 8 pixels a millimetre.
base::Result<std::string> QRPNG(std::string_view text) { return phones::PhoneQR(text); }

namespace detail {

// Gathers what the console, the band's file and the assistant's model know into the list of things
// that can be handed over. The view or the file may be missing, and is then passed as null; the
// pointers are to locals here and are good only during the call.
stage::HandoffChoices HandoffWeb::Choices() const {
  assistant::Model model = p_.Stage->Assistant->Model();
  auto view = tovanel::stage::views::ViewOf(*p_.Stage);
  auto file = p_.Stage->Load();
  return stage::ChoicesOf(view ? &*view : nullptr, file ? &*file : nullptr, model,
                   [this](std::string_view path) { return p_.Stage->LockedWhy(path); });
}

// The mic's label, or its console path when the strip has no label. Empty means there is no
// announcement mic, which Create reads as "this can't be granted".
std::string HandoffWeb::AnnounceMic() const {
  std::string path = p_.AnnounceMic ? p_.AnnounceMic() : "";
  if (path.empty()) return {};
  assistant::Model model = p_.Stage->Assistant->Model();
  if (auto it = model.Strips.find(path); it != model.Strips.end() && !it->second.Label.empty()) {
    return it->second.Label;
  }
  return path;
}

// Texts a link that already exists, so every failure is written into the answer and none is thrown
// back at the caller: the link stands with or without its text. True means the sender accepted the
// message.
bool HandoffWeb::TextLink(httpd::Request& r, const handoff::Link& l, const std::string& number, std::string_view base,
                          base::Json& out,
                          const std::function<std::string(std::string_view hi, std::string_view at,
                                                          std::string_view until)>& text) const {
  // First of all, since without an address the phone can reach there is nothing worth sending.
  auto link_base = p_.Links->LinkBase(base, l.Token);
  if (!link_base) {
    out["text_error"] = link_base.error().Message();
    return false;
  }
  // The outbox is a sender like any other: the text is kept there, and the
  // answer says it reached no phone, as the People page's texts do.
  if (!p_.Texter) {
    out["text_error"] = "texting isn't set up";
    out["texting_setup"] = true;
    return false;
  }
  // Set before sending, so the answer carries it when the send fails as well.
  out["texting_live"] = CanText();
  std::vector<std::string> words = base::SplitSpaceUnicode(l.Name);
  // The greeting uses the first word only: "Ana Maria" is greeted as "Ana". A name with no words
  // in it is used as it stands.
  std::string hi = words.empty() ? l.Name : words.front();
  std::string body = text(hi, *link_base + "/h/" + l.Token, l.Expires.Local().Format("3:04 PM"));
  auto receipt = p_.Texter->Send(r.Stop(), {.To = number, .Name = l.Name, .Body = body});
  if (!receipt) {
    out["text_error"] = receipt.error().Message();
    return false;
  }
  out["receipt"] = *receipt;
  return true;
}

// With no entries this is an empty array and not null, so the page can always loop over it.
base::Json HandoffWeb::EntriesJSON(const handoff::Link& l) const {
  base::Json out = base::Json::array();
  for (const auto& e : Entries(l)) out.push_back(EntryView(e));
  return out;
}

void HandoffWeb::View(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  // A paired phone may read this page's answer, whatever its role: without
  // the tokens and the links' paths it cannot take a live link over.
  const bool phone = r.Value(admin::kit::kPairedPhoneKey) != nullptr || r.Value(admin::kit::kPhoneSessionKey) != nullptr;
  // Every link in the answer goes through here, so a paired phone gets none of the tokens. A link
  // added to the answer later must do the same.
  auto view_of = [&](const handoff::Link& l) {
    base::Json v = ViewLink(l);
    if (phone) {
      v.erase("token");
      v.erase("link");
    }
    return v;
  };
  stage::HandoffChoices ch = Choices();
  base::Json channels = base::Json::array();
  for (const auto& c : ch.Channels) channels.push_back(stage::ChoiceJSON(c));
  base::Json j = base::Json::object();
  j["channels"] = std::move(channels);
  j["main"] = stage::ChoiceJSON(ch.Main);
  j["people"] = ch.People;
  j["room_qr"] = p_.RoomQR && p_.RoomQR();
  // Whether the rack can be locked is asked where there is someone to ask; otherwise having a lock
  // hook at all counts as yes.
  j["rack_locks"] = p_.CanLockRack ? p_.CanLockRack() : static_cast<bool>(p_.LockRack);
  std::vector<handoff::Notice> notices = p_.Handoffs->Recent(5);
  // No notices is sent as null here, unlike the entries and the helpers, which are empty arrays.
  j["notices"] = notices.empty() ? base::Json(nullptr) : base::Json(notices);
  base::Json cloud = {{"connected", false}, {"public_url", ""}};
  if (std::string relay = p_.Links->RelayBase(); !relay.empty()) cloud = {{"connected", true}, {"public_url", relay}};
  j["cloud"] = std::move(cloud);
  j["cues"] = p_.Cues && p_.Cues->Now ? p_.Cues->Now().Names.size() : 0;
  j["announce"] = AnnounceMic();
  if (auto file = p_.Stage->Load(); file && file->Tech) j["tech"] = file->Tech->Name;
  // Empty lists from a file that can't be read aren't "no hand-off": the
  // page says so rather than offering a new link over a live one.
  if (base::Error err = p_.Handoffs->Readable()) j["unread"] = err.Message();
  // Creating a show link ends the earlier one, so the front one is the show in progress.
  std::vector<handoff::Link> shows = p_.Handoffs->Active("show");
  if (!shows.empty()) {
    j["active"] = view_of(shows.front());
    j["entries"] = EntriesJSON(shows.front());
  } else if (auto [last, found] = p_.Handoffs->Last(); found) {
    // With no show in progress the last one is sent under another key, with its entries, so its
    // changes can still be looked over and undone after it ended.
    j["last"] = view_of(last);
    j["entries"] = EntriesJSON(last);
  }
  base::Json helpers = base::Json::array();
  // Grouped in this order of kinds, and within a kind as the store lists them. Mix links get their
  // own list below.
  for (std::string_view kind : {"helper", "room", "usher", "stream"}) {
    for (const auto& l : p_.Handoffs->Active(kind)) helpers.push_back(view_of(l));
  }
  j["helpers"] = std::move(helpers);
  base::Json mixes = base::Json::array();
  for (const auto& l : p_.Handoffs->Active("mix")) mixes.push_back(view_of(l));
  j["mixes"] = std::move(mixes);
  admin::kit::WriteJSON(w, j);
}

// Makes a show link from the engineer's choices. Everything that can be refused is checked before
// the store is touched, because a new show link ends the one before it; locking the rack and
// sending the text come after and can fail without undoing the hand-off.
void HandoffWeb::Create(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::string volunteer, phone, notify, base;
  bool cues = false, main = false, announce = false;
  std::vector<std::string> channels;
  std::optional<double> main_start;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        // Kept optional because 0 is a level the engineer may choose. A missing field and an
        // explicit null both mean that none was chosen.
        if (auto it = j.find("main_start"); it != j.end() && !it->is_null()) main_start = it->get<double>();
        base::ReadField(j, "volunteer", volunteer);
        base::ReadField(j, "phone", phone);
        base::ReadField(j, "notify", notify);
        base::ReadField(j, "cues", cues);
        base::ReadField(j, "main", main);
        base::ReadField(j, "channels", channels);
        base::ReadField(j, "announce", announce);
        base::ReadField(j, "base", base);
      })) {
    return;
  }
  if (channels.size() > kMaxChannels) {
    admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "choose up to 8 channels: the page is for small changes"}});
    return;
  }
  stage::HandoffChoices ch = Choices();
  // Points into ch.Channels, so that list must not change while the map is in use.
  std::map<std::string, const stage::HandoffChoice*, std::less<>> by_path;
  for (const auto& c : ch.Channels) by_path[c.Path] = &c;
  auto level_of = [](const stage::HandoffChoice& c) {
    return handoff::Level{.Path = c.Path + "/fdr", .Label = c.Label, .Base = c.Fader, .Step = kShowStep};
  };
  // A level starts from where the console has it, read: never from a strip
  // not read yet, which says 0 dB.
  auto unread = [&](const stage::HandoffChoice& c) {
    // True means the refusal has been written and the caller must return at once.
    if (c.Read) return false;
    admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", "The console hasn't said where " + c.Label +
                                                            " is yet. Try again in a moment."},
                                              {"reading", true}});
    return true;
  };

  handoff::Grant g;
  // Cues and announcements that were ticked but aren't set up are left out without an error. The
  // link is made with what remains.
  g.Cues = cues && p_.Cues.has_value();
  g.Announce = announce && !AnnounceMic().empty();
  // Granted on every show link, whether or not the mains' level was chosen.
  g.Feedback = ch.Main.Path + "/fdr";
  if (main) {
    if (unread(ch.Main)) return;
    handoff::Level lv = level_of(ch.Main);
    // From −∞ the link's few dB either way are never heard: the engineer
    // chooses where they start.
    if (stage::AtOff(ch.Main.Fader)) {
      // Sent with "main_off", so the page can ask for a starting level and try again. A starting
      // level given while the mains aren't off is ignored: the console's own reading is used.
      if (!main_start) {
        admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", std::string(kMainsOff)}, {"main_off", true}});
        return;
      }
      // The finite check has to be there: NaN compares false with both limits and would otherwise
      // pass as in range.
      if (!std::isfinite(*main_start) || *main_start < kMainStartLowest || *main_start > kMainStartHighest) {
        admin::kit::WriteJSONStatus(
            w, 422, base::Json{{"error", fmt::format("choose a starting level from {:g} dB to {:g} dB",
                                                     kMainStartLowest, kMainStartHighest)}});
        return;
      }
      // Rounded to a tenth of a dB: -12.34 becomes -123.4, then -123, then -12.3.
      lv.Base = std::round(*main_start * 10) / 10;
    }
    g.Levels.push_back(lv);
  }
  for (const auto& path : channels) {
    auto it = by_path.find(path);
    // Only paths among the offered choices are accepted, so a request can't name an arbitrary
    // console path and have it granted.
    if (it == by_path.end()) {
      admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", path + " isn't a named channel"}});
      return;
    }
    const stage::HandoffChoice& c = *it->second;
    if (unread(c)) return;
    g.Levels.push_back(level_of(c));
    g.Mutes.push_back({.Path = c.Path + "/mute", .Label = c.Label});
    g.Balance.push_back(c.Path + "/fdr");
  }
  // A balance needs something to be balanced against. With one channel chosen the set is emptied,
  // and its level moves as an ordinary one.
  if (g.Balance.size() < 2) g.Balance.clear();
  // Covers every channel marked as a mic, not just the chosen ones: muting all the mics must reach
  // those the volunteer can't otherwise touch.
  for (const auto& c : ch.Channels) {
    if (c.Mic) g.Mics.push_back(c.Path + "/mute");
  }

  std::string number;
  // A blank number means no text is wanted. A bad one stops everything here, before a link exists
  // that its volunteer would never receive.
  if (!base::TrimSpace(phone).empty()) {
    auto n = texting::Normalize(phone);
    if (!n) {
      admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", n.error().Message()}});
      return;
    }
    number = *n;
  }

  handoff::Link want{.Kind = "show",
                     .Name = volunteer,
                     .Phone = number,
                     .Notify = notify,
                     .Grant = g,
                     .CreatedBy = Remote(r),
                     .By = ByName(r)};
  auto [made, err] = p_.Handoffs->Create(std::move(want), "");
  if (err) {
    // Only trouble with the file is logged with its raw cause; the engineer is shown the message
    // alone. Refusals such as a missing name aren't logged.
    if (base::As<handoff::FileTrouble>(err)) Log().Warn("admin: show not handed off", {{"err", handoff::RawCause(err)}});
    admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
    return;
  }

  bool locked = false;
  std::string lock_error;
  // Comes after the link is made, so a refused hand-off never leaves the rack locked behind it.
  if (p_.LockRack) {
    // The show is handed off either way: a lock the disk couldn't keep is
    // said beside it, so nobody counts on a rack that stays open.
    RackLock lock = p_.LockRack(true);
    locked = lock.Locked;
    // A rack locked already stays locked whatever the save did: only an
    // open one is the failure people must hear of.
    if (lock.Error && !locked) lock_error = lock.Error.Message();
  }
  base::Json out = {{"ok", true}, {"link", ViewLink(made)}, {"locked", locked}};
  if (!lock_error.empty()) out["lock_error"] = lock_error;

  if (!number.empty()) {
    TextLink(r, made, number, base, out, [](std::string_view hi, std::string_view at, std::string_view until) {
      return fmt::format("Tovanel: hi {}, here's the show. Tap for the few buttons you need: {} (until {})", hi, at,
                         until);
    });
  }
  Log().Warn("admin: show handed off", {{"volunteer", made.Name},
                                         {"can", static_cast<int64_t>(made.Grant.Paths().size())},
                                         {"cues", made.Grant.Cues},
                                         {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, out);
}

// Ends the show link and sends back its entries, so the engineer can go straight on to undoing
// what the volunteer changed.
void HandoffWeb::TakeBack(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::vector<handoff::Link> shows = p_.Handoffs->Active("show");
  if (shows.empty()) {
    // A file that can't be read may hold a live link: never "none" for it.
    if (base::Error err = p_.Handoffs->Readable()) {
      Log().Warn("admin: show not taken back", {{"err", handoff::RawCause(err)}});
      admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", err.Message()}});
      return;
    }
    admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", "there's no handoff to take back"}});
    return;
  }
  handoff::Link reported;
  std::string warning;
  for (const auto& l : shows) {
    auto [done, err] = p_.Handoffs->Revoke(l.Token);
    // An error together with a filled link means it was revoked but not saved, and that counts as
    // done. Only an error with an empty link means nothing was taken back.
    if (err && done.Token.empty()) {
      admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
      return;
    }
    // Taken back though not saved: the volunteer has lost access, which is
    // what the engineer asked for, so it's said as done.
    if (err) {
      warning = handoff::TakeBackNotSaved(err, done, handoff::TakenBackBy::kEngineer);
      Log().Warn("admin: show taken back but not saved", {{"volunteer", done.Name}, {"err", err.Message()}});
    }
    // If there were several, the answer shows the last one handled.
    reported = std::move(done);
  }
  Log().Warn("admin: show taken back", {{"volunteer", reported.Name}, {"remote", Remote(r)}});
  base::Json out{{"ok", true}, {"link", ViewLink(reported)}, {"entries", EntriesJSON(reported)}};
  if (!warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

// Undoes some or all of a link's changes. The link may have ended long before: Get finds it
// anyway, and this is mostly wanted once a show has been taken back.
void HandoffWeb::UndoLink(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::string token;
  std::vector<int64_t> ids;
  bool all = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "token", token);
        base::ReadField(j, "ids", ids);
        base::ReadField(j, "all", all);
      })) {
    return;
  }
  auto [l, found] = p_.Handoffs->Get(token);
  if (!found || token.empty()) {
    admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "no such handoff"}});
    return;
  }
  std::vector<assistant::Entry> entries = Entries(l);
  std::set<int64_t> mine;
  for (const auto& e : entries) mine.insert(e.ID);
  // Every id is checked before anything is undone, so a list with one
  // stranger's change undoes none of it.
  for (int64_t id : ids) {
    // Holds even when "all" is set: a stranger's id in the list refuses the whole request.
    if (!mine.contains(id)) {
      admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", fmt::format("change {} isn't one of {}'s", id, l.Name)}});
      return;
    }
  }
  // A set, so an id sent twice is undone once. The undoing follows the order of the link's entries
  // and not the order of the ids in the request.
  std::set<int64_t> picked(ids.begin(), ids.end());
  // Skipped when nothing was picked, so an empty request leaves a playing cue alone.
  if (p_.Cues && p_.Cues->FinishPlaying && (all || !picked.empty())) p_.Cues->FinishPlaying();
  base::Json results = base::Json::array();
  for (const auto& e : entries) {
    if (!all && !picked.contains(e.ID)) continue;
    auto undone = p_.Stage->Assistant->Undo(admin::kit::ChangeContext(r), e.ID, false);
    base::Json res = {{"id", e.ID}};
    // Taken by the console but not confirmed is undone: said as a warning.
    if (!undone) {
      // One failure doesn't stop the rest. Each change gets its own result with its id, and the
      // answer as a whole is still "ok".
      res["error"] = p_.Stage->Assistant->ErrorWords(undone.error());
    } else if (std::string w = assistant::WarningOf(*undone); !w.empty()) {
      res["warning"] = w;
    }
    results.push_back(std::move(res));
  }
  Log().Info("admin: handoff changes undone",
             {{"volunteer", l.Name}, {"count", static_cast<int64_t>(results.size())}, {"remote", Remote(r)}});
  // The entries are read again after the undoing, so the page shows them as they stand now.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"results", std::move(results)}, {"entries", EntriesJSON(l)}});
}

// Takes back one link by its token, of whatever kind. As with a show, an error with a filled link
// means it is revoked but not saved, and is answered as success with a warning.
void HandoffWeb::Revoke(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::string token;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "token", token); })) return;
  auto [l, err] = p_.Handoffs->Revoke(token);
  if (err && l.Token.empty()) {
    // Unread is not unknown: the link may still stand.
    const bool unread = handoff::Unreadable(err);
    if (unread) Log().Warn("admin: link not taken back", {{"err", handoff::RawCause(err)}});
    // 404 tells the page the link is gone and 503 that nobody knows, so the page mustn't drop it
    // from view for the second.
    admin::kit::WriteJSONStatus(w, unread ? 503 : 404, base::Json{{"error", err.Message()}});
    return;
  }
  Log().Info("admin: link revoked", {{"kind", l.Kind}, {"name", l.Name}, {"remote", Remote(r)}});
  base::Json out{{"ok", true}};
  if (err) out["warning"] = handoff::TakeBackNotSaved(err, l, handoff::TakenBackBy::kEngineer);
  admin::kit::WriteJSON(w, out);
}

void HandoffWeb::LinkSummary(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::string token = r.Query("token");
  auto [l, found] = p_.Handoffs->Get(token);
  if (!found || token.empty()) {
    admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "no such link"}});
    return;
  }
  const handoff::Grant& g = l.Grant;
  std::string band;
  if (auto view = tovanel::stage::views::ViewOf(*p_.Stage)) band = view->Band;
  // The grant is sent as counts and flags, without its console paths. The band's name stays empty
  // when there is no view to read it from.
  admin::kit::WriteJSON(w, base::Json{{"link", ViewLink(l)},
                                 {"band", band},
                                 {"public", p_.Links->RelayBase()},
                                 {"edition", p_.Settings->CurrentEdition()},
                                 {"ask", AskWho(l)},
                                 {"grant",
                                  {{"levels", g.Levels.size()},
                                   {"mutes", g.Mutes.size()},
                                   {"parts", !g.Parts.empty()},
                                   {"feedback", !g.Feedback.empty()},
                                   {"mics", !g.Mics.empty()},
                                   {"cues", g.Cues},
                                   {"groups", g.Groups.size()},
                                   {"announce", g.Announce}}}});
}

void HandoffWeb::QR(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  std::string token = r.Query("token");
  auto [l, found] = p_.Handoffs->Get(token);
  if (!found || token.empty()) return admin::kit::PlainError(w, "no such link", 404);
  // The livestream's operator is off-site: the general address first.
  std::string page = r.Query("base");
  // For the other kinds the local address is asked for, as their phones are expected at the venue.
  auto base = l.Kind == "stream" ? p_.Links->LinkBase(page, l.Token) : p_.Links->LinkBaseLocal(page, l.Token);
  if (!base) {
    // Carries its own status, so the reason there is no usable address also decides the code of
    // the answer.
    phones::Refusal no = phones::NoPhoneLink(base.error());
    return admin::kit::WriteJSONStatus(w, no.Status, no);
  }
  auto png = QRPNG(*base + "/h/" + l.Token);
  if (!png) return admin::kit::PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  // The picture contains the token and so opens the link for whoever scans it: no browser or proxy
  // may keep a copy.
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(*png);
}

}  // namespace detail

}  // namespace tovanel::handoff::web
